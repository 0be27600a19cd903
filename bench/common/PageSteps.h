#pragma once

// The steps a results-page benchmark walks a page through (scan, sort,
// search, select-all, deleting everything), each timed with its own stall
// ticker; the CPU-burner pass; and the previous build's program run beside
// this one (--baseline OLD_PROGRAM).

#include "bench/common/CpuBurner.h"
#include "bench/common/StallTicker.h"
#include "deletion/DeletionSheetView.h"
#include "deletion/DeletionSheetViewModel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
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
        auto ticker = std::make_unique<StallTicker>();
        QElapsedTimer t;
        t.start();
        start();
        runUntil(done);
        const double ms = t.nsecsElapsed() / 1e6;
        // One more turn so a stall at the very end is seen by the ticker.
        QCoreApplication::processEvents();
        const double stall = ticker->longestMs();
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

// Deletes what a page hands to the review sheet through the real sheet, in
// three steps: the hand-over (the page's targets until the sheet has read
// them), the sheet's run, and Done (the page drops what was removed, until
// removed() holds).
inline void deleteThroughSheet(PageSteps& steps, const std::function<void()>& open,
                               const std::function<DeletionSheetViewModel*()>& model,
                               const std::function<bool()>& removed) {
    steps.run(QStringLiteral("hand-over"), open, [&] {
        DeletionSheetViewModel* m = model();
        return m && m->isReviewRead();
    });
    steps.run(
        QStringLiteral("sheet removes"), [&] { model()->startDeletion(); },
        [&] { return model()->phase() == DeletionSheetViewModel::Phase::finished; });
    steps.run(
        QStringLiteral("done, pruned"),
        [] {
            for (QWidget* w : QApplication::allWidgets())
                if (auto* sheet = qobject_cast<DeletionSheetView*>(w)) {
                    sheet->closeFromButton();
                    break;
                }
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
