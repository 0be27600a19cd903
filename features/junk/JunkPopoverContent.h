#pragma once

#include "features/junk/JunkCleanupVM.h"
#include "features/junk/JunkRows.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QStackedLayout;
class RevealButton;
namespace ui {
class HoverButton;
}

// What one item covers, listed so that part of it can be chosen: the
// entries of a folder group, the simulator devices, or the applications'
// folders of one language. Showing it registers its rows as the item's
// targets; each row measures its size when it first comes into view.
class JunkPopoverContent final : public QWidget {
    Q_OBJECT
public:
    JunkPopoverContent(const QString& title, const JunkItem& item, JunkCleanupVM* vm, JunkDetailVM* detailVM,
                       QWidget* parent = nullptr);

    const JunkItem& item() const { return item_; }
    JunkHoverListView* list() const { return list_; }
    JunkDetailListModel* rows() const { return model_; }
    // The message shown instead of rows ("No details.", "Preparing details…", ...); empty with rows.
    QString message() const;
    bool offersSelectAll() const;
    ui::HoverButton* selectAllButton() const { return selectAll_; }
    ui::HoverButton* clearButton() const { return clear_; }

protected:
    void showEvent(QShowEvent* e) override;

private:
    void refresh();
    void registerTargets();
    void reveal(int row);

    QString title_;
    JunkItem item_;
    QPointer<JunkCleanupVM> vm_;
    QPointer<JunkDetailVM> detailVM_;
    size_t lastEntryCount_ = 0;

    QLabel* titleLabel_;
    ui::HoverButton* selectAll_;
    ui::HoverButton* clear_;
    QStackedLayout* stack_;
    JunkHoverListView* list_;
    JunkDetailListModel* model_;
    QWidget* preparing_;
    QLabel* messageLabel_;
    RevealButton* reveal_;
    int revealRow_ = -1;
};
