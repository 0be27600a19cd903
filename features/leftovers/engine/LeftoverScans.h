#pragma once

#include "features/leftovers/engine/LeftoverModel.h"
#include "catalog/ResidueCollector.h"
#include "modules/PendingUninstallPayload.h"
#include "platform/DesktopApplications.h"
#include "platform/Process.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The two scans of the Leftovers feature, as plain functions that run on a
// worker thread: the targeted scan of just-removed applications (the residue
// rules of each) and the global scan of the Library folders against the
// installed applications. Neither follows a link or enters a bundle.

// --- installed applications -----------------------------------------------------

// An application bundle found in the application folders.
struct InstalledApplication {
    QString bundleID;  // as declared, empty when none
    QString name;
    QByteArray path;   // the bundle as found; empty when unknown
};

// The bundles under "/Applications", "/System/Applications" (below the system
// root) and the home's "Applications", each found once; the walk never enters
// a bundle (".app" in any case), so applications nested in another are not
// listed. Folders that cannot be read are skipped.
std::vector<InstalledApplication> collectInstalledApplications(const QString& home,
                                                               const platform::CancelToken& cancel = {});

// What the global scan asks about installed applications. Our own
// identifiers (modules/OwnFiles) are not bundles in the application folders
// here, so the index always holds them. Name tokens come
// only from declared bundle identifiers: our own identifiers count as
// identifiers, never as names, so words like "helper" or "group" never hide
// a leftover.
struct InstalledIndex {
    QSet<QString> identifiers;       // declared ones and ours, case kept
    QSet<QString> lowerIdentifiers;  // the same, lower-cased
    QSet<QString> nameTokens;        // from the declared ones only

    static InstalledIndex build(const QSet<QString>& declared);
};

// Parts of the identifiers (lower-cased, "com" parts dropped) longer than 2
// characters, and neighbouring pairs joined when longer than 3.
QSet<QString> installedNameTokens(const QSet<QString>& identifiers);
// The lower-cased name contains an installed name token.
bool isInstalledName(const QString& name, const InstalledIndex& index);
// The token names an installed application: the same identifier, a vendor
// or product part that shares a substring with a name token, or one
// identifier a prefix of the other.
bool isInstalledBundleToken(const QString& token, const InstalledIndex& index);

// --- global scan ------------------------------------------------------------------

// One folder the global scan lists: where, the reason its items carry,
// their domain ("user" or "system"), and how its entries name their
// application: Library entries by the tokens in their names, Flatpak data
// folders ("~/.var/app/<id>") by their whole name, an application identifier.
struct LeftoverScanRoot {
    enum class Kind { library, flatpakData };
    QString path;
    QString reason;
    QString domain;
    Kind kind = Kind::library;
};
// The twelve folders, in scan order: seven of the home's Library, four of the
// system's (below the system root), then the home's Flatpak data folder
// ".var/app".
QList<LeftoverScanRoot> leftoverScanRoots(const QString& home);
// The same roots as far as the Flatpak installations allow: while one of
// them is away, the Flatpak data folder is left out, since the data of its
// applications cannot be told from that of removed ones.
QList<LeftoverScanRoot> leftoverScanRoots(const QString& home, const FlatpakInstallations& flatpak);
// What a scan looks in, for a person, built from the roots themselves: "This
// page looks for what removed applications left in ~/Library (Containers, …),
// in /Library (…) and, for removed Flatpak apps, in ~/.var/app." and what it
// leaves unread, the folders other programs keep their settings and data in.
QString leftoverPlacesText(const QString& home);

struct GlobalScanHooks {
    // Every listed entry, with the count of entries listed so far.
    std::function<void(const QString& path, qint64 count)> entryListed;
    platform::CancelToken cancel;
};

// The direct entries of the roots that name no installed application, in
// scan order. A Flatpak data folder is reported only when its name is an
// application identifier that is not installed (compared whole, in any
// letter case: "com.x.App" installed never hides "com.x.AppHelper", and is
// never hidden by it); a link there is reported as the link itself. Hidden entries are not listed; ignored paths (and what lies
// below them), allow-listed entries and our own files are skipped; a folder gets size 0 (it
// is measured later), anything else its own allocated size (a link as a
// link); an entry gone meanwhile, or a link to nothing, is skipped.
QList<LeftoverItem> scanLeftoverRoots(const QList<LeftoverScanRoot>& roots, const InstalledIndex& installed,
                                      const QStringList& ignoreList, const GlobalScanHooks& hooks = {});

// --- targeted scan ----------------------------------------------------------------

struct TargetedScanHooks {
    // Before each application: its name (".app" dropped) and the count begun.
    std::function<void(const QString& name, int count)> applicationBegun;
    platform::CancelToken cancel;
};

// The residue files of each application (deep mode), as items in the
// collector's order; a file that an earlier application already gave
// (same normalized path) is not listed again. "system" is the domain of
// files under the system root's "/Library/". A Flatpak application's data
// folder ("~/.var/app/<id>") is added while no Flatpak installation is away
// and none holds the application (compared in any letter case).
QList<LeftoverItem> runTargetedLeftoverScan(const QList<PendingUninstallItem>& targets, const ResidueRules& rules,
                                            const std::vector<ResidueSibling>& installed,
                                            const TargetedScanHooks& hooks = {},
                                            const FlatpakInstallations& flatpak = {});

// The application name a pending item is scanned under: one final ".app"
// (any case) dropped.
QString targetApplicationName(const QString& name);
