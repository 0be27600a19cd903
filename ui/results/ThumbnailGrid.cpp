/*
 * Shows the items of a ResultsListModel as a wrapping grid of painted cells, each with a
 * thumbnail, a checkbox or mark, and centred lines of text. The width of the viewport decides the
 * column width, and from it updateGrid() sets the slots that QListView lays out. The delegate's
 * rectangle functions serve both painting and the mouse, so a part is moved in one place. Painting
 * asks the loader for pictures, and a picture that lands repaints its cell; painting also queues
 * the report of keys that came into view. A press only remembers its row, and the release decides
 * which signal goes out.
 */
#include "ui/results/ThumbnailGrid.h"
#include "ui/ListKeys.h"


#include "platform/MainThread.h"
#include "platform/Workspace.h"
#include "ui/Checkbox.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/Symbols.h"
#include "ui/ThumbnailView.h"
#include "ui/results/ResultsList.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>

#include <algorithm>

namespace ui::results {

namespace {

constexpr int kPad = 8;         // inside a cell
constexpr int kSpacing = 8;     // between the thumbnail and the caption
constexpr int kLineGap = 4;

QFont bodyFont(const QWidget* w) { return ui::kitFont(w); }
QFont footnoteFont(const QWidget* w) { return ui::scaledFont(w, 10); }

void drawLine(QPainter* p, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
              Qt::TextElideMode elide = Qt::ElideRight) {
    p->setFont(font);
    p->setPen(color);
    // The width is rounded down, so the cut text doesn't run past the rectangle it is centred in.
    const QString shown = QFontMetrics(font).elidedText(singleLine(text), elide, int(rect.width()));
    p->drawText(rect, Qt::AlignCenter, shown);
}

}  // namespace

// ---- the cell delegate -------------------------------------------------------------

class ThumbnailCellDelegate final : public QStyledItemDelegate {
public:
    explicit ThumbnailCellDelegate(ThumbnailGridView* view) : QStyledItemDelegate(view), view_(view) {}

    // Must stay the same size as the item in cellRect(), which the mouse is tested against.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(ThumbnailGridView::columnWidth(view_->viewport()->width()), view_->cellHeight());
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const ui::results::ResultsListModel* model = view_->resultsModel();
        if (!model)
            return;
        const ResultRow row = model->rowAt(index.row());
        const ui::KitTheme theme = ui::KitTheme::of(option.palette);
        const QRectF cell = option.rect;
        const bool hovered = view_->hoveredRow() == index.row();
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        HoverHighlight{row.active, row.checked, 10}.paint(p, cell, theme, hovered);

        const QRectF thumb = thumbRect(cell);
        // Asked for during painting, so cells out of view load nothing. While the image is null
        // the place stays empty; the loader's rowChanged brings the repaint.
        const QImage image = view_->thumbnails()->imageFor(row.key, row.path);
        if (!image.isNull())
            ThumbnailView::paint(*p, thumb, image, ThumbnailView::Mode::fit, 8);

        const QRectF box = checkboxRect(cell);
        p->setPen(Qt::NoPen);
        // White at 80 percent (204 of 255) behind the box, so it can be read on top of a dark or
        // busy picture. The tile is 4 larger on each side, 26 square, and the release handler
        // accepts clicks on that same area.
        p->setBrush(QColor(255, 255, 255, 204));
        p->drawPath(ui::roundedRect(box.adjusted(-4, -4, 4, 4), 6));
        // A cell that cannot be chosen shows its mark in place of the box.
        if (row.checkable)
            CustomCheckbox::paint(p, box, row.checked, false, 4, false, theme);
        else if (!row.badges.isEmpty())
            ui::Symbols::paint(p, row.badges.front().symbol, box.adjusted(1, 1, -1, -1), theme.secondary);

