/*
 * Keeps the Menu tab's settings in the group defaults and decides when a retention choice may be
 * stored. Switch setters write first and signal afterwards, so listeners that read back get the
 * new value. A slider choice goes through commitRetentionChoice, which either stores it or holds
 * it in pendingRetention_ behind the trim alert until that is confirmed or cancelled. Trim and
 * erase share one alert slot, and no new retention choice is committed while it is taken.
 */
#include "features/settings/MenuSettingsModel.h"

#include "modules/clipboard/ClipboardDiskStore.h"
#include "platform/Defaults.h"
#include "platform/Notifications.h"

#include <algorithm>

namespace settings {

namespace {
platform::Defaults& suite() { return platform::Defaults::group(); }

// In slider order.
constexpr const char* retentionDescriptions[retentionOptionCount] = {
    "Keeps up to 100 recent clipboard items.",
    "Keeps clipboard history from the last 24 hours.",
    "Keeps clipboard history from the last week.",
    "Keeps clipboard history from the last month.",
    "Keeps clipboard history from the last year.",
    "Keeps clipboard history until you remove it manually.",
};
}  // namespace

// The option's number is the index into the table and is not checked, so the enumeration and the
// table must keep the same order and length.
QString retentionDescription(RetentionOption option) {
    return QString::fromLatin1(retentionDescriptions[static_cast<int>(option)]);
}

MenuSettingsModel::MenuSettingsModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    // The menu-bar application's card changes the same choice.
    retentionObserver_ = center().addObserver(retentionChanged, this, [this](const QString&, const QVariantMap&) {
        // A change from outside must not pull the slider away during a drag or an open question.
        // Comparing with the stored option also makes a notice about the choice already shown,
        // such as one this model posted itself, do nothing.
        if (!dragging_ && !activeAlert_ && sliderIndex_ != static_cast<int>(storedOption()))
            syncSliderToStoredOption();
    });
}

// The observer's callback uses this object, so it is removed before the members go away.
MenuSettingsModel::~MenuSettingsModel() { center().removeObserver(retentionObserver_); }

platform::DistributedNotificationCenter& MenuSettingsModel::center() const {
    return services_.center ? *services_.center : platform::DistributedNotificationCenter::defaultCenter();
}

// The service's answer wins over the stored wish. Without a service an absent key counts as on,
// the same value fillMissingMenuSettings would write.
bool MenuSettingsModel::launchAtLogin() const {
    if (services_.loginItemEnabled)
        return services_.loginItemEnabled();
    return suite().boolValue(launchAtLoginKey).value_or(true);
}
QString MenuSettingsModel::launchAtLoginUnknown() const {
    return services_.loginItemUnknown ? services_.loginItemUnknown() : QString();
}
bool MenuSettingsModel::showClipboard() const { return suite().boolValue(showClipboardKey).value_or(true); }
bool MenuSettingsModel::showVaults() const { return suite().boolValue(showVaultsKey).value_or(true); }
bool MenuSettingsModel::suggestCleanup() const { return suite().boolValue(suggestCleanupKey).value_or(true); }

void MenuSettingsModel::store(const QString& key, bool on) {
    suite().set(key, on);
    emit settingsChanged();
}

void MenuSettingsModel::post(const QString& name) { center().post(name); }

// Does not use store(), because the signal has to wait until the login item has been changed as
// well: launchAtLogin() may read from there.
void MenuSettingsModel::setLaunchAtLogin(bool on) {
    suite().set(launchAtLoginKey, on);
    if (services_.setLoginItemEnabled)
        services_.setLoginItemEnabled(on);
    // Told after the write, so the switch shows what came of it.
    emit settingsChanged();
}

void MenuSettingsModel::setShowClipboard(bool on) {
    store(showClipboardKey, on);
    post(clipboardToggleChanged);
}

void MenuSettingsModel::setShowVaults(bool on) { store(showVaultsKey, on); }

void MenuSettingsModel::setSuggestCleanup(bool on) {
    store(suggestCleanupKey, on);
    post(menubarSettingsChanged);
}

// Looks for the raw object because the getters answer true for an absent key and so cannot tell it
// from a stored one. Values already there, including off, are left alone, and a second call
// changes nothing.
void MenuSettingsModel::fillMissingMenuSettings() {
    bool changed = false;
    if (!suite().object(launchAtLoginKey).isValid()) {
        suite().set(launchAtLoginKey, true);
        if (services_.setLoginItemEnabled)
            services_.setLoginItemEnabled(true);
        changed = true;
    }
    // The menu-bar application applies its own fallback while a key is
    // absent; once the page shows "on" it must follow that.
    const std::pair<QString, QString> followed[] = {
        {showClipboardKey, clipboardToggleChanged},
        {showVaultsKey, QString()},
        {suggestCleanupKey, menubarSettingsChanged},
    };
    // Each key is written before its notification goes out, so a receiver that reads on hearing it
    // finds the value.
    for (const auto& [key, notification] : followed) {
        if (suite().object(key).isValid())
            continue;
        suite().set(key, true);
        changed = true;
        if (!notification.isEmpty())
            post(notification);
    }
    if (changed)
        emit settingsChanged();
}

