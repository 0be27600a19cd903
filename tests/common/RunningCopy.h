#pragma once

#include <QByteArray>
#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tw::test {

// A real program (the system's shell, an ELF as an AppImage is one) copied
// to `path` and started from there, still running: executed, its copy is
// the process's own file (/proc/PID/exe); `throughLoader`, the dynamic
// loader runs it, and the copy is only mapped executable. With
// `asAppImage` the copy carries the mark of a type 2 AppImage in its ELF
// header ("AI\x02" at byte 8, which the kernel does not read), as the
// AppImage runtime does. The constructor returns once the copy's code runs
// (it says so on a pipe, no clock involved); the program ends with the
// object, or with this process.
class RunningCopy final {
public:
    explicit RunningCopy(const QByteArray& path, bool throughLoader = false, bool asAppImage = false) {
        if (!QFile::copy(QStringLiteral("/bin/sh"), QFile::decodeName(path)) ||
            !QFile::setPermissions(QFile::decodeName(path), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                                QFile::ReadGroup | QFile::ExeGroup))
            return;
        if (asAppImage) {
            QFile program(QFile::decodeName(path));
            if (!program.open(QIODevice::ReadWrite) || !program.seek(8) || program.write("AI\x02", 3) != 3)
                return;
        }
        const QByteArray loader = throughLoader ? dynamicLoader() : QByteArray();
        if (throughLoader && loader.isEmpty())
            return;
        int ready[2];
        int input[2];
        if (::pipe2(ready, O_CLOEXEC) != 0)
            return;
        if (::pipe2(input, O_CLOEXEC) != 0) {
            ::close(ready[0]);
            ::close(ready[1]);
            return;
        }
        const pid_t parent = ::getpid();
        // Says it runs, then waits for a line that never comes.
        const char* script = "echo ready; read line";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            ::dup2(input[0], 0);
            ::dup2(ready[1], 1);
            if (throughLoader) {
                const char* argv[] = {loader.constData(), path.constData(), "-c", script, nullptr};
                ::execv(loader.constData(), const_cast<char* const*>(argv));
            } else {
                const char* argv[] = {path.constData(), "-c", script, nullptr};
                ::execv(path.constData(), const_cast<char* const*>(argv));
            }
            ::_exit(127);
        }
        ::close(ready[1]);
        ::close(input[0]);
        input_ = input[1];
        char said[6] = {};
        running_ = pid_ > 0 && ::read(ready[0], said, 5) == 5 && std::memcmp(said, "ready", 5) == 0;
        ::close(ready[0]);
    }
    ~RunningCopy() {
        if (input_ >= 0)
            ::close(input_);
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    RunningCopy(const RunningCopy&) = delete;
    RunningCopy& operator=(const RunningCopy&) = delete;

    bool running() const { return running_; }
    // Whether the process still runs now.
    bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    int pid() const { return pid_; }

    // The dynamic loader this process was started by, from its own mappings.
    static QByteArray dynamicLoader() {
        QFile maps(QStringLiteral("/proc/self/maps"));
        if (!maps.open(QIODevice::ReadOnly))
            return {};
        for (const QByteArray& line : maps.readAll().split('\n')) {
            const qsizetype at = line.indexOf('/');
            if (at >= 0 && line.contains("/ld-linux"))
                return line.mid(at);
        }
        return {};
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool running_ = false;
};

}  // namespace tw::test
