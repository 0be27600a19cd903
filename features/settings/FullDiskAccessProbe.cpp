/*
 * Finds out by trying: it reads from the system's privacy database, then the home's, then lists
 * two folders of the home Library, and stops at the first success.
 */
#include "features/settings/FullDiskAccessProbe.h"

#include "platform/DirEntries.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"

#include <QFile>

#include <unistd.h>

#include <vector>

namespace settings {

namespace {
// Begins with a slash because it is also appended straight to the home path.
const QString tccDatabase = QStringLiteral("/Library/Application Support/com.apple.TCC/TCC.db");

// Reading the first block tells what reading the whole file would: the
// contents are thrown away either way.
bool canRead(const QString& path) {
    platform::UniqueFd fd(platform::SafeFile::openRegular(QFile::encodeName(path)));
    if (fd.get() < 0)
        return false;
    char buffer[4096];
    ssize_t n;
    // A read interrupted by a signal says nothing about access, so it is repeated.
    do
        n = ::read(fd.get(), buffer, sizeof buffer);
    while (n < 0 && errno == EINTR);
    // An empty file reads 0 bytes and still counts as readable.
    return n >= 0;
}

bool canList(const QString& path) {
    platform::UniqueFd fd(platform::SafeFile::openFolder(QFile::encodeName(path)));
    if (fd.get() < 0)
        return false;
    std::vector<char> buffer(8192);
    return platform::forEachEntry(fd.get(), buffer, [](const char*, size_t, unsigned char) { return false; });
}
}  // namespace

bool probeFullDiskAccess() {
    return canRead(platform::Roots::system(tccDatabase)) || canRead(platform::Roots::home() + tccDatabase) ||
           canList(platform::Roots::homePath(QStringLiteral("Library/Mail"))) ||
           canList(platform::Roots::homePath(QStringLiteral("Library/Safari")));
}

}  // namespace settings
