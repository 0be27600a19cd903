/*
 * Drives a PanelPresenter through the life of its panels: opening, reusing, closing, taking back
 * while closing, placing and showing file dialogs. The tests open panels by identifier and call
 * settle() to let animations and teardown move on before the next check. Closing through the
 * presenter takes two steps: the identifier leaves the registry at once, while the controller is
 * counted as closing until its teardown. Guarded pointers show when a controller, panel or dialog
 * has been destroyed.
 */
#include "tests/app/panels/PanelFixture.h"

#include "app/panels/PanelPresenter.h"

#include "tests/common/TestSupport.h"

#include <QFileDialog>
#include <QKeyEvent>
#include <QWindow>

namespace {

using namespace panels;
using panels::test::PanelTest;

// GoogleTest makes a new fixture for each test, so each starts with its own presenter and with
// built at 0. A builder captures this and must not be run after the fixture is gone.
class Presenter : public PanelTest {
protected:
    PanelPresenter::ContentBuilder builder(const QString& text = QStringLiteral("content")) {
        return [this, text] {
            ++built;
            return content(text);
        };
    }
    PanelPresenter presenter;
    int built = 0;
};

TEST_F(Presenter, RegistryKeepsOneControllerPerIdentifier) {
    presenter.closeAll();  // empty: nothing happens
    KeyPanel* first = presenter.open(QStringLiteral("a"), &parent, PanelOptions(), std::nullopt, builder());
    GenericPanelController* a = presenter.controller(QStringLiteral("a"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->panelId(), QStringLiteral("a"));
    EXPECT_EQ(a->openFromScreenPoint(), windows.mouse);  // no point: the pointer
    EXPECT_EQ(presenter.open(QStringLiteral("a"), &parent, PanelOptions({.cornerRadius = 30, .useUtilityMask = false}),
                             Point{1, 2}, builder()),
              first);
    // The second open ran its builder too, though it returned the panel already there: reuse
    // covers the panel and the controller, not the building of content.
    EXPECT_EQ(built, 2);
    EXPECT_EQ(presenter.controller(QStringLiteral("a")), a);
    EXPECT_EQ(a->cornerRadius(), 12);  // fixed when the controller was made
    EXPECT_TRUE(a->useUtilityMask());

    presenter.close(QStringLiteral("nothing"));  // not registered: nothing changes
    // A QPointer turns null when its object is destroyed, so it can still tell a closing
    // controller from a deleted one after the registry has stopped returning it.
    QPointer<GenericPanelController> held(a);
    presenter.close(QStringLiteral("a"));
    EXPECT_EQ(presenter.controller(QStringLiteral("a")), nullptr);
    EXPECT_EQ(presenter.closingCount(), 1);  // kept until its teardown
    // 0.1 is shorter than the default closing animation of 0.28, so the controller is caught in
    // the middle of closing; the settle(1) below outlasts it.
    settle(0.1);
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->isClosing());
    settle(1);
    EXPECT_EQ(presenter.closingCount(), 0);
    EXPECT_FALSE(held);

    presenter.open(QStringLiteral("b"), &parent, PanelOptions(), std::nullopt, builder());
    presenter.open(QStringLiteral("c"), &parent, PanelOptions(), std::nullopt, builder());
    QPointer<GenericPanelController> b(presenter.controller(QStringLiteral("b")));
    presenter.closeAll();
    EXPECT_TRUE(presenter.identifiers().empty());
    EXPECT_EQ(presenter.closingCount(), 2);
    settle(1);
    EXPECT_EQ(presenter.closingCount(), 0);
    EXPECT_FALSE(b);
    presenter.open(QStringLiteral("b"), &parent, PanelOptions(), std::nullopt, builder());
    EXPECT_NE(presenter.controller(QStringLiteral("b")), nullptr);
}

TEST_F(Presenter, OpeningAClosingPanelTakesItsControllerBack) {
    // One pass closes by identifier, the other through closeAll(), and the controller has to come
    // back from both. Each pass ends with a full close, so the next starts with an unregistered
    // identifier.
    for (bool all : {false, true}) {
        KeyPanel* panel = presenter.open(QStringLiteral("back"), &parent, PanelOptions(), Point{300, 300}, builder());
        settle(1);
        GenericPanelController* c = presenter.controller(QStringLiteral("back"));
        if (all)
            presenter.closeAll();
        else
            presenter.close(QStringLiteral("back"));
        settle(0.05);
        EXPECT_EQ(presenter.open(QStringLiteral("back"), &parent, PanelOptions(), Point{300, 300}, builder()), panel);
        EXPECT_EQ(presenter.controller(QStringLiteral("back")), c);
        EXPECT_EQ(presenter.closingCount(), 0);
        // Waits well past the end of the interrupted closing, so a teardown still pending would
        // show in the checks that follow.
        settle(2);
        EXPECT_EQ(c->panel(), panel);
        EXPECT_TRUE(panel->isVisible());
        EXPECT_FALSE(panel->ignoresMouseEvents());
        presenter.close(QStringLiteral("back"));
        settle(1);
    }
}

TEST_F(Presenter, EscapeTearsDownButKeepsTheIdentifier) {
    // The stored 1000 by 700 differs from the default 900 by 600 and from the 820 by 540 set
    // later, so the final check can tell which size the reopened panel took.
    defaults.set(GenericPanelController::sizeKey(QStringLiteral("esc")), QVariantMap{{"w", 1000.0}, {"h", 700.0}});
    QPointer<KeyPanel> panel =
        presenter.open(QStringLiteral("esc"), &parent, PanelOptions(), std::nullopt, builder());
    settle(1);
    panel->resize(820, 540);
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(panel, &esc);
    settle(1);
    EXPECT_FALSE(panel);
    // Unlike close(), Escape leaves the identifier registered: the controller stays without its
    // panel and treats its next opening as a first one.
    GenericPanelController* c = presenter.controller(QStringLiteral("esc"));
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(c->isFirstShow());
    KeyPanel* next = presenter.open(QStringLiteral("esc"), &parent, PanelOptions(), std::nullopt, builder());
    EXPECT_EQ(presenter.controller(QStringLiteral("esc")), c);
    EXPECT_EQ(next->frame().size(), QSizeF(820, 540));  // a first show, from the size written at teardown
}

TEST_F(Presenter, ParentAndReferenceRectangle) {
    // No parent given: the active window is the parent, even a floating panel.
    KeyPanel* a = presenter.open(QStringLiteral("a"), nullptr, PanelOptions({.initialSize = {400, 300},
                                                                               .minSize = {100, 100}}),
                                 std::nullopt, builder());
    settle();
    ASSERT_TRUE(a->isActiveWindow());
    KeyPanel* b = presenter.open(QStringLiteral("b"), nullptr,
                                 PanelOptions({.minSize = {100, 100}, .attachAsChild = true}), std::nullopt,
                                 builder());
    EXPECT_EQ(b->parentWindow(), a);
    // b keeps its default 900 by 600 although its parent is just 400 by 300. Taking half of each
    // side, 450 and 300, from the middle of a gives the corner.
    EXPECT_EQ(b->frame(), (Rect{a->frame().midX() - 450, a->frame().midY() - 300, 900, 600}));

    // centerOverParent off: the visible frame of the screen holding the
    // opening point, even with a parent.
    KeyPanel* c = presenter.open(QStringLiteral("c"), &parent, PanelOptions({.centerOverParent = false}),
                                 Point{50, 50}, builder());
    // With 900 by 600 this corner puts the middle of the panel at 720 and 437.5; that half is why
    // the vertical check allows a difference of 0.5.
    EXPECT_EQ(c->frame().x, 270);
    EXPECT_NEAR(c->frame().y, 137.5, 0.5);  // whole pixels on screen
    EXPECT_EQ(c->frame().size(), QSizeF(900, 600));

    // No screen at all: the rectangle (200, 200, 1600, 1000) places and bounds.
    windows.list.clear();
    windows.main.reset();
    KeyPanel* d = presenter.open(QStringLiteral("d"), &parent, PanelOptions({.initialSize = {2000, 500}, .minSize = {100, 100},
                                                                               .centerOverParent = false}),
                                 Point{50, 50}, builder());
    // The width of 2000 is cut to the 1600 available, so x is 200. The height fits and is centred:
    // 200 + (1000 - 500) / 2 = 450.
    EXPECT_EQ(d->frame(), (Rect{200, 450, 1600, 500}));
}

TEST_F(Presenter, OpenAndSaveDialogs) {
    tw::test::FixtureTree tree;
    const QString chosen = tree.file(QStringLiteral("Brief für Maël.txt"), "x");
    int calls = 0;
    presenter.presentOpenPanel(QStringLiteral("none"), [&](QFileDialog*) { ++calls; },
                               [&](std::optional<QUrl>) { ++calls; });
    EXPECT_EQ(calls, 0);  // not registered: no dialog, no completion

    KeyPanel* panel = presenter.open(QStringLiteral("files"), &parent, PanelOptions(), std::nullopt, builder());
    settle(1);
    ASSERT_EQ(panel->level(), KeyPanel::Level::floating);
    QPointer<QFileDialog> dialog;
    // The outer optional tells whether the completion has run, the inner one what it delivered: a
    // URL, or nothing after a cancel.
    std::optional<std::optional<QUrl>> result;
    presenter.presentOpenPanel(
        QStringLiteral("files"),
        [&](QFileDialog* d) {
            dialog = d;
            d->setDirectory(tree.root());
            d->selectFile(chosen);
        },
        [&](std::optional<QUrl> url) { result = url; });
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), panel);  // a sheet on the panel
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->level(), KeyPanel::Level::floating);  // back once the sheet has begun
    EXPECT_FALSE(result);
    // QFileDialog makes accept() protected; the cast to QDialog reaches the public one, and
    // virtual dispatch still runs the file dialog's version.
    static_cast<QDialog*>(dialog.data())->accept();  // as the dialog's own button does
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, QUrl::fromLocalFile(chosen));

    result.reset();
    presenter.presentSavePanel(
        QStringLiteral("files"),
        [&](QFileDialog* d) {
            dialog = d;
            d->setDirectory(tree.root());
            d->selectFile(tree.path(QStringLiteral("new.txt")));
        },
        [&](std::optional<QUrl> url) { result = url; });
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    static_cast<QDialog*>(dialog.data())->accept();  // as the dialog's own button does
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, QUrl::fromLocalFile(tree.path(QStringLiteral("new.txt"))));

    result.reset();
    presenter.presentOpenPanel(QStringLiteral("files"), [&](QFileDialog* d) { dialog = d; },
                               [&](std::optional<QUrl> url) { result = url; });
    // A cancel runs the completion as well, with an empty optional, so the caller is told of it.
    dialog->reject();
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, std::nullopt);
    settle();
    EXPECT_FALSE(dialog);  // deleted once it has answered
    EXPECT_TRUE(QFileInfo::exists(chosen));
}

}  // namespace
