#pragma once

#include "deletion/FileURL.h"
#include "platform/FileFacts.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

// One file or folder that a removed application left behind.
struct LeftoverItem {
    QUuid id;
    FileURL url;        // as the scan found it (not resolved)
    qint64 size = 0;    // as the scan read it; measured sizes take precedence
    QString reason;     // the residue rule's reason, or the label of the folder it was found in
    QString domain;     // "user" or "system"
    // url with links resolved, worked out by the scan (empty: not known), so
    // lists compare items without touching the disk on the GUI thread.
    QByteArray resolvedPath;
    // The item itself (device and inode) as the scan found it; none: not
    // read. The review sheet removes that very object or nothing.
    std::optional<platform::FileIdentity> identity;
    friend bool operator==(const LeftoverItem&, const LeftoverItem&) = default;
};

// The items of one application.
struct LeftoverGroup {
    QUuid id;
    QString key;                      // unique within a list
    QString appName;
    std::optional<QString> bundleID;  // normalized; set when an item had a bundle token
    QList<LeftoverItem> items;        // never empty in a published list
    friend bool operator==(const LeftoverGroup&, const LeftoverGroup&) = default;
};

// Groups items by the application their names point to: with a bundle token
// by its vendor key (normalizeBundleKey), without one by the name key
// (normalizeNameKey). The last item of a key names the group. Groups come in
// the order their keys first appear; items keep their order.
QList<LeftoverGroup> groupLeftoverItems(const QList<LeftoverItem>& items);

// The key a group is known by outside: the normalized bundle identifier when
// it has one, else its name key. Equal to the group's key.
QString leftoverGroupKey(const LeftoverGroup& group);
