#include "menubar/popover/VaultsMenubarCard.h"
#include "tests/menubar/PopoverRig.h"

#include "features/vaults/VaultSheets.h"
#include "tests/common/TextFit.h"
#include "ui/HoverButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

using namespace popover;
using vaults::VaultError;
using vaults::VaultOpenState;
using vaults::VaultRecord;
using vaults::test::FakeRig;
using vaults::test::sampleVault;

TEST(VaultStripPaging, VisibleCountAndIndexBounds) {
    struct Case {
        double width;
        int visible;
    };
    for (const Case& c : {Case{0, 1}, Case{100, 1}, Case{357, 1}, Case{358, 2}, Case{537, 2}, Case{538, 3}})
        EXPECT_EQ(VaultStripPaging::visibleCount(c.width), c.visible) << c.width;

    // Five vaults, two visible: indices 0...3.
    EXPECT_EQ(VaultStripPaging::maxLeadingIndex(5, 358), 3);
    EXPECT_TRUE(VaultStripPaging::canScrollRight(2, 5, 358));
    EXPECT_FALSE(VaultStripPaging::canScrollRight(3, 5, 358));
    EXPECT_EQ(VaultStripPaging::stepped(3, +1, 5, 358), 3);
    EXPECT_EQ(VaultStripPaging::stepped(0, -1, 5, 358), 0);
    EXPECT_EQ(VaultStripPaging::stepped(1, +1, 5, 358), 2);
    // One vault never pages.
    EXPECT_EQ(VaultStripPaging::maxLeadingIndex(1, 0), 0);
    // Fewer vaults or a wider viewport lower the index without going below 0.
    EXPECT_EQ(VaultStripPaging::clamped(3, 2, 358), 0);
    EXPECT_EQ(VaultStripPaging::clamped(3, 5, 538), 2);
}

TEST(VaultMountPoint, OpensOnlyAFolderThatIsNoLink) {
    tw::test::FixtureTree tree;
    const QString folder = tree.folder(QStringLiteral("Tresor ä"));
    const QString link = tree.symlink(QStringLiteral("Verknüpfung"), folder);
    const QString file = tree.file(QStringLiteral("Datei ö"), "x");
    const QString fifo = tree.fifo(QStringLiteral("Röhre"));
    struct Case {
        std::optional<QString> mountPoint;
        bool opens;
    };
    const Case cases[] = {{folder, true},          {link, false},    {file, false}, {fifo, false},
                          {tree.path("fehlt"), false}, {QString(), false}, {std::nullopt, false}};
    for (const Case& c : cases) {
        platform::FakeWorkspace ws;
        VaultRecord v = sampleVault(QStringLiteral("A"), VaultOpenState::open());
        v.mountPoint = c.mountPoint;
        EXPECT_EQ(vaults::openVaultMountPoint(v, ws), c.opens) << c.mountPoint.value_or("(none)").toStdString();
        EXPECT_EQ(ws.openedURLs.size(), c.opens ? 1 : 0);
        if (c.opens) {
            EXPECT_EQ(ws.openedURLs[0], QUrl::fromLocalFile(folder));
        }
    }
}

namespace {

struct CardRig {
    FakeRig rig;
    std::shared_ptr<tw::test::Gate> bootGate;
    QList<VaultRecord> registry;
    std::unique_ptr<PanelVaults> vaults;
    std::unique_ptr<VaultsMenubarCard> card;

    // The manager list and, as the registry file gives it, the same vaults
    // without their mount state.
    explicit CardRig(QList<VaultRecord> list, bool holdBoot = false) {
        rig.backend->list = list;
        for (VaultRecord v : list) {
            v.state = VaultOpenState::closed();
            registry << v;
        }
        vaults::VaultsVM::Options o = rig.options();
        if (holdBoot) {
            bootGate = std::make_shared<tw::test::Gate>();
            o.makeBackend = [inner = o.makeBackend, gate = bootGate] {
                gate->wait();
                return inner();
            };
        }
        // A deadline the panel must not wait out when it goes.
        o.quitDeadlineSeconds = 600;
        vaults = std::make_unique<PanelVaults>(o, [this] { return registry; });
        card = std::make_unique<VaultsMenubarCard>(*vaults);
        card->resize(458, 200);
    }
    bool settle() { return vaults->vm().settleForTesting(); }
};

}  // namespace

