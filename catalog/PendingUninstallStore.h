#pragma once

#include "modules/PendingUninstallPayload.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The vendor-level key of a bundle identifier: trimmed and lower-cased; from
// the first part that is one of "com", "org", "net", "io", "co", "me", "tv",
// "fm", "app", "dev", "pro", "inc", "ltd", that part and at most the next two;
// otherwise the whole trimmed, lower-cased text. The key of the hand-over
// file, of the Leftovers groups and of the menu-bar inbox.
QString normalizeBundleKey(const QString& text);

// The key of an application known only by its name: a final ".app" in any
// letter case dropped, then trimmed and lower-cased ("Editor.APP " gives
// "editor"). The one name key of the hand-over file, of the Leftovers groups
// and of the menu-bar inbox.
QString normalizeNameKey(const QString& name);

// The hand-over of just-removed applications from the menu-bar application to
// the main application: "pending_uninstall_scan.json" in the app-group
// container. Written whole and atomically; read as outside input (regular
// file only, without blocking, at most 4 MiB). Both applications link it.
class PendingUninstallStore final {
public:
    PendingUninstallStore() = delete;

    // The file's format is the shared hand-over contract of modules/.
    using Payload = PendingUninstallPayload;
    using Item = PendingUninstallItem;

    // The normalized bundle key when the identifier is not blank, else the
    // name key (normalizeNameKey).
    static QString key(const Item& item);

    static QString fileName() { return QString::fromLatin1(PendingUninstallPayload::fileName); }
    // The file in the app-group container (made when missing); empty when
    // there is no container.
    static QString filePath();

    // Writes {ts, items}; the old file stays when writing fails.
    static void save(const QList<Item>& items, double ts);
    // Deletes the file; failures are silent.
    static void clear();
    // Keeps the items whose key is in keys (the file's "ts" kept); deletes
    // the file when none survive. A missing or malformed file is not touched.
    static void retainItems(const QSet<QString>& keys);
    // The same with any rule; returns the payload as it was read (nothing
    // when the file was missing or malformed and so left alone).
    static std::optional<Payload> retainItemsWhere(const std::function<bool(const Item&)>& keep);
    // Reads the whole file; nothing when it is missing, not a regular file,
    // too large or malformed.
    static std::optional<Payload> read();

    static constexpr qint64 kFileCap = 4 * 1024 * 1024;
};
