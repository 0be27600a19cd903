/*
 * Reads an ext4 image's items by inode with libext2fs, and compares two such lists to tell what
 * became of each item. takeInventory starts a worklist in Walk with "data" and "lost+found"; the
 * callback entry records the names in one folder and adds the subfolders it finds, until the list
 * is empty. Walk is the only state the two share, and its folder field must be set before each
 * folder is iterated. whatTheRepairTouched matches items by inode, since a file moved to
 * "lost+found" keeps its inode but not its name.
 */
#include "features/vaults/diskimage/Inventory.h"

#include <ext2fs/ext2fs.h>

#include <memory>
#include <set>

namespace diskimage {

namespace {

struct Walk {
    ext2_filsys fs = nullptr;
    ImageInventory* out = nullptr;
    std::vector<std::pair<ext2_ino_t, QByteArray>> folders;
    std::set<ext2_ino_t> seen;
    QByteArray folder;
};

int entry(ext2_ino_t, int, struct ext2_dir_entry* dirent, int, int, char*, void* priv) {
    auto* w = static_cast<Walk*>(priv);
    const QByteArray name(dirent->name, ext2fs_dirent_name_len(dirent));
    // A damaged entry can hold an inode number past the last one the file system has; it is
    // skipped, as is an unused entry (inode 0).
    if (name == "." || name == ".." || dirent->inode == 0 || dirent->inode > w->fs->super->s_inodes_count)
        return 0;
    ImageItem item;
    item.path = w->folder.isEmpty() ? name : w->folder + '/' + name;
    struct ext2_inode inode {};
    if (ext2fs_read_inode(w->fs, dirent->inode, &inode) == 0) {
        item.folder = LINUX_S_ISDIR(inode.i_mode);
        item.size = EXT2_I_SIZE(&inode);
        // The data blocks its extents map (not its block count, which a
        // repair may correct without touching the data).
        if (LINUX_S_ISREG(inode.i_mode)) {
            auto count = [](ext2_filsys, blk64_t*, e2_blkcnt_t, blk64_t, int, void* p) -> int {
                ++*static_cast<unsigned long long*>(p);
                return 0;
            };
            if (ext2fs_block_iterate3(w->fs, dirent->inode, BLOCK_FLAG_READ_ONLY | BLOCK_FLAG_DATA_ONLY, nullptr,
                                      count, &item.blocks) != 0)
                item.blocks = kUnknownBlocks;
        }
    } else {
        // The inode cannot be read, so the type kept in the folder's entry decides. Size and
        // blocks stay 0, and such an item is never reported as cut later.
        item.folder = ext2fs_dirent_file_type(dirent) == EXT2_FT_DIR;
    }
    // A folder is walked once, whatever names lead to it: damage can make a
    // loop of folders.
    if (item.folder && w->seen.insert(dirent->inode).second)
        w->folders.emplace_back(dirent->inode, item.path);
    // emplace keeps an entry already there, so a file with several names goes by the one met
    // first. The move comes last because the folder list above copies item.path.
    w->out->items.emplace(dirent->inode, std::move(item));
    return 0;
}

}  // namespace

ImageInventory takeInventory(const QByteArray& disk, long long superblock, int blockSize) {
    ImageInventory out;
    ext2_filsys fs = nullptr;
    if (ext2fs_open2(disk.constData(), nullptr, EXT2_FLAG_64BITS, static_cast<int>(superblock),
                     static_cast<unsigned>(blockSize), unix_io_manager, &fs) != 0)
        return out;
    // The pointer is null, but the deleter still runs, closing the file system on every return
    // from here on.
    const std::shared_ptr<void> closeIt(nullptr, [&fs](void*) { ext2fs_close_free(&fs); });
    Walk walk;
    walk.fs = fs;
    walk.out = &out;
    ext2_ino_t data = 0;
    if (ext2fs_namei(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, "data", &data) == 0) {
        walk.folders.emplace_back(data, QByteArray());
        walk.seen.insert(data);
    }
    ext2_ino_t lost = 0;
    if (ext2fs_namei(fs, EXT2_ROOT_INO, EXT2_ROOT_INO, "lost+found", &lost) == 0) {
        walk.folders.emplace_back(lost, QByteArrayLiteral("lost+found"));
        walk.seen.insert(lost);
    }
    // Folders one after another from a list, never by recursion: a vault can
    // be deep.
    while (!walk.folders.empty()) {
        // Copied out before pop_back, as entry appends to this same vector while the folder is
        // iterated.
        auto [folder, path] = walk.folders.back();
        walk.folders.pop_back();
        walk.folder = path;
        ext2fs_dir_iterate2(fs, folder, 0, nullptr, entry, &walk);
    }
    // Says that the file system opened, not that the list is complete: it is set even where
    // neither folder was found.
    out.read = true;
    return out;
}

bool isVaultsOwnFile(const QByteArray& path) {
    const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
    return name == "gocryptfs.conf" || name == "gocryptfs.diriv" || name == "gocryptfs.conf.tmp" ||
           (name.startsWith("gocryptfs.longname.") && name.endsWith(".name"));
}

std::vector<TouchedItem> whatTheRepairTouched(const ImageInventory& before, const ImageInventory& after) {
    std::vector<TouchedItem> out;
    if (!before.read || !after.read)
        return out;
    // Items come in inode order, so a child may come before its folder. The folders are gathered
    // during the loop, and their contents dropped after it.
    std::set<QByteArray> removedFolders;
    for (const auto& [inode, item] : before.items) {
        if (item.path.startsWith("lost+found/") || item.path == "lost+found" || isVaultsOwnFile(item.path))
            continue;
        const auto now = after.items.find(inode);
        if (now != after.items.end() && now->second.path == item.path) {
            // A file can keep its size and still lose data: 8192 bytes in 2 blocks, then in 1,
            // counts as cut. An unknown count afterwards is the largest value, so it never looks
            // like fewer.
            const bool fewerBlocks = item.blocks != kUnknownBlocks && now->second.blocks < item.blocks;
            if (!item.folder && (now->second.size < item.size || fewerBlocks))
                out.push_back({item.path, false, TouchedItem::How::cut, {}});
            continue;
        }
        if (now != after.items.end() && now->second.path.startsWith("lost+found/")) {
            // 11 is the length of "lost+found/": "lost+found/#12" gives "#12", while
            // "lost+found/#12/x" gives "#12/x" and is passed over.
            const QByteArray aside = now->second.path.mid(11);
            if (!aside.contains('/'))  // what lies inside a folder set aside went with it
                out.push_back({item.path, item.folder, TouchedItem::How::setAside, aside});
            continue;
        }
        if (now != after.items.end())
            continue;  // still in the vault, under another name
        out.push_back({item.path, item.folder, TouchedItem::How::removed, {}});
        if (item.folder)
            removedFolders.insert(item.path + '/');
    }
    // What lay in a removed folder is told with it, or where it was set aside.
    std::erase_if(out, [&](const TouchedItem& t) {
        if (t.how != TouchedItem::How::removed)
            return false;
        // The stored paths end in a slash, so with "a/" the item "a/b" is dropped, but "a" itself
        // and "ab" stay.
        for (const QByteArray& folder : removedFolders) {
            if (t.path.startsWith(folder))
                return true;
        }
        return false;
    });
    return out;
}

}  // namespace diskimage
