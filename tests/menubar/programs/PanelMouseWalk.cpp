// The menu-bar panel from a tray, by the mouse, as a person clicks it: the
// real TarnwickMenubar docks in a tray on a 1024 by 600 screen under a window
// manager, a real click on its icon opens the panel, and every control of the
// panel a person can click is clicked by a real press and release (XTest) at
// the middle of where a screen reader is told it shows. Each click must do
// what the control's accessibility action does: a window or popover appears,
// the panel closes, or the control changes (a switch flips). A control whose
// click does nothing fails with its name. Then the menus and dialogs of the
// panel's content, clicked while it is open, and presses outside it (the tray
// bar, the desktop, the status item itself). And Clipboard History by keys
// alone, heard as a screen reader hears it, inside the small screen.
//
// `panel_mouse_walk [gtest options]` starts an X server, openbox and a session
// bus of its own (OwnDesktop), then runs itself again there; each part of the
// walk is a test of its own.

#include "tests/app/programs/AtspiListener.h"
#include "tests/app/programs/OwnDesktop.h"
#include "tests/app/programs/RealInput.h"
#include "tests/menubar/programs/PanelDesktop.h"

#include "modules/clipboard/ClipboardDiskStore.h"
#include "modules/clipboard/ClipboardRecord.h"
#include "platform/Defaults.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QDBusConnectionInterface>
#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

namespace {

using paneldesktop::Menubar;
using paneldesktop::panelShown;
using paneldesktop::pumpUntil;
using paneldesktop::Tray;

atspi::Listener* listener = nullptr;
const QString rootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
constexpr int panelWidth = 466;

// The top-level windows of one process shown on the screen now, by id, with
// where they are: its menus and popovers (children of the root, which no
// window manager frames) and its managed windows (inside their frames).
class ShownWindows {
public:
    ShownWindows() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_))
            return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        pidAtom_ = atom("_NET_WM_PID");
        wmStateAtom_ = atom("WM_STATE");
    }
    ~ShownWindows() { xcb_disconnect(c_); }
    ShownWindows(const ShownWindows&) = delete;
    ShownWindows& operator=(const ShownWindows&) = delete;

    QHash<uint32_t, QRect> of(qint64 pid) {
        QHash<uint32_t, QRect> out;
        for (xcb_window_t top : children(root_)) {
            if (!viewable(top))
                continue;
            if (pidOf(top) == pid) {
                out.insert(top, placeOf(top));
                continue;
            }
            // A frame of the window manager (or a tray) holds the window.
            for (xcb_window_t inner : children(top))
                if (viewable(inner) && pidOf(inner) == pid)
                    out.insert(inner, placeOf(inner));
        }
        return out;
    }
    // How many of them the window manager manages (they have its WM_STATE):
    // not the menus and popovers, nor an icon docked in a tray.
    int managed(const QHash<uint32_t, QRect>& windows) {
        int count = 0;
        for (auto it = windows.cbegin(); it != windows.cend(); ++it) {
            xcb_get_property_reply_t* r = xcb_get_property_reply(
                c_, xcb_get_property(c_, 0, it.key(), wmStateAtom_, XCB_ATOM_ANY, 0, 1), nullptr);
            count += r && r->type != XCB_NONE ? 1 : 0;
            std::free(r);
        }
        return count;
    }

private:
    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }
    QList<xcb_window_t> children(xcb_window_t w) {
        QList<xcb_window_t> out;
        xcb_query_tree_reply_t* r = xcb_query_tree_reply(c_, xcb_query_tree(c_, w), nullptr);
        if (!r)
            return out;
        const xcb_window_t* list = xcb_query_tree_children(r);
        for (int i = 0; i < xcb_query_tree_children_length(r); ++i)
            out << list[i];
        std::free(r);
        return out;
    }
    bool viewable(xcb_window_t w) {
        xcb_get_window_attributes_reply_t* r =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
        const bool shown = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(r);
        return shown;
    }
    qint64 pidOf(xcb_window_t w) {
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        qint64 pid = -1;
        if (r && xcb_get_property_value_length(r) == 4)
            pid = *static_cast<const uint32_t*>(xcb_get_property_value(r));
        std::free(r);
        return pid;
    }
    QRect placeOf(xcb_window_t w) {
        xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
        xcb_translate_coordinates_reply_t* t =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, w, root_, 0, 0), nullptr);
        const QRect place = g && t ? QRect(t->dst_x, t->dst_y, g->width, g->height) : QRect();
        std::free(g);
        std::free(t);
        return place;
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = XCB_NONE;
    xcb_atom_t pidAtom_ = XCB_NONE;
    xcb_atom_t wmStateAtom_ = XCB_NONE;
};

// The screen as it is now, into TW_PANEL_SHOTS when it names a folder.
void shot(const QString& name) {
    const QString dir = qEnvironmentVariable("TW_PANEL_SHOTS");
    if (dir.isEmpty())
        return;
    QProcess::execute(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"),
                                                 dir + QLatin1Char('/') + QString(name).replace(QLatin1Char('/'), QLatin1Char('_')) + QStringLiteral(".png")});
}

