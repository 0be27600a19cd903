#pragma once

// The item-level furniture of the junk page: the twenty-dot sizing
// indicator, the list view with hover actions that both lists use, the rows
// of the junk list and the rows of the detail popover (folder entries,
// simulator devices, application language folders). Rows are painted by
// delegates, so a list of thousands builds only what is on screen.

#include "features/junk/JunkCleanupVM.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <variant>

// Twenty dots in a row, lit from the leading edge by the fraction done.
class DotProgress20 final : public QWidget {
    Q_OBJECT
public:
    explicit DotProgress20(QWidget* parent = nullptr);
    void setProgress(double progress01);
    double progress() const { return progress_; }
    // round(progress × 20), halves away from zero, held to 0…20.
    static int litCount(double progress01);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double progress_ = 0;
};

// A list of painted rows that follows the pointer: the hovered row is drawn
// with its hover look and a small widget of row actions (reveal, ignore) is
// laid over it. Clicks are reported as a row click or a checkbox click; from
// the keyboard, Return and Space on the current row report the same.
class JunkHoverListView final : public QListView {
    Q_OBJECT
public:
    explicit JunkHoverListView(QWidget* parent = nullptr);

    int hoveredRow() const { return hovered_; }
    // The actions shown over the hovered row: `place` gives their rectangle
    // in the viewport (empty hides them), `prepare` retargets them to a row.
    // While `frozen` holds (a confirmation is open) they stay where they are.
    void setRowActions(QWidget* actions, std::function<QRect(const QRect& rowRect, int row)> place,
                       std::function<void(int row)> prepare, std::function<bool()> frozen = {});
    // Where a row's checkbox takes clicks.
    void setCheckboxRect(std::function<QRectF(const QRect& rowRect)> rect) { checkboxRect_ = std::move(rect); }
    // Rows that come into view, e.g. to measure what they show.
    void setRowShown(std::function<void(int row)> shown) { rowShown_ = std::move(shown); }
    void noteRowPainted(int row) const;
    // Places the actions again (after the rows changed).
    void refreshHover();

signals:
    void rowClicked(int row);
    void checkboxClicked(int row);

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    bool viewportEvent(QEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void setHovered(int row);
    void trackPointer();

    int hovered_ = -1;
    int pressed_ = -1;
    bool pressedOnBox_ = false;
    QPointer<QWidget> actions_;
    std::function<QRect(const QRect&, int)> place_;
    std::function<void(int)> prepare_;
    std::function<bool()> frozen_;
    std::function<QRectF(const QRect&)> checkboxRect_;
    std::function<void(int)> rowShown_;
};

// ---- the junk list ------------------------------------------------------------

class JunkItemListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    // `vm` gives what the rows show beside the item (its tick and size).
    explicit JunkItemListModel(JunkCleanupVM* vm, QObject* parent = nullptr);
    // Replaces the rows; the view keeps its place when only the order or
    // the sizes changed.
    void setRows(JunkCleanupVM::VisibleRows rows);
    const std::vector<const JunkItem*>& rows() const { return rows_.rows; }
    const JunkItem* itemAt(int row) const;
    int rowOf(const QUuid& id) const;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Every row redraws (sizes, selection or focus changed).
    void refreshAll();

private:
    QPointer<JunkCleanupVM> vm_;
    // The rows point into the list they came with, kept alive here.
    JunkCleanupVM::VisibleRows rows_;
};

// The row of one junk item: checkbox, icon, title and path, date and size.
class JunkRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    JunkRowDelegate(JunkCleanupVM* vm, JunkHoverListView* view);
    static QRectF checkboxRect(const QRect& row);
    // Where the reveal and ignore buttons sit: the end of the title line.
    static QRect actionsRect(const QRect& row, const QWidget* view, const QSize& actions);
    // What the detail popover points at: the row's checkbox and icon. The
    // popover is wide and the row spans the pane, so pointing at the whole
    // row would leave it no room on either side.
    static QRect popoverAnchor(const QRect& row);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QPointer<JunkCleanupVM> vm_;
    JunkHoverListView* view_;
};

// ---- the detail rows ------------------------------------------------------------

// What one popover row shows.
using JunkDetailRow = std::variant<JunkDetailEntry, SimDeviceEntry, LangAppEntry>;

class JunkDetailListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    explicit JunkDetailListModel(QObject* parent = nullptr);
    void setRows(std::vector<JunkDetailRow> rows);
    const std::vector<JunkDetailRow>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    void refreshAll();
    // The URL a row selects, reveals and measures.
    static QByteArray targetURL(const JunkDetailRow& row);

private:
    std::vector<JunkDetailRow> rows_;
};

// The three row kinds of the popover: a folder entry (icon, name, date,
// size), a simulator device (name over its runtime and type, date, size), an
// application's language folder (the application over the folder's name).
class JunkDetailRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    JunkDetailRowDelegate(JunkCleanupVM* vm, const QUuid& itemID, JunkHoverListView* view);
    static QRectF checkboxRect(const QRect& row);
    static QRect revealRect(const QRect& row, const JunkDetailRow& data, const QWidget* view, const QSize& button);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    QPointer<JunkCleanupVM> vm_;
    QUuid itemID_;
    JunkHoverListView* view_;
};

// The desktop icon for a row's icon facts (read off the GUI thread when the
// row was listed); only the icon theme is read, once per kind and type.
QIcon junkIcon(const std::optional<ui::WorkspaceIconFacts>& facts);
// Draws the icons rows show most (folders, the usual cache and log files)
// once at the rows' size, one per turn of the event loop, so the first paint
// of the results decodes few icons itself. GUI thread; once a process.
void prepareJunkIcons(const QWidget* view);
// "—" for no date.
QString junkDateText(const std::optional<QDateTime>& date);
