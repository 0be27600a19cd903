/*
 * Plain data records and two state holders for lists of kernel extensions and of Spotlight
 * volumes, paths and templates. The records are value types compared field by field and hashed
 * through qHash overloads, so they can serve as keys in Qt's hash containers. The two QObject
 * classes keep their state in public members and declare no change signal, so code that writes a
 * field also has to tell whoever displays it.
 */
#pragma once

// The models of two further Optimize pages, prepared in the model layer
// only: kernel-extension health and the Spotlight optimizer. No page builds
// them yet.

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

// --- kernel extensions ---------------------------------------------------------

enum class KextOrigin { apple, thirdParty, unknown };

// "Apple (System)", "Third-Party", "Unknown".
QString rawValue(KextOrigin origin);
// Exactly one of the three strings, case and spaces included.
std::optional<KextOrigin> kextOriginFromRawValue(const QString& raw);
// Goes through the raw string, so a hash of an origin changes if its text changes.
inline size_t qHash(KextOrigin origin, size_t seed = 0) noexcept { return qHash(rawValue(origin), seed); }

// Selection and size tables in KextVM are keyed by QUuid. A default QUuid is null, so two items
// left without an id of their own would share one key there.
struct KextItem {
    QUuid id;
    QUrl url;
    QString bundleID;
    QString name;
    QString version;
    KextOrigin origin = KextOrigin::unknown;
    QString installedPath;
    std::optional<QDateTime> createdAt;
    std::optional<QDateTime> modifiedAt;
    // Unset and empty differ under ==: an item without a value is not equal to one that holds "".
    std::optional<QString> osBundleRequired;
    QMap<QString, QString> osBundleLibraries;
    bool isLikelyLoaded = false;
    std::optional<QString> teamIdentifier;
    qint64 size = 0;

    // Compares every field, id included, so two records of the same bundle with different ids are
    // unequal.
    bool operator==(const KextItem&) const = default;
};
// Must agree with ==: items that compare equal have to give the same hash, or QHash and QSet
// lookups miss them.
size_t qHash(const KextItem& item, size_t seed = 0) noexcept;

enum class KextLeftNode { all, selected, origins, thirdParty, apple, status, loaded, notLoaded, risk, requiresRoot };
// The node's identity: "All KEXTs", ..., "OSBundleRequired".
QString identity(KextLeftNode node);

class KextVM final : public QObject {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };
    using QObject::QObject;

    Stage stage = Stage::landing;
    KextLeftNode leftSelection = KextLeftNode::all;
    QList<KextItem> items;
    std::optional<QUuid> focusedID;
    // Holds ids rather than items, so replacing the list does not by itself drop ids that are gone
    // from it.
    QSet<QUuid> selectedIDs;
    QHash<QUuid, qint64> sizeCache;
    QSet<QUuid> sizingSet;
    int scannedCount = 0;
    QString currentPath;
    QSet<QString> loadedSet;
};

// --- the Spotlight optimizer ---------------------------------------------------

class SpotlightOptimizerVM final : public QObject {
    Q_OBJECT
public:
    struct Volume {
        enum class Kind { internalDisk, externalDisk, network };
        QUuid id;
        QString name;
        QString mountPoint;
        bool isIndexed = false;
        double freeSpaceGB = 0;
        Kind kind = Kind::internalDisk;
        // The double is compared exactly, so a recomputed size that differs in its last bit makes
        // the volumes unequal.
        bool operator==(const Volume&) const = default;
    };
    struct HotPath {
        enum class Suggestion { exclude, makeNoIndex, rebuildHere };
        QUuid id;
        QString path;
        double sizeGB = 0;
        int recentChanges = 0;
        std::optional<Suggestion> suggested;
        bool operator==(const HotPath&) const = default;
    };
    struct ExcludeTemplate {
        QUuid id;
        QString label;
        QString path;
        bool isSelected = false;
        QString hint;
        bool operator==(const ExcludeTemplate&) const = default;
    };

    // "Internal", "External", "Network".
    static QString rawValue(Volume::Kind kind);
    static std::optional<Volume::Kind> kindFromRawValue(const QString& raw);

    using QObject::QObject;

    bool isIndexingActive = false;
    bool isPaused = false;
    int queueCount = 0;
    std::optional<QDateTime> lastRebuildAt;
    QList<Volume> volumes;
    QList<HotPath> hotPaths;
    QList<ExcludeTemplate> templates;
    std::optional<QString> toast;
    QString searchText;
};

size_t qHash(const SpotlightOptimizerVM::Volume& volume, size_t seed = 0) noexcept;
size_t qHash(const SpotlightOptimizerVM::HotPath& hotPath, size_t seed = 0) noexcept;
size_t qHash(const SpotlightOptimizerVM::ExcludeTemplate& item, size_t seed = 0) noexcept;
