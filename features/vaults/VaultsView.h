#pragma once

#include "pages/ModulePageContext.h"
#include "features/vaults/VaultSheets.h"
#include "features/vaults/VaultsVM.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <optional>

class QLabel;
class QScrollArea;
class QStackedWidget;

namespace ui {
class HoverButton;
}

namespace vaults {

class VaultCard;

// How many cards fit side by side in the width offered to the grid, and
// where the grid stands.
struct VaultGridMetrics {
    int columns = 1;
    qreal available = 0;  // offered width less the reserved 36
    qreal gridWidth = 0;
    qreal margin = 0;       // centring margin
    qreal sidePadding = 0;  // margin + 18
};
VaultGridMetrics vaultGridMetrics(qreal offeredWidth);
// Consecutive rows of `count` vaults; none for an empty list or a count
// below 1.
QList<QList<VaultRecord>> chunkVaults(const QList<VaultRecord>& vaults, int count);

// The vaults page: header, the grid of vault cards or the empty state, the
// error line, and the five sheets. Owns its view model.
class VaultsView final : public QWidget {
    Q_OBJECT
public:
    explicit VaultsView(std::function<void()> onBack = {}, VaultsVM::Options options = {}, QWidget* parent = nullptr);

    VaultsVM* vm() const { return vm_; }

    void showCreateSheet();
    // What is shown (tests, pictures).
    QWidget* emptyState() const { return empty_; }
    QWidget* grid() const { return gridHost_; }
    bool showsGrid() const;
    QList<VaultCard*> cards() const;
    VaultCard* card(const QUuid& id) const { return cards_.value(id); }
    QLabel* errorLabel() const { return error_; }
    // Where an earlier version's vaults were kept aside; hidden when nowhere.
    QLabel* keptAsideLabel() const { return keptAside_; }
    QLabel* emptyExplanation() const { return emptyExplanation_; }
    ui::HoverButton* refreshButton() const { return refresh_; }
    // The sheets while shown.
    CreateVaultSheet* createSheet() const { return createSheet_; }
    UnlockVaultSheet* unlockSheet() const { return unlockSheet_; }
    ChangePasswordSheet* changePasswordSheet() const { return changeSheet_; }
    ExpandQuotaSheet* expandQuotaSheet() const { return expandSheet_; }
    DeleteVaultSheet* deleteSheet() const { return deleteSheet_; }
    // The dialog that holds a shown sheet.
    static QDialog* dialogOf(QWidget* sheet);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncVaults();
    void syncMarks();
    void syncError();
    void syncSheets();
    void layoutGrid();
    void scheduleFocusReturn();
    void returnFocus();
    // `vault` (the name of the vault the sheet acts on) is heard with the
    // sheet's title.
    QDialog* present(QWidget* sheet, int width, std::function<void()> closedByWindow, const QString& vault = {});
    // The name of the vault `id` names, if it is listed.
    QString vaultName(const std::optional<QUuid>& id) const;

    VaultsVM* vm_;
    std::function<void()> onBack_;
    QStackedWidget* stack_;
    QWidget* empty_;
    QScrollArea* scroll_;
    QWidget* gridHost_;
    QHash<QUuid, VaultCard*> cards_;
    QList<QUuid> order_;
    QLabel* error_;
    QLabel* keptAside_;
    QLabel* emptyExplanation_ = nullptr;
    ui::HoverButton* refresh_;
    QPointer<CreateVaultSheet> createSheet_;
    QPointer<UnlockVaultSheet> unlockSheet_;
    // The control the unlock sheet was opened from, and whether it showed
    // the keyboard's ring: the focus goes back there when the sheet closes.
    QPointer<QWidget> unlockOpener_;
    bool unlockOpenerRing_ = false;
    // Where the focus goes back once a vault's work is over: the control of
    // its card it was on (none: the vault's Unlock or Lock), with the ring
    // if it showed it.
    struct FocusReturn {
        QUuid vault;
        QPointer<QWidget> control;
        bool ring = false;
    };
    std::optional<FocusReturn> focusReturn_;
    QPointer<ChangePasswordSheet> changeSheet_;
    QPointer<ExpandQuotaSheet> expandSheet_;
    QPointer<DeleteVaultSheet> deleteSheet_;
};

QWidget* buildVaultsPage(const ModulePageContext& context);

}  // namespace vaults
