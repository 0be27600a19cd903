/*
 * Draws and drives the rows of two lists: the junk items, and the parts that one item covers. The
 * models hold the row data, the delegates paint it, and JunkHoverListView turns pointer and key
 * input into a hovered row and into rowClicked and checkboxClicked. Ticks and sizes are not stored
 * with the rows but asked of JunkCleanupVM while painting, so a dataChanged from refreshAll is
 * enough to show a change. Row geometry comes from small helpers and static rect functions that
 * painting and button placement share, so an offset changed in one place has to agree with the
 * others. Icons for both lists go through one cache in junkIcon, which prepareJunkIcons fills
 * ahead of the first paint.
 */
#include "features/junk/JunkRows.h"

#include "platform/MainThread.h"
#include "platform/WorkPool.h"
#include "ui/Checkbox.h"
#include "ui/InUseMark.h"
#include "ui/Accessibility.h"
#include "ui/ListKeys.h"
#include "ui/FileIcons.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PlainText.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <cmath>

using namespace junk;

namespace {

// The junk row: checkbox at 12, the inner stack 8 further (icon, text,
// columns), 12 more at the trailing edge.
constexpr int kRowBox = 18;
constexpr int kRowIcon = 28;
// Width of the date column and of the size column, in the junk list and in the detail rows alike.
constexpr int kColumn = 120;

// The sum is 86: text starts 86 pixels into the row. paint() adds up the same offsets for the
// icon, which starts at 46, so a change here belongs there too.
int rowTextLeft(const QRect& r) { return r.left() + 12 + kRowBox + 8 + 8 + kRowIcon + 12; }
int rowContentRight(const QRect& r) { return r.right() - 8 - 12; }
// Works back from the trailing edge over the size column, a gap of 12 and the date column. A row
// 800 wide at x 0 has right() 799, so content ends at 779, dates start at 527 and sizes at 659.
int rowDateLeft(const QRect& r) { return rowContentRight(r) - kColumn - 12 - kColumn; }

QFont footnoteFont(const QWidget* w) { return ui::scaledFont(w, 10); }
QFont captionFont(const QWidget* w) { return ui::scaledFont(w, 10); }

// The save and restore keep the rounded clip from cutting off whatever the delegate paints next.
void drawIcon(QPainter* p, const QRectF& rect, const QIcon& icon, qreal radius) {
    p->save();
    QPainterPath clip = ui::roundedRect(rect, radius);
    p->setClipPath(clip);
    // Asks for the pixmap at the device's pixel ratio so that icons stay sharp on scaled screens;
    // a painter without a device counts as 1.
    const qreal dpr = p->device() ? p->device()->devicePixelRatioF() : 1.0;
    const QPixmap pm = icon.pixmap(rect.size().toSize(), dpr);
    p->drawPixmap(rect.toRect(), pm);
    p->restore();
}

// Draws one line, centred vertically and shortened to the width of the rectangle. The elision is
// measured with the same font that is set on the painter; with another one the text could overrun
// its column.
void drawText(QPainter* p, const QRect& rect, const QString& text, const QFont& font, const QColor& color,
              Qt::Alignment align, Qt::TextElideMode elide = Qt::ElideRight) {
    p->setFont(font);
    p->setPen(color);
    // Names from disk: a direction override in one cannot make it pose as another.
    const QString shown = QFontMetrics(font).elidedText(singleLine(text), elide, rect.width());
    p->drawText(rect, int(align | Qt::AlignVCenter) | Qt::TextSingleLine, shown);
}

}  // namespace

// ---- DotProgress20 ----------------------------------------------------------------

DotProgress20::DotProgress20(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void DotProgress20::setProgress(double progress01) {
    // Progress may be reported far more often than it changes; an equal value costs no repaint.
    if (progress_ == progress01)
        return;
    progress_ = progress01;
    update();
}

// NaN and infinity light nothing. The clamp comes before the cast because converting a double
// outside the range of int is undefined. For example 0.33 gives 6.6 and so 7 dots, and 1.4 gives
// 28, held to 20.
int DotProgress20::litCount(double progress01) {
    if (!std::isfinite(progress01))
        return 0;
    const double n = std::round(progress01 * 20.0);  // halves away from zero
    return static_cast<int>(std::clamp(n, 0.0, 20.0));
}

// Twenty dots of 4 with nineteen gaps of 4 make 156 by 4, which matches the step of 8 in
// paintEvent: the last dot starts at 152.
QSize DotProgress20::sizeHint() const { return QSize(20 * 4 + 19 * 4, 4); }

void DotProgress20::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor secondary = ui::KitTheme::of(this).secondary;
    const int lit = litCount(progress_);
    const qreal y = (height() - 4) / 2.0;
    for (int i = 0; i < 20; ++i) {
        p.setBrush(ui::withOpacity(secondary, i < lit ? 0.9 : 0.18));
        p.drawEllipse(QRectF(i * 8.0, y, 4, 4));
    }
}