// The roles of a control a person clicks.
bool isClickable(uint role) {
    constexpr uint toggleButton = 62, radioButton = 44, link = 88, comboBox = 11;
    return role == atspi::rolePushButton || role == atspi::rolePushButtonMenu || role == toggleButton ||
           role == atspi::roleCheckBox || role == radioButton || role == atspi::rolePageTab ||
           role == atspi::roleMenuItem || role == atspi::roleCheckMenuItem || role == atspi::roleRadioMenuItem ||
           role == link || role == comboBox || role == atspi::roleListItem;
}

// A control known by what a screen reader tells of it: its role, its name
// and which of the controls so told it is, in reading order. Its path is
// new each time the panel is built.
struct Control {
    uint role = 0;
    QString name;
    int nth = 0;
};

struct Found {
    QString path;
    QRect shown;  // where it shows: its extents inside every holder's
    QRect strip;  // the strip that scrolls it sideways, if one cuts it
};

// What a screen reader and the screen tell at one moment.
struct Scene {
    bool panel = false;
    int launches = 0;  // of the main application
    QHash<uint32_t, QRect> windows;
    QString control;  // the control's name and the states a click may change
    friend bool operator==(const Scene&, const Scene&) = default;
};

// What a press or an action did.
struct Effect {
    QList<QSize> opened;  // the sizes of the windows that appeared, smallest first
    int closed = 0;
    bool panelClosed = false;
    bool changed = false;
    bool launched = false;  // the main application was started, by the time it was seen
    bool any() const { return !opened.isEmpty() || closed > 0 || panelClosed || changed || launched; }
    // The same windows (by their sizes: a menu is not a popover), the panel
    // closed alike, the control changed alike, the main application started alike.
    // (A start of the main application is told as it is seen: it may come
    // after the panel has closed.)
    bool sameKind(const Effect& o) const {
        return opened == o.opened && panelClosed == o.panelClosed && changed == o.changed;
    }
    std::string describe() const {
        if (!any())
            return "nothing";
        QStringList parts;
        if (launched)
            parts << QStringLiteral("the main application started");
        for (const QSize& s : opened)
            parts << QStringLiteral("a %1x%2 window appeared").arg(s.width()).arg(s.height());
        if (panelClosed)
            parts << QStringLiteral("the panel closed");
        else if (closed > 0)
            parts << QStringLiteral("%1 window(s) went").arg(closed);
        if (changed)
            parts << QStringLiteral("the control changed");
        return parts.join(QStringLiteral(", ")).toStdString();
    }
};

// The panel of the menu-bar program from a tray, as the walk works it.
class Walk {
public:
    Tray tray;
    Menubar menubar;
    ShownWindows shown;
    QString app;
    QString panelPath;
    QRect panel;
    QList<atspi::Listener::Node> tree;  // the panel's objects, in reading order
    QHash<uint32_t, QRect> baseline;    // the program's windows with only the panel open

    qint64 pid() const { return menubar.process.processId(); }

    // The menu-bar program runs from a folder of its own, where the main
    // application beside it is a stand-in that notes each launch: what the
    // panel asks of the main application shows, and no main window takes
    // the screen.
    QString launches() const { return menubar.home.path() + QStringLiteral("/main-app-launches"); }
    bool placeProgram(std::string* why) {
        const QDir built = QFileInfo(QStringLiteral(TW_MENUBAR_PROGRAM)).absoluteDir();
        const QString folder = menubar.home.path() + QStringLiteral("/bin");
        QDir().mkpath(folder);
        for (const QFileInfo& f : built.entryInfoList(QDir::Files | QDir::Executable)) {
            if (f.fileName() == QStringLiteral("Tarnwick"))
                continue;
            const QString to = folder + QLatin1Char('/') + f.fileName();
            if (::link(QFile::encodeName(f.absoluteFilePath()).constData(), QFile::encodeName(to).constData()) != 0 &&
                !QFile::copy(f.absoluteFilePath(), to)) {
                *why = "cannot place " + f.fileName().toStdString();
                return false;
            }
        }
        QFile stand(folder + QStringLiteral("/Tarnwick"));
        if (!stand.open(QIODevice::WriteOnly) ||
            stand.write("#!/bin/sh\necho launched >> '" + QFile::encodeName(launches()) + "'\n") < 0) {
            *why = "cannot write the stand-in main application";
            return false;
        }
        stand.close();
        stand.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        menubar.program = folder + QStringLiteral("/TarnwickMenubar");
        return true;
    }
    int launchCount() const {
        QFile f(launches());
        return f.open(QIODevice::ReadOnly) ? int(f.readAll().count('\n')) : 0;
    }

