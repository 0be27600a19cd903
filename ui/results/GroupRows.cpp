/*
 * Paints and drives the lists of groups and files. RowModel asks the owner's callbacks for a row
 * whenever it is needed and itself keeps just a row count and a key index. RowDelegate works out
 * one geometry that painting, hit tests and the overlay buttons share, and RowList turns mouse and
 * key input into signals carrying a row and its key. The hovered row is shared state: it decides
 * the highlight, a file row's layout and the place of the buttons. When the owner's data changes,
 * reload() or refresh() has to follow, so that count, index and hover match it again.
 */
#include "ui/results/GroupRows.h"

#include "ui/Helpers.h"

#include "ui/Checkbox.h"
#include "ui/FileIcons.h"
#include "ui/HoverButton.h"
#include "ui/InUseMark.h"
#include "ui/KitTheme.h"
#include "ui/Accessibility.h"
#include "ui/ListKeys.h"
#include "ui/Popover.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"
#include "ui/ThumbnailProvider.h"
#include "ui/ThumbnailView.h"
#include "ui/results/ResultsList.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

namespace grouprows {

namespace {

constexpr int kGroupThumb = 44;
constexpr int kFileThumb = 32;
constexpr int kButton = 22;

QFont bodyFont(const QWidget* w) { return ui::kitFont(w); }
QFont captionFont(const QWidget* w) { return ui::scaledFont(w, 11); }
QFont caption2Font(const QWidget* w) { return ui::scaledFont(w, 10); }

QImage rootIcon() {
    // Made on the first call and kept, so painting an empty group does not ask the provider again.
    static const QImage icon =
        ThumbnailProvider::shared().icon(ui::workspaceIconFacts(QStringLiteral("/")), QSizeF(kGroupThumb, kGroupThumb));
    return icon;
}

// A count in a small rounded pill: accent when highlighted.
qreal paintPill(QPainter* p, QPointF topLeft, const QString& text, bool highlighted, const QFont& font,
                const ui::KitTheme& theme) {
    const QFontMetricsF fm(font);
    // Six pixels of padding on each side, with a floor of 18: text 5 wide would give 17 and gets
    // 18, text 20 wide gives 32. The width is returned so the caller can place the next pill.
    const qreal w = std::max<qreal>(18, fm.horizontalAdvance(text) + 12);
    const QRectF r(topLeft, QSizeF(w, fm.height() + 4));
    p->setPen(Qt::NoPen);
    p->setBrush(highlighted ? ui::withOpacity(theme.accent, 0.25) : ui::withOpacity(theme.primary, 0.08));
    p->drawPath(ui::roundedRect(r, 4));
    p->setPen(highlighted ? theme.accent : theme.primary);
    p->setFont(font);
    p->drawText(r, Qt::AlignCenter, text);
    return w;
}

}  // namespace

// ---- model ---------------------------------------------------------------------------

RowModel::RowModel(std::function<int()> count, std::function<QString(int)> key, std::function<RowData(int)> row,
                   QObject* parent)
    : QAbstractListModel(parent), count_(std::move(count)), key_(std::move(key)), row_(std::move(row)) {}

// Reports the count taken at the last reset, not the source's present one, because a view must not
// see the number change outside a model reset. A valid parent has no children: the list is flat.
int RowModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : rows_; }

