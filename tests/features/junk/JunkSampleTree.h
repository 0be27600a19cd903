/*
 * A few small writers, which make the parent folders as they go, feed one function that lays out a
 * fixed home and system root. The writers report no failure, so a path that cannot be made shows
 * up later as an item that is not found. The names match those the first test in JunkScanTest.cpp
 * lists, so changing one calls for a look at the other.
 */
#pragma once

// A home and system root holding junk of every category, made on disk at run
// time: for the tests, the screen gallery and the benchmark.

#include "platform/PropertyList.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QVariantMap>

namespace junksample {

inline QByteArray plist(const QVariantMap& map) { return platform::PropertyList::toXml(map); }

// Makes missing parents too and does no harm if the folder is already there.
inline void folder(const QString& path) { QDir().mkpath(path); }

inline void write(const QString& path, const QByteArray& contents) {
    folder(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write(contents);
}

// A file of `size` bytes (filled, so it takes that much room on disk).
inline void sized(const QString& path, qint64 size = 4096) { write(path, QByteArray(size, 'x')); }

// The arguments are the other way round from QFile::link, which takes the target first. The target
// need not exist.
inline void link(const QString& path, const QString& target) {
    folder(QFileInfo(path).path());
    QFile::link(target, path);
}

inline void fillEveryCategory(const QString& home, const QString& system) {
    // The literals are read as UTF-8, so names with accents come out right. The slash is added
    // here, so neither root should end in one.
    auto h = [&](const char* rel) { return home + QLatin1Char('/') + QString::fromUtf8(rel); };
    auto s = [&](const char* rel) { return system + QLatin1Char('/') + QString::fromUtf8(rel); };

    // Documents that must survive whatever is removed.
    sized(h("Documents/Notes.txt"));
    // The link Library/Caches/Docs made below points at Documents, so a removal that followed it
    // would reach these files.
    sized(h("Documents/Project/plan.txt"));

    // Developer tools.
    sized(h("Library/Developer/Xcode/DerivedData/ProjA-abc/Build/a.o"), 8192);
    // A second folder in DerivedData, so that the group has two rows.
    sized(h("Library/Developer/Xcode/DerivedData/ProjB-def/info.plist"));
    sized(h("Library/Developer/Xcode/Archives/2026-01-01/App.xcarchive/Info.plist"));
    sized(h("Library/Developer/Xcode/iOS DeviceSupport/17.0 (21A329)/Symbols/x"));
    sized(h("Library/Caches/com.apple.dt.Xcode/Cache.db"));
    sized(h("Library/Logs/Xcode/build.log"));
    sized(h("Library/Logs/Xcode/Sessions/s1.log"));
    // Left empty on purpose of the scan's rule that an existing root gives a group even when it
    // has no rows.
    folder(h("Library/Developer/Xcode/DocumentationCache"));
    write(h("Library/Developer/CoreSimulator/Devices/AAAA1111-2222/device.plist"),
          plist({{QStringLiteral("name"), QStringLiteral("iPhone 15")},
                 {QStringLiteral("runtime"), QStringLiteral("com.apple.CoreSimulator.SimRuntime.iOS-17-0")},
                 {QStringLiteral("deviceType"), QStringLiteral("com.apple.CoreSimulator.SimDeviceType.iPhone-15")}}));
    // A device without a plist, followed by a loose file that is no device.
    sized(h("Library/Developer/CoreSimulator/Devices/BBBB3333-4444/data/x"));
    sized(h("Library/Developer/CoreSimulator/Devices/stray.txt"));

    // User caches.
    sized(h("Library/Caches/com.example.Editor/blob"), 16384);
    sized(h("Library/Caches/Café Files/c"));
    // Three times the usual 4096 bytes, so its size can be told from that of the other files.
    sized(h("Library/Caches/note.cache"), 12288);
    sized(h("Library/Caches/Metadata/m"));
    sized(h("Library/Caches/com.microsoft.teams/t"));
    sized(h("Library/Caches/Bundle.app/Contents/x"));
    sized(h("Library/Caches/.hidden"));
    link(h("Library/Caches/Docs"), h("Documents"));
    sized(h("Library/Caches/Google/Chrome/Default/Cache/f_000001"));
    sized(h("Library/Caches/Google/Chrome/Default/Cache/f_000002"));
    sized(h("Library/Caches/com.apple.Safari/Cache.db"));
    sized(h("Library/Caches/com.apple.SafariBookmarksSyncAgent/x"));
    sized(h("Library/Caches/Firefox/Profiles/abc.default/cache2/x"));
    sized(h("Library/Caches/com.example.Other/x"));

    // User logs.
    sized(h("Library/Logs/app.log"));
    sized(h("Library/Logs/DiagnosticReports/crash.ips"));
    sized(h("Library/Logs/Thing.bundle/Contents/x"));

    // Device backups.
    write(h("Library/Application Support/MobileSync/Backup/00008030-ABC/Info.plist"),
          plist({{QStringLiteral("Device Name"), QStringLiteral("  Ann’s iPhone \n")},
                 {QStringLiteral("Product Name"), QStringLiteral("iPhone 15")},
                 {QStringLiteral("Product Version"), QStringLiteral("17.2")}}));
    // This backup has no Info.plist, so its folder name is all there is to show; the loose file
    // after it is no backup.
    sized(h("Library/Application Support/MobileSync/Backup/11112222/Manifest.db"));
    sized(h("Library/Application Support/MobileSync/Backup/stray.txt"));

    // The system.
    sized(s("Library/Caches/com.example.Editor/blob"));
    sized(s("Library/Caches/sys.cache"));
    sized(s("Library/Logs/install.log"));
    sized(s("Library/Logs/DiagnosticReports/k.panic"));
    // System logs come from two roots, this one and Library/Logs.
    sized(s("private/var/log/system.log"));
    sized(s("private/var/log/asl/a.asl"));
    write(s("Applications/Editor.app/Contents/Info.plist"),
          plist({{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.Editor")}}));
    // en and Base are there to be left out of the offer; the other three are languages to remove.
    for (const char* lang : {"en", "Base", "de", "fr", "pt-BR"})
        sized(system + QStringLiteral("/Applications/Editor.app/Contents/Resources/%1.lproj/Localizable.strings")
                           .arg(QLatin1String(lang)));
    // Other.app shares de with Editor.app, so German gathers folders from two applications, while
    // ja is found here alone.
    for (const char* lang : {"de", "ja"})
        sized(system + QStringLiteral("/Applications/Other.app/Contents/Resources/%1.lproj/Localizable.strings")
                           .arg(QLatin1String(lang)));
}

}  // namespace junksample
