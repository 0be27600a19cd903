#include "platform/DesktopApplications.h"

#include "platform/DirectoryWalk.h"
#include "platform/Roots.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace {

QByteArray encoded(const QString& path) { return QFile::encodeName(path); }

}  // namespace

bool isFlatpakIdentifier(const QString& name) {
    const QStringList parts = name.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return false;
    for (const QString& part : parts) {
        if (part.isEmpty() || (part.at(0) >= QLatin1Char('0') && part.at(0) <= QLatin1Char('9')))
            return false;
        for (QChar c : part) {
            const char16_t u = c.unicode();
            const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' ||
                            u == '_';
            if (!ok)
                return false;
        }
    }
    return true;
}

QSet<QString> collectFlatpakIdentifiers(const QString& systemRoot, const QString& dataHome) {
    QStringList roots;
    QString sys = systemRoot;
    while (sys.endsWith(QLatin1Char('/')))
        sys.chop(1);
    roots << sys + QStringLiteral("/var/lib/flatpak/app");
    if (!dataHome.isEmpty())
        roots << dataHome + QStringLiteral("/flatpak/app");
    QSet<QString> ids;
    for (const QString& root : roots) {
        // Whatever stands there under an identifier's name counts: a half
        // removed installation still hides its data rather than offer it.
        for (const platform::DirectoryWalk::Entry& entry : platform::DirectoryWalk::list(encoded(root), true)) {
            const QString name = QFile::decodeName(entry.name);
            if (isFlatpakIdentifier(name))
                ids.insert(name);
        }
    }
    return ids;
}

namespace platform {

namespace {

// Entries are small; a larger file is no desktop entry worth reading.
constexpr qsizetype kEntryLimit = 64 * 1024;

QByteArray readEntry(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    QByteArray text(kEntryLimit, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, static_cast<size_t>(text.size() - got));
        if (n <= 0)
            break;
        got += n;
    }
    ::close(fd);
    text.truncate(got);
    return text;
}

// The program an Exec or TryExec value runs: its first word without its
// folder, past an "env VAR=value" prefix and the Flatpak launcher.
QString programOf(const QByteArray& value) {
    const QList<QByteArray> words = value.simplified().split(' ');
    for (qsizetype i = 0; i < words.size(); ++i) {
        QByteArray w = words[i];
        if (w.startsWith('"') && w.endsWith('"') && w.size() >= 2)
            w = w.mid(1, w.size() - 2);
        const qsizetype slash = w.lastIndexOf('/');
        const QByteArray base = slash < 0 ? w : w.mid(slash + 1);
        if (base == "env" || w.contains('=') || w.startsWith('-'))
            continue;
        if (base == "flatpak") {
            // "flatpak run [options] <id> ...": the identifier names it.
            for (qsizetype j = i + 1; j < words.size(); ++j) {
                if (words[j] == "run" || words[j].startsWith('-'))
                    continue;
                return QString::fromUtf8(words[j]);
            }
            return {};
        }
        return QString::fromUtf8(base);
    }
    return {};
}

}  // namespace

void DesktopApplicationIndex::addEntry(const QByteArray& entryPath, const QByteArray& entryText) {
    const qsizetype slash = entryPath.lastIndexOf('/');
    QByteArray file = slash < 0 ? entryPath : entryPath.mid(slash + 1);
    if (!file.endsWith(".desktop"))
        return;
    file.chop(8);
    QStringList names{QString::fromUtf8(file)};
    bool inMain = false;
    for (const QByteArray& raw : entryText.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inMain = line == "[Desktop Entry]";
            continue;
        }
        if (!inMain)
            continue;
        if (line.startsWith("Exec=") || line.startsWith("TryExec="))
            names << programOf(line.mid(line.indexOf('=') + 1));
    }
    for (const QString& name : std::as_const(names)) {
        const QString key = name.toLower();
        // The first entry to claim a name keeps it: the person's folder is read first.
        if (!key.isEmpty() && !byName_.contains(key))
            byName_.insert(key, entryPath);
    }
}

DesktopApplicationIndex DesktopApplicationIndex::build() {
    DesktopApplicationIndex index;
    const QString dataHome = Roots::dataHome();
    const QStringList folders{
        dataHome + QStringLiteral("/applications"),
        dataHome + QStringLiteral("/flatpak/exports/share/applications"),
        Roots::system(QStringLiteral("/var/lib/flatpak/exports/share/applications")),
        Roots::system(QStringLiteral("/usr/local/share/applications")),
        Roots::system(QStringLiteral("/usr/share/applications")),
    };
    for (const QString& folder : folders) {
        for (const DirectoryWalk::Entry& entry : DirectoryWalk::list(encoded(folder), true)) {
            if ((entry.facts.isRegular() || entry.facts.isSymlink()) && entry.name.endsWith(".desktop"))
                index.addEntry(entry.path, readEntry(entry.path));
        }
    }
    // A Flatpak application without an exported entry still answers to its identifier.
    const QString systemFlatpaks = Roots::system(QStringLiteral("/var/lib/flatpak/app"));
    for (const QString& id : collectFlatpakIdentifiers(Roots::systemRoot(), dataHome)) {
        if (index.byName_.contains(id.toLower()))
            continue;
        const QString user = dataHome + QStringLiteral("/flatpak/app/") + id;
        index.byName_.insert(id.toLower(),
                             encoded(QFile::exists(user) ? user : systemFlatpaks + QLatin1Char('/') + id));
    }
    return index;
}

std::optional<QByteArray> DesktopApplicationIndex::find(const QString& name) const {
    const auto it = byName_.constFind(name.toLower());
    if (it == byName_.constEnd())
        return std::nullopt;
    return *it;
}

}  // namespace platform
