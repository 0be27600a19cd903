#include "app/shell/AppDelegate.h"
#include "app/shell/CommandCenter.h"
#include "app/window/SectionsWindow.h"
#include "platform/MainThread.h"
#include "app/shell/SettingsDefaults.h"
#include "platform/Roots.h"
#include "ui/UserPresencePrompt.h"

#include <QApplication>

int main(int argc, char** argv) {
    platform::AppIdentity::setBundleIdentifier(QStringLiteral("com.quelvo.Tarnwick"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setDesktopFileName(QStringLiteral("com.quelvo.Tarnwick"));
    // Both applications register the shared settings table before any window exists.
    registerSettingsDefaults();
    // Protected vault passwords are released after the account password is confirmed here.
    ui::UserPresencePrompt::install();
    // The delegate decides about quitting when the last window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    AppDelegate delegate;
    delegate.applicationWillFinishLaunching();

    SectionsWindow window(CommandCenter::shared());
    QObject::connect(&window, &SectionsWindow::closed, &delegate, [&delegate] {
        // Asked once the close has finished, so the closed window no longer counts.
        platform::MainThread::post(&delegate, [&delegate] {
            if (delegate.applicationShouldTerminateAfterLastWindowClosed())
                QApplication::quit();
        });
    });

    if (delegate.applicationDidFinishLaunching() == AppDelegate::LaunchOutcome::terminates)
        return 0;
    window.show();
    return app.exec();
}
