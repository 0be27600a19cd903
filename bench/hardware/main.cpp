// Times SystemPollingController::tick with every group and full memory
// detail on the machine it runs on. The processor reading's 200 ms window is
// measured apart and left out of the figures; the target is under 5 ms a
// tick and no child process. Ends with the readings of the last round, so a
// run also shows what this machine answers and what it reports absent.
#include "platform/MainThread.h"
#include "system/SystemInfo.h"
#include "system/SystemPollingController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

namespace {

// Atomic because the signal handler can interrupt any thread at any point, while main reads the
// count at the end.
std::atomic<int> gChildren{0};
// Runs in signal context, so it does nothing beyond bumping the counter.
void onChild(int) { ++gChildren; }

// Prints an optional reading so that a real zero shows as 0 and stays distinct from "absent".
template <typename T>
QString opt(const std::optional<T>& v) {
    if (!v)
        return QStringLiteral("absent");
    // The choice has to be made at compile time: QString::number has no overload taking a QString,
    // so a plain if would not compile for text readings.
    if constexpr (std::is_same_v<T, QString>)
        return *v;
    else
        return QString::number(*v);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is no number makes atoi return 0, and like -3 it is raised to 1, so ms is never
    // empty when front() and back() are read below.
    const int ticks = argc > 1 ? std::max(1, atoi(argv[1])) : 50;
    // Installed before the monitor and controller exist, so children ending during their
    // construction are counted too.
    std::signal(SIGCHLD, onChild);

    qint64 windowNs = 0;
    // Stands in for the monitor's wait. It really sleeps, and adds the measured time rather than
    // ms, since sleep_for may overrun its argument. It holds windowNs by reference, which is
    // therefore declared first.
    HardwareMonitor monitor(TemperatureCenter::shared(), SmartStatusCache::shared(), [&](int ms) {
        QElapsedTimer w;
        w.start();
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        windowNs += w.nsecsElapsed();
    });
    SystemPollingController controller(5.0, 0.8, monitor);
    controller.setOptions(31);
    controller.setMemoryMode(PollingControl::MemoryMode::full);

    std::vector<double> ms;
    for (int i = 0; i < ticks; ++i) {
        // Cleared each round so that only this tick's own sleep is subtracted.
        windowNs = 0;
        QElapsedTimer t;
        t.start();
        controller.tick();
        // A tick of 203.5 ms with 200.1 ms measured asleep is recorded as 3.4 ms.
        ms.push_back((t.nsecsElapsed() - windowNs) / 1e6);
        // Called after the time is taken, so its cost stays out of the figures.
        platform::MainThread::drain();
    }
    // Must be read before the sort, which loses the order of the rounds.
    const double first = ms.front();
    std::sort(ms.begin(), ms.end());
    QTextStream out(stdout);
    // With 50 ticks the median is ms[25], the upper of the two middle values, and p95 is ms[47],
    // as 50 * 95 / 100 is cut down to 47.
    out << "ticks " << ticks << "  first " << QString::number(first, 'f', 2) << " ms  median "
        << QString::number(ms[ms.size() / 2], 'f', 2) << " ms  p95 "
        << QString::number(ms[std::min(ms.size() - 1, ms.size() * 95 / 100)], 'f', 2) << " ms  max "
        << QString::number(ms.back(), 'f', 2) << " ms (sampling window excluded)\n";
    out << "child processes started: " << gChildren.load() << "\n\n";

    const auto& c = controller.cpu();
    out << "cpu: usage " << opt(c.usagePercent) << " user " << opt(c.userPercent) << " system "
        << opt(c.systemPercent) << " temperature " << opt(c.temperatureC) << " fan " << opt(c.fanRPM) << " cores "
        << opt(c.coreCount) << "\n";
    const auto& n = controller.network();
    out << "network: " << n.interface << " ssid " << opt(n.ssid) << " up " << opt(n.uploadMbps) << " down "
        << opt(n.downloadMbps) << " Mbit/s\n";
    const auto& d = controller.disk();
    out << "disk: " << d.name << " total " << d.totalBytes << " free " << d.freeBytes << " usage "
        << opt(d.usagePercent) << " health " << opt(d.healthText) << " smart " << opt(d.smartText)
        << " temperature " << opt(d.temperatureC) << " fs " << opt(d.fileSystemType) << "\n";
    const auto& b = controller.battery();
    out << "battery: present " << b.hasBattery << " charge " << opt(b.percentage) << " charging " << b.isCharging
        << " cycles " << opt(b.cycleCount) << " health " << opt(b.healthPercent) << " time "
        << opt(b.timeRemaining) << " ac " << b.onACPower << "\n";
    // Here the whole reading is optional, while the groups above mark single fields as absent.
    if (const auto& m = controller.memory())
        out << "memory: total " << m->totalBytes << " used " << m->usedBytes << " app " << m->appBytes << " wired "
            << m->wiredBytes << " compressed " << m->compressedBytes << " cached " << m->cachedBytes << " swap "
            << m->swapUsedBytes << " pressure " << m->pressure01 << " " << m->pressureText << "\n";
    else
        out << "memory: absent\n";
    // Asked of the monitor directly, after the timed rounds, so this call is not in the figures.
    const auto g = monitor.gpuStatus();
    out << "gpu: " << g.name << " memory " << opt(g.memoryMB) << " MiB\n";
    const auto model = SystemInfo::modelDescriptor();
    out << "facts: model \"" << SystemInfo::hardwareModel() << "\" -> " << model.marketing << "; "
        << SystemInfo::processorText() << "; " << SystemInfo::memoryText() << "; " << SystemInfo::osMarketingName()
        << " " << SystemInfo::osVersion() << "; up " << SystemInfo::uptime() << "; "
        << SystemInfo::storageSummary().first << "\n";
    return 0;
}
