// Sheets shown inside their window: a child of it over a dimmed layer.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/KitTheme.h"
#include "ui/WindowSheets.h"

namespace {

void settle() {
    for (int i = 0; i < 3; ++i)
        QApplication::processEvents();
}

// A window with a field on the left and an opener card on the right.
struct TwoPaneWindow {
    QWidget window;
    QLineEdit* field = new QLineEdit;
    QWidget* card = new QWidget;
    QPushButton* behind = new QPushButton(QStringLiteral("Behind"));

    TwoPaneWindow() {
        auto* row = new QHBoxLayout(&window);
        auto* left = new QVBoxLayout;
        left->addWidget(field);
        left->addWidget(behind);
        row->addLayout(left, 1);
        row->addWidget(card, 2);
        window.resize(900, 500);
        window.show();
        window.activateWindow();
        field->setFocus();
        settle();
    }
};

QDialog* makeDialog(QPushButton** ok) {
    auto* dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* l = new QVBoxLayout(dialog);
    auto* edit = new QLineEdit;
    l->addWidget(edit);
    *ok = new QPushButton(QStringLiteral("OK"));
    l->addWidget(*ok);
    QObject::connect(*ok, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->setFixedSize(300, 160);
    return dialog;
}

TEST(WindowSheets, SheetIsAChildOfItsWindowAndBlocksOnlyIt) {
    TwoPaneWindow w;
    QWidget other;  // another window of the application
    auto* otherField = new QLineEdit(&other);
    other.resize(200, 100);
    QPushButton* ok = nullptr;
    QPointer<QDialog> dialog = makeDialog(&ok);
    ui::presentInWindow(w.card, dialog);
    settle();

    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->isWindow());
    EXPECT_EQ(dialog->window(), &w.window);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);  // no application- or window-modal loop
    EXPECT_TRUE(ui::hasOpenSheet(&w.window));
    EXPECT_FALSE(ui::hasOpenSheet(&other));
    EXPECT_EQ(ui::openSheets(&w.window), QList<QDialog*>{dialog.data()});

    // A click anywhere on the window lands on the layer, not on what is behind.
    const QPoint behindCentre = w.behind->mapTo(&w.window, w.behind->rect().center());
    QWidget* hit = w.window.childAt(behindCentre);
    ASSERT_TRUE(hit);
    EXPECT_TRUE(qobject_cast<ui::SheetScrim*>(hit) || qobject_cast<ui::SheetScrim*>(hit->parentWidget()))
        << hit->metaObject()->className();
    // The other window is not covered.
    EXPECT_EQ(other.childAt(otherField->geometry().center()), otherField);

    // Focus that wanders to the window behind comes back into the sheet.
    w.behind->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_TRUE(dialog->isAncestorOf(QApplication::focusWidget()));

    // Closing the sheet removes the layer and gives the focus back.
    ok->click();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    EXPECT_TRUE(dialog.isNull());
    EXPECT_FALSE(ui::hasOpenSheet(&w.window));
    EXPECT_TRUE(w.window.findChildren<ui::SheetScrim*>().isEmpty());
    EXPECT_EQ(w.window.childAt(behindCentre), w.behind);
    EXPECT_EQ(QApplication::focusWidget(), w.field);
}

