#pragma once

// Fixture bundles for the plug-ins manager's tests, gallery and benchmark:
// a sample home and system root with plug-ins, application bundles and
// information property lists written at run time.

#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <chrono>
#include <functional>
#include <thread>

namespace tw::test::plugins {

// An XML information property list with the given string keys.
inline QByteArray infoPlist(const QList<QPair<QByteArray, QString>>& keys) {
    QByteArray out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>\n";
    for (const auto& [key, value] : keys)
        out += "<key>" + key + "</key><string>" + value.toHtmlEscaped().toUtf8() + "</string>\n";
    return out + "</dict></plist>\n";
}

// A bundle folder with "Contents/Info.plist" holding the identifier and name
// that are given (an empty folder when neither is).
inline QString bundle(FixtureTree& tree, const QString& relative, const QString& identifier = {},
                      const QString& name = {}) {
    QList<QPair<QByteArray, QString>> keys;
    if (!identifier.isEmpty())
        keys.append({"CFBundleIdentifier", identifier});
    if (!name.isEmpty())
        keys.append({"CFBundleName", name});
    if (keys.isEmpty())
        return tree.folder(relative + "/Contents");
    tree.file(relative + "/Contents/Info.plist", infoPlist(keys));
    return tree.path(relative);
}

inline QByteArray bytes(const QString& path) { return QFile::encodeName(path); }

inline bool waitFor(const std::function<bool()>& done) { return pumpUntil(done, 30000); }

}  // namespace tw::test::plugins
