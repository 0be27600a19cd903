/*
 * Turns text that the Linux kernel, the firmware and the distribution expose under proc, sys and
 * os-release into typed facts about the host. Paths are built through Roots and read mostly
 * through KernelFiles, then the small parsers in the anonymous namespaces split the bytes into
 * fields, blocks or ranges. An unavailable fact is reported as nullopt, zero, false or an empty
 * string, depending on the return type, so callers have to treat those values as "not known".
 * Nothing is kept here between calls, so the queries need no particular order.
 */
#include "platform/HostFacts.h"

#include "platform/KernelFiles.h"
#include "platform/PowerSupplies.h"
#include "platform/Roots.h"

#include <QList>
#include <QSet>
#include <QtNumeric>

#include <limits>
#include <utility>

namespace platform {

namespace {

// Runs of whitespace collapse first, so "cpu  12 3" gives three fields. A blank line still gives
// one empty field, not an empty list.
QList<QByteArray> fields(const QByteArray& line) { return line.simplified().split(' '); }

std::uint64_t toU64(const QByteArray& s) {
    bool ok = false;
    const qulonglong v = s.toULongLong(&ok);
    return ok ? v : 0;
}

// "key : value" lines of /proc/cpuinfo, one block per processor.
QList<QHash<QByteArray, QByteArray>> cpuInfoBlocks() {
    QList<QHash<QByteArray, QByteArray>> blocks;
    const auto data = KernelFiles::read(Roots::proc(QStringLiteral("cpuinfo")), 4 * 1024 * 1024);
    if (!data)
        return blocks;
    // Holds the block being read. A blank line or one without a colon closes it, and the emptiness
    // check keeps consecutive blank lines from adding empty blocks.
    QHash<QByteArray, QByteArray> current;
    for (const QByteArray& raw : data->split('\n')) {
        const int colon = raw.indexOf(':');
        if (raw.trimmed().isEmpty() || colon < 0) {
            if (!current.isEmpty())
                blocks.append(std::exchange(current, {}));
            continue;
        }
        // Splitting at the first colon leaves later colons in the value. A key repeated within a
        // block keeps its last value.
        current.insert(raw.left(colon).trimmed(), raw.mid(colon + 1).trimmed());
    }
    // The text may end without a blank line, which would otherwise lose the last processor.
    if (!current.isEmpty())
        blocks.append(current);
    return blocks;
}

// "0-3,5,7-8" → 7; 0 when the list does not fit an int (no machine has
// that many processors: the file is not what it claims).
int countRanges(const QByteArray& list) {
    // The sum is 64-bit and checked after every part, so it cannot wrap: "0-2147483647" counts
    // 2147483648, one more than an int holds, and gives 0. Malformed or reversed parts add
    // nothing.
    qint64 count = 0;
    for (const QByteArray& part : list.trimmed().split(',')) {
        if (part.isEmpty())
            continue;
        const int dash = part.indexOf('-');
        bool ok1 = false, ok2 = false;
        if (dash < 0) {
            part.toInt(&ok1);
            count += ok1 ? 1 : 0;
        } else {
            const int a = part.left(dash).toInt(&ok1), b = part.mid(dash + 1).toInt(&ok2);
            if (ok1 && ok2 && b >= a)
                count += qint64(b) - a + 1;
        }
        if (count > std::numeric_limits<int>::max())
            return 0;
    }
    return int(count);
}

}  // namespace

std::optional<ProcessorTicks> HostFacts::processorTicks() {
    const auto data = KernelFiles::read(Roots::proc(QStringLiteral("stat")));
    if (!data)
        return std::nullopt;
    for (const QByteArray& line : data->split('\n')) {
        // The trailing space selects the line summed over all processors and passes over "cpu0",
        // "cpu1" and so on.
        if (!line.startsWith("cpu "))
            continue;
        const QList<QByteArray> f = fields(line);
        // The label and the first four counters are required; later columns read as 0 when absent.
        if (f.size() < 5)
            return std::nullopt;
        auto at = [&](int i) { return i < f.size() ? toU64(f[i]) : 0; };
        ProcessorTicks t;
        t.user = at(1);
        t.nice = at(2);
        // Interrupt and soft interrupt time count as system time, and the next line counts I/O
        // wait as idle. For "cpu 10 0 5 80 3 1 1" this gives system 7 and idle 83.
        t.system = at(3) + at(6) + at(7);
        t.idle = at(4) + at(5);
        return t;
    }
    return std::nullopt;
}

std::optional<QHash<QByteArray, std::int64_t>> HostFacts::memInfo() {
    const auto data = KernelFiles::read(Roots::proc(QStringLiteral("meminfo")));
    if (!data)
        return std::nullopt;
    QHash<QByteArray, std::int64_t> out;
    for (const QByteArray& line : data->split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QList<QByteArray> f = fields(line.mid(colon + 1));
        bool ok = false;
        qlonglong v = f.value(0).toLongLong(&ok);
        // A value too large to count in bytes is no fact about this machine.
        if (!ok || (f.value(1) == "kB" && qMulOverflow(v, qlonglong(1024), &v)))
            continue;
        out.insert(line.left(colon), v);
    }
    if (out.isEmpty())
        return std::nullopt;
    return out;
}

std::optional<MemoryPressureStall> HostFacts::memoryPressure() {
    const auto data = KernelFiles::read(Roots::proc(QStringLiteral("pressure/memory")));
    if (!data)
        return std::nullopt;
    MemoryPressureStall p;
    bool some = false;
    for (const QByteArray& line : data->split('\n')) {
        const QList<QByteArray> f = fields(line);
        for (const QByteArray& kv : f) {
            if (!kv.startsWith("avg10="))
                continue;
            bool ok = false;
            const double v = kv.mid(6).toDouble(&ok);
            if (!ok)
                continue;
            if (f.value(0) == "some") {
                p.someAvg10 = v;
                some = true;
            } else if (f.value(0) == "full") {
                p.fullAvg10 = v;
            }
        }
    }
    // The "some" line is mandatory. Without a "full" line, fullAvg10 keeps its initial value.
    if (!some)
        return std::nullopt;
    return p;
}

std::optional<QString> HostFacts::processorBrand() {
    for (const auto& block : cpuInfoBlocks()) {
        for (const char* key : {"model name", "Hardware", "cpu model"}) {
            const QByteArray v = block.value(key);
            if (!v.isEmpty())
                return QString::fromUtf8(v);
        }
    }
    return std::nullopt;
}

int HostFacts::physicalCores() {
    // Core ids may repeat across packages, so a core is identified by the pair. Hardware threads
    // share one: (0,0), (0,0), (0,1), (0,1) counts as 2 cores.
    QSet<QPair<std::int64_t, std::int64_t>> cores;
    const QString cpuDir = Roots::sys(QStringLiteral("devices/system/cpu"));
    for (const QString& name : KernelFiles::entries(cpuDir)) {
        // Requires a digit after "cpu", which skips sibling entries such as "cpufreq" and
        // "cpuidle".
        if (!name.startsWith(QLatin1String("cpu")) || name.size() < 4 || !name[3].isDigit())
            continue;
        const auto pkg = KernelFiles::integer(cpuDir + QLatin1Char('/') + name + QStringLiteral("/topology/physical_package_id"));
        const auto core = KernelFiles::integer(cpuDir + QLatin1Char('/') + name + QStringLiteral("/topology/core_id"));
        if (pkg && core)
            cores.insert({*pkg, *core});
    }
    if (!cores.isEmpty())
        return static_cast<int>(cores.size());
    // Reached only while the set is empty, so pairs from the two sources never mix. The result is
    // 0 if neither has topology.
    for (const auto& block : cpuInfoBlocks()) {
        if (block.contains("physical id") && block.contains("core id"))
            cores.insert({block.value("physical id").toLongLong(), block.value("core id").toLongLong()});
    }
    return static_cast<int>(cores.size());
}

int HostFacts::logicalCores() {
    if (const auto online = KernelFiles::line(Roots::sys(QStringLiteral("devices/system/cpu/online")))) {
        // Zero means an unusable list, and the count falls through to cpuinfo.
        if (const int n = countRanges(*online); n > 0)
            return n;
    }
    int n = 0;
    // Only blocks with a "processor" key count, since cpuinfo can also contain a block describing
    // the whole board.
    for (const auto& block : cpuInfoBlocks())
        n += block.contains("processor") ? 1 : 0;
    return n;
}

std::int64_t HostFacts::physicalMemory() {
    const auto info = memInfo();
    return info ? info->value("MemTotal", 0) : 0;
}

std::optional<double> HostFacts::uptimeSeconds() {
    const auto text = KernelFiles::line(Roots::proc(QStringLiteral("uptime")));
    if (!text)
        return std::nullopt;
    bool ok = false;
    const double v = fields(*text).value(0).toDouble(&ok);
    if (!ok || v < 0)
        return std::nullopt;
    return v;
}

namespace {

QString firmwareText(const QString& rel) {
    auto data = KernelFiles::read(Roots::sys(rel), 4096);
    if (!data)
        return QString();
    // Device tree strings end in a NUL byte, which must not reach the QString.
    const int nul = data->indexOf('\0');
    if (nul >= 0)
        data->truncate(nul);
    return QString::fromUtf8(*data).trimmed();
}

}  // namespace

QString HostFacts::hardwareModel() {
    // DMI is tried before the device tree, and the first non-empty text wins. Placeholder names
    // are not filtered here, unlike in hardwareVendor.
    for (const QString& rel : {QStringLiteral("class/dmi/id/product_name"), QStringLiteral("firmware/devicetree/base/model")}) {
        const QString text = firmwareText(rel);
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

QString HostFacts::hardwareVendor() {
    const QString text = firmwareText(QStringLiteral("class/dmi/id/sys_vendor"));
    return isPlaceholderName(text) ? QString() : text;
}

bool HostFacts::isPlaceholderName(const QString& text) {
    // Entries must be lower case with single spaces, because the whole text is compared after
    // being normalised that way. Empty text also counts as a placeholder.
    static const char* const placeholders[] = {
        "to be filled by o.e.m.", "to be filled by oem", "system product name", "system manufacturer",
        "default string", "not applicable", "not specified", "none", "o.e.m.", "oem", "unknown", "type1productconfigid",
    };
    const QString lower = text.simplified().toLower();
    if (lower.isEmpty())
        return true;
    for (const char* p : placeholders)
        if (lower == QLatin1String(p))
            return true;
    return false;
}

QString HostFacts::hostName() {
    const auto line = KernelFiles::line(Roots::proc(QStringLiteral("sys/kernel/hostname")));
    return line ? QString::fromUtf8(*line).trimmed() : QString();
}

bool HostFacts::hasSystemBattery() {
    // Batteries with scope "Device" belong to peripherals and do not count. A supply that does not
    // report presence is taken as present.
    for (const PowerSupply& supply : PowerSupplies::list())
        if (supply.type == QLatin1String("Battery") && supply.scope != QLatin1String("Device") &&
            supply.present.value_or(1) != 0)
            return true;
    return false;
}

OsRelease HostFacts::osRelease() {
    OsRelease r;
    // Set before any reading, so callers get a name even without an os-release file.
    r.name = QStringLiteral("Linux");
    std::optional<QByteArray> data = KernelFiles::read(Roots::system(QStringLiteral("/etc/os-release")), 64 * 1024);
    if (!data)
        data = KernelFiles::read(Roots::system(QStringLiteral("/usr/lib/os-release")), 64 * 1024);
    if (!data)
        return r;
    QHash<QByteArray, QString> values;
    for (const QByteArray& line : data->split('\n')) {
        const int eq = line.indexOf('=');
        if (eq <= 0 || line.startsWith('#'))
            continue;
        QByteArray v = line.mid(eq + 1).trimmed();
        // Quotes are removed only as a matching pair; the size check keeps a lone quote from
        // serving as both ends.
        if (v.size() >= 2 && (v.startsWith('"') || v.startsWith('\'')) && v.endsWith(v.at(0)))
            v = v.mid(1, v.size() - 2);
        values.insert(line.left(eq).trimmed(), QString::fromUtf8(v));
    }
    const QString name = values.value("PRETTY_NAME").isEmpty() ? values.value("NAME") : values.value("PRETTY_NAME");
    if (!name.isEmpty())
        r.name = name;
    r.versionId = values.value("VERSION_ID");
    r.logo = values.value("LOGO");
    const QStringList parts = values.value("VERSION_ID").split(QLatin1Char('.'));
    int* versionFields[] = {&r.major, &r.minor, &r.patch};
    // "22.04.3" gives 22, 4 and 3. With fewer parts the remaining fields keep their initial
    // values, and a part that is not a number becomes 0.
    for (int i = 0; i < 3 && i < parts.size(); ++i)
        *versionFields[i] = parts[i].toInt();
    return r;
}

}  // namespace platform