// In a window narrower than the sheet (the menu-bar panel), the sheet would
// be cut at the window's edge: it is a window-modal dialog of its own over
// that window, whole and inside the screen.
TEST(WindowSheets, ASheetWiderThanItsWindowIsAWindowOfItsOwnOverIt) {
    QWidget panel;
    panel.setGeometry(QGuiApplication::primaryScreen()->availableGeometry().right() - 480, 40, 466, 500);
    auto* opener = new QPushButton(QStringLiteral("Unlock"), &panel);
    panel.show();
    settle();
    QPushButton* ok = nullptr;
    QPointer<QDialog> dialog = makeDialog(&ok);
    dialog->setFixedSize(520, 200);
    ui::presentInWindow(opener, dialog);
    settle();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(ui::hasOpenSheet(&panel));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(dialog->size(), QSize(520, 200));
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(room.contains(dialog->geometry()))
        << dialog->geometry().x() << "," << dialog->geometry().y() << " " << dialog->geometry().width() << "x"
        << dialog->geometry().height() << " in " << room.x() << "," << room.y() << " " << room.width() << "x"
        << room.height();
    ok->click();
    settle();
    EXPECT_TRUE(!dialog || !dialog->isVisible());

    // Over a popup as narrow, it stays inside: a window showing would close
    // the popup, and the sheet with it.
    QFrame popup(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    popup.resize(466, 300);
    auto* asking = new QPushButton(QStringLiteral("Clear"), &popup);
    popup.show();
    settle();
    QPointer<QDialog> inside = makeDialog(&ok);
    inside->setFixedSize(520, 200);
    ui::presentInWindow(asking, inside);
    settle();
    ASSERT_TRUE(inside);
    EXPECT_TRUE(popup.isVisible());
    EXPECT_TRUE(ui::hasOpenSheet(&popup));
    ok->click();
    settle();
}

// From the keyboard: Tab and Backtab go round the sheet's controls without
// touching the window behind, and the control the keyboard was at gets the
// focus back with its ring when the sheet closes.
TEST(WindowSheets, TabGoesRoundTheSheetAndTheFocusReturnsWithItsRing) {
    TwoPaneWindow w;
    QTest::keyClick(w.field, Qt::Key_Tab);
    ASSERT_TRUE(w.behind->hasFocus());
    QPushButton* ok = nullptr;
    QPointer<QDialog> dialog = makeDialog(&ok);
    ui::presentInWindow(w.card, dialog);
    settle();
    QList<QWidget*> seen;
    const auto watchFocus = QObject::connect(qApp, &QApplication::focusChanged, qApp,
                                             [&seen](QWidget*, QWidget* now) { seen.append(now); });
    for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Backtab, Qt::Key_Backtab}) {
        QTest::keyClick(QApplication::focusWidget(), key);
        settle();
    }
    QObject::disconnect(watchFocus);
    ASSERT_EQ(seen.size(), 5);
    for (QWidget* now : seen)
        EXPECT_TRUE(now && dialog->isAncestorOf(now)) << (now ? now->metaObject()->className() : "none");
    EXPECT_TRUE(ok->hasFocus());

    ok->click();
    settle();
    EXPECT_TRUE(w.behind->hasFocus());
    EXPECT_TRUE(ui::showsFocusRing(w.behind));
}

// The control the keyboard was at may be gone when the sheet closes (a
// Delete button greyed once nothing is left to delete, or hidden): the focus
// stays near it, on a control of the same card with its ring, and does not
// jump to the first control of the window.
TEST(WindowSheets, WhenTheControlTheKeyboardWasAtIsGoneTheFocusStaysNearIt) {
    for (const bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden" : "greyed");
        TwoPaneWindow w;
        auto* column = new QVBoxLayout(w.card);
        auto* first = new QPushButton(QStringLiteral("Select All"));
        auto* opener = new QPushButton(QStringLiteral("Delete"));
        column->addWidget(first);
        column->addWidget(opener);
        settle();
        opener->setFocus(Qt::TabFocusReason);
        QPushButton* ok = nullptr;
        QPointer<QDialog> dialog = makeDialog(&ok);
        ui::presentInWindow(opener, dialog);
        settle();
        if (hidden)
            opener->hide();
        else
            opener->setEnabled(false);
        ok->click();
        settle();
        QWidget* focus = QApplication::focusWidget();
        EXPECT_EQ(focus, first) << (focus ? focus->metaObject()->className() : "no focus");
        EXPECT_TRUE(ui::showsFocusRing(first));
    }
}