// ---- JunkHoverListView -------------------------------------------------------------

JunkHoverListView::JunkHoverListView(QWidget* parent) : QListView(parent) {
    // Without tracking, Qt sends move events only while a button is held, and hovering would go
    // unnoticed.
    setMouseTracking(true);
    viewport()->setMouseTracking(true);
    // The ticks belong to JunkCleanupVM, so the view's own selection is switched off and cannot
    // disagree with them.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The view then takes one size hint for all rows, which keeps long lists quick to lay out but
    // requires the rows of one list to be equally high.
    setUniformItemSizes(true);
    setFrameShape(QFrame::NoFrame);
    // One Tab stop: Space is a click on the current row's checkbox, Return
    // a click on the row.
    setAccessibleName(QStringLiteral("Items found"));
    ui::ListKeys::forItemView(
        this, [this](int row) { emit checkboxClicked(row); }, [this](int row) { emit rowClicked(row); });
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_Hover);
}

// The widget becomes a child of the viewport, so the rectangles from `place` are in the same
// coordinates as visualRect() and the viewport owns it from here on. It stays hidden until a row
// is hovered.
void JunkHoverListView::setRowActions(QWidget* actions, std::function<QRect(const QRect&, int)> place,
                                      std::function<void(int)> prepare, std::function<bool()> frozen) {
    actions_ = actions;
    place_ = std::move(place);
    prepare_ = std::move(prepare);
    frozen_ = std::move(frozen);
    if (actions_) {
        actions_->setParent(viewport());
        actions_->hide();
    }
}

// Called by a delegate from within paint, once for each time the row is painted, so the callback
// has to put up with repeats for the same row.
void JunkHoverListView::noteRowPainted(int row) const {
    if (rowShown_)
        rowShown_(row);
}

// The one place where the hovered row changes. A row past the end of the model becomes -1, meaning
// none, and while frozen_ holds the call changes nothing, so the actions stay on their row.
void JunkHoverListView::setHovered(int row) {
    if (frozen_ && frozen_())
        return;
    if (row >= (model() ? model()->rowCount() : 0))
        row = -1;
    const int old = hovered_;
    hovered_ = row;
    // Only the row left and the row entered are redrawn. The old value may be -1 or, from
    // refreshHover(), -2; neither has a rectangle to update.
    if (old != row) {
        if (old >= 0 && model())
            viewport()->update(visualRect(model()->index(old, 0)));
        if (row >= 0 && model())
            viewport()->update(visualRect(model()->index(row, 0)));
    }
    // Runs even if the row is the same as before, since its rectangle or the item in it may have
    // changed.
    if (!actions_)
        return;
    if (row < 0 || !place_) {
        actions_->hide();
        return;
    }
    // The actions are pointed at the row before they are placed and shown, so they never appear
    // over one row while still set for another.
    if (prepare_)
        prepare_(row);
    const QRect r = place_(visualRect(model()->index(row, 0)), row);
    if (r.isEmpty()) {
        actions_->hide();
        return;
    }
    actions_->setGeometry(r);
    actions_->show();
    actions_->raise();
}

// Finds the hovered row from the cursor's position rather than from an event, for the cases where
// the rows move under a still pointer. underMouse() rules out a pointer that is within the
// viewport's area but over something covering it.
void JunkHoverListView::trackPointer() {
    const QPoint pos = viewport()->mapFromGlobal(QCursor::pos());
    if (!viewport()->rect().contains(pos) || !underMouse()) {
        setHovered(-1);
        return;
    }
    // Below the last row indexAt() returns an invalid index whose row is -1, which clears the
    // hover.
    setHovered(indexAt(pos).row());
}