TEST(VaultsMenubarCard, FirstLayoutHasTheRegistryAndClosingNeverWaitsForTheManager) {
    QList<VaultRecord> list{sampleVault(QStringLiteral("Steuern ü")), sampleVault(QStringLiteral("Fotos"))};
    auto gate = std::shared_ptr<tw::test::Gate>();
    std::weak_ptr<vaults::test::FakeBackend> backend;
    {
        CardRig r(list, /*holdBoot=*/true);
        gate = r.bootGate;
        backend = r.rig.backend;
        // The manager is still being built on the worker: the cards are there.
        ASSERT_EQ(r.card->cards().size(), 2);
        EXPECT_EQ(r.card->cards()[0]->vault().name, QStringLiteral("Steuern ü"));
        EXPECT_FALSE(r.card->emptyState()->isVisibleTo(r.card.get()));
        ASSERT_TRUE(gate->waitEntered());
        // Going now must not wait for the held job (a wait would last its
        // 600-second deadline).
    }
    gate->release();
    // The left job ends on its own and lets go of the manager.
    EXPECT_TRUE(tw::test::pumpUntil([&] { return backend.expired(); }));
}

TEST(VaultsMenubarCard, ManagerCallsRunOnTheWorkerAndResultsReachTheCards) {
    VaultRecord open = sampleVault(QStringLiteral("Offen"), VaultOpenState::open());
    VaultRecord closed = sampleVault(QStringLiteral("Zu"));
    CardRig r({open, closed});
    ASSERT_TRUE(r.settle());
    ASSERT_EQ(r.card->cards().size(), 2);
    SmallVaultCard* a = r.card->cards()[0];
    SmallVaultCard* b = r.card->cards()[1];
    EXPECT_TRUE(a->openButton()->isVisibleTo(a));
    EXPECT_EQ(a->lockButton()->text(), "Lock");
    EXPECT_EQ(a->toolTip(), "Use Open to show it in the file manager");
    EXPECT_FALSE(b->openButton()->isVisibleTo(b));
    EXPECT_EQ(b->lockButton()->text(), "Unlock");
    EXPECT_EQ(b->toolTip(), "Use Unlock to open");

    // While an unlock runs only that vault's buttons are off.
    r.rig.backend->gate = std::make_shared<tw::test::Gate>();
    b->lockButton()->click();
    EXPECT_FALSE(r.card->cards()[1]->lockButton()->isEnabled());
    EXPECT_TRUE(r.card->cards()[0]->lockButton()->isEnabled());
    r.rig.backend->gate->release();
    ASSERT_TRUE(r.settle());
    EXPECT_TRUE(r.card->cards()[1]->lockButton()->isEnabled());
    EXPECT_EQ(r.card->cards()[1]->lockButton()->text(), "Lock");

    r.card->cards()[0]->lockButton()->click();
    r.card->refreshButton()->click();
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(r.rig.backend->count("open"), 1);
    EXPECT_EQ(r.rig.backend->count("close"), 1);
    EXPECT_GE(r.rig.backend->count("reloadAndRefresh"), 4);
    EXPECT_FALSE(r.rig.backend->calledOnGuiThread);
}

TEST(VaultsMenubarCard, StatesOtherThanOpenShowUnlock) {
    CardRig r({sampleVault(QStringLiteral("A"), VaultOpenState::unlocking()),
               sampleVault(QStringLiteral("B"), VaultOpenState::error(QStringLiteral("kaputt")))});
    ASSERT_TRUE(r.settle());
    for (SmallVaultCard* c : r.card->cards()) {
        EXPECT_EQ(c->lockButton()->text(), "Unlock");
        EXPECT_FALSE(c->openButton()->isVisibleTo(c));
    }
}

