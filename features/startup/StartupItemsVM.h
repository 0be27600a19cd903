#pragma once

#include "features/startup/DisabledManifest.h"
#include "features/startup/StartupModel.h"
#include "helper/contract/StartupToggleResult.h"
#include "platform/SessionLoginItems.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariantMap>

#include <functional>
#include <optional>

// The page's sidebar selection: every section at once, or one of them.
struct StartupFilter {
    std::optional<StartupSection> section;  // nothing: all

    static StartupFilter all() { return {}; }
    static StartupFilter of(StartupSection s) { return {s}; }
    bool isAll() const { return !section.has_value(); }
    // "all", or "sec:" and the section's raw value.
    QString identity() const;
    bool operator==(const StartupFilter&) const = default;
};
inline size_t qHash(const StartupFilter& filter, size_t seed = 0) noexcept {
    return filter.section ? ::qHash(static_cast<int>(*filter.section) + 1, seed) : ::qHash(0, seed);
}

// The one view model of the startup-items manager: the listed entries per
// section, the home folder every per-user location is built from, and the
// switches. The published state belongs to the GUI thread; the switches do
// their work on worker threads with a copy of the home taken on the GUI
// thread when they start.
class StartupItemsVM final : public QObject {
    Q_OBJECT
public:
    using DisabledRecord = ::DisabledRecord;
    using ResultHandler = std::function<void(const StartupToggleResult&)>;

    // The result of moving one user launch agent: its new place on success,
    // the path that was given on failure.
    struct ArchiveOutcome {
        bool ok = false;
        QString path;
        std::optional<QString> error;
    };

    // What an application bundle says about itself for the list.
    struct BundleInfo {
        QString name;
        std::optional<QString> bundleID;
    };
    // Runs the consent step before a system-wide switch (the page's
    // ensureSystemControlReady); its completion gets ok false to refuse.
    using EnsureReady = std::function<void(ResultHandler)>;

    explicit StartupItemsVM(QObject* parent = nullptr);

    // --- the scan (GUI thread) ----------------------------------------------
    bool isScanning() const { return isScanning_; }
    double progress() const { return progress_; }
    QString current() const { return current_; }
    const QStringList& loginCache() const { return loginCache_; }
    bool userHomeGranted() const { return userHomeGranted_; }
    static QString loginCacheKey() { return QStringLiteral("Tarnwick.StartupItems.LoginCache"); }

    // Reads every place again; the result replaces `entries` in one step at
    // the end. Waits only for the home-folder access answer, which arrives
    // on a later turn of the event loop. A scan already running is not
    // checked: the one that ends last decides the entries.
    void scan();
    // Entries over every section whose state is off.
    int disabledCount() const;
    // Where the person manages login items here, as the button that leads
    // there names it: the desktop's startup settings where its settings have
    // such a page, else the autostart folder.
    struct LoginItemsLink {
        bool opensSettings = false;
        QString label;
        QString toolTip;
        QString symbol;
    };
    static LoginItemsLink loginItemsLink();
    // Opens that place: the settings page, or the autostart folder in the
    // file manager (made first when missing). Nothing when a program was
    // started, else what to say at the button.
    static QString openLoginItemsSettings();

    // The steps of the scan, one place each.
    static QStringList readSessionLoginItems();
    static QList<platform::SessionLoginItems::Entry> readSessionLoginEntries();
    // The line under a login item's name: why it does not start, what it
    // starts on, its Xfce trigger, else "Open at Login".
    static QString loginItemDetails(const platform::SessionLoginItems::Entry& entry);
    static std::optional<QVariantMap> readPropertyList(const QString& path);
    static QString fallbackLabel(const QVariantMap& plist, const QString& fallback);
    static std::optional<QString> owningApplicationPath(const std::optional<QString>& program);
    static QList<StartupEntry> scanUserAgents(const QString& folder, bool includeArchived, const QString& archiveFolder,
                                              const DisabledManifestMap& manifest);
    static QList<StartupEntry> scanGlobalFolder(const QString& folder, const QString& scope,
                                                const QString& archiveFolder, const DisabledManifestMap& manifest);
    static std::optional<BundleInfo> bundleInfo(const QString& bundlePath);
    static QList<StartupEntry> scanEmbeddedHelpers();
    // The application folders searched for login helpers, in order.
    static QStringList applicationFolders();
    // Sorts by name, localized and case-insensitive.
    static void sortByName(QList<StartupEntry>& entries);

    // The login cache, kept in the standard defaults.
    static QStringList loadLoginCache();
    void saveLoginCache() const;
    void rememberLoginItems(const QStringList& paths);

