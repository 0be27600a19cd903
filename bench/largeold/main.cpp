// Times the large and old files model on a synthetic result of 100,000 files
// (mixed kinds and ages, one name in eight not ASCII, one file in ten
// undated): keeping the result, then each visible-list computation from a
// changed input (so no cached list is served) for every sort with and without
// a search and with a date filter, and the twelve sidebar totals. Reports the
// median and the worst of the runs in milliseconds.
#include "features/largeold/LargeOldVM.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTextStream>

#include <algorithm>

namespace {

struct Stats {
    double median = 0, worst = 0;
};

Stats measure(int runs, const std::function<void()>& prepare, const std::function<void()>& body) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        prepare();
        QElapsedTimer t;
        t.start();
        body();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    platform::MemoryDefaults defaults(QStringLiteral("bench"));
    platform::Defaults::setGroupSuiteForTesting(&defaults);

    QRandomGenerator rng(42);
    const QDateTime now = QDateTime::currentDateTime();
    const char* stems[] = {"report", "Holiday", "backup", "Café", "clip", "Straße", "movie", "서울", "archive", "data"};
    const char* exts[] = {".mov", ".zip", ".pdf", ".jpg", ".mp3", ".dmg", ".mkv", ".txt", "", ".bin"};
    std::vector<LargeOldRecord> records;
    records.reserve(count);
    for (int i = 0; i < count; ++i) {
        LargeOldRecord r;
        r.path = "/Users/sample/Folder " + QByteArray::number(i % 2000) + "/" + QByteArray(stems[rng.bounded(10)]) +
                 " " + QByteArray::number(i) + exts[rng.bounded(10)];
        r.size = 50LL * 1024 * 1024 + qint64(rng.bounded(3000)) * 1024 * 1024;
        if (i % 10 != 0)
            r.mtimeMs = now.addSecs(-qint64(rng.bounded(3 * 365 * 24 * 3600))).toMSecsSinceEpoch();
        records.push_back(std::move(r));
    }

    LargeOldServices services;
    services.resolveRoot = [](const TWRootChoice&) { return std::nullopt; };
    services.now = [] { return QDateTime::currentDateTime(); };
    services.runInBackground = [](std::function<void()> t) { t(); };
    LargeOldVM vm(services);

    QTextStream out(stdout);
    QElapsedTimer keepTimer;
    keepTimer.start();
    auto kept = LargeOldVM::keepFiles(records, LargeOldVM::defaultMinBytes, {}, 0);
    out << "keep " << kept.size() << " files (pool thread in the app): " << keepTimer.elapsed() << " ms\n";
    vm.applyResults(std::move(kept));

    const int runs = 21;
    out << "visibleFiles on " << vm.files().size() << " files, median / worst of " << runs << " runs (ms):\n";
    for (SortKey key : allSortKeys) {
        for (bool ascending : {false, true}) {
            for (const QString& query : {QString(), QStringLiteral("report"), QStringLiteral("cafe 1")}) {
                vm.setSortKey(key);
                vm.setAscending(ascending);
                vm.setQuery(query);
                bool flip = false;
                // Each run changes the filter first, so the list is computed afresh.
                const Stats s = measure(
                    runs, [&] { vm.setSelectedKind((flip = !flip) ? FilterKind::all : FilterKind::sizeHuge); },
                    [&] { (void)vm.visibleFiles(); });
                out << "  " << rawValue(key) << (ascending ? " asc " : " desc") << " query \"" << query
                    << "\" (all / huge): " << QString::number(s.median, 'f', 2) << " / "
                    << QString::number(s.worst, 'f', 2) << "\n";
            }
        }
    }
    vm.setQuery(QString());
    vm.setSortKey(SortKey::date);
    bool flip = false;
    const Stats dated = measure(
        runs, [&] { vm.setSelectedKind((flip = !flip) ? FilterKind::dateYear : FilterKind::dateOlder); },
        [&] { (void)vm.visibleFiles(); });
    out << "  date desc, a date filter: " << QString::number(dated.median, 'f', 2) << " / "
        << QString::number(dated.worst, 'f', 2) << "\n";
    const Stats cached = measure(runs, [] {}, [&] { (void)vm.visibleFiles(); });
    out << "  the same list read again (cache): " << QString::number(cached.median, 'f', 3) << " / "
        << QString::number(cached.worst, 'f', 3) << "\n";
    const Stats totals = measure(runs, [] {}, [&] { (void)vm.kindTotals(); });
    out << "the twelve totals: " << QString::number(totals.median, 'f', 2) << " / "
        << QString::number(totals.worst, 'f', 2) << "\n";
    platform::Defaults::setGroupSuiteForTesting(nullptr);
    return 0;
}
