#include "app/shell/UpdateCenterStandIn.h"

#include "platform/MainThread.h"
#include "ui/ModelWrites.h"

UpdateCenterStandIn& UpdateCenterStandIn::shared() {
    static UpdateCenterStandIn* center = new UpdateCenterStandIn;
    return *center;
}

void UpdateCenterStandIn::setRemoteNewerVersion(std::optional<QString> version) {
    setAndNotify(remoteNewerVersion_, std::move(version), this, &UpdateCenterStandIn::remoteNewerVersionChanged);
}

void UpdateCenterStandIn::checkForUpdates() {
    lastCheckedAt_ = platform::Clock::current().wallNow();
    emit checked();
}