    bool start(std::string* why, const std::function<bool()>& prepare = {}) {
        if (!placeProgram(why) || !tray.start(why))
            return false;
        if (!menubar.start(false, prepare)) {
            *why = "the menu-bar program did not start";
            return false;
        }
        if (!pumpUntil([&] { return tray.docked(); })) {
            *why = "the status item never docked in the tray";
            return false;
        }
        // The icon takes clicks once the program has its bus name.
        if (!pumpUntil([] {
                return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                    QStringLiteral("com.quelvo.Tarnwick.Menubar"));
            })) {
            *why = "the program never took its bus name";
            return false;
        }
        return open(why);
    }

    // A real click on the status item opens the panel.
    bool open(std::string* why) {
        const auto ours = [&](const atspi::Heard& h) {
            return h.has(atspi::stateFocused) && (app.isEmpty() || h.sender == app);
        };
        std::optional<atspi::Heard> first;
        // The walk is of clicks. On a busy machine a panel opened again
        // straight after a control closed the last one now and then comes
        // up with no control heard focused; a click on the icon closes it
        // and another opens it again. Where the panel first opens, and that
        // it opens focused, is judged at the start and by the keyboard walk.
        for (int attempt = 0; attempt < (app.isEmpty() ? 1 : 3); ++attempt) {
            if (attempt > 0 && panelShown()) {
                walkinput::click(tray.iconX(), tray.iconY());
                pumpUntil([] { return !panelShown(); });
            }
            const qint64 mark = listener->mark();
            walkinput::click(tray.iconX(), tray.iconY());
            if (!pumpUntil(panelShown)) {
                shot(QStringLiteral("not-opened"));
                *why = "a click on the icon did not open the panel";
                return false;
            }
            // It opens on its first tile.
            first = listener->waitForFocus(mark, ours);
            if (first && ours(*first))
                break;
        }
        if (!first || !ours(*first)) {
            *why = "the panel opened with no control focused";
            return false;
        }
        app = first->sender;
        tree.clear();
        if (!pumpUntil([&] { return readTree() && !controls().isEmpty(); }, 90000)) {
            *why = QStringLiteral("no window of the program is the panel (it %1, %2 objects read in it)")
                       .arg(panelShown() ? QStringLiteral("shows") : QStringLiteral("closed again"))
                       .arg(tree.size())
                       .toStdString();
            return false;
        }
        baseline = shown.of(pid());
        return true;
    }

    bool readTree() {
        listener->drain(app);
        const QList<atspi::Listener::Node> all = listener->subtree(app, rootPath);
        panelPath.clear();
        for (const atspi::Listener::Node& n : all)
            if (n.parent == rootPath && n.has(atspi::stateShowing) && n.extents.width() == panelWidth) {
                panelPath = n.path;
                panel = n.extents;
            }
        if (panelPath.isEmpty())
            return false;
        QSet<QString> inside{panelPath};
        QList<atspi::Listener::Node> read;
        for (const atspi::Listener::Node& n : all)
            if (inside.contains(n.parent)) {
                inside.insert(n.path);
                read << n;
            }
        // Read again until two readings agree: the content may be built
        // anew as the panel first shows (its font and palette arrive), and
        // objects of the first building no longer answer.
        QStringList paths, before;
        for (const atspi::Listener::Node& n : read) {
            if (n.role == 0)
                return false;
            paths << n.path;
        }
        for (const atspi::Listener::Node& n : std::as_const(tree))
            before << n.path;
        tree = read;
        return paths == before;
    }

    // The holder inside the panel that cuts `n` at its sides: a strip that
    // scrolls sideways (the shortcuts), or nothing.
    std::optional<QRect> strip(const atspi::Listener::Node& n) const {
        QHash<QString, const atspi::Listener::Node*> byPath;
        for (const atspi::Listener::Node& m : tree)
            byPath.insert(m.path, &m);
        for (const atspi::Listener::Node* up = byPath.value(n.parent); up; up = byPath.value(up->parent))
            if (!up->extents.isEmpty() && up->extents.width() < panel.width() - 40 &&
                (n.extents.left() < up->extents.left() || n.extents.right() > up->extents.right()))
                return up->extents;
        return std::nullopt;
    }

    QRect shownPart(const atspi::Listener::Node& n) const {
        QHash<QString, const atspi::Listener::Node*> byPath;
        for (const atspi::Listener::Node& m : tree)
            byPath.insert(m.path, &m);
        QRect r = n.extents & panel;
        for (const atspi::Listener::Node* up = byPath.value(n.parent); up; up = byPath.value(up->parent))
            if (!up->extents.isEmpty())
                r &= up->extents;
        return r;
    }

    // The controls a person can click now, as a person reads the panel:
    // row by row from the top, each row from the left.
    QList<Control> controls() const {
        QList<std::pair<QRect, Control>> found;
        QHash<QString, int> seen;
        for (const atspi::Listener::Node& n : tree) {
            if (!isClickable(n.role) || !n.has(atspi::stateShowing))
                continue;
            QRect r = shownPart(n);
            // One a strip has scrolled out of view is clicked once brought in.
            if ((r.width() < 4 || r.height() < 4) && strip(n))
                r = n.extents;
            if (r.width() < 4 || r.height() < 4)
                continue;
            const QString key = QString::number(n.role) + QLatin1Char('/') + n.name;
            found.append({r, Control{n.role, n.name, seen[key]++}});
        }
        std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
            return a.first.center().y() != b.first.center().y() ? a.first.center().y() < b.first.center().y()
                                                                : a.first.center().x() < b.first.center().x();
        });
        QList<Control> out;
        for (const auto& [r, c] : found)
            out << c;
        return out;
    }

    std::optional<Found> find(const Control& c) const {
        int nth = 0;
        for (const atspi::Listener::Node& n : tree) {
            if (n.role != c.role || n.name != c.name || !n.has(atspi::stateShowing))
                continue;
            if (nth++ == c.nth)
                return Found{n.path, shownPart(n), strip(n).value_or(QRect())};
        }
        return std::nullopt;
    }

    // A control a strip has scrolled (partly) out of view is brought in as a
    // person does: the pointer rests on the strip's edge, which scrolls the
    // strip to its end there, and leaves once the end is reached (the strip
    // then stays where it is).
    bool reveal(Found* at) {
        if (at->strip.isEmpty() || at->shown.width() >= 16)
            return true;
        // The strip's first and last controls tell where its ends are.
        QString first, last;
        for (const atspi::Listener::Node& n : tree)
            if (isClickable(n.role) && strip(n) == at->strip) {
                if (first.isEmpty())
                    first = n.path;
                last = n.path;
            }
        const QRect place = listener->subtree(app, at->path, 1).value(0).extents;
        const bool right = place.center().x() > at->strip.center().x();
        const QString endPath = right ? last : first;
        walkinput::move(right ? at->strip.right() + 9 : at->strip.left() - 9, at->strip.center().y());
        const bool atEnd = pumpUntil(
            [&] {
                listener->drain(app);
                const QRect end = listener->subtree(app, endPath, 1).value(0).extents;
                return !end.isEmpty() && (right ? end.right() <= at->strip.right() : end.left() >= at->strip.left());
            },
            15000);
        const QRect now = listener->subtree(app, at->path, 1).value(0).extents;
        at->shown = now & at->strip & panel;
        return atEnd && !now.isEmpty() && at->shown.width() == now.width();
    }

    int managedNow() { return shown.managed(shown.of(pid())); }
    // The windows the program tells a screen reader it shows (menus and
    // popovers aside).
    int toldWindows() const {
        int count = 0;
        for (const atspi::Listener::Node& n : listener->children(app, rootPath))
            count += n.has(atspi::stateShowing) ? 1 : 0;
        return count;
    }

    Scene scene(const QString& path) {
        Scene s;
        s.panel = panelShown();
        s.windows = shown.of(pid());
        s.launches = launchCount();
        if (s.panel && !path.isEmpty()) {
            const atspi::Heard h = listener->ask(app, path);
            s.control = h.name + QStringLiteral("|%1%2%3")
                                     .arg(h.has(atspi::stateChecked))
                                     .arg(h.has(9 /* expanded */))
                                     .arg(h.has(atspi::stateShowing));
        }
        return s;
    }

    // Whether the program told, after `mark`, that something of the panel
    // was shown or hidden, or switched (an error text, a busy mark).
    bool panelChanged(qint64 mark) const {
        QSet<QString> paths;
        for (const atspi::Listener::Node& n : tree)
            paths.insert(n.path);
        for (const auto& [kind, source] : listener->eventsOf(mark))
            if (paths.contains(source) &&
                (kind == QStringLiteral("Object:StateChanged:showing") ||
                 kind == QStringLiteral("Object:StateChanged:checked") ||
                 kind == QStringLiteral("Object:StateChanged:expanded") ||
                 kind == QStringLiteral("Object:StateChanged:sensitive")))
                return true;
        return false;
    }

    // Waits for the scene to change from `before` (taken at `mark`), at most
    // `limitMs`; what changed once the program has told everything it set off.
    Effect waitForEffect(const Scene& before, qint64 mark, const QString& path, int limitMs = 10000) {
        Scene now;
        if (!pumpUntil([&] { return (now = scene(path)) != before || panelChanged(mark); }, limitMs))
            return {};
        // The work it set off may go on (a vault is opened by a worker):
        // until a window appeared, the panel closed or the control is back
        // as it was; then until the window manager shows every window the
        // program has shown by then.
        pumpUntil(
            [&] {
                now = scene(path);
                return now.windows.size() > before.windows.size() || !now.panel || now.control == before.control;
            },
            limitMs);
        listener->drain(app);
        pumpUntil([&] { return managedNow() == toldWindows(); }, limitMs);
        now = scene(path);
        Effect e;
        for (auto it = now.windows.cbegin(); it != now.windows.cend(); ++it)
            if (!before.windows.contains(it.key())) {
                e.opened << it.value().size();
                // Every window a click opens lies inside the small screen.
                EXPECT_TRUE(QRect(0, 0, 1024, 600).contains(it.value()))
                    << "a window opened at " << it.value().x() << "," << it.value().y() << " "
                    << it.value().width() << "x" << it.value().height() << ", outside the screen";
            }
        std::sort(e.opened.begin(), e.opened.end(),
                  [](const QSize& a, const QSize& b) { return a.width() * a.height() < b.width() * b.height(); });
        for (auto it = before.windows.cbegin(); it != before.windows.cend(); ++it)
            e.closed += now.windows.contains(it.key()) ? 0 : 1;
        e.panelClosed = before.panel && !now.panel;
        e.launched = now.launches > before.launches;
        e.changed = now.panel && (before.control != now.control || panelChanged(mark));
        return e;
    }

    // Back to the panel alone: the control settles as it was (a busy mark
    // ends, and what its work opened is up), what opened is closed by
    // Escape, and a closed panel is opened again by the icon.
    bool restore(const QString& path, const Scene& before, std::string* why) {
        const auto alone = [&] {
            const QHash<uint32_t, QRect> now = shown.of(pid());
            return QSet<uint32_t>(now.keyBegin(), now.keyEnd()) ==
                   QSet<uint32_t>(baseline.keyBegin(), baseline.keyEnd());
        };
        for (int i = 0; i < 6; ++i) {
            if (!panelShown())
                return open(why);
            pumpUntil([&] { return !alone() || scene(path).control == before.control || !panelShown(); }, 15000);
            if (!panelShown())
                continue;
            if (alone()) {
                tree.clear();
                return pumpUntil([&] { return readTree(); }, 30000) || (*why = "the panel is no longer found", false);
            }
            const qsizetype count = shown.of(pid()).size();
            walkinput::key("Escape");
            pumpUntil([&] { return shown.of(pid()).size() < count || !panelShown(); }, 10000);
        }
        *why = "what the control opened did not close by Escape";
        return false;
    }

    // The first control so named that shows now.
    std::optional<Found> named(const QString& name) const {
        for (const Control& c : controls())
            if (c.name == name)
                return find(c);
        return std::nullopt;
    }
    // The program's windows that are not there with the panel alone.
    QHash<uint32_t, QRect> added() {
        QHash<uint32_t, QRect> out = shown.of(pid());
        for (auto it = baseline.cbegin(); it != baseline.cend(); ++it)
            out.remove(it.key());
        return out;
    }
    // A real click at a point, then until `done`.
    bool clickAnd(QPoint at, const std::function<bool()>& done) {
        walkinput::click(at.x(), at.y());
        return pumpUntil(done, 20000);
    }

    // Clicks `c` as a person does and checks it does what its action does.
    void clickLikeItsAction(const Control& c) {
        const std::string name = c.name.toStdString();
        std::string why;
        std::optional<Found> at = find(c);
        ASSERT_TRUE(at) << "'" << name << "' is no longer in the panel";
        const QStringList actions = listener->actionNames(app, at->path);
        qsizetype index = actions.indexOf(QStringLiteral("Press"));
        if (index < 0)
            index = actions.indexOf(QStringLiteral("Toggle"));
        if (index < 0 && !actions.isEmpty() && actions.first() != QStringLiteral("SetFocus"))
            index = 0;
        Effect byAction;
        if (index >= 0) {
            const qint64 mark = listener->mark();
            const Scene before = scene(at->path);
            listener->doAction(app, at->path, int(index));
            byAction = waitForEffect(before, mark, at->path);
            shot(QString::number(c.role) + QLatin1Char('-') + c.name + QStringLiteral("-action"));
            ASSERT_TRUE(restore(at->path, before, &why)) << "after the action of '" << name << "': " << why;
            at = find(c);
            ASSERT_TRUE(at) << "'" << name << "' is gone after its action";
        }
        ASSERT_TRUE(reveal(&*at)) << "'" << name << "' never came into view at its strip's edge";
        const qint64 mark = listener->mark();
        const Scene before = scene(at->path);
        const QPoint middle = at->shown.center();
        walkinput::click(middle.x(), middle.y());
        const Effect byClick = waitForEffect(before, mark, at->path);
        shot(QString::number(c.role) + QLatin1Char('-') + c.name + QStringLiteral("-click"));
        std::printf("[panel-mouse] '%s' at %d,%d: a click: %s; its action: %s\n", name.c_str(), middle.x(),
                    middle.y(), byClick.describe().c_str(), byAction.describe().c_str());
        if (index >= 0 && !byAction.any()) {
            // Nothing to compare with: neither tells of a change here.
            EXPECT_FALSE(byClick.any() && byClick.panelClosed) << "'" << name << "': a click closed the panel";
        } else {
            EXPECT_TRUE(byClick.any()) << "a real click on '" << name << "' at " << middle.x() << "," << middle.y()
                                       << " did nothing; its action: " << byAction.describe();
            EXPECT_TRUE(!byAction.any() || byClick.sameKind(byAction))
                << "a real click on '" << name << "': " << byClick.describe()
                << "; its action: " << byAction.describe();
        }
        ASSERT_TRUE(restore(at->path, before, &why)) << "after a click on '" << name << "': " << why;
    }
};

