/*
 * Builds the inputs the updater tests work on: application bundles written to disk, and the reply
 * bodies of a store lookup and an update feed. The functions keep no state; a test gives
 * makeBundle a key list and returns the reply bodies from its server's handler.
 */
#pragma once

#include "tests/common/LoopbackHttps.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>

namespace updater_test {

// An XML information property list of string keys.
inline QByteArray infoPlist(const QList<std::pair<QString, QString>>& keys) {
    // Keys and values are escaped below, so callers pass plain text.
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
    for (const auto& [k, v] : keys)
        out += "<key>" + k.toHtmlEscaped().toUtf8() + "</key><string>" + v.toHtmlEscaped().toUtf8() + "</string>\n";
    return out + "</dict></plist>\n";
}

// A bundle folder at `relative` in the tree, with its Info.plist and, for
// store applications, a receipt.
inline QString makeBundle(tw::test::FixtureTree& tree, const QString& relative,
                          const QList<std::pair<QString, QString>>& keys, bool storeReceipt = false) {
    tree.file(relative + QStringLiteral("/Contents/Info.plist"), infoPlist(keys));
    if (storeReceipt)
        tree.file(relative + QStringLiteral("/Contents/_MASReceipt/receipt"), "r");
    return tree.path(relative);
}

// `extra` goes in unescaped after the version, so it must start with a comma:
// `,"fileSizeBytes":"2048"`.
inline QByteArray storeReply(qint64 trackId, const QString& version, const QByteArray& extra = {}) {
    return "{\"resultCount\":1,\"results\":[{\"trackId\":" + QByteArray::number(trackId) + ",\"trackName\":\"T\"," +
           "\"version\":\"" + version.toUtf8() + "\"" + extra + "}]}";
}

// Nothing is escaped here; callers escape. An empty version still writes its element.
inline QByteArray feedWith(const QString& shortVersion, const QByteArray& more = {}) {
    return "<?xml version=\"1.0\"?><rss xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
           "<channel><item><title>Release</title><sparkle:shortVersionString>" +
           shortVersion.toUtf8() + "</sparkle:shortVersionString>" + more + "</item></channel></rss>";
}

}  // namespace updater_test
