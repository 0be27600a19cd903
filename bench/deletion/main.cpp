// The review sheet at scale: hands many small items to DeletionSheetViewModel
// as a page would, shows them in the sheet (offscreen), reviews them and
// removes them all from a fixture tree, timing each step and the longest
// GUI-thread stall in it; then one folder of many files, the removal of a
// single large item.
//
//   bench_deletion [items] [--burn] [--baseline OLD_BENCH_DELETION] [--events]
//
// items defaults to 100,000 (the junk page hands about 20,000). Every tenth
// item comes without a size, as a page hands a row it never measured, so the
// review measures it. --burn runs a second pass with every core loaded;
// --baseline runs an earlier build's bench_deletion with the same count.
#include "bench/common/Baseline.h"
#include "bench/common/CpuBurner.h"
#include "bench/common/PageSteps.h"
#include "bench/common/StallTicker.h"
#include "deletion/DeletionHistory.h"
#include "deletion/DeletionHistoryVM.h"
#include "deletion/DeletionSheetView.h"
#include "deletion/DeletionSheetViewModel.h"
#include "platform/Defaults.h"
#include "platform/Roots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// count files spread over folders of 1,000, each with a few bytes; returns
// their paths.
QList<QByteArray> makeTree(const QByteArray& root, int count) {
    QList<QByteArray> paths;
    paths.reserve(count);
    ::mkdir(root.constData(), 0755);
    const int rootFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
    int folderFd = -1;
    QByteArray folder;
    for (int i = 0; i < count; ++i) {
        if (i % 1000 == 0) {
            if (folderFd >= 0)
                ::close(folderFd);
            folder = "d" + QByteArray::number(i / 1000) + "-caché";
            ::mkdirat(rootFd, folder.constData(), 0755);
            folderFd = ::openat(rootFd, folder.constData(), O_RDONLY | O_DIRECTORY);
        }
        const QByteArray name = "파일-" + QByteArray::number(i) + ".cache";
        const int fd = ::openat(folderFd, name.constData(), O_CREAT | O_WRONLY, 0644);
        (void)!::write(fd, "cached", 6);
        ::close(fd);
        paths.append(root + '/' + folder + '/' + name);
    }
    if (folderFd >= 0)
        ::close(folderFd);
    ::close(rootFd);
    return paths;
}

QString ms(double v) { return QString::number(v, 'f', v < 10 ? 1 : 0) + QStringLiteral(" ms"); }

// "stall 12 ms (GUI CPU 3.1 ms, busiest turn 4.0 ms of GUI CPU)"
QString stall(const bench::StepResult& r) {
    return QStringLiteral("stall ") + ms(r.stallMs) + QStringLiteral(" (GUI CPU ") + ms(r.stallCpuMs) +
           QStringLiteral(", busiest turn ") + ms(r.busiestCpuMs) + QStringLiteral(" of GUI CPU)");
}

QString ratio(double v, double scanMs) {
    return QStringLiteral("%1x scan").arg(scanMs > 0 ? v / scanMs : 0.0, 0, 'f', 2);
}

using Step = bench::StepResult;

// Lets the loop settle (posted work of the previous step) before the next
// step's ticker starts.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