bool isLiveSection(const Control& c) {
    for (const char* name : {"Storage", "Processor", "Memory", "Network", "Battery"})
        if (c.name.startsWith(QLatin1String(name)))
            return true;
    return false;
}

bool isClipboardControl(const Control& c) {
    return c.name == QStringLiteral("Clipboard") || c.name.contains(QStringLiteral("Clipboard History"));
}

// Records of the history in the program's home, newest first.
const QStringList historyTexts = {QStringLiteral("\u202Etxet LTR eniL"), QStringLiteral("Grüße aus Köln"),
                                  QStringLiteral("Einkaufsliste: Brot, Käse"), QStringLiteral("Straße 12")};

bool writeHistory(bool recording) {
    clipboard::ClipboardDiskStore disk;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (qsizetype i = historyTexts.size() - 1; i >= 0; --i) {
        clipboard::ClipboardRecordFile r;
        r.meta.id = QUuid::createUuid();
        r.meta.setCreatedDate(now.addSecs(-60 * (i + 1)));
        r.meta.kind = clipboard::ClipboardKind::text;
        r.meta.plainTextPreview = historyTexts.at(i);
        r.meta.typeKeys = {QStringLiteral("text/plain")};
        r.meta.fingerprint = QStringLiteral("k:text;;t:") + historyTexts.at(i);
        clipboard::ClipboardPBItem item;
        item.blobs[QStringLiteral("text/plain")] = {false, historyTexts.at(i).toUtf8()};
        r.items.push_back(item);
        if (!disk.save(r).saved)
            return false;
    }
    platform::Defaults::group().set(clipboard::GroupDefaults::recordingKey(), recording);
    return platform::Defaults::group().synchronize();
}

