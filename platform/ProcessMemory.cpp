/*
 * Measures this process's resident memory through the kernel's files under /proc/self.
 */
#include "platform/ProcessMemory.h"

#include <QFile>

namespace platform {

qint64 ProcessMemory::statusBytes(const char* key) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The kernel gives kB: the line "VmRSS: 2048 kB" yields 2048 * 1024 = 2097152.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(qsizetype(qstrlen(key))).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

bool ProcessMemory::resetPeak() {
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    // Unbuffered data would wait for close, so flush() brings out a refusal.
    return f.open(QIODevice::WriteOnly) && f.write("5") == 1 && f.flush();
}

}  // namespace platform
