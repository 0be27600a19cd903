#pragma once

// Destroys one chosen item: a regular file is overwritten with fresh random
// bytes in one, three or seven passes (each forced to disk), optionally moved
// to a hidden random name, truncated, stripped of its extended attributes and
// unlinked. A package (the only kind of folder that is queued) is destroyed
// file by file, then its folders are removed; one that holds a mount (a
// bind mount of the same file system included) is refused whole before
// anything in it is overwritten, and a mount point is never overwritten. A
// link, FIFO, socket or device is unlinked without being opened. A file a
// person is still using (a download in progress, a file another process
// holds open for writing or runs from) is never overwritten, nor is any file
// another process holds open or maps in any mode, since every pass writes in
// place what that process reads; nor a package that holds one.
//
// Every step acts on the item itself or on its open descriptor, never
// through a link: the item is looked at with lstat semantics from its parent
// folder's descriptor, opened by an O_PATH descriptor that does not follow
// links, and its stamp (device, inode and birth or generation) is compared
// with what was chosen before anything is written or removed. The removal
// itself never goes by the checked name, which another process may exchange
// at any moment: the item is taken aside under a name of its own (the hidden
// random name, or a private name that keeps its own), checked there, and
// only then removed; what is not the item is given its name back.

#include "platform/FileFacts.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <optional>

// Raw values are the number of overwrite passes.
enum class ShredPasses : int { one = 1, three = 3, seven = 7 };
std::optional<ShredPasses> shredPassesFromRaw(int raw);

// The cancel flag shared by the GUI thread and every worker of a run.
class AtomicFlag final {
public:
    void set(bool value) { v_.store(value, std::memory_order_release); }
    bool value() const { return v_.load(std::memory_order_acquire); }

private:
    std::atomic<bool> v_{false};
};

// Why a shred failed. `posix` carries errno; `random` the generator's status.
// `mountPoint`: the item is itself the root of a mount; `mountInside` (and
// `otherDevice`): a package holds one, and nothing in it was overwritten.
// `downloading`, `writing`: the file (or one in the package) is a download in
// progress, or in use by another process (written to, run from, a running
// machine's disk), and nothing was overwritten. `held`: another process
// holds the file open or maps it, in any mode: overwritten in place, it
// would read the random bytes, so nothing was overwritten either.
struct ShredError {
    enum class Kind {
        cancelled, posix, random, hardLinked, otherDevice, mountInside, mountPoint, leftBehind, replaced,
        downloading, writing, held
    };
    Kind kind = Kind::posix;
    int code = 0;
    QString program;  // `writing`, `held`: the holder's program, where it could be read
};

// The outcome of one item: destroyed, already gone before anything was done
// (which the queue tells as missing, never as shredded), or failed.
struct ShredOutcome {
    enum class Kind { shredded, alreadyGone, failed };
    Kind kind = Kind::shredded;
    ShredError error;
    // Shredded: what the volume got back, the blocks the item held (a sparse
    // file's holes held none).
    qint64 freedBytes = 0;

    static ShredOutcome fail(ShredError::Kind kind, int code = 0) {
        ShredOutcome out;
        out.kind = Kind::failed;
        out.error.kind = kind;
        out.error.code = code;
        return out;
    }
    static ShredOutcome posix(int code) { return fail(ShredError::Kind::posix, code); }
    bool ok() const { return kind != Kind::failed; }
};

// The short text shown beside a failed item ("Cancelled" is the model's own).
QString shredErrorMessage(const ShredError& error);

// Fills the buffer completely with random bytes; 0 on success, else a nonzero
// status. The kernel's generator by default; tests put a failing one in.
using RandomSource = std::function<int(unsigned char* buffer, size_t length)>;
int kernelRandomBytes(unsigned char* buffer, size_t length);

class FileShredder final {
public:
    static constexpr qint64 defaultChunkSize = 8 * 1024 * 1024;

    struct Request {
        QByteArray path;                        // absolute, native bytes
        ShredPasses passes = ShredPasses::three;
        bool renameBeforeDelete = true;
        std::optional<platform::FileStamp> expected;  // what was chosen; none: whatever is there now
    };

    explicit FileShredder(qint64 chunkSize = defaultChunkSize, RandomSource random = &kernelRandomBytes);

    qint64 chunkSize() const { return chunkSize_; }

    // Runs on any thread. `progress` receives the bytes of each chunk just
    // written, on the calling thread. The cancel flag is read before the item
    // is opened, before every chunk and before each file of a package; a file
    // whose last pass is written is finished.
    ShredOutcome shred(const Request& request, const AtomicFlag& cancel,
                       const std::function<void(qint64)>& progress) const;

    // Removes every extended attribute of the open file.
    static void stripExtendedAttributes(int fd);

private:
    qint64 chunkSize_;
    RandomSource random_;
};

// Whether overwriting in place may leave earlier copies of the data behind:
// the item lies on a copy-on-write, overlay, network, FUSE or memory file
// system, or on a solid-state drive. Reads the disk's rotational flag below
// platform::Roots::sys(); blocking, so never on the GUI thread.
bool storageMayKeepCopies(const QByteArray& path);
