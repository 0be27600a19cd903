#pragma once

#include <QByteArray>

#include <map>
#include <vector>

namespace diskimage {

// The vault's encrypted folder ("data") as the image's file system holds it,
// read with libext2fs without mounting anything: every item by its inode,
// with its encrypted path, and what lies in "lost+found". Taken before a
// repair and after it, the two say what the repair removed, cut or set
// aside, by the names the items had before: names that the repair itself
// may destroy.
struct ImageItem {
    QByteArray path;  // relative to "data", or "lost+found/…" for what lies there
    bool folder = false;
    unsigned long long size = 0;
    unsigned long long blocks = 0;  // data blocks mapped; kUnknownBlocks where they cannot be read
};

constexpr unsigned long long kUnknownBlocks = ~0ULL;

struct ImageInventory {
    bool read = false;
    std::map<unsigned, ImageItem> items;  // by inode
};

// superblock, blockSize: a backup superblock to open the file system by
// (0: the first).
ImageInventory takeInventory(const QByteArray& disk, long long superblock = 0, int blockSize = 0);

// What a repair did to the vault's items, by their names before it.
struct TouchedItem {
    enum class How { removed, cut, setAside };
    QByteArray path;  // encrypted, relative to "data"
    bool folder = false;
    How how = How::removed;
    QByteArray asideName;  // its name in "lost+found" (setAside)
};

std::vector<TouchedItem> whatTheRepairTouched(const ImageInventory& before, const ImageInventory& after);

// The vault's own files among its items (its key file, each folder's IV, a
// long name's record): not the person's, and never named as theirs.
bool isVaultsOwnFile(const QByteArray& path);

}  // namespace diskimage
