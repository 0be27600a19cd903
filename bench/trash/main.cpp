// Walks the Trash page (on screen, off-screen platform) through a scan of
// real files in three locations (home, a volume and a cloud provider), a sort
// by name, a search, select-all and the deletion of everything, on a scratch
// tree made for each pass; prints each step's time and the longest stall of
// the GUI thread (the review sheet's model standing in for the sheet), and the ratio of time-to-results to the listing alone (the
// engine's own scan of the same folders).
//
//   bench_trash [entries] [--burn] [--baseline OLD_BENCH_TRASH] [--events]
//
// --burn runs a second pass with every core loaded by a CPU burner;
// --baseline runs an earlier build's bench_trash with the same entries.
#include "bench/common/PageSteps.h"
#include "platform/Defaults.h"
#include "features/trash/TrashCleanupView.h"
#include "platform/Roots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void makeTree(const QString& root, int count) {
    const QString uid = QString::number(::getuid());
    const QStringList folders{root + "/home/.Trash", root + "/system/Volumes/Disk/.Trashes/" + uid,
                              root + "/home/Library/CloudStorage/Drive/.Trash"};
    const char* exts[] = {".jpg", ".pdf", ".zip", ".mov", ".txt", ".dmg", ".mp3", ".key", ""};
    for (const QString& f : folders)
        QDir().mkpath(f);
    for (int i = 0; i < count; ++i) {
        const QString dir = folders[i % 3];
        const QString name = QStringLiteral("Entry %1%2").arg(i).arg(QLatin1String(exts[i % 9]));
        const QByteArray path = QFile::encodeName(dir + "/" + name);
        if (i % 50 == 0) {  // a folder now and then
            ::mkdir(path.constData(), 0755);
            const QByteArray inner = path + "/inside.bin";
            const int fd = ::open(inner.constData(), O_CREAT | O_WRONLY, 0644);
            (void)!::ftruncate(fd, 8192);
            ::close(fd);
            continue;
        }
        const int fd = ::open(path.constData(), O_CREAT | O_WRONLY, 0644);
        (void)!::ftruncate(fd, 100 + (i % 7) * 1000);
        ::close(fd);
    }
}

// The listing and entry building the page's scan does, on this thread.
double engineScanMs(const QString& home, qsizetype* found) {
    QElapsedTimer t;
    t.start();
    qsizetype n = 0;
    for (const TrashDomain& d : discoverTrashDomains(QFile::encodeName(home))) {
        const TrashListing listing = listTrashFolder(d.trashDir());
        QList<TrashEntry> entries;
        entries.reserve(listing.urls.size());
        for (const QByteArray& url : listing.urls)
            entries.append(makeTrashEntry(url, d));
        n += entries.size();
    }
    *found = n;
    return t.nsecsElapsed() / 1e6;
}

// One pass on a fresh tree; returns the longest stall.
double runPass(QTextStream& out, int count, const QString& pass) {
    QTemporaryDir scratch(QStringLiteral("/var/tmp/tw-bench-trash-XXXXXX"));
    QElapsedTimer build;
    build.start();
    makeTree(scratch.path(), count);
    out << "[bench_trash] " << pass << ": " << count << " entries in " << scratch.path() << " ("
        << build.elapsed() << " ms to make)" << Qt::endl;
    const QString home = scratch.path() + "/home";
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(scratch.path() + "/system");

    qsizetype listed = 0;
    const double engineMs = engineScanMs(home, &listed);

    TrashCleanupServices services = TrashCleanupServices::standard();
    services.ensureAccess = [](const QString& folder) { return TrashCleanupServices::Access{true, folder}; };
    TrashCleanupView::Options options;
    bench::SheetRun sheet;
    options.presentDeletion = sheet.presenter<TrashCleanupView, TrashDeletionTargets>(BarModule::trash);
    TrashCleanupView page(std::move(options), services);
    page.resize(1000, 700);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    TrashCleanupVM* vm = page.vm();
    int lists = 0;
    QObject::connect(vm, &TrashCleanupVM::visibleItemsChanged, [&] { ++lists; });
    // A new visible list since the step began.
    int mark = 0;
    auto changed = [&] { return lists > mark; };

    bench::PageSteps steps(out, QStringLiteral("[bench_trash]"), pass);
    const double scanMs = steps.run(
        QStringLiteral("scan to results"), [&] { page.show(); },
        [&] { return vm->stage() == TrashCleanupVM::Stage::results && vm->visibleItems().size() == listed; });
    out << "[bench_trash] " << pass << ": listing alone " << QString::number(engineMs, 'f', 1) << " ms, "
        << vm->items().size() << " entries; time to results / listing = " << QString::number(scanMs / engineMs, 'f', 2)
        << Qt::endl;

    steps.run(
        QStringLiteral("sort by name"),
        [&] {
            mark = lists;
            vm->setSortKey(SortKey::name);
            vm->setAscending(true);
        },
        [&] { return changed() && vm->visibleItems().front().displayName.startsWith(QLatin1String("Entry 0")); });
    steps.run(
        QStringLiteral("sort by size"),
        [&] {
            mark = lists;
            vm->setSortKey(SortKey::size);
        },
        [&] { return changed() && vm->visibleItems().size() == vm->items().size(); });
    steps.run(
        QStringLiteral("search"),
        [&] {
            mark = lists;
            vm->setQuery(QStringLiteral("entry 4"));
        },
        [&] { return changed() && vm->visibleItems().size() < vm->items().size(); });
    steps.run(
        QStringLiteral("search cleared"),
        [&] {
            mark = lists;
            vm->setQuery(QString());
        },
        [&] { return changed() && vm->visibleItems().size() == vm->items().size(); });
    steps.run(
        QStringLiteral("select all"), [&] { vm->selectAllVisible(); },
        [&] { return vm->selectedIDs().size() == vm->items().size(); });
    const qsizetype before = vm->items().size();
    bench::deleteThroughModel(
        steps, [&] { page.openDeletionSheet(); }, [&] { return sheet.model.get(); },
        [&](const QList<QByteArray>& done) {
            sheet.finalized(done);
            sheet.closed();
        },
        [&] { return !page.isDeletionSheetOpen() && vm->items().isEmpty(); });
    out << "[bench_trash] " << pass << ": " << before << " entries, " << vm->items().size() << " left" << Qt::endl;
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

    bench::runStallPasses(argc, argv, out, QStringLiteral("[bench_trash]"),
                          [&](const QString& pass) { return runPass(out, count, pass); });

    bench::runBaseline(argc, argv, out);
    return 0;
}
