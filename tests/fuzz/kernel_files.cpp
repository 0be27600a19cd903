// The host's facts as the kernel's text files give them (/proc's stat,
// meminfo, cpuinfo, uptime, memory pressure and the startup disk's mount
// line, /sys's processor list, topology and model, and os-release). The readers take their roots from
// the injectable place, so each input is written as every one of those
// files in a temporary tree and every reader reads it.
#include "platform/HostFacts.h"
#include "platform/RootDisk.h"
#include "platform/Roots.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

using platform::HostFacts;
using platform::RootDisk;
using platform::Roots;

namespace {

QTemporaryDir* tree = nullptr;

const char* const kFiles[] = {
    "proc/stat",
    "proc/meminfo",
    "proc/cpuinfo",
    "proc/uptime",
    "proc/pressure/memory",
    "proc/self/mountinfo",
    "sys/devices/system/cpu/online",
    "sys/devices/system/cpu/cpu0/topology/physical_package_id",
    "sys/devices/system/cpu/cpu0/topology/core_id",
    "sys/class/dmi/id/product_name",
    "root/etc/os-release",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tree = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/tw-fuzz-kernel-\u00e9t\u00e9-XXXXXX"));
    if (!tree->isValid())
        std::abort();
    for (const char* file : kFiles)
        QDir().mkpath(QFileInfo(tree->filePath(QString::fromLatin1(file))).path());
    Roots::setProcRoot(tree->filePath(QStringLiteral("proc")));
    Roots::setSysRoot(tree->filePath(QStringLiteral("sys")));
    Roots::setSystemRoot(tree->filePath(QStringLiteral("root")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (const char* file : kFiles) {
        QFile out(tree->filePath(QString::fromLatin1(file)));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) != static_cast<qint64>(size))
            std::abort();
    }
    (void)HostFacts::processorTicks();
    (void)HostFacts::memInfo();
    (void)HostFacts::memoryPressure();
    (void)HostFacts::processorBrand();
    if (HostFacts::physicalCores() < 0 || HostFacts::logicalCores() < 0)
        std::abort();
    (void)HostFacts::physicalMemory();
    if (const auto up = HostFacts::uptimeSeconds(); up && !(*up >= 0))
        std::abort();
    (void)HostFacts::hardwareModel();
    (void)HostFacts::osRelease();
    if (const auto root = RootDisk::mount()) {
        if (const auto disk = RootDisk::wholeDisk(*root))
            (void)RootDisk::solidState(*disk);
        (void)RootDisk::volumeLabel(*root);
    }
    return 0;
}
