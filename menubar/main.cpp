#include "menubar/MainAppLauncher.h"
#include "menubar/MenubarApplication.h"
#include "app/shell/AppSymbols.h"
#include "app/shell/SettingsDefaults.h"
#include "platform/Roots.h"
#include "ui/LibraryLogging.h"
#include "ui/UserPresencePrompt.h"

#include <QApplication>

int main(int argc, char** argv) {
    platform::AppIdentity::setBundleIdentifier(MenubarApplication::bundleIdentifier);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TarnwickMenubar"));
    // Both applications register the shared settings table before any window exists.
    ui::routeLibraryMessages();
    registerSettingsDefaults();
    installBundledSymbols();
    // Protected vault passwords are released after the account password is confirmed here.
    ui::UserPresencePrompt::install();
    // An accessory application: no window of its own, it lives in the tray.
    QApplication::setQuitOnLastWindowClosed(false);

    MenubarApplication shell(MainAppLauncher::shared());
    if (!shell.applicationDidFinishLaunching())
        return 0;
    return app.exec();
}