TEST(VaultsMenubarCard, PasswordSheetErrorLineAndEmptyState) {
    CardRig r({sampleVault(QStringLiteral("A"))});
    ASSERT_TRUE(r.settle());
    // In a window as narrow as the panel.
    QWidget panel;
    panel.setFixedWidth(466);
    r.card->setParent(&panel);
    panel.show();
    r.rig.backend->openError = VaultError::of(VaultError::Kind::passwordRequired);
    r.card->cards()[0]->lockButton()->click();
    ASSERT_TRUE(r.settle());
    ASSERT_NE(r.card->unlockSheet(), nullptr);
    EXPECT_FALSE(r.card->errorLabel()->isVisibleTo(r.card.get()));
    // The sheet is wider than the panel: a window of its own, shown whole
    // on the screen, not drawn in the panel and cut at its edge.
    QWidget* sheetWindow = r.card->unlockSheet()->window();
    EXPECT_NE(sheetWindow, &panel);
    EXPECT_TRUE(sheetWindow->isVisible());
    EXPECT_GE(sheetWindow->width(), r.card->unlockSheet()->minimumSizeHint().width());
    EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(sheetWindow->geometry()));
    r.card->setParent(nullptr);  // the rig owns it
    r.vaults->vm().cancelUnlock();
    EXPECT_EQ(r.card->unlockSheet(), nullptr);

    r.rig.backend->openError = VaultError::processFailed(QStringLiteral("Ressource belegt"));
    r.card->cards()[0]->lockButton()->click();
    ASSERT_TRUE(r.settle());
    EXPECT_TRUE(r.card->errorLabel()->isVisibleTo(r.card.get()));
    EXPECT_FALSE(r.card->errorLabel()->text().isEmpty());

    // All vaults gone: the empty state, with the error line still under it.
    r.rig.backend->list.clear();
    r.card->refreshButton()->click();
    ASSERT_TRUE(r.settle());
    EXPECT_TRUE(r.card->emptyState()->isVisibleTo(r.card.get()));
    EXPECT_FALSE(r.card->strip()->isVisibleTo(r.card.get()));
    EXPECT_TRUE(r.card->errorLabel()->isVisibleTo(r.card.get()));
}

TEST(VaultsMenubarCard, ArrowsPageOneCardAtATime) {
    QList<VaultRecord> five;
    for (int i = 0; i < 5; ++i)
        five << sampleVault(QStringLiteral("Tresor %1").arg(i));
    CardRig r(five);
    ASSERT_TRUE(r.settle());
    r.card->setViewportWidthForTesting(358);
    ASSERT_EQ(r.card->visibleCount(), 2);
    EXPECT_FALSE(r.card->leftArrow()->isEnabled());
    EXPECT_TRUE(r.card->rightArrow()->isEnabled());
    for (int i = 0; i < 3; ++i)
        r.card->rightArrow()->click();
    EXPECT_EQ(r.card->leadingIndex(), 3);
    EXPECT_FALSE(r.card->rightArrow()->isEnabled());
    EXPECT_TRUE(r.card->leftArrow()->isEnabled());
    r.card->scrollStep(+1);  // at the end nothing moves
    EXPECT_EQ(r.card->leadingIndex(), 3);

    // Vaults go: the index comes down to the new maximum.
    r.rig.backend->list = five.mid(0, 2);
    r.card->reloadVaults();
    ASSERT_TRUE(r.settle());
    EXPECT_EQ(r.card->leadingIndex(), 0);
    EXPECT_FALSE(r.card->leftArrow()->isEnabled());
    EXPECT_FALSE(r.card->rightArrow()->isEnabled());

    // A wider viewport that fits everything lowers the index as well.
    r.rig.backend->list = five;
    r.card->reloadVaults();
    ASSERT_TRUE(r.settle());
    r.card->scrollToIndex(3);
    EXPECT_EQ(r.card->leadingIndex(), 3);
    r.card->setViewportWidthForTesting(1000);
    EXPECT_EQ(r.card->leadingIndex(), 0);
    EXPECT_FALSE(r.card->rightArrow()->isEnabled());
}

