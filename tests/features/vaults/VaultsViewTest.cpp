/*
 * Tests what the person sees: the grid's arithmetic, the sheets and the card on their own, then
 * the whole page over a model with the in-memory backend. Sheets and cards are given callbacks
 * that write into local variables, so a test can click a button and read what was handed over. The
 * page tests go through the model: they change its state or the backend's list, settle, and check
 * which cards and sheets appear. Fades are off for sheets and page, and some checks run the event
 * loop first, because closed widgets go away later than the click.
 */
#include "features/vaults/VaultCard.h"
#include "features/vaults/VaultRegistry.h"
#include "features/vaults/VaultSheets.h"
#include "features/vaults/VaultsView.h"
#include "platform/EarlierLayout.h"
#include "tests/common/TestSupport.h"
#include "tests/common/TextFit.h"
#include "tests/features/vaults/VaultsVMFakes.h"
#include "ui/KitTheme.h"
#include "ui/HoverButton.h"
#include "ui/Popover.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSlider>

#include <gtest/gtest.h>

using namespace vaults;
using namespace vaults::test;

namespace {

TEST(VaultGrid, ColumnsMarginsAndRows) {
    struct Case {
        qreal width;
        int columns;
    };
    // The widths sit on both sides of each step. With 36 taken off for padding, 612 leaves 576,
    // enough for two columns, while 611.9 falls just short; 908 leaves 872 for three. Even a width
    // of 0 gives one column, and 5000 gives no more than three.
    for (Case c : {Case{0, 1}, Case{611.9, 1}, Case{612, 2}, Case{907, 2}, Case{908, 3}, Case{5000, 3}}) {
        SCOPED_TRACE(c.width);
        EXPECT_EQ(vaultGridMetrics(c.width).columns, c.columns);
    }
    // 800 - 36 = 764 is available. Two columns take 576, the rest is split into margins of (764 -
    // 576) / 2 = 94, and the side padding adds the fixed 18: 94 + 18 = 112.
    const VaultGridMetrics atMinimum = vaultGridMetrics(800);
    EXPECT_EQ(atMinimum.available, 764);
    EXPECT_EQ(atMinimum.columns, 2);
    EXPECT_EQ(atMinimum.gridWidth, 576);
    EXPECT_EQ(atMinimum.margin, 94);
    EXPECT_EQ(atMinimum.sidePadding, 112);
    // Narrower than one card: no negative margin.
    EXPECT_EQ(vaultGridMetrics(200).margin, 0);

    QList<VaultRecord> five;
    for (int i = 0; i < 5; ++i)
        five << sampleVault(QString::number(i));
    // Five vaults in rows of three give 3 + 2, in order: the fifth lands at row 1, place 1.
    const auto rows = chunkVaults(five, 3);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].size(), 3);
    EXPECT_EQ(rows[1].size(), 2);
    EXPECT_EQ(rows[1][1].id, five[4].id);
    EXPECT_TRUE(chunkVaults({}, 3).isEmpty());
    // A column count of 0 must give no rows, instead of a loop that makes no progress.
    EXPECT_TRUE(chunkVaults(five, 0).isEmpty());
}

// Fades end at once, so what is shown can be read right after a change.
class VaultSheets : public ::testing::Test {
protected:
    void SetUp() override { ui::setAnimationsEnabled(false); }
    // The switch applies to the whole process, so it is turned on again for the tests that follow.
    void TearDown() override { ui::setAnimationsEnabled(true); }
};