    // --- switching from the page (GUI thread) ---------------------------------
    // Rows are rebuilt on every change, so the switch's state lives here, by
    // section and entry id: the position a busy entry's switch shows.
    std::optional<bool> pendingSwitch(const QUuid& id) const;
    bool isBusy(const QUuid& id) const { return pendingSwitch(id).has_value(); }
    // The position a row's switch shows: the pending one while busy, else
    // the entry's state, on when unknown.
    bool shownPosition(const StartupEntry& entry) const;
    // Flips one entry: nothing for a busy entry or one without a switch;
    // system-wide items go through ensureReady and the helper, the others
    // through setEnabled on a worker. At the end the entry takes the
    // requested state, or keeps its previous one on failure; `done` (may be
    // empty) then gets the result.
    void applySwitch(StartupSection section, const QUuid& id, bool on, const EnsureReady& ensureReady,
                     ResultHandler done = {});
    void finishSwitch(StartupSection section, const QUuid& id, bool requested, bool previous,
                      const StartupToggleResult& result);
    // Why the last system-wide switch could not even be put to an
    // administrator (no authentication agent runs in the session, so no
    // password can be asked for); empty otherwise. Any other failure shows
    // only as the switch going back.
    QString switchNotice() const { return switchNotice_; }
    void updateEntryState(StartupSection section, const QUuid& id, bool isLoaded);
    std::optional<StartupEntry> entry(StartupSection section, const QUuid& id) const;

    // --- state (GUI thread) -------------------------------------------------
    const QHash<StartupSection, QList<StartupEntry>>& entries() const { return entries_; }
    void setEntries(QHash<StartupSection, QList<StartupEntry>> entries);
    QString baseHome() const { return baseHome_; }
    void setBaseHome(const QString& home) { baseHome_ = home; }
    // "/Library/Application Support/Tarnwick" under the system root: the
    // parent of the helper's archive folders.
    static QString baseDir();

    // Per-user locations under a home.
    static QString manifestURL(const QString& home);
    static QString userArchiveFolder(const QString& home);

    // --- the disabled-items manifest ----------------------------------------
    static DisabledManifestMap readManifest(const QString& manifestPath);
    static bool writeManifest(const DisabledManifestMap& map, const QString& manifestPath);
    // After a successful archive request: records the item under the path
    // that was sent, with the stored name taken from the reply's newPath
    // (else from the original path). True when there was nothing to record
    // or the record was written.
    static bool recordDisabled(const StartupToggleResult& reply, const QString& originalPath, const StartupEntry& entry,
                               const QString& scope, const QString& manifestPath);
    // After a successful restore request: drops the record of the path.
    static void removeDisabledRecord(const StartupToggleResult& reply, const QString& originalPath,
                                     const QString& manifestPath);

    // --- system-wide agents and daemons, through the helper -----------------
    // "globalDaemons" for a path under "/Library/LaunchDaemons/" of the system
    // root, "globalAgents" for any other.
    static QString globalScope(const QString& plistPath);
    // A path with the system root taken off its front ("/" root: unchanged).
    static QString systemRelativePath(const QString& path);
    // Switch an item off or on. The helper is installed when the first
    // connection fails; the manifest is changed after the helper's reply.
    // A disable that cannot be recorded is undone with a restore request and
    // fails. Completions run on the GUI thread.
    void archiveGlobalItem(const StartupEntry& entry, ResultHandler completion);
    void restoreGlobalItem(const StartupEntry& entry, ResultHandler completion);

    // --- login items and the person's launch agents -------------------------
    // Switches one entry and returns at once with the outcome; blocks for the
    // child process and the file moves, so it runs on a worker.
    static StartupToggleResult setEnabled(bool enable, const StartupEntry& entry, StartupSection section,
                                          const QString& home);
    // What the page does: copies the home, runs setEnabled on a worker, and
    // back on the GUI thread sets the entry to the requested state (or keeps
    // its previous one on failure) before handing over the result.
    void switchEntry(bool enable, const StartupEntry& entry, StartupSection section, ResultHandler done);
    // Sets the state of the listed entry of that section with that id.
    void updateEntryState(const StartupEntry& entry, StartupSection section, bool isLoaded);

    static bool addLoginItem(const QString& path);
    static bool removeLoginItem(const QString& path);
    static bool loginItemsContain(const QString& standardizedPath);

    static ArchiveOutcome archiveUserAgent(const QString& plistPath, const QString& archiveFolder,
                                           const QString& manifestPath, const QString& scope,
                                           const std::optional<QString>& label);
    static ArchiveOutcome restoreUserAgent(const QString& plistPath, const QString& archiveFolder,
                                           const QString& manifestPath);
    // Where a file may go in a folder without replacing anything: its own name,
    // else "stem (1).ext", "stem (2).ext", ...
    static QString uniqueDestination(const QString& source, const QString& folder);
    // Runs a tool (no shell), waits for it and returns its output as text.
    static QString runTool(const QString& executable, const QStringList& arguments);

    // The message of a failed move or copy.
    static QString moveErrorMessage(int err);
    static QString manifestNotSaved() { return QStringLiteral("Cannot save the disabled-items manifest."); }

signals:
    void entriesChanged();
    // isScanning, progress or current changed.
    void scanStateChanged();
    void scanFinished();
    void busyChanged();
    void switchNoticeChanged();

private:
    void setStep(double progress, const QString& current);
    void finishScan(const QString& home);

    bool isScanning_ = false;
    double progress_ = 0;
    QString current_;
    QStringList loginCache_;
    bool userHomeGranted_ = false;
    QHash<QUuid, bool> pending_;
    QString switchNotice_;
    QHash<StartupSection, QList<StartupEntry>> entries_;
    QString baseHome_;
};
