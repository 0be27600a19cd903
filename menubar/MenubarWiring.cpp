/*
 * Joins the delegate, the removal monitor, the icon cache, the inbox and the popover through
 * closures. install() runs none of the removal work itself: it stores hooks and a content factory
 * on the delegate, and the launch hook later creates the collector as the delegate's child. The
 * other hooks look that child up again when they run and do nothing without it. Removals pass from
 * the monitor through the collector to the inbox, and the collector's signals move the panel
 * between its pages.
 */
#include "menubar/MenubarWiring.h"

#include "menubar/MainAppLauncher.h"
#include "menubar/inbox/AppIconCache.h"
#include "menubar/inbox/AppUninstallMonitor.h"
#include "menubar/inbox/UninstallInboxQuickView.h"
#include "menubar/inbox/UninstallInboxVM.h"
#include "menubar/shell/ClipboardCard.h"
#include "menubar/shell/GearMenu.h"
#include "menubar/shell/MenubarAppDelegate.h"

namespace {

// The delegate and the inbox are captured by reference and must outlive the panel content. The
// collector is held by a QPointer, which turns null if it goes first.
popover::PopoverParts makeParts(MenubarAppDelegate& delegate, UninstallInboxVM& inbox,
                                QPointer<RemovedAppsCollector> collector) {
    popover::PopoverParts parts;
    parts.makeGearButton = [](const popover::GearActions& actions) -> QWidget* {
        return new GearMenuButton(200, {actions.about, actions.feedback, actions.settings, actions.quit});
    };
    parts.makeClipboardCard = [&delegate]() -> QWidget* {
        if (ClipboardCardSource* source = delegate.clipboardSource())
            return new ClipboardCardView(*source);
        return new QWidget;  // before launch or after quit: no recorder to show
    };
    parts.makeInboxPage = [&inbox, collector](const popover::InboxCallbacks& callbacks) -> QWidget* {
        // Copied out, because callbacks is a reference parameter while the view's closure runs
        // later, on a click.
        auto open = callbacks.onOpenMainAndScan;
        return new UninstallInboxQuickView(inbox, callbacks.onBack, callbacks.onClose,
                                           [open, collector](const QList<PendingApp>& apps) {
                                               // The root writes the hand-over file through this
                                               // closure, then sends the scan request itself.
                                               const auto writeHandOver = [collector, apps] {
                                                   if (collector)
                                                       collector->handOver(apps);
                                               };
                                               // With an opener, writing is left to it, so that the
                                               // file is there before the request goes out. Without
                                               // one, the file is still written but no request
                                               // follows.
                                               if (open)
                                                   open(writeHandOver);
                                               else
                                                   writeHandOver();
                                           });
    };
    return parts;
}

}  // namespace

// Searches by type among the direct children, so it depends on the launch hook giving the
// collector the delegate as parent.
RemovedAppsCollector* MenubarWiring::collector(const MenubarAppDelegate& delegate) {
    return delegate.findChild<RemovedAppsCollector*>(QString(), Qt::FindDirectChildrenOnly);
}

void MenubarWiring::install(MenubarAppDelegate& delegate, Services services) {
    AppUninstallMonitor* monitor = services.monitor ? services.monitor : &AppUninstallMonitor::shared();
    AppIconCache* icons = services.icons ? services.icons : &AppIconCache::shared();
    UninstallInboxVM* inbox = services.inbox ? services.inbox : &UninstallInboxVM::shared();
    // The panel sends the scan request after the hand-over file is written;
    // the collector must not send a second one.
    RemovedAppsCollector::Services collectorServices = services.collector;
    // Only an unset function is replaced; one supplied by the caller stays in force.
    if (!collectorServices.requestScanLeftovers)
        collectorServices.requestScanLeftovers = [] {};
    const popover::PopoverEnvironment environment = services.environment;
    MenubarAppDelegate* d = &delegate;

    MenubarAppDelegate::Hooks hooks;
    // Pointers and services are captured by value, since install() has returned by the time the
    // hook runs.
    hooks.didFinishLaunching = [d, monitor, icons, inbox, collectorServices] {
        // Icons have to be rendered while the bundles are still on disk, so the cache starts
        // before removals are attended to.
        icons->start();
        auto* collector = new RemovedAppsCollector(*inbox, collectorServices, nullptr, d);
        collector->attach(*monitor);
        QObject::connect(collector, &RemovedAppsCollector::showInboxRequested, d, [d](bool show) {
            d->router().setRoute(PanelRouter::Route::uninstallInbox);
            // The route is already set, so a panel opened here starts on the inbox. It needs a
            // status item to open at, and one already shown is left open.
            if (show && d->panelController() && !d->panelController()->isShown() && d->statusItem())
                d->panelController()->show(d->statusItem());
            d->panelNeedsResize();
        });
        QObject::connect(collector, &RemovedAppsCollector::inboxEmptied, d, [d] {
            // An emptied inbox sends the user back only from the inbox page; another page stays as
            // it is.
            if (d->router().route() != PanelRouter::Route::uninstallInbox)
                return;
            d->router().setRoute(PanelRouter::Route::overview);
            d->panelNeedsResize();
        });
    };
    // The delegate applies the setting at launch and on every settings change.
    hooks.setUninstallMonitorEnabled = [monitor](bool enabled) {
        // Both calls are queued and do nothing when the monitor is already in that state, so
        // applying the same setting twice is harmless.
        if (enabled)
            monitor->start();
        else
            monitor->stop();
    };
    // The result tells whether removals are still pending after the drop; without a collector it
    // is false.
    hooks.dropReinstalledApps = [d] {
        RemovedAppsCollector* collector = MenubarWiring::collector(*d);
        if (!collector)
            return false;
        collector->dropReinstalledApps();
        return !collector->pendingUninstalls().isEmpty();
    };
    hooks.flushPendingUninstalls = [d] {
        if (RemovedAppsCollector* collector = MenubarWiring::collector(*d))
            collector->flushPendingUninstalls(true);
    };
    hooks.cleanupFinished = [d](const QVariantMap& userInfo) {
        if (RemovedAppsCollector* collector = MenubarWiring::collector(*d))
            collector->handleCleanupFinished(userInfo);
    };
    hooks.willTerminate = [monitor, icons] {
        // The monitor's shutdown waits for its worker.
        monitor->shutdown();
        icons->shutdown();
    };
    delegate.setHooks(std::move(hooks));

    delegate.setContentFactory([d, inbox, environment](std::function<void()> onClose) -> QWidget* {
        // A fresh copy for each panel, with the collector looked up at the same moment: content
        // built before the launch gets a null one.
        popover::PopoverEnvironment env = environment;
        env.vm = &d->overviewViewModel();
        env.router = &d->router();
        env.launcher = &d->launcher();
        return new MenubarPopoverRoot(std::move(onClose), env,
                                      makeParts(*d, *inbox, QPointer<RemovedAppsCollector>(collector(*d))));
    });
}
