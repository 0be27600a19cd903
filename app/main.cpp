#include "app/shell/AppDelegate.h"
#include "app/shell/AppSymbols.h"
#include "app/shell/SettingsDefaults.h"
#include "app/shell/UpdateCenterStandIn.h"
#include "app/window/MainWindow.h"
#include "deletion/DeletionSheetView.h"
#include "platform/MainThread.h"
#include "platform/EarlierLayout.h"
#include "platform/Roots.h"
#include "features/overview/OverviewViewModel.h"
#include "system/PollingControl.h"
#include "system/SystemPollingController.h"
#include "ui/AfterFirstPaint.h"
#include "ui/FirstFrameProbe.h"
#include "ui/LibraryLogging.h"
#include "ui/PasswordField.h"
#include "ui/UserPresencePrompt.h"

#include <QApplication>

int main(int argc, char** argv) {
    platform::AppIdentity::setBundleIdentifier(QStringLiteral("com.quelvo.Tarnwick"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setApplicationVersion(QStringLiteral(TW_SHORT_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.quelvo.Tarnwick"));
    // Both applications register the shared settings table before any window exists.
    ui::routeLibraryMessages();
    // Files an earlier version kept under ~/Library move before any is opened.
    platform::EarlierLayout::moveOwnFiles();
    registerSettingsDefaults();
    installBundledSymbols();
    // Protected vault passwords are released after the account password is confirmed here.
    ui::UserPresencePrompt::install();
    // No character typed into a password field reaches the accessibility bus.
    ui::guardSecretFields();
    // The delegate decides about quitting when the last window closes.
    QApplication::setQuitOnLastWindowClosed(false);

    // The window's page changes steer the one sampler of live readings.
    PollingControl::setShared(&SystemPollingController::shared());

    AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    // The bus name is claimed before the window is built: a second copy hands
    // over to the running one without building a window of its own.
    if (delegate.applicationDidFinishLaunching() == AppDelegate::LaunchOutcome::terminates)
        return 0;

    MainWindow window;
    QObject::connect(&window, &MainWindow::closed, &delegate, [&delegate] {
        // Asked once the close has finished, so the closed window no longer counts.
        platform::MainThread::post(&delegate, [&delegate] {
            if (delegate.applicationShouldTerminateAfterLastWindowClosed())
                QApplication::quit();
        });
    });

    // Once the window's first frame is on screen: the update checks, and the
    // metric groups the sampler starts with (the window sets memory itself).
    ui::afterFirstPaint(&window, [&window] {
        // Items a removal cut short left under a private name.
        DeletionSheetView::recoverSetAsideItems(&window);
        UpdateCenterStandIn::shared().backgroundCheckIfEnabled();
        UpdateCenterStandIn::shared().refreshRemoteHint();
        // The groups follow the machine's facts, which the Overview reads
        // once its first frame is drawn: set now, and again as they come.
        OverviewViewModel& overview = OverviewViewModel::shared();
        const auto setGroups = [&overview] {
            PollingControl::shared().setOptions(overview.state().hasInternalBattery ? 13 : 15);
        };
        setGroups();
        QObject::connect(&overview, &OverviewViewModel::changed, &window, setGroups);
    });
    // Installed last, so it sees the first paint before the work above is queued.
    ui::reportFirstFrame(&window);
    window.show();
    return app.exec();
}