// The sheet trims before it compares and before it hands over. Spaces at the ends therefore
// neither cause a mismatch nor end up in the name or the password of the new vault.
TEST_F(VaultSheets, CreateComparesTrimmedPasswordsAndHandsOverTrimmedValues) {
    std::optional<std::tuple<QString, qint64, QString, bool>> made;
    CreateVaultSheet sheet([] {}, [&](const QString& n, qint64 s, const QString& p, bool r) { made.emplace(n, s, p, r); });
    EXPECT_EQ(sheet.sizeLabel()->text(), QStringLiteral("10 GB"));
    // A new vault takes its whole size on the disk at once: the sheet says so.
    bool told = false;
    // The sentence is looked for among the sheet's labels by its text, so a change of wording has
    // to be made here too.
    for (const QLabel* label : sheet.findChildren<QLabel*>())
        told = told || label->text() == QStringLiteral("The vault takes its whole size on this disk at once, however "
                                                       "little it holds.");
    EXPECT_TRUE(told);
    EXPECT_TRUE(sheet.keychain()->toggle()->isChecked());
    // Nothing is said while both fields are empty; a text in the confirm field alone is already a
    // mismatch.
    EXPECT_TRUE(sheet.passwordStatus().isEmpty());
    EXPECT_FALSE(sheet.createButton()->isEnabled());

    sheet.confirmField()->setText(QStringLiteral("x"));
    EXPECT_EQ(sheet.passwordStatus(), QStringLiteral("Passwords don’t match."));

    // A blank name keeps canCreate() false throughout the cases below, even where the passwords
    // match.
    sheet.nameField()->setText(QStringLiteral("   "));
    // The last case has equal entries that trim to nothing, which does not count as a match; the
    // third shows that letter case matters.
    struct Case {
        QString password, confirm;
        bool match;
    };
    // Identical entries with a trailing space match: both sides are trimmed.
    for (const Case& c : {Case{QStringLiteral(" geheim"), QStringLiteral("geheim"), true},
                          Case{QStringLiteral("geheim "), QStringLiteral("geheim "), true},
                          Case{QStringLiteral("geheim"), QStringLiteral("Geheim"), false},
                          Case{QStringLiteral("  "), QStringLiteral("  "), false}}) {
        SCOPED_TRACE(c.password.toStdString() + "|" + c.confirm.toStdString());
        sheet.passwordField()->setText(c.password);
        sheet.confirmField()->setText(c.confirm);
        EXPECT_EQ(sheet.passwordsMatch(), c.match);
        EXPECT_FALSE(sheet.canCreate());  // the name is blank
    }
    sheet.passwordField()->setText(QStringLiteral(" geheim"));
    sheet.confirmField()->setText(QStringLiteral("geheim "));
    EXPECT_EQ(sheet.passwordStatus(), QStringLiteral("Password looks good."));
    sheet.nameField()->setText(QStringLiteral("  Reise Ünterlagen "));
    EXPECT_TRUE(sheet.canCreate());
    // 500 GB counts in powers of two: 500 * 1073741824 = 536870912000 bytes, the value checked
    // below.
    sheet.setSizeGB(500);
    // Remembering starts switched on, so this click turns it off. The note goes with it and the
    // callback gets false.
    sheet.keychain()->toggle()->click();
    EXPECT_FALSE(sheet.keychain()->isNoteShown());
    sheet.createButton()->click();
    ASSERT_TRUE(made);
    EXPECT_EQ(std::get<0>(*made), QStringLiteral("Reise Ünterlagen"));
    EXPECT_EQ(std::get<1>(*made), 536870912000);
    EXPECT_EQ(std::get<2>(*made), QStringLiteral("geheim"));
    EXPECT_FALSE(std::get<3>(*made));
}

// Calls create() directly, past the disabled button, so the sheet has to check by itself. It stops
// at the first problem, in the order name, password, match.
TEST_F(VaultSheets, CreateChecksAgainWhenPressedAndTheErrorLastsUntilAnEdit) {
    int made = 0;
    CreateVaultSheet sheet([] {}, [&](auto&&...) { ++made; });
    sheet.create();
    EXPECT_EQ(sheet.errorText(), QStringLiteral("Name is empty."));
    // Neither the size nor the switch can cure an empty name, so the message stays. Typing in the
    // name field removes it, before anything is checked again.
    sheet.setSizeGB(1);
    sheet.keychain()->toggle()->click();
    EXPECT_EQ(sheet.errorText(), QStringLiteral("Name is empty."));
    EXPECT_EQ(sheet.sizeBytes(), 1073741824);
    sheet.nameField()->setText(QStringLiteral("A"));
    EXPECT_FALSE(sheet.errorText());
    sheet.create();
    EXPECT_EQ(sheet.errorText(), QStringLiteral("Password is empty."));
    sheet.passwordField()->setText(QStringLiteral("a"));
    sheet.create();
    EXPECT_EQ(sheet.errorText(), QStringLiteral("Passwords don’t match."));
    sheet.confirmField()->setText(QStringLiteral("a"));  // one character is enough here
    sheet.create();
    // Of the four calls, the three that were refused did not reach the callback.
    EXPECT_EQ(made, 1);
}