QVariant RowModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_)
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return row_(index.row()).title;
    case Qt::AccessibleTextRole: {
        // The name and the figures the row shows: a group its count and
        // total, a file its size and date, and whether it is ticked.
        const RowData r = row_(index.row());
        // totalCount tells the kinds apart, since fileRow() leaves it at 0.
        if (r.totalCount > 0)
            return ui::spokenRow(r.title,
                                 {QStringLiteral("%1 files, %2 selected").arg(r.totalCount).arg(r.selectedCount), r.sizeText},
                                 ui::RowTick::none);
        QStringList figures{r.sizeText, r.dateText};
        if (r.inUse != platform::FilesInUse::Use::none)
            figures << platform::FilesInUse::reason(r.inUse);
        // The tick is read through the check state role, so a file that refuses the choice is not
        // spoken as merely unticked.
        return ui::spokenRow(r.title, figures, ui::rowTickOf(data(index, Qt::CheckStateRole)));
    }
    case Qt::CheckStateRole: {
        const RowData r = row_(index.row());
        // An empty value means "no check box"; flags() relies on it to decide whether the row is
        // checkable.
        if (r.totalCount > 0 || platform::FilesInUse::refusesChoice(r.inUse))
            return {};
        return r.checked ? Qt::Checked : Qt::Unchecked;
    }
    case Qt::ToolTipRole:
        // Why a file in use cannot be chosen (or a download left behind is
        // no download in progress), where the person asks.
        return platform::FilesInUse::reason(row_(index.row()).inUse);
    default:
        return {};
    }
}

Qt::ItemFlags RowModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // Rows are not selectable for the view; the highlighted one comes from RowData::active
    // instead.
    return data(index, Qt::CheckStateRole).isValid() ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::ItemIsEnabled;
}

// Takes the count and the keys anew between the begin and end calls, so views never see one
// without the other. Should two rows share a key, the later one wins in the index.
void RowModel::reset() {
    beginResetModel();
    rows_ = count_();
    index_.clear();
    index_.reserve(rows_);
    for (int i = 0; i < rows_; ++i)
        index_.insert(key_(i), i);
    endResetModel();
}

// For changed texts or ticks under unchanged keys: with an equal count the key index is not
// rebuilt, so rows that were swapped or replaced need reset(). showFiles() makes that choice by
// comparing paths. A different count falls back to a reset.
void RowModel::refresh() {
    if (rows_ != count_()) {
        reset();
        return;
    }
    // An empty list has no first or last index to report.
    if (rows_ > 0)
        emit dataChanged(index(0), index(rows_ - 1));
}

// ---- delegate ------------------------------------------------------------------------

RowDelegate::RowDelegate(RowList* list) : QStyledItemDelegate(list), list_(list) {}

