#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace platform {

// Where an earlier version kept our own files, in the system's layout under
// "<home>/Library", and their one move into the folders Roots names now.
class EarlierLayout final {
public:
    EarlierLayout() = delete;

    // "<home>/Library/Group Containers/group.com.quelvo.Tarnwick".
    static QString groupContainer();

    struct Outcome {
        int moved = 0;      // files, links and whole folders now in the new place
        int keptAside = 0;  // earlier entries whose name the new place had already
        QStringList problems;  // what stayed behind, and why
    };

    // Run by both applications at start, before any of our files is opened:
    // the preferences of both applications, of the service hosts and the
    // app-group suite, the app-group container, the user's residue rules and
    // our caches.
    //
    // Every folder below the home is opened from its parent without
    // following links, and only what belongs to the running user moves: a
    // place that is a link, or is another user's, stays where it is and is
    // reported. Our folders in the configuration, data and cache folders
    // must be real folders of that user that can be written; else nothing
    // is moved and the reason is reported.
    //
    // Each entry moves with one rename that never replaces anything; across
    // file systems a file is copied, synced and compared before the earlier
    // one is unlinked, so a file is never in both places as two truths. A
    // store (the clipboard history, the vaults) moves whole or not at all:
    // across file systems it is copied beside its new place and then takes
    // the name in one step. A copy under way (".<name>.moving-<pid>") is
    // locked by its mover; one nobody holds is what a killed run left, and
    // goes at the next start, whatever its pid. Where the new place has the
    // name already and holds the same (a move killed between taking the new
    // name and removing the earlier copy), the earlier copy goes; where it
    // holds anything else, the new one wins and the earlier one is kept in
    // its folder as "<name>.old" (or "<name>.old-2", ...), said once in the
    // log; later starts leave it alone. Beside each settings file, the lock
    // file its earlier writers took and the temporary files of their killed
    // writes go too (also once the file has moved), unless a running process
    // holds that lock. The folders the move emptied are
    // removed (up to "Library"), nothing else is; they are noted before
    // anything moves, so a later start removes those a killed run emptied.
    // Both applications may start at once: they take turns on a lock file in
    // the configuration folder, and an entry the other one moved already is
    // simply gone. With no earlier place on disk nothing is done and nothing
    // is made.
    static Outcome moveOwnFiles();

    // What of a store was kept aside in its earlier folder because the new
    // place had the store already ("ClipboardHistory.old", "Vaults.old-2"):
    // full paths, found without following links. Empty when nothing is.
    static QStringList keptAsideClipboardHistory();
    static QStringList keptAsideVaults();
    // What a page says of them, "" for none: "<what> of an earlier version
    // was kept aside as “Vaults.old” in “<folder>”, because …".
    static QString keptAsideNote(const QString& what, const QStringList& kept);

    // Tests: a step of the move that fails as asked. `fault` gets the step
    // and the entry's name and answers an errno value, 0 to let it run.
    // rename: an entry's move in one step; copy: a file's copy, its new file
    // made; removeEarlier: the earlier entry's removal once the new place
    // holds it; removeFolder: the removal of a folder the move emptied.
    enum class Step { rename, copy, removeEarlier, removeFolder };
    static void setFaultForTesting(std::function<int(Step step, const QByteArray& name)> fault);
};

}  // namespace platform
