#pragma once

// A screen reader's ears, for tests: a client of the accessibility bus of
// its own, as orca is one. It asks the registry for the events orca asks
// for, counts every event the applications send, and for each focus event
// asks its source over the bus what a screen reader would say of it: its
// name, description, role and states, and the roles of its ancestors. It
// runs on a thread of its own, so the application it listens to (this
// process) answers it while the test waits on the GUI thread.

#include <QDBusMessage>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QAccessibleInterface;

namespace atspi {

// The AT-SPI roles and states the tests name (atspi-constants.h).
enum Role : uint {
    roleCheckBox = 7,
    roleDialog = 16,
    roleFrame = 23,
    roleFiller = 20,
    roleLabel = 29,
    roleLayeredPane = 30,
    roleList = 31,
    roleListItem = 32,
    rolePageTab = 37,
    rolePanel = 39,
    rolePasswordText = 40,
    rolePushButton = 43,
    roleTable = 55,
    roleTableCell = 56,
    roleText = 61,
    roleSlider = 51,
    roleSpinButton = 52,
    roleWindow = 69,
    roleMenuItem = 35,
    roleNotification = 101,
    roleCheckMenuItem = 8,
    roleRadioMenuItem = 45,
    rolePushButtonMenu = 129,
};
enum State : uint {
    stateChecked = 4,
    stateCollapsed = 5,
    stateExpandable = 9,
    stateFocusable = 11,
    stateFocused = 12,
    stateSelectable = 22,
    stateSelected = 23,
    stateShowing = 25,
    stateCheckable = 41,
    stateHasPopup = 42,
};

// What a screen reader learns of one focus event.
struct Heard {
    QString sender;
    QString path;
    QString name;
    QString description;
    uint role = 0;
    quint64 states = 0;
    QList<uint> ancestorRoles;       // parent first, up to the application
    QStringList ancestorNames;       // alike
    QStringList ancestorPaths;       // alike
    qint64 serial = 0;               // the order among all events heard
    int callsToHear = 0;             // calls made to learn the above
    bool has(uint state) const { return states & (quint64(1) << state); }
    QString describe() const;
};

class Listener final {
public:
    Listener();
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    // Connects to the session's accessibility bus and asks for the events.
    // False, with the reason, when there is none.
    bool start(QString* why);

    // Every event heard so far, counted by its kind ("Object:StateChanged:
    // showing", "Focus:Focus:"), and in total.
    qint64 eventsHeard() const;
    QHash<QString, int> eventsByKind(qint64 since = 0) const;
    // Every event heard after `since`, in order: its kind and its source's
    // path.
    QList<std::pair<QString, QString>> eventsOf(qint64 since) const;
    // The text each event after `since` carried (a change's inserted or
    // removed text, a new name or description), with its kind and source's
    // path; events that carried none are left out.
    struct Carried {
        QString kind;
        QString source;
        QString text;
    };
    QList<Carried> textsCarried(qint64 since) const;
    // How many of `characters` the texts carried after `since` hold in all;
    // each text that holds one is told in `carriers` ("kind 'text'").
    int charactersCarried(qint64 since, const QString& characters, QStringList* carriers = nullptr) const;
    // The focus events heard so far, in order.
    QList<Heard> focusEvents() const;
    // What was announced so far, in order: each notification told as
    // showing, asked for its name at once, as orca speaks it ("notification
    // <name>"), with the serial of its event.
    QList<std::pair<qint64, QString>> announcements() const;
    // The texts announced after `serial`.
    QStringList announcedSince(qint64 serial) const;
    // Waits (running the GUI thread's events, so the application answers)
    // until a focus event after `serial` is heard whose source `matches`,
    // at most `limitMs`; the last focus event heard after `serial` if none
    // matched in time.
    std::optional<Heard> waitForFocus(qint64 serial, const std::function<bool(const Heard&)>& matches,
                                      int limitMs = 30000) const;
    // The serial of the last event heard, to wait for what follows.
    qint64 mark() const;
    // Waits until the bus is quiet: every event the application has sent
    // by now has been heard and its focus events asked about.
    void drain() const;

    // Asks `path` of `sender` what a screen reader asks of a control, as
    // for a focus event.
    Heard ask(const QString& sender, const QString& path) const;
    // The whole text of a text control, as a screen reader reads it.
    QString textOf(const QString& sender, const QString& path) const;
    // As drain(), for the events of another application on the bus
    // (`sender`, its name there).
    void drain(const QString& sender) const;
    // One object of an application's tree: its path, role, name, states and
    // where it is drawn on the screen.
    struct Node {
        QString path;
        QString parent;  // empty for the first
        uint role = 0;
        QString name;
        quint64 states = 0;
        QRect extents;
        bool has(uint state) const { return states & (quint64(1) << state); }
    };
    // The objects under `path` of `sender`, depth first, at most `limit`;
    // the children of an object whose role is among `leaves` are left out.
    QList<Node> subtree(const QString& sender, const QString& path, int limit = 2000,
                        const QList<uint>& leaves = {}) const;
    // The objects right under `path` (an application's windows, under its root).
    QList<Node> children(const QString& sender, const QString& path) const;
    // What a screen reader can do with `path` ("Press", "Toggle", "SetFocus"),
    // in order, and asking for the one at `index`, as a screen reader's
    // command does. The answer is not waited for: an action that opens a
    // dialog of its own loop answers only once the dialog is gone.
    QStringList actionNames(const QString& sender, const QString& path) const;
    void doAction(const QString& sender, const QString& path, int index) const;
    // The calls made to the applications so far.
    qint64 callsMade() const;

    // Looks through the descendants of `path` for one in the focused state,
    // depth first in their order, as orca does for the item to speak of a
    // list that takes the focus: the path found (empty when none) and the
    // calls it took. A list with no focused row is walked whole.
    struct Search {
        QString found;
        int calls = 0;
    };
    Search findFocusedDescendant(const QString& sender, const QString& path) const;

    class Worker;

private:
    QThread thread_;
    Worker* worker_ = nullptr;
};

// The bus path under which Qt's bridge serves `iface`.
QString pathOf(QAccessibleInterface* iface);

// How many characters of `text` are among `characters`.
int charactersIn(const QString& text, const QString& characters);

}  // namespace atspi
