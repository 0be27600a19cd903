#pragma once

#include "platform/Notifications.h"

#include <QString>
#include <QUuid>

namespace tw::test {

// Test processes share one session bus: what one posts through the default
// centre (a shortcut saved, a setting changed, the window ready) must not
// reach another, which may be waiting for the same name from a process of
// its own. Called before the default centre's first use.
inline void useOwnNotificationChannel() {
    platform::DistributedNotificationCenter::setDefaultChannelForTesting(
        QStringLiteral("p") + QUuid::createUuid().toString(QUuid::Id128).left(16));
}

}  // namespace tw::test
