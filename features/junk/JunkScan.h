#pragma once

// The body of the junk scan: the fixed roots walked category by category
// into junk items, with the detail lists of the groups and a first size for
// every file. It runs on a worker thread and touches nothing but its own
// working set, the cancel flag and the report callback.

#include "features/junk/JunkListings.h"
#include "features/junk/JunkModel.h"

#include <QHash>
#include <QLocale>

#include <vector>

// What the scan hands to the view model in one piece.
struct JunkScanResult {
    std::vector<JunkItem> items;                              // in scan order
    QHash<QUuid, QList<QByteArray>> targets;                  // child URLs of each group
    QHash<QUuid, std::vector<JunkDetailEntry>> details;       // rows of each folder group
    QHash<QUuid, std::vector<SimDeviceEntry>> simulators;     // devices of the simulator group
    QHash<QUuid, qint64> sizes;                               // per item: files sized, the rest 0
    QHash<QByteArray, qint64> sizesByPath;
    // What each target path was when it was listed: the review sheet removes
    // that very object or nothing.
    QHash<QByteArray, platform::FileIdentity> identitiesByPath;
    QHash<QString, std::vector<LangAppEntry>> langApps;       // as listed, ignored codes included
};

struct JunkScanEnvironment {
    QByteArray home;                // the home folder the relative roots hang from
    QByteArray applicationsFolder;  // the system's "/Applications"
    QString preferredLanguage;      // the person's first language, left out of the language items
    QLocale locale;                 // the language names' locale
    ApplicationLookup applications; // bundle identifier -> application, for cache icons
    QByteArray cacheHome;           // the desktop's cache folder ($XDG_CACHE_HOME); empty: none
    ApplicationLookup desktopApplications;  // folder name -> desktop entry or Flatpak application
    JunkIgnoreSets ignores;

    // The home's roots, the system's applications and the person's settings.
    static JunkScanEnvironment current(const QByteArray& home);
};

using JunkScanReport = std::function<void(const QByteArray& path)>;

JunkScanResult runJunkScan(const JunkScanEnvironment& environment, const AtomicBool& cancel,
                           const JunkScanReport& report);

// Names under the user's "Library/Caches" that are not offered (text test on
// the full path, so a name that begins with an entry is left out too).
bool isExcludedUserCache(const QByteArray& path);

// Folders directly in the desktop's cache folder that are never offered:
// "doc" (the document portal's live view of the person's own files) and the
// caches the desktop keeps in use while the session runs.
bool isLiveDesktopCache(const QByteArray& name);

// Adds the item unless its category's ignore list holds its key, seeding the
// size maps: a file's allocated size at once, 0 for folders and groups.
void appendScannedItem(JunkItem item, const JunkIgnoreSets& ignores, JunkScanResult& result);

// Marks what the person is still using (platform::FilesInUse), from one
// reading: a file item in use (never to be ticked), and a folder or group
// that holds a file another process writes to (not ticked by the defaults;
// cleaning it leaves that file).
void markJunkInUse(JunkScanResult& result, const platform::FilesInUse& inUse);

// The roots that exist and can be read (a stored access first, then plain
// readability, then a folder dialog for a root that exists but cannot be
// read), in key order. GUI thread: the dialog is modal.
QList<QByteArray> accessibleJunkRoots(const QByteArray& home);

// Whether any of the places the scan looks at exists on this computer: where
// none does, there is nothing to ask access for.
bool anyJunkRootExists(const QByteArray& home);

// The places the scan looks at, for the page to say where it looked:
// "~/Library/Caches, ~/Library/Logs, … and ~/.cache".
QString junkPlacesLookedAt(const QByteArray& home);
