// What the disk-image tool reads from its caller (the passwords on standard
// input and the size argument) and from a vault's image (its key file).
#include "features/vaults/diskimage/KeyFile.h"
#include "features/vaults/diskimage/ToolInput.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const int wanted = 1 + data[0] % 3;
    const QByteArray bytes(reinterpret_cast<const char*>(data) + 1, static_cast<qsizetype>(size - 1));
    QString why;
    const auto passwords = diskimage::splitPasswords(bytes, wanted, &why);
    if (passwords) {
        if (static_cast<int>(passwords->size()) != wanted)
            std::abort();
        for (const platform::SecretBytes& p : *passwords) {
            if (p.bytes().isEmpty() || p.bytes().contains('\0'))
                std::abort();
        }
    } else if (why.isEmpty()) {
        std::abort();
    }
    const auto imageSize = diskimage::parseImageSize(bytes);
    if (imageSize && *imageSize < 0)
        std::abort();
    // A well-formed key file has the form a set-aside one is known by.
    if (!diskimage::keyFileFault(bytes) && !diskimage::looksLikeKeyFile(bytes))
        std::abort();
    return 0;
}
