#pragma once

#include "features/uninstaller/UninstallerVM.h"
#include "ui/HoverRowListView.h"
#include "ui/ItemRowsModel.h"

#include <QAbstractListModel>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>

#include "ui/Popover.h"

class IgnoreButton;

// The view model's shown list, shared with it: a long list is never copied
// on the GUI thread.
struct UninstallSharedRows {
    using size_type = std::vector<UninstallAppItem>::size_type;
    std::shared_ptr<const std::vector<UninstallAppItem>> list = std::make_shared<const std::vector<UninstallAppItem>>();
    size_type size() const { return list->size(); }
    const UninstallAppItem& operator[](size_type i) const { return (*list)[i]; }
};

// The rows of the uninstaller's list: the view model's visible applications,
// rebuilt when the list changes. Only the rows in view are painted.
class UninstallAppListModel final : public ui::ItemRowsModel<UninstallAppItem, UninstallSharedRows> {
    Q_OBJECT
public:
    explicit UninstallAppListModel(UninstallerVM* vm, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;

    UninstallerVM* vm() const { return vm_; }
    // The application's icon, made once per application on the GUI thread.
    QPixmap iconFor(const UninstallAppItem& app, int side, qreal ratio) const;

    void reload();
    // Icons kept at most: a few screens of rows.
    static constexpr qsizetype kMaxIcons = 512;

private:
    UninstallerVM* vm_;
    mutable QHash<QUuid, QPixmap> icons_;
};

// Paints one row: checkbox, icon, name and vendor, date and size columns,
// over the kit's row highlight.
class UninstallAppRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 58;
    static constexpr int kCheckbox = 18;
    static constexpr int kDateColumn = 120;
    static constexpr int kSizeColumn = 120;
    static constexpr int kIcon = 32;

    explicit UninstallAppRowDelegate(UninstallAppListModel* model, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Geometry of a row's parts, in view coordinates.
    static QRectF checkboxRect(const QRect& row);
    static QRect contentRect(const QRect& row);
    static QRect ignoreButtonRect(const QRect& row);

    // The row's date text: last opened, else modified, else created; "—" for none.
    static QString lastOpenText(const UninstallAppItem& app);

private:
    UninstallAppListModel* model_;
};

// The list: clicks on a checkbox select, clicks elsewhere focus the row and
// open its detail popover; the row under the pointer shows its ignore button.
class UninstallAppListView final : public ui::HoverRowListView {
    Q_OBJECT
public:
    static constexpr int kRowsPlacedPerTurn = 8192;

    explicit UninstallAppListView(UninstallerVM* vm, QWidget* parent = nullptr);

    UninstallAppListModel* appModel() const { return model_; }
    // The open detail popover, if any.
    ui::Popover* detailPopover() const { return popover_; }
    IgnoreButton* ignoreButton() const { return ignore_; }
    // What a click on a row does (also for tests).
    void activateRow(int row);
    void toggleRow(int row);
    void hoverRow(int row) override;

protected:
    void keyToggle(int row) override { toggleRow(row); }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void placeRowButtons() override;
    bool pointerOnRowButtons() const override;

private:
    UninstallerVM* vm_;
    UninstallAppListModel* model_;
    IgnoreButton* ignore_;
    QPointer<ui::Popover> popover_;
    std::optional<QUuid> hovered_;
    bool pressOnBox_ = false;
};
