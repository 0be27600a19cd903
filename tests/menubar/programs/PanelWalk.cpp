// The menu-bar panel from a tray, by keys alone, heard as a screen reader
// hears it: the real TarnwickMenubar docks in a tray on a 1024 by 600 screen
// under a window manager, a real click on its icon opens the panel, and real
// Tab presses walk every stop round to the first. Every stop is heard named,
// as a control, focused; the live tiles and the Clipboard card with their
// value; no stop lies in a "layered pane"; and nothing of the panel is drawn
// outside it (a content wider than the panel is cut at its edges). Return
// on a tile opens its details, heard by their title and figure, and Escape
// gives the tile its focus back; Escape closes the panel. And no character
// typed into the panel's sheet for a vault's password reaches the bus.
//
// `panel_walk [--large-font]` starts an X server, openbox and a session bus of
// its own (OwnDesktop), then runs itself again there: a tray (the system-tray
// selection's owner, a bar at the top of the screen that embeds the icons
// docked in it), the program on a home of its own with two vaults, and a
// client of the accessibility bus (atspi::Listener). --large-font shows the program's texts
// half again as large.

#include "tests/app/programs/AtspiListener.h"
#include "tests/app/programs/OwnDesktop.h"
#include "tests/app/programs/RealInput.h"
#include "tests/app/programs/SampleVaults.h"

#include "platform/Roots.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool largeFont = false;

bool pumpUntil(const std::function<bool()>& done, int limitMs = 60000) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// The tray: a bar along the top of the screen that owns the screen's
// system-tray selection and embeds each icon docked in it, from the right.
class Tray {
public:
    ~Tray() {
        if (c_)
            xcb_disconnect(c_);
    }

    bool start(std::string* why) {
        c_ = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c_)) {
            *why = "no connection to the display";
            return false;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = screen->root;
        width_ = screen->width_in_pixels;
        opcode_ = atom("_NET_SYSTEM_TRAY_OPCODE");
        const xcb_atom_t selection = atom("_NET_SYSTEM_TRAY_S0");
        bar_ = xcb_generate_id(c_);
        const uint32_t values[] = {screen->black_pixel, 1 /* override-redirect */,
                                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, bar_, root_, 0, 0, width_, barHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c_, bar_);
        xcb_set_selection_owner(c_, bar_, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = root_;
        manager.type = atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection;
        manager.data.data32[2] = bar_;
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
        xcb_flush(c_);
        return true;
    }

    // Takes the dock requests that came: each icon goes into the bar, from
    // the right, and is shown. True once one is docked.
    bool docked() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == opcode_ && m->window == bar_ && m->data.data32[1] == 0 /* REQUEST_DOCK */)
                    embed(m->data.data32[2]);
            }
            std::free(e);
        }
        return icon_ != XCB_NONE;
    }

    // The middle of the docked icon on the screen.
    int iconX() const { return iconX_ + iconSide / 2; }
    int iconY() const { return 2 + iconSide / 2; }

