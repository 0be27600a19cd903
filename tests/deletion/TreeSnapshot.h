#pragma once

#include <QByteArray>

#include <set>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

namespace tw::test {

// Every entry under root as a path relative to it, read without following
// links (a link is listed, its target is not entered). Bytes, so names that
// are not UTF-8 are listed as they are.
inline std::set<QByteArray> snapshot(const QByteArray& root) {
    std::set<QByteArray> out;
    std::vector<QByteArray> pending{QByteArray()};
    while (!pending.empty()) {
        const QByteArray rel = pending.back();
        pending.pop_back();
        DIR* dir = ::opendir((rel.isEmpty() ? root : root + '/' + rel).constData());
        if (!dir)
            continue;
        while (const dirent* e = ::readdir(dir)) {
            const QByteArray name(e->d_name);
            if (name == "." || name == "..")
                continue;
            const QByteArray child = rel.isEmpty() ? name : rel + '/' + name;
            out.insert(child);
            struct stat st {};
            if (::lstat((root + '/' + child).constData(), &st) == 0 && S_ISDIR(st.st_mode))
                pending.push_back(child);
        }
        ::closedir(dir);
    }
    return out;
}

// What removing the item at `path` for good gives the volume back: the
// allocated blocks of it and of everything under it (links not followed)
// that has no other name.
inline qint64 blocksFreedBy(const QByteArray& path) {
    qint64 bytes = 0;
    auto add = [&](const QByteArray& p) {
        struct stat st {};
        if (::lstat(p.constData(), &st) == 0 && (S_ISDIR(st.st_mode) || st.st_nlink <= 1))
            bytes += static_cast<qint64>(st.st_blocks) * 512;
    };
    add(path);
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        for (const QByteArray& rel : snapshot(path))
            add(path + '/' + rel);
    }
    return bytes;
}

// The entries of `before` that are missing from `after`.
inline std::set<QByteArray> removedEntries(const std::set<QByteArray>& before, const std::set<QByteArray>& after) {
    std::set<QByteArray> gone;
    for (const QByteArray& p : before) {
        if (!after.count(p))
            gone.insert(p);
    }
    return gone;
}

// True when every entry is `item` or lies under it.
inline bool allUnder(const std::set<QByteArray>& entries, const QByteArray& item) {
    for (const QByteArray& p : entries) {
        if (p != item && !p.startsWith(item + '/'))
            return false;
    }
    return true;
}

}  // namespace tw::test
