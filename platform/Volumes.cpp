/*
 * Builds the list of volumes from the kernel's mount table. mounted() picks the sources, either
 * the ones set for testing or the live system paths, and parse() reads the labels once, then takes
 * the table line by line, drops hidden, partial and system mounts, names the rest and puts "/"
 * first. find() calls mounted() again, so each lookup reads the table afresh. The testing sources
 * are held by a bare atomic pointer and must outlive the calls that use them.
 */
#include "platform/Volumes.h"

#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <atomic>
#include <cstdlib>

namespace platform {

namespace {

std::atomic<const Volumes::Sources*> gSources{nullptr};

// mountinfo escapes space, tab, newline and backslash as octal.
QString unescapeOctal(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        // An escape needs three characters after the backslash: "\040" is octal for 32, a space.
        // Whatever does not parse is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int value = field.mid(i + 1, 3).toInt(&ok, 8);
            // Three octal digits reach 511, which no single byte can hold.
            if (ok && value < 256) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QFile::decodeName(out);
}

// udev escapes by-label names as \xNN.
QString unescapeHex(const QString& name) {
    // Bytes are gathered first and decoded at the end, since a letter such as é arrives as two
    // escapes, "\xc3\xa9", that mean nothing apart.
    QByteArray in = QFile::encodeName(name), out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == '\\' && i + 3 < in.size() && in[i + 1] == 'x') {
            bool ok = false;
            const int value = in.mid(i + 2, 2).toInt(&ok, 16);
            if (ok) {
                out.append(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        out.append(in[i]);
    }
    return QString::fromUtf8(out);
}

// Resolves links so that two names of one device compare equal; readLabels() and parse() both use
// it and so meet at the same key. A source that is no local path, such as a network share, comes
// back unchanged. realpath allocates the result, hence the free.
QString canonicalOr(const QString& path) {
    char* resolved = ::realpath(QFile::encodeName(path).constData(), nullptr);
    if (!resolved)
        return path;
    const QString out = QFile::decodeName(resolved);
    std::free(resolved);
    return out;
}

// Device path -> label, from the links of a by-label folder.
QHash<QString, QString> readLabels(const QString& folder) {
    QHash<QString, QString> labels;
    const QDir dir(folder);
    // QDir::System is needed because the links lead to device nodes, which QDir::Files alone
    // leaves out.
    for (const QFileInfo& link : dir.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        if (!link.isSymLink())
            continue;
        QString target = link.symLinkTarget();
        if (target.isEmpty())
            continue;
        labels.insert(canonicalOr(QDir::cleanPath(target)), unescapeHex(link.fileName()));
    }
    return labels;
}

// These types are let in by parse() although their source is not under "/dev/".
const QSet<QString>& networkTypes() {
    static const QSet<QString> set{
        QStringLiteral("nfs"),  QStringLiteral("nfs4"),       QStringLiteral("cifs"), QStringLiteral("smb3"),
        QStringLiteral("smbfs"), QStringLiteral("fuse.sshfs"), QStringLiteral("afs"),  QStringLiteral("ncpfs"),
    };
    return set;
}

// Disk file systems that are nonetheless never a place to scan: snap and
// live-system images.
const QSet<QString>& imageTypes() {
    static const QSet<QString> set{QStringLiteral("squashfs"), QStringLiteral("erofs")};
    return set;
}

// The added slash makes whole path components match: "/media/usb" is under "/media", "/mediathek"
// is not. The folder must come without a trailing slash.
bool isUnder(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder + QLatin1Char('/'));
}

bool isSystemMountPoint(const QString& mountPoint) {
    // Must come before the list, where "/run" would otherwise rule out removable media mounted
    // below it.
    if (isUnder(mountPoint, QStringLiteral("/run/media")))
        return false;
    static const char* const system[] = {"/boot", "/efi",  "/proc", "/sys", "/dev",  "/run", "/var",
                                         "/usr",  "/etc",  "/opt",  "/snap", "/tmp", "/srv", "/home",
                                         "/root", "/lib",  "/lib64", "/bin", "/sbin", "/nix", "/gnu"};
    for (const char* folder : system) {
        if (isUnder(mountPoint, QLatin1String(folder)))
            return true;
    }
    return false;
}

}  // namespace

QList<MountedVolume> Volumes::parse(const QByteArray& mountInfo, const QString& labelFolder) {
    const QHash<QString, QString> labels = readLabels(labelFolder);
    QList<MountedVolume> volumes;
    for (const QByteArray& line : mountInfo.split('\n')) {
        // The number of optional fields varies, so the type and source are found from the lone
        // dash, which cannot come before index 6. In "36 25 8:17 / /media/usb rw shared:5 - ext4
        // /dev/sdb1 rw" the dash is at 7, the type at 8 and the source at 9.
        const QList<QByteArray> f = line.split(' ');
        // id parent major:minor root mount-point options [optional...] - type source super-options
        const qsizetype dash = f.indexOf(QByteArray("-"), 6);
        if (f.size() < 10 || dash < 0 || dash + 2 >= f.size())
            continue;
        MountedVolume v;
        v.path = unescapeOctal(f[4]);
        // The kernel writes every mount point absolute; a line that does not
        // is damaged, and its volume could not be opened.
        if (!v.path.startsWith(QLatin1Char('/')))
            continue;
        const QString root = unescapeOctal(f[3]);
        v.fsType = QString::fromLatin1(f[dash + 1]);
        v.source = unescapeOctal(f[dash + 2]);
        v.readOnly = f[5].split(',').contains("ro");
        v.isStartup = v.path == QLatin1String("/");
        v.isNetwork = networkTypes().contains(v.fsType);

        // A later mount on the same point hides the earlier one.
        for (qsizetype i = 0; i < volumes.size(); ++i) {
            // Done before the filters below: even when the new mount is then dropped, the earlier
            // one can no longer be reached by this path. One match is enough, as each line clears
            // its own path before it is added.
            if (volumes[i].path == v.path) {
                volumes.removeAt(i);
                break;
            }
        }
        // The root skips these tests, so it stays listed on an overlay or on a subvolume whose
        // root field is not "/".
        if (!v.isStartup) {
            // Binds of a sub-tree are not volumes.
            if (root != QLatin1String("/"))
                continue;
            if (isSystemMountPoint(v.path))
                continue;
            // Memory and kernel file systems such as tmpfs name no device under "/dev/" and fall
            // out here.
            const bool disk = v.source.startsWith(QLatin1String("/dev/")) && !imageTypes().contains(v.fsType);
            if (!disk && !v.isNetwork)
                continue;
        }
        v.isRemovable = isUnder(v.path, QStringLiteral("/media")) || isUnder(v.path, QStringLiteral("/run/media"));
        // Labels belong to local devices. One without a label gets an empty name.
        if (!v.isNetwork)
            v.name = labels.value(canonicalOr(v.source));
        volumes.append(v);
    }
    // "/" is always there, and first.
    qsizetype startup = -1;
    for (qsizetype i = 0; i < volumes.size(); ++i) {
        if (volumes[i].isStartup)
            startup = i;
    }
    // Reached when the table is empty or has no usable line for "/". The entry then has only its
    // path and the startup mark.
    if (startup < 0) {
        MountedVolume root;
        root.path = QStringLiteral("/");
        root.isStartup = true;
        volumes.prepend(root);
    } else {
        // Moving, rather than swapping, keeps the other volumes in mount order.
        volumes.move(startup, 0);
    }
    return volumes;
}

QList<MountedVolume> Volumes::mounted() {
    // Testing sources without a mountInfo function act as an empty table, as does a failed read of
    // the live one; parse() then gives just "/".
    if (const Sources* s = gSources.load())
        return parse(s->mountInfo ? s->mountInfo() : QByteArray(), s->labelFolder);
    return parse(SafeFile::readPseudo(QStringLiteral("/proc/self/mountinfo")).value_or(QByteArray()),
                 QStringLiteral("/dev/disk/by-label"));
}

// Compares the whole mount point: a folder inside a volume finds nothing.
std::optional<MountedVolume> Volumes::find(const QString& mountPoint) {
    for (const MountedVolume& v : mounted()) {
        if (v.path == mountPoint)
            return v;
    }
    return std::nullopt;
}

// Passing nullptr returns mounted() to the live system.
void Volumes::setSourcesForTesting(const Sources* sources) { gSources.store(sources); }

}  // namespace platform
