// The shared results list: only rows on screen are reported (and so sized),
// the checkbox, the row and the reveal button each do their own thing, and
// the preview popover tells a dismissal apart from a close by the owner.
#include "platform/Workspace.h"
#include "tests/common/FocusWalk.h"
#include "tests/common/TestSupport.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/results/ChipsBar.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"
#include "ui/results/GroupRows.h"
#include "ui/ListKeys.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace {

using namespace ui::results;

// Drives the results list and the chips, sidebar and group rows around it with synthetic clicks,
// keys and wheel events, then checks the signals, geometry and pixels that follow. Rows supplies
// made-up data on demand, and Shown wires it to a model and a visible view and collects the keys
// reported as appeared. The views only report what the person did: a test changes the data itself
// and then tells the model to refresh. Tests of drawing compare pictures of the same widget made
// from different data. KeyedList puts a list between two buttons for the keyboard tests.
struct Rows {
    int count = 10000;
    QSet<int> checked;
    int rowCalls = 0;
    // The callbacks hold a pointer to this object, so it has to outlive the model using them. In
    // return, a later change to count or checked is seen on the next call without making a new
    // source.
    ResultsSource source() {
        ResultsSource s;
        s.count = [this] { return count; };
        s.row = [this](int i) {
            ++rowCalls;
            ResultRow r;
            r.key = QString::number(i);
            r.path = QStringLiteral("/tmp/none/file %1.txt").arg(i);
            r.name = QStringLiteral("file %1.txt").arg(i);
            r.subline = QStringLiteral("/tmp/none");
            r.sizeText = QStringLiteral("\u2026");
            r.checked = checked.contains(i);
            return r;
        };
        // Gives -1 for a key that is no number or lies outside the list. With count at 50, "49"
        // gives 49 and "50" gives -1.
        s.indexOfKey = [this](const QString& key) {
            bool ok = false;
            const int i = key.toInt(&ok);
            return ok && i >= 0 && i < count ? i : -1;
        };
        return s;
    }
};

// The order of the members matters: the model's callbacks point into rows, and the view uses the
// model. Destruction runs in reverse, so the view goes first and the rows last.
struct Shown {
    Rows rows;
    ResultsListModel model{rows.source()};
    ResultsListView view;
    QStringList appeared;
    Shown() {
        ui::setAnimationsEnabled(false);
        view.setResultsModel(&model);
        view.resize(700, 420);
        // Connected before the view is shown, since the first rows are reported as soon as they
        // are painted.
        QObject::connect(&view, &ResultsListView::rowsAppeared,
                         [this](const QStringList& keys) { appeared += keys; });
        view.show();
        settle();
    }
    // Runs several rounds of events and forced repaints, because a paint can queue work that leads
    // to another paint. Tests call this before judging what has or has not been reported.
    void settle() {
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
            view.viewport()->repaint();
            QApplication::processEvents();
        }
    }
    // In viewport coordinates, which the clicks sent to the viewport expect. The row must be
    // scrolled into view for a click there to land on it.
    QPoint centre(int row) { return view.visualRect(model.index(row)).center(); }
};

TEST(ResultsList, OnlyRowsOnScreenAreReported) {
    Shown s;
    // The division drops a partly visible last row, so one is added. With a viewport 420 high and
    // rows of 50 this gives 9, and the check below allows 10.
    const int perScreen = s.view.viewport()->height() / s.view.rowHeight() + 1;
    ASSERT_FALSE(s.appeared.isEmpty());
    EXPECT_LE(s.appeared.size(), perScreen + 1);
    EXPECT_EQ(s.appeared.front(), QStringLiteral("0"));
    // A set drops duplicates, so equal sizes mean that no key was reported twice.
    EXPECT_EQ(QSet<QString>(s.appeared.begin(), s.appeared.end()).size(), s.appeared.size());
    // Reading the model's data asks for nothing.
    s.appeared.clear();
    // Steps of 97 read 104 rows spread over the whole list, nearly all of them far off screen.
    for (int i = 0; i < 10000; i += 97)
        (void)s.model.data(s.model.index(i), ResultsListModel::SizeTextRole);
    QApplication::processEvents();
    EXPECT_TRUE(s.appeared.isEmpty());

    // Scrolling to the middle reports just the rows now shown.
    s.view.verticalScrollBar()->setValue(5000 * s.view.rowHeight());
    // The keys reported so far were cleared above, so what is collected from here on comes from
    // the scrolling alone.
    s.settle();
    ASSERT_FALSE(s.appeared.isEmpty());
    EXPECT_LE(s.appeared.size(), perScreen + 1);
    for (const QString& key : s.appeared)
        EXPECT_NEAR(key.toInt(), 5000, perScreen + 2) << key.toStdString();
    // Painting the same rows again reports nothing new.
    s.appeared.clear();
    s.settle();
    EXPECT_TRUE(s.appeared.isEmpty());
}