// A hovered row keeps its number, even if another item now stands there, and setHovered() sets the
// actions for that item; with no hovered row the pointer decides. The value -2 equals no row and
// not -1 either, so setHovered() sees a change and redraws the row.
void JunkHoverListView::refreshHover() {
    const int row = hovered_;
    hovered_ = -2;  // forces the actions to be placed again
    if (row >= 0)
        setHovered(row);
    else
        trackPointer();
}

void JunkHoverListView::mouseMoveEvent(QMouseEvent* e) {
    setHovered(indexAt(e->position().toPoint()).row());
    QListView::mouseMoveEvent(e);
}

bool JunkHoverListView::viewportEvent(QEvent* e) {
    if (e->type() == QEvent::Leave) {
        // Moving onto the row's own buttons is not leaving the row.
        if (!(actions_ && actions_->isVisible() && actions_->geometry().contains(viewport()->mapFromGlobal(QCursor::pos()))))
            setHovered(-1);
    }
    return QListView::viewportEvent(e);
}

void JunkHoverListView::scrollContentsBy(int dx, int dy) {
    // The base class goes first: trackPointer() needs the rows at their new positions.
    QListView::scrollContentsBy(dx, dy);
    trackPointer();
}

void JunkHoverListView::resizeEvent(QResizeEvent* e) {
    QListView::resizeEvent(e);
    refreshHover();
}

// A left press is only remembered here and judged on release. It does not reach the base class, so
// the view's own pressed and clicked signals do not fire for it; other buttons are handled as
// usual.
void JunkHoverListView::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QListView::mousePressEvent(e);
        return;
    }
    const QModelIndex index = indexAt(e->position().toPoint());
    pressed_ = index.isValid() ? index.row() : -1;
    // Without a checkboxRect_ function no press or release counts as on the box, and a click
    // anywhere is a row click.
    pressedOnBox_ = index.isValid() && checkboxRect_ && checkboxRect_(visualRect(index)).contains(e->position());
}

void JunkHoverListView::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) {
        QListView::mouseReleaseEvent(e);
        return;
    }
    const QModelIndex index = indexAt(e->position().toPoint());
    const int row = index.isValid() ? index.row() : -1;
    // Taking the value and leaving -1 means each press serves one release at most. A drag that
    // ends on another row, or off the rows, is no click.
    const int pressed = std::exchange(pressed_, -1);
    if (row < 0 || row != pressed)
        return;
    // Pressed and released on the box is a checkbox click. Released beside the box on the same row
    // is a row click, wherever in the row the press was. Pressed beside the box but released on it
    // reports nothing.
    const bool onBox = checkboxRect_ && checkboxRect_(visualRect(index)).contains(e->position());
    if (onBox && pressedOnBox_)
        emit checkboxClicked(row);
    else if (!onBox)
        emit rowClicked(row);
}

// Qt sends press, release, double click, release. If the double click were not recorded as a
// press, the second release would find pressed_ at -1 and be dropped.
void JunkHoverListView::mouseDoubleClickEvent(QMouseEvent* e) {
    // A double click is two clicks here; the second one comes as a press.
    mousePressEvent(e);
}

// ---- the junk list ------------------------------------------------------------

JunkItemListModel::JunkItemListModel(JunkCleanupVM* vm, QObject* parent) : QAbstractListModel(parent), vm_(vm) {}

// Picks the mildest signal that fits. The same ids in the same order only redraw; an equal count
// in another order is a layout change; a different count is a full reset, which also drops the
// view's current row.
void JunkItemListModel::setRows(JunkCleanupVM::VisibleRows rows) {
    const std::vector<const JunkItem*>& old = rows_.rows;
    // Compared by id and not by pointer, since a new list holds the same items at other addresses.
    // `old` refers into rows_, so it is read only before rows_ is replaced.
    const bool sameRows = rows.rows.size() == old.size() &&
                          std::equal(rows.rows.begin(), rows.rows.end(), old.begin(),
                                     [](const JunkItem* a, const JunkItem* b) { return a->id == b->id; });
    // Holds on to the list behind the old rows until the model has let go of them and the views
    // have been told; only then, at the end, is it handed to release().
    JunkCleanupVM::ItemList oldSource = rows_.source;
    if (sameRows) {
        rows_ = std::move(rows);
        refreshAll();
    } else if (rows.rows.size() == old.size()) {
        emit layoutAboutToBeChanged();
        rows_ = std::move(rows);
        emit layoutChanged();
    } else {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    JunkCleanupVM::release(std::move(oldSource));
}

// Null for a row out of range, which the callers test. The pointer leads into the list held by
// rows_, so it should not be kept across a setRows().
const JunkItem* JunkItemListModel::itemAt(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.rows.size()))
        return nullptr;
    return rows_.rows[static_cast<size_t>(row)];
}

