#pragma once

// The model of a browser-data cleanup. Nothing fills it yet: it fixes the
// browsers, the kinds of data, the targets and the sidebar titles.

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

enum class BrowserKind { safari, chrome, edge, firefox, opera };
enum class DataKind { history, downloads, cookies, caches };

QString rawValue(BrowserKind kind);
QString rawValue(DataKind kind);
std::optional<BrowserKind> browserKindFromRaw(const QString& raw);
std::optional<DataKind> dataKindFromRaw(const QString& raw);
const QList<BrowserKind>& allBrowserKinds();
const QList<DataKind>& allDataKinds();

struct CleanupTarget {
    QUuid id;
    BrowserKind browser = BrowserKind::safari;
    DataKind kind = DataKind::history;
    QString path;
    QString displayName;
    bool isDirectory = false;
    qint64 size = 0;
    qint64 count = 0;
    QString note;
    friend bool operator==(const CleanupTarget&, const CleanupTarget&) = default;
};
size_t qHash(const CleanupTarget& target, size_t seed = 0);

// The sidebar of the browser cleanup; each node's id is its title.
enum class LeftNode {
    all, byBrowser, browserSafari, browserChrome, browserEdge, browserFirefox, browserOpera,
    byType, typeHistory, typeDownloads, typeCookies, typeCaches
};
QString leftNodeId(LeftNode node);

class BrowserCleanupVM final : public QObject {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };
    using QObject::QObject;

    Stage stage = Stage::landing;
    LeftNode leftSelection = LeftNode::all;
    QList<CleanupTarget> items;
    std::optional<QUuid> focusedID;
    QSet<QUuid> selectedIDs;
    QSet<QUuid> sizingSet;
    QHash<QUuid, qint64> sizeCache;
    QHash<QUuid, qint64> countCache;
    bool rootAuthorized = false;
    int scannedCount = 0;
    QString currentPath;
};