TEST(ResultsList, ChangedTextsAndANewOrderRepaintWithoutPlacingRowsAgain) {
    Shown s;
    // In batched mode the view places 100 rows at a time and returns to the event loop in between.
    // The 10000 rows need about 100 batches, so a fresh layout cannot be over at once, and that is
    // what makes it detectable.
    s.view.setLayoutMode(QListView::Batched);
    s.view.setBatchSize(100);
    s.model.reset();
    const QModelIndex last = s.model.index(s.rows.count - 1);
    // Runs the event loop until the last row has a place. The limit of 1000 rounds makes a layout
    // that never finishes fail at the assertion instead of hanging the test.
    for (int i = 0; i < 1000 && !s.view.visualRect(last).isValid(); ++i)
        QApplication::processEvents();
    const QRect placed = s.view.visualRect(last);
    ASSERT_TRUE(placed.isValid());

    // Placing them again would start over in batches: the last row would
    // have no place until the batches reach it.
    s.rows.checked.insert(s.rows.count - 1);
    s.model.refresh();
    // Checked without running events in between: had the refresh started a new layout, the last
    // row would have no valid place at this moment.
    EXPECT_EQ(s.view.visualRect(last), placed);
    s.model.reorder();
    EXPECT_EQ(s.view.visualRect(last), placed);
    s.model.refreshKey(QString::number(s.rows.count - 1));
    EXPECT_EQ(s.view.visualRect(last), placed);
    EXPECT_TRUE(s.model.data(last, Qt::CheckStateRole) == Qt::Checked);

    // A list of another length is placed again.
    s.rows.count = 50;
    // Row 9999 no longer exists, so its old index has no place. Row 49 has one straight away,
    // because 50 rows fit into the first batch of 100.
    s.model.reorder();
    EXPECT_FALSE(s.view.visualRect(last).isValid());
    EXPECT_TRUE(s.view.visualRect(s.model.index(49)).isValid());
}

TEST(ResultsList, CheckboxRowAndRevealEachDoTheirOwnThing) {
    Shown s;
    platform::FakeWorkspace workspace;
    // The fake records the paths to reveal. It lives on this test's stack, so the shared pointer
    // is set back to null at the end, before the fake is destroyed.
    platform::Workspace::setSharedForTesting(&workspace);
    QSignalSpy clicked(&s.view, &ResultsListView::rowClicked);
    QSignalSpy toggled(&s.view, &ResultsListView::checkToggled);

    QTest::mouseClick(s.view.viewport(), Qt::LeftButton, {}, s.view.checkboxRect(2).center());
    // The signal carries the row, its key and the state asked for. The click does not change the
    // data: the row is still unchecked until the test adds it to the checked set below.
    ASSERT_EQ(toggled.size(), 1);
    EXPECT_EQ(toggled[0][1].toString(), QStringLiteral("2"));
    EXPECT_TRUE(toggled[0][2].toBool());
    EXPECT_TRUE(clicked.isEmpty());

    s.rows.checked.insert(2);
    s.model.refresh();
    QTest::mouseClick(s.view.viewport(), Qt::LeftButton, {}, s.view.checkboxRect(2).center());
    EXPECT_FALSE(toggled[1][2].toBool());

    QTest::mouseClick(s.view.viewport(), Qt::LeftButton, {}, s.centre(3));
    ASSERT_EQ(clicked.size(), 1);
    EXPECT_EQ(clicked[0][1].toString(), QStringLiteral("3"));

    // The reveal button is there only under the pointer.
    const QPoint reveal = s.view.revealRect(1).center();
    QTest::mouseMove(s.view.viewport(), reveal);
    // Sent directly to the viewport, so the hovered row is up to date before the next check and
    // the click that follows.
    QMouseEvent move(QEvent::MouseMove, reveal, s.view.viewport()->mapToGlobal(reveal), Qt::NoButton, {}, {});
    QApplication::sendEvent(s.view.viewport(), &move);
    EXPECT_EQ(s.view.hoveredRow(), 1);
    QTest::mouseClick(s.view.viewport(), Qt::LeftButton, {}, reveal);
    EXPECT_EQ(workspace.revealedPaths, QStringList{"/tmp/none/file 1.txt"});
    // Still the one click from row 3: pressing reveal did not count as a click on row 1.
    EXPECT_EQ(clicked.size(), 1);
    platform::Workspace::setSharedForTesting(nullptr);
}

