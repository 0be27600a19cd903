// Scans a generated home of junk through the junk page, as a person would
// open it: the page is on screen (off-screen platform), the scan reports its
// paths, the results arrive and every item is sized with the disk-usage
// tool. A 2 ms timer measures how long the event loop is ever kept from
// running.
#include "features/junk/JunkCleanupView.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "tests/features/junk/JunkSampleTree.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTextStream out(stdout);
    const int entries = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20000;
    QTemporaryDir root(QDir::tempPath() + QStringLiteral("/tw-bench-junk-XXXXXX"));
    const QString home = root.path() + QStringLiteral("/home");
    const QString system = root.path() + QStringLiteral("/system");
    QDir().mkpath(home);
    const int made = makeHome(home, system, entries);
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(system);
    out << "[bench_junk] " << made << " junk entries in " << root.path() << Qt::endl;

    JunkCleanupView page;
    page.resize(1000, 700);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    JunkCleanupVM* vm = page.vm();

    QElapsedTimer clock;
    std::vector<double> stalls;
    qint64 last = -1;
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        if (last >= 0)
        {
            stalls.push_back(std::max(0.0, (now - last) / 1e6 - 2.0));
            if (qEnvironmentVariableIsSet("TW_BENCH_VERBOSE") && stalls.back() > 40)
                std::fprintf(stderr, "stall %.1f ms at %.3f s\n", stalls.back(), now / 1e9);
        }
        last = now;
    });

    clock.start();
    tick.start();
    last = clock.nsecsElapsed();  // the start itself counts as a stall
    page.rescan();
    QDeadlineTimer deadline(15 * 60 * 1000);
    while (vm->stage() == JunkCleanupVM::Stage::scanning && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    const double scanSeconds = clock.nsecsElapsed() / 1e9;
    const std::vector<double> scanStalls = stalls;
    while (!vm->isIdle() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    page.flushRefresh();
    QCoreApplication::processEvents();
    const double totalSeconds = clock.nsecsElapsed() / 1e9;
    tick.stop();

    // What one refresh of the page costs on the GUI thread, by part.
    auto timed = [](const std::function<void()>& fn) {
        QElapsedTimer t;
        t.start();
        fn();
        return t.nsecsElapsed() / 1e6;
    };
    const double visibleMs = timed([&] { (void)vm->visibleItems(); });
    const double selectionMs = timed([&] { (void)vm->selectionTotals(); });
    const double totalsMs = timed([&] {
        for (JunkCategory c : allJunkCategories)
            (void)vm->nodeTotalBytes(JunkLeftNode::cat(c));
    });
    const double refreshMs = timed([&] { page.flushRefresh(); });
    out << "[bench_junk] one refresh " << QString::number(refreshMs, 'f', 1) << " ms: visible list "
        << QString::number(visibleMs, 'f', 1) << " ms, selection totals " << QString::number(selectionMs, 'f', 1)
        << " ms, category totals " << QString::number(totalsMs, 'f', 1) << " ms" << Qt::endl;

    auto longest = [](std::vector<double> v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    auto p99 = [](std::vector<double> v) {
        if (v.empty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v[static_cast<size_t>(0.99 * (v.size() - 1))];
    };
    out << "[bench_junk] items " << vm->items().size() << ", paths reported " << vm->scannedCount() << Qt::endl;
    out << "[bench_junk] scan " << QString::number(scanSeconds, 'f', 3) << " s; longest GUI stall during the scan "
        << QString::number(longest(scanStalls), 'f', 1) << " ms (99th percentile "
        << QString::number(p99(scanStalls), 'f', 1) << " ms)" << Qt::endl;
    out << "[bench_junk] scan and sizing " << QString::number(totalSeconds, 'f', 3) << " s (sizing progress "
        << vm->sizingProgress() << "); longest GUI stall overall " << QString::number(longest(stalls), 'f', 1)
        << " ms (99th percentile " << QString::number(p99(stalls), 'f', 1) << " ms)" << Qt::endl;
    return deadline.hasExpired() ? 1 : 0;
}
