#pragma once

#include "menubar/inbox/RemovedAppsCollector.h"
#include "menubar/popover/MenubarPopoverRoot.h"

#include <QPointer>

class AppIconCache;
class AppUninstallMonitor;
class MenubarAppDelegate;
class UninstallInboxVM;

// Connects the halves of the menu-bar application: the panel's content is
// the popover root over the delegate's model and router, with the gear menu,
// the clipboard card and the inbox of removed applications; the removal road
// (monitor, collector, inbox) follows the delegate's launch, status item,
// settings and quit.
class MenubarWiring final {
public:
    // Nulls mean the process-wide instances; tests give their own.
    struct Services {
        AppUninstallMonitor* monitor = nullptr;
        AppIconCache* icons = nullptr;
        UninstallInboxVM* inbox = nullptr;
        RemovedAppsCollector::Services collector;
        // The popover's further shared objects; its model, router and
        // launcher are always the delegate's.
        popover::PopoverEnvironment environment;
    };

    // Installs the hooks and the content factory; call before the delegate's launch.
    static void install(MenubarAppDelegate& delegate, Services services);
    static void install(MenubarAppDelegate& delegate) { install(delegate, Services()); }

    // The collector the launch made (null before it, or after the delegate is gone).
    static RemovedAppsCollector* collector(const MenubarAppDelegate& delegate);
};