TEST(ResultsList, TheIgnoreButtonKeepsItsPlaceAndActsOnlyUnderThePointer) {
    Shown s;
    EXPECT_TRUE(s.view.ignoreRect(1).isEmpty());  // off by default
    // The layout is read, changed in one field and set back, so the other settings stay as they
    // were.
    ResultsListLayout layout = s.view.resultsLayout();
    layout.showIgnore = true;
    s.view.setResultsLayout(layout);
    s.settle();
    QSignalSpy ignored(&s.view, &ResultsListView::ignoreClicked);
    QSignalSpy clicked(&s.view, &ResultsListView::rowClicked);
    const QRect ignore = s.view.ignoreRect(1);
    ASSERT_FALSE(ignore.isEmpty());
    // Reveal sits to the left of ignore and the two do not overlap, so a click belongs to one of
    // them at most.
    EXPECT_LT(s.view.revealRect(1).right(), ignore.left());
    // Away from the pointer a click there is a click on the row.
    QTest::mouseClick(s.view.viewport(), Qt::LeftButton, {}, ignore.center());
    EXPECT_TRUE(ignored.isEmpty());
    EXPECT_EQ(clicked.size(), 1);
    // With the pointer over the row, the same spot that was a click on the row becomes the ignore
    // button.
    QMouseEvent move(QEvent::MouseMove, ignore.center(), s.view.viewport()->mapToGlobal(ignore.center()), Qt::NoButton,
                     {}, {});
    QApplication::sendEvent(s.view.viewport(), &move);
    QTest::mouseClick(s.view.viewport(), Qt::LeftButton, {}, ignore.center());
    ASSERT_EQ(ignored.size(), 1);
    EXPECT_EQ(ignored[0][1].toString(), QStringLiteral("1"));
    EXPECT_EQ(clicked.size(), 1);
}

// Rows without a box keep its place empty; badges follow the name and only a
// clickable one answers a click; the owner's popover content replaces the preview.
TEST(ResultsList, BadgesRowsWithoutABoxAndOwnPopoverContent) {
    ResultsSource source;
    source.count = [] { return 3; };
    source.row = [](int i) {
        ResultRow r;
        r.key = QString::number(i);
        r.path = QStringLiteral("/tmp/none/p%1").arg(i);
        r.name = QStringLiteral("plug-in %1").arg(i);
        // Only row 1 has no box. Its neighbours keep theirs.
        r.checkable = i != 1;
        // The last value of a badge says whether it answers clicks: "note" does not and "more"
        // does.
        if (i == 2)
            r.badges = {{QStringLiteral("note"), QStringLiteral("info.circle"), QColor(), true, QStringLiteral("Note"), false},
                        {QStringLiteral("more"), QStringLiteral("info.circle"), QColor(), false, QStringLiteral("More"), true}};
        return r;
    };
    ResultsListModel model(source);
    ResultsListView view;
    ui::setAnimationsEnabled(false);
    view.setResultsModel(&model);
    view.resize(700, 300);
    view.setPreviewContentFactory([](const QString& key) { return new QLabel(QStringLiteral("details of ") + key); });
    view.show();
    QApplication::processEvents();
    QSignalSpy clicked(&view, &ResultsListView::rowClicked);
    QSignalSpy toggled(&view, &ResultsListView::checkToggled);
    QSignalSpy badge(&view, &ResultsListView::badgeClicked);

    // The box's place is still reserved on row 1, but with no box there the click falls through to
    // the row.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.checkboxRect(1).center());
    EXPECT_TRUE(toggled.isEmpty());
    ASSERT_EQ(clicked.size(), 1);

    const QList<QRect> badges = view.badgeRects(2);
    ASSERT_EQ(badges.size(), 2);
    EXPECT_LT(badges[0].right(), badges[1].left());
    EXPECT_LT(badges[1].right(), view.revealRect(2).left());
    // A badge that cannot be clicked passes the click on to the row, which brings the row clicks
    // to two. The clickable badge below keeps its click, so they stay at two.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, badges[0].center());
    EXPECT_TRUE(badge.isEmpty());
    EXPECT_EQ(clicked.size(), 2);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, badges[1].center());
    ASSERT_EQ(badge.size(), 1);
    // The third argument is the badge's own id, which tells apart several badges on one row.
    EXPECT_EQ(badge[0][2].toString(), QStringLiteral("more"));
    EXPECT_EQ(clicked.size(), 2);

    view.setPreviewKey(QStringLiteral("2"));
    ASSERT_TRUE(view.previewPopover());
    // The popover holds the very widget the factory returned, made for the key that was set.
    auto* label = qobject_cast<QLabel*>(view.previewPopover()->content());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("details of 2"));
    view.setPreviewKey(std::nullopt);
}

TEST(ResultsList, SearchHitsAreDrawnInTheAccentColour) {
    // Draws one row with the given hits and counts the pixels close to the accent colour. Each
    // call builds its own model and view, so nothing carries over between the two counts.
    auto accentPixels = [](const QList<std::pair<int, int>>& hits) {
        ResultsSource src;
        src.count = [] { return 1; };
        src.row = [hits](int) {
            ResultRow r;
            r.key = QStringLiteral("k");
            r.name = QStringLiteral("Holiday movie of the summer.mov");
            r.subline = QStringLiteral("/Users/sample/Movies");
            r.nameHits = hits;
            return r;
        };
        ResultsListModel model(src);
        ResultsListView view;
        view.setResultsModel(&model);
        view.resize(600, 120);
        view.show();
        QApplication::processEvents();
        const QImage image = view.viewport()->grab().toImage();
        const QColor accent = ui::KitTheme::of(&view).accent;
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Adds 1 when the three channel differences sum to less than 60: differences of
                // 10, 20 and 29 count, 20, 20 and 20 do not. The margin lets in slightly blended
                // pixels at the edges of letters.
                n += std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                         std::abs(c.blue() - accent.blue()) < 60;
            }
        return n;
    };
    // Without hits nothing in the row may come near the accent colour; otherwise the second check
    // would prove nothing.
    EXPECT_EQ(accentPixels({}), 0);
    // A hit is a start and a length: {8, 5} covers "movie", after the seven letters of "Holiday"
    // and a space.
    EXPECT_GT(accentPixels({{8, 5}}), 10);
}

