#pragma once

#include "deletion/DeletionHistory.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Trash.h"
#include "ui/Sound.h"
#include "tests/common/TestSupport.h"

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

// Records the sounds asked for instead of playing them.
class RecordingPlayer final : public SoundPlayer {
public:
    QStringList played;
    bool play(const QString& name, double) override {
        played << name;
        return true;
    }
};

// The home Trash, except for the paths it is told to refuse.
class RefusingTrash final : public platform::Trash {
public:
    QSet<QByteArray> refuse;
    platform::TrashResult moveToTrashAt(int parentFd, const QByteArray& name, const QByteArray& parentPath,
                                        const QByteArray& originalName) override {
        if (!refuse.contains(parentPath + '/' + originalName))
            return home.moveToTrashAt(parentFd, name, parentPath, originalName);
        platform::TrashResult r;
        r.error = QStringLiteral("Permission denied.");
        r.errorCode = EACCES;
        return r;
    }
    using Trash::moveToTrash;
    platform::HomeTrash home;
};

inline FileURL url(const char* path) { return FileURL::fromPath(QByteArray(path)); }

// A run record with its totals summed from the maps.
inline DeletionHistoryRecord historyRecord(double createdAt, FileSizeMap done, FileSizeMap failed = {},
                                           BarModule module = BarModule::junkFiles) {
    DeletionHistoryRecord r;
    r.id = QUuid::createUuid();
    r.createdAt = createdAt;
    r.module = module;
    r.doneFiles = std::move(done);
    r.failedFiles = std::move(failed);
    for (qint64 v : r.doneFiles)
        r.totalDoneBytes += v;
    for (qint64 v : r.failedFiles)
        r.totalFailedBytes += v;
    return r;
}

}  // namespace tw::test
