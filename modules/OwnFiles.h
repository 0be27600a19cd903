#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What belongs to this system itself: the identifiers of its applications
// and helper, and the folders it keeps in Library folders (the rules file in
// "Application Support/Quelvo", the startup manager's "Application
// Support/Tarnwick"). Every feature that offers files for removal on behalf
// of another application asks here, so none of it is ever offered.
namespace ownfiles {

// The main and menu-bar applications, the app group and the helper.
const QStringList& ownBundleIdentifiers();

// The names of our own folders inside Library folders ("Quelvo", "Tarnwick").
const QStringList& ownFolderNames();

// Whether the file at path is ours, is inside one of ours, or holds one of
// ours: a component below the home (or below the system root) is one of our
// folder names, or holds one of our identifiers as a whole token, in any
// letter case ("com.quelvo.Tarnwick.plist", "group.com.quelvo.Tarnwick").
// Components above the home and the system root are not looked at, so a home
// folder that happens to carry our name does not hide everything.
bool isOwnFile(const QByteArray& path, const QString& home, const QString& systemRoot);

// The identifier is one of ours or lies below one ("com.quelvo.Tarnwick.x").
bool isOwnIdentifier(const QString& bundleID);

}  // namespace ownfiles
