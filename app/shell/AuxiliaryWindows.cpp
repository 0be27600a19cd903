/*
 * Builds the settings and About windows as a pair and connects them to the shell's services
 * through callbacks. AuxiliaryWindows::shared() hands out the replacement if one is set, else the
 * real pair, which is made on first use. ShellUpdateChannel stands between the settings window and
 * the update centre: reads and commands go through to the centre, and the centre's signals come
 * back as one.
 */
#include "app/shell/AuxiliaryWindows.h"

#include "app/shell/LoginItemManager.h"
#include "app/shell/UpdateCenterStandIn.h"
#include "features/settings/AboutWindow.h"
#include "features/settings/ClipboardEngineHooks.h"
#include "features/settings/SettingsWindow.h"
#include "platform/Workspace.h"

namespace {
// Returns a reference to the slot, so setShared can assign what shared() reads.
AuxiliaryWindows*& current() {
    static AuxiliaryWindows* windows = nullptr;
    return windows;
}

// The shell's update centre as the General page's update row sees it. The
// centre checks the own feed and offers the download page; nothing installs
// an update by itself, so the page shows no switch for that.
class ShellUpdateChannel final : public settings::UpdateChannel {
public:
    // Different signals all end in the same changed(), so a listener cannot tell which value moved
    // and has to read them again.
    explicit ShellUpdateChannel(UpdateCenterStandIn& center) : center_(center) {
        connect(&center_, &UpdateCenterStandIn::remoteNewerVersionChanged, this, &UpdateChannel::changed);
        connect(&center_, &UpdateCenterStandIn::checked, this, &UpdateChannel::changed);
        connect(&center_, &UpdateCenterStandIn::lastCheckedAtChanged, this, &UpdateChannel::changed);
        connect(&center_, &UpdateCenterStandIn::autoCheckEnabledChanged, this, &UpdateChannel::changed);
        connect(&center_, &UpdateCenterStandIn::autoInstallEnabledChanged, this, &UpdateChannel::changed);
    }
    std::optional<QDateTime> lastCheckedAt() const override { return center_.lastCheckedAt(); }
    void setLastCheckedAt(const QDateTime&) override {}  // the check stamps its own time
    std::optional<QString> remoteNewerVersion() const override { return center_.remoteNewerVersion(); }
    bool autoCheckEnabled() const override { return center_.autoCheckEnabled(); }
    bool autoInstallEnabled() const override { return center_.autoInstallEnabled(); }
    bool autoInstallSupported() const override { return center_.supportsAutoInstall(); }
    void setAutoCheckEnabled(bool on) override { center_.setAutoCheckEnabled(on); }
    void setAutoInstallEnabled(bool on) override { center_.setAutoInstallEnabled(on); }
    void refreshRemoteHint() override { center_.refreshRemoteHint(); }
    void backgroundCheckIfEnabled() override { center_.backgroundCheckIfEnabled(); }
    void check(bool userInitiated) override { center_.checkNow(userInitiated); }

private:
    UpdateCenterStandIn& center_;
};
}  // namespace

// The order of the members matters: settings is given the address of updates, so updates is built
// before it and destroyed after it.
struct SettingsAuxiliaryWindows::Windows {
    ShellUpdateChannel updates{UpdateCenterStandIn::shared()};
    settings::SettingsWindowController settings{settingsServices(&updates)};
    settings::AboutWindowController about{aboutServices()};

    static settings::SettingsServices settingsServices(settings::UpdateChannel* updates) {
        settings::SettingsServices s;
        s.updates = updates;
        // The login-item callbacks look the manager up when called, so building the windows does
        // not itself create it.
        s.setLoginItemEnabled = [](bool on) { LoginItemManager::shared().setEnabled(on); };
        s.loginItemEnabled = [] { return LoginItemManager::shared().isEnabled(); };
        s.loginItemUnknown = [] { return LoginItemManager::shared().whyNeitherOnNorOff(); };
        s.openURL = [](const QUrl& url) { platform::Workspace::shared().openURL(url); };
        s.clipboard = settings::engineClipboardHooks();
        return s;
    }
    static settings::AboutWindowController::Services aboutServices() {
        settings::AboutWindowController::Services s;
        s.openURL = [](const QUrl& url) { platform::Workspace::shared().openURL(url); };
        s.makerURL = makerURL;
        return s;
    }
};

AuxiliaryWindows& AuxiliaryWindows::shared() {
    // Tested before the static below, so while a replacement is in place the real windows are not
    // built by this call.
    if (current())
        return *current();
    // Built on first use and never released: the windows live as long as the
    // process, and a modal loop may still be running at quit.
    static SettingsAuxiliaryWindows* windows = new SettingsAuxiliaryWindows;
    return *windows;
}

void AuxiliaryWindows::setShared(AuxiliaryWindows* windows) { current() = windows; }

SettingsAuxiliaryWindows::SettingsAuxiliaryWindows() : windows_(std::make_unique<Windows>()) {}
// Defined here because unique_ptr needs the complete Windows type to delete it, and the header
// only declares it.
SettingsAuxiliaryWindows::~SettingsAuxiliaryWindows() = default;

void SettingsAuxiliaryWindows::showSettings() { windows_->settings.show(); }
void SettingsAuxiliaryWindows::showAbout() { windows_->about.show(); }

// The path is appended as it stands and needs its leading slash: "/contact-us/" names a page,
// while "contact-us/" would run on into the host name.
QUrl makerURL(const QString& path) { return QUrl(QStringLiteral("https://quelvo.com") + path); }