// A name is drawn on one line, its line breaks as spaces, and a name holding
// direction controls or zero-width characters shows them as "?": it cannot
// pose as another ("invoice\u202Efdp.sh" would read "invoicehs.pdf").
TEST(ResultsList, ANameIsDrawnOnOneLineAndCannotPoseAsAnother) {
    // Renders one row with the given name, so that a tricky name can be compared with the plain
    // text it should look like.
    auto rowImage = [](const QString& name, const QList<std::pair<int, int>>& hits) {
        ResultsSource src;
        src.count = [] { return 1; };
        src.row = [name, hits](int) {
            ResultRow r;
            r.key = QStringLiteral("k");
            r.name = name;
            r.subline = QStringLiteral("/Users/sample/Downloads");
            r.nameHits = hits;
            return r;
        };
        ResultsListModel model(src);
        ResultsListView view;
        view.setResultsModel(&model);
        view.resize(600, 120);
        view.show();
        QApplication::processEvents();
        return view.viewport()->grab().toImage();
    };
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("Invoice\n2026\u2028final.pdf"), QStringLiteral("Invoice 2026 final.pdf")},
        {QStringLiteral("invoice\u202Efdp.sh 2026"), QStringLiteral("invoice?fdp.sh 2026")},
        {QStringLiteral("in\u2067voice\u2069\u200F\u061C \u200Bfdp.sh"), QStringLiteral("in?voice??? ?fdp.sh")},
    };
    for (const auto& [given, like] : cases)
        for (const QList<std::pair<int, int>>& hits : {QList<std::pair<int, int>>{}, QList<std::pair<int, int>>{{8, 4}}}) {
            // The texts only: the file icon arrives when it arrives.
            const QRect texts(80, 0, 520, 120);
            // Compares whole pictures, with and without hits. The hit {8, 4} covers "2026" in the
            // first name and, in the third, the three replaced marks and the space after them, so
            // highlighting must not bring the hidden characters back.
            EXPECT_TRUE(rowImage(given, hits).copy(texts) == rowImage(like, hits).copy(texts))
                << like.toStdString() << " " << hits.size();
        }
}

// A path subline shows the home as "~", its search hits moved along with
// the text after the home; a path elsewhere keeps its whole beginning.
TEST(ResultsList, APathSublineShowsTheHomeAsATilde) {
    // Makes this folder the home for as long as the object lives. The umlaut checks that the
    // length is counted in characters and not in encoded bytes.
    const tw::test::ScopedRoots roots(QStringLiteral("/home/jürgen"));
    auto rowImage = [](const QString& subline, const QList<std::pair<int, int>>& hits) {
        ResultsSource src;
        src.count = [] { return 1; };
        src.row = [subline, hits](int) {
            ResultRow r;
            r.key = QStringLiteral("k");
            r.name = QStringLiteral("Urlaub.mov");
            r.subline = subline;
            r.sublineHits = hits;
            return r;
        };
        ResultsListModel model(src);
        ResultsListView view;
        view.setResultsModel(&model);
        view.resize(600, 120);
        view.show();
        QApplication::processEvents();
        // The texts only: the file icon arrives when it arrives.
        return view.viewport()->grab().toImage().copy(QRect(80, 0, 520, 120));
    };
    const QString home = QStringLiteral("/home/jürgen");
    EXPECT_TRUE(rowImage(home + QStringLiteral("/Movies/Urlaub"), {}) == rowImage(QStringLiteral("~/Movies/Urlaub"), {}));
    // The home has 12 characters and "/Movies/" has 8, so "Urlaub" starts at 20 in the full path.
    // Shortened to "~" the text loses 11 characters, and the hit has to move to 9 with its length
    // of 6 unchanged.
    EXPECT_TRUE(rowImage(home + QStringLiteral("/Movies/Urlaub"), {{int(home.size()) + 8, 6}}) ==
                rowImage(QStringLiteral("~/Movies/Urlaub"), {{9, 6}}));
    // The home has to match a whole folder name. Comparing only the beginning would take
    // "/home/jürgen2" for the home and draw "~2/Movies".
    EXPECT_FALSE(rowImage(QStringLiteral("/home/jürgen2/Movies"), {}) == rowImage(QStringLiteral("~2/Movies"), {}));
}

