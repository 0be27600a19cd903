#include "platform/ByteCount.h"

#include <charconv>
#include <system_error>

namespace platform {

QString formatByteCount(qint64 bytes) {
    static const char* const units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    double value = static_cast<double>(bytes);
    int divisions = 0;
    if (bytes >= 1024) {
        value /= 1024;
        divisions = 1;
        while (value >= 1024 && divisions < 5) {
            value /= 1024;
            ++divisions;
        }
    }
    // to_chars is locale-independent and rounds like "%.1f" in the C locale
    // (ties of the exact binary value go to even: 1280 bytes is "1.2 KB").
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 1);
    QString text = ec == std::errc() ? QString::fromLatin1(buf, end - buf) : QStringLiteral("0.0");
    return text + QLatin1Char(' ') + QLatin1String(units[divisions]);
}

}  // namespace platform
