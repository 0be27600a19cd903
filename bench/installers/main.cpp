// Walks the installers page (on screen, off-screen platform) through a scan
// of a scratch folder of `installers` installer files (100,000 by default), a
// sort by name and by size, a search, one item taken out as an archive
// without installers is, a selection change with every item selected and the
// deletion of everything through the review sheet; prints each step's time
// and the longest stall of the GUI thread, and the ratio of time-to-results
// to the analysis alone. The made files reach the page as a finished scan's
// entries.
//
//   bench_installers [installers] [--burn] [--baseline OLD_BENCH_INSTALLERS] [--events]
//
// --burn runs a second pass with every core loaded by a CPU burner;
// --baseline runs an earlier build's bench_installers beside this one.
//
// First it times the installers analysis over a scan result of `nodes` entries of
// which `installers` are installer files (in 250 folders; every tenth a copy
// of its neighbour under another letter case, series of up to eight
// versions, a fifth of the products installed), and the list work the page
// does over the result: the sidebar's node totals, the three orders and a
// search; and reading the same entries out of a scan result of the
// engine's compact store. The installer files exist on disk (sparse, in
// /var/tmp/tw-bench-installers-<installers>) so the duplicate pass reads real
// sizes. Each figure is the median of five runs.
#include "bench/common/PageSteps.h"
#include "deletion/ReviewSheet.h"
#include "features/installers/InstallerAnalysis.h"
#include "features/installers/InstallersView.h"
#include "features/installers/InstallersVM.h"
#include "platform/Defaults.h"
#include "platform/Roots.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

#include <limits>

#include <algorithm>

#include <fcntl.h>
#include <unistd.h>

using namespace installers;

namespace {

const char* const products[] = {"Editor", "Chat", "Player", "Viewer", "Backup Tool", "Drivers", "Notes", "Mail Client",
                                "Photo Lab", "Terminal Plus"};
const char* const kinds[] = {".dmg", ".pkg", "-setup.zip", ".iso"};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

template <class F>
double timeMs(F&& f, int runs = 5) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return median(times);
}