private:
    static constexpr int barHeight = 28;
    static constexpr int iconSide = 24;

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : XCB_NONE;
        std::free(r);
        return a;
    }

    void embed(xcb_window_t icon) {
        if (icon_ != XCB_NONE)
            return;
        icon_ = icon;
        iconX_ = width_ - 8 - iconSide;
        xcb_reparent_window(c_, icon, bar_, int16_t(iconX_), 2);
        const uint32_t size[] = {iconSide, iconSide};
        xcb_configure_window(c_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
        xcb_map_window(c_, icon);
        // The embedder tells the icon it is embedded (XEMBED_EMBEDDED_NOTIFY).
        xcb_client_message_event_t notify{};
        notify.response_type = XCB_CLIENT_MESSAGE;
        notify.format = 32;
        notify.window = icon;
        notify.type = atom("_XEMBED");
        notify.data.data32[0] = XCB_CURRENT_TIME;
        notify.data.data32[1] = 0;
        notify.data.data32[3] = bar_;
        notify.data.data32[4] = 0;
        xcb_send_event(c_, 0, icon, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
        xcb_flush(c_);
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    xcb_window_t bar_ = XCB_NONE;
    xcb_window_t icon_ = XCB_NONE;
    xcb_atom_t opcode_ = XCB_NONE;
    int width_ = 0;
    int iconX_ = 0;
};

// The menu-bar program on a home of its own; ends with the test.
struct Menubar {
    QTemporaryDir home;
    QProcess process;
    ~Menubar() {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(30000)) {
                process.kill();
                process.waitForFinished(30000);
            }
        }
    }
    bool start() {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString h = home.path() + QStringLiteral("/heim ä");
        env.insert(QStringLiteral("HOME"), h);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), h + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), h + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), h + QStringLiteral("/.cache"));
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        env.remove(QStringLiteral("TW_PANEL_WALK"));
        // Two vaults in its registry: the panel shows their tiles, and is
        // then taller than a small screen holds at the larger scale.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            qputenv(name, env.value(QString::fromLatin1(name)).toLocal8Bit());
        platform::Roots::reset();
        if (!sample::writeVaults())
            return false;
        if (largeFont)
            env.insert(QStringLiteral("QT_FONT_DPI"), QStringLiteral("144"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.start(QStringLiteral(TW_MENUBAR_PROGRAM), {});
        return process.waitForStarted(60000);
    }
};

bool panelShown() {
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(QStringLiteral("com.quelvo.Tarnwick.Menubar"),
                                       QStringLiteral("/com/quelvo/Tarnwick/Menubar/Panel"),
                                       QStringLiteral("com.quelvo.Tarnwick.Menubar.Panel"), QStringLiteral("IsShown")),
        QDBus::Block, 60000);
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
}

atspi::Listener* listener = nullptr;

// The last focus event after `mark` whose source says it is focused, once
// the application has sent every event a key set off.
std::optional<atspi::Heard> lastFocus(const QString& app, qint64 mark) {
    listener->drain(app);
    std::optional<atspi::Heard> last;
    for (const atspi::Heard& h : listener->focusEvents())
        if (h.serial > mark && h.has(atspi::stateFocused))
            last = h;
    return last;
}

// The roles of a control a person can act on: not a holder.
bool isControlRole(uint role) {
    return role != 0 && role != atspi::roleFiller && role != atspi::rolePanel && role != atspi::roleLayeredPane &&
           role != atspi::roleLabel && role != atspi::roleFrame && role != atspi::roleWindow;
}

// The program started beside the tray, its icon docked, and its panel opened
// by a real click on the icon: the first focus event of the program after
// the click (the panel's first stop), once heard; `opened` marks the click.
// Nothing, with the reason, where a step did not happen.
std::optional<atspi::Heard> openFromTray(Tray& tray, Menubar& menubar, qint64* opened) {
    std::string why;
    if (!tray.start(&why)) {
        ADD_FAILURE() << why;
        return std::nullopt;
    }
    if (!menubar.start()) {
        ADD_FAILURE() << "the menu-bar program did not start";
        return std::nullopt;
    }
    if (!pumpUntil([&] { return tray.docked(); })) {
        ADD_FAILURE() << "the status item never docked in the tray";
        return std::nullopt;
    }
    // The icon is drawn and takes clicks once the program has the bus name.
    if (!pumpUntil([] {
            return QDBusConnection::sessionBus().interface()->isServiceRegistered(
                QStringLiteral("com.quelvo.Tarnwick.Menubar"));
        })) {
        ADD_FAILURE() << "the program never took its bus name";
        return std::nullopt;
    }
    *opened = listener->mark();
    walkinput::click(tray.iconX(), tray.iconY());
    if (!pumpUntil(panelShown)) {
        ADD_FAILURE() << "a click on the icon did not open the panel";
        return std::nullopt;
    }
    const std::optional<atspi::Heard> first =
        listener->waitForFocus(*opened, [](const atspi::Heard& h) { return h.has(atspi::stateFocused); });
    if (!first)
        ADD_FAILURE() << "the panel opened with no control focused";
    return first;
}

