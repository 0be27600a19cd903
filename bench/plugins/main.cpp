// The plug-ins page at scale: a scratch home and system (in /var/tmp) holding
// `count` plug-ins (100,000 by default) in every place the scanner runs look,
// most of them orphans of vendors' support folders and containers; then the
// page, shown offscreen in a window already on screen (the window's own first
// paint is a step of its own), goes through scan, sort by name, search,
// select all and the deletion of everything through the review sheet's model
// (the hand-over of the page's targets, the removal, and Done with the page
// pruned). Each step prints its time and the longest stall of the GUI thread;
// the scanner runs alone are timed first, and time-to-results is given as a
// ratio to them. The scan's step lasts until every plug-in is measured and
// the list is in size order.
//
//   bench_plugins [count] [--burn] [--baseline OLD_BENCH_PLUGINS] [--events]
#include "bench/common/PageSteps.h"
#include "deletion/DeletionSheetViewModel.h"
#include "features/plugins/PluginDiscovery.h"
#include "features/plugins/PluginManagerVM.h"
#include "features/plugins/PluginManagerView.h"
#include "platform/Defaults.h"
#include "platform/Roots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVBoxLayout>

#include <fcntl.h>
#include <unistd.h>

namespace {

QTextStream out(stdout);

void touch(const QByteArray& path) {
    const int fd = ::open(path.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, "plug", 4);
        ::close(fd);
    }
}

// count plug-ins as single files (the scanner takes a file with a plug-in's
// extension as it takes a bundle): four in five in vendors' support folders
// and sandbox containers whose applications are gone (orphans, removable),
// the rest in the Quick Look, Spotlight and audio places of the home and the
// system. Names mix Latin, accented and Hangul text.
void makeTree(const QString& root, int count) {
    const QString home = root + "/home", sys = root + "/system";
    const char* words[] = {"Zeta", "alpha", "Émile", "한글", "Beta", "ökonom", "Omega", "delta"};
    QSet<QString> made;
    for (int i = 0; i < count; ++i) {
        QString folder;
        const char* ext = "plugin";
        switch (i % 10) {
        case 0: folder = home + "/Library/QuickLook"; ext = "qlgenerator"; break;
        case 1: folder = sys + "/Library/Spotlight"; ext = "mdimporter"; break;
        case 2: case 3: case 4: case 5:
            folder = home + QStringLiteral("/Library/Application Support/Vendor %1/Plug-Ins").arg(i % 211);
            break;
        case 6: case 7: case 8:
            folder = home + QStringLiteral("/Library/Containers/com.example.app%1/Data/Library/Plug-Ins").arg(i % 173);
            ext = "bundle";
            break;
        default: folder = home + "/Library/Audio/Plug-Ins/Components"; ext = "component"; break;
        }
        if (!made.contains(folder)) {
            QDir().mkpath(folder);
            made.insert(folder);
        }
        touch(QFile::encodeName(QStringLiteral("%1/%2 Plug-in %3.%4")
                                    .arg(folder, QString::fromUtf8(words[i % 8]))
                                    .arg(i)
                                    .arg(QLatin1String(ext))));
    }
}

template <class VM>
bool settled(const VM& vm) {
    if constexpr (requires { vm.isListSettled(); })
        return vm.isListSettled();
    else
        return true;
}

