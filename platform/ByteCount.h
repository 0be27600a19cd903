#pragma once

#include <QString>

namespace platform {

// "512.0 B", "1.5 KB", "1.0 MB" ... "PB": divided by 1024 while at least 1024,
// at most five times, one decimal, always a full stop as decimal separator
// whatever the locale. Counts below 1024 (negative ones too) stay in bytes.
// The one wording of a byte count, for the pages and for the helper programs
// whose messages the pages show.
QString formatByteCount(qint64 bytes);

}  // namespace platform
