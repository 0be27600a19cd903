// Chrome's "Local State", read for the names of its profiles.
#include "features/downloads/DownloadSource.h"

#include <cstdint>

// Parses the input, looks up the default profile's display name, then builds a history path for
// each listed folder. The results are dropped, so only a crash or sanitizer report fails.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ChromeProfiles profiles = ChromeProfiles::fromLocalState(QStringLiteral("/home/u/Chrome"), bytes);
    const QString dir = profiles.defaultProfileDir();
    (void)profiles.displayName(dir);
    for (auto it = profiles.namesByDir.cbegin(); it != profiles.namesByDir.cend(); ++it)
        (void)profiles.historyFile(it.key());
    return 0;
}
