#pragma once

#include <vector>

#include <QByteArray>

#include <sys/types.h>

namespace platform {

// Replaces a whole file in one rename: the data goes to a temporary file in
// the same folder, which gets `mode`, is flushed, and then takes the final
// name. A reader sees the old file or the new one, never half of either; on
// failure the old file stays as it was and no temporary file is left.
class AtomicFile final {
public:
    AtomicFile() = delete;

    // 0, or the errno of the step that failed.
    static int write(const QByteArray& path, const QByteArray& data, mode_t mode);
    // The same for a name inside an open folder, never through a link: the
    // temporary file is the name and "." with six letters or digits.
    static int writeAt(int dirFd, const QByteArray& name, const QByteArray& data, mode_t mode);
    // Removes the temporary files that writes of `name` killed before their
    // rename left in the open folder: regular files of the running user,
    // named as writeAt names them. Only for a caller that holds the lock
    // every writer of that file takes, so no write is under way.
    static void removeKilledWritesAt(int dirFd, const QByteArray& name);
    // The names of those temporary files, without removing them.
    static std::vector<QByteArray> killedWritesAt(int dirFd, const QByteArray& name);
};

}  // namespace platform
