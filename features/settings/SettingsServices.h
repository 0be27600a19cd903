#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>

#include "modules/clipboard/ClipboardRetention.h"

#include <functional>
#include <optional>

namespace platform {
class DistributedNotificationCenter;
}

namespace settings {

// The application's own update channel as the General page sees it. The
// shell adapts its update centre to this; tests use a recording one.
class UpdateChannel : public QObject {
    Q_OBJECT
public:
    ~UpdateChannel() override = default;

    virtual std::optional<QDateTime> lastCheckedAt() const = 0;
    virtual void setLastCheckedAt(const QDateTime& when) = 0;
    virtual std::optional<QString> remoteNewerVersion() const = 0;
    virtual bool autoCheckEnabled() const = 0;
    virtual bool autoInstallEnabled() const = 0;
    // Whether anything installs updates by itself; where nothing does, the
    // page offers no switch for it.
    virtual bool autoInstallSupported() const = 0;
    // Each is a no-op where the driver cannot do it; the published value
    // then stays as it was.
    virtual void setAutoCheckEnabled(bool enabled) = 0;
    virtual void setAutoInstallEnabled(bool enabled) = 0;
    virtual void refreshRemoteHint() = 0;
    virtual void backgroundCheckIfEnabled() = 0;
    // The check the person starts; what it shows is the driver's business.
    virtual void check(bool userInitiated) = 0;

signals:
    // Any published value changed.
    void changed();
};

// The six retention choices of the clipboard history, in slider order.
using RetentionOption = clipboard::ClipboardRetentionOption;
constexpr int retentionOptionCount = static_cast<int>(clipboard::allRetentionOptions.size());
using clipboard::retentionFromTitle;
using clipboard::retentionTitle;
QString retentionDescription(RetentionOption option);

// What the Menu page asks of the clipboard history store. Missing hooks make
// the page behave as over an empty history.
struct ClipboardHooks {
    std::function<bool(RetentionOption)> retentionWouldRemoveRecords;
    std::function<void(RetentionOption)> applyRetention;
    std::function<void()> clearAllExceptFavorites;
    // True when the two calls above tell the menu-bar application themselves
    // that the history changed; otherwise the page does.
    bool postsHistoryChanged = false;
};

// Everything the settings windows use of the application around them.
struct SettingsServices {
    UpdateChannel* updates = nullptr;
    std::function<void(bool)> setLoginItemEnabled;
    // Whether something starts at login; null: the stored setting.
    std::function<bool()> loginItemEnabled;
    // Why the session's starter leaves that unknown; empty or null: it does not.
    std::function<QString()> loginItemUnknown;
    std::function<void(const QUrl&)> openURL;
    ClipboardHooks clipboard;
    // nullptr: the process's distributed centre.
    platform::DistributedNotificationCenter* center = nullptr;
};

}  // namespace settings
