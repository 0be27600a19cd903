#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>
#include <vector>

// The vendor-level key of a bundle identifier: trimmed and lower-cased; from
// the first part that is one of "com", "org", "net", "io", "co", "me", "tv",
// "fm", "app", "dev", "pro", "inc", "ltd", that part and at most the next two;
// otherwise the whole trimmed, lower-cased text. The key of the hand-over
// file, of the Leftovers groups and of the menu-bar inbox.
QString normalizeBundleKey(const QString& text);

// The hand-over of just-removed applications from the menu-bar application to
// the main application: "pending_uninstall_scan.json" in the app-group
// container. Written whole and atomically; read as outside input (regular
// file only, without blocking, at most 4 MiB). Both applications link it.
class PendingUninstallStore final {
public:
    PendingUninstallStore() = delete;

    struct Payload {
        struct Item {
            std::optional<QString> bundleID;
            QString name;
            std::optional<QString> trashPath;
            QString referencePath;

            // The normalized bundle key when the identifier is not blank,
            // else the trimmed, lower-cased name.
            QString key() const;
            friend bool operator==(const Item&, const Item&) = default;
        };
        double ts = 0;
        std::vector<Item> items;

        // Strict: a missing required key or a wrongly typed value gives
        // nothing; unknown keys are ignored.
        static std::optional<Payload> decode(const QByteArray& json);
        // Compact JSON; absent optionals left out.
        QByteArray encode() const;
        friend bool operator==(const Payload&, const Payload&) = default;
    };

    static QString fileName() { return QStringLiteral("pending_uninstall_scan.json"); }
    // The file in the app-group container; empty when there is no container.
    static QString filePath();

    // Writes {ts, items}; the old file stays when writing fails.
    static void save(const std::vector<Payload::Item>& items, double ts);
    // Deletes the file; failures are silent.
    static void clear();
    // Keeps the items whose key is in keys (the file's "ts" kept); deletes
    // the file when none survive. A missing or malformed file is not touched.
    static void retainItems(const QSet<QString>& keys);
    // Reads the whole file; nothing when it is missing, not a regular file,
    // too large or malformed.
    static std::optional<Payload> read();

    static constexpr qint64 kFileCap = 4 * 1024 * 1024;
};
