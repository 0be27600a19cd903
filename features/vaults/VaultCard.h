#pragma once

#include "features/vaults/VaultRecord.h"
#include "features/vaults/VaultsVM.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;

#include "ui/Popover.h"

namespace ui {
class HoverButton;
}  // namespace ui

namespace vaults {

class TurningSymbolButton;

// One vault's tile: lock state, name, used and maximum size with a refresh
// button, the update date, Lock or Unlock, the reveal button and the actions
// menu. Passive: it reports what the person does through its closures.
class VaultCard final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onRefresh;
        std::function<void()> onOpenClose;
        std::function<void()> onReveal;
        std::function<void(VaultMenuAction)> onMenu;
    };
    VaultCard(const VaultRecord& record, bool isRefreshing, Actions actions, QWidget* parent = nullptr);

    void setRecord(const VaultRecord& record);
    void setRefreshing(bool refreshing);
    // While the vault's lock or unlock runs on the worker, its button says
    // so and takes no press.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    const VaultRecord& record() const { return v_; }
    bool isRefreshing() const { return refreshing_; }

    // The look of the surface.
    struct Look {
        qreal fillOpacity;
        qreal borderOpacity;
        qreal borderWidth;
        bool accentBorder;
        qreal highlightOpacity;  // 0: no highlight border
        qreal shadowOpacity;
        qreal shadowRadius;
        qreal shadowY;
    };
    static Look look(bool open, bool hovered, bool pressed, bool dark);

    // The actions menu; the popover while it is shown.
    void showMenu();
    ui::Popover* menu() const { return menu_; }
    // The rows of the shown menu: Change Password, Expand Quota, Delete Vault.
    QList<QAbstractButton*> menuRows() const;

    ui::HoverButton* menuButton() const { return menuButton_; }
    ui::HoverButton* revealButton() const { return reveal_; }
    ui::HoverButton* openCloseButton() const { return openClose_; }
    QAbstractButton* refreshButton() const;
    QLabel* nameLabel() const { return name_; }
    QLabel* sizeLabel() const { return size_; }
    QLabel* updatedLabel() const { return updated_; }
    QString stateSymbol() const;

    static constexpr int width = 280;
    // The least height; a larger font makes a card taller.
    static constexpr int height = 200;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refresh();
    void fitHeight();
    void choose(VaultMenuAction action);

    VaultRecord v_;
    bool refreshing_;
    bool busy_ = false;
    Actions actions_;
    bool hovered_ = false;
    bool pressed_ = false;
    ui::HoverButton* menuButton_;
    QLabel* stateIcon_;
    ui::HoverButton* reveal_;
    QLabel* name_;
    QLabel* size_;
    TurningSymbolButton* refresh_;
    QLabel* updated_;
    ui::HoverButton* openClose_;
    QPointer<ui::Popover> menu_;
};

}  // namespace vaults
