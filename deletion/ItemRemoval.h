#pragma once

#include "deletion/FileURL.h"
#include "platform/FileFacts.h"
#include "platform/FilesInUse.h"
#include "scan/DeletabilityGuard.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>
#include <utility>

// The one way an item is removed for the deletion sheet: checked again just
// before, then removed for good or moved to the Trash, acting on the very
// bytes the guard judged.
//
// Permanent removal never follows a link: a link is unlinked as itself,
// whether it is the item or lies anywhere inside a removed folder. Folders
// are walked by descriptor (opened without following links, entries read
// with lstat semantics, removed relative to their folder), so a folder
// swapped for a link during the walk is removed as a link and never entered,
// and the depth of a tree has no limit. The walk stays on the item's file
// system: a mount inside a removed folder (a network share, a disk, a bind
// mount) is left in place with what leads to it, and the item fails.
//
// The act itself never goes by the checked name: another process that can
// write the folder may exchange what the name holds at any moment
// (renameat2 with RENAME_EXCHANGE). The item is first moved to a private
// name in its folder, checked there, and only then removed or moved to the
// Trash (which records it by its own name); what turns out not to be the
// checked object is put back (what the file system cannot rename, such as
// anything on some FUSE back-ends or a folder an overlay keeps in a lower
// layer, no one can exchange either: there the checked name is acted on). A
// folder is emptied through the descriptor it was checked on, and its top
// taken the same way before it goes.
//
// On a full disk a folder whose block has no room cannot take the longer
// private name (the file system adds the new name before it drops the old):
// there the item is acted on by its checked name, held and compared just
// before, as `rm` does, so space can still be freed. The window between that
// comparison and the act is the one `rm` has too.
//
// Should the process die between the two steps, the item stays in its folder
// as ".tarnwick-removing.<tag>.<its name>". Each take-aside is noted first in
// a claim file of our own data folder, locked while its removal runs; a claim
// whose process is gone is read again by the next removal in that folder and
// by recoverSetAside() at the next start, which give the item its name back
// where the name is free and otherwise say where it is. Only names are
// given back: nothing set aside is removed on its own.
//
// Runs on any thread and blocks it; it is not meant for the GUI thread.
class ItemRemoval final {
public:
    ItemRemoval() = delete;

    using Kind = DeletabilityGuard::Kind;

    struct Outcome {
        bool done = false;      // the item itself is gone
        QByteArray actedPath;   // what was acted on (the judged path); empty when nothing was
        QString error;          // a sentence for the person when not done
        int errorCode = 0;      // errno of the failing call, when there was one
        // A folder that failed part of the way: how many of the entries
        // inside it went, and the bytes that freed (allocated blocks of
        // what had no other name). 0 when nothing inside went. An item
        // removed for good: freedBytes counts the same for all of it.
        qint64 removedEntries = 0;
        qint64 freedBytes = 0;
        // Removed for good, part of what went keeps its data under another
        // name (a hard link elsewhere): it freed less than its size, and
        // freedBytes is what the volume got back (allocated blocks of what
        // went with its last name).
        bool keptElsewhere = false;
        // Not done because of a file a person is still using (the item, or
        // one inside the folder): `error` says so, and the item is not for
        // the person to remove by hand either.
        bool inUse = false;
    };

    // The kind of the item at path now, without following a link.
    static Kind kindOf(const QByteArray& path);

    // What the person reviewed: the kind of the item, the real folder that
    // held it and the object itself (device and inode). A removal expects
    // all three, so a folder on the way that is swapped for a link after the
    // review leads nowhere else, and an item replaced by another of the same
    // name is left alone.
    // What a module saw of a file when it found it. A removal given it
    // leaves the file alone once it is another file (saved anew under the
    // name) or its size or modification time moved: a copy edited after a
    // duplicate scan holds data of its own. Each part left empty is not
    // checked.
    struct Seen {
        std::optional<std::pair<quint64, quint64>> identity;  // device, inode
        std::optional<qint64> size;          // st_size
        std::optional<qint64> mtimeSeconds;  // whole seconds since the epoch
        friend bool operator==(const Seen&, const Seen&) = default;
    };
    struct Reviewed {
        Kind kind = Kind::missing;
        QByteArray parent;  // DeletabilityGuard::realParent at review; empty: not checked
        std::optional<Seen> seen;
        // Device and inode of the item at review; nothing: not checked. Any
        // other object under the name (a folder swapped for a new folder of
        // the same name) is refused.
        std::optional<std::pair<quint64, quint64>> identity;
        // Its birth time and generation, where the file system keeps them:
        // an item deleted and made again after the review often gets the
        // freed inode number, and is refused too. Its change time is not
        // compared: a file written since the review is still the one
        // reviewed.
        std::optional<platform::FileStamp> stamp;
    };
    static Reviewed review(const QByteArray& path);
    static QString kindName(Kind kind);

