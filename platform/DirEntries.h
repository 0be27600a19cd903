#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {

// Lists an open folder with getdents64 into the caller's buffer (no
// allocation per entry, no fcntl or fstat as fdopendir makes), calling
// onEntry(name, length, d_type) for every entry but "." and "..". onEntry
// returns false to stop. False when reading the folder failed (errno set).
template <typename OnEntry>
bool forEachEntry(int fd, std::vector<char>& buffer, OnEntry&& onEntry) {
    struct Record {
        std::uint64_t d_ino;
        std::int64_t d_off;
        unsigned short d_reclen;
        unsigned char d_type;
        char d_name[];
    };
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
            if (!onEntry(name, std::strlen(name), static_cast<std::uint8_t>(d->d_type)))
                return true;
        }
    }
}

}  // namespace platform
