// Renders the vaults page to PNG: the empty state, the grid at 600, 800 and
// 1,000 points wide (open, closed, busy and refreshing cards, an error line),
// the card menu, every sheet and the delete alert, light and dark.
#include "features/vaults/VaultCard.h"
#include "features/vaults/VaultSheets.h"
#include "features/vaults/VaultsView.h"
#include "tests/common/GalleryShots.h"
#include "tests/features/vaults/VaultsVMFakes.h"
#include "ui/HoverButton.h"
#include "ui/Popover.h"

#include <QDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QTextStream>

using namespace vaults;
using namespace vaults::test;
using tw::gallery::paletteFor;
using tw::gallery::savePage;
using tw::gallery::settle;

namespace {

// The order is a contract with main(), which picks vaults by position: 0 and 3 are closed, 1 and 2
// are open, and 4 carries the error state. Inserting or reordering records changes which cards the
// later shots act on.
QList<VaultRecord> sampleVaults() {
    VaultRecord tax = sampleVault(QStringLiteral("Tax Documents"));
    tax.usedBytes = qint64(1300) << 20;
    // The cast comes before the shift because 50 << 30 is 53,687,091,200 bytes, too large for a
    // 32-bit int. A shift by 30 counts in GiB and one by 20 in MiB, so 1300 << 20 is about 1.27
    // GiB.
    VaultRecord photos = sampleVault(QStringLiteral("Familienfotos – Ärzte & Ämter"), VaultOpenState::open(), qint64(50) << 30);
    photos.usedBytes = qint64(12) << 30;
    photos.hasSavedPassword = true;
    VaultRecord work = sampleVault(QStringLiteral("Work Contracts"), VaultOpenState::open(), qint64(5) << 30);
    work.usedBytes = qint64(240) << 20;
    VaultRecord old = sampleVault(QStringLiteral("Old Backups from the laptop that was sold in 2021"));
    VaultRecord keys = sampleVault(QStringLiteral("Keys"), VaultOpenState::error(QStringLiteral("x")), qint64(1) << 30);
    return {tax, photos, work, old, keys};
}

// The page with the shown sheet hanging from its top edge, dimmed behind.
void saveWithSheet(QWidget* page, QWidget* sheet, const QString& file, bool dark) {
    // Without a dialog around it, the sheet itself is painted.
    QDialog* dialog = VaultsView::dialogOf(sheet);
    QWidget* shown = dialog ? static_cast<QWidget*>(dialog) : sheet;
    shown->setPalette(paletteFor(dark));
    settle(shown, 10);
    // Grabbing the page leaves out a dialog, which is a window of its own, so the two are grabbed
    // separately and layered here.
    QPixmap composed = page->grab();
    QPainter painter(&composed);
    // Alpha runs to 255, so the black veil covers about 35% in the dark look and 20% in the light
    // one. It goes on before the sheet, which therefore keeps its full brightness.
    painter.fillRect(composed.rect(), QColor(0, 0, 0, dark ? 90 : 50));
    // A page 1,000 wide and a sheet 400 wide put the left edge at 300.
    painter.drawPixmap((composed.width() - shown->width()) / 2, 0, shown->grab());
    painter.end();
    composed.save(file);
    QTextStream(stdout) << file << Qt::endl;
}

}  // namespace