// Clicks every control of the panel that `walks` picks, the program's home
// filled by `prepare`; at least `least` of them (`which`).
void walkControls(const std::function<bool()>& prepare, const std::function<bool(const Control&)>& walks, int least,
                  const char* which) {
    Walk walk;
    std::string why;
    ASSERT_TRUE(walk.start(&why, prepare)) << why;
    QList<Control> walked;
    for (const Control& c : walk.controls())
        if (walks(c))
            walked << c;
    ASSERT_GE(walked.size(), least) << which;
    for (const Control& c : walked)
        walk.clickLikeItsAction(c);
}

TEST(MouseWalk, TheLiveTilesAndTheClipboardCardAnswerARealClick) {
    walkControls([] { return writeHistory(false); },
                 [](const Control& c) { return isLiveSection(c) || isClipboardControl(c); }, 6,
                 "four tiles, the card and its switch");
}

TEST(MouseWalk, TheVaultsShortcutsAndButtonsAnswerARealClick) {
    walkControls({}, [](const Control& c) { return !isLiveSection(c) && !isClipboardControl(c); }, 12,
                 "the vaults, nine shortcuts, Open Tarnwick and More");
}

TEST(MouseWalk, MenusAndDialogsOfThePanelAnswerClicksWhileItIsOpenAndAPressOutsideClosesIt) {
    Walk walk;
    std::string why;
    ASSERT_TRUE(walk.start(&why)) << why;
    const auto popupOpened = [&](QRect* at) {
        const QHash<uint32_t, QRect> more = walk.added();
        if (more.size() != 1)
            return false;
        *at = more.cbegin().value();
        return true;
    };

    // The retention menu: a click on its third choice turns recording on,
    // the panel staying open; then the switch turns it off again.
    std::optional<Found> enable = walk.named(QStringLiteral("Enable Clipboard History"));
    ASSERT_TRUE(enable);
    QRect menu;
    ASSERT_TRUE(walk.clickAnd(enable->shown.center(), [&] { return popupOpened(&menu); }))
        << "a click on 'Enable Clipboard History' opened no menu";
    // Six choices of one height: "Keep 1 week" is the third.
    const QPoint week(menu.center().x(), menu.top() + menu.height() * 5 / 12);
    ASSERT_TRUE(walk.clickAnd(week, [&] { return walk.readTree() && walk.named(QStringLiteral("Turn Off Clipboard History")); }))
        << "a click on the menu's 'Keep 1 week' did not turn recording on";
    EXPECT_TRUE(panelShown());
    EXPECT_TRUE(pumpUntil([&] { return walk.added().isEmpty(); })) << "the menu stayed open";
    std::optional<Found> turnOff = walk.named(QStringLiteral("Turn Off Clipboard History"));
    ASSERT_TRUE(turnOff);
    EXPECT_TRUE(walk.clickAnd(turnOff->shown.center(),
                              [&] { return walk.readTree() && walk.named(QStringLiteral("Enable Clipboard History")); }))
        << "a click on 'Turn Off Clipboard History' did not turn recording off";
    EXPECT_TRUE(panelShown());

    // A vault's unlock sheet, a window of its own over the panel: its
    // Close button answers a click, and the panel stays open.
    std::optional<Found> unlock = walk.named(QStringLiteral("Unlock Reisepässe"));
    ASSERT_TRUE(unlock);
    QString sheet;
    ASSERT_TRUE(walk.clickAnd(unlock->shown.center(), [&] {
        for (const atspi::Listener::Node& n : listener->children(walk.app, rootPath))
            if (n.has(atspi::stateShowing) && n.path != walk.panelPath)
                sheet = n.path;
        return !sheet.isEmpty() && walk.managedNow() == walk.toldWindows();
    })) << "a click on 'Unlock Reisepässe' opened no sheet";
    QRect close;
    for (const atspi::Listener::Node& n : listener->subtree(walk.app, sheet))
        if (n.role == atspi::rolePushButton && n.name == QStringLiteral("Close"))
            close = n.extents;
    ASSERT_FALSE(close.isEmpty()) << "the sheet has no Close button";
    EXPECT_TRUE(walk.clickAnd(close.center(), [&] { return walk.added().isEmpty(); }))
        << "a click on the sheet's Close button did not close it";
    EXPECT_TRUE(panelShown()) << "closing the sheet closed the panel";

    // A tile's details: a click inside them keeps them, a click on the
    // panel beside them closes them and not the panel.
    ASSERT_TRUE(walk.readTree());
    std::optional<Found> storage = walk.find(walk.controls().value(0));
    ASSERT_TRUE(storage);
    QRect details;
    ASSERT_TRUE(walk.clickAnd(storage->shown.center(), [&] { return popupOpened(&details); }));
    walkinput::click(details.center().x(), details.center().y());
    listener->drain(walk.app);
    EXPECT_EQ(walk.added().size(), 1) << "a click inside the details closed them";
    const QPoint header(walk.panel.left() + 24, walk.panel.top() + 24);
    EXPECT_TRUE(walk.clickAnd(header, [&] { return walk.added().isEmpty(); }))
        << "a click on the panel beside the details did not close them";
    EXPECT_TRUE(panelShown()) << "a click on the panel closed it";

    // The gear's menu: its first row, About, answers a click (the panel
    // closes for the main application).
    std::optional<Found> more = walk.named(QStringLiteral("More"));
    ASSERT_TRUE(more);
    QRect gear;
    ASSERT_TRUE(walk.clickAnd(more->shown.center(), [&] { return popupOpened(&gear); }));
    const int launches = walk.launchCount();
    EXPECT_TRUE(walk.clickAnd(QPoint(gear.center().x(), gear.top() + 12),
                              [&] { return !panelShown() && walk.launchCount() > launches; }))
        << "a click on the gear menu's About did not reach it";

    // Presses outside: on the tray bar beside the icon, on the desktop, and
    // on the status item, which closes the panel and leaves it closed.
    const QList<std::pair<const char*, QPoint>> outside = {
        {"the tray bar", QPoint(120, Tray::barHeight / 2)}, {"the desktop", QPoint(120, 400)}};
    for (const auto& [where, at] : outside) {
        ASSERT_TRUE(walk.open(&why)) << why;
        EXPECT_TRUE(walk.clickAnd(at, [] { return !panelShown(); })) << "a press on " << where << " left the panel open";
    }
    ASSERT_TRUE(walk.open(&why)) << why;
    EXPECT_TRUE(walk.clickAnd(QPoint(walk.tray.iconX(), walk.tray.iconY()), [] { return !panelShown(); }))
        << "a click on the status item left the panel open";
    listener->drain(walk.app);
    EXPECT_FALSE(panelShown()) << "a click on the status item closed the panel and opened it again";
}

