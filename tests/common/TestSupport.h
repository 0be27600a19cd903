#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QTemporaryDir>

#include <vector>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>

namespace tw::test {

// Runs the event loop until done holds, checking often. Work on real threads
// is waited for this way, never by sleeping; the limit only turns a hang into
// a failure.
inline bool pumpUntil(const std::function<bool()>& done, int limitMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// A fixture tree in a fresh temporary folder. Paths are relative to root().
class FixtureTree {
public:
    FixtureTree();
    // In memory (/dev/shm) where the machine has it: for trees of thousands
    // of folders, whose removal from a disk that discards freed blocks takes
    // seconds.
    struct InMemory {};
    explicit FixtureTree(InMemory);
    QString root() const { return dir_.path(); }
    QString path(const QString& relative) const;

    // Creates parent folders as needed. Returns the absolute path.
    QString file(const QString& relative, const QByteArray& contents = {});
    QString sizedFile(const QString& relative, qint64 bytes, char fill = 'x');
    QString folder(const QString& relative);
    QString symlink(const QString& relative, const QString& target);
    QString hardlink(const QString& relative, const QString& existingRelative);
    QString fifo(const QString& relative);

    bool exists(const QString& relative) const;

private:
    QTemporaryDir dir_;
};

// Sets an environment variable for the life of the object, then puts back
// what was there (or unsets it).
class ScopedEnv final {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Points the home and system roots at fixture folders for the life of the
// object (the config home at "<home>/.config"), and puts the process-wide
// defaults domains back to fresh ones.
class ScopedRoots {
public:
    ScopedRoots(const QString& home, const QString& systemRoot = QString());
    ~ScopedRoots();
    ScopedRoots(const ScopedRoots&) = delete;
    ScopedRoots& operator=(const ScopedRoots&) = delete;

private:
    QString oldHome_;
    QString oldConfigHome_;
};

// A chain of folders (each named folderName, "d" unless given), depth levels
// deep below parent, built and removed by descriptor: deeper than PATH_MAX no
// path reaches its bottom, and no fixed number of descriptors stays open.
class DeepChain {
public:
    DeepChain(const QString& parent, int depth, const QByteArray& bottomFile = {},
              const QByteArray& contents = {}, const QByteArray& folderName = "d");
    ~DeepChain();
    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;
    // The full path of the deepest folder (longer than PATH_MAX when deep).
    QByteArray bottom() const;

private:
    QByteArray parent_;
    int depth_;
    QByteArray file_;
    QByteArray name_;
};

// Tests that must see what an ordinary user sees while the suite runs as
// root (as CI does). Inside the rerun, unprivilegedArgument() gives what the
// parent passed; outside it, nothing.
std::optional<QByteArray> unprivilegedArgument();
// Runs the current test again in a child process of this program as the
// user "nobody" (setpriv), handing it argument. The child's exit status comes
// back (0: its assertions held), or nothing when this machine has no such
// user or no setpriv (skipReason says which). Its output goes to output.
std::optional<int> rerunUnprivileged(const QByteArray& argument, QString* skipReason, QByteArray* output = nullptr);

// For what happens once in a process (a library's first opening): whether
// this process is one that rerunInNewProcess() started for the current test.
bool inNewProcess();
// Runs the current test again, alone and once, in a new process of this
// program, with `environment` ("NAME=value") added to this one's. Its exit
// status comes back (0: its assertions held; 128: it did not end on its
// own), its output goes to output.
int rerunInNewProcess(QByteArray* output, const QStringList& environment = {});

// Runs body on a thread of its own mount namespace, where a small tmpfs
// holding "inside.bin" (1 MiB) is mounted on the folder at mountPoint; the
// mount vanishes with the thread. False, with the reason, where this process
// may not mount (not root, or a container that forbids it).
bool withMountOn(const QString& mountPoint, const std::function<void()>& body, QString* skipReason);

// A binary property list made of the given objects (object 0 is the root).
// An object is its raw bytes (a scalar), or a container's marker byte and the
// indexes of the objects it refers to.
struct PlistObject {
    QByteArray raw;
    unsigned char marker = 0;
    std::vector<quint64> refs;
};
QByteArray binaryPlist(const std::vector<PlistObject>& objects);

// Property lists nested `levels` deep, the shape of hostile files: a binary
// one of arrays each holding the next, and an XML dictionary whose one key
// holds `levels` containers (open/close name them: arrays by default).
QByteArray nestedBinaryPlist(int levels);
QByteArray nestedXmlPlist(int levels, const QByteArray& open = "<array>", const QByteArray& close = "</array>");

}  // namespace tw::test
