#include "system/PollingControl.h"

namespace {
PollingControl*& current() {
    static PollingControl* control = nullptr;
    return control;
}
}  // namespace

PollingControl& PollingControl::shared() {
    static PollingControlStandIn standIn;
    return current() ? *current() : standIn;
}

void PollingControl::setShared(PollingControl* control) { current() = control; }
