// The menu-bar panel from a tray, by keys alone, heard as a screen reader
// hears it: the real TarnwickMenubar docks in a tray on a 1024 by 600 screen
// under a window manager, a real click on its icon opens the panel, and real
// Tab presses walk every stop round to the first. Every stop is heard named,
// as a control, focused; the live tiles and the Clipboard card with their
// value; no stop lies in a "layered pane"; and nothing of the panel is drawn
// outside it (a content wider than the panel is cut at its edges). Return
// on a tile opens its details, heard by their title and figure, and Escape
// gives the tile its focus back; Escape closes the panel.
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

TEST(MenubarPanel, EveryStopFromATrayIsHeardNamedAndNothingIsDrawnOutsideThePanel) {
    Tray tray;
    std::string why;
    ASSERT_TRUE(tray.start(&why)) << why;
    Menubar menubar;
    ASSERT_TRUE(menubar.start(largeFont)) << "the menu-bar program did not start";
    ASSERT_TRUE(pumpUntil([&] { return tray.docked(); })) << "the status item never docked in the tray";
    // The icon is drawn and takes clicks once the program has the bus name.
    ASSERT_TRUE(pumpUntil([] {
        return QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QStringLiteral("com.quelvo.Tarnwick.Menubar"));
    }));

    // The first focus event of the program after the click is the panel's
    // first stop.
    const qint64 opened = listener->mark();
    walkinput::click(tray.iconX(), tray.iconY());
    ASSERT_TRUE(pumpUntil(panelShown)) << "a click on the icon did not open the panel";
    const std::optional<atspi::Heard> first =
        listener->waitForFocus(opened, [](const atspi::Heard& h) { return h.has(atspi::stateFocused); });
    ASSERT_TRUE(first) << "the panel opened with no control focused";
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
