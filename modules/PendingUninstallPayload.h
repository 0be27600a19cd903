#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// The applications that the menu-bar application saw removed, as it hands
// them over in "pending_uninstall_scan.json" of the app-group container:
// {"ts": seconds since 1970, "items": [{"bundleID"?, "name", "trashPath"?,
// "referencePath"}]}.
struct PendingUninstallItem {
    std::optional<QString> bundleID;
    QString name;
    std::optional<QString> trashPath;
    QString referencePath;
    friend bool operator==(const PendingUninstallItem&, const PendingUninstallItem&) = default;
};

struct PendingUninstallPayload {
    double ts = 0;
    QList<PendingUninstallItem> items;
    friend bool operator==(const PendingUninstallPayload&, const PendingUninstallPayload&) = default;

    static constexpr const char* fileName = "pending_uninstall_scan.json";
    // "<group container>/pending_uninstall_scan.json".
    static QString filePath();

    // Strict: "ts" must be a number, "items" an array of objects whose "name"
    // and "referencePath" are strings and whose optional keys, when present,
    // are strings. Anything else gives nothing.
    static std::optional<PendingUninstallPayload> decode(const QByteArray& json);
    QByteArray encode() const;
};