bool runPass(QTextStream& out, const QString& home, int count, const QString& label) {
    const QByteArray root = QFile::encodeName(home) + "/Caches-" + QFile::encodeName(label).replace(' ', '-');
    QElapsedTimer gen;
    gen.start();
    const QList<QByteArray> paths = makeTree(root, count);
    const QByteArray keep = QFile::encodeName(home) + "/keep-" + QFile::encodeName(label).replace(' ', '-');
    ::close(::open(keep.constData(), O_CREAT | O_WRONLY, 0644));
    const double scan = bench::engineScanMs(root);
    out << "[bench_deletion] " << label << ": made " << count << " files in " << gen.elapsed()
        << " ms; the engine's scan of them " << ms(scan) << Qt::endl;

    QList<DeletionSheetViewModel::DeletionItemInit> inits;
    inits.reserve(count);
    for (int i = 0; i < count; ++i) {
        DeletionSheetViewModel::DeletionItemInit init{FileURL::fromPath(paths.at(i)), QString(), QString(), 6};
        init.sizeToMeasure = i % 10 == 9;
        inits.append(init);
    }

    std::shared_ptr<DeletionSheetViewModel> vm;
    std::unique_ptr<DeletionSheetView> view;
    // The hand-over: the model is made from the page's list as the review
    // sheet makes it (on its worker for a long list) and the sheet is shown
    // over it, until the list is in.
    QElapsedTimer shownAfter;
    double shownMs = 0;
    const Step handOver = bench::timeStep(
        [&] {
            shownAfter.start();
            vm = inits.size() > DeletionSheetViewModel::kListOnWorkerItems
                     ? DeletionSheetViewModel::createOnWorker(BarModule::junkFiles, inits, true)
                     : DeletionSheetViewModel::create(BarModule::junkFiles, inits, true);
            view = std::make_unique<DeletionSheetView>(vm, nullptr, nullptr);
            view->resize(700, 500);
            view->show();
            shownMs = shownAfter.nsecsElapsed() / 1e6;
        },
        [&] { return vm->isListReady(); });
    // The review: the kinds read and the unknown sizes measured, the list
    // scrolled through and a few items unticked and ticked again.
    const Step review = bench::timeStep(
        [&] {},
        [&] {
            if (!vm->isReviewRead() || !vm->areSizesKnown())
                return false;
            QScrollBar* bar = view->listView()->verticalScrollBar();
            bar->setValue(bar->maximum());
            for (int i = 0; i < 200; ++i)
                vm->toggleItem(vm->items().at((i * 7919) % vm->items().size()).id);
            for (int i = 0; i < 200; ++i)
                vm->toggleItem(vm->items().at((i * 7919) % vm->items().size()).id);
            bar->setValue(0);
            return true;
        });
    settle();
    const Step removal = bench::timeStep([&] { view->triggerActionButton(); },
                               [&] { return vm->phase() == DeletionSheetViewModel::Phase::finished; });
    // The run's record is stored on the history's writer after the run.
    const Step history = bench::timeStep([] {}, [] { return !DeletionHistoryStore::isWriting(); });
    const bool recorded = DeletionHistoryStore::load().value(0).doneFiles.size() == count;
    const qsizetype done = vm->doneItems().size();
    const QString summary = view->summaryLabelText();
    settle();
    view.reset();
    vm.reset();
    settle();

    int left = 0;
    for (const QByteArray& p : paths) {
        struct stat st {};
        left += ::lstat(p.constData(), &st) == 0;
    }
    struct stat st {};
    const bool keptOutside = ::lstat(keep.constData(), &st) == 0;
    const bool ok = done == count && left == 0 && keptOutside && recorded;
    out << "[bench_deletion] " << label << ", " << count << " items: hand-over " << ms(handOver.ms) << " ("
        << ratio(handOver.ms, scan) << ", " << stall(handOver) << ", sheet shown after " << ms(shownMs)
        << "); review " << ms(review.ms) << " (" << ratio(review.ms, scan) << ", " << stall(review) << "); removal "
        << ms(removal.ms) << " (" << ratio(removal.ms, scan) << ", " << stall(removal) << "); history stored "
        << ms(history.ms) << " later (" << stall(history) << "); \"" << summary
        << "\"; all removed and recorded: " << (ok ? "yes" : "NO") << Qt::endl;
    out << "[bench_deletion] " << label << ": longest GUI-thread stall "
        << ms(std::max({handOver.stallMs, review.stallMs, removal.stallMs, history.stallMs}))
        << "; most GUI CPU in one turn "
        << ms(std::max({handOver.busiestCpuMs, review.busiestCpuMs, removal.busiestCpuMs, history.busiestCpuMs}))
        << Qt::endl;
    return ok;
}

// One folder of count files: the removal of one large item.
bool runFolder(QTextStream& out, const QString& home, int count) {
    const QByteArray folder = QFile::encodeName(home) + "/One folder";
    makeTree(folder, count);
    auto vm = DeletionSheetViewModel::create(BarModule::junkFiles,
                                             {{FileURL::fromPath(folder), QStringLiteral("Caches"), QString(), 0}}, true);
    bench::runUntil([&] { return vm->isReviewRead(); });
    const Step removal = bench::timeStep([&] { vm->startDeletion(); },
                               [&] { return vm->phase() == DeletionSheetViewModel::Phase::finished; });
    const bool ok = vm->doneItems().size() == 1;
    out << "[bench_deletion] one folder of " << count << " files: " << ms(removal.ms) << " ("
        << QString::number(count / (removal.ms / 1e3), 'f', 0) << " files/s, stall " << ms(removal.stallMs)
        << "), done: " << (ok ? "yes" : "NO") << Qt::endl;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bench::EventLogApplication app(argc, argv);
    const int count = bench::countArgument(argc, argv, 100000);
    const bool burn = bench::CpuBurner::requested(argc, argv);
    QTextStream out(stdout);
    if (const auto old = bench::baselineProgram(argc, argv))
        bench::runBaseline(*old, count, burn, out);

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tw-bench-deletion-XXXXXX"));
    const QString home = dir.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    platform::Roots::setHome(home);
    platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    platform::Defaults::setGroupSuiteForTesting(&group);
    group.set(QStringLiteral("settings.general.playSounds"), false);
    // Made at start-up in the app (the overview's history bar shows it).
    DeletionHistoryVM::shared();

    bool ok = runPass(out, home, count, QStringLiteral("burner off"));
    if (burn) {
        const bench::CpuBurner burner;
        out << "[bench_deletion] CPU burner on " << burner.threads() << " threads" << Qt::endl;
        ok = runPass(out, home, count, QStringLiteral("burner on")) && ok;
    }
    ok = runFolder(out, home, count) && ok;
    // The last run's record is stored before the defaults above go.
    DeletionHistoryStore::waitForWrites();
    return ok ? 0 : 1;
}
