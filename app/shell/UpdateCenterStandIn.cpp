#include "app/shell/UpdateCenterStandIn.h"

#include "platform/MainThread.h"

UpdateCenterStandIn& UpdateCenterStandIn::shared() {
    static UpdateCenterStandIn* center = new UpdateCenterStandIn;
    return *center;
}

void UpdateCenterStandIn::setRemoteNewerVersion(std::optional<QString> version) {
    if (remoteNewerVersion_ == version)
        return;
    remoteNewerVersion_ = std::move(version);
    emit remoteNewerVersionChanged();
}

void UpdateCenterStandIn::checkForUpdates() {
    lastCheckedAt_ = platform::Clock::current().wallNow();
    emit checked();
}
