#pragma once

#include "modules/PendingUninstallPayload.h"

#include <optional>

// The main application's side of "pending_uninstall_scan.json": it reads the
// file only if it is a regular file (no blocking open, at most 4 MiB), and
// deletes it only while it still holds the payload that was read, so a newer
// hand-over written meanwhile is left for the request that follows it.
namespace handover {
constexpr qint64 maxBytes = 4 * 1024 * 1024;
std::optional<PendingUninstallPayload> read();
// True when the file held `payload` and is gone now.
bool deleteIfUnchanged(const PendingUninstallPayload& payload);
}  // namespace handover
