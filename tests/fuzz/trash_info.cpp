// The desktop Trash's info files, which anyone with the Trash folder can
// write: reading must refuse or accept without crashing, and a path that
// reads must come back unchanged through the text we write for it.
#include "platform/Trash.h"

#include <QDateTime>

#include <cstdint>
#include <cstdlib>

using platform::DesktopTrash;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto info = DesktopTrash::parseInfo(text);
    if (!info)
        return 0;
    if (info->path.isEmpty() || info->path.contains('\0'))
        std::abort();
    const QDateTime when = info->deletedAt.value_or(QDateTime::fromSecsSinceEpoch(0));
    const auto again = DesktopTrash::parseInfo(DesktopTrash::infoText(info->path, when));
    if (!again || again->path != info->path)
        std::abort();
    return 0;
}