// A linear search, -1 if the id is not among the rows.
int JunkItemListModel::rowOf(const QUuid& id) const {
    for (size_t i = 0; i < rows_.rows.size(); ++i)
        if (rows_.rows[i]->id == id)
            return static_cast<int>(i);
    return -1;
}

// The list is flat: a valid parent is itself a row and has no children.
int JunkItemListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.rows.size());
}

QVariant JunkItemListModel::data(const QModelIndex& index, int role) const {
    const JunkItem* item = itemAt(index.row());
    if (!item)
        return {};
    if (role == Qt::DisplayRole)
        return item->displayName;
    // An invalid value means that the row has no checkbox, either because the file's use rules out
    // choosing it or because the view model is gone. flags() and the accessible text both go by
    // this answer.
    if (role == Qt::CheckStateRole) {
        if (!vm_ || platform::FilesInUse::refusesChoice(item->inUse))
            return {};
        switch (vm_->selectionState(*item)) {
        case JunkCleanupVM::SelectionState::on: return Qt::Checked;
        case JunkCleanupVM::SelectionState::mixed: return Qt::PartiallyChecked;
        case JunkCleanupVM::SelectionState::off: return Qt::Unchecked;
        }
        return {};
    }
    if (role == Qt::AccessibleTextRole) {
        // As the row shows it: the name, the date and the size, whether it
        // is ticked, and why a file in use cannot be.
        QStringList figures{junkDateText(item->modified)};
        // An item not yet in the size cache is read out as a size of 0, the same as paint() shows.
        if (vm_)
            figures << formatByteCount(vm_->sizeCache().value(item->id, 0));
        if (item->inUse != platform::FilesInUse::Use::none)
            figures << platform::FilesInUse::reason(item->inUse);
        return ui::spokenRow(item->displayName, figures, ui::rowTickOf(data(index, Qt::CheckStateRole)));
    }
    if (role == Qt::ToolTipRole)
        // A file in use says why it cannot be chosen; a folder that holds
        // one, what cleaning it leaves; a download left behind, why it is one.
        return ui::plainToolTip(item->inUse != platform::FilesInUse::Use::none
                                    ? platform::FilesInUse::reason(item->inUse)
                                    : item->detailPath);
    return {};
}

Qt::ItemFlags JunkItemListModel::flags(const QModelIndex& index) const {
    if (!itemAt(index.row()))
        return Qt::NoItemFlags;
    // Checkable exactly when data() gives a tick, so the two cannot drift apart.
    return data(index, Qt::CheckStateRole).isValid() ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable : Qt::ItemIsEnabled;
}

void JunkItemListModel::refreshAll() {
    // With no rows the last index would be row -1, which is not a valid range to announce.
    if (!rows_.rows.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(rows_.rows.size()) - 1, 0));
}

JunkRowDelegate::JunkRowDelegate(JunkCleanupVM* vm, JunkHoverListView* view)
    : QStyledItemDelegate(view), vm_(vm), view_(view) {}

// center() names a whole pixel, and the added 0.5 moves to the middle of it, so the box is centred
// on that point. Being static, it can also be given to setCheckboxRect(), and clicks are then
// tested against the box as painted.
QRectF JunkRowDelegate::checkboxRect(const QRect& row) {
    return QRectF(row.left() + 12, row.center().y() + 0.5 - kRowBox / 2.0, kRowBox, kRowBox);
}

