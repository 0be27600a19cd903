// Two measurements of the uninstaller on generated trees in a temporary
// folder:
//  1. Deep residue collection for one application over a home Library of
//     2,000 entries and 300 launchd property lists (user agents, system agents
//     and daemons), with installer receipts; quick collection beside it.
//  2. The view model's scan of 500 bundles (XML and binary Info.plist, .icns
//     icons) from start to result, then the lazy sizing of all of them, with
//     the uninstaller's screen shown (offscreen), while a 1 ms timer measures
//     how long the GUI thread is ever kept from running.
#include "features/uninstaller/UninstallerVM.h"
#include "features/uninstaller/UninstallerView.h"
#include "catalog/ResidueCollector.h"
#include "catalog/ResidueRules.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "tests/catalog/SampleBundles.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <vector>

namespace {

QTextStream out(stdout);
QString root;

void write(const QString& relative, const QByteArray& bytes) {
    tw::sample::writeFile(root, relative, bytes);
}

void makeLibrary() {
    // 2,000 entries spread over the folders the rules look into.
    const char* folders[] = {"Caches", "Application Support", "Preferences", "Containers", "Logs",
                             "Saved Application State", "HTTPStorages", "WebKit/WebsiteData"};
    for (int i = 0; i < 2000; ++i) {
        const QString folder = QString::fromLatin1(folders[i % 8]);
        const QString id = QStringLiteral("com.vendor%1.product%2").arg(i % 97).arg(i);
        if (i % 3 == 0)
            write(QStringLiteral("home/Library/%1/%2/data.bin").arg(folder, id), QByteArray(4096, 'x'));
        else
            write(QStringLiteral("home/Library/%1/%2.plist").arg(folder, id), QByteArray(1024, 'p'));
    }
    // 300 launchd property lists, some naming the measured application inside.
    const char* launchd[] = {"home/Library/LaunchAgents", "sys/Library/LaunchAgents", "sys/Library/LaunchDaemons"};
    for (int i = 0; i < 300; ++i) {
        const QString program = i % 25 == 0 ? QStringLiteral("/Applications/Target.app/Contents/MacOS/com.bench.target.helper")
                                            : QStringLiteral("/usr/local/bin/tool%1").arg(i);
        const QVariantMap job{{"Label", QStringLiteral("org.job%1.agent").arg(i)},
                              {"ProgramArguments", QVariantList{program, "--run"}},
                              {"RunAtLoad", true}};
        write(QStringLiteral("%1/org.job%2.agent.plist").arg(QString::fromLatin1(launchd[i % 3])).arg(i),
              i % 2 ? platform::PropertyList::toBinary(job) : platform::PropertyList::toXml(job));
    }
    for (int i = 0; i < 50; ++i)
        write(QStringLiteral("sys/var/db/receipts/com.vendor%1.pkg.bom").arg(i), QByteArray(2048, 'b'));
    write("sys/var/db/receipts/com.bench.target.pkg.bom", QByteArray(2048, 'b'));
    write("home/Library/Caches/com.bench.target/c", QByteArray(8192, 'c'));
    write("home/Library/Application Support/Target/db", QByteArray(8192, 'd'));
    write("sys/Applications/Target.app/Contents/Info.plist",
          platform::PropertyList::toXml(QVariantMap{{"CFBundleIdentifier", "com.bench.target"}, {"CFBundleName", "Target"}}));
}

void makeBundles(int count) {
    for (int i = 0; i < count; ++i) {
        const QString name = QStringLiteral("Bench App %1").arg(i, 3, 10, QLatin1Char('0'));
        const QString bundle = QStringLiteral("sys/Applications/%1/%2.app").arg(i % 10 ? "" : "Suite").arg(name);
        const QVariantMap info{{"CFBundleIdentifier", QStringLiteral("com.bench.app%1").arg(i)},
                               {"CFBundleName", name},
                               {"CFBundleShortVersionString", QStringLiteral("1.%1").arg(i)},
                               {"CFBundleExecutable", name},
                               {"CFBundleIconFile", "AppIcon"}};
        write(bundle + "/Contents/Info.plist",
              i % 2 ? platform::PropertyList::toBinary(info) : platform::PropertyList::toXml(info));
        write(bundle + "/Contents/Resources/AppIcon.icns", tw::sample::icns(QColor::fromHsv(i * 37 % 360, 160, 220), name.right(1)));
        write(bundle + "/Contents/MacOS/" + name, QByteArray(16384, 'e'));
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Runs the event loop until done() holds, measuring the longest gap between
// ticks of a 1 ms timer.
double longestStall(const std::function<bool()>& done, double* elapsedMs) {
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    qint64 worst = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        worst = std::max(worst, now - last);
        last = now;
    });
    tick.start();
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    tick.stop();
    *elapsedMs = clock.nsecsElapsed() / 1e6;
    return worst / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tw-bench-uninstaller-XXXXXX"));
    root = dir.path();
    platform::Roots::setHome(root + QStringLiteral("/home"));
    platform::Roots::setSystemRoot(root + QStringLiteral("/sys"));
    platform::Defaults::resetForTesting();
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));

    QElapsedTimer timer;
    timer.start();
    makeLibrary();
    out << "[bench] library of 2,000 entries and 300 launchd plists made in " << timer.elapsed() << " ms" << Qt::endl;
    const ResidueRules rules = ResidueRules::fallback();
    const QByteArray target = QFile::encodeName(root + QStringLiteral("/sys/Applications/Target.app"));
    for (ResidueScanMode mode : {ResidueScanMode::deep, ResidueScanMode::quick}) {
        std::vector<double> times;
        size_t found = 0;
        for (int r = 0; r < runs; ++r) {
            timer.restart();
            found = ResidueCollector::collect("com.bench.target", "Target", target, rules, mode).size();
            times.push_back(timer.nsecsElapsed() / 1e6);
        }
        out << "[bench] " << rawValue(mode) << " collection: median " << median(times) << " ms, best "
            << *std::min_element(times.begin(), times.end()) << " ms over " << runs << " runs; " << found
            << " related files" << Qt::endl;
    }

    timer.restart();
    makeBundles(500);
    out << "[bench] 500 bundles made in " << timer.elapsed() << " ms" << Qt::endl;
    for (int r = 0; r < std::min(runs, 3); ++r) {
        UninstallerVM vm;
        UninstallerView view(&vm, {});
        view.resize(960, 600);
        view.show();  // appearance starts the scan and allows sizing
        double scanMs = 0, sizingMs = 0;
        const double scanStall = longestStall(
            [&] { return vm.stage() == UninstallerVM::Stage::results; },
            &scanMs);
        const double sizingStall = longestStall([&] { return vm.allLazyFinished(); }, &sizingMs);
        out << "[bench] enumeration of " << vm.apps().size() << " bundles: " << scanMs
            << " ms, longest GUI-thread stall " << scanStall << " ms; lazy sizing of all: " << sizingMs
            << " ms, longest stall " << sizingStall << " ms" << Qt::endl;
    }
    return 0;
}
