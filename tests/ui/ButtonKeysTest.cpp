// Return and the keypad's Enter on a focused button: the button acts, as it
// does for Space, before any default action of its window; with the focus
// elsewhere the window's default action still takes Return.
#include "tests/ui/KitTestSupport.h"
#include "ui/KitTheme.h"
#include "ui/StandardButtons.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

TEST(ButtonKeys, ReturnAndEnterActivateTheFocusedButtonNotTheWindowsDefault) {
    ui::setAnimationsEnabled(false);
    struct Key {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    };
    const QList<Key> keys{{"Return", Qt::Key_Return, Qt::NoModifier},
                          {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}};
    for (const Key& key : keys) {
        for (int kind = 0; kind < 3; ++kind) {
            SCOPED_TRACE(std::string(key.name) + " on button kind " + std::to_string(kind));
            QWidget window;
            auto* column = new QVBoxLayout(&window);
            int clicks = 0, defaults = 0;
            QAbstractButton* button = nullptr;
            switch (kind) {
            case 0: button = new DeleteButton([&clicks] { ++clicks; }); break;  // the kit's, a shortcut-free HoverButton
            case 1: button = new QPushButton(QStringLiteral("Löschen")); break;  // Qt's own, outside a dialog
            default: button = new QCheckBox(QStringLiteral("In den Papierkorb")); break;
            }
            if (kind != 0)
                QObject::connect(button, &QAbstractButton::clicked, [&clicks] { ++clicks; });
            auto* field = new QLineEdit;
            auto* ok = new ConfirmButton([&defaults] { ++defaults; });
            column->addWidget(field);
            column->addWidget(button);
            column->addWidget(ok);
            // The window's default action, as a sheet's Return.
            ui::clickOnReturn(&window, ok, /*keypadEnterToo=*/true);
            window.show();
            QApplication::setActiveWindow(&window);
            button->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(button->hasFocus());
            QTest::keyClick(button, key.key, key.modifiers);
            EXPECT_EQ(clicks, 1);
            EXPECT_EQ(defaults, 0);
            // Elsewhere, the window's default action has the key.
            field->setFocus(Qt::TabFocusReason);
            QTest::keyClick(field, key.key, key.modifiers);
            EXPECT_EQ(clicks, 1);
            EXPECT_EQ(defaults, 1);
        }
    }
}

}  // namespace
