#pragma once

#include <QString>

namespace platform {

// The one place that says where the home folder and the system folders are.
// On macOS the home is "/Users/<name>"; here it is $HOME. The absolute macOS
// folders ("/Library", "/System", "/Applications", "/Volumes", "/private/var")
// live under the system root, "/" unless a test replaces it.
class Roots final {
public:
    Roots() = delete;

    // The home folder, without a trailing slash. Every macOS notion of home
    // (NSHomeDirectory, the home URL, "/Users/" + login name) maps here.
    static QString home();
    static void setHome(const QString& path);

    // The root under which absolute system folders live: "/", or the
    // absolute folder in $TW_SYSTEM_ROOT (the sample system of
    // scripts/demo.sh), unless a test replaces it.
    static QString systemRoot();
    static void setSystemRoot(const QString& path);

    // Maps an absolute macOS system path ("/Library/LaunchAgents") onto the
    // system root. With the default root the path is returned unchanged.
    static QString system(const QString& absolutePath);

    // A path below the home: homePath("Library/Caches").
    static QString homePath(const QString& relative);

    // The person's configuration folder (where the login item's autostart
    // entry lives): the replacement set by setConfigHome, else
    // "<home>/.config" when the home was replaced, else $XDG_CONFIG_HOME when
    // it is an absolute path, else "<home>/.config".
    static QString configHome();
    static void setConfigHome(const QString& path);  // empty: no replacement

    // The kernel's process and device file systems, "/proc" and "/sys"
    // unless a test points them at fixture trees. Paths below them:
    // proc("stat"), sys("class/net").
    static QString procRoot();
    static void setProcRoot(const QString& path);  // empty: "/proc"
    static QString sysRoot();
    static void setSysRoot(const QString& path);  // empty: "/sys"
    static QString proc(const QString& relative);
    static QString sys(const QString& relative);

    // The person's data folder (where the desktop's Trash lives): the
    // replacement set by setDataHome, else "<home>/.local/share" when the
    // home was replaced, else $XDG_DATA_HOME when it is an absolute path,
    // else "<home>/.local/share".
    static QString dataHome();
    static void setDataHome(const QString& path);  // empty: no replacement
    // The desktop's cache folder, chosen as dataHome is: "<home>/.cache" or
    // $XDG_CACHE_HOME.
    static QString cacheHome();
    static void setCacheHome(const QString& path);  // empty: no replacement

    // Our own files follow the desktop's base folders, each in a folder named
    // after the suite ("com.quelvo.Tarnwick") that both applications share:
    // settings in the configuration folder, kept data in the data folder,
    // what can be made again in the cache folder. Nothing of ours goes to
    // "<home>/Library", which on this desktop holds only other applications'
    // files in the system's own layout.
    static QString ownFolderName();  // "com.quelvo.Tarnwick"
    static QString ownConfigFolder();  // "<config home>/com.quelvo.Tarnwick"
    static QString ownDataFolder();    // "<data home>/com.quelvo.Tarnwick"
    static QString ownCacheFolder();   // "<cache home>/com.quelvo.Tarnwick"

    // Where a defaults domain keeps "<domain>.plist": ownConfigFolder(), for
    // the standard defaults of either application and the app-group suite.
    static QString preferencesFolder();
    // The app-group container both applications share: ownDataFolder().
    static QString groupContainer();
    static QString groupIdentifier();  // "group.com.quelvo.Tarnwick"

    // Puts every root back to its default (tests).
    static void reset();
};

// The bundle identifier of the running application ("com.quelvo.Tarnwick",
// "com.quelvo.Tarnwick.Menubar"); the standard defaults domain and the D-Bus
// name of the application follow it.
class AppIdentity final {
public:
    AppIdentity() = delete;
    static QString bundleIdentifier();
    static void setBundleIdentifier(const QString& identifier);
};

}  // namespace platform
