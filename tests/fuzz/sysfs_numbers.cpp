// The numbers of /sys/class's hardware-monitoring chips, power supplies and
// network interfaces, and what the dashboard makes of them: the battery's
// charge, times and health, and the controller keys the sensors stand for.
// The readers take their root from the injectable place; input line N is
// written as attribute N of a fixed tree (a missing line leaves it empty),
// so each number can take any value apart from the others.
#include "platform/Hwmon.h"
#include "platform/NetworkInterfaces.h"
#include "platform/PowerSupplies.h"
#include "platform/Roots.h"
#include "system/HardwareMonitor.h"
#include "system/HwmonSMCClient.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>
#include <iterator>

using namespace platform;

namespace {

QTemporaryDir* tree = nullptr;

const char* const kFiles[] = {
    "class/hwmon/hwmon0/name",
    "class/hwmon/hwmon0/temp1_input",
    "class/hwmon/hwmon0/temp1_label",
    "class/hwmon/hwmon0/temp2_input",
    "class/hwmon/hwmon0/fan1_input",
    "class/hwmon/hwmon0/fan1_label",
    "class/hwmon/hwmon1/name",
    "class/hwmon/hwmon1/temp1_input",
    "class/hwmon/hwmon1/temp1_label",
    "class/power_supply/AC/type",
    "class/power_supply/AC/online",
    "class/power_supply/BAT0/type",
    "class/power_supply/BAT0/scope",
    "class/power_supply/BAT0/status",
    "class/power_supply/BAT0/present",
    "class/power_supply/BAT0/capacity",
    "class/power_supply/BAT0/energy_now",
    "class/power_supply/BAT0/energy_full",
    "class/power_supply/BAT0/energy_full_design",
    "class/power_supply/BAT0/power_now",
    "class/power_supply/BAT0/charge_now",
    "class/power_supply/BAT0/charge_full",
    "class/power_supply/BAT0/charge_full_design",
    "class/power_supply/BAT0/current_now",
    "class/power_supply/BAT0/time_to_empty_now",
    "class/power_supply/BAT0/time_to_full_now",
    "class/power_supply/BAT0/cycle_count",
    "class/power_supply/BAT0/temp",
    "class/net/eth0/flags",
    "class/net/eth0/ifindex",
    "class/net/eth0/statistics/rx_bytes",
    "class/net/eth0/statistics/tx_bytes",
    "class/net/wl\u00e4n0/flags",
    "class/net/wl\u00e4n0/ifindex",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Every input rewrites the whole tree: in memory when the system offers
    // it, as a disk's journal would slow each input to tens of milliseconds.
    const QString base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
    tree = new QTemporaryDir(base + QStringLiteral("/tw-fuzz-sysfs-\u00e9t\u00e9-XXXXXX"));
    if (!tree->isValid())
        std::abort();
    for (const char* file : kFiles)
        QDir().mkpath(QFileInfo(tree->filePath(QString::fromUtf8(file))).path());
    QDir().mkpath(tree->filePath(QStringLiteral("class/net/wl\u00e4n0/wireless")));
    Roots::setSysRoot(tree->path());
    NetworkInterfaces::setIPv4NamesForTesting([] { return QSet<QString>{QStringLiteral("wl\u00e4n0")}; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QList<QByteArray> lines =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)).split('\n');
    // Only the attributes that changed since the last input are written.
    static QByteArray written[std::size(kFiles)];
    static bool first = true;
    for (size_t i = 0; i < std::size(kFiles); ++i) {
        const QByteArray text = qsizetype(i) < lines.size() ? lines[qsizetype(i)] + '\n' : QByteArray();
        if (!first && text == written[i])
            continue;
        QFile out(tree->filePath(QString::fromUtf8(kFiles[i])));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size())
            std::abort();
        written[i] = text;
    }
    first = false;
    const QList<HwmonChip> chips = Hwmon::chips();
    const QList<PowerSupply> supplies = PowerSupplies::list();
    const auto battery = HardwareMonitor::batteryStatus(supplies);
    if (battery.percentage && !battery.hasBattery)
        std::abort();
    (void)HwmonSMCClient::buildTable(chips, supplies);
    (void)NetworkInterfaces::list();
    return 0;
}