        const QFont body = bodyFont(view_);
        const QFont foot = footnoteFont(view_);
        const qreal nameH = QFontMetrics(body).height();
        const qreal footH = QFontMetrics(foot).height();
        const qreal top = thumb.bottom() + kSpacing;
        const QRectF inner = cell.adjusted(kPad, 0, -kPad, 0);
        drawLine(p, QRectF(inner.left(), top, inner.width(), nameH), row.name, body, theme.primary);
        // The lines are stacked from here down. cellHeight() and revealRect() add up the same
        // heights, so a change to a line or a gap has to be made in all three.
        qreal linesTop = top + nameH + kLineGap;
        if (view_->showsSubline()) {
            drawLine(p, QRectF(inner.left(), linesTop, inner.width(), footH), row.subline, foot, theme.secondary);
            linesTop += footH + kLineGap;
        }
        const QRectF reveal = revealRect(cell);
        // Room for the reveal button is left out on both sides, not just on the right, so the two
        // lines stay centred in the cell and don't run under the button.
        const QRectF texts(inner.left() + reveal.width(), linesTop, inner.width() - 2 * reveal.width(), footH);
        drawLine(p, texts, row.dateText, foot, theme.secondary);
        drawLine(p, texts.translated(0, footH + 2), row.sizeText, foot, theme.secondary);
        // The reveal button keeps its place and shows only under the pointer.
        if (hovered && row.revealable) {
            if (view_->hoveringReveal()) {
                p->setPen(Qt::NoPen);
                p->setBrush(ui::withOpacity(theme.secondary, 0.12));
                p->drawPath(ui::roundedRect(reveal, 5));
            }
            ui::Symbols::paint(p, QStringLiteral("magnifyingglass"), reveal.adjusted(3, 3, -3, -3), theme.secondary);
        }
        p->restore();
    }

    QRectF thumbRect(const QRectF& cell) const {
        const QSize t = ThumbnailGridView::thumbSize;
        return QRectF(cell.center().x() - t.width() / 2.0, cell.top() + kPad, t.width(), t.height());
    }
    // The box sits 12 in from the cell's corner, so its tile, 4 larger, begins exactly at the
    // padding of 8, level with the top of the thumbnail.
    QRectF checkboxRect(const QRectF& cell) const { return QRectF(cell.left() + kPad + 4, cell.top() + kPad + 4, 18, 18); }
    QRectF revealRect(const QRectF& cell) const {
        const qreal nameH = QFontMetrics(bodyFont(view_)).height();
        const qreal footH = QFontMetrics(footnoteFont(view_)).height();
        const qreal side = std::max<qreal>(18, nameH + 2);
        const qreal linesTop = thumbRect(cell).bottom() + kSpacing + nameH + kLineGap +
                               (view_->showsSubline() ? footH + kLineGap : 0);
        // The middle of the date and size lines with the 2 between them: for a line height of 13
        // the block is 28 tall and the centre lies 14 below its top.
        const qreal centre = linesTop + (2 * footH + 2) / 2;
        return QRectF(cell.right() - kPad - side, centre - side / 2, side, side);
    }

private:
    ThumbnailGridView* view_;
};

// ---- the grid -----------------------------------------------------------------------

ThumbnailGridView::ThumbnailGridView(bool showsSubline, QWidget* parent)
    : QListView(parent), showsSubline_(showsSubline) {
    // Heard by what it holds, as the results list is.
    setAccessibleName(QStringLiteral("Results"));
    thumbnails_ = new ThumbnailRowLoader(QSizeF(thumbSize), nullptr, this);
    // The key is looked up again when the picture lands, because the rows may have changed since
    // it was asked for; a key that is gone is ignored.
    connect(thumbnails_, &ThumbnailRowLoader::rowChanged, this, [this](const QString& key) {
        if (!model_)
            return;
        const int row = model_->indexOfKey(key);
        if (row >= 0)
            viewport()->update(visualRect(model_->index(row)));
    });
    setItemDelegate(new ThumbnailCellDelegate(this));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    // All cells have one size, so Qt needn't ask for the size of each item.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    // Without tracking, moves arrive only while a button is held, and the hover look and the
    // reveal button would not follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // A slot is a cell plus one gap, half of it on each side. Taking that half off here leaves the
    // outer cells a full margin from the edge.
    setViewportMargins(margin - gap / 2, margin - gap / 2, margin - gap / 2, margin - gap / 2);
    setBackgroundRole(QPalette::Window);
    viewport()->setBackgroundRole(QPalette::Window);
    // One Tab stop whose current item the arrows move and a screen reader
    // hears, as the results list's; a page that moves its own focused item
    // takes the arrows instead (setArrowKeysEnabled).
    keys_ = resultsKeys(
        this, [this] { return model_; },
        [this](int row, const QString& key, bool on) { emit checkToggled(row, key, on); },
        [this](int row, const QString& key) { emit cellClicked(row, key); });
}

ThumbnailGridView::~ThumbnailGridView() = default;

