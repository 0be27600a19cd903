#pragma once

#include "platform/Defaults.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <functional>

namespace tw::test {

// The app-group suite in memory and the test clock at a fixed date, for the
// life of the object.
class HistoryEnvironment {
public:
    explicit HistoryEnvironment(QDateTime wallStart = QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::LocalTime))
        : clock(wallStart) {
        platform::Defaults::setGroupSuiteForTesting(&group);
        platform::Clock::setCurrent(&clock);
    }
    ~HistoryEnvironment() {
        platform::MainThread::drain();
        platform::Clock::setCurrent(nullptr);
        platform::Defaults::resetForTesting();
    }
    HistoryEnvironment(const HistoryEnvironment&) = delete;
    HistoryEnvironment& operator=(const HistoryEnvironment&) = delete;

    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    platform::TestClock clock;
};

// Runs GUI-thread events until pred holds; the limit only turns a hang into
// a failure.
inline bool pumpUntil(const std::function<bool()>& pred, int limitMs = 20000) {
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

}  // namespace tw::test
