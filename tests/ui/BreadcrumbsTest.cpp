/*
 * Exercises the breadcrumb row at two levels: the static width calculation with made-up numbers,
 * and the live widget under mouse, wheel and keyboard events. The widget tests build their items
 * through crumbs(), give the view a width, and then read back widths, fading, hover and scroll
 * offset. Real text widths depend on the font, so these tests compare against measured values or
 * bounds instead of fixed pixel counts. Taps are observed through the tapped signal and, for the
 * keyboard, the onTap callback as well.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include <numeric>

#include "ui/Breadcrumbs.h"

using View = HoverExpandableBreadcrumbView;

namespace {

// The start value 0.0 makes accumulate add in floating point; an int 0 would cut off the fraction
// at every step.
qreal sum(const QVector<qreal>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0);
}

// The third field is true for the last title alone. IDs come from the titles, so two equal titles
// in one list would share an ID and could not be told apart by hover.
QList<View::Crumb> crumbs(const QStringList& titles) {
    QList<View::Crumb> out;
    for (int i = 0; i < titles.size(); ++i)
        out.push_back({View::crumbID(titles[i]), titles[i], i == titles.size() - 1});
    return out;
}

}  // namespace

TEST(Breadcrumbs, DisplayWidthsTable) {
    const BreadcrumbConfig cfg;
    const qreal minChip = View::measureTextWidth("WX", cfg.fontSize) + 2 * cfg.chipHPad;
    const qreal seps = 40;
    struct Case {
        const char* what;
        QVector<qreal> full;
        std::optional<int> hovered;
        qreal available;
        QVector<qreal> expected;  // empty: checked by the rules below only
    };
    // The capped case needs 100 + 120 + 120 + 80 + 100 + 40 = 560 of its 600, so nothing shrinks
    // further. With chip 1 hovered the sum is 700 + 40 = 740, which fits exactly.
    const Case cases[] = {
        {"no elements", {}, std::nullopt, 10, {}},
        {"two never narrow", {300, 400}, std::nullopt, 100, {300, 400}},
        {"middles capped at 120 suffice", {100, 300, 200, 80, 100}, std::nullopt, 600, {100, 120, 120, 80, 100}},
        {"hovered middle keeps its full width", {100, 300, 200, 80, 100}, 1, 740, {100, 300, 120, 80, 100}},
        {"proportional shrink", {100, 300, 200, 80, 100}, std::nullopt, 500, {}},
        {"hovered is not shrunk", {100, 300, 200, 80, 100}, 2, 450, {}},
        {"floor at WX", {100, 300, 200, 80, 100}, std::nullopt, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The five chips need 780 + 40 = 820, so fits is false in all these cases, even for the
        // two-chip row (740 against 100) that must keep its widths anyway.
        const bool fits = c.available >= sum(c.full) + seps;
        const QVector<qreal> d = View::displayWidths(fits, c.full, c.hovered, seps, c.available, cfg);
        ASSERT_EQ(d.size(), c.full.size());
        if (c.full.isEmpty())
            continue;
        if (!c.expected.isEmpty()) {
            for (int i = 0; i < d.size(); ++i)
                EXPECT_NEAR(d[i], c.expected[i], 0.01) << i;
            continue;
        }
        const int n = d.size();
        EXPECT_EQ(d[0], c.full[0]);
        EXPECT_EQ(d[n - 1], c.full[n - 1]);
        for (int i = 1; i < n - 1; ++i) {
            // An empty optional compares unequal to every index, so without a hovered chip the
            // bounds below apply to all middles.
            if (c.hovered == i) {
                EXPECT_EQ(d[i], c.full[i]);
                continue;
            }
            // Both bounds take the smaller of the limit and the full width, because a chip that is
            // already narrower must not be widened.
            EXPECT_LE(d[i], std::min(cfg.collapsedMaxWidth, c.full[i]) + 1e-9) << i;
            EXPECT_GE(d[i], std::min(minChip, c.full[i]) - 1e-9) << i;
        }
        // The least width the row can take: ends and hovered chip in full, the other middles at
        // their minimum. At 500 available the capped 560 must lose 60; at 10 the ends and
        // separators alone need 240, so the row overflows.
        qreal floor = c.full[0] + c.full[n - 1] + seps;
        for (int i = 1; i < n - 1; ++i)
            floor += c.hovered == i ? c.full[i] : std::min(minChip, c.full[i]);
        if (c.available >= floor)
            EXPECT_NEAR(sum(d) + seps, c.available, 0.5) << "shrinks just enough";
        else
            EXPECT_NEAR(sum(d) + seps, floor, 0.5) << "stops at the floor; the row scrolls";
    }
    // Shares follow the slack: from 120/120/80 the chips with more room give up more.
    const QVector<qreal> d =
        View::displayWidths(false, {100, 300, 200, 80, 100}, std::nullopt, seps, 500, cfg);
    EXPECT_GT(120 - d[1], 80 - d[3]);
    EXPECT_GT(120 - d[2], 80 - d[3]);
}

TEST(Breadcrumbs, ChipIdentity) {
    const QUuid u = QUuid::createUuid();
    EXPECT_EQ(View::crumbID(u), u);
    EXPECT_EQ(View::crumbID(QString("Documents")), View::crumbID(QString("Documents")));
    EXPECT_NE(View::crumbID(QString("Documents")), View::crumbID(QString("Downloads")));
    const QByteArray bytes = View::crumbID(quint64(42)).toRfc4122();
    // Seed 0 makes the hash repeatable. The ID stores it lowest byte first: a hash of
    // 0x0102030405060708 would start with the byte 08.
    const quint64 h = qHash(quint64(42), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(quint8(bytes[i]), quint8(h >> (8 * i))) << i;
    EXPECT_EQ(bytes.mid(8), QByteArray(8, '\0'));
}

TEST(Breadcrumbs, NarrowRowFadesMiddlesAndHoverExpandsOne) {
    View view;
    view.setItems(crumbs({"Macintosh HD", "Users with a long folder name", "Projects of the whole year 2026",
                          "Photographs from the trip", "Final"}));
    view.resize(420, 24);
    view.show();
    const QVector<qreal> full = view.fullWidths();
    // A precondition: if the row fitted, no chip would be narrowed or faded and the checks below
    // would not apply.
    ASSERT_FALSE(view.fits());
    QVector<qreal> d = view.targetWidths();
    EXPECT_EQ(d[0], full[0]);
    EXPECT_EQ(d[4], full[4]);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_LE(d[i], 120);
        EXPECT_TRUE(view.fades(i)) << i;
    }
    EXPECT_FALSE(view.fades(0));
    EXPECT_FALSE(view.fades(4));

    QSignalSpy taps(&view, &View::tapped);
    const QPointF onSecond = view.chipRect(1).center();
    QTest::mouseMove(&view, onSecond.toPoint());
    ASSERT_EQ(view.hoveredID(), view.items()[1].id);
    d = view.targetWidths();
    EXPECT_EQ(d[1], full[1]) << "hovered chip shows its whole title";
    EXPECT_FALSE(view.fades(1));
    EXPECT_LT(d[2], 120) << "others give up width";

    // The hover has changed the widths, so the last chip's position is read anew here instead of
    // being taken from before the move.
    QTest::mouseClick(&view, Qt::LeftButton, {}, view.chipRect(4).center().toPoint());
    ASSERT_EQ(taps.count(), 1);
    EXPECT_EQ(taps[0][0].toInt(), 4);
}

TEST(Breadcrumbs, HoverSurvivesExitAndEntryInEitherOrder) {
    View view;
    view.setItems(crumbs({"A", "B", "C"}));
    const QUuid a = view.items()[0].id, b = view.items()[1].id;
    view.updateHover(a, true);
    view.updateHover(b, true);
    view.updateHover(a, false);  // A's exit arrives after B's entry
    // An exit clears the hover only if it names the chip hovered now; otherwise A's late exit
    // would wipe out B.
    EXPECT_EQ(view.hoveredID(), b);
    view.updateHover(b, false);
    view.updateHover(a, true);
    EXPECT_EQ(view.hoveredID(), a);
    view.updateHover(a, false);
    EXPECT_FALSE(view.hoveredID());
}

TEST(Breadcrumbs, WideRowNeverFadesAndEmptyRowKeepsItsHeight) {
    View view;
    view.setItems(crumbs({"Home", "Music", "Live"}));
    view.resize(800, 24);
    view.show();
    EXPECT_TRUE(view.fits());
    const QVector<qreal> before = view.targetWidths();
    view.updateHover(view.items()[1].id, true);
    EXPECT_EQ(view.targetWidths(), before) << "hover only changes the highlight";
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(view.fades(i));

    View empty;
    empty.setItems({});
    empty.resize(200, 24);
    EXPECT_EQ(empty.height(), 24);
    EXPECT_EQ(empty.contentWidth(), 0);
    EXPECT_EQ(empty.sizeHint().height(), 24);
}

TEST(Breadcrumbs, TooNarrowEvenAtTheFloorScrolls) {
    View view;
    view.setItems(crumbs({"First folder with a long name", "b", "Another long middle one", "Last folder also long"}));
    view.resize(120, 24);
    view.show();
    EXPECT_GT(view.contentWidth(), view.width());
    // An angle delta of -120 is one wheel notch down, with no pixel delta. The row has to turn
    // this vertical movement into a horizontal offset.
    QWheelEvent wheel(QPointF(10, 10), view.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &wheel);
    EXPECT_GT(view.scrollOffset(), 0);
}

TEST(Breadcrumbs, KeyboardMovesAndChooses) {
    View view;
    view.setItems(crumbs({"Home", "Pictures", "2026"}));
    view.resize(400, 24);
    view.show();
    QApplication::setActiveWindow(&view);
    // setFocus does nothing on a widget that already has the focus, so a focus gained on showing
    // is dropped first to make the Tab arrival happen.
    view.clearFocus();
    view.setFocus(Qt::TabFocusReason);  // arriving by Tab marks the last chip
    QSignalSpy taps(&view, &View::tapped);
    int called = -1;
    view.onTap = [&](int i) { called = i; };
    QTest::keyClick(&view, Qt::Key_Left);  // from the last chip to the one before
    QTest::keyClick(&view, Qt::Key_Left);
    EXPECT_EQ(view.hoveredID(), view.items()[0].id);
    QTest::keyClick(&view, Qt::Key_Left);  // stays at the first
    QTest::keyClick(&view, Qt::Key_Right);
    QTest::keyClick(&view, Qt::Key_Return);
    ASSERT_EQ(taps.count(), 1);
    // The mark goes 2, 1, 0, stays at 0, then moves to 1, which Return chooses.
    EXPECT_EQ(taps[0][0].toInt(), 1);
    EXPECT_EQ(called, 1);
}
