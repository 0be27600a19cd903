#pragma once

#include "features/downloads/ChromeHistory.h"
#include "platform/PathResolver.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <sys/types.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Where a download came from.
struct DownloadSource {
    enum class Kind : quint8 { chrome, safari, browser, slack, messenger, otherApp, unknown };

    Kind kind = Kind::unknown;
    // chrome: the profile folder (none when no profile lookup was possible);
    // browser, messenger, otherApp: the display name; otherwise none.
    std::optional<QString> text;

    static DownloadSource chrome(std::optional<QString> profileDir = std::nullopt) { return {Kind::chrome, std::move(profileDir)}; }
    static DownloadSource safari() { return {Kind::safari, std::nullopt}; }
    static DownloadSource browser(const QString& name) { return {Kind::browser, name}; }
    static DownloadSource slack() { return {Kind::slack, std::nullopt}; }
    static DownloadSource messenger(const QString& name) { return {Kind::messenger, name}; }
    static DownloadSource otherApp(const QString& name) { return {Kind::otherApp, name}; }
    static DownloadSource unknown() { return {Kind::unknown, std::nullopt}; }

    friend bool operator==(const DownloadSource&, const DownloadSource&) = default;
};

size_t qHash(const DownloadSource& source, size_t seed = 0);

// The Chrome profile lookup a detection still waits for: a scan describes
// its items while the histories are read, and settles these afterwards.
enum class ProfileLookup : quint8 {
    none,
    chromeAgent,    // a quarantine agent naming Chrome: its profile, else the default one
    desktopOrigin,  // the desktop's origin attributes: the profile, else the unnamed browser
};

// A detection: the source and the text the list shows for it.
struct DetectedSource {
    DownloadSource source;
    QString display;
    ProfileLookup pending = ProfileLookup::none;
    friend bool operator==(const DetectedSource&, const DetectedSource&) = default;
};

// One row of the agent tables: a lower-case needle and the display name.
struct AgentRow {
    const char* needle;
    const char* name;
};
// Tested in this order, messengers before browsers.
const std::array<AgentRow, 9>& messengerAgents();
const std::array<AgentRow, 10>& browserAgents();

// The quarantine record's attribute. Linux keeps extended attributes of
// unprivileged programs in the "user." namespace.
inline constexpr const char* kQuarantineAttribute = "user.com.apple.quarantine";

// While it lives, this thread's reads of the origin attributes of `path`
// go through `folderFd`, the open folder that holds it (one name looked up,
// not every component of the path again). Ignored when folderFd is -1 or the
// system cannot read attributes relative to a folder.
class ListedInFolder final {
public:
    ListedInFolder(const QByteArray& path, int folderFd);
    ~ListedInFolder();
    ListedInFolder(const ListedInFolder&) = delete;
    ListedInFolder& operator=(const ListedInFolder&) = delete;

private:
    const ListedInFolder* outer_;
    const QByteArray& path_;
    int folderFd_;
    friend ssize_t readOriginAttribute(const QByteArray&, const char*, void*, size_t);
};

// lgetxattr of the item itself, through the folder a live ListedInFolder of
// this thread names for it, or as a live OriginReadAhead of this thread
// answers it.
ssize_t readOriginAttribute(const QByteArray& path, const char* attributeName, void* value, size_t size);

// The bytes of a first read of an origin attribute: any record seen in
// practice fits.
inline constexpr std::size_t kOriginReadBytes = 1024;

// One answer of the kernel to a read of an attribute: what it gave (-1 on
// an error) and the error.
struct OriginRead {
    ssize_t got = -1;
    int error = 0;
};

// The attribute `attributeName` of `name` in the open folder `folderFd`
// (not followed when a link), read into `value` (kOriginReadBytes) as
// readOriginAttribute reads it through a folder; none where the system
// cannot read attributes relative to a folder.
std::optional<OriginRead> readOriginAttributeAt(int folderFd, const char* name, const char* attributeName, char* value);