// The note under "Remember password" says what unlocks a vault here: the
// saved password comes from the desktop's keyring once the account password
// is given; nothing on this system offers Touch ID.
TEST_F(VaultSheets, TheRememberNoteSaysWhatUnlocksTheVaultHere) {
    // No callbacks are needed, as the test reads the note without pressing a button.
    CreateVaultSheet sheet({}, {});
    auto* note = qobject_cast<QLabel*>(sheet.keychain()->note());
    ASSERT_TRUE(note);
    const QString text = note->text();
    EXPECT_FALSE(text.contains(QLatin1String("Touch ID"))) << qPrintable(text);
    EXPECT_FALSE(text.contains(QLatin1String("Mac"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QLatin1String("keyring"))) << qPrintable(text);
    EXPECT_TRUE(text.contains(QLatin1String("account password"))) << qPrintable(text);
}

TEST_F(VaultSheets, UnlockEnablesOnlyForAPasswordThatIsNotBlank) {
    QString bound;
    int opened = 0;
    UnlockVaultSheet::Inputs in;
    // Starts with the switch off, so the note is hidden from the beginning; clicking the toggle
    // later must bring it up.
    in.saveWithTouchID = false;
    // Receives the text as typed, " ok " with its spaces. The sheet trims just to decide whether
    // the button is enabled; the model trims when the unlock is confirmed.
    in.passwordChanged = [&](const QString& t) { bound = t; };
    in.onOpen = [&] { ++opened; };
    UnlockVaultSheet sheet(in);
    EXPECT_FALSE(sheet.keyButton());
    EXPECT_FALSE(sheet.keychain()->isNoteShown());
    EXPECT_FALSE(sheet.unlockButton()->isEnabled());
    sheet.passwordField()->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(sheet.unlockButton()->isEnabled());
    sheet.passwordField()->setText(QStringLiteral(" ok "));
    EXPECT_EQ(bound, QStringLiteral(" ok "));
    sheet.unlockButton()->click();
    EXPECT_EQ(opened, 1);
    sheet.keychain()->toggle()->click();
    EXPECT_TRUE(sheet.keychain()->isNoteShown());

    // The key button needs both this flag and an action to run. With the flag alone there is no
    // button, rather than one that does nothing.
    in.showsKeyButton = true;
    EXPECT_FALSE(UnlockVaultSheet(in).keyButton());  // no action given
    in.onFetchFromKeychain = [] {};
    EXPECT_TRUE(UnlockVaultSheet(in).keyButton());
}

TEST_F(VaultSheets, ChangePasswordReadsTheSavedPasswordOnceAtATime) {
    // Keeps the sheet's completion callback, so the test can look at the sheet while the read is
    // under way and decide itself when and how it ends.
    ChangePasswordSheet::FetchDone pending;
    int reads = 0;
    std::optional<std::tuple<QString, QString, bool>> confirmed;
    ChangePasswordSheet sheet(
        QUuid::createUuid(), true,
        [&](const QUuid&, QObject*, ChangePasswordSheet::FetchDone done) {
            ++reads;
            pending = std::move(done);
        },
        [] {}, [&](const QString& o, const QString& n, bool r) { confirmed.emplace(o, n, r); });
    EXPECT_TRUE(sheet.keychain()->toggle()->isChecked());
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    ASSERT_TRUE(sheet.savedPasswordButton());

    // Typed by hand before the reads: a read that brings no password must leave it alone.
    sheet.oldField()->setText(QStringLiteral("getippt"));
    struct Case {
        VaultResult<std::optional<QString>> answer;
        std::optional<QString> error;
        QString field;
    };
    // A missing password and an empty one give the same message, an error gives its own text, and
    // all three keep "getippt". The last case succeeds and replaces the field. The order matters,
    // since each round starts with what the one before left behind.
    const Case cases[] = {
        {std::optional<QString>(), QStringLiteral("No saved password found."), QStringLiteral("getippt")},
        {std::optional<QString>(QString()), QStringLiteral("No saved password found."), QStringLiteral("getippt")},
        {VaultError::processFailed(QStringLiteral("The keychain is locked.")), QStringLiteral("The keychain is locked."),
         QStringLiteral("getippt")},
        {std::optional<QString>(QStringLiteral("aus dem Schlüsselbund")), std::nullopt,
         QStringLiteral("aus dem Schlüsselbund")},
    };
    int expectedReads = 0;
    for (const Case& c : cases) {
        sheet.useSavedPassword();
        sheet.useSavedPassword();  // ignored while the first runs
        // Goes up by one per round although useSavedPassword was called twice.
        EXPECT_EQ(reads, ++expectedReads);
        EXPECT_TRUE(sheet.isFetchingOld());
        EXPECT_FALSE(sheet.savedPasswordButton()->isEnabled());
        // From the second round on an error from the previous read was showing; starting a new
        // read has to clear it.
        EXPECT_FALSE(sheet.fetchErrorText());
        // Answers the read, and the checks that follow need no settling: the sheet updates within
        // this call.
        pending(c.answer);
        EXPECT_FALSE(sheet.isFetchingOld());
        EXPECT_EQ(sheet.fetchErrorText(), c.error);
        EXPECT_EQ(sheet.oldField()->text(), c.field);
    }

    // The new password and its repetition are compared trimmed, so " neues " matches "neues".
    sheet.newField()->setText(QStringLiteral(" neues "));
    sheet.confirmField()->setText(QStringLiteral("neues"));
    EXPECT_TRUE(sheet.canSave());
    sheet.confirmField()->setText(QStringLiteral("andere"));
    EXPECT_FALSE(sheet.canSave());
    sheet.confirmField()->setText(QStringLiteral(" neues "));
    sheet.keychain()->toggle()->click();
    sheet.saveButton()->click();
    ASSERT_TRUE(confirmed);
    // Handed over as typed; the model trims.
    EXPECT_EQ(std::get<1>(*confirmed), QStringLiteral(" neues "));
    EXPECT_FALSE(std::get<2>(*confirmed));

    // Without a saved password there is nothing to read, so the button is not made at all.
    ChangePasswordSheet unsaved(QUuid::createUuid(), false, {}, {}, {});
    EXPECT_FALSE(unsaved.savedPasswordButton());
}

// The same sheet is pressed three times, at its starting value and at both ends of the slider. The
// callback gets bytes: 10, 1 and 500 times 1073741824.
TEST_F(VaultSheets, ExpandHandsOverWholeGigabytes) {
    std::vector<qint64> handed;
    ExpandQuotaSheet sheet([] {}, [&](qint64 b) { handed.push_back(b); });
    EXPECT_EQ(sheet.valueLabel()->text(), QStringLiteral("10 GB"));
    sheet.expandButton()->click();
    sheet.slider()->setValue(sheet.slider()->minimum());
    sheet.expandButton()->click();
    sheet.slider()->setValue(sheet.slider()->maximum());
    sheet.expandButton()->click();
    EXPECT_EQ(handed, (std::vector<qint64>{10737418240, 1073741824, 536870912000}));
    // Rounds to the nearest whole number, with 2.5 going up to 3, then keeps the result between 1
    // and 500: 0.2 would round to 0 and becomes 1, while 900 becomes 500.
    EXPECT_EQ(roundedGigabytes(2.5), 3);
    EXPECT_EQ(roundedGigabytes(0.2), 1);
    EXPECT_EQ(roundedGigabytes(900), 500);
}

// Deleting takes two steps: the sheet's button just raises an alert, and the callback runs from
// the alert's destructive button. Cancelling the alert leaves the sheet usable for another try.
TEST_F(VaultSheets, DeleteAsksInAnAlertAndDeletesOnlyFromIt) {
    int deleted = 0, cancelled = 0;
    // Straight quotes inside the name, to show that they are kept as they are between the curly
    // quotes of the texts.
    const QString name = QStringLiteral("Die \"Akten\" 2025");
    DeleteVaultSheet sheet(name, [&] { ++cancelled; }, [&] { ++deleted; });
    EXPECT_EQ(DeleteVaultSheet::title(name), QStringLiteral("Delete “Die \"Akten\" 2025”"));
    EXPECT_TRUE(sheet.messageLabel()->text().startsWith(QStringLiteral("This will permanently delete the vault “Die \"Akten\" 2025”, all files")));
    sheet.show();
    sheet.deleteButton()->click();
    ASSERT_TRUE(sheet.confirmAlert());
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(sheet.confirmAlert()->text(), QStringLiteral("Delete “Die \"Akten\" 2025”?"));
    sheet.confirmAlert()->button(QMessageBox::Cancel)->click();
    // Lets the dismissed alert finish closing before the next click asks for a new one.
    QApplication::processEvents();
    EXPECT_EQ(deleted, 0);
    sheet.deleteButton()->click();
    ASSERT_TRUE(sheet.confirmAlert());
    // Finds the button by its role, so the test does not depend on its label.
    for (QAbstractButton* b : sheet.confirmAlert()->buttons())
        if (sheet.confirmAlert()->buttonRole(b) == QMessageBox::DestructiveRole)
            b->click();
    EXPECT_EQ(deleted, 1);
    static_cast<QAbstractButton*>(sheet.closeButton())->click();
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(deleted, 1);
}

TEST(VaultCardTest, StatesAndMenu) {
    // Too long for one line on purpose: the label is expected to cut it and end in an ellipsis.
    VaultRecord v = sampleVault(QStringLiteral("Ein sehr langer Tresorname, der nicht in eine Zeile passt"));
    std::vector<VaultMenuAction> chosen;
    // Starts as true, so the check at the end passes just when the callback ran and found the menu
    // closed.
    bool menuOpenWhenChosen = true;
    // The callback is written before the card exists, so it reaches the card through this pointer,
    // which is set right after construction and before a menu can open.
    VaultCard* cardPtr = nullptr;
    VaultCard::Actions a;
    a.onMenu = [&](VaultMenuAction m) {
        chosen.push_back(m);
        menuOpenWhenChosen = cardPtr->menu() && cardPtr->menu()->isVisible();
    };
    VaultCard card(v, false, a);
    cardPtr = &card;
    card.show();
    // A sample vault has no used bytes and a limit of 10 << 30, which the card writes as 10.0 GB.
    EXPECT_EQ(card.sizeLabel()->text(), QStringLiteral("0.0 B / 10.0 GB"));
    EXPECT_EQ(card.stateSymbol(), QStringLiteral("lock.fill"));
    // The spaces are part of the label, so a comparison has to include them or trim first.
    EXPECT_EQ(card.openCloseButton()->text(), QStringLiteral(" Unlock "));
    EXPECT_FALSE(card.refreshButton()->isEnabled());
    EXPECT_FALSE(card.revealButton()->isEnabled());
    EXPECT_TRUE(card.nameLabel()->text().endsWith(QStringLiteral("…")));

    // An unlock in progress blocks the button, while an error leaves it enabled and labelled as
    // for a closed vault, so the person can try again.
    v.state = VaultOpenState::unlocking();
    card.setRecord(v);
    EXPECT_FALSE(card.openCloseButton()->isEnabled());
    v.state = VaultOpenState::error(QStringLiteral("x"));
    card.setRecord(v);
    EXPECT_TRUE(card.openCloseButton()->isEnabled());
    EXPECT_EQ(card.openCloseButton()->text(), QStringLiteral(" Unlock "));

    v.state = VaultOpenState::open();
    card.setRecord(v);
    EXPECT_EQ(card.openCloseButton()->text(), QStringLiteral("  Lock  "));
    EXPECT_TRUE(card.refreshButton()->isEnabled());
    // The vault is open, so it is the running refresh alone that disables the button here.
    card.setRefreshing(true);
    EXPECT_FALSE(card.refreshButton()->isEnabled());
    card.setRefreshing(false);

    // The menu is opened on an open vault: its first two rows are disabled, and the third, which
    // deletes, can still be chosen.
    card.showMenu();
    auto rows = card.menuRows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_FALSE(rows[0]->isEnabled());
    EXPECT_FALSE(rows[1]->isEnabled());
    rows[2]->click();
    EXPECT_EQ(chosen, std::vector<VaultMenuAction>{VaultMenuAction::deleteVault});
    // The menu has to be gone before the action runs, since an action may raise a sheet.
    EXPECT_FALSE(menuOpenWhenChosen);

    // Pressing a closed card keeps the hovered fill; an open one darkens.
    EXPECT_EQ(VaultCard::look(false, true, true, false).fillOpacity, 0.04);
    EXPECT_EQ(VaultCard::look(true, true, true, false).fillOpacity, 0.10);
    EXPECT_EQ(VaultCard::look(true, true, true, false).shadowRadius, 4);
    EXPECT_EQ(VaultCard::look(false, true, false, true).highlightOpacity, 0.35);
}

TEST(VaultCardTest, EveryTextAndButtonShowsWholeAtALargeDesktopFont) {
    // The card keeps its width for the grid's columns and grows in height
    // with the font; a row of the grid is as tall as its tallest card.
    const QFont saved = QApplication::font();
    // Two sizes in points, set for the whole application before the card is built. Each is tried
    // with a closed and an open vault, as the two states show different button labels.
    for (qreal points : {11.0, 14.0}) {
        QFont f = saved;
        f.setPointSizeF(points);
        QApplication::setFont(f);
        for (const VaultOpenState& state : {VaultOpenState::closed(), VaultOpenState::open()}) {
            SCOPED_TRACE(QStringLiteral("%1 pt, %2").arg(points).arg(state.isOpen() ? "open" : "locked").toStdString());
            VaultCard card(sampleVault(QStringLiteral("Reisepässe"), state), false, {});
            card.show();
            // Gives the layout a chance to run, so the sizes measured below are the final ones.
            QApplication::processEvents();
            EXPECT_EQ(card.size().width(), VaultCard::width);
            // An empty list passes; otherwise each cut text is reported as a failure of its own,
            // and the test still goes on to restore the font.
            for (const tw::gallery::ClippedText& c : tw::gallery::clippedTexts(&card))
                ADD_FAILURE() << c.describe().toStdString();
            QWidget* button = card.openCloseButton();
            EXPECT_GE(button->height(), button->sizeHint().height());
            EXPECT_TRUE(card.rect().contains(button->geometry()));
        }
    }
    QApplication::setFont(saved);
}

// Builds whole pages over one rig. Pages made in the same test share its backend, so a list given
// to a later page is also what an earlier one would read at its next reload.
class VaultsPageTest : public ::testing::Test {
protected:
    void SetUp() override { ui::setAnimationsEnabled(false); }
    void TearDown() override { ui::setAnimationsEnabled(true); }
    std::unique_ptr<VaultsView> page(const QList<VaultRecord>& list) {
        // The list goes in before the page is built, because the page starts its model by itself
        // and reads the list then.
        rig.backend->list = list;
        auto v = std::make_unique<VaultsView>(std::function<void()>(), rig.options());
        v->resize(1000, 700);
        v->show();
        // EXPECT and not ASSERT: the function returns a value, and ASSERT can stand only in
        // functions that return void.
        EXPECT_TRUE(v->vm()->settleForTesting());
        return v;
    }
    FakeRig rig;
};

TEST_F(VaultsPageTest, EmptyStateThenGridWithBusyAndRefreshingCards) {
    auto empty = page({});
    EXPECT_FALSE(empty->showsGrid());
    EXPECT_FALSE(empty->errorLabel()->isVisible());
    // An empty home says what a vault is beside its Create Vault.
    ASSERT_TRUE(empty->emptyExplanation());
    EXPECT_TRUE(empty->emptyExplanation()->isVisible());
    EXPECT_TRUE(empty->emptyExplanation()->text().startsWith(QStringLiteral("A vault is an encrypted disk image")));

    VaultRecord a = sampleVault(QStringLiteral("Ä")), b = sampleVault(QStringLiteral("B"), VaultOpenState::open());
    auto v = page({a, b});
    EXPECT_TRUE(v->showsGrid());
    ASSERT_EQ(v->cards().size(), 2);
    // Set after the page has settled. It holds the unlock of the first vault, and with it the jobs
    // queued behind on the same worker, so both cards can be looked at while work is pending.
    rig.backend->gate = std::make_shared<tw::test::Gate>();
    v->vm()->toggleOpenClose(a.id);
    v->vm()->refreshVault(b.id);
    // Checked without settling: the cards follow the model's marks at once.
    EXPECT_FALSE(v->card(a.id)->isEnabled());
    EXPECT_TRUE(v->card(b.id)->isRefreshing());
    // While a lock or an unlock runs on the worker, its card says so.
    v->vm()->toggleOpenClose(b.id);
    // Trimmed because the button's labels carry padding spaces.
    EXPECT_EQ(v->card(a.id)->openCloseButton()->text().trimmed(), QStringLiteral("Unlocking…"));
    EXPECT_EQ(v->card(b.id)->openCloseButton()->text().trimmed(), QStringLiteral("Locking…"));
    rig.backend->gate->release();
    ASSERT_TRUE(v->vm()->settleForTesting());
    // With the gate released and the queue run, the cards must be usable again.
    EXPECT_TRUE(v->card(a.id)->isEnabled());
    EXPECT_FALSE(v->card(b.id)->isBusy());
}

// A target that is not in the list is treated in two ways. Change password is withdrawn at once
// and its target cleared, while delete still raises its sheet, with the plain word "Vault" in
// place of the name.
TEST_F(VaultsPageTest, SheetsFollowTheModelAndMissingTargetsAreHandled) {
    VaultRecord a = sampleVault(QStringLiteral("Privat"));
    auto v = page({a});
    v->vm()->handleMenuAction(VaultMenuAction::changePassword, QUuid::createUuid());
    EXPECT_FALSE(v->vm()->showingChangePasswordSheet());
    EXPECT_FALSE(v->vm()->changePasswordTargetID());
    EXPECT_FALSE(v->changePasswordSheet());

    v->vm()->handleMenuAction(VaultMenuAction::deleteVault, QUuid::createUuid());
    ASSERT_TRUE(v->deleteSheet());
    EXPECT_TRUE(v->deleteSheet()->messageLabel()->text().contains(QStringLiteral("“Vault”")));
    // The close button goes through the model: flag and target are cleared within the click, while
    // the sheet widget itself goes once events have run.
    static_cast<QAbstractButton*>(v->deleteSheet()->closeButton())->click();
    EXPECT_FALSE(v->vm()->showingDeleteSheet());
    EXPECT_FALSE(v->vm()->deleteTargetID());
    QApplication::processEvents();
    EXPECT_FALSE(v->deleteSheet());

    // The change-password sheet goes when its vault leaves the list.
    v->vm()->handleMenuAction(VaultMenuAction::changePassword, a.id);
    ASSERT_TRUE(v->changePasswordSheet());
    // Changed directly, without the mutex, which works because the model has settled and no job is
    // reading the list.
    rig.backend->list.clear();
    v->vm()->reloadAll();
    ASSERT_TRUE(v->vm()->settleForTesting());
    EXPECT_FALSE(v->vm()->showingChangePasswordSheet());
    EXPECT_FALSE(v->changePasswordSheet());
    EXPECT_FALSE(v->showsGrid());

    // This sheet is raised by the page itself and has no target in the model.
    v->showCreateSheet();
    ASSERT_TRUE(v->createSheet());
    static_cast<QAbstractButton*>(v->createSheet()->closeButton())->click();
    QApplication::processEvents();
    EXPECT_FALSE(v->createSheet());
}

// Text typed into the sheet reaches the model unchanged, and the click on Unlock makes the model
// trim it, so the backend gets "richtig".
TEST_F(VaultsPageTest, UnlockSheetIsBoundToTheModel) {
    VaultRecord a = sampleVault(QStringLiteral("Privat"));
    rig.backend->openError = VaultError::of(VaultError::Kind::passwordRequired);
    auto v = page({a});
    v->vm()->toggleOpenClose(a.id);
    ASSERT_TRUE(v->vm()->settleForTesting());
    ASSERT_TRUE(v->unlockSheet());
    EXPECT_FALSE(v->unlockSheet()->keyButton());
    // The first open was refused to bring up the sheet; the one from the sheet is to succeed.
    rig.backend->openError.reset();
    v->unlockSheet()->passwordField()->setText(QStringLiteral("  richtig  "));
    EXPECT_EQ(v->vm()->unlockPassword(), QStringLiteral("  richtig  "));
    v->unlockSheet()->unlockButton()->click();
    // Already false before settling: confirming lowers the flag, and the widget follows after the
    // events further down.
    EXPECT_FALSE(v->vm()->showingUnlockSheet());
    ASSERT_TRUE(v->vm()->settleForTesting());
    QApplication::processEvents();
    EXPECT_FALSE(v->unlockSheet());
    EXPECT_EQ(rig.backend->lastPassword, QStringLiteral("richtig"));
    EXPECT_TRUE(v->vm()->vault(a.id)->state.isOpen());
}

}  // namespace

