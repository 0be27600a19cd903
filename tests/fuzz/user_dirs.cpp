// The person's standard folders as ~/.config/user-dirs.dirs names them (the
// pictures folder the desktop's own screenshot folder lives in, the videos
// folder, ...). Whatever the file says, the answer is an absolute, clean
// path other than the home.
#include "platform/UserFolders.h"

#include <QDir>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    static const QString home = QStringLiteral("/home/j\u00fcrgen");
    const auto pictures = platform::UserFolders::fromText(text, "XDG_PICTURES_DIR", home);
    if (pictures && (!pictures->startsWith(u'/') || QDir::cleanPath(*pictures) != *pictures || *pictures == home))
        std::abort();
    return 0;
}