// While it lives, this thread's reads of `attributeName` of `path` (its very
// bytes, shared by its copies) are answered as the kernel answered `read`
// into a buffer of kOriginReadBytes holding `value`, without asking it
// again: a walk reads an entry's record along with its status, and
// describes its entries later, one after the other, with no call to the
// kernel between them (on a virtual machine each call costs the work after
// it a fresh look-up of every page it touches). A read it cannot answer as
// the kernel would (a larger buffer after a record too large) is read.
class OriginReadAhead final {
public:
    OriginReadAhead(const QByteArray& path, const char* attributeName, OriginRead read, const char* value);
    ~OriginReadAhead();
    OriginReadAhead(const OriginReadAhead&) = delete;
    OriginReadAhead& operator=(const OriginReadAhead&) = delete;

private:
    const OriginReadAhead* outer_;
    const char* pathBytes_;
    qsizetype pathSize_;
    const char* attributeName_;
    OriginRead read_;
    const char* value_;
    friend ssize_t readOriginAttribute(const QByteArray&, const char*, void*, size_t);
};

// The agent field (the third ";"-separated field, untrimmed) of the
// attribute's value; none without the attribute, on any error, when the value
// is not UTF-8 or has fewer than three fields. Links are followed.
std::optional<QString> quarantineAgentName(const QByteArray& path, const char* attributeName = kQuarantineAttribute);

// Where the desktop records a download's origin: Chromium-based browsers,
// wget and "curl --xattr" write these on the files they save.
inline constexpr const char* kOriginUrlAttribute = "user.xdg.origin.url";
inline constexpr const char* kReferrerUrlAttribute = "user.xdg.referrer.url";
// A longer value is not a URL anyone wrote for us.
inline constexpr qsizetype kOriginUrlMaxBytes = 8192;

// The URL in one of the desktop's origin attributes of the item itself (a
// link's target is never read). None without the attribute, when it is
// longer than kOriginUrlMaxBytes, is not UTF-8, holds control characters, or
// is not an http, https or ftp URL.
std::optional<QString> desktopOriginUrl(const QByteArray& path, const char* attributeName);
// The display name of a download that only the desktop's origin attributes
// describe: saved from the web by a program they do not name.
inline constexpr const char* kUnnamedBrowserName = "Web Browser";

// The Chrome data folders of a home and the display names of their profiles,
// from each folder's "Local State". Immutable once loaded; safe to copy to
// any thread.
struct ChromeProfiles {
    QString root;  // <home>/Library/Application Support/Google/Chrome
    // Every profile folder name known in any data folder; where two data
    // folders name the same profile folder, the earlier one's name holds.
    QHash<QString, QString> namesByDir;

    // One data folder and the profile folders its "Local State" lists.
    struct DataFolder {
        QString root;
        QStringList dirs;
    };
    // The system's folder first, then those of the desktop's configuration
    // home: "google-chrome", then "chromium".
    QList<DataFolder> folders;

    // Never fails: what cannot be read leaves the names empty or partial.
    // An empty configHome reads only the system's folder.
    static ChromeProfiles load(const QString& home, const QString& configHome = QString());
    // One data folder from the bytes of its "Local State" (empty: no profiles known).
    static ChromeProfiles fromLocalState(const QString& root, const QByteArray& localState);
    // "Default" when known, else "Profile 1" when known, else the smallest
    // known folder, else "Default".
    QString defaultProfileDir() const;
    // The profile's name, else the folder itself.
    QString displayName(const QString& dir) const { return namesByDir.value(dir, dir); }
    // The "History" file of a profile folder. None for a folder name that is
    // empty, "." or "..", or holds "/" or NUL: such a name never builds a path.
    std::optional<QByteArray> historyFile(const QString& dir) const { return historyFile(root, dir); }
    static std::optional<QByteArray> historyFile(const QString& dataFolder, const QString& dir);
};

// Which Chrome profile downloaded a file, from the download histories of the
// profiles. The first lookup builds the mapping once, on the thread that asks
// (a scan worker); other threads asking meanwhile wait for it. Later lookups
// only normalize the path and look it up. Safe to use from any thread.
class ChromeDownloadProfiler final {
public:
    ChromeDownloadProfiler(ChromeProfiles profiles, QString home, HistoryReadOptions options = HistoryReadOptions());
    ~ChromeDownloadProfiler();
    ChromeDownloadProfiler(const ChromeDownloadProfiler&) = delete;
    ChromeDownloadProfiler& operator=(const ChromeDownloadProfiler&) = delete;