    // The private name an item is taken under just before it is acted on:
    // ".tarnwick-removing.<random tag>.<its name>", shortened to fit.
    static QByteArray privateName(const QByteArray& name);

    // Checks the item again (the guard still allows it, and it is still of
    // the reviewed kind, and nothing was swapped between the check and the
    // act), then removes it or moves it to platform::Trash::current().
    // Otherwise the item is not touched and the outcome says why.
    static Outcome remove(const QByteArray& path, Kind reviewedKind, bool permanently);
    // The same, and the folder that holds the item must still be the real
    // folder that held it at the review.
    // A raised `stop` ends the emptying of a folder between two entries: the
    // item fails, partly emptied. A folder that fails part of the way (an
    // entry that cannot be removed, a stop) says "Partly removed" with what
    // went in its error, and counts it in removedEntries and freedBytes.
    // A file a person is still using (platform::FilesInUse: a download in
    // progress, a file another program writes to) is refused, and so is a
    // folder moved to the Trash that holds one; a folder removed for good
    // leaves such files in place and fails partly removed. `inUse` is a
    // recent reading of the files held for writing; none: one is read here.
    static Outcome remove(const QByteArray& path, const Reviewed& reviewed, bool permanently,
                          const std::atomic<bool>* stop = nullptr, const platform::FilesInUse* inUse = nullptr);

    // An item a removal cut short left under its private name, and the name
    // it could not be given back because another item holds it now (or its
    // folder moved).
    struct SetAside {
        QByteArray path;      // where it is now: its folder and private name
        QByteArray ownPath;   // where it was: its folder and own name
        // The folder that held it was moved or replaced since: another folder
        // is at its path now, and `path` names the item in the folder that
        // was there.
        bool folderMoved = false;
    };
    // At a start: every take-aside whose process is gone gives its item its
    // name back where it is free; the rest are returned, to be told, and
    // not returned again. Only a claim our take-aside wrote counts: named
    // after the tag of its private name, which is the one made for the plain
    // name (not "." or "..", no "/" or newline) it gives back; any other
    // claim is dropped and renames nothing.
    static QList<SetAside> recoverSetAside();
    // The Trash page meeting a record without its item: whether the item sits
    // beside the recorded place under a private name. It is given its name
    // back where the name is free (restored); otherwise `where` says where
    // it is (stillAside).
    enum class Recovery { none, restored, stillAside };
    static Recovery recoverSetAsideAt(const QByteArray& ownPath, QByteArray* where = nullptr);

    // Tests: called with the path (relative to the removed item) of every
    // folder once it has been listed, before its entries are removed.
    static void setListedHookForTesting(std::function<void(const QByteArray& relativePath)> hook);
    // Tests: called with the judged path once every check passed, just
    // before the item is acted on (a stand-in for another process racing).
    static void setBeforeActHookForTesting(std::function<void(const QByteArray& path)> hook);
    // Tests: called with the item's private path once it has been taken
    // under it and found to be the checked object, just before the act.
    static void setClaimedHookForTesting(std::function<void(const QByteArray& privatePath)> hook);
    // Tests: the number of folder descriptors the walk keeps open at most.
    static void setOpenFolderLimitForTesting(int limit);
    // Tests: called with the path at the start of every review read (on the
    // thread that reads it), to stand in for a slow disk.
    static void setReviewHookForTesting(std::function<void(const QByteArray& path)> hook);
};

// Moves each item to the Trash in the given order and reports which moves
// succeeded and which failed, both in input order. Every item is tried once,
// the same item given twice is tried twice; errors are not kept. A file a
// person is still using (platform::FilesInUse), or a folder that holds one,
// fails untouched. It runs on the caller's thread and keeps no state.
struct TrashURLsResult {
    QList<FileURL> moved;
    QList<FileURL> failed;
};
TrashURLsResult trashURLs(const QList<FileURL>& urls);
