/*
 * Turns readings of the host, the root volume and os-release into the labels, figures and pictures
 * that describe the machine. The processor, memory and uptime texts are split in two: a method
 * without arguments reads the figures and passes them to one that just formats what it is given.
 * Storage facts start from the root mount and go on to its whole disk. Pictures are tried in a
 * fixed order, where an empty name or a null image from one step means that the next one is tried.
 * The core count is kept between calls, under its own mutex.
 */
#include "system/SystemInfo.h"

#include "platform/BoundedImage.h"
#include "platform/FileFacts.h"
#include "platform/HostFacts.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/VolumeCapacity.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cmath>
#include <mutex>

namespace {

QImage assetImage(const QString& name) { return QImage(QStringLiteral(":/system/") + name + QStringLiteral(".png")); }

QString roundedText(double v) { return QString::number(static_cast<long long>(std::round(v))); }

}  // namespace

QString SystemInfo::hardwareModel() { return platform::HostFacts::hardwareModel(); }

// Drops the first parenthesised group together with the spaces before it, then trims: "Foo (A) Bar
// (B)" becomes "Foo Bar (B)". Later groups stay, since the pattern is matched once.
QString SystemInfo::cleanProcessorBrand(const QString& brand) {
    static const QRegularExpression group(QStringLiteral(" *\\([^)]*\\)"));
    QString out = brand;
    const auto m = group.match(out);
    if (m.hasMatch())
        out.remove(m.capturedStart(), m.capturedLength());
    return out.trimmed();
}

std::int64_t SystemInfo::coreCount() {
    // The processor's cores do not change while we run, and counting them
    // lists a folder and reads two files per processor: once per system root.
    static std::mutex mutex;
    // The root is kept beside the count, so a change of system root makes the stored figure stale
    // and the processors are counted again.
    static QString countedRoot;
    static std::int64_t counted = 0;
    const QString root = platform::Roots::sysRoot();
    {
        std::lock_guard lock(mutex);
        // A stored 0 does not count as an answer: a failed count is tried again on the next call.
        if (counted > 0 && countedRoot == root)
            return counted;
    }
    // Counted without the lock, so the file reads hold up no other caller. Two threads that arrive
    // together may both count; the later one stores its result over the first.
    const int physical = platform::HostFacts::physicalCores();
    const int logical = physical > 0 ? 0 : platform::HostFacts::logicalCores();
    const std::int64_t n = physical > 0 ? physical : logical > 0 ? logical : 0;
    std::lock_guard lock(mutex);
    countedRoot = root;
    counted = n;
    return n;
}

QString SystemInfo::processorText(const std::optional<QString>& brand, int cores) {
    // A missing or blank brand falls back to a placeholder: no brand and 8 cores give "Processor
    // CPU (8-Core)". With 0 cores the bracket is left out.
    const QString raw = brand && !brand->trimmed().isEmpty() ? *brand : QStringLiteral("CPU");
    QString text = QStringLiteral("Processor ") + cleanProcessorBrand(raw);
    if (cores > 0)
        text += QStringLiteral(" (%1-Core)").arg(cores);
    return text;
}

QString SystemInfo::processorText() {
    return processorText(platform::HostFacts::processorBrand(), static_cast<int>(coreCount()));
}

// Memory is counted in units of 2^30 bytes and rounded to a whole number, unlike the decimal units
// of capacityText: 16,500,000,000 bytes are 15.37 units and read "Memory 15 GB".
QString SystemInfo::memoryText(std::int64_t bytes) {
    return QStringLiteral("Memory ") + roundedText(static_cast<double>(bytes) / 1073741824.0) + QStringLiteral(" GB");
}

QString SystemInfo::memoryText() { return memoryText(platform::HostFacts::physicalMemory()); }

// A major number without a row gives the bare system name, which has no entry in
// imageAssetForMarketingName either.
QString SystemInfo::marketingNameForMajor(int major) {
    switch (major) {
    case 11: return QStringLiteral("macOS Big Sur");
    case 12: return QStringLiteral("macOS Monterey");
    case 13: return QStringLiteral("macOS Ventura");
    case 14: return QStringLiteral("macOS Sonoma");
    case 15: return QStringLiteral("macOS Sequoia");
    case 26: return QStringLiteral("macOS Tahoe");
    default: return QStringLiteral("macOS");
    }
}

