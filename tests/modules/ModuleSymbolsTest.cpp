#include "modules/BarModule.h"
#include "assets/icons/Icons.h"

#include <gtest/gtest.h>

#include <QImage>

namespace {
// Share of pixels that carry the colour, and whether any other colour shows.
std::pair<double, bool> coverage(const QPixmap& pixmap, const QColor& color) {
    const QImage img = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int painted = 0;
    bool foreign = false;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() < 200)
                continue;
            ++painted;
            if (std::abs(c.red() - color.red()) > 2 || std::abs(c.green() - color.green()) > 2 ||
                std::abs(c.blue() - color.blue()) > 2)
                foreign = true;
        }
    return {double(painted) / (img.width() * img.height()), foreign};
}
}  // namespace

TEST(ModuleSymbols, EveryModuleAndSectionSymbolIsBundled) {
    for (BarModule m : BarModule::allCases())
        EXPECT_TRUE(tw::icons::hasSymbol(m.symbolName())) << m.symbolName().toStdString();
    for (const char* s : {"rectangle.grid.2x2", "eraser", "wand.and.stars", "eye.slash", "app", "folder", "xmark",
                          "magnifyingglass", "chevron.down", "checkmark", "star.fill", "info.circle", "trash",
                          "gearshape", "externaldrive", "photo", "house", "MenubarIcon"})
        EXPECT_TRUE(tw::icons::hasSymbol(s)) << s;
    EXPECT_GE(tw::icons::symbolNames().size(), 100);
}

TEST(ModuleSymbols, SymbolsAreTintedAndUnknownNamesFallBack) {
    const QColor red(200, 20, 30);
    const QPixmap trash = tw::icons::symbolPixmap("trash", QSize(32, 32), red);
    ASSERT_EQ(trash.size(), QSize(32, 32));
    const auto [share, foreign] = coverage(trash, red);
    EXPECT_GT(share, 0.1);
    EXPECT_FALSE(foreign) << "every drawn pixel takes the tint";

    // Unknown, empty and path-like names give the generic image, never nothing.
    for (const char* name : {"no.such.symbol", "", "../symbols/trash", "_fallback"}) {
        EXPECT_FALSE(tw::icons::hasSymbol(name)) << name;
        const QPixmap p = tw::icons::symbolPixmap(name, QSize(24, 24), red);
        EXPECT_GT(coverage(p, red).first, 0.02) << name;
    }
    EXPECT_NE(tw::icons::symbolPixmap("no.such.symbol", QSize(24, 24), red).toImage(),
              tw::icons::symbolPixmap("trash", QSize(24, 24), red).toImage());

    // High-density pixmaps keep their logical size.
    const QPixmap hi = tw::icons::symbolPixmap("folder", QSize(16, 16), red, 2.0);
    EXPECT_EQ(hi.size(), QSize(32, 32));
    EXPECT_DOUBLE_EQ(hi.devicePixelRatio(), 2.0);
    EXPECT_FALSE(tw::icons::symbolIcon("folder", red).pixmap(QSize(20, 20)).isNull());
}
