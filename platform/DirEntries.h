#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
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

// One record of a getdents64 listing, as the kernel lays it out.
struct DirentRecord {
    std::uint64_t d_ino;
    std::int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// "." or "..", which every listing holds.
inline bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Lists an open folder with getdents64 into the caller's buffer (no
// allocation per entry, no fcntl or fstat as fdopendir makes), calling
// onEntry(name, length, d_type) for every entry but "." and ".." (or
// onEntry(name, length, d_type, d_ino) when it takes the inode). onEntry
// returns false to stop. False when reading the folder failed (errno set).
// The buffer is anything with data() and size(): a ListingBuffer leaves its
// pages untouched until a listing fills them.
template <typename Buffer, typename OnEntry>
bool forEachEntry(int fd, Buffer& buffer, OnEntry&& onEntry) {
    for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (long i = 0; i < n;) {
            const auto* d = reinterpret_cast<const DirentRecord*>(buffer.data() + i);
            i += d->d_reclen;
            const char* name = d->d_name;
            if (isDotOrDotDot(name))
                continue;
            bool more;
            if constexpr (std::is_invocable_v<OnEntry, const char*, std::size_t, std::uint8_t, std::uint64_t>)
                more = onEntry(name, std::strlen(name), static_cast<std::uint8_t>(d->d_type), d->d_ino);
            else
                more = onEntry(name, std::strlen(name), static_cast<std::uint8_t>(d->d_type));
            if (!more)
                return true;
        }
    }
}

}  // namespace platform
