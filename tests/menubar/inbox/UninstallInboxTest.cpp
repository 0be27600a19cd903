/*
 * Tests the uninstall inbox's model and the Qt view that shows it. Entries with fixed times go
 * into the model through setPending, which sorts them and asks for a panel resize; the view
 * follows with an empty text or a grid of cells, and passes the list on through its callbacks. The
 * layout tests also save pictures when a folder is set in the environment.
 */
#include "menubar/inbox/UninstallInboxQuickView.h"
#include "menubar/inbox/UninstallInboxVM.h"
#include "menubar/inbox/AppIconCache.h"
#include "platform/Notifications.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QGridLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

// The date is fixed and in UTC, so the time alone decides the order. The id keeps the extension:
// "App 4.app" becomes "app 4.app", which is also the cell's object name.
PendingApp app(const QString& name, const QTime& at, bool withIcon = true) {
    PendingApp a;
    a.id = name.toLower();
    a.name = name;
    a.ts = QDateTime(QDate(2026, 5, 1), at, Qt::UTC);
    if (withIcon)
        a.icon = AppIconCache::placeholderIcon(128);
    return a;
}

QStringList names(const QList<PendingApp>& apps) {
    QStringList out;
    for (const PendingApp& a : apps)
        out << a.name;
    return out;
}

// Saves the view to $TW_SCREENSHOT_DIR/<name>.png when that is set.
void screenshot(QWidget& w, const QString& name) {
    const QString dir = qEnvironmentVariable("TW_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    // The size hint can exceed the view's cap, so it is limited to the maximum size, as the view
    // would be shown.
    w.resize(w.sizeHint().boundedTo(w.maximumSize()));
    w.grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    // Again with a larger interface font.
    const QFont before = w.font();
    QFont larger = before;
    larger.setPointSizeF(11);
    w.setFont(larger);
    w.resize(w.sizeHint().boundedTo(w.maximumSize()));
    w.grab().save(dir + QLatin1Char('/') + name + QStringLiteral("-11pt.png"));
    // Puts the old font back, so the test that asked for the picture goes on with the metrics it
    // had.
    w.setFont(before);
}

}  // namespace

TEST(UninstallInboxVM, SortsNewestFirstKeepingTiesInOrderAndAlwaysAsksForAResize) {
    UninstallInboxVM vm;
    QObject ctx;
    int resizes = 0;
    platform::NotificationCenter::defaultCenter().addObserver(UninstallInboxVM::panelNeedsResizeNotification, &ctx,
                                                              [&](const QString&, const QVariantMap&) { ++resizes; });
    vm.setPending({app("Ten.app", {10, 0}), app("TenFive.app", {10, 5}), app("TenTwo a.app", {10, 2}),
                   app("TenTwo b.app", {10, 2})});
    EXPECT_EQ(names(vm.pending()), QStringList({"TenFive.app", "TenTwo a.app", "TenTwo b.app", "Ten.app"}));
    // An empty list is announced as well, since the panel has to shrink back; hence two requests
    // after two calls.
    vm.setPending({});
    EXPECT_EQ(resizes, 2);

    // A removal in place keeps the order and asks for no resize.
    vm.setPending({app("A.app", {9, 0}), app("B.app", {9, 1}), app("C.app", {9, 2})});
    vm.removeWhere([](const PendingApp& a) { return a.name == QLatin1String("B.app"); });
    EXPECT_EQ(names(vm.pending()), QStringList({"C.app", "A.app"}));
    // The third request came from the setPending above; removeWhere added none.
    EXPECT_EQ(resizes, 3);
}

TEST(UninstallInboxVM, CaptionDropsOneFinalAppExtensionInAnyCase) {
    // Only a final ".app" goes, and only once: "Foo.app.app" keeps its first one, and
    // "Application" has no dot before "App". A bare ".app" leaves an empty caption.
    const QList<std::pair<QString, QString>> cases{
        {"Notes.app", "Notes"}, {"Tool.APP", "Tool"}, {"Foo.app.app", "Foo.app"},
        {".app", ""},           {"Application", "Application"}, {"Ünïcode.App", "Ünïcode"},
    };
    for (const auto& [name, caption] : cases)
        EXPECT_EQ(UninstallInboxVM::caption(name), caption) << name.toStdString();
}

