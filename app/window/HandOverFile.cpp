/*
 * Loads the pending uninstall payload from disk, and deletes the file after loading it again and
 * comparing payloads.
 */
#include "app/window/HandOverFile.h"

#include "platform/SafeFile.h"

#include <QFile>

#include <unistd.h>

namespace handover {

std::optional<PendingUninstallPayload> read() {
    const auto bytes = platform::SafeFile::read(PendingUninstallPayload::filePath(), maxBytes);
    if (!bytes)
        return std::nullopt;
    return PendingUninstallPayload::decode(*bytes);
}

bool deleteIfUnchanged(const PendingUninstallPayload& payload) {
    const auto current = read();
    // A file that can't be read or decoded now counts as changed and stays on disk.
    if (!current || !(*current == payload))
        return false;
    return ::unlink(QFile::encodeName(PendingUninstallPayload::filePath()).constData()) == 0;
}

}  // namespace handover
