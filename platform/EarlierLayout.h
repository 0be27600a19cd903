#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

namespace platform {

// Where an earlier version kept our own files, in the system's layout under
// "<home>/Library", and their one move into the folders Roots names now.
class EarlierLayout final {
public:
    EarlierLayout() = delete;

    // "<home>/Library/Group Containers/group.com.quelvo.Tarnwick".
    static QString groupContainer();

    // An earlier file or folder and its place now. A folder's entries merge
    // into the folder `to`; `skip` names paths below `from` (relative to it)
    // that another place carries elsewhere.
    struct Place {
        QString from;
        QString to;
        QStringList skip;
    };
    // The preferences of both applications, of the service hosts and the
    // app-group suite, the app-group container, the user's residue rules and
    // our caches.
    static std::vector<Place> places();

    struct Outcome {
        int moved = 0;      // files, links and whole folders now in the new place
        int keptAside = 0;  // earlier entries whose name the new place had already
        QStringList problems;  // what stayed behind, and why
    };

    // Run by both applications at start, before any of our files is opened.
    // Each entry moves with one rename that never replaces anything; across
    // file systems a file is copied, synced and compared before the earlier
    // one is unlinked, so a file is never in both places as two truths.
    // Where the new place has the name already, the new one wins and the
    // earlier one is kept in its folder as "<name>.old" (or "<name>.old-2",
    // ...), which later starts leave alone. A folder emptied by the move is
    // removed; nothing else is. Both applications may start at once: they
    // take turns on a lock file in the configuration folder, and an entry
    // the other one moved already is simply gone. With no earlier place on
    // disk nothing is done and nothing is made.
    static Outcome moveOwnFiles();

    // Tests: a step of the move that fails as asked. `fault` gets the step
    // and the entry's name and answers an errno value, 0 to let it run.
    enum class Step { rename, copy };
    static void setFaultForTesting(std::function<int(Step step, const QByteArray& name)> fault);
};

}  // namespace platform
