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
#include "tests/menubar/programs/PanelDesktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHash>

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using paneldesktop::Menubar;
using paneldesktop::panelShown;
using paneldesktop::pumpUntil;
using paneldesktop::Tray;

bool largeFont = false;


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
    if (!menubar.start(largeFont)) {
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
