#pragma once

// Rewriting a file where it stands: the new content goes to a hidden
// temporary sibling created exclusively, which gets the original's owner and
// mode, is flushed, and takes the original's name only when the writer
// succeeded and the original is still the file that was read (held open to
// the end, so its inode number cannot pass to a file saved anew under its
// name meanwhile) and still holds what was read (its size and modification
// time as they were: another program may have saved into it where it
// stands): by exchange, so a file exchanged into the name meanwhile
// is given its name back, never replaced (where names cannot be exchanged,
// the original is first taken aside and checked, and the copy takes the
// freed name). A file with more than one name is refused. A failure removes
// the temporary and leaves the original as it was.

#include "features/photometadata/StripStatus.h"

#include <QByteArray>

#include <functional>

namespace photometa::detail {

// writer(sourceFd, temporaryFd): the source opened read-only, the temporary
// empty and open for writing.
StripStatus replaceInPlace(const QByteArray& path, const QString& temporaryExtension,
                           const std::function<StripStatus(int, int)>& writer);

// Creates a new file (replacing a file, never a folder, already at the path)
// for a cleaned copy, runs the writer on it and flushes it; a failure removes
// the file it created.
StripStatus writeNewFile(const QByteArray& path, const std::function<StripStatus(int)>& writer);

// Tests: called with the path once the original was found still in place,
// just before the cleaned copy takes its name (a stand-in for another
// process racing).
void setBeforeReplaceHookForTesting(std::function<void(const QByteArray& path)> hook);

StripFailure systemFailure(int err, const QString& what);
QString temporarySiblingName(const QString& extension);
bool writeAll(int fd, const QByteArray& bytes);

}  // namespace photometa::detail
