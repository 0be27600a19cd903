#pragma once

#include "modules/clipboard/ClipboardRetention.h"

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

#include <functional>

class ClipboardGrid;
class ClipboardHistoryStore;
class QLabel;
class QMenu;
class SearchBar;
namespace ui {
class HoverButton;
}

// The browser of the clipboard history: a header (title, search, the tabs
// "Clipboard" and "Favorites", "Clear" and close) over the strip of record
// tiles. Everything it shows comes from the store; it sets the store's
// query state and calls its operations.
class ClipboardHistoryPopover final : public QWidget {
    Q_OBJECT
public:
    ClipboardHistoryPopover(ClipboardHistoryStore& store, std::function<void()> onClose, int margin = 14,
                            int tileSize = 300, int spacing = 12, QWidget* parent = nullptr);
    ~ClipboardHistoryPopover() override;

    // The content column for a screen's visible frame: its width, and the
    // most height it may take.
    static QSize columnSize(const QRect& visibleFrame, int margin);

    // The clear alert; tests answer it. It is given the control that asked
    // (none while the popover is not shown) and the continuation.
    using ClearConfirmer = std::function<void(QWidget* opener, std::function<void(bool confirmed)>)>;
    void setClearConfirmer(ClearConfirmer confirmer) { confirmClear_ = std::move(confirmer); }

    bool isClearing() const { return clearing_; }
    void requestClear();
    void copy(const QUuid& id);

    SearchBar* searchBar() const { return search_; }
    ClipboardGrid* grid() const { return grid_; }
    ui::HoverButton* clipboardTab() const { return tabs_[0]; }
    ui::HoverButton* favoritesTab() const { return tabs_[1]; }
    ui::HoverButton* clearButton() const { return clear_; }
    ui::HoverButton* closeButton() const { return close_; }
    // Where an earlier version's history was kept aside; hidden when nowhere.
    QLabel* keptAsideLabel() const { return keptAside_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncFromStore();
    void syncTabs();
    void applyGeometry();
    void setArrowKeysCaught(bool caught);

    ClipboardHistoryStore& store_;
    std::function<void()> onClose_;
    int margin_;
    int tileSize_;
    bool clearing_ = false;
    bool catchingKeys_ = false;
    ClearConfirmer confirmClear_;
    QLabel* title_;
    SearchBar* search_;
    ui::HoverButton* tabs_[2];
    ui::HoverButton* clear_;
    ui::HoverButton* close_;
    ClipboardGrid* grid_;
    QLabel* keptAside_;
};

// "Enable Clipboard History": pops up the six retention choices under itself
// and hands the picked one back. It neither prunes nor asks for confirmation.
class RetentionMenuButton final : public QWidget {
    Q_OBJECT
public:
    RetentionMenuButton(clipboard::ClipboardRetentionOption current,
                        std::function<void(clipboard::ClipboardRetentionOption)> onPick, QWidget* parent = nullptr);
    void setCurrent(clipboard::ClipboardRetentionOption current) { current_ = current; }
    // The menu as it pops up (one item per choice, none checked).
    QMenu* buildMenu();
    ui::HoverButton* button() const { return button_; }

private:
    clipboard::ClipboardRetentionOption current_;
    std::function<void(clipboard::ClipboardRetentionOption)> onPick_;
    ui::HoverButton* button_;
};
