#pragma once

#include "tests/common/TestSupport.h"

#include <QDir>
#include <QColor>
#include <QFile>
#include <QImage>
#include <QString>

namespace tw::test {

// An application bundle at path with this identifier (none when empty) and,
// when iconColor is valid, a 64-pixel PNG icon of that colour.
inline QString makeAppBundle(const QString& path, const QString& bundleID, const QColor& iconColor = QColor()) {
    QDir().mkpath(path + QStringLiteral("/Contents/MacOS"));
    QString plist = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>CFBundleExecutable</key><string>run</string>");
    if (!bundleID.isEmpty())
        plist += QStringLiteral("<key>CFBundleIdentifier</key><string>%1</string>").arg(bundleID);
    if (iconColor.isValid()) {
        plist += QStringLiteral("<key>CFBundleIconFile</key><string>icon.png</string>");
        QDir().mkpath(path + QStringLiteral("/Contents/Resources"));
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(iconColor);
        image.save(path + QStringLiteral("/Contents/Resources/icon.png"));
    }
    plist += QStringLiteral("</dict></plist>\n");
    QFile f(path + QStringLiteral("/Contents/Info.plist"));
    if (f.open(QIODevice::WriteOnly))
        f.write(plist.toUtf8());
    QFile exe(path + QStringLiteral("/Contents/MacOS/run"));
    if (exe.open(QIODevice::WriteOnly))
        exe.write("#!/bin/sh\n");
    return path;
}

}  // namespace tw::test
