#pragma once

#include <QByteArray>

#include <optional>
#include <sys/types.h>

struct statx;

namespace platform {

// What the deletability guard and the folder access manager need to know of
// one item, read without following a link at the end of the path (a link is
// judged as itself). Paths are native bytes.
struct ItemFacts {
    bool isLink = false;
    bool isDirectory = false;
    bool isRegular = false;
    dev_t device = 0;
    ino_t inode = 0;
    // The file system holding the item is mounted read-only.
    bool volumeReadOnly = false;
    // The item is the root of a mount (a volume root, "/" included).
    bool isVolumeRoot = false;
    // FS_IMMUTABLE_FL: nobody, root included, may change or remove it.
    bool immutable = false;
    // FS_APPEND_FL: may only grow; removing it is refused as well.
    bool appendOnly = false;
    uid_t owner = 0;
};

struct FolderFacts {
    // Entries may be created and removed in it by this process (write and
    // search permission, taking immutable folders and read-only mounts into
    // account, as the kernel answers it for the effective user).
    bool writable = false;
    bool volumeReadOnly = false;
    bool sticky = false;
    uid_t owner = 0;
    dev_t device = 0;
    ino_t inode = 0;
};

class VolumeFacts final {
public:
    VolumeFacts() = delete;

    // Nothing when the item cannot be reached (lstat fails).
    static std::optional<ItemFacts> item(const QByteArray& path);
    // Facts of a folder (links followed: a parent is always a folder).
    static std::optional<FolderFacts> folder(const QByteArray& path);

    // True when the entry at path may be unlinked by this process: its folder
    // is writable and searchable, and a sticky folder's rule (only the owner
    // of the entry or of the folder, or root) allows it.
    static bool isDeletable(const QByteArray& path);

    // True when the folder can be listed (read and search permission).
    static bool isReadableFolder(const QByteArray& path);

    // Whether statx (asked without following a link or triggering an
    // automount) found the root of a mount. A bind mount of a folder or a
    // file of the same file system shares its device number with what holds
    // it: only the kernel's mount-root attribute tells it, and every walk
    // that overwrites or removes asks it of each entry before entering it.
    static bool isMountRoot(const struct statx& sx);
    // The same for the entry `name` of the open folder dirFd ("" for the
    // folder itself), asked now. Nothing when the kernel cannot be asked
    // (errno says why).
    static std::optional<bool> isMountRootAt(int dirFd, const char* name);
};

}  // namespace platform
