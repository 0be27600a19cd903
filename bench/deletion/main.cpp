// Deletes a folder of many files through DeletionSheetViewModel as a module
// would, while a 2 ms timer measures how long the event loop is ever kept
// from running; then a review of many small items, to show the per-item cost.
#include "deletion/DeletionSheetViewModel.h"
#include "platform/Defaults.h"
#include "platform/Roots.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// count files spread over folders of 1,000, each with a few bytes.
void makeTree(const QByteArray& root, int count) {
    ::mkdir(root.constData(), 0755);
    const int rootFd = ::open(root.constData(), O_RDONLY | O_DIRECTORY);
    int folderFd = -1;
    for (int i = 0; i < count; ++i) {
        if (i % 1000 == 0) {
            if (folderFd >= 0)
                ::close(folderFd);
            const QByteArray name = "d" + QByteArray::number(i / 1000);
            ::mkdirat(rootFd, name.constData(), 0755);
            folderFd = ::openat(rootFd, name.constData(), O_RDONLY | O_DIRECTORY);
        }
        const QByteArray name = "file-" + QByteArray::number(i) + ".cache";
        const int fd = ::openat(folderFd, name.constData(), O_CREAT | O_WRONLY, 0644);
        (void)!::write(fd, "cached", 6);
        ::close(fd);
    }
    if (folderFd >= 0)
        ::close(folderFd);
    ::close(rootFd);
}

struct Pass {
    double seconds = 0;
    double longestStallMs = 0;
    double p99StallMs = 0;
    bool allDone = false;
};

Pass run(const QList<DeletionSheetViewModel::DeletionItemInit>& items) {
    auto vm = DeletionSheetViewModel::create(BarModule::junkFiles, items, true);
    std::vector<double> gaps;
    QElapsedTimer clock;
    clock.start();
    qint64 last = clock.nsecsElapsed();
    QTimer tick;
    tick.setInterval(2);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back((now - last) / 1e6);
        last = now;
    });
    tick.start();
    QElapsedTimer total;
    total.start();
    vm->startDeletion();
    while (vm->phase() != DeletionSheetViewModel::Phase::finished)
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    Pass pass;
    pass.seconds = total.nsecsElapsed() / 1e9;
    tick.stop();
    std::sort(gaps.begin(), gaps.end());
    if (!gaps.empty()) {
        pass.longestStallMs = gaps.back();
        pass.p99StallMs = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    }
    pass.allDone = vm->doneItems().size() == vm->items().size();
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const int files = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    const int smallItems = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 5000;
    QTextStream out(stdout);

    QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/tw-bench-deletion-XXXXXX"));
    const QString home = dir.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    platform::Roots::setHome(home);
    platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    platform::Defaults::setGroupSuiteForTesting(&group);
    group.set(QStringLiteral("settings.general.playSounds"), false);

    const QByteArray folder = QFile::encodeName(home) + "/Caches";
    QElapsedTimer gen;
    gen.start();
    makeTree(folder, files);
    out << "[bench_deletion] made " << files << " files in " << gen.elapsed() << " ms" << Qt::endl;
    const Pass big = run({{FileURL::fromPath(folder), QStringLiteral("Caches"), QFile::decodeName(folder), 0}});
    out << "[bench_deletion] one folder of " << files << " files: " << QString::number(big.seconds, 'f', 2) << " s ("
        << QString::number(files / big.seconds, 'f', 0) << " files/s), done: " << (big.allDone ? "yes" : "NO")
        << "; longest GUI stall " << QString::number(big.longestStallMs, 'f', 1) << " ms, 99th percentile "
        << QString::number(big.p99StallMs, 'f', 1) << " ms" << Qt::endl;

    QList<DeletionSheetViewModel::DeletionItemInit> items;
    const QByteArray small = QFile::encodeName(home) + "/Logs";
    ::mkdir(small.constData(), 0755);
    for (int i = 0; i < smallItems; ++i) {
        const QByteArray path = small + "/log-" + QByteArray::number(i) + ".txt";
        ::close(::open(path.constData(), O_CREAT | O_WRONLY, 0644));
        items.append({FileURL::fromPath(path), QString(), QString(), 100});
    }
    const Pass many = run(items);
    out << "[bench_deletion] " << smallItems << " items of one file: " << QString::number(many.seconds, 'f', 2)
        << " s (" << QString::number(smallItems / many.seconds, 'f', 0) << " items/s), done: "
        << (many.allDone ? "yes" : "NO") << "; longest GUI stall " << QString::number(many.longestStallMs, 'f', 1)
        << " ms, 99th percentile " << QString::number(many.p99StallMs, 'f', 1) << " ms" << Qt::endl;
    return big.allDone && many.allDone ? 0 : 1;
}