void pass(int count) {
    QTemporaryDir dir(QStringLiteral("/var/tmp/tw-bench-plugins-XXXXXX"));
    const QString root = dir.path();
    QElapsedTimer t;
    t.start();
    makeTree(root, count);
    out << "  tree of " << count << " plug-ins made in " << t.elapsed() << " ms" << Qt::endl;
    platform::Roots::setHome(root + "/home");
    platform::Roots::setSystemRoot(root + "/system");
    const QByteArray home = QFile::encodeName(root + "/home");

    t.restart();
    const auto direct = collectPlugins(home, [] { return false; });
    const double engineMs = t.nsecsElapsed() / 1e6;
    out << "  scanner runs alone: " << QString::number(engineMs, 'f', 1) << " ms, " << direct.size() << " plug-ins"
        << Qt::endl;

    PluginScanServices services = PluginScanServices::standard();
    services.resolveHome = [home] { return home; };
    PluginManagerVM vm(services);
    bench::SheetRun sheet;
    // The window the page lives in, as the application's is: on screen
    // before the page is first shown.
    QWidget window;
    window.resize(1100, 720);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    PluginManagerView page(
        &vm, PluginManagerView::Options{
                 {}, [] {}, sheet.presenter<PluginManagerView, PluginDeletionTargets>(BarModule::pluginManager)});
    page.hide();
    layout->addWidget(&page);

    bench::PageSteps steps(out, QStringLiteral("[bench_plugins]"));
    // The window's first paint (a new window's whole image) on its own.
    bool painted = false;
    struct PaintSeen final : QObject {
        bool* seen;
        explicit PaintSeen(bool* s) : seen(s) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint)
                *seen = true;
            return false;
        }
    } paintSeen(&painted);
    window.installEventFilter(&paintSeen);
    steps.run("window shown", [&] { window.show(); }, [&] { return painted; });
    window.removeEventFilter(&paintSeen);
    bench::StepResult r = steps.time([&] { page.show(); },  // its first showing starts the scan
                                          [&] {
                                              return vm.stage() == PluginManagerVM::Stage::results &&
                                                     vm.allLazyFinished() && settled(vm);
                                          });
    steps.print("scan to results", r,
                     QStringLiteral(", %1 plug-ins, %2 orphans; %3x the scanner runs alone")
                         .arg(vm.plugins().size())
                         .arg(vm.count(PluginLeftNode::orphan))
                         .arg(r.ms / engineMs, 0, 'f', 2));

    r = steps.time([&] { vm.setSortKey(SortKey::name); vm.setAscending(true); }, [&] { return settled(vm); });
    steps.print("sort by name", r);
    r = steps.time([&] { vm.setSortKey(SortKey::date); }, [&] { return settled(vm); });
    steps.print("sort by date", r);

    r = steps.time([&] { vm.setQuery(QStringLiteral("plug-in 19")); }, [&] { return settled(vm); });
    steps.print("search", r);
    r = steps.time([&] { vm.setQuery(QString()); }, [&] { return settled(vm); });
    steps.print("search cleared", r);

    // The ids to select are made before the step: the step times the page
    // taking a selection in, not the making of the set.
    QSet<QUuid> all;
    for (const PluginItem& p : vm.plugins())
        if (PluginManagerVM::isRemovable(p))
            all.insert(p.id);
    r = steps.time([&] { vm.setSelectedPluginIDs(all); }, [&] { return settled(vm); });
    steps.print("select all", r, QStringLiteral(", %1 removable").arg(all.size()));

    r = steps.time([&] { vm.setSelectedPluginIDs({}); }, [&] { return settled(vm); });
    steps.print("select none", r);
    vm.setSelectedPluginIDs(all);
    bench::runUntil([&] { return settled(vm); });

    // The deletion of everything, as the page hands it to the review sheet.
    const qsizetype before = vm.plugins().size();
    bench::deleteThroughModel(
        steps, [&] { page.deleteSelection(); }, [&] { return sheet.model.get(); },
        [&](const QList<QByteArray>& done) {
            sheet.finalized(done);
            sheet.closed();
        },
        [&] { return vm.plugins().size() < before && settled(vm); });
    out << "[bench_plugins]: " << before << " plug-ins, " << vm.plugins().size() << " left" << Qt::endl;
    steps.summary();
    sheet.model.reset();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    bench::EventLogApplication app(argc, argv);
    const QStringList args = bench::positional(argc, argv);
    const int count = args.isEmpty() ? 100000 : args.front().toInt();
    platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    platform::Defaults::setGroupSuiteForTesting(&group);
    group.set(QStringLiteral("settings.general.playSounds"), false);
    bench::runPasses(argc, argv, out, [&] { pass(count); });
    bench::runBaseline(argc, argv, out);
    return 0;
}
