// The Leftovers page at scale: a scratch home and system (in /var/tmp) whose
// Library folders hold `count` entries (100,000 by default) left by 1,000
// removed applications (a hundred each, a few named in Hangul and accented
// text without a bundle token), beside 500 installed ones; then the page,
// shown offscreen, goes through the global scan, sort by size and by name,
// search, select all and the deletion of everything through the review
// sheet's model (the hand-over of the page's targets, the removal, and Done
// with the page pruned). Each step prints its time and the longest stall of
// the GUI thread; the engine's scan alone is timed first, and time-to-results
// is given as a ratio to it. The scan's step lasts until every item is
// measured and the list is in size order.
//
//   bench_leftovers [count] [--burn] [--baseline OLD_BENCH_LEFTOVERS] [--events]
#include "bench/common/PageSteps.h"
#include "deletion/DeletionSheetViewModel.h"
#include "features/leftovers/LeftoversView.h"
#include "features/leftovers/engine/LeftoverModel.h"
#include "features/leftovers/engine/LeftoverScans.h"
#include "features/leftovers/engine/LeftoversVM.h"
#include "platform/Defaults.h"
#include "platform/Roots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <unistd.h>

namespace {

QTextStream out(stdout);

std::vector<InstalledApplication> installedApps() {
    std::vector<InstalledApplication> apps;
    for (int i = 0; i < 500; ++i) {
        InstalledApplication a;
        a.bundleID = QStringLiteral("com.vendor%1.product").arg(i);
        a.name = QStringLiteral("Product %1").arg(i);
        apps.push_back(a);
    }
    return apps;
}

void makeTree(const QString& home, int count) {
    const QList<LeftoverScanRoot> roots = leftoverScanRoots(home);
    for (const LeftoverScanRoot& r : roots)
        QDir().mkpath(r.path);
    for (int i = 0; i < count; ++i) {
        const LeftoverScanRoot& r = roots[i % (roots.size() - 1)];  // not the Flatpak folder
        QString name;
        if (i % 100 == 7)
            name = QStringLiteral("%1 한글 Émile %2").arg(i % 2 ? "Ünïcode" : "Zeichen").arg(i % 50);
        else if (i % 20 == 3)
            name = QStringLiteral("com.vendor%1.product.settings.plist").arg(i % 500);  // installed: not listed
        else
            name = QStringLiteral("com.gone%1.tool.%2.plist").arg(i % 1000).arg(i);
        const QByteArray path = QFile::encodeName(r.path + QLatin1Char('/') + name);
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            (void)!::write(fd, "left", 4);
            ::close(fd);
        }
    }
}

template <class VM>
bool settled(const VM& vm) {
    if constexpr (requires { vm.isListSettled(); })
        return vm.isListSettled();
    else
        return true;
}

qsizetype itemCount(const LeftoversVM& vm) {
    qsizetype n = 0;
    for (const LeftoverGroup& g : vm.groups())
        n += g.items.size();
    return n;
}

// Every group's box ticked, in one action where the page has one.
template <class VM>
void selectAllOf(VM& vm) {
    if constexpr (requires { vm.selectAll(); })
        vm.selectAll();
    else
        for (const LeftoverGroup& g : QList<LeftoverGroup>(vm.groups()))
            if (!vm.groupSelectionState(g).any)
                vm.toggleGroup(g);
}

void pass(int count) {
    QTemporaryDir dir(QStringLiteral("/var/tmp/tw-bench-leftovers-XXXXXX"));
    const QString home = dir.path() + QStringLiteral("/home");
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(dir.path() + QStringLiteral("/sys"));
    QElapsedTimer t;
    t.start();
    makeTree(home, count);
    out << "  tree of " << count << " entries made in " << t.elapsed() << " ms" << Qt::endl;

    t.restart();
    {
        QSet<QString> declared;
        for (const InstalledApplication& a : installedApps())
            declared.insert(a.bundleID);
        const QList<LeftoverItem> found =
            scanLeftoverRoots(leftoverScanRoots(home), InstalledIndex::build(declared), {});
        const QList<LeftoverGroup> grouped = groupLeftoverItems(found);
        out << "  engine scan alone (index, scan, grouping): " << t.elapsed() << " ms, " << found.size()
            << " items in " << grouped.size() << " groups" << Qt::endl;
    }
    const double engineMs = std::max<qint64>(1, t.elapsed());

    LeftoversVM::Services services;
    services.installedApplications = [](const QString&) { return installedApps(); };
    LeftoversVM vm(services, nullptr);
    LeftoversViewOptions options;
    options.ensureRootAccess = [] { return true; };
    options.playScanSound = [] {};
    bench::SheetRun sheet;
    options.presentDeletion = sheet.presenter<LeftoversView, LeftoverDeletionTargets>(BarModule::leftovers);
    LeftoversView page(&vm, options);
    page.resize(1100, 720);
    page.show();

    bench::PageSteps steps(out, QStringLiteral("[bench_leftovers]"));
    bench::StepResult r = steps.time(
        [&] { vm.startGlobalScan(); },
        [&] {
            return vm.stage() == LeftoversVM::Stage::results && vm.sizingURLs().isEmpty() &&
                   vm.sortKey() == SortKey::size && settled(vm);
        });
    steps.print("scan to results", r,
                     QStringLiteral(", %1 items in %2 groups; %3x the engine's scan alone")
                         .arg(itemCount(vm))
                         .arg(vm.groups().size())
                         .arg(r.ms / engineMs, 0, 'f', 2));

    // The scan left the list in size order.
    r = steps.time([&] { vm.setSortKey(SortKey::name); vm.setAscending(true); }, [&] { return settled(vm); });
    steps.print("sort by name", r);
    r = steps.time([&] { vm.setSortKey(SortKey::size); vm.setAscending(false); }, [&] { return settled(vm); });
    steps.print("sort by size", r);
    r = steps.time([&] { vm.setQuery(QStringLiteral("gone19")); }, [&] { return settled(vm); });
    steps.print("search", r);
    r = steps.time([&] { vm.setQuery(QString()); }, [&] { return settled(vm); });
    steps.print("search cleared", r);

    // Select all: every group's box ticked, as the page offers it.
    r = steps.time(
        [&] {
            selectAllOf(vm);
        },
        [&] { return settled(vm); });
    steps.print("select all", r, QStringLiteral(", %1 selected").arg(vm.selectedCount()));

    // The deletion of everything, as the page hands it to the review sheet.
    const qsizetype before = itemCount(vm);
    bench::deleteThroughModel(
        steps, [&] { page.deleteSelected(); }, [&] { return sheet.model.get(); },
        [&](const QList<QByteArray>& done) {
            sheet.finalized(done);
            if (sheet.closed)
                sheet.closed();
        },
        [&] { return itemCount(vm) < before && settled(vm); });
    out << "[bench_leftovers]: " << before << " items, " << itemCount(vm) << " left" << Qt::endl;
    steps.summary();
    sheet.model.reset();
    vm.stopSizing();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Made before the application object, so it outlives the quit's wait for
    // the history's queued writes, which still use it.
    platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    bench::EventLogApplication app(argc, argv);
    const QStringList args = bench::positional(argc, argv);
    const int count = args.isEmpty() ? 100000 : args.front().toInt();
    platform::Defaults::setGroupSuiteForTesting(&group);
    group.set(QStringLiteral("settings.general.playSounds"), false);
    bench::runPasses(argc, argv, out, [&] { pass(count); });
    bench::runBaseline(argc, argv, out);
    return 0;
}