TEST(UninstallInboxQuickView, ShowsTheEmptyTextOrAGridOfUpToThreeColumns) {
    UninstallInboxVM vm;
    UninstallInboxQuickView view(vm, {}, {}, {});
    EXPECT_TRUE(view.showsEmptyText());
    screenshot(view, QStringLiteral("inbox-empty"));

    struct Case {
        int entries;
        int columns;
        int rows;
    };
    // Columns are the entry count up to three, so five entries make rows of three and two. One
    // view serves the cases in turn, and grid()->count() shows that no cells of the case before
    // are left.
    for (const Case& c : {Case{1, 1, 1}, Case{2, 2, 1}, Case{5, 3, 2}}) {
        QList<PendingApp> apps;
        // Times rise with i, so the last entry is the newest; the second has no icon, which covers
        // a cell without one.
        for (int i = 0; i < c.entries; ++i)
            apps << app(QStringLiteral("App %1.app").arg(i), QTime(10, i), i != 1);
        vm.setPending(apps);
        EXPECT_FALSE(view.showsEmptyText());
        EXPECT_EQ(view.grid()->count(), c.entries);
        EXPECT_EQ(view.grid()->columnCount(), c.columns);
        EXPECT_EQ(view.grid()->rowCount(), c.rows);
        // Current at once, for the panel's resize that follows the change.
        EXPECT_GT(view.sizeHint().height(), view.grid()->parentWidget()->sizeHint().height());
        screenshot(view, QStringLiteral("inbox-%1").arg(c.entries));
    }
    // The newest removal is the first cell.
    auto* first = view.grid()->itemAtPosition(0, 0)->widget();
    EXPECT_EQ(first->objectName(), QStringLiteral("app 4.app"));
}

TEST(UninstallInboxQuickView, ManyEntriesScrollAndTheViewNeverGrowsPastItsCap) {
    UninstallInboxVM vm;
    UninstallInboxQuickView view(vm, {}, {}, {});
    QList<PendingApp> apps;
    // Fourteen entries need five rows of three columns, more than the height cap holds even at the
    // smallest font tried below.
    for (int i = 0; i < 14; ++i)
        apps << app(QStringLiteral("Application with a very long name number %1.app").arg(i), QTime(8, i));
    vm.setPending(apps);
    for (const qreal points : {9.0, 11.0, 13.0}) {
        QFont font = view.font();
        font.setPointSizeF(points);
        view.setFont(font);
        view.resize(view.sizeHint().boundedTo(view.maximumSize()));
        view.show();
        // Delivers the layout events that the new font and size posted, so the geometries read
        // below are current.
        QCoreApplication::sendPostedEvents();
        EXPECT_LE(view.height(), UninstallInboxQuickView::kMaximumHeight);
        EXPECT_EQ(view.width(), UninstallInboxQuickView::kWidth);
        // The grid gives way and scrolls; nothing overlaps the action.
        auto* scroll = view.findChild<QScrollArea*>();
        ASSERT_TRUE(scroll);
        EXPECT_LE(scroll->geometry().bottom(), view.actionButton()->geometry().top()) << points;
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << points;
    }
    auto* cell = qobject_cast<UninstallInboxCell*>(view.grid()->itemAtPosition(0, 0)->widget());
    ASSERT_TRUE(cell);
    // At 120 pixels the long name does not fit two lines, so the second must end in an ellipsis
    // (U+2026).
    const QStringList lines = cell->captionLines(120);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    screenshot(view, QStringLiteral("inbox-many"));
}

TEST(UninstallInboxQuickView, BackAndTheActionCallTheirCallbacksWithTheWholeList) {
    UninstallInboxVM vm;
    int backs = 0;
    QList<QList<PendingApp>> scans;
    // The callbacks are back, close and scan, in that order. FAIL() leaves only the lambda, but
    // still marks the test as failed.
    UninstallInboxQuickView view(
        vm, [&] { ++backs; }, [] { FAIL() << "no control closes the panel"; },
        [&](const QList<PendingApp>& apps) { scans << apps; });
    vm.setPending({app("A.app", {9, 0}), app("B.app", {9, 1})});
    view.show();
    view.activateWindow();
    // Key events depend on the window being active, so the test stops here if it never becomes so.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));

    QTest::mouseClick(view.backButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
    // Return goes to the view, not to the button, and must start the same scan as the click after
    // it; that makes two calls with equal lists.
    QTest::keyClick(&view, Qt::Key_Return);
    view.actionButton()->click();
    ASSERT_EQ(scans.size(), 2);
    EXPECT_EQ(names(scans[0]), QStringList({"B.app", "A.app"}));
    EXPECT_EQ(scans[0], scans[1]);
}
