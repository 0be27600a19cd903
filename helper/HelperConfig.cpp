/*
 * Turns the helper's command line into a HelperConfig and back. Parsing starts from the defaults,
 * lets each option overwrite one field, tidies the system root and then insists on a client path.
 * The timeouts have no option, so a parsed configuration keeps the values set in the struct.
 */
#include "helper/HelperConfig.h"

#include "helper/contract/PrivilegedHelperXPC.h"

HelperConfig HelperConfig::defaults() {
    HelperConfig c;
    c.socketPath = PrivilegedHelperXPC::defaultSocketPath();
    c.systemRoot = QByteArrayLiteral("/");
    c.launchctlPath = QByteArrayLiteral("/bin/launchctl");
    return c;
}

namespace {

// An embedded NUL is refused because C calls such as open() stop reading there and would see a
// shorter path. An empty value fails too, having no leading slash.
bool absolute(const QByteArray& path) { return path.startsWith('/') && !path.contains('\0'); }

// The upper limit keeps the later casts to gid_t and int lossless: 2147483647 passes, while
// 2147483648, -1 and "12x" give nothing.
std::optional<qint64> number(const QByteArray& text) {
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok && n >= 0 && n <= 0x7fffffff ? std::optional<qint64>(n) : std::nullopt;
}

}  // namespace

std::optional<HelperConfig> HelperConfig::fromArguments(const QList<QByteArray>& arguments, QString* error) {
    auto fail = [error](const QString& text) {
        if (error)
            *error = text;
        return std::optional<HelperConfig>();
    };
    HelperConfig c = defaults();
    // Keys and values come in pairs, so a list of three fails at i = 2, where i + 1 is 3. A key
    // given twice keeps its last value.
    for (qsizetype i = 0; i < arguments.size(); i += 2) {
        const QByteArray& key = arguments[i];
        if (i + 1 >= arguments.size())
            return fail(QStringLiteral("%1 needs a value").arg(QString::fromUtf8(key)));
        const QByteArray& value = arguments[i + 1];
        if (key == "--socket" || key == "--system-root" || key == "--launchctl" || key == "--client") {
            if (!absolute(value))
                return fail(QStringLiteral("%1 needs an absolute path").arg(QString::fromUtf8(key)));
            QByteArray& field = key == "--socket"        ? c.socketPath
                                : key == "--system-root" ? c.systemRoot
                                : key == "--launchctl"   ? c.launchctlPath
                                                         : c.clientPath;
            field = value;
        } else if (key == "--polkit-bus") {
            if (value.isEmpty() || value.contains('\0'))
                return fail(QStringLiteral("--polkit-bus needs a bus address"));
            c.polkitBus = value;
        } else if (key == "--admin-gid" || key == "--ready-fd") {
            const auto n = number(value);
            if (!n)
                return fail(QStringLiteral("%1 needs a number").arg(QString::fromUtf8(key)));
            if (key == "--admin-gid")
                c.adminGid = static_cast<gid_t>(*n);
            else
                c.readyFd = static_cast<int>(*n);
        } else {
            return fail(QStringLiteral("Unknown argument %1").arg(QString::fromUtf8(key)));
        }
    }
    // HelperImpl tests for exactly "/" and otherwise adds a slash itself. "/srv/root//" becomes
    // "/srv/root", and the size test keeps "/" from becoming empty.
    while (c.systemRoot.size() > 1 && c.systemRoot.endsWith('/'))
        c.systemRoot.chop(1);
    if (c.clientPath.isEmpty())
        return fail(QStringLiteral("--client is required"));
    return c;
}

QList<QByteArray> HelperConfig::toArguments() const {
    QList<QByteArray> arguments = {
        QByteArrayLiteral("--socket"),    socketPath,    QByteArrayLiteral("--system-root"), systemRoot,
        QByteArrayLiteral("--launchctl"), launchctlPath, QByteArrayLiteral("--client"),      clientPath,
        QByteArrayLiteral("--admin-gid"), QByteArray::number(adminGid)};
    // Left out when empty because fromArguments refuses an empty bus address.
    if (!polkitBus.isEmpty())
        arguments << QByteArrayLiteral("--polkit-bus") << polkitBus;
    return arguments;
}
