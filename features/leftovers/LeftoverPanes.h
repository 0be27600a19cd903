#pragma once

#include "features/leftovers/engine/LeftoversVM.h"
#include "ui/HoverRowListView.h"
#include "ui/ItemRowsModel.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class IgnoreButton;
class RevealButton;
class QLabel;
class QStackedWidget;
class ThumbnailRowLoader;

// The two result panes of the Leftovers screen: on the left one row per
// group (checkbox, name, total size; its ignore button under the pointer),
// on the right the focused group with its files. Both read the view model
// and call its operations; only the rows in view are painted.

// --- group list ---------------------------------------------------------------------

class LeftoverGroupListModel final : public ui::ItemRowsModel<LeftoverGroup> {
    Q_OBJECT
public:
    explicit LeftoverGroupListModel(LeftoversVM* vm, QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    LeftoversVM* vm() const { return vm_; }
    void reload() { resetRows(vm_->shownGroups()); }

private:
    LeftoversVM* vm_;
};

class LeftoverGroupListView final : public ui::HoverRowListView {
    Q_OBJECT
public:
    explicit LeftoverGroupListView(LeftoversVM* vm, QWidget* parent = nullptr);

    LeftoverGroupListModel* groupModel() const { return model_; }
    // The group row under the pointer (the screen's hoverGroupID).
    std::optional<QUuid> hoverGroupID() const { return hovered_; }
    IgnoreButton* ignoreButton() const { return ignore_; }
    // Row parts in viewport coordinates (painting, clicks, tests).
    static QRectF checkboxRect(const QRect& row);
    static QRect contentRect(const QRect& row);
    static QRect ignoreRect(const QRect& row, int sizeTextWidth);
    // What a click does (also for tests).
    void toggleRow(int row);
    void focusRow(int row);
    void hoverRow(int row) override;
    // Paints a made-up row off screen, so that the first paint of real rows
    // finds the fonts loaded.
    void paintSampleRowAhead();

protected:
    void keyToggle(int row) override { toggleRow(row); }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void placeRowButtons() override;
    bool pointerOnRowButtons() const override;

private:
    LeftoversVM* vm_;
    LeftoverGroupListModel* model_;
    IgnoreButton* ignore_;
    std::optional<QUuid> hovered_;
    bool pressOnBox_ = false;
};

// --- files of the focused group ---------------------------------------------------

class LeftoverFileListModel final : public ui::ItemRowsModel<LeftoverItem> {
    Q_OBJECT
public:
    explicit LeftoverFileListModel(LeftoversVM* vm, QObject* parent = nullptr);
    QVariant data(const QModelIndex& index, int role) const override;
    LeftoversVM* vm() const { return vm_; }
    void setItems(const QList<LeftoverItem>& items) {
        if (items != rows_)
            resetRows(items);
    }

private:
    LeftoversVM* vm_;
};

class LeftoverFileListView final : public ui::HoverRowListView {
    Q_OBJECT
public:
    explicit LeftoverFileListView(LeftoversVM* vm, QWidget* parent = nullptr);

    LeftoverFileListModel* fileModel() const { return model_; }
    ThumbnailRowLoader* thumbnails() const { return thumbnails_; }
    // Shows the files of this group (none: no rows).
    void showGroup(const LeftoverGroup* group);
    std::optional<QUuid> hoveredItemID() const { return hovered_; }
    RevealButton* revealButton() const { return reveal_; }
    IgnoreButton* ignoreButton() const { return ignore_; }
    static QRectF checkboxRect(const QRect& row);
    void toggleRow(int row);
    void hoverRow(int row) override;
    void paintSampleRowAhead();  // as the group list's
    // The reveal action: the file manager with exactly this file selected.
    static void revealItem(const LeftoverItem& item);

signals:
    // Items that came into view since the last paint.
    void itemsAppeared(const QList<FileURL>& urls);

protected:
    void keyToggle(int row) override { toggleRow(row); }
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void placeRowButtons() override;
    bool pointerOnRowButtons() const override;

private:
    void reportAppeared();

    LeftoversVM* vm_;
    LeftoverFileListModel* model_;
    ThumbnailRowLoader* thumbnails_;
    RevealButton* reveal_;
    IgnoreButton* ignore_;
    std::optional<QUuid> hovered_;
    QSet<QUuid> shown_;
    bool reportQueued_ = false;
    bool pressOnBox_ = false;
};

// The detail pane: "No Group Selected", or the focused group's header and files.
class LeftoverDetailPane final : public QWidget {
    Q_OBJECT
public:
    explicit LeftoverDetailPane(LeftoversVM* vm, QWidget* parent = nullptr);
    // The focused group as the pane shows it: the first visible group with
    // the focused id (a group the search hides counts as none).
    std::optional<LeftoverGroup> shownGroup() const;
    bool showsPlaceholder() const;
    LeftoverFileListView* files() const { return files_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* sizeLabel() const { return size_; }

private:
    void sync();
    void syncSize();

    LeftoversVM* vm_;
    QStackedWidget* stack_;
    QLabel* title_;
    QLabel* size_;
    LeftoverFileListView* files_;
    std::optional<QUuid> shownID_;
};

