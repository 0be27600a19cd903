/*
 * Gives the browser and data kinds their texts and turns those texts back into kinds. The switches
 * hold the strings and the lists fix the order; a reverse lookup walks a list and compares texts,
 * so both directions rest on one set of strings. The sidebar titles borrow the same strings and
 * add their own only for the group nodes.
 */
#include "features/privacy/BrowserCleanupModel.h"

QString rawValue(BrowserKind kind) {
    switch (kind) {
    case BrowserKind::safari: return QStringLiteral("Safari");
    case BrowserKind::chrome: return QStringLiteral("Google Chrome");
    case BrowserKind::edge: return QStringLiteral("Microsoft Edge");
    case BrowserKind::firefox: return QStringLiteral("Firefox");
    case BrowserKind::opera: return QStringLiteral("Opera");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return {};
}

QString rawValue(DataKind kind) {
    switch (kind) {
    case DataKind::history: return QStringLiteral("History");
    case DataKind::downloads: return QStringLiteral("Downloads");
    case DataKind::cookies: return QStringLiteral("Cookies");
    case DataKind::caches: return QStringLiteral("Caches");
    }
    return {};
}

// A new browser must be added here as well as to the enum, or browserKindFromRaw would not find
// its text.
const QList<BrowserKind>& allBrowserKinds() {
    static const QList<BrowserKind> all{BrowserKind::safari, BrowserKind::chrome, BrowserKind::edge,
                                        BrowserKind::firefox, BrowserKind::opera};
    return all;
}

const QList<DataKind>& allDataKinds() {
    static const QList<DataKind> all{DataKind::history, DataKind::downloads, DataKind::cookies, DataKind::caches};
    return all;
}

// The match is exact and case-sensitive: "Safari" gives safari, "safari" gives nullopt.
std::optional<BrowserKind> browserKindFromRaw(const QString& raw) {
    for (BrowserKind k : allBrowserKinds())
        if (rawValue(k) == raw)
            return k;
    return std::nullopt;
}

std::optional<DataKind> dataKindFromRaw(const QString& raw) {
    for (DataKind k : allDataKinds())
        if (rawValue(k) == raw)
            return k;
    return std::nullopt;
}

// Covers the fields that operator== compares, so equal targets hash alike; a field taken out of
// the comparison must leave the hash too.
size_t qHash(const CleanupTarget& t, size_t seed) {
    return qHashMulti(seed, t.id, int(t.browser), int(t.kind), t.path, t.displayName, t.isDirectory, t.size, t.count,
                      t.note);
}

QString leftNodeId(LeftNode node) {
    switch (node) {
    case LeftNode::all: return QStringLiteral("All Items");
    case LeftNode::byBrowser: return QStringLiteral("Browsers");
    case LeftNode::browserSafari: return rawValue(BrowserKind::safari);
    case LeftNode::browserChrome: return rawValue(BrowserKind::chrome);
    case LeftNode::browserEdge: return rawValue(BrowserKind::edge);
    case LeftNode::browserFirefox: return rawValue(BrowserKind::firefox);
    case LeftNode::browserOpera: return rawValue(BrowserKind::opera);
    case LeftNode::byType: return QStringLiteral("Data Types");
    case LeftNode::typeHistory: return rawValue(DataKind::history);
    case LeftNode::typeDownloads: return rawValue(DataKind::downloads);
    case LeftNode::typeCookies: return rawValue(DataKind::cookies);
    case LeftNode::typeCaches: return rawValue(DataKind::caches);
    }
    return {};
}
