#pragma once

// Rewriting a person's picture or film where it stands, the one way every
// in-place clean takes. The new content goes to a hidden temporary sibling
// created exclusively, which gets the original's owner and mode, is flushed,
// and takes the original's name only when
// - no other program holds the original open for writing (a download, a
//   camera import), asked before the rewrite and again just before the name
//   changes hands;
// - the writer succeeded and what must be kept reads back from the
//   temporary as it lies on the volume;
// - the original is still the file that was read (held open to the end, so
//   its inode number cannot pass to a file saved anew under its name) and
//   still holds what was read (its size, modification time and links as
//   they were, and its change time, else its content read again: another
//   program may have saved into it where it stands, and put its old
//   modification time back).
// How the copy takes the name is found out on files of our own before the
// original is moved at all: by exchange, where a file exchanged into the
// name meanwhile is given its name back; else by taking the original aside
// and checking it there (a rename that does not replace, or a link); on a
// volume with neither (exfat-fuse, rclone) by one plain rename right after
// the last check, so the original never leaves its name. A file with more
// than one name is refused. A failure removes the temporary and leaves the
// original as it was.

#include "features/photometadata/StripStatus.h"

#include <QByteArray>

#include <functional>

namespace platform {
class FilesInUse;
}

namespace photometa::detail {

// writer(sourceFd, temporaryFd): the source opened read-only, the temporary
// empty and open for reading and writing. keeps(sourceFd, temporaryFd): both
// at their start, the temporary flushed; a failure refuses the rewrite.
StripStatus replaceInPlace(const QByteArray& path, const QString& temporaryExtension,
                           const std::function<StripStatus(int, int)>& writer,
                           const std::function<StripStatus(int, int)>& keeps);

// Gives the copy open at copyFd the access list (system.posix_acl_access)
// and every other extended attribute of the file at sourceFd but those
// of metadata (where it came from, who made it), and reads them back:
// nothing, or why they could not be kept.
StripStatus keepAttributes(int sourceFd, int copyFd);
// A cleaned copy elsewhere (ours, new) no more open than the original: its
// permissions, access list and attributes as keepAttributes() keeps them.
StripStatus keepRights(int sourceFd, int copyFd);

// What a clean killed in the folder open at dirFd left, put right: its
// temporaries and probes removed, a photo taken aside given its name back
// (or removed where its cleaned copy took it). Only our own names, and
// only those that no process holds (as `inUse` read) and that were left
// more than a minute ago (on the clock): a clean still running is never
// disturbed. How many it put right.
int removeLeftovers(int dirFd, const platform::FilesInUse& inUse);

// Creates a new file (replacing a file, never a folder, already at the path)
// for a cleaned copy, runs the writer on it and flushes it; a failure removes
// the file it created.
StripStatus writeNewFile(const QByteArray& path, const std::function<StripStatus(int)>& writer);

// Tests: called with the path once the original was found still in place,
// just before the cleaned copy takes its name (a stand-in for another
// process racing).
void setBeforeReplaceHookForTesting(std::function<void(const QByteArray& path)> hook);

StripFailure systemFailure(int err, const QString& what);
bool writeAll(int fd, const QByteArray& bytes);

}  // namespace photometa::detail
