/*
 * Supplies the fixed name and path lists that presets and package measuring draw on, plus helpers
 * that build paths below the home folder. The lists are function-local statics, built on first use
 * and handed out by reference, so callers must copy one before changing it. The home paths are
 * computed anew on each call and therefore follow a change of home. They keep the home as it is
 * spelled, whereas resolvedPath() gives the normalized form used when presets compare roots.
 */
#include "scan/ScanTables.h"

#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QDir>
#include <QFile>

namespace ScanTables {

// Lookups in the set match exact bytes, which is why both "build" and "Build" are listed.
const QSet<QByteArray>& devDirectoryNames() {
    static const QSet<QByteArray> set = {
        "node_modules", "bower_components", ".pnpm-store", ".yarn", ".yarn-cache", ".git",   ".svn",
        ".hg",          ".idea",            ".vscode",     ".vs",   "build",       "Build",  ".build",
        "DerivedData",  ".gradle",          ".m2",         ".cargo", "target",     ".bundle", "Pods",
        "Carthage",     ".venv",            "venv",        ".virtualenv", ".virtualenvs", ".cache"};
    return set;
}

// Case variants and plurals are separate entries because a lookup neither folds case nor matches
// part of a name.
const QSet<QByteArray>& mediaCacheDirectoryNames() {
    static const QSet<QByteArray> set = {
        "Library",       "__pycache__",  ".idea",       ".vscode",    ".vs",          "Temp",
        "temp",          "Cache",        "cache",       "Caches",     "caches",       "ShaderCache",
        "DerivedDataCache", "BuildCache", "ObjectCache", "RenderCache", "GPUCache",   "blendcache",
        "autosave",      "AutoSave",     "autosaves",   "Autosaves",  "backup",       "backups",
        "Render Files",  "RenderFiles",  "Previews",    "preview",    "Previews.lrdata", "FCP Cache",
        "Motion Templates.localized", "thumbnails", "Thumbnails", "thumbnail", "Thumbnail", "previews",
        "Assets.xcassets", "JianyingPro"};
    return set;
}

// All three names are also in devDirectoryNames(), so a preset needs only one of the two sets.
const QSet<QByteArray>& versionControlDirectoryNames() {
    static const QSet<QByteArray> set = {".git", ".svn", ".hg"};
    return set;
}

// These are 30 of the 39 entries of packageExtensions(); fcpxml and audiounit are among those left
// out. Entries are lower case without a dot, so an extension has to be brought to that form before
// a lookup.
const QSet<QByteArray>& packageFolderExtensions() {
    static const QSet<QByteArray> set = {
        "app",   "framework", "plugin", "bundle",    "kext",     "prefpane",  "xcarchive", "xcodeproj",
        "xcworkspace", "playground", "photoslibrary", "aplibrary", "fcpbundle", "imovielibrary", "vmwarevm",
        "pvm",   "utm",       "vbox",   "vboxvm",    "vboxbundle", "logicx",  "garageband", "band",
        "pages", "numbers",   "key",    "sketch",    "drawio",   "mindnode",  "obsidian"};
    return set;
}

const std::vector<QByteArray>& systemPrefixes() {
    static const std::vector<QByteArray> list = {"/System", "/bin", "/sbin", "/usr", "/private", "/dev",
                                                 "/Volumes/com.apple.TimeMachine.localsnapshots"};
    return list;
}

// Each entry lies below "/System", yet appendExcludedPrefix() compares whole strings, so it still
// adds them to a list that holds "/System".
const std::vector<QByteArray>& wholeDiskPrefixes() {
    static const std::vector<QByteArray> list = {"/System/Volumes/Data", "/System/Volumes/VM",
                                                 "/System/Volumes/Preboot", "/System/Volumes/Update"};
    return list;
}

// Takes a single bit, not a mask: 2 gives the private data, 4 the containers, but 6 matches no
// case and gives the empty list. Callers loop over the bits.
const std::vector<QByteArray>& homeGroup(int bit) {
    static const std::vector<QByteArray> media = {"Desktop", "Documents", "Downloads", "Movies", "Music", "Pictures"};
    static const std::vector<QByteArray> privateData = {
        "Pictures/Photos Library.photoslibrary", "Music/Music/Media.localized", "Library/Mail",
        "Library/Messages", "Library/Calendars", "Library/Reminders", "Library/Notes", "Library/Safari",
        "Library/Keychains", "Library/Accounts", "Library/Autosave Information", "Library/Address Book"};
    static const std::vector<QByteArray> containers = {"Library/Containers", "Library/Group Containers",
                                                       "Library/CloudStorage", "Library/Mobile Documents"};
    static const std::vector<QByteArray> caches = {
        "Library/Caches", "Library/Logs", "Library/Developer/Xcode/DerivedData", "Library/Developer/CoreSimulator",
        "Library/Application Support/Steam", "Library/Application Support/Adobe",
        "Library/Application Support/Google", "Library/Application Support/Firefox",
        "Library/Application Support/Spotify"};
    // Static like the others, so the reference returned for an unknown bit stays valid after the
    // call.
    static const std::vector<QByteArray> none;
    switch (bit) {
    case 1: return media;
    case 2: return privateData;
    case 4: return containers;
    case 8: return caches;
    default: return none;
    }
}

}  // namespace ScanTables

namespace {
QByteArray homeBytes() { return QFile::encodeName(platform::Roots::home()); }
}  // namespace

QByteArray resolvedPath(const QByteArray& path) {
    // An empty path stays empty; otherwise the next step would turn it into the current directory.
    if (path.isEmpty())
        return path;
    QByteArray abs = path;
    // With the process in "/home/u", "a/b" becomes "/home/u/a/b" before it is normalized.
    if (!abs.startsWith('/'))
        abs = QFile::encodeName(QDir::currentPath()) + '/' + abs;
    return platform::Paths::normalized(abs);
}

QByteArray mobileDocumentsRootPath() { return homeBytes() + "/Library/Mobile Documents"; }

QByteArray cloudStorageRootPath() { return homeBytes() + "/Library/CloudStorage"; }

std::vector<QByteArray> heavyLibraryFolders() {
    // The process's home folder as it is spelled, not resolved.
    const QByteArray home = homeBytes();
    std::vector<QByteArray> out;
    // The closing slash limits a match to what lies inside: "/home/u/Library/Mail/V1" matches,
    // while "/home/u/Library/Mail" and "/home/u/Library/Mailbox" do not.
    for (const char* tail : {"/Library/Containers/", "/Library/Group Containers/", "/Library/Application Support/",
                             "/Library/Caches/", "/Library/Logs/", "/Library/Developer/", "/Library/Mail/",
                             "/Library/Messages/"})
        out.push_back(home + tail);
    return out;
}

bool isHeavyLibraryPath(QByteArrayView path, const std::vector<QByteArray>& folders) {
    for (const QByteArray& f : folders) {
        if (path.startsWith(f))
            return true;
    }
    return false;
}

// Builds the eight strings on each call; a loop over many paths should fetch heavyLibraryFolders()
// once and use the other overload.
bool isHeavyLibraryPath(QByteArrayView path) { return isHeavyLibraryPath(path, heavyLibraryFolders()); }