// The sums added at the end are the margins geometry() takes off again: 12 inside and 8 outside
// for a group, 16 and 6 for a file. With a body line of 16 and a small line of 12, a group's text
// needs 38, the thumbnail's 44 wins and the row is 64 high. Change both methods together.
int RowDelegate::rowHeight() const {
    const QFontMetrics body(bodyFont(list_));
    if (list_->kind() == RowKind::group) {
        const int text = body.height() + 6 + QFontMetrics(caption2Font(list_)).height() + 4;
        return std::max(kGroupThumb, text) + 12 + 8;
    }
    const int text = body.height() + 2 + QFontMetrics(captionFont(list_)).height();
    return std::max(kFileThumb, text) + 16 + 6;
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const { return {0, rowHeight()}; }

// Results are in the coordinates of cell, and rectangles a kind does not use stay empty: a group
// has no checkbox, folder, date or reveal, a file no pills. The hovering flag matters to file rows
// only.
RowDelegate::Geometry RowDelegate::geometry(const QRect& cell, const RowData& row, bool hovering) const {
    Geometry g;
    const QFontMetricsF body(bodyFont(list_));
    if (list_->kind() == RowKind::group) {
        g.content = QRectF(cell).adjusted(6, 4, -6, -4);
        const QRectF inner = g.content.adjusted(8, 6, -8, -6);
        g.thumbnail = QRectF(inner.left(), inner.center().y() - kGroupThumb / 2.0, kGroupThumb, kGroupThumb);
        const QFontMetricsF cap(captionFont(list_));
        // The right column fits the total's text but is never narrower than the ignore button
        // centred below it.
        const qreal rightWidth = std::max<qreal>(kButton, cap.horizontalAdvance(row.sizeText));
        const QRectF right(inner.right() - rightWidth, inner.top(), rightWidth, inner.height());
        const qreal textHeight = cap.height() + 2 + kButton;
        const qreal top = right.center().y() - textHeight / 2;
        g.size = QRectF(right.left(), top, rightWidth, cap.height());
        g.ignore = QRectF(right.center().x() - kButton / 2.0, top + cap.height() + 2, kButton, kButton);
        const qreal textLeft = g.thumbnail.right() + 10;
        const qreal textRight = right.left() - 10;
        // The 4 matches the padding paintPill() adds to the text height; if they differ, the pills
        // no longer sit centred with the title.
        const qreal pillHeight = QFontMetricsF(caption2Font(list_)).height() + 4;
        const qreal block = body.height() + 6 + pillHeight;
        const qreal y = inner.center().y() - block / 2;
        g.title = QRectF(textLeft, y, std::max<qreal>(0, textRight - textLeft), body.height());
        g.pills = QRectF(textLeft, y + body.height() + 6, std::max<qreal>(0, textRight - textLeft), pillHeight);
        return g;
    }
    const QRectF r = QRectF(cell).adjusted(4, 3, -4, -3);
    g.checkbox = QRectF(r.left(), r.center().y() - 9, 18, 18);
    g.content = QRectF(g.checkbox.right() + 8, r.top(), r.right() - g.checkbox.right() - 8, r.height());
    const QRectF inner = g.content.adjusted(8, 8, -8, -8);
    g.thumbnail = QRectF(inner.left(), inner.center().y() - kFileThumb / 2.0, kFileThumb, kFileThumb);
    // The columns give way on a narrow pane so the name keeps some room.
    const qreal sizeWidth = std::max<qreal>(70, std::min<qreal>(90, inner.width() * 0.18));
    const qreal dateWidth = std::max<qreal>(90, std::min<qreal>(140, inner.width() * 0.26));
    g.size = QRectF(inner.right() - sizeWidth, inner.top(), sizeWidth, inner.height());
    g.date = QRectF(g.size.left() - dateWidth, inner.top(), dateWidth, inner.height());
    const qreal textLeft = g.thumbnail.right() + 6;
    const qreal textRight = g.date.left() - 12;
    const QFontMetricsF cap(captionFont(list_));
    const qreal block = body.height() + 2 + cap.height();
    const qreal y = inner.center().y() - block / 2;
    const QRectF nameLine(textLeft, y, std::max<qreal>(0, textRight - textLeft), body.height());
    // The ignore button's room at the end of the name line is kept even without hover.
    g.ignore = QRectF(nameLine.right() - kButton, nameLine.center().y() - kButton / 2.0, kButton, kButton);
    // The reveal button takes room only while it is shown.
    g.reveal = hovering ? QRectF(g.ignore.left() - kButton - 2, g.ignore.top(), kButton, kButton) : QRectF();
    // With the name line ending at 300, ignore starts at 278 and the title ends at 274. Under the
    // pointer reveal starts at 254, so the title ends at 250 and is elided sooner.
    const qreal titleRight = (hovering ? g.reveal.left() : g.ignore.left()) - 4;
    // On a very narrow pane the columns can pass the text's left edge; the clamp keeps the width
    // from going negative.
    g.title = QRectF(textLeft, y, std::max<qreal>(0, titleRight - textLeft), body.height());
    g.folder = QRectF(textLeft, y + body.height() + 2, std::max<qreal>(0, textRight - textLeft), cap.height());
    return g;
}

void RowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // rowAt() checks the source's present count, so a repaint between a change of the source and
    // the reload gets an empty row instead of reading past the end.
    const RowData row = list_->rowModel()->rowAt(index.row());
    const bool hovering = list_->hoveredRow() == index.row();
    const Geometry g = geometry(option.rect, row, hovering);
    const ui::KitTheme theme = ui::KitTheme::of(option.palette);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::SmoothPixmapTransform);
    const QFont body = bodyFont(list_);
    if (list_->kind() == RowKind::group) {
        HoverHighlight{row.active, false, 6}.paint(p, g.content, theme, hovering);
        if (row.thumbPath.isEmpty()) {
            // A group without files, which grouping never makes.
            if (list_->emptyGroupSymbol().isEmpty())
                ThumbnailView::paint(*p, g.thumbnail, rootIcon(), ThumbnailView::Mode::fill, 6);
            else
                ui::Symbols::paint(p, list_->emptyGroupSymbol(), g.thumbnail, theme.secondary);
        } else {
            const QImage thumb = list_->thumbnails_->imageFor(row.key, row.thumbPath);
            // Without an image the place stays blank; the loader's rowChanged signal repaints the
            // row later.
            if (!thumb.isNull())
                ThumbnailView::paint(*p, g.thumbnail, thumb, ThumbnailView::Mode::fit, 6);
        }
        p->setFont(body);
        p->setPen(theme.primary);
        p->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(body).elidedText(singleLine(row.title), Qt::ElideRight, int(g.title.width())));
        const QFont pill = caption2Font(list_);
        // Selected count first, then the total, 6 pixels after it: a first pill 18 wide puts the
        // second at 24.
        const qreal w = paintPill(p, g.pills.topLeft(), QString::number(row.selectedCount), row.selectedCount > 0,
                                  pill, theme);
        paintPill(p, g.pills.topLeft() + QPointF(w + 6, 0), QString::number(row.totalCount), false, pill, theme);
        p->setFont(captionFont(list_));
        p->setPen(theme.secondary);
        p->drawText(g.size, Qt::AlignCenter, row.sizeText);
    } else {
        // A file that refuses the choice shows its symbol where the box would be, matching the
        // press handler, which ignores the box for such a file.
        if (!platform::FilesInUse::refusesChoice(row.inUse))
            CustomCheckbox::paint(p, g.checkbox, row.checked, false, 5, false, theme);
        else
            ui::Symbols::paint(p, ui::inUseSymbol(row.inUse), g.checkbox.adjusted(1, 1, -1, -1), theme.secondary);
        HoverHighlight{row.active, false, 8}.paint(p, g.content, theme, hovering);
        const QImage thumb = list_->thumbnails_->imageFor(row.key, row.thumbPath);
        if (!thumb.isNull())
            ThumbnailView::paint(*p, g.thumbnail, thumb, ThumbnailView::Mode::fit, 6);
        p->setFont(body);
        p->setPen(theme.primary);
        p->drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(body).elidedText(singleLine(row.title), Qt::ElideRight, int(g.title.width())));
        const QFont cap = captionFont(list_);
        p->setFont(cap);
        QRectF folder = g.folder;
        if (const QString mark = ui::inUseMarkPrefix(row.inUse); !mark.isEmpty()) {
            p->setPen(ui::inUseMarkColour(row.inUse, theme));
            p->drawText(folder, Qt::AlignLeft | Qt::AlignVCenter, mark);
            // The path starts where the mark ends. The limit keeps the rectangle valid when the
            // mark is wider than the line: from 100 to 160 with a mark of 80, the left edge stops
            // at 160 and the path gets width 0.
            folder.setLeft(std::min(folder.right(), folder.left() + QFontMetricsF(cap).horizontalAdvance(mark)));
        }
        p->setPen(theme.secondary);
        p->drawText(folder, Qt::AlignLeft | Qt::AlignVCenter,
                    pathForRow(row.folder, QFontMetrics(cap), int(folder.width())));
        p->setFont(body);
        p->drawText(g.date, Qt::AlignRight | Qt::AlignVCenter,
                    QFontMetrics(body).elidedText(row.dateText, Qt::ElideRight, int(g.date.width())));
        // Elided on the left, so the end of the size text stays readable.
        p->drawText(g.size, Qt::AlignRight | Qt::AlignVCenter,
                    QFontMetrics(body).elidedText(row.sizeText, Qt::ElideLeft, int(g.size.width())));
    }
    p->restore();
}

