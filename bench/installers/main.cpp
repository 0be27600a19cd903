// Times the installers analysis over a scan result of `nodes` entries of
// which `installers` are installer files (in 250 folders; every tenth a copy
// of its neighbour under another letter case, series of up to eight
// versions, a fifth of the products installed), and the list work the page
// does over the result: the sidebar's node totals, the three orders and a
// search; and reading the same entries out of a scan result of the
// engine's compact store. The installer files exist on disk (sparse, in
// /var/tmp/tw-bench-installers-<installers>) so the duplicate pass reads real
// sizes. Each figure is the median of five runs.
#include "features/installers/InstallerAnalysis.h"
#include "features/installers/InstallersVM.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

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

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int nodeCount = argc > 1 ? std::atoi(argv[1]) : 100'000;
    const int installerCount = argc > 2 ? std::atoi(argv[2]) : 5'000;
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

    QTextStream out(stdout);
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