    const ChromeProfiles& profiles() const { return profiles_; }
    // Builds the mapping now, if no lookup has yet: a scan calls it on a
    // thread of its own while it lists the folder.
    void prepare();
    std::optional<QString> profileDir(const QByteArray& path);
    // While it lives, lookups of `path` on this thread take `resolved` as its
    // key: a scan worker that resolved the path already spares the disk.
    class KnownPath final {
    public:
        KnownPath(const QByteArray& path, const QByteArray& resolved);
        ~KnownPath();
        KnownPath(const KnownPath&) = delete;
        KnownPath& operator=(const KnownPath&) = delete;

    private:
        const KnownPath* outer_;
        const QByteArray& path_;
        const QByteArray& resolved_;
        friend class ChromeDownloadProfiler;
    };
    bool mappingBuilt() const;
    // The number of history files read for the mapping (tests).
    int historiesRead() const;

    // A scan's way, given the resolver its workers share. Lookups are left
    // to the end (the detections say what they wait for); readRows() reads
    // the histories meanwhile on a thread of its own and places each row by
    // its folder; once the walk is done, settle() decides what each row
    // names from what the walk saw, so a row naming a listed entry costs no
    // look at the disk. The answers are those of profileDir. Given the
    // folder the scan walks (and its real path), rows below it are placed
    // without a look at the disk while the walk runs; settle() then checks
    // their folders against those the walk listed.
    void deferLookups(platform::PathResolver* resolver, const QByteArray& walkedFolder = QByteArray(),
                      const QByteArray& walkedFolderResolved = QByteArray());
    bool defersLookups() const { return deferred_ != nullptr; }
    void readRows();
    struct Walked {
        // The folders whose every entry the walk listed, links resolved.
        QSet<QByteArray> folders;
        // The links it listed: where each lies (its folder resolved) and
        // what it resolves to.
        std::vector<std::pair<QByteArray, QByteArray>> links;
    };
    void settle(const Walked& walked);
    // After settle: the profile whose history names the item with this
    // resolved path (none: null), kept by the profiler: threads that settle
    // many items compare and copy no shared text.
    const QString* settledProfileDir(const QByteArray& resolvedPath) const;

    // The key a path is looked up by: "~" expanded, then normalized through
    // its nearest existing parent (links resolved).
    static QByteArray keyFor(const QByteArray& path, const QString& home);

private:
    void buildMapping();
    // Hands every history's targets to `take` in reading order ("~"
    // expanded; the bytes last until it returns), each with its profile
    // folder's place in `dirs`, which gains the folder of each history read.
    void readTargets(QList<QString>& dirs, const std::function<void(QByteArrayView path, int dir)>& take);

    // A row of the deferred lookups and the tables that place them.
    struct Row;
    struct Deferred;

    ChromeProfiles profiles_;
    QString home_;
    HistoryReadOptions options_;
    std::once_flag once_;
    mutable std::mutex mutex_;
    bool built_ = false;
    int historiesRead_ = 0;
    QHash<QByteArray, QString> mapping_;
    // The history's rows and the scanned files share few folders.
    platform::PathResolver resolver_;
    std::unique_ptr<Deferred> deferred_;
};

// The source of an agent (the rules in order: none or blank is unknown;
// "sharingd" is AirDrop; Chrome, Safari, Slack, the messenger table, the
// browser table; anything else is that application). For Chrome the profiler,
// when given, names the profile of `path`.
DetectedSource downloadSourceForAgent(const std::optional<QString>& agent, const QByteArray& path,
                                      ChromeDownloadProfiler* profiler);
// The source a Chrome lookup settles on, given the profile folder the
// histories name for the file (if any).
DetectedSource settledChromeSource(ProfileLookup lookup, const std::optional<QString>& profileDir,
                                   const ChromeProfiles& profiles);
// The source of a file without a quarantine record whose desktop origin
// attributes say it came from the web: the Chrome profile whose download
// history lists it, else the unnamed web browser.
DetectedSource downloadSourceForDesktopOrigin(const QByteArray& path, ChromeDownloadProfiler* profiler);
// The source of a file: from its quarantine record; when it has none, from
// the desktop's origin attributes; unknown when it has neither.
DetectedSource downloadSource(const QByteArray& path, ChromeDownloadProfiler* profiler);
