#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The application's own update channel.
//
// There is no software-update framework here to download and install a new
// build, so the driver only checks the application's own update feed: it
// reports a newer version and opens the page where it can be had. It never
// downloads or runs anything. Its two flags live in the standard defaults.

// What a check of the own feed found.
struct OwnUpdateCheck {
    enum class Outcome { newer, upToDate, failed };
    Outcome outcome = Outcome::failed;
    QString version;          // newer: the feed's version
    std::optional<QUrl> page;  // newer: where to get it (http or https only)
    QString error;            // failed: why
};

// Reads the first item of the own feed: whether it names a version above
// `currentVersion`, and where to get it. Every call starts from fresh state.
OwnUpdateCheck evaluateOwnFeed(const QByteArray& document, const QString& currentVersion);

// The newer-version hint of the own feed: the first item's short version,
// from the prefixed attribute or element, whichever comes first; none when
// the feed cannot be read, is malformed, or names nothing newer.
std::optional<QString> ownFeedHint(const QByteArray& document, const QString& currentVersion);

// Candidate orders above current (the order of compareVersions).
bool isNewer(const QString& candidate, const QString& current);

class UpdateDriver {
public:
    virtual ~UpdateDriver() = default;
    virtual void checkNow(bool userInitiated) = 0;
    virtual void showUpdater() = 0;
    virtual bool supportsAutoCheck() const = 0;
    virtual void setAutoCheck(bool on) = 0;
    virtual bool isAutoCheckOn() const = 0;
    virtual bool supportsAutoInstall() const = 0;
    virtual void setAutoInstall(bool on) = 0;
    virtual bool isAutoInstallOn() const = 0;
    virtual void checkInBackground() = 0;
};

class UpdateHintChecker {
public:
    virtual ~UpdateHintChecker() = default;
    // Calls done once, on the GUI thread, with the newer version or none;
    // a later call supersedes this one, whose done then never runs.
    virtual void checkForNewerVersion(std::function<void(std::optional<QString>)> done) = 0;
};

// Downloads the own feed and evaluates it; results reach the GUI thread.
// A new check supersedes the running one.
class OwnFeedFetcher final {
public:
    OwnFeedFetcher(QUrl feedURL, QString currentVersion);
    void fetch(QObject* context, std::function<void(OwnUpdateCheck)> done);

private:
    QUrl feedURL_;
    QString currentVersion_;
    std::shared_ptr<quint64> generation_ = std::make_shared<quint64>(0);
};

// The driver of the direct channel: checks the own feed. The interactive
// check hands what it found to the presenter (the application shows it and
// offers the page); a background check with a newer version does the same
// quietly through onBackgroundResult.
class FeedUpdateDriver final : public UpdateDriver {
public:
    static constexpr char autoCheckKey[] = "SUEnableAutomaticChecks";

    FeedUpdateDriver(QUrl feedURL, QString currentVersion);

    std::function<void(const OwnUpdateCheck&)> presenter;
    std::function<void(const OwnUpdateCheck&)> onBackgroundResult;

    void checkNow(bool userInitiated) override;
    void showUpdater() override { checkNow(true); }
    bool supportsAutoCheck() const override { return true; }
    void setAutoCheck(bool on) override;
    bool isAutoCheckOn() const override;
    // It never installs: a newer version is shown with its download page,
    // and the package manager installs it.
    bool supportsAutoInstall() const override { return false; }
    void setAutoInstall(bool) override {}
    bool isAutoInstallOn() const override { return false; }
    void checkInBackground() override;

private:
    QObject context_;
    OwnFeedFetcher interactive_;
    OwnFeedFetcher background_;
};

// The newer-version hint of the own feed.
class AppcastHintChecker final : public UpdateHintChecker {
public:
    AppcastHintChecker(QUrl appcastURL, QString currentVersion);
    void checkForNewerVersion(std::function<void(std::optional<QString>)> done) override;

private:
    QObject context_;
    OwnFeedFetcher fetcher_;
};

class UpdateCenter : public QObject {
    Q_OBJECT
public:
    enum class Channel { appStore, direct };
    struct Config {
        std::optional<QUrl> appcastURL;
        std::optional<QString> appStoreAppID;
        QString currentVersion;
    };

    // The process's own: the own feed, the running version ("0" when the
    // application has none).
    static Config defaultConfig();

    UpdateCenter(Config config, std::unique_ptr<UpdateDriver> driver, std::unique_ptr<UpdateHintChecker> hintChecker,
                 QObject* parent = nullptr);
    // The driver and hint checker of the direct channel.
    explicit UpdateCenter(Config config, QObject* parent = nullptr);
    ~UpdateCenter() override;

    Channel channel() const { return channel_; }
    const Config& config() const { return config_; }
    std::optional<QDateTime> lastCheckedAt() const { return lastCheckedAt_; }
    std::optional<QString> remoteNewerVersion() const { return remoteNewerVersion_; }
    bool autoCheckEnabled() const { return autoCheckEnabled_; }
    bool autoInstallEnabled() const { return autoInstallEnabled_; }
    bool supportsAutoInstall() const { return driver_->supportsAutoInstall(); }
    UpdateDriver& driver() const { return *driver_; }

    void refreshRemoteHint();
    void backgroundCheckIfEnabled();
    void setAutoCheckEnabled(bool on);
    void setAutoInstallEnabled(bool on);
    void checkNow(bool userInitiated);
    void showUpdater();
    void runStartupChecks();

    // The check the person starts (menu, version label, settings).
    void checkForUpdates() { checkNow(true); }
    void setRemoteNewerVersion(std::optional<QString> version);

signals:
    void remoteNewerVersionChanged();
    void lastCheckedAtChanged();
    void autoCheckEnabledChanged();
    void autoInstallEnabledChanged();
    // A check was asked for (any kind).
    void checked();

private:
    void stampCheck();

    Channel channel_ = Channel::direct;
    std::optional<QDateTime> lastCheckedAt_;
    std::optional<QString> remoteNewerVersion_;
    bool autoCheckEnabled_ = false;
    bool autoInstallEnabled_ = false;
    Config config_;
    std::unique_ptr<UpdateDriver> driver_;
    std::unique_ptr<UpdateHintChecker> hintChecker_;
};
