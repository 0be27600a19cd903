// The uninstaller page at scale: a scratch system and home (in /var/tmp)
// holding `count` application bundles (100,000 by default; an Info.plist
// each, XML or binary, names in Latin, accented and Hangul text, one in ten in
// a suite folder) and a small Library of their leftovers; then the page,
// shown offscreen, goes through scan, sort by name, search, select all and
// the deletion of everything through the review sheet's model, while the
// lazy sizing runs behind. Each step prints its time and the longest stall of
// the GUI thread; the enumeration alone is timed first, and time-to-results
// is given as a ratio to it.
//
//   bench_uninstaller [count] [--burn] [--baseline OLD_BENCH_UNINSTALLER] [--events]
#include "bench/common/PageSteps.h"
#include "catalog/InstalledApps.h"
#include "deletion/DeletionSheetViewModel.h"
#include "deletion/ReviewSheet.h"
#include "features/uninstaller/UninstallerVM.h"
#include "features/uninstaller/UninstallerView.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "tests/catalog/SampleBundles.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

namespace {

QTextStream out(stdout);

void makeTree(const QString& root, int count) {
    const char* words[] = {"Zeta", "alpha", "Émile", "한글", "Beta", "ökonom", "Omega", "delta"};
    const QByteArray xml = platform::PropertyList::toXml(QVariantMap{{"CFBundleIdentifier", "com.bench.template"}});
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("%1 App %2").arg(QString::fromUtf8(words[i % 8])).arg(i);
        const QString bundle = i % 10 ? QStringLiteral("sys/Applications/%1.app").arg(name)
                                      : QStringLiteral("sys/Applications/Suite %1/%2.app").arg(i % 7).arg(name);
        const QVariantMap info{{"CFBundleIdentifier", QStringLiteral("com.bench%1.app%2").arg(i % 300).arg(i)},
                               {"CFBundleName", name},
                               {"CFBundleShortVersionString", QStringLiteral("1.%1").arg(i)}};
        tw::sample::writeFile(root, bundle + "/Contents/Info.plist",
                              i % 2 ? platform::PropertyList::toBinary(info) : platform::PropertyList::toXml(info));
        if (i % 50 == 0)
            tw::sample::writeFile(root, QStringLiteral("home/Library/Caches/com.bench%1.app%2/c").arg(i % 300).arg(i),
                                  QByteArray(512, 'c'));
    }
    (void)xml;
}

template <class VM>
bool settled(const VM& vm) {
    if constexpr (requires { vm.isListSettled(); })
        return vm.isListSettled();
    else
        return true;
}

// Every application ticked, in one action where the page has one.
template <class VM>
void selectAllOf(VM& vm) {
    if constexpr (requires { vm.selectAll(); })
        vm.selectAll();
    else
        for (const UninstallAppItem& a : std::vector<UninstallAppItem>(vm.apps()))
            vm.setAppSelected(a, true);
}

void pass(int count) {
    QTemporaryDir dir(QStringLiteral("/var/tmp/tw-bench-uninstaller-XXXXXX"));
    const QString root = dir.path();
    platform::Roots::setHome(root + QStringLiteral("/home"));
    platform::Roots::setSystemRoot(root + QStringLiteral("/sys"));
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
    QElapsedTimer t;
    t.start();
    makeTree(root, count);
    out << "  tree of " << count << " bundles made in " << t.elapsed() << " ms" << Qt::endl;

    t.restart();
    {
        InstalledAppsOptions options;
        options.ignoreSystemApps = [] { return UninstallerVM::ignoreSystemApps(); };
        const auto apps = enumerateInstalledApps(options);
        out << "  enumeration alone: " << t.elapsed() << " ms, " << apps.size() << " applications" << Qt::endl;
    }
    const double engineMs = std::max<qint64>(1, t.elapsed());

    UninstallerVM vm;
    UninstallerView page(&vm, {});
    page.resize(1100, 720);

    bench::PageSteps steps(out, QStringLiteral("[bench_uninstaller]"));
    bench::StepResult r = steps.time([&] { page.show(); },  // appearance starts the scan and allows sizing
                                          [&] { return vm.stage() == UninstallerVM::Stage::results && settled(vm); });
    steps.print("scan to results", r,
                     QStringLiteral(", %1 applications; %2x the enumeration alone")
                         .arg(vm.apps().size())
                         .arg(r.ms / engineMs, 0, 'f', 2));

    r = steps.time([&] { vm.setSortKey(SortKey::name); vm.setAscending(true); }, [&] { return settled(vm); });
    steps.print("sort by name", r);
    r = steps.time([&] { vm.setAscending(false); }, [&] { return settled(vm); });
    steps.print("sort by name, Z to A", r);
    r = steps.time([&] { vm.setQuery(QStringLiteral("app 19")); }, [&] { return settled(vm); });
    steps.print("search", r);
    r = steps.time([&] { vm.setQuery(QString()); }, [&] { return settled(vm); });
    steps.print("search cleared", r);

    r = steps.time(
        [&] {
            selectAllOf(vm);
        },
        [&] { return settled(vm); });
    steps.print("select all", r, QStringLiteral(", %1 selected").arg(vm.selectedAppIDs().size()));

    // The review sheet's model stands in for the sheet, as the page hands a
    // long selection over: its targets made on the model's worker.
    std::shared_ptr<DeletionSheetViewModel> sheet;
    const size_t before = vm.apps().size();
    bench::deleteThroughModel(
        steps,
        [&] {
            if (vm.deletionTargetBound() > DeletionSheetViewModel::kListOnWorkerItems)
                sheet = DeletionSheetViewModel::createOnWorker(BarModule::uninstallApps, vm.deletionTargetsMaker(), true);
            else
                sheet = DeletionSheetViewModel::create(BarModule::uninstallApps, vm.deletionTargets(), true);
        },
        [&] { return sheet.get(); },
        [&](const QList<QByteArray>& done) { vm.applyDeletedPaths(done); },
        [&] { return vm.apps().size() < before && settled(vm); });
    out << "[bench_uninstaller]: " << sheet->doneItems().size() << " items removed, " << before << " -> "
        << vm.apps().size() << " applications" << Qt::endl;
    sheet.reset();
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