// ---- list ----------------------------------------------------------------------------

RowList::RowList(RowKind kind, RowModel* model, QWidget* parent)
    : QListView(parent), kind_(kind), model_(model), delegate_(new RowDelegate(this)) {
    const int side = kind == RowKind::group ? kGroupThumb : kFileThumb;
    thumbnails_ = new ThumbnailRowLoader(QSizeF(side, side), nullptr, this);
    // The loader names a key, not a row, because rows may have moved since the request; a key that
    // is gone gives -1 and is ignored.
    connect(thumbnails_, &ThumbnailRowLoader::rowChanged, this, [this](const QString& key) {
        const int row = rowOfKey(key);
        if (row >= 0)
            update(model_->index(row));
    });
    setModel(model_);
    setItemDelegate(delegate_);
    ui::results::setUpPaintedRows(this);
    // One Tab stop: the arrows move the current row, Space ticks a file,
    // Return does what a click on the row does.
    setAccessibleName(QStringLiteral("Results"));
    ui::ListKeys::forItemView(
        this,
        [this](int row) {
            // Space obeys the same refusal as a click on the box, so neither way can tick such a
            // file.
            if (kind_ == RowKind::file && !platform::FilesInUse::refusesChoice(model_->rowAt(row).inUse))
                emit checkToggled(row, model_->rowAt(row).key);
        },
        [this](int row) { emit rowClicked(row, model_->rowAt(row).key); });
    if (kind == RowKind::group)
        setViewportMargins(0, 8, 0, 8);

    // The kit's buttons, shown over the row under the pointer only; the
    // ignore button confirms with its alert before it acts.
    ignore_ = new IgnoreButton(true, [this] {
        // The key is the one placeOverlay() last stored, read when this callback runs; it is empty
        // while no row carries the buttons.
        if (!overlayKey_.isEmpty())
            emit ignoreRequested(overlayKey_);
    }, viewport());
    ignore_->hide();
    if (kind == RowKind::file) {
        // Made for file lists only, so reveal_ stays null in a group list and has to be tested
        // before use.
        reveal_ = new RevealButton([this] {
            if (!overlayKey_.isEmpty())
                emit revealRequested(overlayKey_);
        }, viewport());
        reveal_->hide();
    }
    // Runs inside every model reset. Old row numbers mean nothing afterwards, so the hover is
    // dropped and the buttons hidden; reload() then restores the hover by key.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        thumbnails_->clear();
        hovered_ = -1;
        placeOverlay();
    });
}

