#pragma once

#include "features/vaults/VaultsVM.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QAbstractButton;
class QDialog;
class QHBoxLayout;
class QLabel;
class QScrollArea;
class QVariantAnimation;
namespace vaults {
class UnlockVaultSheet;
}
namespace platform {
class Workspace;
}
namespace ui {
class HoverButton;
}

namespace popover {

// How the strip of vault cards pages: one card at a time, the index of the
// card at the leading edge being the only record of the position.
struct VaultStripPaging {
    static constexpr double cardW = 170;
    static constexpr double cardH = 60;
    static constexpr double cardSpacing = 10;
    static constexpr double hpad = 4;

    // How many cards fit a viewport this wide; at least 1.
    static int visibleCount(double viewportW);
    static int maxLeadingIndex(int vaultCount, double viewportW);
    static bool canScrollRight(int leadingIndex, int vaultCount, double viewportW);
    // The leading index after an arrow press (direction -1 or +1).
    static int stepped(int leadingIndex, int direction, int vaultCount, double viewportW);
    // Lowered to the maximum when vaults went or the viewport grew.
    static int clamped(int leadingIndex, int vaultCount, double viewportW);
};

// The panel's vaults: the vault view model, whose ordered worker makes every
// manager call, and the registry read once on the GUI thread so the first
// layout already has its cards. Until the model publishes, the registry's
// list stands in for its list.
class PanelVaults final : public QObject {
    Q_OBJECT
public:
    using RegistryReader = std::function<QList<vaults::VaultRecord>()>;
    // An empty reader reads the application's registry file. The model never
    // holds up its owner's end: a running tool finishes on its own.
    PanelVaults(vaults::VaultsVM::Options options = {}, RegistryReader readRegistry = {}, QObject* parent = nullptr);
    ~PanelVaults() override;

    vaults::VaultsVM& vm() { return *vm_; }
    const QList<vaults::VaultRecord>& vaults() const;
    // Starts the model once; later calls do nothing.
    void bootstrap();

    static QList<vaults::VaultRecord> readApplicationRegistry();

signals:
    void vaultsChanged();

private:
    std::unique_ptr<vaults::VaultsVM> vm_;
    QList<vaults::VaultRecord> seed_;
    bool modelPublished_ = false;
};

// One vault in the strip: a dot and the name, then "Open" (an open vault
// only) and "Lock" or "Unlock".
class SmallVaultCard final : public QWidget {
    Q_OBJECT
public:
    SmallVaultCard(const vaults::VaultRecord& vault, QWidget* parent = nullptr);
    // The tile's height at the font of `w`: its name line over its buttons,
    // never less than VaultStripPaging::cardH (a large desktop font needs more).
    static int tileHeight(const QWidget* w);
    void setVault(const vaults::VaultRecord& vault, bool busy);
    const vaults::VaultRecord& vault() const { return vault_; }
    ui::HoverButton* openButton() const { return open_; }
    ui::HoverButton* lockButton() const { return lock_; }

signals:
    void openRequested(const QUuid& id);
    void toggleRequested(const QUuid& id);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // The name's font, the elided name and the tile's height, from the font.
    void applyFont();

    vaults::VaultRecord vault_;
    QLabel* dot_;
    QLabel* name_;
    ui::HoverButton* open_;
    ui::HoverButton* lock_;
};

// The card of the panel that lists the vaults: a header with Refresh, the
// paging strip (or the empty state) and the error line. Lock, unlock and
// refresh go through the view model; the password sheet shows when an
// unlock needs a typed password.
class VaultsMenubarCard final : public QWidget {
    Q_OBJECT
public:
    explicit VaultsMenubarCard(PanelVaults& vaults, QWidget* parent = nullptr);
    ~VaultsMenubarCard() override;

    int leadingIndex() const { return leadingIndex_; }
    double viewportW() const { return viewportW_; }
    int visibleCount() const { return VaultStripPaging::visibleCount(viewportW_); }
    void scrollStep(int direction);
    void scrollToIndex(int target);
    // The tile at `index` comes whole into sight at once, the strip's
    // paging following it.
    void revealCard(int index);
    void reloadVaults();

    QAbstractButton* leftArrow() const;
    QAbstractButton* rightArrow() const;
    QAbstractButton* refreshButton() const;
    QList<SmallVaultCard*> cards() const { return cards_; }
    QWidget* emptyState() const { return empty_; }
    QWidget* strip() const { return strip_; }
    QLabel* errorLabel() const { return error_; }
    vaults::UnlockVaultSheet* unlockSheet() const;
    // Tests: the viewport's width as it would be laid out.
    void setViewportWidthForTesting(double width);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The texts' fonts and the strip's height, from the card's font.
    void applyFont();
    void rebuild();
    void refreshMarks();
    void refreshError();
    void syncArrows();
    void syncSheet();
    void setViewportW(double width);
    void alignRow();

    PanelVaults& vaults_;
    QWidget* strip_;
    QWidget* empty_;
    QLabel* error_;
    QLabel* title_ = nullptr;
    QLabel* none_ = nullptr;
    QLabel* hint_ = nullptr;
    ui::HoverButton* refresh_;
    ui::HoverButton* left_;
    ui::HoverButton* right_;
    QScrollArea* scroll_;
    QWidget* row_;
    QHBoxLayout* rowLayout_;
    QList<SmallVaultCard*> cards_;
    int leadingIndex_ = 0;
    double viewportW_ = 0;
    QVariantAnimation* scrollAnimation_ = nullptr;
    QPointer<vaults::UnlockVaultSheet> unlockSheet_;
    QPointer<QDialog> unlockDialog_;
};

}  // namespace popover
