// Installed applications' desktop entries, read for the names their
// programs go by (Exec and TryExec lines, quoting, env prefixes, the Flatpak
// launcher): whatever an entry says, reading ends, and the entry answers to
// its own file name.
#include "platform/DesktopApplications.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    platform::DesktopApplicationIndex index;
    index.addEntry("/usr/share/applications/\xc3\xa9" "diteur.desktop", text);
    if (index.find(QStringLiteral("\u00e9diteur")) != QByteArray("/usr/share/applications/\xc3\xa9" "diteur.desktop"))
        std::abort();
    return 0;
}