RowList::~RowList() = default;

int RowList::rowOfKey(const QString& key) const { return model_->rowOfKey(key); }

void RowList::scrollToKey(const QString& key) {
    const int row = rowOfKey(key);
    if (row >= 0)
        scrollTo(model_->index(row), QAbstractItemView::EnsureVisible);
}

QRect RowList::rowRect(int row) const { return visualRect(model_->index(row)); }

RowDelegate::Geometry RowList::rowGeometry(int row) const {
    // Passing the hover state makes hit tests and buttons use the same layout the row is painted
    // with.
    return delegate_->geometry(rowRect(row), model_->rowAt(row), hovered_ == row);
}

void RowList::reload() {
    // The source has already changed: the hovered row is found again by its key.
    const QString key = hoveredKey_;
    // The reset handler sets hovered_ to -1, which is why the key is copied first and the hover
    // set only after this call.
    model_->reset();
    const int row = key.isEmpty() ? -1 : rowOfKey(key);
    hovered_ = row;
    hoveredKey_ = row >= 0 ? key : QString();
    // Sent only when the hovered item is gone, with -1 because its old row number may now belong
    // to another. An item that merely moved, say from row 3 to row 2, stays hovered without any
    // signal.
    if (!key.isEmpty() && row < 0)
        emit rowLeft(-1, key);
    viewport()->update();
    placeOverlay();
}

void RowList::refresh() {
    model_->refresh();
    viewport()->update();
    // New texts can shift the buttons: a group's ignore button is centred in a column as wide as
    // its total.
    placeOverlay();
}

