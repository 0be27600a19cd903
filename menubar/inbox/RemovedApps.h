#pragma once

#include <QDateTime>
#include <QImage>
#include <QHashFunctions>
#include <QMetaType>
#include <QString>

#include <optional>

// An application that left the watched application folders.
struct RemovedApp {
    std::optional<QString> bundleID;  // read at its last location; absent when none could be read
    QString name;                     // the bundle's file name, extension included
    QString originalURL;              // its path in the last snapshot
    friend bool operator==(const RemovedApp&, const RemovedApp&) = default;
};

// The monitor's report of one removal.
struct ConfirmedUninstall {
    RemovedApp removed;
    std::optional<QString> trashURL;  // the top-level Trash entry it went to
    QString referenceURL;             // always removed.originalURL
    friend bool operator==(const ConfirmedUninstall&, const ConfirmedUninstall&) = default;
};

// One application waiting in the inbox. Equal by id alone.
struct PendingApp {
    QString id;  // the cleanup key
    std::optional<QString> bundleID;
    QString name;
    std::optional<QString> trashURL;
    QString referenceURL;
    QImage icon;  // null when there is none
    QDateTime ts;

    friend bool operator==(const PendingApp& a, const PendingApp& b) { return a.id == b.id; }
};

inline size_t qHash(const PendingApp& app, size_t seed = 0) {
    return qHash(app.id, seed);
}

Q_DECLARE_METATYPE(ConfirmedUninstall)