TEST(MenubarPanel, EveryStopFromATrayIsHeardNamedAndNothingIsDrawnOutsideThePanel) {
    Tray tray;
    Menubar menubar;
    qint64 opened = 0;
    const std::optional<atspi::Heard> first = openFromTray(tray, menubar, &opened);
    ASSERT_TRUE(first);
    const QString app = first->sender;
    EXPECT_FALSE(first->name.trimmed().isEmpty()) << "opened on " << first->describe().toStdString();

    // Nothing of the panel lies outside it as it opens (before a strip of it
    // that scrolls is moved by the keys): the panel is the window the focus
    // is in; every object in it lies within its left and right edges.
    const QList<atspi::Listener::Node> tree =
        listener->subtree(app, QStringLiteral("/org/a11y/atspi/accessible/root"));
    QRect panel;
    QString panelPath;
    // The first object of the tree (after the application) that holds the
    // first stop is the panel's window.
    for (qsizetype i = 1; i < tree.size() && panelPath.isEmpty(); ++i)
        for (const atspi::Listener::Node& m : listener->subtree(app, tree.at(i).path))
            if (m.path == first->path) {
                panel = tree.at(i).extents;
                panelPath = tree.at(i).path;
            }
    ASSERT_FALSE(panelPath.isEmpty()) << "no window holds the panel's first stop";
    std::printf("[panel-walk] the panel at %d,%d %dx%d\n", panel.x(), panel.y(), panel.width(), panel.height());
    EXPECT_EQ(panel.width(), 466);
    // Where an object shows: its extents, cut by every holder of it that
    // lies inside the panel clear of both its edges (a strip that scrolls
    // sideways shows its row of shortcuts through such a window). A holder
    // at the panel's edges (the panel's own scroller) cuts nothing: what it
    // holds past them is lost.
    const QList<atspi::Listener::Node> inPanel = listener->subtree(app, panelPath);
    QHash<QString, const atspi::Listener::Node*> byPath;
    for (const atspi::Listener::Node& n : inPanel)
        byPath.insert(n.path, &n);
    int checked = 0;
    for (const atspi::Listener::Node& n : inPanel) {
        if (n.path == panelPath || !n.has(atspi::stateShowing) || n.extents.isEmpty())
            continue;
        QRect shown = n.extents;
        for (const atspi::Listener::Node* up = byPath.value(n.parent); up && up->path != panelPath;
             up = byPath.value(up->parent))
            if (up->extents.left() > panel.left() && up->extents.right() < panel.right())
                shown &= up->extents;
        if (shown.isEmpty())
            continue;
        ++checked;
        EXPECT_GE(shown.left(), panel.left())
            << "'" << n.name.toStdString() << "' (role " << n.role << ") starts left of the panel at " << shown.left();
        EXPECT_LE(shown.right(), panel.right())
            << "'" << n.name.toStdString() << "' (role " << n.role << ") ends right of the panel at " << shown.right();
    }
    EXPECT_GT(checked, 10);

    // Every stop, round to the first.
    QList<atspi::Heard> stops{*first};
    for (int i = 0; i < 40; ++i) {
        const qint64 mark = listener->mark();
        walkinput::key("Tab");
        const std::optional<atspi::Heard> h = listener->waitForFocus(
            mark, [](const atspi::Heard& h) { return h.has(atspi::stateFocused); });
        ASSERT_TRUE(h) << "Tab after " << stops.last().describe().toStdString() << " was heard as nothing";
        const std::optional<atspi::Heard> settled = lastFocus(app, mark);
        const atspi::Heard stop = settled ? *settled : *h;
        if (stop.path == first->path)
            break;
        stops << stop;
    }
    EXPECT_GE(stops.size(), 7) << "too few stops";
    QStringList heard;
    for (const atspi::Heard& s : stops) {
        heard << s.name;
        SCOPED_TRACE(s.describe().toStdString());
        EXPECT_FALSE(s.name.trimmed().isEmpty());
        EXPECT_TRUE(isControlRole(s.role));
        EXPECT_FALSE(s.ancestorRoles.contains(atspi::roleLayeredPane));
    }
    std::printf("[panel-walk] stops: %s\n", qPrintable(heard.join(QStringLiteral(" | "))));
    // The four live tiles first, in reading order, then the Clipboard card:
    // each with the figures it shows.
    ASSERT_GE(stops.size(), 5);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(stops.at(i).description.trimmed().isEmpty()) << stops.at(i).describe().toStdString();
    EXPECT_TRUE(stops.at(0).name.startsWith(QStringLiteral("Storage"))) << stops.at(0).describe().toStdString();
    EXPECT_EQ(stops.at(1).name, QStringLiteral("Processor"));
    EXPECT_EQ(stops.at(2).name, QStringLiteral("Memory"));
    bool clipboard = false;
    for (const atspi::Heard& s : stops)
        if (s.name == QStringLiteral("Clipboard")) {
            clipboard = true;
            EXPECT_FALSE(s.description.trimmed().isEmpty()) << s.describe().toStdString();
        }
    EXPECT_TRUE(clipboard) << "the Clipboard card is no stop";

    // Return on each tile opens its details, heard by a named stop; Escape
    // closes them and the tile has the focus again.
    for (int i = 0; i < 4; ++i) {
        const qint64 before = listener->mark();
        walkinput::key("Return");
        const std::optional<atspi::Heard> opened = listener->waitForFocus(
            before, [&](const atspi::Heard& h) { return h.has(atspi::stateFocused) && h.path != stops.at(i).path; });
        ASSERT_TRUE(opened) << "Return on " << stops.at(i).describe().toStdString() << " was heard as nothing";
        EXPECT_FALSE(opened->name.trimmed().isEmpty()) << "details of " << stops.at(i).name.toStdString() << ": "
                                                       << opened->describe().toStdString();
        EXPECT_FALSE(opened->description.trimmed().isEmpty()) << opened->describe().toStdString();
        const qsizetype frame = opened->ancestorRoles.indexOf(atspi::roleFrame);
        EXPECT_TRUE(frame >= 0 && !opened->ancestorNames.at(frame).isEmpty()) << opened->describe().toStdString();
        const qint64 shut = listener->mark();
        walkinput::key("Escape");
        const std::optional<atspi::Heard> back = listener->waitForFocus(
            shut, [&](const atspi::Heard& h) { return h.has(atspi::stateFocused) && h.path == stops.at(i).path; });
        ASSERT_TRUE(back && back->path == stops.at(i).path) << "Escape did not give the tile its focus back";
        walkinput::key("Tab");
        listener->waitForFocus(shut, [&](const atspi::Heard& h) { return h.has(atspi::stateFocused) && i + 1 < stops.size() && h.path == stops.at(i + 1).path; });
    }
    ASSERT_TRUE(panelShown()) << "Escape on a tile's details closed the panel";
    // Every focus event the program sent since the click named what it
    // told of.
    listener->drain(app);
    for (const atspi::Heard& h : listener->focusEvents())
        if (h.serial > opened && h.sender == app && h.has(atspi::stateFocused))
            EXPECT_FALSE(h.name.trimmed().isEmpty()) << "told without a name: " << h.describe().toStdString();
    walkinput::key("Escape");
    EXPECT_TRUE(pumpUntil([] { return !panelShown(); })) << "Escape did not close the panel";
}

