#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>

// Where a startup item lives; the raw values are stored and compared.
enum class StartupSection { loginItems, userLaunchAgents, globalLaunchAgents, globalLaunchDaemons, embeddedHelpers };

inline constexpr std::array<StartupSection, 5> allStartupSections{
    StartupSection::loginItems, StartupSection::userLaunchAgents, StartupSection::globalLaunchAgents,
    StartupSection::globalLaunchDaemons, StartupSection::embeddedHelpers};

// "loginItems", "userLaunchAgents", "globalLaunchAgents", "globalLaunchDaemons", "embeddedHelpers".
QString rawValue(StartupSection section);
std::optional<StartupSection> startupSectionFromRawValue(const QString& raw);
// The system-wide sections, switched through the helper.
bool isGlobal(StartupSection section);

inline size_t qHash(StartupSection section, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(section), seed);
}

// How an item is switched on and off.
enum class ControlType {
    sflToggle,            // an item of the session login-items list
    userAgentFileToggle,  // a launch agent of the person's own
    globalFileToggle,     // a system-wide agent or daemon, through the helper
    openParentOnly,       // managed by its parent application
    none,                 // no switch
};

inline size_t qHash(ControlType control, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(control), seed);
}

// One startup item of one scan. `path` is the file the switch acts on: the
// login item, the property list at its original place, or the helper bundle.
struct StartupEntry {
    QUuid id;
    QString name;
    std::optional<QString> bundleID;
    std::optional<QString> path;
    std::optional<QString> details;
    std::optional<bool> isLoaded;
    std::optional<QString> iconPath;
    ControlType control = ControlType::none;
    std::optional<QString> parentAppPath;

    bool operator==(const StartupEntry&) const = default;
};
size_t qHash(const StartupEntry& entry, size_t seed = 0) noexcept;

// The entries the page shows under one heading.
struct StartupGroup {
    QUuid id;
    QString groupName;
    std::optional<QString> iconPath;
    QList<StartupEntry> items;

    bool operator==(const StartupGroup&) const = default;
};
size_t qHash(const StartupGroup& group, size_t seed = 0) noexcept;

// Groups one section's entries by their parent application, else the last
// piece of their bundle identifier, else their name; groups and their items
// are sorted by name (localized, case-insensitive).
QList<StartupGroup> groupEntries(const QList<StartupEntry>& entries);
