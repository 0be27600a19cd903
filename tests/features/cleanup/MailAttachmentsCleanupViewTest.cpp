/*
 * Drives the mail attachments page as a real widget over a temporary home folder holding two files
 * of known size. A test gets the page from `make()`, sets `status` to what the folder lookup
 * should answer, then shows or restarts the page. The injected services run the walk and the
 * sizing at once, but the outcome is posted to the main thread and lands only when
 * `MainThread::drain()` runs. The deletion sheet is replaced by stored callbacks, which the test
 * calls in the sheet's place.
 */
#include "features/cleanup/MailAttachmentsCleanupView.h"

#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"
#include "tests/features/cleanup/CleanupTestPrinters.h"
#include "ui/BulkSelectMenu.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/results/ResultsHeader.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

using tw::test::FixtureTree;
using Screen = MailAttachmentsCleanupView::Screen;

// The service lambdas capture the fixture and read `status` on each call, so a test can change the
// answer between two requests. The page must therefore not outlive the fixture.
class MailPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These two switches reach beyond the fixture, so `TearDown` has to put both back for the
        // tests that follow.
        ui::setAnimationsEnabled(false);
        platform::Defaults::setGroupSuiteForTesting(&group);
        apple = home.folder(QStringLiteral("Library/Mail/Downloads"));
        // The sizes agree with the `allocatedSize` lambda in `make()`: 4096 + 8192 = 12288 bytes,
        // the total the sidebar and the selection bar are checked against.
        home.file(QStringLiteral("Library/Mail/Downloads/offer.pdf"), QByteArray(4096, 'x'));
        home.file(QStringLiteral("Library/Mail/Downloads/photo.jpg"), QByteArray(8192, 'x'));
    }
    void TearDown() override {
        // The page goes first, while the defaults store and the members its lambdas use still
        // exist. Deleting null is harmless for a test that never calls `make()`.
        delete page;
        platform::Defaults::resetForTesting();
        ui::setAnimationsEnabled(true);
    }
    // Call it once per test: the page has no parent and `page` is its only owner, so a second call
    // would lose the first one.
    MailAttachmentsCleanupView& make() {
        MailAttachmentsServices s;
        s.homeFolder = [this] { return home.root(); };
        s.resolveRoots = [this](const QString&) { return status; };
        // Modified one second after creation, which is close enough for the walk to list both
        // files as unedited copies.
        s.fileDates = [](const QByteArray&) { return MailFileDates{1000, 2000}; };
        s.allocatedSize = [](const QString& p) { return p.endsWith(QLatin1String(".pdf")) ? 4096 : 8192; };
        s.runWalk = [](std::function<void()> w) { w(); };
        s.runSizing = [](std::function<void()> w) { w(); };
        MailAttachmentsCleanupView::Options o;
        o.playStartSound = [this] { ++sounds; };
        // Keeps what the real sheet would receive. The test then reports removed paths through
        // `finalize` and ends the sheet through `close`.
        o.presentDeletion = [this](QWidget*, const QList<MailDeletionItem>& items,
                                   std::function<void(const QStringList&)> onFinalized, std::function<void()> onClose) {
            sheetItems = items;
            finalize = std::move(onFinalized);
            close = std::move(onClose);
        };
        page = new MailAttachmentsCleanupView(o, s);
        page->resize(1000, 700);
        return *page;
    }
    // The first show requests a scan, the drain delivers its results, and the event pass lets the
    // widgets settle before anything is checked.
    void showAndSettle() {
        page->show();
        platform::MainThread::drain();
        QApplication::processEvents();
    }

    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    FixtureTree home;
    QString apple;
    MailRootStatus status;
    int sounds = 0;
    QList<MailDeletionItem> sheetItems;
    std::function<void(const QStringList&)> finalize;
    std::function<void()> close;
    MailAttachmentsCleanupView* page = nullptr;
};