TEST(ClipboardHistory, ItsControlsAnswerClicksWhileThePanelIsOpen) {
    Walk walk;
    std::string why;
    ASSERT_TRUE(walk.start(&why, [] { return writeHistory(false); })) << why;
    std::optional<Found> card = walk.named(QStringLiteral("Clipboard"));
    ASSERT_TRUE(card);
    const qint64 opened = listener->mark();
    QRect window;
    ASSERT_TRUE(walk.clickAnd(card->shown.center(), [&] {
        const QHash<uint32_t, QRect> more = walk.added();
        if (more.size() != 1)
            return false;
        window = more.cbegin().value();
        return true;
    })) << "a click on the card opened no history";
    EXPECT_TRUE(QRect(0, 0, 1024, 600).contains(window));
    // The window's controls, as a screen reader finds them under the record
    // the history opens on.
    const std::optional<atspi::Heard> record = listener->waitForFocus(
        opened, [&](const atspi::Heard& h) { return h.sender == walk.app && h.role == atspi::roleListItem; });
    ASSERT_TRUE(record && record->role == atspi::roleListItem) << "the history opened on no record";
    const qsizetype top = record->ancestorRoles.indexOf(atspi::roleFrame);
    ASSERT_GE(top, 0) << record->describe().toStdString();
    EXPECT_EQ(record->ancestorNames.at(top), QStringLiteral("Clipboard History"));
    const QList<atspi::Listener::Node> controls = listener->subtree(walk.app, record->ancestorPaths.at(top));
    const auto place = [&](const QString& name) {
        for (const atspi::Listener::Node& n : controls)
            if (n.role == atspi::rolePushButton && n.name == name && n.has(atspi::stateShowing))
                return n.extents;
        return QRect();
    };
    const QRect clear = place(QStringLiteral("Clear"));
    const QRect close = place(QStringLiteral("Close"));
    ASSERT_FALSE(clear.isEmpty()) << "the history has no Clear button a screen reader finds";
    ASSERT_FALSE(close.isEmpty()) << "the history's close button is not named Close";

    // Clear asks, over the history, and opens on Cancel; Cancel keeps every
    // record; Clear, asked again and confirmed, removes them. The history
    // stays open throughout.
    QString asking;  // the question's Cancel, while it is asked
    const auto question = [&](const char* button) -> std::optional<QRect> {
        const qint64 mark = listener->mark();
        walkinput::click(clear.center().x(), clear.center().y());
        const std::optional<atspi::Heard> cancel = listener->waitForFocus(
            mark, [&](const atspi::Heard& h) { return h.sender == walk.app && h.name == QStringLiteral("Cancel"); });
        if (!cancel || cancel->name != QStringLiteral("Cancel"))
            return std::nullopt;
        asking = cancel->path;
        for (const atspi::Listener::Node& n : listener->subtree(walk.app, cancel->ancestorPaths.value(0)))
            if (n.name == QLatin1String(button))
                return n.extents;
        return std::nullopt;
    };
    const auto asked = [&] { return listener->ask(walk.app, asking).has(atspi::stateShowing); };
    const auto records = [] { return clipboard::ClipboardDiskStore().loadIndex().size(); };
    std::optional<QRect> cancel = question("Cancel");
    ASSERT_TRUE(cancel) << "a click on Clear asked nothing, or not on Cancel";
    EXPECT_EQ(walk.added().size(), 1) << "the history closed as Clear asked";
    EXPECT_TRUE(walk.clickAnd(cancel->center(), [&] { return !asked(); })) << "a click on Cancel did not end the question";
    EXPECT_EQ(records(), size_t(historyTexts.size()));
    std::optional<QRect> confirm = question("Clear");
    ASSERT_TRUE(confirm) << "a second click on Clear asked nothing";
    EXPECT_TRUE(walk.clickAnd(confirm->center(), [&] { return records() == 0 && !asked(); }))
        << "confirming Clear removed nothing, or its question stayed";
    EXPECT_EQ(walk.added().size(), 1) << "the history closed as it was cleared";

    // Close closes the history, and not the panel.
    EXPECT_TRUE(walk.clickAnd(close.center(), [&] { return walk.added().isEmpty(); }))
        << "a click on the close button did not close the history";
    EXPECT_TRUE(panelShown());
}

