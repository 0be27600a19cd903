#pragma once

#include "platform/RootDisk.h"
#include "platform/SystemSettings.h"

#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

// The static facts of the machine and the texts the Overview shows for them,
// the system settings links, and the model table. Stateless apart from the
// model table and the cached model descriptor.
class SystemInfo final {
public:
    SystemInfo() = delete;

    struct VolumeCapacity {
        QString volumeName;
        std::uint64_t totalCapacity = 0;
        std::uint64_t availableCapacity = 0;
        std::uint64_t purgeableCapacity = 0;
    };
    using SolidState = platform::SolidState;

    // Facts read from the machine.
    static QString hardwareModel();
    static QString processorText();
    static QString memoryText();
    static QString osMarketingName();
    static QString osVersion();
    static QString uptime();
    static VolumeCapacity volumeCapacity();
    static SolidState isSolidState(const QString& wholeDisk);
    static std::pair<QString, std::int64_t> storageSummary();
    static QImage osImage();
    // The distribution's logo: the icon that os-release's LOGO names, from
    // the hicolor icon theme or the pixmaps folder of the system's data
    // folders (below the system root) and the person's; no image without one.
    static QImage distributionLogo(const QString& iconName);
    // The kind of computer as a symbol name: a laptop when a battery of the
    // machine is present, else a desktop.
    static QString deviceSymbol();
    // First positive of physical cores (twice: the maximum and the present
    // count are the same figure here) and logical processors; 0 when none.
    static std::int64_t coreCount();

    // The same texts from given figures.
    static QString cleanProcessorBrand(const QString& brand);
    static QString processorText(const std::optional<QString>& brand, int coreCount);
    static QString memoryText(std::int64_t bytes);
    static QString uptimeText(std::int64_t seconds);
    static QString versionText(int major, int minor, int patch);
    static QString marketingNameForMajor(int major);
    static QString imageAssetForMarketingName(const QString& name);
    static QStringList osKeywords(const QString& marketingName);
    static QImage desktopPicture(const QStringList& keywords);
    static QString capacityText(std::uint64_t bytes);
    static QString formatBytes(std::uint64_t bytes);
    // Purgeable bytes from the two "available for ..." figures.
    static std::uint64_t purgeableCapacity(std::uint64_t available, std::optional<std::uint64_t> important,
                                           std::optional<std::uint64_t> opportunistic);

    // Settings links (GUI thread): the desktop's own panel, started when it
    // has one; the result says whether a program started, or why not.
    static platform::SettingsOpenResult openFullDiskAccessSettings();
    static platform::SettingsOpenResult openBatterySettings();
    static platform::SettingsOpenResult openSoftwareUpdateSettings();

    // The model table.
    struct ModelDescriptor {
        QString family;
        QString productName;
        QString marketing;
        std::optional<QString> assetName;
        QString coreTypesIcon;
        bool operator==(const ModelDescriptor&) const = default;
    };
    struct MatchRule {
        enum class Kind { exact, exactAny, prefix, regex } kind = Kind::exact;
        QString text;                 // exact, prefix
        QSet<QString> set;            // exactAny
        QRegularExpression pattern;   // regex
        bool matches(const QString& lowercasedIdentifier) const;
    };
    struct ModelRule {
        MatchRule match;
        ModelDescriptor descriptor;
    };
    static const std::vector<ModelRule>& modelTable();
    static QSet<QString> lowercasedSet(const QStringList& identifiers);
    static const ModelDescriptor& genericMacDescriptor();
    // Whether the table has a row for the identifier (the generic Mac aside).
    static bool isListedModel(const QString& identifier);
    // The first row matching the identifier (any case), else the generic one.
    static ModelDescriptor lookupModel(const QString& identifier);
    // The running machine's descriptor, looked up once per process. A
    // machine the table has no row for is named by its firmware (maker and
    // product) or, without those, by its host name: never as a Mac.
    static ModelDescriptor modelDescriptor();
    static ModelDescriptor machineDescriptor(const QString& model, const QString& vendor, const QString& hostName);
    static QImage deviceImage();
    // Tests: forget the cached descriptor.
    static void resetModelDescriptorForTesting();
};
