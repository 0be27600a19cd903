#include "app/shell/LoginItemManager.h"

// Placeholder until the autostart entry is written.
LoginItemManager& LoginItemManager::shared() {
    static LoginItemManager manager;
    return manager;
}

void LoginItemManager::setEnabled(bool) {}

void LoginItemManager::syncFromSettings() {}