// The menu-bar program's own sheet for a vault's password, opened by Return
// on a vault's Unlock and typed into with real keys, one Backspace, then
// left by Escape: a screen reader is told of each change, and no event,
// name, description or text the program puts on the bus carries a typed
// character.
TEST(MenubarPanel, NoCharacterTypedIntoItsUnlockSheetReachesTheBus) {
    Tray tray;
    Menubar menubar;
    qint64 opened = 0;
    std::optional<atspi::Heard> at = openFromTray(tray, menubar, &opened);
    ASSERT_TRUE(at);
    const QString app = at->sender;
    for (int i = 0; i < 40 && !at->name.startsWith(QStringLiteral("Unlock ")); ++i) {
        const qint64 mark = listener->mark();
        walkinput::key("Tab");
        listener->waitForFocus(mark, [](const atspi::Heard& h) { return h.has(atspi::stateFocused); });
        at = lastFocus(app, mark);
        ASSERT_TRUE(at) << "Tab was heard as nothing";
    }
    ASSERT_TRUE(at->name.startsWith(QStringLiteral("Unlock "))) << "no vault's Unlock is a stop";
    qint64 mark = listener->mark();
    walkinput::key("Return");
    const std::optional<atspi::Heard> field = listener->waitForFocus(
        mark, [](const atspi::Heard& h) { return h.has(atspi::stateFocused) && h.role == atspi::rolePasswordText; });
    ASSERT_TRUE(field && field->role == atspi::rolePasswordText) << "no password field was heard";

    const QString typed = QStringLiteral("qz7xj9");  // in no name of the sheet
    mark = listener->mark();
    for (QChar c : typed)
        walkinput::key(QString(c).toLatin1().constData());
    walkinput::key("BackSpace");
    const auto changes = [&] {
        listener->drain(app);
        int n = 0;
        for (const auto& [kind, source] : listener->eventsOf(mark))
            n += source == field->path && kind.startsWith(QStringLiteral("Object:TextChanged:"));
        return n;
    };
    EXPECT_TRUE(pumpUntil([&] { return changes() >= int(typed.size()) + 1; }))
        << "a screen reader was told of " << changes() << " changes for " << typed.size() + 1 << " keys";
    const atspi::Heard asked = listener->ask(app, field->path);
    for (const QString& said : {asked.name, asked.description, listener->textOf(app, field->path)})
        EXPECT_EQ(atspi::charactersIn(said, typed), 0) << "the bus says '" << said.toStdString() << "'";
    // Escape: the sheet goes, its field with it (and what it held).
    walkinput::key("Escape");
    EXPECT_TRUE(pumpUntil([&] { return listener->ask(app, field->path).role != atspi::rolePasswordText; }))
        << "Escape did not close the sheet";
    listener->drain(app);
    QStringList carriers;
    const int carried = listener->charactersCarried(mark, typed, &carriers);
    EXPECT_EQ(carried, 0) << carried << " characters of " << typed.size() << " typed reached the bus: "
                          << carriers.join(QStringLiteral(", ")).toStdString();
    walkinput::key("Escape");
    pumpUntil([] { return !panelShown(); });
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        largeFont = largeFont || qstrcmp(argv[i], "--large-font") == 0;
    if (!qEnvironmentVariableIsSet("TW_PANEL_WALK")) {
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return owndesktop::runOnOwnDesktop(argc, argv,
                                           {QStringLiteral("[panel-walk]"), QStringLiteral("1024x600x24"),
                                            QStringLiteral("TW_PANEL_WALK"), arguments, 280000});
    }
    QCoreApplication app(argc, argv);
    std::string noInput;
    if (!walkinput::open(&noInput)) {
        std::printf("[panel-walk] FAIL: %s\n", noInput.c_str());
        return 1;
    }
    atspi::Listener ears;
    QString why;
    if (!ears.start(&why)) {
        std::printf("[panel-walk] FAIL: %s\n", qPrintable(why));
        return 1;
    }
    listener = &ears;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
