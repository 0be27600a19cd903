#include "features/vaults/diskimage/Allocation.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace diskimage {

namespace {

void addHole(Ranges& out, qint64 first, qint64 second) {
    if (second > first)
        out.emplace_back(first, second);
}

// The extent map. Unwritten (preallocated) extents hold blocks and count as
// allocated; with the sync flag no extent waits for delayed allocation.
std::optional<Ranges> holesByExtents(int fd, qint64 from, qint64 to, int* err) {
    constexpr unsigned kBatch = 256;
    const size_t bytes = sizeof(struct fiemap) + kBatch * sizeof(struct fiemap_extent);
    std::unique_ptr<struct fiemap, decltype(&std::free)> map(static_cast<struct fiemap*>(std::calloc(1, bytes)),
                                                             &std::free);
    if (!map) {
        *err = ENOMEM;
        return std::nullopt;
    }
    Ranges out;
    qint64 cursor = from;
    for (;;) {
        std::fill_n(reinterpret_cast<char*>(map.get()), bytes, 0);
        map->fm_start = static_cast<__u64>(cursor);
        map->fm_length = static_cast<__u64>(to - cursor);
        map->fm_flags = FIEMAP_FLAG_SYNC;
        map->fm_extent_count = kBatch;
        if (::ioctl(fd, FS_IOC_FIEMAP, map.get()) != 0) {
            *err = errno;
            return std::nullopt;
        }
        if (map->fm_mapped_extents == 0)
            break;
        bool last = false;
        for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
            const struct fiemap_extent& e = map->fm_extents[i];
            const qint64 start = static_cast<qint64>(e.fe_logical);
            const qint64 end = start + static_cast<qint64>(e.fe_length);
            addHole(out, cursor, std::min(start, to));
            cursor = std::max(cursor, end);
            last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
        }
        if (last || cursor >= to)
            break;
    }
    addHole(out, std::min(cursor, to), to);
    return out;
}

// Where the file system keeps no extent map: its holes as seeking sees them.
// Some file systems (tmpfs) report preallocated ranges as holes too; freeing
// such a range again loses nothing, as it reads as zeros either way.
std::optional<Ranges> holesBySeeking(int fd, qint64 from, qint64 to, int* err) {
    Ranges out;
    qint64 at = from;
    while (at < to) {
        const off_t hole = ::lseek(fd, at, SEEK_HOLE);
        if (hole < 0) {
            *err = errno;
            return std::nullopt;
        }
        if (hole >= to)
            break;
        off_t data = ::lseek(fd, hole, SEEK_DATA);
        if (data < 0) {
            if (errno != ENXIO) {
                *err = errno;
                return std::nullopt;
            }
            data = to;  // a hole to the end of the file
        }
        addHole(out, hole, std::min<qint64>(data, to));
        at = data;
    }
    return out;
}

}  // namespace

std::optional<Ranges> holesOf(int fd, qint64 from, qint64 to, int* err) {
    if (to <= from)
        return Ranges{};
    int ignored = 0;
    if (std::optional<Ranges> holes = holesByExtents(fd, from, to, &ignored))
        return holes;
    return holesBySeeking(fd, from, to, err);
}

qint64 lackingBytes(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return 0;
    return std::max<qint64>(0, st.st_size - qint64(st.st_blocks) * 512);
}

qint64 totalLength(const Ranges& ranges) {
    qint64 sum = 0;
    for (const auto& [first, second] : ranges)
        sum += second - first;
    return sum;
}

int allocateAllOrNone(int fd, qint64 from, qint64 to) {
    if (to <= from)
        return 0;
    int err = 0;
    const std::optional<Ranges> holes = holesOf(fd, from, to, &err);
    if (!holes)
        return err;  // what a failure took could not be given back
    if (::fallocate(fd, 0, from, to - from) == 0)
        return 0;
    err = errno;
    if (err == EOPNOTSUPP)
        return err;
    // Only what were holes goes back: their blocks are the ones this call took.
    for (const auto& [first, second] : *holes)
        ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, first, second - first);
    return err;
}

qint64 keptFreeOn(qint64 totalBytes) { return std::min<qint64>(qint64(1) << 30, std::max<qint64>(totalBytes, 0) / 20); }

}  // namespace diskimage
