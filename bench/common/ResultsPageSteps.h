#pragma once

// The steps a results-page benchmark walks a page through (scan, sort,
// search, select-all, deleting everything), each timed with its own stall
// ticker; the CPU-burner pass; and the previous build's program run beside
// this one (--baseline OLD_PROGRAM).

#include "bench/common/CpuBurner.h"
#include "bench/common/StallTicker.h"
#include "deletion/ReviewSheet.h"
#include "deletion/DeletionSheetViewModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QTimer>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// One pass over the steps: each step's time and longest GUI-thread stall.
class PageSteps final {
public:
    PageSteps(QTextStream& out, QString tag, QString pass) : out_(out), tag_(std::move(tag)), pass_(std::move(pass)) {}

    // Starts the step, runs the event loop until done() holds and prints the
    // time and the longest stall seen meanwhile. Returns the milliseconds.
    double run(const QString& name, const std::function<void()>& start, const std::function<bool()>& done,
               const QString& note = QString()) {
        // A 1 ms ticker whose first gap counts from the start of the step:
        // work done at once by start() is a stall too.
        QElapsedTimer clock;
        clock.start();
        qint64 last = 0;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longest = std::max(longest, now - last);
            last = now;
        });
        ticker.start(1);
        start();
        runUntil(done);
        const double ms = clock.nsecsElapsed() / 1e6;
        // Until the next tick, so a stall at the very end is seen.
        const qint64 ticks = last;
        while (last == ticks)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const double stall = longest / 1e6;
        longest_ = std::max(longest_, stall);
        out_ << tag_ << ' ' << pass_ << ": " << qSetFieldWidth(16) << Qt::left << name << qSetFieldWidth(0)
             << QString::number(ms, 'f', 1) << " ms, longest GUI stall " << QString::number(stall, 'f', 1) << " ms"
             << (note.isEmpty() ? QString() : QStringLiteral(" (") + note + u')') << Qt::endl;
        return ms;
    }

    double longestStallMs() const { return longest_; }
    void summary() {
        out_ << tag_ << ' ' << pass_ << ": longest GUI-thread stall over every step "
             << QString::number(longest_, 'f', 1) << " ms (target 16 ms)" << Qt::endl;
    }

private:
    QTextStream& out_;
    QString tag_;
    QString pass_;
    double longest_ = 0;
};

// The review sheet's model standing in for the sheet: what a page hands over
// becomes the model's items, and the page hears of the removed paths as the
// sheet would tell it. The sheet's own list is left out: these benchmarks
// measure the pages.
struct SheetRun {
    std::shared_ptr<DeletionSheetViewModel> model;
    std::function<void(const QList<QByteArray>&)> finalized;
    std::function<void()> closed;

    // A page's deletion presenter that fills this run.
    template <class Page, class Items>
    std::function<void(Page*, const Items&, std::function<void(const QList<QByteArray>&)>, std::function<void()>)>
    presenter(BarModule module) {
        return [this, module](Page*, const Items& items, std::function<void(const QList<QByteArray>&)> onFinalized,
                              std::function<void()> onClose) {
            model = DeletionSheetViewModel::create(module, deletion::deletionItemInits(items), true);
            finalized = std::move(onFinalized);
            closed = std::move(onClose);
        };
    }
};

// Deletes what the page hands over in three steps: the hand-over (the page's
// targets until the model has read them), the model's run, and Done (the
// page drops what was removed, until removed() holds).
inline void deleteThroughModel(PageSteps& steps, const std::function<void()>& open,
                               const std::function<DeletionSheetViewModel*()>& model,
                               const std::function<void(const QList<QByteArray>&)>& finish,
                               const std::function<bool()>& removed) {
    steps.run(QStringLiteral("hand-over"), open, [&] {
        DeletionSheetViewModel* m = model();
        return m && m->isReviewRead();
    });
    steps.run(
        QStringLiteral("removal"), [&] { model()->startDeletion(); },
        [&] { return model()->phase() == DeletionSheetViewModel::Phase::finished; });
    steps.run(
        QStringLiteral("done, pruned"),
        [&] {
            QList<QByteArray> done;
            for (const DeletionSheetViewModel::Item& item : model()->doneItems())
                done.append(item.url.path());
            finish(done);
        },
        removed);
}

// The value after `flag` in argv, if any.
inline std::optional<std::string> flagValue(int argc, char** argv, const char* flag) {
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], flag) == 0)
            return std::string(argv[i + 1]);
    return std::nullopt;
}

// argv without the flags (--burn, --baseline X): the positional arguments.
inline std::vector<std::string> positional(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--burn") == 0)
            continue;
        if (std::strcmp(argv[i], "--baseline") == 0) {
            ++i;
            continue;
        }
        out.emplace_back(argv[i]);
    }
    return out;
}

// Runs the earlier build's program of the same benchmark with the same
// positional arguments (and a CPU burner around it when burn is set), and
// prints its lines marked "before:".
inline void runBaseline(QTextStream& out, const std::string& program, const std::vector<std::string>& args,
                        bool burn) {
    QStringList list;
    for (const std::string& a : args)
        list << QString::fromStdString(a);
    std::unique_ptr<CpuBurner> burner;
    if (burn)
        burner = std::make_unique<CpuBurner>();
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QElapsedTimer t;
    t.start();
    p.start(QString::fromStdString(program), list);
    p.waitForFinished(-1);
    const double seconds = t.nsecsElapsed() / 1e9;
    const QString label = burn ? QStringLiteral("before (burner on): ") : QStringLiteral("before: ");
    for (const QByteArray& line : p.readAll().split('\n'))
        if (!line.isEmpty())
            out << label << QString::fromLocal8Bit(line) << Qt::endl;
    out << label << "whole run " << QString::number(seconds, 'f', 2) << " s, exit " << p.exitCode() << Qt::endl;
}

}  // namespace bench