RetentionOption MenuSettingsModel::storedOption() const {
    return clipboard::GroupDefaults::shared().loadRetentionOption();
}

RetentionOption MenuSettingsModel::selectedOption() const {
    if (sliderIndex_ < 0 || sliderIndex_ >= retentionOptionCount)
        return storedOption();
    return static_cast<RetentionOption>(sliderIndex_);
}

// Drops a commit still waiting for the slider to settle, then shows the stored option.
void MenuSettingsModel::syncSliderToStoredOption() {
    settle_.cancel();
    sliderIndex_ = static_cast<int>(storedOption());
    emit sliderChanged();
}

void MenuSettingsModel::sliderDragStarted() {
    settle_.cancel();
    dragging_ = true;
}

void MenuSettingsModel::sliderMoved(int index) {
    // Keeps the index usable as an option: with six of them, 7 becomes 5 and -1 becomes 0.
    sliderIndex_ = std::clamp(index, 0, retentionOptionCount - 1);
    emit sliderChanged();
    if (dragging_)
        return;
    settle_.cancel();
    // Each step restarts the wait. Three key presses 0.2 seconds apart give one commit, 0.4
    // seconds after the last, and the option is read when the timer fires, so it is the final one.
    settle_ = platform::MainThread::after(sliderSettleSeconds, this, [this] { commitRetentionChoice(selectedOption()); });
}

void MenuSettingsModel::sliderDragEnded() {
    settle_.cancel();
    dragging_ = false;
    commitRetentionChoice(selectedOption());
}

// Going back to the stored option ends here with nothing written. Only a choice that would remove
// records needs an answer first; without a hook to tell, it is stored directly and nothing is
// trimmed.
void MenuSettingsModel::commitRetentionChoice(RetentionOption option) {
    if (option == storedOption() || activeAlert_)
        return;
    const auto& wouldRemove = services_.clipboard.retentionWouldRemoveRecords;
    if (wouldRemove && wouldRemove(option)) {
        // Set before the alert, so that whoever hears alertChanged can already read the choice in
        // question.
        pendingRetention_ = option;
        setAlert(Alert::trim);
        return;
    }
    storeRetentionChoice(option, false);
}

void MenuSettingsModel::storeRetentionChoice(RetentionOption option, bool trim) {
    suite().set(retentionKey, retentionTitle(option));
    suite().synchronize();  // on disk before the menu-bar application reads it
    post(retentionChanged);
    emit settingsChanged();
    if (!trim)
        return;
    if (services_.clipboard.applyRetention)
        services_.clipboard.applyRetention(option);
    // Posted here only when the clipboard hooks do not do it themselves, so the change is not
    // announced twice.
    if (!services_.clipboard.postsHistoryChanged)
        post(clipboardHistoryChanged);
}

void MenuSettingsModel::setAlert(std::optional<Alert> alert) {
    // Asking again for the alert already active emits nothing.
    if (activeAlert_ == alert)
        return;
    activeAlert_ = alert;
    emit alertChanged();
}

void MenuSettingsModel::requestErase() { setAlert(Alert::erase); }

void MenuSettingsModel::confirmTrim() {
    if (!pendingRetention_)
        return;
    const RetentionOption option = *pendingRetention_;
    // Cleared before storing, so a repeated confirmation finds nothing pending and cannot trim
    // twice.
    pendingRetention_.reset();
    storeRetentionChoice(option, true);
    setAlert(std::nullopt);
}

void MenuSettingsModel::cancelTrim() {
    settle_.cancel();
    // Nothing was stored while the question was open, so the stored option is still the old one:
    // with 3 stored and 0 refused, the slider goes from 0 back to 3.
    sliderIndex_ = static_cast<int>(storedOption());
    pendingRetention_.reset();
    emit sliderChanged();
    setAlert(std::nullopt);
}

void MenuSettingsModel::confirmErase() {
    if (services_.clipboard.clearAllExceptFavorites)
        services_.clipboard.clearAllExceptFavorites();
    if (!services_.clipboard.postsHistoryChanged)
        post(clipboardHistoryChanged);
    setAlert(std::nullopt);
}

// Closing the trim question without an answer counts as cancelling, or the slider would be left on
// an option that was never stored.
void MenuSettingsModel::dismissAlert() {
    if (activeAlert_ == Alert::trim)
        cancelTrim();
    else
        setAlert(std::nullopt);
}

}  // namespace settings
