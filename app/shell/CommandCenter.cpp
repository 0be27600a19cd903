/*
 * Hands each new value to setAndNotify together with its field and that field's own change signal.
 * The shared mailbox is created on first use and never deleted, so references to it stay valid
 * until the process ends.
 */
#include "app/shell/CommandCenter.h"

#include "ui/ModelWrites.h"

CommandCenter& CommandCenter::shared() {
    static CommandCenter* center = new CommandCenter;
    return *center;
}

void CommandCenter::setPendingOpenModule(std::optional<BarModule> module) {
    setAndNotify(pendingOpenModule_, module, this, &CommandCenter::pendingOpenModuleChanged);
}

void CommandCenter::setOpenSettings(bool value) {
    setAndNotify(openSettings_, value, this, &CommandCenter::openSettingsChanged);
}

void CommandCenter::setOpenAbout(bool value) {
    setAndNotify(openAbout_, value, this, &CommandCenter::openAboutChanged);
}

void CommandCenter::setRequestScanLeftovers(bool value) {
    setAndNotify(requestScanLeftovers_, value, this, &CommandCenter::requestScanLeftoversChanged);
}