// Vaults an earlier version kept, set aside because this version had made
// its own already, are named on the page (and nowhere else do they show).
TEST_F(VaultsPageTest, SaysWhereTheEarlierVaultsWereKeptAside) {
    tw::test::FixtureTree tree;
    // Has to be in place before a path is asked for below, so that the earlier folder and this
    // version's own both lie inside the test's tree.
    tw::test::ScopedRoots roots(tree.folder(QStringLiteral("home")));
    // Nothing has been moved yet, so the label is hidden. It is checked first, because the move
    // below changes what a new page finds.
    EXPECT_FALSE(page({})->keptAsideLabel()->isVisible());

    const QString earlier = platform::EarlierLayout::groupContainer() + QStringLiteral("/Vaults");
    // The tree takes paths relative to its root, while the earlier folder is given as an absolute
    // one.
    tree.file(QDir(tree.root()).relativeFilePath(earlier) + QStringLiteral("/Geheimnis ü.tarnwickvault/Info.plist"), "x");
    // Creates this version's own vaults folder. That is the condition for setting the earlier one
    // aside as "Vaults.old" instead of taking it over.
    QDir().mkpath(vaultsRootURL());
    platform::EarlierLayout::moveOwnFiles();
    // Built after the move, so the page can find the folder that was set aside.
    auto v = page({});
    EXPECT_TRUE(v->keptAsideLabel()->isVisible());
    EXPECT_EQ(v->keptAsideLabel()->text(),
              QStringLiteral("The vaults folder of an earlier version was kept aside as “Vaults.old” in “%1”, "
                             "because this version had made its own already.")
                  .arg(platform::EarlierLayout::groupContainer()));
}


// The card's reveal button sends the person to this desktop's file manager.
TEST(VaultCardTest, RevealNamesTheFileManager) {
    VaultCard card(sampleVault(QStringLiteral("Tresor ü")), false, {});
    EXPECT_EQ(card.revealButton()->toolTip(), QStringLiteral("Show in File Manager"));
    // Contains the vault's name, unlike the tooltip, so that a screen reader can tell the reveal
    // buttons of several cards apart.
    EXPECT_EQ(card.revealButton()->accessibleName(), QStringLiteral("Show Tresor ü in the file manager"));
}
