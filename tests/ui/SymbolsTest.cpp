#include "ui/Symbols.h"

#include "tests/ui/KitTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace {

// The symbol in opaque black on a clear square of `side` pixels.
QImage render(const QString& name, int side, ui::Symbols::Weight weight = ui::Symbols::Weight::Regular) {
    QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    ui::Symbols::paint(&p, name, QRectF(0, 0, side, side), Qt::black, weight);
    p.end();
    return img;
}

// Summed coverage of the rows [from, to).
int ink(const QImage& img, int from, int to) {
    int sum = 0;
    for (int y = from; y < to; ++y)
        for (int x = 0; x < img.width(); ++x)
            sum += qAlpha(img.pixel(x, y));
    return sum;
}

}  // namespace

TEST(Symbols, DrawsTheSearchAndSortSymbolsItself) {
    for (const char* name : {"magnifyingglass", "xmark.circle.fill", "checkmark", "arrow.up", "arrow.down"}) {
        EXPECT_TRUE(ui::Symbols::isDrawn(QString::fromLatin1(name))) << name;
        // A known symbol is not the unknown-name square: its corners stay clear.
        const QImage img = render(QString::fromLatin1(name), 24);
        EXPECT_GT(ink(img, 0, 24), 0) << name;
        EXPECT_EQ(qAlpha(img.pixel(0, 23)), 0) << name;
    }
    EXPECT_FALSE(ui::Symbols::isDrawn(QStringLiteral("arrow.sideways.nonsense")));
}

TEST(Symbols, ClearCrossIsCutOutOfItsDisc) {
    const QImage img = render(QStringLiteral("xmark.circle.fill"), 26);
    EXPECT_LT(qAlpha(img.pixel(13, 13)), 40) << "the crossing of the x shows the background";
    EXPECT_GT(qAlpha(img.pixel(13, 5)), 200) << "the disc between the arms is filled";
    EXPECT_EQ(qAlpha(img.pixel(1, 1)), 0) << "outside the disc";
}

TEST(Symbols, ArrowsPointTheirWayAndWeightThickensThem) {
    const int side = 24;
    const QImage up = render(QStringLiteral("arrow.up"), side);
    const QImage down = render(QStringLiteral("arrow.down"), side);
    // The head carries more ink than the tail.
    EXPECT_GT(ink(up, 0, side / 3), ink(up, side - side / 3, side));
    EXPECT_GT(ink(down, side - side / 3, side), ink(down, 0, side / 3));

    // Sized to the symbol: twice the side, about twice the line (four times the ink).
    const int small = ink(up, 0, side);
    const int big = ink(render(QStringLiteral("arrow.up"), side * 2), 0, side * 2);
    EXPECT_GT(big, 3 * small);
    EXPECT_LT(big, 5 * small);

    EXPECT_GT(ink(render(QStringLiteral("arrow.up"), side, ui::Symbols::Weight::Semibold), 0, side), small);
}

// A laptop and a desktop are told apart: the laptop's base reaches past its
// screen to both edges, the desktop stands on a foot narrower than its display.
TEST(Symbols, LaptopAndDesktopAreDrawnApart) {
    const int side = 48;
    const QImage laptop = render(QStringLiteral("macbook"), side);
    const QImage desktop = render(QStringLiteral("desktopcomputer"), side);
    ASSERT_TRUE(ui::Symbols::isDrawn(QStringLiteral("macbook")));
    ASSERT_TRUE(ui::Symbols::isDrawn(QStringLiteral("desktopcomputer")));
    auto inkAt = [](const QImage& img, int x, int fromY, int toY) {
        int sum = 0;
        for (int y = fromY; y < toY; ++y)
            sum += qAlpha(img.pixel(x, y));
        return sum;
    };
    // The laptop's base, below its screen, at the far left and right.
    EXPECT_GT(inkAt(laptop, 4, 35, 39), 200);
    EXPECT_GT(inkAt(laptop, side - 5, 35, 39), 200);
    // The desktop's foot: ink in the middle, none out at the edges.
    EXPECT_GT(inkAt(desktop, side / 2, 38, 42), 200);
    EXPECT_EQ(inkAt(desktop, 4, 36, 44), 0);
    EXPECT_NE(laptop, desktop);
}

// A label's symbol drawn once is the pixmap the two-density icon gives at
// that density, kit-drawn or bundled, and the cut-out badge too.
TEST(Symbols, OnePixmapIsTheIconsPixmapAtItsDensity) {
    const QColor orange(255, 149, 0);
    for (const char* name : {"magnifyingglass", "xmark.circle.fill", "exclamationmark.triangle.fill", "wifi.slash"})
        for (const qreal dpr : {1.0, 2.0}) {
            const QPixmap once = ui::Symbols::pixmap(QString::fromLatin1(name), orange, 14, dpr);
            const QPixmap fromIcon = ui::Symbols::icon(QString::fromLatin1(name), orange, 14).pixmap(QSize(14, 14), dpr);
            EXPECT_EQ(once.devicePixelRatio(), fromIcon.devicePixelRatio()) << name << " at " << dpr;
            EXPECT_EQ(once.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied),
                      fromIcon.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied))
                << name << " at " << dpr;
        }
}
