/*
 * A scan started on the model only leaves a Call in the fake source; the test plays the scanner by
 * invoking that call's progress and done. Work the model hands to the background runs at once or
 * waits in a queue for runBackground(), and settle() then delivers what was posted to the main
 * thread. load() goes round all of this.
 */
#pragma once

// A scan source the tests answer by hand, and a model wired to it with a
// settable clock and background work that runs when the test says.
#include "features/largeold/LargeOldVM.h"
#include "platform/MainThread.h"

#include <QCoreApplication>
#include <QPointer>

#include <deque>

namespace tw::test::largeold {

class FakeSource final : public LargeOldScanSource {
public:
    struct Call {
        QString root;
        std::function<qint64()> minimum;
        // Becomes null by itself if the object is destroyed before the test answers.
        QPointer<QObject> context;
        Progress progress;
        Done done;
    };

    void scan(const QString& root, std::function<qint64()> minimumBytes, QObject* context, Progress progress,
              Done done) override {
        calls.push_back({root, std::move(minimumBytes), context, std::move(progress), std::move(done)});
    }
    void requestCancel() override { ++cancels; }
    int markDeleted(const QList<QByteArray>& paths) override {
        marked.append(paths);
        return int(paths.size());
    }

    // Another scan can move the entries, so tests copy a Call they want to use later.
    std::vector<Call> calls;
    int cancels = 0;
    QList<QByteArray> marked;
};

struct Harness {
    std::shared_ptr<FakeSource> source = std::make_shared<FakeSource>();
    QDateTime now = QDateTime(QDate(2026, 6, 15), QTime(10, 0), Qt::LocalTime);
    std::deque<std::function<void()>> background;
    bool runAtOnce = true;
    // Declared last and so destroyed first, while the clock and queue its services reach through
    // the harness still exist.
    std::unique_ptr<LargeOldVM> vm;

    Harness() {
        LargeOldServices s;
        s.resolveRoot = [](const TWRootChoice& c) -> std::optional<QString> {
            // No root, so a scan with this choice never reaches the source.
            if (c.kind() == TWRootChoice::Kind::chooseFolderPlaceholder)
                return std::nullopt;
            return c.kind() == TWRootChoice::Kind::folder ? c.payload() : QStringLiteral("/home/sample");
        };
        s.source = source;
        s.now = [this] { return now; };
        s.runInBackground = [this](std::function<void()> task) {
            if (runAtOnce)
                task();
            else
                background.push_back(std::move(task));
        };
        vm = std::make_unique<LargeOldVM>(std::move(s));
    }

    void runBackground() {
        while (!background.empty()) {
            auto t = std::move(background.front());
            // Taken off the queue before it runs, so a task may add others; the loop runs those
            // too.
            background.pop_front();
            t();
        }
    }
    static void settle() {
        // Several passes, as an event can post main-thread work and that work can post events.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            platform::MainThread::drain();
        }
    }
    // Loads files straight into the model, as a finished scan would.
    void load(const std::vector<LargeOldRecord>& records) {
        // Nothing is ignored here, and ids are counted on from 0, so the first record gets id 1.
        vm->applyResults(LargeOldVM::keepFiles(records, vm->appminBytes(), {}, 0));
    }
    QStringList visibleNames() const {
        QStringList out;
        for (auto i : vm->visibleFiles())
            out << vm->files()[i].name;
        return out;
    }
};

inline constexpr qint64 MiB = 1024 * 1024;

inline LargeOldRecord record(const QByteArray& path, qint64 size, std::optional<QDateTime> mtime = std::nullopt,
                             std::optional<QString> uti = std::nullopt) {
    LargeOldRecord r;
    r.path = path;
    r.size = size;
    if (mtime)
        r.mtimeMs = mtime->toMSecsSinceEpoch();
    r.uti = std::move(uti);
    return r;
}

}  // namespace tw::test::largeold
