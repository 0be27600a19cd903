#pragma once

#include <QtGlobal>

namespace platform {

// This process's resident memory as the kernel counts it, for measuring
// what one piece of work costs at its peak.
struct ProcessMemory final {
    // A line of /proc/self/status in bytes ("VmHWM:", "VmRSS:"); -1 when unread.
    static qint64 statusBytes(const char* key);
    // Makes the process's peak resident size its present one; false where
    // the kernel does not let us (no /proc/self/clear_refs).
    static bool resetPeak();
};

}  // namespace platform