// Repeats the vertical layout of paint() to centre the buttons on the title line, and ends 12
// before the date column. With a title 17 high and a path 13 high the block is 34, so the title
// starts 17 above the row's centre. paint() frees 64 pixels for the buttons; a wider widget would
// cover the title.
QRect JunkRowDelegate::actionsRect(const QRect& row, const QWidget* view, const QSize& actions) {
    const int titleHeight = QFontMetrics(ui::kitFont(view)).height();
    const int pathHeight = QFontMetrics(footnoteFont(view)).height();
    const int top = row.center().y() - (titleHeight + 4 + pathHeight) / 2;
    const int right = rowDateLeft(row) - 12;
    return QRect(right - actions.width(), top + (titleHeight - actions.height()) / 2, actions.width(),
                 actions.height());
}

QRect JunkRowDelegate::popoverAnchor(const QRect& row) {
    return QRect(row.left(), row.top(), rowTextLeft(row) - row.left(), row.height());
}

// The same for every index, as uniform item sizes need. Text lines of 17 and 13 give 17 + 4 + 13 =
// 34, more than the icon's 28, and 24 of padding makes the row 58 high.
QSize JunkRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int titleHeight = QFontMetrics(ui::kitFont(view_)).height();
    const int pathHeight = QFontMetrics(footnoteFont(view_)).height();
    const int content = std::max({titleHeight + 4 + pathHeight, kRowIcon, kRowBox});
    return QSize(option.rect.width(), content + 6 * 2 + 6 * 2);
}

// The cache has no lock and the icons stay in it for the life of the process, so calls belong on
// the GUI thread.
QIcon junkIcon(const std::optional<ui::WorkspaceIconFacts>& facts) {
    // Only the icon theme is read here: the facts came from the worker that
    // listed the row (none: the generic icon).
    static QHash<QString, QIcon> cache;
    const ui::WorkspaceIconFacts f = facts.value_or(ui::WorkspaceIconFacts());
    // Kind and MIME type alone make the key, so two rows that agree in both share one icon
    // whatever their other facts are.
    const QString key = QString::number(int(f.kind)) + QLatin1Char(' ') + f.mimeName;
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    const QIcon icon = ui::workspaceIcon(f);
    cache.insert(key, icon);
    return icon;
}

namespace {
// One icon on each turn: a decode is a few milliseconds.
void drawCommonIcon(size_t i, qreal dpr) {
    using Kind = ui::WorkspaceIconFacts::Kind;
    // Drawn in this order, starting with the folder icon. Anything not listed is decoded when a
    // row first shows it.
    static const std::vector<ui::WorkspaceIconFacts> common{
        {Kind::folder, QString(), {}, {}},
        {Kind::file, QStringLiteral("application/octet-stream"), {}, {}},
        {Kind::file, QStringLiteral("text/x-log"), {}, {}},
        {Kind::file, QStringLiteral("text/plain"), {}, {}},
        {Kind::file, QStringLiteral("application/vnd.sqlite3"), {}, {}},
        {Kind::file, QStringLiteral("application/json"), {}, {}},
    };
    // Ends the chain: the call after the last icon schedules nothing more.
    if (i >= common.size())
        return;
    (void)junkIcon(common[i]).pixmap(QSize(kRowIcon, kRowIcon), dpr);
    // A zero timer returns to the event loop between icons, so input and painting get their turn.
    // With qApp as the context nothing runs once the application object is gone.
    QTimer::singleShot(0, qApp, [i, dpr] { drawCommonIcon(i + 1, dpr); });
}
}  // namespace

// The flag is set only after the check for an application object, so a call that comes too early
// does not use up the single run.
void prepareJunkIcons(const QWidget* view) {
    static bool started = false;
    if (started || !qApp)
        return;
    started = true;
    ui::prepareIconTheme();
    // Read here and passed on by value, because the worker must not touch the widget.
    const qreal dpr = view->devicePixelRatioF();
    // The first icon drawn would load every image decoder plugin, tens of
    // milliseconds on one turn: they are loaded on a worker first.
    platform::workPool()->start([dpr] {
        ui::prepareIconDrawing();
        // Back to the GUI thread, where QPixmap and the unlocked icon cache may be used, and only
        // after the worker has finished its loading.
        platform::MainThread::post(nullptr, [dpr] { drawCommonIcon(0, dpr); });
    });
}

QString junkDateText(const std::optional<QDateTime>& date) {
    return date ? formatDate(date) : QStringLiteral("\u2014");
}

void JunkRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The view has to hold this model directly; behind a proxy the cast gives null and the rows
    // stay blank.
    auto* model = qobject_cast<const JunkItemListModel*>(index.model());
    const JunkItem* item = model ? model->itemAt(index.row()) : nullptr;
    if (!item || !vm_)
        return;
    const QWidget* w = option.widget ? option.widget : view_;
    const ui::KitTheme theme = ui::KitTheme::of(w);
    const QRect r = option.rect;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    const JunkCleanupVM::SelectionState state = vm_->selectionState(*item);
    // A partly chosen item counts as on for the highlight and the box; the separate mixed flag is
    // what tells the two apart.
    const bool on = state != JunkCleanupVM::SelectionState::off;
    HoverHighlight highlight{vm_->focusedID() == item->id, on, 8};
    highlight.paint(p, QRectF(r).adjusted(2, 1, -2, -1), theme, view_ && view_->hoveredRow() == index.row());
    // The same test as in data(): a row that cannot be chosen shows the in-use symbol where its
    // box would be.
    if (!platform::FilesInUse::refusesChoice(item->inUse))
        CustomCheckbox::paint(p, checkboxRect(r), on, state == JunkCleanupVM::SelectionState::mixed, 4, false, theme);
    else
        ui::Symbols::paint(p, ui::inUseSymbol(item->inUse), QRectF(checkboxRect(r)).adjusted(1, 1, -1, -1),
                           theme.secondary);

    const QRectF iconRect(r.left() + 12 + kRowBox + 8 + 8, r.center().y() + 0.5 - kRowIcon / 2.0, kRowIcon, kRowIcon);
    // Items with a location of their own get a desktop icon; the others show the symbol of their
    // category.
    if (item->iconURL || item->url) {
        drawIcon(p, iconRect, junkIcon(item->iconFacts), 6);
    } else {
        // Turns a font size in points into pixels: 20 points at 96 dpi are 20 × 96 / 72, about
        // 26.7. The symbol is then centred in the 28 pixel icon cell.
        const qreal side = ui::scaledFont(w, 20).pointSizeF() * w->logicalDpiY() / 72.0;
        const QRectF symbol(iconRect.center().x() - side / 2, iconRect.center().y() - side / 2, side, side);
        ui::Symbols::paint(p, symbolName(item->category), symbol, theme.secondary);
    }

    const QFont body = ui::kitFont(w);
    const QFont foot = footnoteFont(w);
    const int titleHeight = QFontMetrics(body).height();
    const int pathHeight = QFontMetrics(foot).height();
    const int top = r.center().y() - (titleHeight + 4 + pathHeight) / 2;
    const int left = rowTextLeft(r);
    int titleRight = rowDateLeft(r) - 12;
    // The hover buttons sit at the end of the title line; the title makes room.
    if (view_ && view_->hoveredRow() == index.row())
        titleRight -= 64;
    drawText(p, QRect(left, top, titleRight - left, titleHeight), item->displayName, body, theme.primary,
             Qt::AlignLeft);
    QRect pathRect(left, top + titleHeight + 4, rowDateLeft(r) - 12 - left, pathHeight);
    if (const QString mark = ui::inUseMarkPrefix(item->inUse); !mark.isEmpty()) {
        drawText(p, pathRect, mark, foot, ui::inUseMarkColour(item->inUse, theme), Qt::AlignLeft);
        // The path starts where the mark ends. Held to the right edge, so a mark wider than the
        // line leaves a path rectangle one pixel wide and not a negative width.
        pathRect.setLeft(std::min(pathRect.right(), pathRect.left() + QFontMetrics(foot).horizontalAdvance(mark)));
    }
    // Shortened in the middle, so both the start of the path and its last folder stay readable.
    drawText(p, pathRect, pathForRow(item->detailPath), foot, theme.secondary, Qt::AlignLeft, Qt::ElideMiddle);

    const QRect dateRect(rowDateLeft(r), r.top(), kColumn, r.height());
    const QRect sizeRect(rowContentRight(r) - kColumn, r.top(), kColumn, r.height());
    drawText(p, dateRect, junkDateText(item->modified), body, theme.secondary, Qt::AlignRight);
    drawText(p, sizeRect, formatByteCount(vm_->sizeCache().value(item->id, 0)), body, theme.secondary,
             Qt::AlignRight);
    p->restore();
}