QString SystemInfo::imageAssetForMarketingName(const QString& name) {
    static const QHash<QString, QString> assets = {
        {QStringLiteral("macOS Big Sur"), QStringLiteral("OS_BigSur")},
        {QStringLiteral("macOS Monterey"), QStringLiteral("OS_Monterey")},
        {QStringLiteral("macOS Ventura"), QStringLiteral("OS_Ventura")},
        {QStringLiteral("macOS Sonoma"), QStringLiteral("OS_Sonoma")},
        {QStringLiteral("macOS Sequoia"), QStringLiteral("OS_Sequoia")},
        {QStringLiteral("macOS Tahoe"), QStringLiteral("OS_Tahoe")},
    };
    // A name without a row gives an empty string, which osImage takes as the sign to try its next
    // source.
    return assets.value(name);
}

// The running system is Linux: its name is the one os-release gives.
QString SystemInfo::osMarketingName() { return platform::HostFacts::osRelease().name; }

QString SystemInfo::versionText(int major, int minor, int patch) {
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

// The system's own version as os-release writes it ("12", "24.04",
// "2024.1"): the numbers are not padded to three, and none is made up.
QString SystemInfo::osVersion() {
    const QString written = platform::HostFacts::osRelease().versionId;
    return written.isEmpty() ? QStringLiteral("\u2014") : written;
}

// The largest unit present decides the form, and leftover seconds are dropped: 90061 s is 1 day, 1
// hour, 1 minute and 1 second and reads "1d 1h 1m". Under a minute, or for a negative figure, the
// text is "0m".
QString SystemInfo::uptimeText(std::int64_t s) {
    if (s < 0)
        s = 0;
    const std::int64_t days = s / 86400, hours = (s % 86400) / 3600, minutes = (s % 3600) / 60;
    if (s >= 86400)
        return QStringLiteral("%1d %2h %3m").arg(days).arg(hours).arg(minutes);
    if (s >= 3600)
        return QStringLiteral("%1h %2m").arg(hours).arg(minutes);
    return QStringLiteral("%1m").arg(minutes);
}

QString SystemInfo::uptime() {
    // An uptime that cannot be read is shown as "0m", the same as a machine just started.
    return uptimeText(static_cast<std::int64_t>(platform::HostFacts::uptimeSeconds().value_or(0)));
}

// What the system could free is the amount by which an "available for" figure exceeds the plain
// one: 100 available and 130 for important use give 30. The important figure goes first, the
// opportunistic one is a fallback. The comparisons also keep the unsigned subtraction from
// wrapping round.
std::uint64_t SystemInfo::purgeableCapacity(std::uint64_t available, std::optional<std::uint64_t> important,
                                            std::optional<std::uint64_t> opportunistic) {
    if (important && *important > available)
        return *important - available;
    if (opportunistic && *opportunistic > available)
        return *opportunistic - available;
    return 0;
}

SystemInfo::VolumeCapacity SystemInfo::volumeCapacity() {
    const QByteArray root = QFile::encodeName(platform::Roots::system(QStringLiteral("/")));
    const platform::VolumeCapacity c = platform::VolumeCapacity::read(root);
    VolumeCapacity v;
    const auto mount = platform::RootDisk::mount();
    const auto label = mount ? platform::RootDisk::volumeLabel(*mount) : std::nullopt;
    // Negative figures become 0 before the cast; cast as they are, they would turn into huge
    // unsigned sizes.
    v.totalCapacity = static_cast<std::uint64_t>(std::max<std::int64_t>(c.totalSize.value_or(0), 0));
    v.availableCapacity = static_cast<std::uint64_t>(std::max<std::int64_t>(c.available.value_or(0), 0));
    // The volume's label, else the name of its mount point ("/" for the root).
    v.volumeName = label && !label->isEmpty() ? *label : QStringLiteral("/");
    // Without a real available figure the 0 standing in for it would make the whole important
    // figure look purgeable, so the field then keeps its default of 0.
    if (c.totalSize && c.available) {
        std::optional<std::uint64_t> important;
        if (c.availableForImportantUsage)
            important = static_cast<std::uint64_t>(std::max<std::int64_t>(*c.availableForImportantUsage, 0));
        v.purgeableCapacity = purgeableCapacity(v.availableCapacity, important, std::nullopt);
    }
    return v;
}

SystemInfo::SolidState SystemInfo::isSolidState(const QString& wholeDisk) {
    return platform::RootDisk::solidState(wholeDisk);
}

QString SystemInfo::capacityText(std::uint64_t bytes) {
    if (bytes == 0)
        return QStringLiteral("0 GB");
    const double t = static_cast<double>(bytes) / 1e12;
    // The switch to TB comes slightly early, so a disk sold as 1 TB that holds a little less still
    // reads so: 960e9 bytes give "1 TB", 940e9 give "940 GB".
    if (t >= 0.95)
        return roundedText(t) + QStringLiteral(" TB");
    return roundedText(static_cast<double>(bytes) / 1e9) + QStringLiteral(" GB");
}

// Returns the label and the raw byte total it was made from. An unreadable total counts as 0.
std::pair<QString, std::int64_t> SystemInfo::storageSummary() {
    const QByteArray root = QFile::encodeName(platform::Roots::system(QStringLiteral("/")));
    const std::int64_t total = std::max<std::int64_t>(platform::VolumeCapacity::read(root).totalSize.value_or(0), 0);
    // SSD is the default: the text changes to HDD when the mount and its disk are both found and
    // the disk is reported as rotational, so an unknown kind reads SSD.
    QString kind = QStringLiteral("SSD");
    if (const auto mount = platform::RootDisk::mount()) {
        if (const auto disk = platform::RootDisk::wholeDisk(*mount); disk && isSolidState(*disk) == SolidState::rotational)
            kind = QStringLiteral("HDD");
    }
    return {QStringLiteral("Storage ") + kind + QLatin1Char(' ') + capacityText(static_cast<std::uint64_t>(total)), total};
}

// Gives the words to look for in picture file names. A name without a known word gives an empty
// list, on which desktopPicture returns before it walks the folder.
QStringList SystemInfo::osKeywords(const QString& name) {
    if (name.contains(QLatin1String("Tahoe")))
        return {QStringLiteral("Tahoe")};
    if (name.contains(QLatin1String("Sequoia")))
        return {QStringLiteral("Sequoia")};
    if (name.contains(QLatin1String("Sonoma")))
        return {QStringLiteral("Sonoma")};
    if (name.contains(QLatin1String("Ventura")))
        return {QStringLiteral("Ventura")};
    if (name.contains(QLatin1String("Monterey")))
        return {QStringLiteral("Monterey")};
    if (name.contains(QLatin1String("Big Sur")))
        return {QStringLiteral("Big Sur"), QStringLiteral("BigSur")};
    return {};
}

// The Overview draws the system's picture at a few dozen points.
constexpr int kDesktopPictureEdge = 512;

// Returns the first picture whose file name contains a keyword and which decodes. The order is
// that of the directory walk, so with several matches the choice is not ranked.
QImage SystemInfo::desktopPicture(const QStringList& keywords) {
    if (keywords.isEmpty())
        return QImage();
    QDirIterator it(platform::Roots::system(QStringLiteral("/System/Library/Desktop Pictures")), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName().toLower();
        // The name is already in lower case here, so an upper-case extension passes too.
        if (name.startsWith(QLatin1Char('.')) || !name.endsWith(QLatin1String(".heic")))
            continue;
        for (const QString& keyword : keywords) {
            const QString lower = keyword.toLower();
            // Both spellings are compared, so the keyword "Big Sur" finds file names with "big
            // sur" as well as "bigsur".
            QString squeezed = lower;
            squeezed.remove(QLatin1Char(' '));
            if (name.contains(squeezed) || name.contains(lower)) {
                // A picture from outside, read within the decoding bounds,
                // at no more than the Overview draws.
                const std::optional<QByteArray> bytes = platform::SafeFile::read(path, platform::kDecodeBudgetBytes);
                const QImage image = bytes ? platform::readBoundedImage(*bytes, [](QImageReader& reader) {
                                                 reader.setScaledSize(
                                                     platform::scaledToFit(reader.size(), QSize(kDesktopPictureEdge, kDesktopPictureEdge)));
                                             }).image
                                           : QImage();
                if (!image.isNull())
                    return image;
                // The file matched but did not decode. Another keyword would lead to the same
                // bytes, so the search goes on with the next file.
                break;
            }
        }
    }
    return QImage();
}

QImage SystemInfo::osImage() {
    const platform::OsRelease release = platform::HostFacts::osRelease();
    const QString asset = imageAssetForMarketingName(release.name);
    if (!asset.isEmpty()) {
        QImage image = assetImage(asset);
        // A null image means that the resource could not be loaded; the search then goes on as if
        // the name had no asset.
        if (!image.isNull())
            return image;
    }
    if (QImage picture = desktopPicture(osKeywords(release.name)); !picture.isNull())
        return picture;
    return distributionLogo(release.logo);
}

QImage SystemInfo::distributionLogo(const QString& iconName) {
    // An icon name is one file name, never a path.
    if (iconName.isEmpty() || iconName.contains(QLatin1Char('/')) || iconName.startsWith(QLatin1Char('.')))
        return QImage();
    // Earlier folders win: the person's own data folder goes before the local one, and that before
    // the system's.
    const QStringList dataDirs = {platform::Roots::dataHome(),
                                  platform::Roots::system(QStringLiteral("/usr/local/share")),
                                  platform::Roots::system(QStringLiteral("/usr/share"))};
    // Listed by preference, not by size: 256 is tried first and 512 third.
    static const char* const sizes[] = {"256x256", "128x128", "512x512", "96x96", "64x64", "48x48", "scalable"};
    QStringList candidates;
    for (const QString& dir : dataDirs) {
        // The size outranks the format: both formats of one size are tried before the next size.
        // Each data folder adds 7 × 2 icon paths and 2 pixmaps, 48 candidates in all.
        for (const char* size : sizes)
            for (const char* ext : {".svg", ".png"})
                candidates << dir + QStringLiteral("/icons/hicolor/") + QLatin1String(size) + QStringLiteral("/apps/") +
                                  iconName + QLatin1String(ext);
        for (const char* ext : {".svg", ".png"})
            candidates << dir + QStringLiteral("/pixmaps/") + iconName + QLatin1String(ext);
    }
    for (const QString& path : candidates) {
        // Regular files of icon size only: a FIFO named like an icon must not
        // hang the read, nor a huge file fill the memory.
        const auto facts = platform::FileFacts::read(QFile::encodeName(path), true);
        if (!facts || !facts->isRegular() || facts->logicalSize.value_or(0) > 4 * 1024 * 1024)
            continue;
        // The limit is passed again because the file may have grown since its size was looked up.
        const std::optional<QByteArray> bytes = platform::SafeFile::read(path, 4 * 1024 * 1024);
        if (!bytes)
            continue;
        const QImage image = platform::readBoundedImage(*bytes, [](QImageReader& reader) {
            // A scalable logo is drawn at the size the picture is shown at, twice.
            if (reader.format() == "svg")
                reader.setScaledSize(QSize(128, 128));
        }).image;
        // A file that does not decode is passed over, so a damaged icon does not hide a good one
        // further down the list.
        if (!image.isNull())
            return image;
    }
    return QImage();
}

QString SystemInfo::deviceSymbol() {
    return platform::HostFacts::hasSystemBattery() ? QStringLiteral("macbook") : QStringLiteral("desktopcomputer");
}

// Steps are of 1000, not 1024, with one decimal: 1536 bytes read "1.5 KB". The bound on unit keeps
// the index inside the table, so the largest 64-bit figure stays in the last unit as "18446.7 PB".
QString SystemInfo::formatBytes(std::uint64_t bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    while (value >= 1000 && unit < 5) {
        value /= 1000;
        ++unit;
    }
    return QString::asprintf("%.1f %s", value, units[unit]);
}

platform::SettingsOpenResult SystemInfo::openFullDiskAccessSettings() {
    return platform::SystemSettings::shared().open(platform::SettingsPanel::fullDiskAccess);
}

platform::SettingsOpenResult SystemInfo::openBatterySettings() {
    return platform::SystemSettings::shared().open(platform::SettingsPanel::battery);
}

platform::SettingsOpenResult SystemInfo::openSoftwareUpdateSettings() {
    return platform::SystemSettings::shared().open(platform::SettingsPanel::softwareUpdate);
}
