// The global leftovers scan: 10,000 entries spread over the eleven Library
// folders (three in ten named after an installed application, the rest after
// removed ones, some allow-listed, some without a token), checked against an
// index of 500 installed identifiers. Prints the median time of the index
// build, of the scan and of the grouping, and the number of items found.
#include "features/leftovers/engine/LeftoverModel.h"
#include "features/leftovers/engine/LeftoverScans.h"
#include "platform/Roots.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <vector>

namespace {

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tw-bench-leftovers-XXXXXX"));
    const QString home = dir.path() + QStringLiteral("/home");
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(dir.path() + QStringLiteral("/sys"));

    QSet<QString> installed;
    for (int i = 0; i < 500; ++i)
        installed.insert(QStringLiteral("com.vendor%1.product%2").arg(i).arg(i * 7));
    const QList<LeftoverScanRoot> roots = leftoverScanRoots(home);
    for (const LeftoverScanRoot& r : roots)
        QDir().mkpath(r.path);
    for (int i = 0; i < 10000; ++i) {
        const LeftoverScanRoot& r = roots[i % roots.size()];
        QString name;
        switch (i % 10) {
        case 0: case 1: case 2: name = QStringLiteral("com.vendor%1.product%2.plist").arg(i % 500).arg((i % 500) * 7); break;
        case 3: name = QStringLiteral("com.crashlytics.data.x%1").arg(i); break;
        case 4: name = QStringLiteral("Some Folder %1").arg(i); break;
        default: name = QStringLiteral("com.gone%1.tool%2.plist").arg(i).arg(i); break;
        }
        QFile f(r.path + QLatin1Char('/') + name);
        f.open(QIODevice::WriteOnly);
        f.write("x");
    }

    std::vector<double> indexMs, scanMs, groupMs;
    qsizetype found = 0, groups = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer t;
        t.start();
        const InstalledIndex index = InstalledIndex::build(installed);
        indexMs.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        const QList<LeftoverItem> items = scanLeftoverRoots(roots, index, {});
        scanMs.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        groups = groupLeftoverItems(items).size();
        groupMs.push_back(t.nsecsElapsed() / 1e6);
        found = items.size();
    }
    QTextStream out(stdout);
    out << "global scan, 10000 entries, 500 installed identifiers, " << runs << " runs (median)\n"
        << "  index build: " << median(indexMs) << " ms\n"
        << "  scan:        " << median(scanMs) << " ms (" << found << " items)\n"
        << "  grouping:    " << median(groupMs) << " ms (" << groups << " groups)\n";
    return 0;
}
