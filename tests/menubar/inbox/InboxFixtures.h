#pragma once

#include "tests/common/TestSupport.h"

#include <QDir>
#include <QColor>
#include <QFile>
#include <QFileInfo>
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

// A Flatpak application installed into `installation` (".../flatpak") as
// Flatpak lays it out: its files under "app/<id>", its desktop entry
// exported as a link in "exports/share/applications". Returns the link.
inline QString makeFlatpakApp(const QString& installation, const QString& id, const QString& name) {
    const QString relative = QStringLiteral("app/%1/current/active/export/share/applications/%1.desktop").arg(id);
    const QString entry = installation + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(entry).path());
    QFile f(entry);
    if (f.open(QIODevice::WriteOnly))
        f.write(QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=/usr/bin/flatpak run %2\n"
                               "X-Flatpak=%2\n").arg(name, id).toUtf8());
    const QString exports = installation + QStringLiteral("/exports/share/applications");
    QDir().mkpath(exports);
    const QString link = exports + QLatin1Char('/') + id + QStringLiteral(".desktop");
    QFile::link(QStringLiteral("../../../") + relative, link);
    return link;
}

// Uninstalls it as Flatpak does: the export and the files go, the data in
// "~/.var/app/<id>" stays.
inline bool removeFlatpakApp(const QString& installation, const QString& id) {
    const bool unlinked = QFile::remove(installation + QStringLiteral("/exports/share/applications/") + id +
                                        QStringLiteral(".desktop"));
    return QDir(installation + QStringLiteral("/app/") + id).removeRecursively() && unlinked;
}

}  // namespace tw::test
