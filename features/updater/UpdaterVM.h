#pragma once

#include "features/updater/UpdateItem.h"
#include "modules/ApplicationsHubTargets.h"
#include "platform/Process.h"
#include "ui/SortKey.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class MASClient;

// The App Updates page's model: the scan of the installed applications for
// newer versions, the list with its search and sort, the detail loads and
// the action on an update. Lives on the GUI thread; the walk, the checks and
// the loads run on pools of its own and report back with queued calls that
// carry the scan they belong to, so the work of a superseded scan is dropped.
class UpdaterVM final : public QObject, public UpdateCheckHubTarget {
    Q_OBJECT
public:
    enum class Stage { landing, scanning, results, empty };

    // What the model uses of the world; tests replace pieces.
    struct Services {
        // Whether the volume root may be read.
        std::function<bool()> ensureRootAccess;
        MASClient* store = nullptr;  // null: the process's client
        std::function<bool(const QUrl&)> openURL;
        // Opens the installed application itself (its own updater offers
        // the update).
        std::function<bool(const QString& bundlePath)> openApplication;
    };

    explicit UpdaterVM(QObject* parent = nullptr);
    UpdaterVM(Services services, QObject* parent = nullptr);
    ~UpdaterVM() override;

    Stage stage() const { return stage_; }
    const QList<UpdateItem>& updates() const { return updates_; }
    std::optional<QUuid> focusedID() const { return focusedID_; }
    int scannedCount() const { return scannedCount_; }
    // Of the applications found, those whose check failed or never ran,
    // and why the first failed one failed ("Name: reason"; empty when the
    // checks ran out of time instead). Final once the scan has finished.
    int uncheckedCount() const { return scannedCount_ - checkedCount_; }
    QString checkFailure() const { return checkFailure_; }
    QString currentPath() const { return currentPath_; }
    double scanPercent() const { return scanPercent_; }
    bool rootAuthorized() const { return rootAuthorized_; }
    QString query() const { return query_; }
    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return ascending_; }

    void setStage(Stage stage);
    void setFocusedID(std::optional<QUuid> id);
    void setQuery(const QString& query);
    void setSortKey(SortKey key);
    void setAscending(bool ascending);

    // Asks for access to the volume root and starts a scan when granted.
    void refreshAccessAndScan() override;
    // The Applications section's badge: the number of updates found.
    int updateCount() const override { return int(updates_.size()); }
    void observeUpdateCount(QObject* context, std::function<void()> fn) override;

    // Starts a scan unless one is showing its progress.
    void startScan();

    // The updates matching the search, in the chosen order.
    QList<UpdateItem> visibleUpdates() const;
    std::optional<UpdateItem> focusedItem() const;
    // Writes the item over the entry with its id; nothing when none has it.
    void replaceUpdate(const UpdateItem& item);

    // Completes the update's release notes and screenshots in the
    // background, when they are missing.
    void loadDetails(const QUuid& id);
    // Opens the place where the update is installed.
    void performAction(const UpdateItem& item);

    // The application folders walked, under the system root and the home.
    static QStringList scanRoots();
    // Seconds after the walk by which the checks of a scan must have started.
    static constexpr double checkPhaseSeconds = 25;
    static constexpr int maxConcurrentChecks = 3;

    // Tests: waits for the pools' work to end.
    void waitForWorkers();

signals:
    void stageChanged();
    void updatesChanged();
    void focusedIDChanged();
    void progressChanged();
    void rootAuthorizedChanged();
    void queryChanged();
    void sortChanged();
    // The scan's finish ran (tests, pictures).
    void scanFinished();

private:
    struct Scan;
    void walk(std::shared_ptr<Scan> scan);
    void noteFoundApplication(const QString& path);
    void walkEnded(const std::shared_ptr<Scan>& scan, int checks);
    void checkEnded(const std::shared_ptr<Scan>& scan, bool checked, const std::optional<QString>& failure);
    void mergeUpdate(const UpdateItem& item);
    void finishScan(const std::shared_ptr<Scan>& scan);
    bool isCurrent(const std::shared_ptr<Scan>& scan) const { return scan && scan == scan_; }
    MASClient& store() const;

    void loadAppStoreDetails(UpdateItem item);
    void loadFeedDetails(UpdateItem item);
    void loadWebsiteDetails(UpdateItem item, QUrl url);

    Services services_;
    Stage stage_ = Stage::landing;
    QList<UpdateItem> updates_;
    std::optional<QUuid> focusedID_;
    int scannedCount_ = 0;
    int checkedCount_ = 0;
    QString checkFailure_;
    QString currentPath_;
    double scanPercent_ = 0;
    bool rootAuthorized_ = false;
    QString query_;
    SortKey sortKey_ = SortKey::name;
    bool ascending_ = true;

    std::shared_ptr<Scan> scan_;
    // Dedicated pools: checks block on the network for seconds, and must
    // not starve (or be starved by) the rest of the application.
    QThreadPool walkPool_;
    QThreadPool checkPool_;
    QThreadPool loadPool_;
    // Cancelled as the model goes: every load and check gives up.
    platform::CancelToken lifetime_;
};

QString rawValue(UpdaterVM::Stage stage);