TEST(ClipboardHistory, WorkedByKeysAloneHeardAndInsideTheSmallScreen) {
    Walk walk;
    std::string why;
    ASSERT_TRUE(walk.start(&why, [] { return writeHistory(true); })) << why;
    // A real key, and what is heard after it that `heard` accepts (none when
    // nothing such was heard).
    const auto press = [&](const char* key, const std::function<bool(const atspi::Heard&)>& heard) {
        const qint64 mark = listener->mark();
        walkinput::key(key);
        const auto accepted = [&](const atspi::Heard& h) {
            return h.sender == walk.app && h.has(atspi::stateFocused) && heard(h);
        };
        std::optional<atspi::Heard> h = listener->waitForFocus(mark, accepted);
        return h && accepted(*h) ? h : std::nullopt;
    };
    // Tab to the Clipboard card, Return on it.
    std::optional<atspi::Heard> card;
    for (int i = 0; i < 8 && !card; ++i) {
        const std::optional<atspi::Heard> h = press("Tab", [](const atspi::Heard&) { return true; });
        ASSERT_TRUE(h) << "Tab was heard as nothing";
        if (h->name == QStringLiteral("Clipboard"))
            card = h;
    }
    ASSERT_TRUE(card) << "Tab never reached the Clipboard card";
    const auto isRecord = [](const QString& text) {
        return [text](const atspi::Heard& h) {
            return h.role == atspi::roleListItem && h.name == QStringLiteral("Text, ") + text;
        };
    };
    // The history opens on its newest record, heard by its kind and text; a
    // copied direction override shows as "?".
    const QString newest = QStringLiteral("?txet LTR eniL");
    std::optional<atspi::Heard> first = press("Return", isRecord(newest));
    ASSERT_TRUE(first) << "Return on the card was not heard as the newest record";
    EXPECT_TRUE(first->ancestorNames.contains(QStringLiteral("Clipboard History"))) << first->describe().toStdString();
    // Its window lies inside the screen.
    const QHash<uint32_t, QRect> opened = walk.added();
    ASSERT_EQ(opened.size(), 1);
    const QRect window = opened.cbegin().value();
    EXPECT_TRUE(QRect(0, 0, 1024, 600).contains(window))
        << "the history at " << window.x() << "," << window.y() << " " << window.width() << "x" << window.height();

    // The arrows reach the next record; Delete removes it, from the disk
    // too, and the one after it is heard.
    ASSERT_TRUE(press("Right", isRecord(historyTexts.at(1)))) << "Right was not heard as the next record";
    ASSERT_TRUE(press("Delete", isRecord(historyTexts.at(2)))) << "Delete was not heard as the record after";
    const auto listed = [](const QString& text) {
        for (const clipboard::ClipboardRecordMeta& m : clipboard::ClipboardDiskStore().loadIndex())
            if (m.plainTextPreview == text)
                return true;
        return false;
    };
    EXPECT_TRUE(pumpUntil([&] { return !listed(historyTexts.at(1)); }, 30000)) << "the record is still on disk";
    EXPECT_TRUE(listed(historyTexts.at(0)) && listed(historyTexts.at(2)) && listed(historyTexts.at(3)))
        << "another record went";

    // Return copies the record: the history closes, and the card shows
    // what the clipboard now holds, the override as "?".
    ASSERT_TRUE(press("Left", isRecord(newest)));
    walkinput::key("Return");
    EXPECT_TRUE(pumpUntil([&] { return walk.added().isEmpty(); })) << "the history stayed open after Return";
    EXPECT_TRUE(pumpUntil([&] {
        return listener->ask(walk.app, card->path).description == QStringLiteral("Text, ") + newest;
    })) << "the card shows " << listener->ask(walk.app, card->path).description.toStdString();
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("TW_PANEL_WALK")) {
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return owndesktop::runOnOwnDesktop(argc, argv,
                                           {QStringLiteral("[panel-mouse]"), QStringLiteral("1024x600x24"),
                                            QStringLiteral("TW_PANEL_WALK"), arguments, 280000});
    }
    QCoreApplication app(argc, argv);
    std::string noInput;
    if (!walkinput::open(&noInput)) {
        std::printf("[panel-mouse] FAIL: %s\n", noInput.c_str());
        return 1;
    }
    atspi::Listener ears;
    QString why;
    if (!ears.start(&why)) {
        std::printf("[panel-mouse] FAIL: %s\n", qPrintable(why));
        return 1;
    }
    listener = &ears;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