// Both fields are updated before any signal, so a slot asking hoveredRow() gets the new row.
// Leaving is announced before entering, and the old key is the stored one, since the source may
// have changed meanwhile.
void RowList::setHovered(int row) {
    if (row == hovered_)
        return;
    const int old = hovered_;
    const QString oldKey = hoveredKey_;
    hovered_ = row;
    hoveredKey_ = row >= 0 ? model_->rowAt(row).key : QString();
    if (old >= 0)
        emit rowLeft(old, oldKey);
    if (row >= 0)
        emit rowEntered(row, hoveredKey_);
    viewport()->update();
    placeOverlay();
}

void RowList::placeOverlay() {
    if (hovered_ < 0 || hovered_ >= model_->rowCount()) {
        ignore_->hide();
        if (reveal_)
            reveal_->hide();
        // With the key cleared, a button callback that still runs finds nothing to act on.
        overlayKey_.clear();
        return;
    }
    const RowDelegate::Geometry g = rowGeometry(hovered_);
    overlayKey_ = model_->rowAt(hovered_).key;
    // Widgets need whole pixels; rounding outwards covers the full rectangle, so one from 10.5 to
    // 32.5 becomes 10 to 33.
    ignore_->setGeometry(g.ignore.toAlignedRect());
    ignore_->show();
    if (reveal_) {
        reveal_->setGeometry(g.reveal.toAlignedRect());
        // rowGeometry() treats this row as hovered, which is what gives reveal a rectangle at all.
        reveal_->setVisible(!g.reveal.isEmpty());
    }
}

void RowList::mouseMoveEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    setHovered(index.isValid() ? index.row() : -1);
    QListView::mouseMoveEvent(event);
}

// Only remembers what was pressed; the signal waits for the release. The base class is not called,
// so the view's own selection and current row handling stays out of mouse clicks.
void RowList::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    pressed_ = event->button() == Qt::LeftButton && index.isValid() ? index.row() : -1;
    // The box's hit area is 3 pixels larger on each side, 24 by 24 for a box of 18. On a file that
    // refuses the choice, a press there counts as a click on the row.
    pressedCheckbox_ = pressed_ >= 0 && kind_ == RowKind::file &&
                       !platform::FilesInUse::refusesChoice(model_->rowAt(pressed_).inUse) &&
                       rowGeometry(pressed_).checkbox.adjusted(-3, -3, 3, 3).contains(event->position());
    event->accept();
}

void RowList::mouseReleaseEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    const int row = pressed_;
    // Cleared before any signal, so a slot that reloads the list leaves no stale press behind.
    pressed_ = -1;
    // Press and release must fall on the same row; dragging to another one cancels the click.
    if (row < 0 || !index.isValid() || index.row() != row || event->button() != Qt::LeftButton)
        return;
    const QString key = model_->rowAt(row).key;
    // Where the press began decides: sliding off the box within the row still toggles it.
    if (pressedCheckbox_)
        emit checkToggled(row, key);
    else
        emit rowClicked(row, key);
}

// Qt sends the second press of a quick pair as a double click; treating it as a press lets two
// fast clicks on a box toggle it twice.
void RowList::mouseDoubleClickEvent(QMouseEvent* event) { mousePressEvent(event); }

void RowList::leaveEvent(QEvent* event) {
    // Moving onto the overlay buttons is no leaving.
    const QPoint local = viewport()->mapFromGlobal(QCursor::pos());
    if (!viewport()->rect().contains(local))
        setHovered(-1);
    QListView::leaveEvent(event);
}

void RowList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Rectangles depend on the row's width, so the buttons have to follow it.
    placeOverlay();
}

void RowList::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    // Scrolling moves the rows under a resting pointer without a mouse move, so the hovered row is
    // looked up again.
    const QModelIndex index = indexAt(viewport()->mapFromGlobal(QCursor::pos()));
    setHovered(index.isValid() && underMouse() ? index.row() : -1);
    // Needed even if the hovered row is still the same: setHovered() then returns early, though
    // the row has moved.
    placeOverlay();
}

}  // namespace grouprows
