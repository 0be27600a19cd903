#include "app/shell/AppSymbols.h"
#include "app/shell/SettingsDefaults.h"
#include "menubar/MenubarWiring.h"
#include "menubar/shell/MenubarAppDelegate.h"
#include "menubar/shell/PanelBus.h"
#include "menubar/shell/PlatformChoice.h"
#include "platform/EarlierLayout.h"
#include "platform/Roots.h"
#include "system/PollingControl.h"
#include "system/SystemPollingController.h"
#include "ui/LibraryLogging.h"
#include "ui/PasswordField.h"
#include "ui/ScreenFit.h"
#include "ui/UserPresencePrompt.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>

#include <cstdio>
#include <cstring>

namespace {

// "TarnwickMenubar --toggle-panel": asks the running instance to open or
// close its panel (for sessions without a tray, or a key binding).
int togglePanelOfRunningInstance() {
    QDBusMessage call = QDBusMessage::createMethodCall(MenubarAppDelegate::bundleIdentifier,
                                                       PanelBusAdaptor::objectPath(),
                                                       PanelBusAdaptor::interfaceName(), QStringLiteral("Toggle"));
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "[Menubar] cannot reach the menu-bar application: %s\n",
                     qPrintable(reply.errorMessage()));
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--toggle-panel") == 0) {
        QCoreApplication app(argc, argv);
        return togglePanelOfRunningInstance();
    }
    requestClipboardCapablePlatform();
    platform::AppIdentity::setBundleIdentifier(MenubarAppDelegate::bundleIdentifier);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TarnwickMenubar"));
    QApplication::setDesktopFileName(MenubarAppDelegate::bundleIdentifier);
    ui::routeLibraryMessages();
    // Every window of the application inside the screen's visible frame.
    ui::keepEveryWindowOnScreen(&app);
    // The bus name comes before the rest of the start-up: whoever calls the
    // menu bar waits for it, and a second copy ends here, before it has moved
    // or written a file.
    MenubarAppDelegate delegate;
    if (delegate.claimBusName() == MenubarAppDelegate::LaunchOutcome::terminates)
        return 0;
    // Files an earlier version kept under ~/Library move before any is opened.
    platform::EarlierLayout::moveOwnFiles();
    // Both applications register the shared settings table before any window exists.
    registerSettingsDefaults();
    installBundledSymbols();
    // Protected vault passwords are released after the account password is confirmed here.
    ui::UserPresencePrompt::install();
    // No character typed into a password field reaches the accessibility bus.
    ui::guardSecretFields();
    PollingControl::setShared(&SystemPollingController::shared());

    MenubarWiring::install(delegate);
    if (delegate.applicationDidFinishLaunching() == MenubarAppDelegate::LaunchOutcome::terminates)
        return 0;
    return app.exec();
}
