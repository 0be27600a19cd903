/*
 * Looks for a thread of this process by walking /proc/self/task and comparing the comm text of its
 * entries.
 */
#include "platform/ProcessThreads.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace platform {

bool processHasThreadNamed(const QByteArray& name) {
    // The kernel keeps 15 bytes of a name, so a longer wanted name must be cut alike or it could
    // never match.
    const QByteArray wanted = name.left(15);
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%.20s/comm", entry->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;  // the thread ended meanwhile
        char comm[32];
        const ssize_t n = ::read(fd, comm, sizeof comm);
        ::close(fd);
        if (n <= 0)
            continue;
        QByteArray text(comm, static_cast<int>(n));
        // comm ends in a line feed that is not part of the name.
        if (text.endsWith('\n'))
            text.chop(1);
        if (text == wanted) {
            found = true;
            break;
        }
    }
    ::closedir(tasks);
    return found;
}

}  // namespace platform