int analysisFigures(QTextStream& out, int nodeCount, int installerCount) {
    const QString root = QStringLiteral("/var/tmp/tw-bench-installers-%1").arg(installerCount);
    const bool made = QFile::exists(root + "/done");

    InstallerAnalysisInput input;
    input.nodes.reserve(size_t(nodeCount));
    const int folders = 250;
    for (int i = 0; i < installerCount; ++i) {
        const QString dir = root + QStringLiteral("/Folder %1").arg(i % folders);
        const int product = (i / folders) % 10 + 10 * ((i % folders) % 25);
        QString name = QStringLiteral("%1 %2 %3.%4%5")
                           .arg(QLatin1String(products[product % 10]))
                           .arg(product / 10)
                           .arg((i / (folders * 10)) % 8 + 1)
                           .arg(i % 3)
                           .arg(QLatin1String(kinds[i % 4]));
        if (i % 10 == 9)
            name = name.toUpper();  // a copy under another letter case
        const QByteArray path = QFile::encodeName(dir + u'/' + name);
        if (!made) {
            QDir().mkpath(dir);
            const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
            if (::ftruncate(fd, 4096 * (1 + i % 5)) != 0)
                return 1;
            ::close(fd);
        }
        input.nodes.push_back({path, false, 4096 * (1 + i % 5), QDateTime::fromSecsSinceEpoch(1'700'000'000 + i)});
    }
    if (!made) {
        QFile f(root + "/done");
        f.open(QIODevice::WriteOnly);
    }
    for (int i = installerCount; i < nodeCount; ++i) {
        const QByteArray path = QFile::encodeName(root + QStringLiteral("/Documents %1/file %2.txt").arg(i % 1000).arg(i));
        input.nodes.push_back({path, i % 20 == 0, 1000, QDateTime::fromSecsSinceEpoch(1'700'000'000)});
    }
    // Scan order is not name order.
    std::rotate(input.nodes.begin(), input.nodes.begin() + nodeCount / 3, input.nodes.end());
    for (int p = 0; p < 250; p += 5)
        input.installedAppNames.insert(normalizeInstallerName(
            QStringLiteral("%1 %2.app").arg(QLatin1String(products[p % 10])).arg(p / 10)));

    // The same entries as a scan result of the engine's compact store, read
    // back through the view model's adapter.
    TWScanService::Result result;
    {
        std::vector<TWScanService::Node> nodes;
        nodes.reserve(input.nodes.size());
        for (const InstallerScanNode& n : input.nodes) {
            TWScanService::Node node;
            node.id = QUuid::createUuid();
            node.path = n.path;
            node.isDir = n.isDir;
            node.size = n.size;
            if (n.mtime)
                node.mtime = *n.mtime;
            nodes.push_back(std::move(node));
        }
        result.nodes = TWScanService::NodeList(nodes);
    }
    std::vector<InstallerScanNode> adapted;
    const double adapter = timeMs([&] { adapted = installerScanNodes(result); });

    std::vector<InstallerItem> items;
    const double analysis = timeMs([&] { items = analyzeInstallers(input); });
    int notNeeded = 0;
    for (const InstallerItem& item : items)
        notNeeded += !item.reasons.isEmpty();

    InstallersServices services;
    services.allocatedSize = &allocatedFileSize;
    InstallersVM vm(services);
    vm.publishResults(items);
    const double totals = timeMs([&] {
        for (InstallerLeftNode n : allInstallerLeftNodes)
            (void)vm.bytesFor(n);
    });
    auto order = [&](SortKey key, bool ascending) {
        return timeMs([&] {
            vm.setSortKey(key == SortKey::name ? SortKey::date : SortKey::name);
            vm.setSortKey(key);
            vm.setAscending(ascending);
            (void)vm.visibleItems();
        });
    };
    const double byName = order(SortKey::name, true);
    const double bySize = order(SortKey::size, false);
    const double byDate = order(SortKey::date, false);
    const double search = timeMs([&] {
        vm.setQuery(QString());
        vm.setQuery(QStringLiteral("folder 12"));
        (void)vm.visibleItems();
    });

    out << "nodes " << nodeCount << ", installers " << installerCount << " (" << items.size() << " listed, " << notNeeded
        << " not needed)\n";
    out << "result to entries   " << QString::number(adapter, 'f', 1) << " ms (" << adapted.size() << " kept)\n";
    out << "analysis            " << QString::number(analysis, 'f', 1) << " ms\n";
    out << "sidebar totals      " << QString::number(totals, 'f', 2) << " ms (11 nodes)\n";
    out << "order by name       " << QString::number(byName, 'f', 1) << " ms\n";
    out << "order by size       " << QString::number(bySize, 'f', 1) << " ms\n";
    out << "order by date       " << QString::number(byDate, 'f', 1) << " ms\n";
    out << "search              " << QString::number(search, 'f', 1) << " ms\n";
    return 0;
}

// A scratch folder of count installer files in folders of 400; returns them
// as scan entries.
std::vector<InstallerScanNode> makeInstallers(const QString& root, int count) {
    std::vector<InstallerScanNode> nodes;
    nodes.reserve(size_t(count));
    for (int i = 0; i < count; ++i) {
        const QString dir = root + QStringLiteral("/Folder %1").arg(i / 400);
        if (i % 400 == 0)
            QDir().mkpath(dir);
        const QString name = QStringLiteral("%1 %2 %3.%4%5")
                                 .arg(QLatin1String(products[i % 10]))
                                 .arg(i % 97)
                                 .arg(i % 8 + 1)
                                 .arg(i)
                                 .arg(QLatin1String(kinds[i % 4] == QLatin1String("-setup.zip") ? ".dmg" : kinds[i % 4]));
        const QByteArray path = QFile::encodeName(dir + u'/' + name);
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        (void)!::ftruncate(fd, 4096 * (1 + i % 5));
        ::close(fd);
        nodes.push_back({path, false, 4096 * (1 + i % 5), QDateTime::fromSecsSinceEpoch(1'700'000'000 + i)});
    }
    return nodes;
}

double runPass(QTextStream& out, int count, const QString& pass) {
    QTemporaryDir scratch(qEnvironmentVariable("TW_BENCH_DIR", QStringLiteral("/var/tmp")) +
                          QStringLiteral("/tw-bench-installers-XXXXXX"));
    QElapsedTimer build;
    build.start();
    const QString root = scratch.path() + QStringLiteral("/Downloads");
    const std::vector<InstallerScanNode> nodes = makeInstallers(root, count);
    platform::Roots::setHome(scratch.path());
    out << "[bench_installers] " << pass << ": " << count << " installers in " << root << " (" << build.elapsed()
        << " ms to make)" << Qt::endl;
    const QByteArray rootPath = QFile::encodeName(root);

    // The engine's own work on the same entries: the analysis alone.
    QElapsedTimer engine;
    engine.start();
    InstallerAnalysisInput alone;
    alone.nodes = nodes;
    const size_t engineItems = analyzeInstallers(alone).size();
    const double engineMs = engine.nsecsElapsed() / 1e6;

    InstallersServices services = InstallersServices::standard();
    services.rootPath = [rootPath](const TWRootChoice&) { return std::optional<QByteArray>(rootPath); };
    services.installedAppIndex = [](const platform::CancelToken&) { return QSet<QString>(); };
    services.attachedImagePaths = [] { return QSet<QByteArray>(); };
    // The walk hands over the made entries, as a finished scan would: a
    // scan's result shares its store, and its entries are read on the
    // analysis's worker, so nothing here copies them on the GUI thread.
    auto made = std::make_shared<const std::vector<InstallerScanNode>>(nodes);
    services.scan = [made](const QByteArray&, InstallersServices::ProgressFn, InstallersServices::OutcomeFn done,
                           QObject* context) {
        QMetaObject::invokeMethod(
            context, [made, done] { done({false, [made] { return *made; }}); }, Qt::QueuedConnection);
    };
    InstallersVM model(services);
    model.setRootChoice(TWRootChoice::folder(root));
    InstallersChangeHandlers handlers(&model);
    bench::SheetRun sheet;
    InstallersView::Options options;
    options.presentDeletion =
        sheet.presenter<InstallersView, InstallerDeletionTargets>(BarModule::installers);
    InstallersView page(&model, options);
    page.resize(1000, 700);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    InstallersVM* vm = &model;
    QCoreApplication::processEvents();

    bench::PageSteps steps(out, QStringLiteral("[bench_installers]"), pass);
    const double scanMs = steps.run(QStringLiteral("scan to results"), [&] { page.scan(); }, [&] {
        return (vm->stage() == InstallersVM::Stage::results || vm->stage() == InstallersVM::Stage::empty) &&
               vm->isListSettled();
    });
    out << "[bench_installers] " << pass << ": analysis alone " << QString::number(engineMs, 'f', 1) << " ms ("
        << engineItems << " items); time to results / analysis alone = "
        << QString::number(scanMs / engineMs, 'f', 2) << "; " << vm->items().size() << " items" << Qt::endl;
    // A long list is ordered on a worker: a step ends when its rows are in.
    auto shown = [vm] { return vm->isListSettled() ? vm->visibleItems().size() : size_t(-1); };
    size_t all = vm->items().size();
    steps.run(
        QStringLiteral("sort by name"),
        [&] {
            vm->setSortKey(SortKey::name);
            vm->setAscending(true);
        },
        [&] { return shown() == all; });
    steps.run(
        QStringLiteral("sort by size"),
        [&] {
            vm->setSortKey(SortKey::size);
            vm->setAscending(false);
        },
        [&] { return shown() == all; });
    steps.run(QStringLiteral("search"), [&] { vm->setQuery(QStringLiteral("editor 5")); }, [&] { return shown() < all && vm->isListSettled(); });
    steps.run(QStringLiteral("search cleared"), [&] { vm->setQuery(QString()); }, [&] { return shown() == all; });
    // One item leaves the list as an archive whose listing holds no
    // installer does (the made files hold no archives).
    {
        const QUuid id = vm->items()[vm->items().size() / 2].id;
        steps.run(QStringLiteral("one item taken out"), [&] { vm->removeItem(id); },
                  [&] { return vm->items().size() < all && vm->isListSettled(); });
        all = vm->items().size();
        // The same on the GUI thread, as every list was before, for comparison.
        const QUuid next = vm->items()[vm->items().size() / 2].id;
        vm->setWorkerListThresholdForTesting(std::numeric_limits<std::size_t>::max());
        steps.runApart(QStringLiteral("one taken out directly"), [&] { vm->removeItem(next); },
                       [&] { return vm->items().size() < all; });
        vm->setWorkerListThresholdForTesting(InstallersVM::kWorkerListThreshold);
        bench::runUntil([&] { return vm->isListSettled(); });
        all = vm->items().size();
    }
    // The list has no select-all: every item but one is chosen quietly, and
    // the step is one click that completes the selection.
    {
        const QSignalBlocker quiet(vm);
        for (const InstallerItem& item : vm->items())
            vm->setSelected(item.id, true);
        vm->setSelected(vm->items().front().id, false);
    }
    steps.run(QStringLiteral("select the last"), [&] { vm->setSelected(vm->items().front().id, true); },
              [&] { return size_t(vm->selectedIDs().size()) == all; });
    bench::deleteThroughModel(
        steps, [&] { page.openDeleteSheet(); }, [&] { return sheet.model.get(); },
        [&](const QList<QByteArray>& done) {
            sheet.finalized(done);
            sheet.closed();
        },
        [&] { return !page.isDeletionSheetOpen() && vm->items().size() < all && vm->isListSettled(); });
    out << "[bench_installers] " << pass << ": " << all << " items, " << vm->items().size() << " left" << Qt::endl;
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
    const int count = args.isEmpty() ? 100000 : args.first().toInt();

    out << "analysis of a 100,000-node result holding 5,000 installers:\n";
    if (analysisFigures(out, 100'000, 5'000) != 0)
        return 1;
    bench::runStallPasses(argc, argv, out, QStringLiteral("[bench_installers]"),
                          [&](const QString& pass) { return runPass(out, count, pass); });

    bench::runBaseline(argc, argv, out);
    return 0;
}