TEST(ResultsList, PreviewDismissalIsReportedOnlyWhenThePersonClosesIt) {
    Shown s;
    // Counts only closings by the person. The owner's own calls to setPreviewKey, whether they
    // move or clear the preview, must leave it empty.
    QSignalSpy dismissed(&s.view, &ResultsListView::previewDismissed);
    s.view.setPreviewKey(QStringLiteral("1"));
    ASSERT_TRUE(s.view.previewPopover());
    EXPECT_EQ(s.view.previewPopover()->arrowEdge(), ui::Popover::ArrowEdge::Trailing);
    s.view.setPreviewKey(QStringLiteral("2"));  // moves to another row
    ASSERT_TRUE(s.view.previewPopover());
    // Gives a signal that arrives late from the first popover the chance to show up before the
    // count is checked.
    QApplication::processEvents();
    EXPECT_TRUE(dismissed.isEmpty());
    s.view.setPreviewKey(std::nullopt);
    QApplication::processEvents();
    EXPECT_FALSE(s.view.previewPopover());
    EXPECT_TRUE(dismissed.isEmpty());

    s.view.setPreviewKey(QStringLiteral("3"));
    ASSERT_TRUE(s.view.previewPopover());
    // Closes the popover itself, past the owner, as a dismissal does. The view then reports it
    // once and forgets its key.
    s.view.previewPopover()->close();
    QApplication::processEvents();
    EXPECT_EQ(dismissed.size(), 1);
    EXPECT_FALSE(s.view.previewKey());
}

TEST(ResultsChrome, ChipsThatDoNotFitShowArrowsAndScrollByArrowDragAndFocus) {
    ChipsBar bar;
    QList<ChipsBar::Chip> many;
    for (const char* t : {"All Types", "Images", "Vidéos", "Audio", "Archives", "Disk Images", "Documents",
                          "Applications", "Other"})
        many.append({QString::fromUtf8(t), QString::fromUtf8(t)});
    bar.setChips(many);
    // Far too narrow for nine chips, so the bar has something to scroll. The assertion below makes
    // sure of that, because the checks that follow mean nothing without it.
    bar.resize(320, bar.sizeHint().height());
    bar.show();
    QApplication::processEvents();
    QScrollBar* sideways = bar.horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 0);
    // At the start only the right edge says there is more.
    EXPECT_FALSE(bar.leftArrow()->isVisible());
    EXPECT_TRUE(bar.rightArrow()->isVisible());
    bar.rightArrow()->click();
    EXPECT_GT(sideways->value(), 0);
    EXPECT_TRUE(bar.leftArrow()->isVisible());
    // At most 20 clicks, so an arrow that stops short of the end fails the next check instead of
    // looping forever.
    for (int i = 0; i < 20 && sideways->value() < sideways->maximum(); ++i)
        bar.rightArrow()->click();
    EXPECT_EQ(sideways->value(), sideways->maximum());
    EXPECT_FALSE(bar.rightArrow()->isVisible());
    bar.leftArrow()->click();
    EXPECT_LT(sideways->value(), sideways->maximum());

    // Dragging a chip scrolls the row and does not click the chip.
    sideways->setValue(0);
    QSignalSpy clicked(&bar, &ChipsBar::chipClicked);
    FilterChip* first = bar.chips().first();
    // In the chip's own coordinates. Moves are given relative to this point, so the pointer
    // travels left and the row should scroll towards its end.
    const QPoint start = first->rect().center();
    QTest::mousePress(first, Qt::LeftButton, Qt::NoModifier, start);
    // Twelve moves of 10 pixels each, 120 in all, with the left button held down throughout.
    for (int dx = 10; dx <= 120; dx += 10) {
        QMouseEvent move(QEvent::MouseMove, QPointF(start - QPoint(dx, 0)), first->mapToGlobal(QPointF(start - QPoint(dx, 0))),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(first, &move);
    }
    QTest::mouseRelease(first, Qt::LeftButton, Qt::NoModifier, start - QPoint(120, 0));
    // Asks for 100 of the 120 pixels, since a drag may use up its first few before it counts as
    // one.
    EXPECT_GE(sideways->value(), 100);
    EXPECT_EQ(clicked.size(), 0);
    // A plain click still clicks.
    QTest::mouseClick(bar.chips().at(1), Qt::LeftButton);
    EXPECT_EQ(clicked.size(), 1);

    // The last chip, focused from the keyboard, scrolls into view.
    sideways->setValue(0);
    bar.chips().last()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    // The chip's rectangle in viewport coordinates. It has to lie wholly inside, so a chip that is
    // cut off at the edge fails.
    const QRect shown(bar.chips().last()->mapTo(bar.viewport(), QPoint()), bar.chips().last()->size());
    EXPECT_TRUE(bar.viewport()->rect().contains(shown));
}