TEST(VaultsMenubarCard, OpenRevealsTheCheckedMountPointOnly) {
    tw::test::FixtureTree tree;
    VaultRecord real = sampleVault(QStringLiteral("Echt"), VaultOpenState::open());
    real.mountPoint = tree.folder(QStringLiteral("media/Echt ä"));
    VaultRecord planted = sampleVault(QStringLiteral("Falle"), VaultOpenState::open());
    planted.mountPoint = tree.symlink(QStringLiteral("media/Falle"), tree.folder(QStringLiteral("anderswo")));
    platform::FakeWorkspace ws;
    platform::Workspace::setSharedForTesting(&ws);
    {
        CardRig r({real, planted});
        ASSERT_TRUE(r.settle());
        r.card->cards()[1]->openButton()->click();
        EXPECT_TRUE(ws.openedURLs.isEmpty());
        r.card->cards()[0]->openButton()->click();
        ASSERT_EQ(ws.openedURLs.size(), 1);
        EXPECT_EQ(ws.openedURLs[0], QUrl::fromLocalFile(*real.mountPoint));
    }
    platform::Workspace::setSharedForTesting(nullptr);
}

TEST(SmallVaultCard, EveryTextFitsItsTileAtALargeDesktopFont) {
    // The tile keeps its width for the strip's paging and grows in height
    // with the font: at 11 and 14 points its name and buttons are whole.
    const QFont saved = QApplication::font();
    for (qreal points : {11.0, 14.0}) {
        QFont f = saved;
        f.setPointSizeF(points);
        QApplication::setFont(f);
        for (const VaultOpenState& state : {VaultOpenState::open(), VaultOpenState::closed()}) {
            SCOPED_TRACE(QStringLiteral("%1 pt, %2").arg(points).arg(state.isOpen() ? "open" : "locked").toStdString());
            SmallVaultCard tile(sampleVault(QStringLiteral("Tresor für Rechnungen"), state));
            tile.show();
            QApplication::processEvents();
            EXPECT_EQ(tile.width(), int(VaultStripPaging::cardW));
            const QList<tw::gallery::ClippedText> clipped = tw::gallery::clippedTexts(&tile);
            for (const tw::gallery::ClippedText& c : clipped)
                ADD_FAILURE() << c.describe().toStdString();
            for (QWidget* button : {static_cast<QWidget*>(tile.openButton()), static_cast<QWidget*>(tile.lockButton())})
                if (button->isVisibleTo(&tile))
                    EXPECT_TRUE(tile.rect().contains(button->geometry())) << button->geometry().y() << "+"
                                                                          << button->height();
        }
    }
    QApplication::setFont(saved);
}

TEST(VaultsMenubarCard, TilesShowWholeAfterTheFontChanges) {
    // The panel may be built before its font is settled (a desktop font
    // set later, large text switched on): the strip and its tiles follow
    // the font, growing and shrinking, so no tile is cut at its bottom edge.
    CardRig r({sampleVault(QStringLiteral("Steuern ü"), VaultOpenState::open()), sampleVault(QStringLiteral("Reisepapiere"))});
    ASSERT_TRUE(r.settle());
    r.card->show();
    const QFont base = r.card->font();
    for (qreal points : {11.0, 16.0, 11.0}) {
        SCOPED_TRACE(points);
        QFont f = base;
        f.setPointSizeF(points);
        r.card->setFont(f);
        r.card->adjustSize();
        QApplication::processEvents();
        ASSERT_EQ(r.card->cards().size(), 2);
        for (SmallVaultCard* tile : r.card->cards()) {
            EXPECT_EQ(tile->visibleRegion().boundingRect(), tile->rect())
                << tile->height() << " tall in a strip " << r.card->strip()->height() << " tall";
            EXPECT_EQ(tile->height(), SmallVaultCard::tileHeight(tile));
            for (QWidget* button : {static_cast<QWidget*>(tile->openButton()), static_cast<QWidget*>(tile->lockButton())})
                if (button->isVisibleTo(tile))
                    EXPECT_TRUE(tile->rect().contains(button->geometry()));
            for (const tw::gallery::ClippedText& c : tw::gallery::clippedTexts(tile))
                ADD_FAILURE() << c.describe().toStdString();
        }
    }
}
