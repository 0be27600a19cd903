#pragma once

#include <linux/magic.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

// A listing buffer that is not cleared first: a small folder's listing
// touches a page or two of it, not all of it.
class ListingBuffer final {
public:
    explicit ListingBuffer(std::size_t size) : data_(new char[size]), size_(size) {}
    char* data() { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_;
};

// Whether the file system (by its statfs magic or its mount table type)
// fills every getdents64 call with as many entries as fit until the
// folder's end, so a call that leaves room for the longest entry was the
// last. Network, FUSE and other file systems may answer a page at a time
// and are not among these.
inline bool listingFillsBuffer(long statfsMagic) {
    switch (statfsMagic) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 share it
    case TMPFS_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case XFS_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}
inline bool listingFillsBuffer(std::string_view mountType) {
    return mountType == "ext4" || mountType == "ext3" || mountType == "ext2" || mountType == "tmpfs" ||
           mountType == "btrfs" || mountType == "xfs";
}

// Lists an open folder with getdents64 into the caller's buffer (no
// allocation per entry, no fcntl or fstat as fdopendir makes), calling
// onEntry(name, length, d_type) for every entry but "." and ".." (or
// onEntry(name, length, d_type, d_ino) when it takes the inode). onEntry
// returns false to stop. False when reading the folder failed (errno set).
// The buffer is anything with data() and size(): a ListingBuffer leaves its
// pages untouched until a listing fills them. shortReadEnds (only where
// listingFillsBuffer() says so): a call that left room for the longest
// entry was the last, which spares the call that would answer 0.
template <typename Buffer, typename OnEntry>
bool forEachEntry(int fd, Buffer& buffer, OnEntry&& onEntry, bool shortReadEnds = false) {
    struct Record {
        std::uint64_t d_ino;
        std::int64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[];
    };
    // The longest record: its header, a name of 255 bytes and its end, to 8.
    constexpr std::size_t kLongestRecord = (offsetof(Record, d_name) + 256 + 7) & ~std::size_t(7);
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (long i = 0; i < n;) {
            const auto* d = reinterpret_cast<const Record*>(buffer.data() + i);
            i += d->d_reclen;
            const char* name = d->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            bool more;
            if constexpr (std::is_invocable_v<OnEntry, const char*, std::size_t, std::uint8_t, std::uint64_t>)
                more = onEntry(name, std::strlen(name), static_cast<std::uint8_t>(d->d_type), d->d_ino);
            else
                more = onEntry(name, std::strlen(name), static_cast<std::uint8_t>(d->d_type));
            if (!more)
                return true;
        }
        if (shortReadEnds && buffer.size() - static_cast<std::size_t>(n) >= kLongestRecord)
            return true;
    }
}

}  // namespace platform
