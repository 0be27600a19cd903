// The per-feature option presets.
#include "scan/ScanTables.h"
#include "scan/TWScanService.h"

#include "platform/Roots.h"

#include <QFile>

using Options = TWScanService::Options;

QString Options::scanKeyFor(PresetKind kind) {
    switch (kind) {
    case PresetKind::spaceAnalyzer: return QStringLiteral("spaceAnalyzer");
    case PresetKind::duplicateFinder: return QStringLiteral("duplicateFinder");
    case PresetKind::largeOldFinder: return QStringLiteral("largeOldFinder");
    case PresetKind::installersFinder: return QStringLiteral("installersFinder");
    case PresetKind::similarPhotos: return QStringLiteral("similarPhotos");
    case PresetKind::appRemnants: return QStringLiteral("appRemnants");
    }
    return {};
}

// A linear search keeps the list in insertion order, which matters because Options::operator==
// compares the prefixes position by position.
void Options::appendExcludedPrefix(std::vector<QByteArray>& list, const QByteArray& path) {
    for (const QByteArray& p : list) {
        if (p == path)
            return;
    }
    list.push_back(path);
}

// The system prefixes come back for every mask; the home groups are added only when the root lies
// in the home folder. A root above it, such as "/", gets the system list alone.
std::vector<QByteArray> Options::exclusionPrefixes(const QByteArray& root, int mask) {
    std::vector<QByteArray> list = ScanTables::systemPrefixes();
    if (mask == 0)
        return list;
    // Home and root are both resolved, so a root reached through a link still compares equal to
    // the home it points into.
    const QByteArray homePath = resolvedPath(QFile::encodeName(platform::Roots::home()));
    const QByteArray rootPath = resolvedPath(root);
    // A plain string prefix, as the presets have always compared it.
    if (!rootPath.startsWith(homePath))
        return list;
    for (int bit : {1, 2, 4, 8}) {
        if (!(mask & bit))
            continue;
        // Resolving each entry makes a linked folder excluded under the path of its target.
        for (const QByteArray& rel : ScanTables::homeGroup(bit))
            list.push_back(resolvedPath(homePath + '/' + rel));
    }
    return list;
}

// Starts with hidden items included and packages skipped, then lets the kind adjust that; the
// whole-disk additions come last, on top of whatever prefixes the kind chose.
Options Options::preset(PresetKind kind, const QByteArray& root) {
    Options o(false, true);
    switch (kind) {
    case PresetKind::spaceAnalyzer:
        o.includeDirectories = true;
        break;
    case PresetKind::duplicateFinder:
    case PresetKind::largeOldFinder:
    case PresetKind::installersFinder:
    case PresetKind::similarPhotos:
        o.skipHidden = true;
        // Mask 6 is 2 | 4, the private data and container groups. For a root inside home that
        // makes 7 + 12 + 4 = 23 prefixes, and "/Applications" is the 24th.
        o.excludedPrefixes = exclusionPrefixes(root, 6);
        o.excludedPrefixes.push_back("/Applications");
        o.excludedDirNames = ScanTables::devDirectoryNames();
        if (kind == PresetKind::similarPhotos) {
            o.computePHash = true;
            o.allowedUTIs = QSet<QString>{QStringLiteral("public.image")};
            // unite() changes this option's own set; Qt's implicit sharing detaches it first, so
            // the static table keeps its names.
            o.excludedDirNames.unite(ScanTables::mediaCacheDirectoryNames());
        }
        break;
    case PresetKind::appRemnants:
        o.skipHidden = true;
        o.excludedPrefixes = ScanTables::systemPrefixes();
        o.excludedDirNames = ScanTables::versionControlDirectoryNames();
        break;
    }
    o.scanKey = scanKeyFor(kind);
    if (resolvedPath(root) == "/") {
        for (const QByteArray& p : ScanTables::wholeDiskPrefixes())
            appendExcludedPrefix(o.excludedPrefixes, p);
        o.skipVolumesMounts = true;
    }
    return o;
}
