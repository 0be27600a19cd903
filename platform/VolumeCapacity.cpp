/*
 * Turns the block counts of statvfs into byte counts, each left absent on its own when it would
 * not fit a signed 64-bit number.
 */
#include "platform/VolumeCapacity.h"

#include <limits>

#include <sys/statvfs.h>

namespace platform {

namespace {

std::optional<std::int64_t> bytes(unsigned long long blocks, unsigned long long blockSize) {
    // Dividing the limit avoids an overflowing product: with 4096-byte blocks, up to
    // 2251799813685247 blocks pass.
    if (blockSize != 0 && blocks > static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max()) / blockSize)
        return std::nullopt;
    return static_cast<std::int64_t>(blocks * blockSize);
}

}  // namespace

VolumeCapacity VolumeCapacity::read(const QByteArray& path) {
    VolumeCapacity c;
    struct statvfs s {};
    if (::statvfs(path.constData(), &s) != 0)
        return c;
    // The counts are in units of f_frsize; f_bsize stands in when that is zero.
    const unsigned long long unit = s.f_frsize ? s.f_frsize : s.f_bsize;
    c.available = bytes(s.f_bavail, unit);
    c.totalSize = bytes(s.f_blocks, unit);
    return c;
}

}  // namespace platform
