#include "system/SystemInfo.h"

#include "platform/HostFacts.h"
#include "platform/Roots.h"
#include "platform/VolumeCapacity.h"
#include "platform/Workspace.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <cmath>
#include <mutex>

const QStringList SystemInfo::fullDiskAccessAnchors = {
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_AllFiles"),
    QStringLiteral("x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_AllFiles"),
};

namespace {

QImage assetImage(const QString& name) { return QImage(QStringLiteral(":/system/") + name + QStringLiteral(".png")); }

QString roundedText(double v) { return QString::number(static_cast<long long>(std::round(v))); }

std::optional<QUrl> formedURL(const QString& link) {
    const QUrl url(link, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

void openFirstFormed(const QStringList& links) {
    for (const QString& link : links) {
        if (const auto url = formedURL(link)) {
            platform::Workspace::shared().openURL(*url);
            return;
        }
    }
}

}  // namespace

QString SystemInfo::hardwareModel() { return platform::HostFacts::hardwareModel(); }

QString SystemInfo::cleanProcessorBrand(const QString& brand) {
    static const QRegularExpression group(QStringLiteral(" *\\([^)]*\\)"));
    QString out = brand;
    const auto m = group.match(out);
    if (m.hasMatch())
        out.remove(m.capturedStart(), m.capturedLength());
    return out.trimmed();
}

std::int64_t SystemInfo::coreCount() {
    const int physical = platform::HostFacts::physicalCores();
    if (physical > 0)
        return physical;
    const int logical = platform::HostFacts::logicalCores();
    return logical > 0 ? logical : 0;
}

QString SystemInfo::processorText(const std::optional<QString>& brand, int cores) {
    const QString raw = brand && !brand->trimmed().isEmpty() ? *brand : QStringLiteral("CPU");
    QString text = QStringLiteral("Processor ") + cleanProcessorBrand(raw);
    if (cores > 0)
        text += QStringLiteral(" (%1-Core)").arg(cores);
    return text;
}

QString SystemInfo::processorText() {
    return processorText(platform::HostFacts::processorBrand(), static_cast<int>(coreCount()));
}

QString SystemInfo::memoryText(std::int64_t bytes) {
    return QStringLiteral("Memory ") + roundedText(static_cast<double>(bytes) / 1073741824.0) + QStringLiteral(" GB");
}

QString SystemInfo::memoryText() { return memoryText(platform::HostFacts::physicalMemory()); }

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
    return assets.value(name);
}

// The running system is Linux: its name is the one os-release gives.
QString SystemInfo::osMarketingName() { return platform::HostFacts::osRelease().name; }

QString SystemInfo::versionText(int major, int minor, int patch) {
    return QStringLiteral("%1.%2.%3").arg(major).arg(minor).arg(patch);
}

QString SystemInfo::osVersion() {
    const auto r = platform::HostFacts::osRelease();
    return versionText(r.major, r.minor, r.patch);
}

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
    return uptimeText(static_cast<std::int64_t>(platform::HostFacts::uptimeSeconds().value_or(0)));
}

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
    v.totalCapacity = static_cast<std::uint64_t>(std::max<std::int64_t>(c.totalSize.value_or(0), 0));
    v.availableCapacity = static_cast<std::uint64_t>(std::max<std::int64_t>(c.available.value_or(0), 0));
    if (label && c.totalSize && c.available) {
        v.volumeName = *label;
        std::optional<std::uint64_t> important;
        if (c.availableForImportantUsage)
            important = static_cast<std::uint64_t>(std::max<std::int64_t>(*c.availableForImportantUsage, 0));
        v.purgeableCapacity = purgeableCapacity(v.availableCapacity, important, std::nullopt);
    } else {
        v.volumeName = QStringLiteral("Computer");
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
    if (t >= 0.95)
        return roundedText(t) + QStringLiteral(" TB");
    return roundedText(static_cast<double>(bytes) / 1e9) + QStringLiteral(" GB");
}

std::pair<QString, std::int64_t> SystemInfo::storageSummary() {
    const QByteArray root = QFile::encodeName(platform::Roots::system(QStringLiteral("/")));
    const std::int64_t total = std::max<std::int64_t>(platform::VolumeCapacity::read(root).totalSize.value_or(0), 0);
    QString kind = QStringLiteral("SSD");
    if (const auto mount = platform::RootDisk::mount()) {
        if (const auto disk = platform::RootDisk::wholeDisk(*mount); disk && isSolidState(*disk) == SolidState::rotational)
            kind = QStringLiteral("HDD");
    }
    return {QStringLiteral("Storage ") + kind + QLatin1Char(' ') + capacityText(static_cast<std::uint64_t>(total)), total};
}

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

QImage SystemInfo::desktopPicture(const QStringList& keywords) {
    if (keywords.isEmpty())
        return QImage();
    QDirIterator it(platform::Roots::system(QStringLiteral("/System/Library/Desktop Pictures")), QDir::Files,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = it.fileName().toLower();
        if (name.startsWith(QLatin1Char('.')) || !name.endsWith(QLatin1String(".heic")))
            continue;
        for (const QString& keyword : keywords) {
            const QString lower = keyword.toLower();
            QString squeezed = lower;
            squeezed.remove(QLatin1Char(' '));
            if (name.contains(squeezed) || name.contains(lower)) {
                QImage image(path);
                if (!image.isNull())
                    return image;
                break;
            }
        }
    }
    return QImage();
}

QImage SystemInfo::osImage() {
    const QString name = osMarketingName();
    const QString asset = imageAssetForMarketingName(name);
    if (!asset.isEmpty()) {
        QImage image = assetImage(asset);
        if (!image.isNull())
            return image;
    }
    return desktopPicture(osKeywords(name));
}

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

void SystemInfo::openFullDiskAccessSettings() {
    openFirstFormed(fullDiskAccessAnchors + QStringList{
                                                QStringLiteral("x-apple.systempreferences:com.apple.preference.security"),
                                                QStringLiteral("x-apple.systempreferences:com.apple.settings.PrivacySecurity"),
                                            });
}

void SystemInfo::openBatterySettings() {
    openFirstFormed({QStringLiteral("x-apple.systempreferences:com.apple.preference.battery"),
                     QStringLiteral("x-apple.systempreferences:com.apple.EnergySaver-Settings.extension")});
}

void SystemInfo::openSoftwareUpdateSettings() {
    openFirstFormed({QStringLiteral("x-apple.systempreferences:com.apple.preferences.softwareupdate")});
}

void SystemInfo::openFirstSettingsURL(const QStringList& links) {
    platform::Workspace& ws = platform::Workspace::shared();
    for (const QString& link : links) {
        const auto url = formedURL(link);
        if (url && ws.openURL(*url))
            return;
    }
    const QString settings = QStringLiteral("com.apple.systempreferences");
    if (!ws.applicationPath(settings).isEmpty())
        ws.launchApplication(settings);
}
