#pragma once

#include "features/settings/SettingsServices.h"
#include "platform/MainThread.h"

#include <QObject>

#include <optional>

namespace settings {

// The Menu page's state over the shared settings: the login item, the three
// menu-bar switches, the clipboard retention slider with its trim and erase
// confirmations. Every change is stored at once; the menu-bar application
// learns of the changes it follows by distributed notification.
class MenuSettingsModel final : public QObject {
    Q_OBJECT
public:
    static inline const QString launchAtLoginKey = QStringLiteral("settings.menu.launchAtLogin");
    static inline const QString showClipboardKey = QStringLiteral("settings.menubar.showClipboard");
    static inline const QString showVaultsKey = QStringLiteral("settings.menubar.showVaults");
    static inline const QString suggestCleanupKey = QStringLiteral("settings.menubar.suggestCleanupAfterAppRemoval");
    static inline const QString retentionKey = QStringLiteral("settings.menu.retentionOption");
    static inline const QString clipboardToggleChanged = QStringLiteral("com.quelvo.Tarnwick.clipboard.toggleChanged");
    static inline const QString menubarSettingsChanged = QStringLiteral("com.quelvo.Tarnwick.menubar.settingsChanged");
    static inline const QString clipboardHistoryChanged = QStringLiteral("com.quelvo.Tarnwick.clipboard.history.changed");
    // The retention choice is one for both applications; the menu-bar
    // application prunes by it and follows this notification.
    static inline const QString retentionChanged = QStringLiteral("com.quelvo.Tarnwick.clipboard.retentionChanged");
    // Keyboard and click steps of the slider within this time are one choice.
    static constexpr double sliderSettleSeconds = 0.4;

    enum class Alert { trim, erase };

    struct Services {
        std::function<void(bool)> setLoginItemEnabled;
        ClipboardHooks clipboard;
        platform::DistributedNotificationCenter* center = nullptr;  // nullptr: the process's
        // Whether something starts at login; null: the stored setting.
        std::function<bool()> loginItemEnabled;
        // Why the session's starter leaves that unknown; empty: it does not.
        std::function<QString()> loginItemUnknown;
    };

    explicit MenuSettingsModel(Services services, QObject* parent = nullptr);
    ~MenuSettingsModel() override;

    // The login item as it is, not as it was asked for: a copy that never
    // wrote its entry shows off.
    bool launchAtLogin() const;
    // Why "Open at login" can be neither on nor off (the session's starter
    // refuses the entry, or reads it in a way that cannot be followed);
    // empty where it is one of them.
    QString launchAtLoginUnknown() const;
    bool showClipboard() const;
    bool showVaults() const;
    bool suggestCleanup() const;
    void setLaunchAtLogin(bool on);
    void setShowClipboard(bool on);
    void setShowVaults(bool on);
    void setSuggestCleanup(bool on);

    // When the page comes on screen: stores true for each of the settings
    // above that has no value, and tells the menu-bar application about the
    // ones it follows.
    void fillMissingMenuSettings();

    // The stored retention choice, shared with the menu-bar application;
    // anything but one of the six titles reads as "Keep 100 items".
    RetentionOption storedOption() const;
    int sliderIndex() const { return sliderIndex_; }
    RetentionOption selectedOption() const;

    // The slider shows the stored choice; stores nothing.
    void syncSliderToStoredOption();
    // The person moved the slider. During a handle drag nothing is stored
    // until the drag ends; other moves (keys, clicks) are stored once the
    // slider has settled for sliderSettleSeconds.
    void sliderDragStarted();
    void sliderMoved(int index);
    void sliderDragEnded();
    bool isDragging() const { return dragging_; }

    std::optional<Alert> activeAlert() const { return activeAlert_; }
    std::optional<RetentionOption> pendingRetention() const { return pendingRetention_; }
    void requestErase();
    void confirmTrim();
    void cancelTrim();
    void confirmErase();
    void dismissAlert();

signals:
    void settingsChanged();
    void sliderChanged();
    void alertChanged();

private:
    void store(const QString& key, bool on);
    void post(const QString& name);
    platform::DistributedNotificationCenter& center() const;
    void commitRetentionChoice(RetentionOption option);
    void storeRetentionChoice(RetentionOption option, bool trim);
    void setAlert(std::optional<Alert> alert);

    Services services_;
    int retentionObserver_ = 0;
    int sliderIndex_ = 0;
    bool dragging_ = false;
    platform::Cancellable settle_;
    std::optional<Alert> activeAlert_;
    std::optional<RetentionOption> pendingRetention_;
};

}  // namespace settings