TEST(ResultsChrome, AFocusedChipIsNeverUnderAnEdgeArrow) {
    // Tab forwards and back through a bar too narrow for its chips, from
    // wherever the row was scrolled: each chip that takes the focus is
    // whole in the viewport and clear of both faded edges, its ring seen.
    ChipsBar bar;
    QList<ChipsBar::Chip> many;
    for (const char* t : {"All Types", "Images", "Vidéos", "Audio", "Archives", "Disk Images", "Documents",
                          "Applications", "Other"})
        many.append({QString::fromUtf8(t), QString::fromUtf8(t)});
    bar.setChips(many);
    bar.resize(330, bar.sizeHint().height());
    bar.show();
    QApplication::setActiveWindow(&bar);
    QApplication::processEvents();
    QScrollBar* sideways = bar.horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 0);
    // Takes the chip, the viewport and the arrows all in the bar's coordinates, so their
    // rectangles can be compared directly. An arrow that is hidden covers nothing and is passed
    // over.
    const auto check = [&](FilterChip* chip) {
        const QRect at(chip->mapTo(&bar, QPoint()), chip->size());
        EXPECT_TRUE(bar.viewport()->geometry().contains(at)) << chip->text().toStdString();
        for (QAbstractButton* edge : {bar.leftArrow(), bar.rightArrow()})
            if (edge->isVisible())
                EXPECT_FALSE(edge->geometry().intersects(at))
                    << chip->text().toStdString() << " under " << edge->objectName().toStdString() << " at scroll "
                    << sideways->value();
    };
    const QList<FilterChip*> chips = bar.chips();
    // Three scroll positions, at the start, in the middle and at the end, so that chips come into
    // view from the left as well as from the right.
    for (int start : {0, sideways->maximum() / 2, sideways->maximum()}) {
        for (int i = 0; i < chips.size(); ++i) {
            // Scrolled back before every chip, so each one is brought into view from the same
            // position and not from where the previous chip left the row.
            sideways->setValue(start);
            chips[i]->setFocus(Qt::TabFocusReason);
            QApplication::processEvents();
            check(chips[i]);
        }
    }
    // Moving from chip to chip as Tab and Shift+Tab do.
    chips.first()->setFocus(Qt::TabFocusReason);
    for (int i = 1; i < chips.size(); ++i) {
        chips[i]->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        check(chips[i]);
    }
    // Starts at the last chip but one, because the loop before ended with the focus on the last.
    for (int i = chips.size() - 2; i >= 0; --i) {
        chips[i]->setFocus(Qt::BacktabFocusReason);
        QApplication::processEvents();
        check(chips[i]);
    }
}

TEST(ResultsChrome, ChipsAndSidebarRowsFollowTheirOwner) {
    ChipsBar bar;
    bar.setChips({{"all", "All Types"}, {"images", "Images"}});
    // Set from outside: the bar shows the selection it is told and does not pick one itself.
    bar.setSelectedId("images");
    ASSERT_EQ(bar.chips().size(), 2);
    EXPECT_FALSE(bar.chips()[0]->isSelected());
    EXPECT_TRUE(bar.chips()[1]->isSelected());
    QSignalSpy chip(&bar, &ChipsBar::chipClicked);
    // The click is reported with the chip's id, yet "images" stays selected until the owner calls
    // setSelectedId again.
    bar.chips()[0]->click();
    ASSERT_EQ(chip.size(), 1);
    EXPECT_EQ(chip[0][0].toString(), QStringLiteral("all"));
    EXPECT_TRUE(bar.chips()[1]->isSelected());  // the owner decides

    // Too narrow for its chips: a plain mouse wheel reaches the last one.
    ChipsBar narrow;
    QList<ChipsBar::Chip> many;
    for (const char* t : {"All Types", "Images", "Videos", "Audio", "Archives", "Disk Images", "Documents",
                          "Applications", "Other"})
        many.append({QString::fromLatin1(t), QString::fromLatin1(t)});
    narrow.setChips(many);
    narrow.resize(300, narrow.sizeHint().height());
    narrow.show();
    QApplication::processEvents();
    QScrollBar* sideways = narrow.horizontalScrollBar();
    ASSERT_GT(sideways->maximum(), 0);
    // At most 40 wheel steps, so a bar that ignores the wheel fails the check below instead of
    // hanging.
    for (int i = 0; i < 40 && sideways->value() < sideways->maximum(); ++i) {
        const QPointF at(150, 10);
        // One notch of an ordinary wheel, vertical only and without a pixel delta. The bar has to
        // turn it into sideways movement.
        QWheelEvent down(at, narrow.mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                         Qt::NoScrollPhase, false);
        QApplication::sendEvent(narrow.viewport(), &down);
    }
    EXPECT_EQ(sideways->value(), sideways->maximum());
    QWheelEvent up(QPointF(150, 10), narrow.mapToGlobal(QPointF(150, 10)), QPoint(), QPoint(0, 120), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(narrow.viewport(), &up);
    EXPECT_LT(sideways->value(), sideways->maximum());

    ResultsSidebar side;
    side.addRow("all", "All Items", SidebarRow::Emphasis::headline);
    side.addCaption("Locations");
    side.addRow("a", "A");
    // Like the chips, the sidebar marks the row its owner names. The click on "all" below only
    // sends that row's id.
    side.setActiveId("a");
    EXPECT_FALSE(side.row("all")->isActive());
    EXPECT_TRUE(side.row("a")->isActive());
    QSignalSpy row(&side, &ResultsSidebar::rowClicked);
    side.row("all")->click();
    EXPECT_EQ(row[0][0].toString(), QStringLiteral("all"));
    side.clear();
    EXPECT_TRUE(side.rows().isEmpty());
}

// Tab through a results page's chips and category rows: each stop is a chip
// or the category list (one stop, its current row ringed), in both palettes;
// the bars that hold them are never stops that show nothing.
TEST(ResultsChrome, TabStopsAreTheChipsAndRowsEachWithItsRing) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        QWidget window;
        window.setPalette(tw::gallery::paletteFor(dark));
        auto* column = new QVBoxLayout(&window);
        // Made without a parent; the window's layout takes it over, and the window deletes it on
        // leaving the loop's scope. The sidebar below is handled the same way.
        auto* chips = new ChipsBar;
        chips->setChips({{"all", "All Types"}, {"images", "Bilder"}});
        chips->setSelectedId("all");
        column->addWidget(chips);
        auto* side = new ResultsSidebar;
        side->addRow("all", "All Items", SidebarRow::Emphasis::headline);
        side->addCaption("Orte");
        side->addRow("a", "Downloads für später");
        column->addWidget(side);
        window.resize(420, 320);
        window.show();
        QApplication::setActiveWindow(&window);
        const auto walk = tw::focuswalk::walk(&window, 8);
        const std::string chain = tw::focuswalk::report(walk);
        EXPECT_TRUE(walk.cycled) << chain;
        // Two chips and one category list make three stops. A bar or scroll area that took the
        // focus itself would make it more, and a stop for each row would too.
        EXPECT_EQ(walk.stops.size(), 3u) << chain;
        for (const auto& stop : walk.stops) {
            EXPECT_TRUE(stop.shown) << chain;
            // Besides being visible, each stop has to change the picture noticeably when focused,
            // so a stop without a ring fails.
            EXPECT_GE(stop.changed, 100) << stop.name.toStdString() << "\n" << chain;
        }
    }
}

}  // namespace

