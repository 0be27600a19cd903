#pragma once

#include "modules/SidebarItem.h"
#include "system/PollingControl.h"

// The sampling that a section needs: memory only on Optimize, realtime
// activity on Overview and Optimize, background activity elsewhere.
inline void applySectionPolling(PollingControl& sp, SidebarItem item) {
    sp.setMemoryModeOnMain(PollingControl::MemoryMode::off);
    sp.setOptions(sp.options() & ~PollingControl::memory);
    if (item == SidebarItem::optimize) {
        sp.setMemoryModeOnMain(PollingControl::MemoryMode::full);
        sp.setOptions(sp.options() | PollingControl::memory);
    }
    sp.setActivityOnMain(PollingControl::Activity::background);
    if (item == SidebarItem::overview || item == SidebarItem::optimize)
        sp.setActivityOnMain(PollingControl::Activity::realtime);
}