TEST(WindowSheets, CentredOnTheOpenerInsideTheWindowAndFollowsResizes) {
    TwoPaneWindow w;
    QPushButton* ok = nullptr;
    QPointer<QDialog> dialog = makeDialog(&ok);
    ui::presentInWindow(w.card, dialog);
    settle();
    const QPoint cardCentre = w.card->mapTo(&w.window, w.card->rect().center());
    QRect onWindow(dialog->mapTo(&w.window, QPoint()), dialog->size());
    EXPECT_EQ(onWindow.size(), QSize(300, 160));
    EXPECT_LE(std::abs(onWindow.center().x() - cardCentre.x()), 2);
    EXPECT_LE(std::abs(onWindow.center().y() - cardCentre.y()), 2);

    // A narrower window keeps the sheet inside it.
    w.window.resize(420, 300);
    settle();
    onWindow = QRect(dialog->mapTo(&w.window, QPoint()), dialog->size());
    EXPECT_TRUE(w.window.rect().contains(onWindow)) << onWindow.x() << "," << onWindow.y();
    delete dialog.data();
    settle();
    EXPECT_FALSE(ui::hasOpenSheet(&w.window));
}

TEST(WindowSheets, SheetOverASheetStacksAndUnwinds) {
    TwoPaneWindow w;
    QPushButton* ok1 = nullptr;
    QPushButton* ok2 = nullptr;
    QPointer<QDialog> first = makeDialog(&ok1);
    ui::presentInWindow(w.card, first);
    settle();
    QPointer<QDialog> second = makeDialog(&ok2);
    ui::presentInWindow(first, second);
    settle();
    EXPECT_EQ(ui::openSheets(&w.window), (QList<QDialog*>{first.data(), second.data()}));
    // Focus stays in the newest sheet.
    ok1->setFocus(Qt::TabFocusReason);
    settle();
    EXPECT_TRUE(second->isAncestorOf(QApplication::focusWidget()));
    ok2->click();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(ui::openSheets(&w.window), QList<QDialog*>{first.data()});
    ok1->click();
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(ui::hasOpenSheet(&w.window));
}

}  // namespace

// A caller that waits for the answer (the password prompt, the folder
// chooser) gets the sheet inside its window too, and its result; a sheet
// whose window goes first ends the wait as a cancel.
TEST(WindowSheets, WaitedForSheetIsInsideItsWindowAndGivesItsResult) {
    TwoPaneWindow w;
    QDialog* accepted = new QDialog(&w.window);
    bool wasInside = false;
    QTimer::singleShot(0, accepted, [&] {
        wasInside = !accepted->isWindow() && ui::openSheets(&w.window).contains(accepted);
        accepted->accept();
    });
    EXPECT_EQ(ui::execInWindow(w.card, accepted), QDialog::Accepted);
    EXPECT_TRUE(wasInside);
    settle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(ui::hasOpenSheet(&w.window));
    // The sheet gone, the dialog is its window's again, and goes with it.
    EXPECT_EQ(accepted->parentWidget(), &w.window);

    QPointer<QDialog> dropped = new QDialog(&w.window);
    QTimer::singleShot(0, &w.window, [&] { delete dropped.data(); });
    EXPECT_EQ(ui::execInWindow(w.card, dropped), QDialog::Rejected);
    settle();
    EXPECT_FALSE(ui::hasOpenSheet(&w.window));
}

// The dialog of a caller that waits is the caller's, often on its stack: the
// sheet going before the wait ends (deleted by a loop nested in the answer,
// or with its window) leaves it whole, to be freed once, by the caller.
TEST(WindowSheets, AWaitedForDialogOutlivesItsSheet) {
    {
        TwoPaneWindow w;
        QDialog dialog(&w.window);
        QTimer::singleShot(0, &dialog, [&] {
            dialog.accept();
            // What a key pressed in the sheet may set off: the sheet's own
            // deferred deletion, run before the wait has ended.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        });
        EXPECT_EQ(ui::execInWindow(w.card, &dialog), QDialog::Accepted);
        EXPECT_FALSE(ui::hasOpenSheet(&w.window));
        // Back with the parent its caller gave it, which frees a dialog made
        // on the heap.
        EXPECT_EQ(dialog.parentWidget(), &w.window);
    }
    auto* window = new TwoPaneWindow;
    QDialog dialog(&window->window);
    QTimer::singleShot(0, &dialog, [&] { delete window; });
    EXPECT_EQ(ui::execInWindow(window->card, &dialog), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
}