TEST(ResultsList, SteppedRowStaysInsideTheList) {
    struct Case {
        int focused, step;
        qsizetype count;
        // Empty when there is no row to go to.
        std::optional<int> to;
    };
    // The step is added to the focus and must land inside the list: 0 and 1 in three rows give 1,
    // 2 and 1 give nothing. A focus of -1 gives nothing, although -1 and 1 would make row 0. A
    // step of 0 keeps a row that still exists and gives nothing once the list is too short for it.
    const Case cases[] = {
        {0, 1, 3, 1},  {2, -1, 3, 1},           {0, -1, 3, std::nullopt}, {2, 1, 3, std::nullopt},
        {-1, 1, 3, std::nullopt},                {1, 0, 3, 1},             {1, 0, 1, std::nullopt},
        {3, -1, 3, 2},  // a focus one past a list that shrank steps back onto its last row
        {0, 1, 0, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::results::steppedRow(c.focused, c.step, c.count), c.to)
            << c.focused << " " << c.step << " " << c.count;
}

namespace {

// A shared list between two buttons, as a page holds one, with what its
// keys did.
struct KeyedList {
    QWidget window;
    // The two buttons have no parent until place() adds them to the window's layout. From then on
    // the window owns them, so place() has to be called once for each object.
    QPushButton* before = new QPushButton(QStringLiteral("Davor"));
    QPushButton* after = new QPushButton(QStringLiteral("Danach"));
    QWidget* stop = nullptr;
    // Set by each case, because every kind of list finds the place of a row in its own way. It
    // gives window coordinates, the same as the pictures from shot().
    std::function<QRect(int row)> rowArea;  // in the window
    QList<int> toggled, activated;

    // Adds the widgets in the order in which Tab should visit them and leaves the focus on the
    // button before the list, so that a single Tab reaches the list.
    void place(QWidget* list) {
        stop = list;
        auto* column = new QVBoxLayout(&window);
        column->addWidget(before);
        column->addWidget(list, 1);
        column->addWidget(after);
        window.resize(520, 360);
        window.show();
        QApplication::setActiveWindow(&window);
        before->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
    }
    // Runs pending events first, so that a ring which has just moved is in the picture.
    QImage shot() {
        QApplication::processEvents();
        return window.grab().toImage();
    }
    // Sends the key to whichever widget has the focus at the moment, not to the list as such.
    // After a Tab, the next key goes to the widget that Tab reached, and some widget must hold the
    // focus.
    void press(int key) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QApplication::processEvents();
    }
};

}  // namespace

