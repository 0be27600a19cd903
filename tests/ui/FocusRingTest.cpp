// The keyboard's focus ring: every kind of control that takes the focus draws
// it, in both palettes, plainly enough to be seen (many pixels change, not a
// few), also inside a page drawn at a scale.
#include "tests/common/GalleryShots.h"
#include "tests/ui/KitTestSupport.h"
#include "ui/Cards.h"
#include "ui/Checkbox.h"
#include "ui/KitTheme.h"
#include "ui/ScaledPage.h"
#include "ui/StandardButtons.h"
#include "ui/results/ChipsBar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>

#include <functional>
#include <memory>

namespace {

QPalette paletteFor(bool dark) {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p = fusion->standardPalette();
    if (dark) {
        p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
        p.setColor(QPalette::WindowText, QColor(0xea, 0xea, 0xea));
        p.setColor(QPalette::Base, QColor(0x28, 0x28, 0x28));
        p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
        p.setColor(QPalette::ButtonText, QColor(0xea, 0xea, 0xea));
    }
    return p;
}

using tw::gallery::differingPixels;

struct Control {
    const char* name;
    std::function<QWidget*(QWidget* parent)> make;
};

// A window with a field that holds the focus first, and the control.
struct Stage {
    QWidget window;
    QLineEdit* field = new QLineEdit(&window);
    QWidget* control;

    Stage(bool dark, const Control& c) {
        window.setPalette(paletteFor(dark));
        auto* row = new QHBoxLayout(&window);
        row->addWidget(field);
        control = c.make(&window);
        row->addWidget(control);
        window.show();
        QApplication::setActiveWindow(&window);
        field->setFocus(Qt::MouseFocusReason);
        QApplication::processEvents();
    }
};

}  // namespace

TEST(FocusRing, EveryFocusableControlDrawsAPlainRingInBothPalettes) {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ui::setAnimationsEnabled(false);
    const Control controls[] = {
        {"hub card",
         [](QWidget* p) {
             auto* card = new ui::SectionCardButton(QStringLiteral("folder"), QStringLiteral("Große Dateien"),
                                                    QStringLiteral("Findet große Dateien"), {}, p);
             card->setFixedSize(320, 96);
             return card;
         }},
        {"sheet button", [](QWidget* p) { return new DoneButton([] {}, p); }},
        {"close button", [](QWidget* p) { return new xButton([] {}, p); }},
        {"chip", [](QWidget* p) { return new ui::results::FilterChip(QStringLiteral("img"), QStringLiteral("Bilder"), p); }},
        {"checkbox", [](QWidget* p) {
             auto* box = new CustomCheckbox(false, false, 16, 4, false, p);
             box->setFixedSize(22, 22);
             return box;
         }},
        {"push button", [](QWidget* p) { return new QPushButton(QStringLiteral("Nicht jetzt"), p); }},
    };
    for (bool dark : {false, true}) {
        for (const Control& c : controls) {
            SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
            Stage stage(dark, c);
            ASSERT_TRUE(stage.control->focusPolicy() & Qt::TabFocus);
            const QImage before = stage.control->grab().toImage();
            // A real Tab from the field, as the person moves the focus.
            QTest::keyClick(stage.field, Qt::Key_Tab);
            ASSERT_TRUE(stage.control->hasFocus());
            const QImage focused = stage.control->grab().toImage();
            const QSize s = stage.control->size();
            // A ring round the control changes about its perimeter, twice over.
            EXPECT_GE(differingPixels(before, focused), s.width() + s.height())
                << s.width() << "x" << s.height();
            // A click moves the focus without the kit's ring (Qt's own
            // controls keep the style's focus mark once Tab was used).
            stage.field->setFocus(Qt::MouseFocusReason);
            stage.control->setFocus(Qt::MouseFocusReason);
            EXPECT_FALSE(ui::showsFocusRing(stage.control));
            if (!qobject_cast<QPushButton*>(stage.control))
                EXPECT_LT(differingPixels(before, stage.control->grab().toImage()), (s.width() + s.height()) / 4);
        }
    }
}

TEST(FocusRing, ACardOfAPageDrawnAtAScaleShowsItsRing) {
    // The hubs are laid out at their design size inside a graphics scene: the
    // card's window is never the one the keyboard moved in.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    ui::setAnimationsEnabled(false);
    for (bool dark : {false, true}) {
        QWidget window;
        window.setPalette(paletteFor(dark));
        auto* content = new QWidget;
        auto* row = new QHBoxLayout(content);
        auto* card = new ui::SectionCardButton(QStringLiteral("folder"), QStringLiteral("Speicher"),
                                               QStringLiteral("Zeigt, was Platz belegt"));
        row->addWidget(card);
        auto* page = new ui::ScaledPage(content, QSizeF(600, 200), 24, &window);
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(page);
        window.resize(500, 240);
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
        const QImage before = page->grab().toImage();
        page->view()->setFocus(Qt::MouseFocusReason);
        for (int i = 0; i < 4 && !card->hasFocus(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (!card->hasFocus())
            card->setFocus(Qt::TabFocusReason);  // as the scene's own Tab does
        QApplication::processEvents();
        ASSERT_TRUE(card->hasFocus());
        EXPECT_TRUE(ui::showsFocusRing(card));
        EXPECT_GE(differingPixels(before, page->grab().toImage()), 300) << (dark ? "dark" : "light");
    }
}
