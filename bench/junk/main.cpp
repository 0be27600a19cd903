// Walks the junk page (on screen, off-screen platform) through a scan of a
// generated home of junk, the sizing of every item (by the descriptor walk), two sorts, a search,
// select-all and the deletion of everything through the review sheet, on a
// fresh home for each pass; prints each step's time and the longest stall of
// the GUI thread, and the ratio of time-to-results to the engine's own scan
// of the same home.
//
//   bench_junk [entries] [--burn] [--baseline OLD_BENCH_JUNK] [--events]
//
// --burn runs a second pass with every core loaded by a CPU burner;
// --baseline runs an earlier build's bench_junk with the same entries.
#include "bench/common/PageSteps.h"
#include "features/junk/JunkCleanupView.h"
#include "platform/Defaults.h"
#include "platform/Roots.h"
#include "ui/Helpers.h"
#include "tests/features/junk/JunkSampleTree.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>

using namespace junk;

namespace {

using junksample::folder;
using junksample::sized;

// About `entries` junk entries: top-level items of the caches and logs,
// rows of the developer and browser groups, simulator devices and language
// folders. Returns the number made.
int makeHome(const QString& home, const QString& system, int entries) {
    int made = 0;
    auto h = [&](const QString& rel) { return home + QLatin1Char('/') + rel; };
    auto s = [&](const QString& rel) { return system + QLatin1Char('/') + rel; };
    const int part = entries / 10;
    for (int i = 0; i < 3 * part; ++i, ++made) {  // user caches: folders with a few files, and files
        if (i % 3 == 0)
            sized(h(QStringLiteral("Library/Caches/cache-%1.db").arg(i)), 4096);
        else
            for (int k = 0; k < 3; ++k)
                sized(h(QStringLiteral("Library/Caches/com.vendor.app%1/blob-%2").arg(i).arg(k)), 4096);
    }
    for (int i = 0; i < part; ++i, ++made)
        sized(h(QStringLiteral("Library/Logs/app-%1.log").arg(i)), 4096);
    for (int i = 0; i < part; ++i, ++made)
        sized(h(QStringLiteral("Library/Developer/Xcode/DerivedData/Project%1-abcdef/Build/x.o").arg(i)), 8192);
    for (int i = 0; i < part; ++i, ++made)
        sized(h(QStringLiteral("Library/Caches/Google/Chrome/Default/Cache/f_%1").arg(i, 6, 10, QLatin1Char('0'))), 4096);
    for (int i = 0; i < part; ++i, ++made)
        sized(s(QStringLiteral("Library/Caches/com.system.cache%1/c").arg(i)), 4096);
    for (int i = 0; i < part; ++i, ++made)
        sized(s(QStringLiteral("private/var/log/daemon-%1.log").arg(i)), 4096);
    for (int i = 0; i < 100; ++i, ++made)
        sized(h(QStringLiteral("Library/Developer/CoreSimulator/Devices/DEVICE-%1/data/x").arg(i)), 8192);
    const QStringList langs{"de", "fr", "it", "ja", "ko", "nl", "pt", "ru", "sv", "zh-Hans"};
    for (int a = 0; made < entries; ++a)
        for (const QString& l : langs) {
            folder(s(QStringLiteral("Applications/App%1.app/Contents/Resources/%2.lproj").arg(a).arg(l)));
            ++made;
        }
    return made;
}

double runPass(QTextStream& out, int entries, const QString& pass) {
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/tw-bench-junk-XXXXXX"));
    const QString home = root.path() + QStringLiteral("/home");
    const QString system = root.path() + QStringLiteral("/system");
    QDir().mkpath(home);
    QElapsedTimer build;
    build.start();
    const int made = makeHome(home, system, entries);
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(system);
    out << "[bench_junk] " << pass << ": " << made << " junk entries in " << root.path() << " (" << build.elapsed()
        << " ms to make)" << Qt::endl;

    // The engine's own scan of the same home, on this thread.
    QElapsedTimer engine;
    engine.start();
    AtomicBool never;
    const size_t found = runJunkScan(JunkScanEnvironment::current(QFile::encodeName(home)), never, {}).items.size();
    const double engineMs = engine.nsecsElapsed() / 1e6;

    JunkCleanupView page;
    page.resize(1000, 700);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    JunkCleanupVM* vm = page.vm();
    // Sized by the descriptor walk rather than a `du` child per item: the
    // page's side of the sizing is the same, and a pass stays minutes shorter
    // on a loaded machine.
    vm->setFolderSizer([](const QByteArray& folder, const platform::CancelToken& cancel) -> std::optional<qint64> {
        return folderSizeByEnumeration(folder, &cancel);
    });
    QCoreApplication::processEvents();

    bench::PageSteps steps(out, QStringLiteral("[bench_junk]"), pass);
    const double scanMs = steps.run(QStringLiteral("scan to results"), [&] { page.rescan(); },
                                    [&] { return vm->stage() != JunkCleanupVM::Stage::scanning; });
    out << "[bench_junk] " << pass << ": engine scan alone " << QString::number(engineMs, 'f', 1) << " ms ("
        << found << " items); time to results / engine scan = " << QString::number(scanMs / engineMs, 'f', 2)
        << Qt::endl;
    steps.run(
        QStringLiteral("sizing"), [] {}, [&] { return vm->isIdle(); },
        QStringLiteral("%1 items").arg(vm->items().size()));
    page.flushRefresh();
    auto now = [] { return true; };
    steps.run(
        QStringLiteral("sort by name"),
        [&] {
            vm->setSortKey(SortKey::name);
            vm->setAscending(true);
        },
        now);
    steps.run(
        QStringLiteral("sort by size"),
        [&] {
            vm->setSortKey(SortKey::size);
            vm->setAscending(false);
        },
        now);
    steps.run(QStringLiteral("search"), [&] { vm->setQuery(QStringLiteral("log")); }, now);
    steps.run(QStringLiteral("search cleared"), [&] { vm->setQuery(QString()); }, now);
    steps.run(QStringLiteral("select all"), [&] { vm->selectAllVisible(); }, now);
    const size_t before = vm->items().size();
    // The page hands its review to this presenter in place of the sheet's
    // window, and hears of the removed items as the sheet would tell it.
    std::shared_ptr<DeletionSheetViewModel> model;
    std::function<void(const QList<DeletionSheetViewModel::Item>&)> finalized;
    page.setDeletionPresenter([&](JunkCleanupView*, const std::shared_ptr<DeletionSheetViewModel>& review,
                                  std::function<void(const QList<DeletionSheetViewModel::Item>&)> onFinalized,
                                  std::function<void()>) {
        model = review;
        finalized = std::move(onFinalized);
    });
    bench::deleteThroughModel(
        steps, [&] { page.openDeletionSheet(); }, [&] { return model.get(); },
        [&](const QList<QByteArray>&) { finalized(model->doneItems()); },
        [&] { return vm->items().size() < before; });
    out << "[bench_junk] " << pass << ": " << before << " items, " << vm->items().size() << " left" << Qt::endl;
    steps.summary();
    return steps.longestStallMs();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before the application object, so it outlives the quit's wait for
    // the history's queued writes, which still use it.
    platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    bench::EventLogApplication app(argc, argv);
    QTextStream out(stdout);
    platform::Defaults::setGroupSuiteForTesting(&group);
    group.set(QStringLiteral("settings.general.playSounds"), false);
    const QStringList args = bench::positional(argc, argv);
    const int entries = args.isEmpty() ? 20000 : args.first().toInt();

    bench::runStallPasses(argc, argv, out, QStringLiteral("[bench_junk]"),
                          [&](const QString& pass) { return runPass(out, entries, pass); });

    bench::runBaseline(argc, argv, out);
    return 0;
}