// Runs the whole sequence once per look. After the empty page, a single view is driven through all
// the states, so each step starts from what the one before left behind: errors set on the fake
// backend stay until reset, and a sheet is closed before the next one opens.
int main(int argc, char** argv) {
    tw::gallery::Program program(argc, argv, QStringLiteral("vaults-gallery"));
    const QString& out = program.out;

    for (bool dark : {false, true}) {
        QApplication::setPalette(paletteFor(dark));
        const QString look = dark ? QStringLiteral("-dark") : QString();
        // A new rig for each look keeps errors, gate and notice of the light pass out of the dark
        // one. Declared before the views, it is also destroyed after them.
        FakeRig rig;
        {
            auto v = std::make_unique<VaultsView>(std::function<void()>(), rig.options());
            v->resize(1000, 640);
            v->show();
            v->vm()->settleForTesting();
            settle(v.get());
            savePage(v.get(), out + "/vaults-empty" + look + ".png");
        }
        rig.backend->list = sampleVaults();
        auto v = std::make_unique<VaultsView>(std::function<void()>(), rig.options());
        v->resize(1000, 640);
        v->show();
        v->vm()->settleForTesting();
        // The last width is 1,000, and the busy, error and unlock shots below rely on the page
        // staying that wide.
        for (int width : {600, 800, 1000}) {
            v->resize(width, 640);
            settle(v.get());
            savePage(v.get(), out + QStringLiteral("/vaults-grid-%1").arg(width) + look + ".png");
        }

        // A busy card, a refreshing one and a failure in the error line.
        const QList<VaultRecord> list = v->vm()->vaults();
        // The gate is in place before the three actions and released only after the shot, so their
        // work is still pending when the page is grabbed. That is why only the widget is settled
        // here, and the view model after the release.
        rig.backend->gate = std::make_shared<tw::test::Gate>();
        rig.backend->closeError = VaultError::processFailed(QStringLiteral("The vault “Work Contracts” is in use."));
        v->vm()->toggleOpenClose(list[2].id);
        v->vm()->refreshVault(list[1].id);
        rig.backend->openError = VaultError::of(VaultError::Kind::passwordRequired);
        v->vm()->toggleOpenClose(list[0].id);
        settle(v.get());
        savePage(v.get(), out + "/vaults-busy" + look + ".png");
        rig.backend->gate->release();
        v->vm()->settleForTesting();
        rig.backend->gate = nullptr;
        settle(v.get());
        // Opening the first one needed a password: the unlock sheet is up.
        if (v->unlockSheet()) {
            v->unlockSheet()->passwordField()->setText(QStringLiteral("secret"));
            saveWithSheet(v.get(), v->unlockSheet(), out + "/vaults-sheet-unlock" + look + ".png", dark);
            v->vm()->cancelUnlock();
        }
        // Only the open error is cleared. The close error set earlier must last through the next
        // toggle, and goes once the error line has been saved.
        rig.backend->openError.reset();
        v->vm()->toggleOpenClose(list[2].id);  // the lock fails again
        v->vm()->settleForTesting();
        settle(v.get());
        savePage(v.get(), out + "/vaults-error" + look + ".png");
        rig.backend->closeError.reset();

        // What the check before an enlargement repaired, named, on the
        // message line of a narrow and a wide page.
        v->vm()->handleMenuAction(VaultMenuAction::expandQuota, list[3].id);
        rig.backend->notice = QStringLiteral(
            "“Tax Returns” was enlarged; its file system was repaired (3 problems fixed); the repair removed "
            "“Receipts 2023.pdf”, whose record in the image was destroyed; 2 items the repair set aside, as it could "
            "not put them back, are now in the folder “Recovered Items” of the vault (“Letters/Lawyer.txt” is "
            "“Recovered Items/#14”, …).");
        // The call names no vault, only 1 GiB as a size, so the menu action above must come first
        // to choose it. The notice must also be set by now, as confirming starts the work that
        // reports it.
        v->vm()->confirmExpandQuota(qint64(1) << 30);
        v->vm()->settleForTesting();
        for (int width : {600, 1000}) {
            v->resize(width, 640);
            settle(v.get());
            savePage(v.get(), out + QStringLiteral("/vaults-notice-%1").arg(width) + look + ".png");
        }
        v->resize(1000, 640);

        // The card menus of an open and a closed vault.
        for (int i : {1, 3}) {
            VaultCard* card = v->card(list[i].id);
            card->showMenu();
            settle(v.get());
            // The popup is handed to savePage() along with the page, and closed before the next
            // turn opens another card's menu.
            QWidget* popup = card->menu();
            savePage(v.get(), out + QStringLiteral("/vaults-menu-%1").arg(i == 1 ? "open" : "closed") + look + ".png",
                     {popup});
            if (popup)
                popup->close();
        }

        v->showCreateSheet();
        CreateVaultSheet* create = v->createSheet();
        create->nameField()->setText(QStringLiteral("Reiseunterlagen"));
        create->passwordField()->setText(QStringLiteral("abc123"));
        // One character short of the password, so the sheet is shown with two entries that don't
        // match.
        create->confirmField()->setText(QStringLiteral("abc12"));
        saveWithSheet(v.get(), create, out + "/vaults-sheet-create" + look + ".png", dark);
        static_cast<QAbstractButton*>(create->closeButton())->click();
        settle(v.get());

        v->vm()->handleMenuAction(VaultMenuAction::changePassword, list[1].id);
        if (ChangePasswordSheet* change = v->changePasswordSheet()) {
            change->useSavedPassword();  // the fake has none: the red line shows
            // The lookup's answer has to arrive before the grab, or the red line would be missing
            // from the picture.
            v->vm()->settleForTesting();
            change->newField()->setText(QStringLiteral("new-password"));
            change->confirmField()->setText(QStringLiteral("new-password"));
            saveWithSheet(v.get(), change, out + "/vaults-sheet-change-password" + look + ".png", dark);
        }
        v->vm()->dismissChangePassword();
        settle(v.get());

        v->vm()->handleMenuAction(VaultMenuAction::expandQuota, list[0].id);
        saveWithSheet(v.get(), v->expandQuotaSheet(), out + "/vaults-sheet-expand" + look + ".png", dark);
        v->vm()->dismissExpandQuota();
        settle(v.get());

        v->vm()->handleMenuAction(VaultMenuAction::deleteVault, list[0].id);
        DeleteVaultSheet* del = v->deleteSheet();
        saveWithSheet(v.get(), del, out + "/vaults-sheet-delete" + look + ".png", dark);
        del->askToConfirm();
        // The alert gets a picture of its own, not layered over the page. It is rejected rather
        // than accepted, and only then is the sheet that raised it dismissed.
        if (QMessageBox* alert = del->confirmAlert()) {
            alert->setPalette(paletteFor(dark));
            alert->adjustSize();
            settle(alert, 10);
            tw::gallery::savePng(alert->grab(), out + "/vaults-delete-alert" + look + ".png");
            alert->reject();
        }
        v->vm()->dismissDelete();
        settle(v.get());
    }
    return 0;
}