void ThumbnailGridView::setArrowKeysEnabled(bool enabled) {
    arrowKeys_ = enabled;
    // One of the two handles the arrows at a time: either keys_ moves the view's current item, or
    // keyPressEvent() passes the keys to the page.
    keys_->setEnabled(!enabled);
}

void ThumbnailGridView::setResultsModel(ui::results::ResultsListModel* model) {
    if (model_)
        disconnect(model_, nullptr, this, nullptr);
    model_ = model;
    setModel(model);
    if (model)
        connect(model, &QAbstractItemModel::modelReset, this, [this] {
            // After a reset the keys in view are reported again, even those already told. The
            // hovered row is dropped because its number may now stand for another item.
            appeared_.clear();
            hoveredRow_ = -1;
            viewport()->update();
        });
}

int ThumbnailGridView::columnWidth(int viewportWidth) {
    // The viewport holds the columns and a half gap on each side of each.
    const int usable = std::max(0, viewportWidth);
    // As many columns as fit at the smallest width, then the rest is shared out. If minColumn were
    // 150 and gap 10, a viewport of 500 would give 500 / 160 = 3 columns of 500 / 3 - 10 = 156. A
    // viewport of no width still counts one column, and the clamp lifts its negative result to
    // minColumn.
    const int columns = std::max(1, usable / (minColumn + gap));
    return std::clamp(usable / columns - gap, minColumn, maxColumn);
}

int ThumbnailGridView::cellHeight() const {
    const int nameH = QFontMetrics(bodyFont(this)).height();
    const int footH = QFontMetrics(footnoteFont(this)).height();
    const int subline = showsSubline_ ? footH + kLineGap : 0;
    // Top to bottom: padding, thumbnail, name, the optional sub-line, date and size with 2 between
    // them, padding. With a name line of 16 and small lines of 13 that is the thumbnail's height
    // plus 89, or plus 72 without the sub-line.
    return kPad + thumbSize.height() + kSpacing + nameH + kLineGap + subline + 2 * footH + 2 + kPad;
}

void ThumbnailGridView::updateGrid() {
    setGridSize(QSize(columnWidth(viewport()->width()) + gap, cellHeight() + gap));
}

void ThumbnailGridView::resizeEvent(QResizeEvent* event) {
    // Set before the base class handles the resize, so that it lays the items out with the new
    // slot size.
    updateGrid();
    QListView::resizeEvent(event);
}

QRect ThumbnailGridView::cellRect(int row) const {
    // A row outside the model gives an empty rectangle. The part rectangles pass it on, and it
    // contains no point, so hit tests on a stale row fail.
    if (!model_ || row < 0 || row >= model_->rowCount())
        return {};
    const QRect slot = visualRect(model_->index(row));
    // The slot is the grid's; the cell is its item size, centred in it.
    const QSize item(columnWidth(viewport()->width()), cellHeight());
    // QRect::center() rounds towards the top left, hence the 1 added. In a slot from 0 to 99 the
    // centre is 49, and an item 92 wide starts at 49 - 46 + 1 = 4 and ends at 95, leaving 4 on
    // each side.
    return QRect(slot.center().x() - item.width() / 2 + 1, slot.center().y() - item.height() / 2 + 1, item.width(),
                 item.height());
}

QRect ThumbnailGridView::checkboxRect(int row) const {
    const QRect cell = cellRect(row);
    if (cell.isNull())
        return {};
    return static_cast<ThumbnailCellDelegate*>(itemDelegate())->checkboxRect(cell).toAlignedRect();
}

QRect ThumbnailGridView::revealRect(int row) const {
    const QRect cell = cellRect(row);
    if (cell.isNull())
        return {};
    return static_cast<ThumbnailCellDelegate*>(itemDelegate())->revealRect(cell).toAlignedRect();
}

QRect ThumbnailGridView::thumbnailRect(int row) const {
    const QRect cell = cellRect(row);
    if (cell.isNull())
        return {};
    return static_cast<ThumbnailCellDelegate*>(itemDelegate())->thumbRect(cell).toAlignedRect();
}

void ThumbnailGridView::scrollToKey(const QString& key) {
    if (!model_)
        return;
    const int row = model_->indexOfKey(key);
    // A key that isn't in the list leaves the view where it is.
    if (row >= 0)
        scrollTo(model_->index(row), QAbstractItemView::EnsureVisible);
}

