#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

// What the system keeps for every item it disabled by moving its property
// list into an archive folder: where it came from, the name it lies under
// in its archive folder, its label, when, and which archive folder ("scope":
// "userAgents", "globalAgents" or "globalDaemons").
struct DisabledRecord {
    QString originalPath;
    QString storedName;
    std::optional<QString> label;
    double ts = 0;  // seconds since 2001-01-01 00:00:00 UTC
    QString scope;

    bool operator==(const DisabledRecord&) const = default;

    static double timestamp(const QDateTime& date);
    QDateTime date() const;
};

// Original path (exactly as the disabling switch received it) to its record.
using DisabledManifestMap = QMap<QString, DisabledRecord>;

// The disabled-items manifest "disabled_startup_manifest.json": one JSON
// object whose members are the records, named by their original paths.
// Every change reads the whole file, changes it and writes it back in one
// rename; changes in this process run one at a time. Reading alone needs no
// turn, since a reader always finds either the old file or the new one.
class DisabledManifest final {
public:
    DisabledManifest() = delete;

    static QString fileName() { return QStringLiteral("disabled_startup_manifest.json"); }

    // The records; a missing, unreadable or undecodable file reads as none.
    static DisabledManifestMap read(const QString& path);
    // Writes the whole map (making the folder first); false when it could not.
    static bool write(const DisabledManifestMap& map, const QString& path);

    // One read-change-write cycle. A file that exists but cannot be read or
    // decoded is first set aside under a free name beside it
    // ("disabled_startup_manifest.unreadable.json", then " (1)", ...), so
    // nothing in it is lost; when that fails, nothing is written. False when
    // the change was not written.
    static bool update(const QString& path, const std::function<void(DisabledManifestMap&)>& change);

    static QByteArray encode(const DisabledManifestMap& map);
    static std::optional<DisabledManifestMap> decode(const QByteArray& data);

    // Tests: makes setting an unreadable file aside fail.
    static void setSetAsideFailsForTesting(bool fails);
};
