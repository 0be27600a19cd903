#pragma once

#include <QByteArray>

#include <functional>

namespace platform {

// Moves inside one file system that never replace what is already there.
// Both sides are named by a folder descriptor and a name, so the caller
// decides how the folders were reached (and whether links may be on the
// way). Results are 0 or an errno value.
class FileMoves final {
public:
    FileMoves() = delete;

    // Moves fromDir/name to toDir/toName in one step. EEXIST when toName is
    // taken (also by an empty folder, which a plain rename would replace).
    // Where the file system lacks a no-replace rename, a file is linked under
    // the new name and then unlinked from the old one, which cannot replace
    // anything either. EXDEV across file systems.
    static int moveNoReplace(int fromDirFd, const QByteArray& name, int toDirFd, const QByteArray& toName);

    // Moves under the first name of nameFor(0), nameFor(1), ... that is free
    // at the moment of the move, and reports it in *chosen.
    static int moveToFreeName(int fromDirFd, const QByteArray& name, int toDirFd,
                              const std::function<QByteArray(int)>& nameFor, QByteArray* chosen);

    // Moves whatever `name` holds now to a new name in the same folder,
    // asking freshName() for one until a name is free (at most eight times,
    // then EEXIST), and reports it in *taken. One step that replaces
    // nothing: what is then found under the new name is what it held, and
    // stays put, while another process that can write the folder may
    // exchange what `name` holds at any moment. Not moveNoReplace: where the
    // file system has no no-replace rename, that links and then unlinks
    // `name`, and the unlink could meet another item exchanged in meanwhile;
    // there a plain rename to a name seen free just before is used.
    static int takeAside(int dirFd, const QByteArray& name, const std::function<QByteArray()>& freshName,
                         QByteArray* taken);
};

}  // namespace platform