TEST_F(MailPageTest, StagesAndTheirScreens) {
    auto& p = make();
    EXPECT_EQ(p.screen(), Screen::accessCard);  // nothing known yet

    status = MailRootStatus::needAuthorization();
    showAndSettle();  // the first show asks at once
    EXPECT_EQ(p.screen(), Screen::accessCard);

    status = MailRootStatus::noneFound();
    // No drain is needed here: without folders no walk starts, so the screen changes inside the
    // call.
    p.restart();
    EXPECT_EQ(p.screen(), Screen::empty);
    EXPECT_EQ(p.emptyTitle()->text(), QStringLiteral("No mail attachment folders found"));
    // It says what it looks for: this desktop's own mail programs are never read.
    EXPECT_EQ(p.emptyMessage()->text(),
              QStringLiteral("This page looks for the attachment folders that Apple Mail, Outlook, Spark and "
                             "Thunderbird keep in ~/\u2060Library. The folders of Thunderbird and Evolution on "
                             "this computer are not read."));

    p.vm()->startScan({});  // an empty stage while access is missing
    status = MailRootStatus::needAuthorization();
    p.vm()->requestScan();
    EXPECT_EQ(p.screen(), Screen::accessCard);
    EXPECT_EQ(mailEmptyStateInfo(MailRootStatus::needAuthorization()).title, QStringLiteral("Folder access required"));
    // A ready status needs an empty state too, since the list can run dry after a scan, for
    // example when the last item is deleted.
    EXPECT_EQ(mailEmptyStateInfo(MailRootStatus::ready({})).symbol, QStringLiteral("checkmark.seal"));

    status = MailRootStatus::ready({apple});
    p.restart();
    // The walk has already run inside `restart()`, but its results still wait in the main-thread
    // queue, so the scanning screen can be observed until the drain.
    EXPECT_EQ(p.screen(), Screen::scanning);
    EXPECT_FALSE(p.refreshButton()->isEnabled());
    platform::MainThread::drain();
    EXPECT_EQ(p.screen(), Screen::results);
    EXPECT_EQ(sounds, 2 + 1);  // each restart, plus the model's cue when a scan starts
    EXPECT_TRUE(p.searchAndSort()->isVisibleTo(&p));
    EXPECT_TRUE(p.refreshButton()->isEnabled());
}

TEST_F(MailPageTest, ResultsSidebarSelectionAndBar) {
    auto& p = make();
    status = MailRootStatus::ready({apple});
    showAndSettle();
    ASSERT_EQ(p.screen(), Screen::results);
    // Clients with items only; sizes of the visible items were asked for.
    QStringList rows;
    for (auto* r : p.sidebar()->rows())
        rows << r->id();
    EXPECT_EQ(rows, (QStringList{"All Items", "Apple Mail"}));
    EXPECT_EQ(p.sidebar()->row(QStringLiteral("All Items"))->trailingText(), formatByteCount(12288));
    EXPECT_EQ(p.sidebar()->row(QStringLiteral("Apple Mail"))->symbol(), QStringLiteral("envelope"));
    // Nothing starts selected.
    EXPECT_EQ(p.resultsHeader()->menu()->state(), SelectMenuCheckbox::VisualState::none);
    EXPECT_EQ(p.selectionSummary(), QStringLiteral("0 selected | 0.0 B"));

    const AttachmentItem first = p.vm()->visibleItems().first();
    // One of two visible items gives the partial state; selecting both gives the full one.
    p.vm()->setSelected(first.id, true);
    EXPECT_EQ(p.resultsHeader()->menu()->state(), SelectMenuCheckbox::VisualState::partial);
    p.vm()->selectAllVisible();
    EXPECT_EQ(p.resultsHeader()->menu()->state(), SelectMenuCheckbox::VisualState::all);

    // A search that hides everything: "No items", no bar; the selection stays.
    p.vm()->setQuery(QStringLiteral("nothing matches this"));
    EXPECT_TRUE(p.listShowsNoItems());
    EXPECT_FALSE(p.selectionBar()->isVisibleTo(&p));
    EXPECT_EQ(p.vm()->selectedIDs().size(), 2);
    p.vm()->setQuery(QString());
    EXPECT_TRUE(p.selectionBar()->isVisibleTo(&p));
    // Both items are still selected after the search is cleared: 12288 / 1024 = 12.0 KB.
    EXPECT_EQ(p.selectionSummary(), QStringLiteral("2 selected | 12.0 KB"));
}