// Every shared list from the keyboard: one Tab stop between the controls
// around it; Down moves the ring from the current row to the next; Space
// ticks that row (a list without boxes: clicks it) and Return does what a
// click on it does.
TEST(ResultsKeys, EveryListIsOneTabStopWhoseArrowsMoveTheRingAndWhoseKeysActOnTheCurrentRow) {
    ui::setAnimationsEnabled(false);
    struct Case {
        const char* name;
        // Set for a list without boxes, where Space has nothing to tick and counts as a click.
        bool spaceClicks;
        std::function<void(KeyedList&)> make;
    };
    // Declared outside the cases because the first one's model calls back into it; it outlives
    // each window made in the loop.
    Rows resultRows;
    resultRows.count = 5;
    const QList<Case> cases{
        {"results list", false,
         [&](KeyedList& k) {
             auto* view = new ResultsListView;
             // A child of the view, so it goes when the window deletes the view.
             auto* model = new ResultsListModel(resultRows.source(), view);
             view->setResultsModel(model);
             QObject::connect(view, &ResultsListView::checkToggled, [&k](int row, const QString&, bool) { k.toggled << row; });
             QObject::connect(view, &ResultsListView::rowClicked, [&k](int row, const QString&) { k.activated << row; });
             k.rowArea = [view, model, &k](int row) {
                 const QRect r = view->visualRect(model->index(row));
                 // Rows are measured in the viewport, and the pictures are of the whole window, so
                 // the corner is moved over while the size stays.
                 return QRect(view->viewport()->mapTo(&k.window, r.topLeft()), r.size());
             };
             k.place(view);
         }},
        {"files of a group", false,
         [&](KeyedList& k) {
             auto* model = new grouprows::RowModel(
                 [] { return 5; }, [](int i) { return QString::number(i); },
                 [](int i) {
                     grouprows::RowData d;
                     d.key = QString::number(i);
                     d.title = QStringLiteral("Kopie %1.jpg").arg(i);
                     d.folder = QStringLiteral("/tmp/none");
                     d.sizeText = QStringLiteral("1 KB");
                     return d;
                 });
             // The list needs the model when it is constructed, so the model is made first and
             // becomes the list's child on the next line, to be deleted with it.
             auto* list = new grouprows::RowList(grouprows::RowKind::file, model);
             model->setParent(list);
             model->reset();
             QObject::connect(list, &grouprows::RowList::checkToggled, [&k](int row, const QString&) { k.toggled << row; });
             QObject::connect(list, &grouprows::RowList::rowClicked, [&k](int row, const QString&) { k.activated << row; });
             k.rowArea = [list, model, &k](int row) {
                 const QRect r = list->visualRect(model->index(row));
                 return QRect(list->viewport()->mapTo(&k.window, r.topLeft()), r.size());
             };
             k.place(list);
         }},
        {"sidebar", true,
         [&](KeyedList& k) {
             auto* side = new ResultsSidebar;
             side->addRow("all", "All Items", SidebarRow::Emphasis::headline);
             side->addCaption("Orte");
             side->addRow("a", "Downloads für später");
             side->addRow("b", "Schreibtisch");
             QObject::connect(side, &ResultsSidebar::rowClicked, [side, &k](const QString& id) {
                 // The sidebar reports an id. It is turned into the row's position, so that all
                 // the cases can be checked against the same numbers.
                 k.activated << int(side->rows().indexOf(side->row(id)));
             });
             k.rowArea = [side, &k](int row) {
                 SidebarRow* r = side->rows().value(row);
                 // An index past the end gives a null row, and so an empty area instead of a
                 // crash. The caption "Orte" is not counted, so row 1 is "a".
                 return r ? QRect(r->mapTo(&k.window, QPoint()), r->size()) : QRect();
             };
             k.place(side);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each case. The callbacks made next refer to this object, and both go at
        // the end of the round.
        KeyedList k;
        c.make(k);
        k.press(Qt::Key_Tab);
        // Stops here if Tab went elsewhere, since every key that follows would then reach the
        // wrong widget.
        ASSERT_EQ(QApplication::focusWidget(), k.stop);
        ASSERT_TRUE(ui::ListKeys::of(k.stop));
        // Arriving by Tab already makes the first row current, without an arrow key.
        EXPECT_EQ(ui::ListKeys::of(k.stop)->current(), 0);
        const QImage first = k.shot();
        k.press(Qt::Key_Down);
        const QImage second = k.shot();
        EXPECT_EQ(ui::ListKeys::of(k.stop)->current(), 1);
        // The ring left the first row and came to the second.
        EXPECT_GE(tw::gallery::differingPixels(first.copy(k.rowArea(0)), second.copy(k.rowArea(0))), 40);
        // The same area is compared before and after the key. Both rows have to change: checking
        // only the second would miss a ring left behind on the first.
        EXPECT_GE(tw::gallery::differingPixels(first.copy(k.rowArea(1)), second.copy(k.rowArea(1))), 40);
        k.press(Qt::Key_Space);
        k.press(Qt::Key_Return);
        if (c.spaceClicks) {
            EXPECT_TRUE(k.toggled.isEmpty());
            // Two entries for row 1, one from Space and one from Return.
            EXPECT_EQ(k.activated, (QList<int>{1, 1}));
        } else {
            // Exactly one entry in each list: Space ticks without activating, and Return activates
            // without ticking.
            EXPECT_EQ(k.toggled, QList<int>{1});
            EXPECT_EQ(k.activated, QList<int>{1});
        }
        // Up stops at the first row; one Tab leaves the list.
        k.press(Qt::Key_Up);
        // The current row is already 0 here, so this second press has to leave it there and must
        // not wrap round to the last row.
        k.press(Qt::Key_Up);
        EXPECT_EQ(ui::ListKeys::of(k.stop)->current(), 0);
        k.press(Qt::Key_Tab);
        // A single Tab goes on to the next control, however many rows the list has.
        EXPECT_EQ(QApplication::focusWidget(), k.after);
    }
}
