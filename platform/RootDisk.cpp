/*
 * Finds the mount at "/" in the kernel's mount table and answers questions about the device behind
 * it. mount() supplies the RootMount that wholeDisk() and volumeLabel() take, and the name from
 * wholeDisk() is what solidState() expects. Nothing is cached, so each call reads the kernel's
 * files again, and whatever can't be established comes back as nullopt or undetermined.
 */
#include "platform/RootDisk.h"

#include "platform/KernelFiles.h"
#include "platform/Roots.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

namespace platform {

namespace {

// mountinfo escapes space, tab, newline and backslash as octal.
QByteArray unescapeOctal(const QByteArray& s) {
    QByteArray out;
    for (int i = 0; i < s.size(); ++i) {
        // An escape needs three characters after the backslash: "\040" is octal 32, a space.
        // Anything that doesn't parse is copied unchanged.
        if (s[i] == '\\' && i + 3 < s.size()) {
            bool ok = false;
            const int v = s.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.append(s[i]);
    }
    return out;
}

// udev escapes label bytes as \xHH.
QString unescapeHex(const QString& s) {
    QByteArray out;
    const QByteArray raw = QFile::encodeName(s);
    for (int i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 3 < raw.size() && raw[i + 1] == 'x') {
            bool ok = false;
            const int v = raw.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(v));
                i += 3;
                continue;
            }
        }
        out.append(raw[i]);
    }
    // Decoded only once all bytes are gathered, since one character can span several escapes:
    // "\xc3\xa9" is a single "é".
    return QString::fromUtf8(out);
}

QString deviceName(const QByteArray& source) {
    if (!source.startsWith("/dev/"))
        return QString();
    return QFile::decodeName(source.mid(5));
}

std::optional<QString> diskOf(const QString& name) {
    // A name such as "mapper/root" is refused here, which sends wholeDisk() on to the device
    // numbers.
    if (name.isEmpty() || name.contains(QLatin1Char('/')))
        return std::nullopt;
    const QString block = Roots::sys(QStringLiteral("block"));
    if (KernelFiles::exists(block + QLatin1Char('/') + name))
        return name;
    // Partitions are directories inside their disk's: "sda1" is not in block itself but is found
    // as block/sda/sda1, giving "sda".
    for (const QString& disk : KernelFiles::entries(block)) {
        if (KernelFiles::exists(block + QLatin1Char('/') + disk + QLatin1Char('/') + name))
            return disk;
    }
    return std::nullopt;
}

}  // namespace

std::optional<RootMount> RootDisk::mount() {
    const auto data = KernelFiles::read(Roots::proc(QStringLiteral("self/mountinfo")), 4 * 1024 * 1024);
    if (!data)
        return std::nullopt;
    std::optional<RootMount> found;
    for (const QByteArray& line : data->split('\n')) {
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 10 || f[4] != "/")
            continue;
        // Optional fields vary in number and end at a lone "-", so type and source are located
        // from it. In "25 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" the dash is field 7, the type
        // 8 and the source 9.
        const int dash = f.indexOf("-", 6);
        if (dash < 0 || dash + 2 >= f.size())
            continue;
        RootMount m;
        const QList<QByteArray> nums = f[2].split(':');
        m.major = nums.value(0).toUInt();
        m.minor = nums.value(1).toUInt();
        m.fileSystemType = QString::fromUtf8(f[dash + 1]);
        m.source = unescapeOctal(f[dash + 2]);
        // No early exit: a later mount on "/" covers the earlier ones, so the last match wins.
        found = m;
    }
    return found;
}

std::optional<QString> RootDisk::wholeDisk(const RootMount& mount) {
    if (auto d = diskOf(deviceName(mount.source)))
        return d;
    // "/dev/root" and the like: the device numbers name the block device.
    const QString dev = Roots::sys(QStringLiteral("dev/block/%1:%2").arg(mount.major).arg(mount.minor));
    if (const auto uevent = KernelFiles::read(dev + QStringLiteral("/uevent"), 64 * 1024)) {
        for (const QByteArray& line : uevent->split('\n')) {
            if (line.startsWith("DEVNAME="))
                return diskOf(QFile::decodeName(line.mid(8).trimmed()));
        }
    }
    return std::nullopt;
}

SolidState RootDisk::solidState(const QString& wholeDisk) {
    if (wholeDisk.isEmpty() || wholeDisk.contains(QLatin1Char('/')))
        return SolidState::undetermined;
    const auto v = KernelFiles::integer(Roots::sys(QStringLiteral("block/") + wholeDisk + QStringLiteral("/queue/rotational")));
    if (!v)
        return SolidState::undetermined;
    return *v == 0 ? SolidState::solidState : SolidState::rotational;
}

std::optional<QString> RootDisk::volumeLabel(const RootMount& mount) {
    const QString name = deviceName(mount.source);
    if (name.isEmpty())
        return std::nullopt;
    const QString dir = Roots::system(QStringLiteral("/dev/disk/by-label"));
    for (const QString& label : KernelFiles::entries(dir)) {
        const QFileInfo link(dir + QLatin1Char('/') + label);
        // Only the last path components are compared, so a link to ../../sda2 matches the source
        // /dev/sda2.
        if (link.isSymLink() && QFileInfo(link.symLinkTarget()).fileName() == QFileInfo(name).fileName())
            return unescapeHex(label);
    }
    return std::nullopt;
}

}  // namespace platform