void ThumbnailGridView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // Reported on a later turn: the receiver may change the model.
    platform::MainThread::post(this, [this] {
        // The model may have been taken away or the grid hidden between the paint and this turn.
        if (!model_ || !isVisible())
            return;
        QStringList appeared;
        const QRect area = viewport()->rect();
        for (int r = 0; r < model_->rowCount(); ++r) {
            if (!visualRect(model_->index(r)).intersects(area))
                continue;
            const QString key = model_->rowAt(r).key;
            if (!appeared_.contains(key)) {
                // Remembered until the model is reset, so scrolling a cell away and back doesn't
                // report it twice. It is noted before the signal goes out, so a repaint caused by
                // the receiver finds nothing new.
                appeared_.insert(key);
                appeared.append(key);
            }
        }
        if (!appeared.isEmpty())
            emit rowsAppeared(appeared);
    });
}

void ThumbnailGridView::setHovered(int row, bool overReveal) {
    // Called for each pointer move; only a change of row or of the button's highlight costs a
    // repaint, and then just of the cell left and the cell entered.
    if (row == hoveredRow_ && overReveal == hoveringReveal_)
        return;
    const int old = hoveredRow_;
    hoveredRow_ = row;
    hoveringReveal_ = overReveal;
    if (old >= 0)
        viewport()->update(cellRect(old));
    if (row >= 0)
        viewport()->update(cellRect(row));
}

void ThumbnailGridView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // indexAt() can answer for the gap around a cell, since the gap belongs to the slot. The test
    // against the cell itself makes the gap count as no row.
    const int row = index.isValid() && cellRect(index.row()).contains(pos) ? index.row() : -1;
    setHovered(row, row >= 0 && revealRect(row).contains(pos));
}

void ThumbnailGridView::leaveEvent(QEvent* event) {
    setHovered(-1, false);
    QListView::leaveEvent(event);
}

void ThumbnailGridView::mousePressEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    // Just the row is kept, not the part pressed: the place of the release decides between box,
    // reveal button and cell. The base class isn't called, so Qt's own press handling doesn't run.
    pressedRow_ = index.isValid() && cellRect(index.row()).contains(pos) ? index.row() : -1;
    setFocus(Qt::MouseFocusReason);
    event->accept();
}

void ThumbnailGridView::mouseReleaseEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    const int row = pressedRow_;
    // Cleared before any signal, so each press is used up by one release, whatever the receivers
    // do.
    pressedRow_ = -1;
    if (!model_ || row < 0 || !cellRect(row).contains(pos) || event->button() != Qt::LeftButton)
        return;
    // A copy, so key and path stay valid even if a receiver resets the model.
    const ResultRow r = model_->rowAt(row);
    // The box is tested first and uses up the click even when the item isn't checkable, so a click
    // on the mark doesn't open the cell.
    if (checkboxRect(row).adjusted(-4, -4, 4, 4).contains(pos)) {
        if (r.checkable)
            emit checkToggled(row, r.key, CustomCheckbox::nextValue(r.checked, false));
        return;
    }
    // Acts only while the button is showing; otherwise a click at that place counts as one on the
    // cell.
    if (hoveredRow_ == row && r.revealable && revealRect(row).contains(pos)) {
        platform::Workspace::shared().revealInFileManager(r.path);
        emit revealed(r.path);
        return;
    }
    emit cellClicked(row, r.key);
}

// The release that follows acts as well, so a double click on a box emits checkToggled twice.
void ThumbnailGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    // No double-click action: the second press counts as a press.
    mousePressEvent(event);
}

void ThumbnailGridView::keyPressEvent(QKeyEvent* event) {
    // The four functions are matched by position: up, down, toggle, activate.
    if (arrowKeys_ && pageRowKey(this, model_, event,
                                 {[this] { emit upPressed(); }, [this] { emit downPressed(); },
                                  [this] { emit togglePressed(); }, [this] { emit activatePressed(); }}))
        return;
    // Keys not taken here go on to the parent widget; QListView's own key handling is not called.
    event->ignore();
}

void ThumbnailGridView::focusInEvent(QFocusEvent* event) {
    QListView::focusInEvent(event);
    // A page that moves its own focused item: after Qt has told of the
    // grid, that item is told.
    if (arrowKeys_)
        tellActiveRowSoon(this, [this] { return model_; });
}


}  // namespace ui::results