TEST_F(MailPageTest, TheNoteAboveTheListIsShownWhole) {
    // The note says why deleting is safe: cut after "Deleting them won't" it
    // says the opposite. At the window's usual width it is shown whole.
    auto& p = make();
    status = MailRootStatus::ready({apple});
    // Replaces the size set in `make()` before the first show, so the label is laid out at this
    // width.
    p.resize(830, 560);
    showAndSettle();
    ASSERT_EQ(p.screen(), Screen::results);
    QLabel* note = p.resultsHeader()->caption();
    const QRect room = note->contentsRect();
    // Wraps the text at the label's real width in a box far taller than needed, so the resulting
    // height is what the whole note takes up.
    const QRect needed = note->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000),
                                                          Qt::TextWordWrap, note->text());
    EXPECT_LE(needed.height(), room.height()) << room.width() << " px wide";
}

TEST_F(MailPageTest, DeletionGoesThroughTheSheetAndOnlyDoneItemsLeave) {
    auto& p = make();
    status = MailRootStatus::ready({apple});
    showAndSettle();
    p.openDeletionSheet();
    EXPECT_FALSE(p.isDeletionSheetOpen());  // nothing selected: no sheet
    EXPECT_TRUE(sheetItems.isEmpty());

    p.vm()->selectAllVisible();
    p.openDeletionSheet();
    ASSERT_EQ(sheetItems.size(), 2);
    EXPECT_TRUE(p.isDeletionSheetOpen());
    // Closing without a call to `finalize` must leave the list as it was.
    close();  // closed without a run
    EXPECT_FALSE(p.isDeletionSheetOpen());
    EXPECT_EQ(p.vm()->items().size(), 2);

    p.openDeletionSheet();
    const QString removed = sheetItems.first().url;
    finalize({removed});
    // The path is already gone, so the repeat must not take a second item: 2 - 1 = 1 stays, and it
    // is still selected.
    finalize({removed});  // the sheet may report twice
    close();
    EXPECT_EQ(p.vm()->items().size(), 1);
    EXPECT_EQ(p.vm()->selectedIDs().size(), 1);
    EXPECT_NE(p.vm()->items().first().path, removed);
}

TEST_F(MailPageTest, IgnoringAsksFirst) {
    auto& p = make();
    status = MailRootStatus::ready({apple});
    showAndSettle();
    const QList<AttachmentItem> visible = p.vm()->visibleItems();
    const QString key = visible.first().id.toString(QUuid::WithoutBraces);
    // Plays one round: asks to ignore the row, finds the question and clicks a button. The signal
    // handler must return with the box still open, or the lines that click it would not be
    // reached.
    const auto answer = [&](bool ignore) {
        emit p.resultsList()->ignoreClicked(0, key);
        QApplication::processEvents();
        auto* box = p.findChild<QMessageBox*>();
        if (!box)
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible())
                    box = b;
        // A failed assertion leaves only this lambda, not the test that calls it.
        ASSERT_NE(box, nullptr);
        // Accept means ignore; the first button with a different role stands for declining.
        for (QAbstractButton* b : box->buttons())
            if ((box->buttonRole(b) == QMessageBox::AcceptRole) == ignore) {
                b->click();
                break;
            }
        QApplication::processEvents();
    };
    answer(false);
    EXPECT_EQ(p.vm()->items().size(), 2);
    answer(true);
    EXPECT_EQ(p.vm()->items().size(), 1);
    // Only the accepted answer writes the path to the ignore list in the group store.
    EXPECT_EQ(group.stringArray(p.vm()->ignoreKey), QStringList{visible.first().path});
}

TEST_F(MailPageTest, RowTexts) {
    AttachmentItem i;
    i.id = QUuid::createUuid();
    EXPECT_EQ(mailDateText(i), QStringLiteral("\u2014"));
    // A size missing from the map shows an ellipsis, so an unmeasured file is not mistaken for an
    // empty one.
    EXPECT_EQ(mailSizeText(i, {}), QStringLiteral("\u2026"));
    EXPECT_EQ(mailSizeText(i, {{i.id, 512}}), QStringLiteral("512.0 B"));
    // Only the creation date is set, so the text has to fall back on it.
    i.created = QDateTime(QDate(2026, 1, 5), QTime(9, 0), Qt::UTC);
    EXPECT_EQ(mailDateText(i), formatDate(*i.created));
    EXPECT_EQ(mailClientSymbol(MailClient::thunderbird), QStringLiteral("bird"));
}

}  // namespace