// ---- the detail rows ------------------------------------------------------------

JunkDetailListModel::JunkDetailListModel(QObject* parent) : QAbstractListModel(parent) {}

void JunkDetailListModel::setRows(std::vector<JunkDetailRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int JunkDetailListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// The key for the tick, the size and the reveal button alike. std::get throws for any other kind,
// so a new alternative in JunkDetailRow needs its own branch above it; data() and paint() end in
// the same way.
QByteArray JunkDetailListModel::targetURL(const JunkDetailRow& row) {
    if (const auto* e = std::get_if<JunkDetailEntry>(&row))
        return e->url;
    if (const auto* d = std::get_if<SimDeviceEntry>(&row))
        return d->deviceDir;
    return std::get<LangAppEntry>(row).lprojURL;
}

QVariant JunkDetailListModel::data(const QModelIndex& index, int role) const {
    if (index.row() < 0 || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const JunkDetailRow& row = rows_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        if (const auto* e = std::get_if<JunkDetailEntry>(&row))
            return e->name;
        if (const auto* d = std::get_if<SimDeviceEntry>(&row))
            return d->name;
        return std::get<LangAppEntry>(row).appName;
    }
    return {};
}

void JunkDetailListModel::refreshAll() {
    if (!rows_.empty())
        emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, 0));
}

namespace {
constexpr int kDetailBox = 18;
constexpr int kDetailIcon = 22;
// The sum is 66, with the box at 6 and the icon at 34. paint() repeats these offsets for the icon.
int detailTextLeft(const QRect& r) { return r.left() + 6 + kDetailBox + 10 + kDetailIcon + 10; }
int detailRight(const QRect& r) { return r.right() - 6; }
// As in the junk list but with a gap of 10: in a row 500 wide at x 0, content ends at 493, dates
// start at 243 and sizes at 373.
int detailDateLeft(const QRect& r) { return detailRight(r) - kColumn - 10 - kColumn; }
}  // namespace

// A tick is looked up by item and URL together, so one delegate serves the rows of a single item.
JunkDetailRowDelegate::JunkDetailRowDelegate(JunkCleanupVM* vm, const QUuid& itemID, JunkHoverListView* view)
    : QStyledItemDelegate(view), vm_(vm), itemID_(itemID), view_(view) {}

QRectF JunkDetailRowDelegate::checkboxRect(const QRect& row) {
    return QRectF(row.left() + 6, row.center().y() + 0.5 - kDetailBox / 2.0, kDetailBox, kDetailBox);
}

// Language rows have no date or size, so their button goes to the trailing edge; for the others it
// ends 10 before the date column.
QRect JunkDetailRowDelegate::revealRect(const QRect& row, const JunkDetailRow& data, const QWidget* view,
                                        const QSize& button) {
    int right = std::holds_alternative<LangAppEntry>(data) ? detailRight(row) : detailDateLeft(row) - 10;
    int centreY = row.center().y();
    if (std::holds_alternative<SimDeviceEntry>(data)) {
        // In the name line, above the subtitle.
        const int nameHeight = QFontMetrics(ui::kitFont(view)).height();
        const int subHeight = QFontMetrics(captionFont(view)).height();
        // Goes up to the top of the two lines, then down half a name line. With heights of 17 and
        // 13 the block is 32, so the button is centred 16 - 8 = 8 pixels above the row's centre
        // and the subtitle keeps its full width.
        centreY = row.center().y() - (nameHeight + 2 + subHeight) / 2 + nameHeight / 2;
    }
    return QRect(right - button.width(), centreY - button.height() / 2, button.width(), button.height());
}

// Devices and language folders take two lines, folder entries one. With lines of 17 and 13 that
// gives 32 + 12 = 44 against 22 + 12 = 34, where the icon is the tallest part. As the view uses
// one size for all rows, a list should not mix the two heights.
QSize JunkDetailRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const int body = QFontMetrics(ui::kitFont(view_)).height();
    const int caption = QFontMetrics(captionFont(view_)).height();
    auto* model = qobject_cast<const JunkDetailListModel*>(index.model());
    const bool twoLines = model && index.row() < static_cast<int>(model->rows().size()) &&
                          !std::holds_alternative<JunkDetailEntry>(model->rows()[static_cast<size_t>(index.row())]);
    const int content = std::max({twoLines ? body + 2 + caption : body, kDetailIcon, kDetailBox});
    return QSize(option.rect.width(), content + 12);
}

void JunkDetailRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    auto* model = qobject_cast<const JunkDetailListModel*>(index.model());
    if (!model || !vm_ || index.row() >= static_cast<int>(model->rows().size()))
        return;
    const JunkDetailRow& row = model->rows()[static_cast<size_t>(index.row())];
    // Painting is the sign that a row has come into view, and it reaches the function given to
    // setRowShown(). That function runs in the middle of a paint, so it should only start work and
    // not wait for it.
    if (view_)
        view_->noteRowPainted(index.row());
    const QWidget* w = option.widget ? option.widget : view_;
    const ui::KitTheme theme = ui::KitTheme::of(w);
    const QRect r = option.rect;
    const QByteArray url = JunkDetailListModel::targetURL(row);
    const bool on = vm_->isTargetSelected(itemID_, url);
    const bool hovering = view_ && view_->hoveredRow() == index.row();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    HoverHighlight{false, on, 8}.paint(p, QRectF(r).adjusted(2, 1, -2, -1), theme, hovering);
    CustomCheckbox::paint(p, checkboxRect(r), on, false, 4, false, theme);

    const QRectF iconRect(r.left() + 6 + kDetailBox + 10, r.center().y() + 0.5 - kDetailIcon / 2.0, kDetailIcon,
                          kDetailIcon);
    const QFont body = ui::kitFont(w);
    const QFont caption = captionFont(w);
    const int left = detailTextLeft(r);
    const bool lang = std::holds_alternative<LangAppEntry>(row);
    // Without the date and size columns, a language row's text may run to the trailing edge.
    int textRight = lang ? detailRight(r) : detailDateLeft(r) - 10;
    if (hovering)
        textRight -= 30;  // room for the reveal button

    QString title, subtitle, dateText, sizeText;
    // Devices and applications are listed only as folders.
    std::optional<ui::WorkspaceIconFacts> iconFacts =
        ui::WorkspaceIconFacts{ui::WorkspaceIconFacts::Kind::folder, QString(), {}, {}};
    if (const auto* e = std::get_if<JunkDetailEntry>(&row)) {
        title = e->name;
        iconFacts = e->iconFacts;
        dateText = junkDateText(e->modified);
        // Asked for by the same URL that targetURL() returns for the row, so a size has to be
        // recorded under that URL to show up here.
        sizeText = vm_->detailSizeText(e->url);
    } else if (const auto* d = std::get_if<SimDeviceEntry>(&row)) {
        title = d->name;
        subtitle = d->subtitle();
        dateText = junkDateText(d->modified);
        sizeText = vm_->detailSizeText(d->deviceDir);
    } else {
        const LangAppEntry& a = std::get<LangAppEntry>(row);
        title = a.appName;
        // The folder's own name tells apart rows that belong to the same application.
        subtitle = ::displayText(lastPathComponent(a.lprojURL));
    }
    drawIcon(p, iconRect, junkIcon(iconFacts), 5);
    const int bodyHeight = QFontMetrics(body).height();
    if (subtitle.isEmpty()) {
        drawText(p, QRect(left, r.top(), textRight - left, r.height()), title, body, theme.primary, Qt::AlignLeft);
    } else {
        const int captionHeight = QFontMetrics(caption).height();
        const int top = r.center().y() - (bodyHeight + 2 + captionHeight) / 2;
        drawText(p, QRect(left, top, textRight - left, bodyHeight), title, body, theme.primary, Qt::AlignLeft);
        drawText(p, QRect(left, top + bodyHeight + 2, (lang ? detailRight(r) : detailDateLeft(r) - 10) - left,
                          captionHeight),
                 subtitle, caption, theme.secondary, Qt::AlignLeft);
    }
    // Language rows leave both strings empty, and their text already takes up this space.
    if (!lang) {
        drawText(p, QRect(detailDateLeft(r), r.top(), kColumn, r.height()), dateText, body, theme.secondary,
                 Qt::AlignRight);
        drawText(p, QRect(detailRight(r) - kColumn, r.top(), kColumn, r.height()), sizeText, body, theme.secondary,
                 Qt::AlignRight);
    }
    p->restore();
}
