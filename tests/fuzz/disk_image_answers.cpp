// What the vaults read from the disk-image tool and from du: the listing and
// attach answers (property lists), the size answer, and failure text.
#include "features/vaults/DiskImageTool.h"

#include <cstdint>

// Mount points count only under the mount root; a fixed one keeps runs alike.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vaults::DiskImageToolSettings::setMountRoot(QStringLiteral("/Volumes"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)vaults::parseMountedImages(bytes);
    (void)vaults::parseAttachMountPoint(bytes);
    (void)vaults::parseAttachRepair(bytes);
    (void)vaults::parseAttachUnreadable(bytes);
    (void)vaults::parseNamesPending(bytes);
    (void)vaults::parseCheckedSize(bytes);
    (void)vaults::parseDiskUsage(bytes);
    const QString text = QString::fromUtf8(bytes);
    (void)vaults::hdiutilFailure(text);
    (void)vaults::friendlyHdiutilMessage(text);
    return 0;
}
