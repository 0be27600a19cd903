#include "app/shell/CommandCenter.h"

CommandCenter& CommandCenter::shared() {
    static CommandCenter* center = new CommandCenter;
    return *center;
}

void CommandCenter::setPendingOpenModule(std::optional<BarModule> module) {
    if (pendingOpenModule_ == module)
        return;
    pendingOpenModule_ = module;
    emit pendingOpenModuleChanged();
}

void CommandCenter::setOpenSettings(bool value) {
    if (openSettings_ == value)
        return;
    openSettings_ = value;
    emit openSettingsChanged();
}

void CommandCenter::setOpenAbout(bool value) {
    if (openAbout_ == value)
        return;
    openAbout_ = value;
    emit openAboutChanged();
}

void CommandCenter::setRequestScanLeftovers(bool value) {
    if (requestScanLeftovers_ == value)
        return;
    requestScanLeftovers_ = value;
    emit requestScanLeftoversChanged();
}
