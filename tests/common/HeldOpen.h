#pragma once

#include "platform/MainThread.h"

#include <QByteArray>
#include <QDateTime>

#include <csignal>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tw::test {

// Another process that holds a file open (for writing by default, as a
// browser holds a download it is still writing), or with `mapOnly` maps it
// (its first page, shared and read-only) and closes its descriptor. The
// constructor returns once the child has the file open or mapped (it says
// so through a pipe, no clock involved); the child ends with the object, or
// with this process.
class HeldOpen final {
public:
    explicit HeldOpen(const QByteArray& path, int flags = O_WRONLY | O_APPEND, bool mapOnly = false) {
        int ready[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ == 0) {
            // Only calls that are safe after a fork of a threaded process.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            const int fd = ::open(path.constData(), flags | O_NOFOLLOW);
            bool held = fd >= 0;
            if (held && mapOnly) {
                held = ::mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0) != MAP_FAILED;
                ::close(fd);
            }
            const char said = held ? 'y' : 'n';
            if (::write(ready[1], &said, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char said = 0;
        holding_ = child_ > 0 && ::read(ready[0], &said, 1) == 1 && said == 'y';
        ::close(ready[0]);
    }
    ~HeldOpen() {
        if (child_ <= 0)
            return;
        ::kill(child_, SIGKILL);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
    HeldOpen(const HeldOpen&) = delete;
    HeldOpen& operator=(const HeldOpen&) = delete;

    // Whether the child has the file open now.
    bool holding() const { return holding_; }

private:
    pid_t child_ = -1;
    bool holding_ = false;
};

// Sets the file's modification time to `secondsAgo` before the clock's now
// (platform::Clock), as a download last written that long ago.
inline bool writtenAgo(const QByteArray& path, qint64 secondsAgo) {
    const struct timespec times[2] = {
        {0, UTIME_OMIT},
        {static_cast<time_t>(platform::Clock::current().wallNow().toSecsSinceEpoch() - secondsAgo), 0}};
    return ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

}  // namespace tw::test
