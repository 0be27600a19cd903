/*
 * Shows the uninstaller's applications as a list: the model hands out rows from the view model's
 * shared list and caches their icons, the delegate paints each row, and the view turns pointer
 * input into calls on the view model. State flows one way: clicks change the view model, whose
 * signals then reload the model or repaint the viewport. One set of geometry helpers serves
 * painting, hit testing and the placing of the ignore button, so the three have to change
 * together. Rows move when the list reloads, so the hovered application is remembered by id and
 * looked up again, not by row number.
 */
#include "features/uninstaller/UninstallAppList.h"

#include "features/uninstaller/UninstallDetailPopover.h"
#include "ui/Checkbox.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PlainText.h"
#include "ui/Popover.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QIcon>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

namespace {

// With the 18 pixel checkbox these put the content 8 + 18 + 8 = 34 pixels from the row's left
// edge.
constexpr int kLead = 8;        // row edge to checkbox
constexpr int kBoxGap = 8;      // checkbox to content
constexpr int kInnerPad = 10;   // content edge to icon and columns
constexpr int kIgnoreSide = 24;

// Where the parts of one row sit.
struct RowLayout {
    QRect content, icon, text, date, size, ignore;

    // Works inwards from both edges: the icon is fixed at the left, size and date at the right,
    // and the text gets what remains. A row 600 wide at x 0 has content from 34 to 595, the icon
    // from 44 to 75, the date from 346 and the size from 466 to 585.
    explicit RowLayout(const QRect& row) {
        const int left = row.left() + kLead + UninstallAppRowDelegate::kCheckbox + kBoxGap;
        // QRect::right() is the last pixel inside, hence the + 1 here and below wherever a width
        // or a left edge is worked out from it.
        content = QRect(left, row.top() + 3, row.right() - 4 - left + 1, row.height() - 6);
        const QRect inner = content.adjusted(kInnerPad, 0, -kInnerPad, 0);
        const int side = UninstallAppRowDelegate::kIcon;
        icon = QRect(inner.left(), inner.center().y() - side / 2 + 1, side, side);
        size = QRect(inner.right() - UninstallAppRowDelegate::kSizeColumn + 1, inner.top(),
                     UninstallAppRowDelegate::kSizeColumn, inner.height());
        date = QRect(size.left() - UninstallAppRowDelegate::kDateColumn, inner.top(),
                     UninstallAppRowDelegate::kDateColumn, inner.height());
        // Leaves 11 pixels after the icon and 12 before the date: 346 - 12 - 75 - 11 = 248 in a
        // 600 pixel row. A row too narrow for the columns would give a negative width, so it stops
        // at 0.
        text = QRect(icon.right() + 11, inner.top(), std::max(0, date.left() - 12 - icon.right() - 11), inner.height());
        // Ends flush with the text's right edge and reaches from 22 pixels above the centre to
        // just below it, beside the name and not the vendor.
        ignore = QRect(text.right() - kIgnoreSide + 1, text.center().y() - kIgnoreSide + 2, kIgnoreSide, kIgnoreSide);
    }
};

QPixmap fallbackIcon(int side, qreal ratio, const QWidget* widget) {
    const QIcon themed = QIcon::fromTheme(QStringLiteral("application-x-executable"));
    if (!themed.isNull())
        return themed.pixmap(QSize(side, side), ratio);
    // The pixmap is sized in device pixels and then told its ratio, so the painter below works in
    // logical units from 0 to side.
    QPixmap pm(QSize(side, side) * ratio);
    pm.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content; without the fill, the area round the symbol would show
    // it.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    ui::Symbols::paint(&p, QStringLiteral("app.dashed"), QRectF(0, 0, side, side), ui::KitTheme::of(widget).secondary);
    return pm;
}

}  // namespace

// --- model --------------------------------------------------------------------

UninstallAppListModel::UninstallAppListModel(UninstallerVM* vm, QObject* parent)
    : ItemRowsModel(parent), vm_(vm) {
    // Fills the rows at once, since shownChanged announces later changes only.
    reload();
}

QVariant UninstallAppListModel::data(const QModelIndex& index, int role) const {
    // The pointer leads into the shared list, so it is used within the call and not kept.
    const UninstallAppItem* app = at(index.row());
    if (!app)
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return app->name;
    if (role == Qt::ToolTipRole)
        return ui::plainToolTip(app->path());
    return {};
}

// Const because painting calls it; the cache it fills is mutable.
QPixmap UninstallAppListModel::iconFor(const UninstallAppItem& app, int side, qreal ratio) const {
    const auto it = icons_.constFind(app.id);
    // A cached icon counts only at the wanted pixel width: 32 at ratio 1.5 needs 48, at ratio 2
    // needs 64. After a move to a screen of another scale the icon is therefore made again and
    // replaces the old one under the same id.
    if (it != icons_.constEnd() && it->width() == qRound(side * ratio))
        return *it;
    QPixmap pm;
    if (!app.icon.isNull()) {
        pm = QPixmap::fromImage(app.icon.scaled(QSize(side, side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
        // Without the ratio, a pixmap of 64 device pixels would count as 64 logical pixels instead
        // of 32.
        pm.setDevicePixelRatio(ratio);
    } else {
        pm = fallbackIcon(side, ratio, nullptr);
    }
    icons_.insert(app.id, pm);
    return pm;
}

void UninstallAppListModel::reload() {
    // Passes on the shared pointer, so the model keeps this list alive even after the view model
    // has moved to a new one.
    resetRows({vm_->shownAppsShared()});
    // Only painted rows have an icon. Looking every application up to drop
    // the icons of those that left cost a walk of the whole list at each
    // change; the cache is bounded instead, and the rows in view make theirs
    // again.
    if (icons_.size() > kMaxIcons)
        icons_.clear();
}

// --- delegate -----------------------------------------------------------------

UninstallAppRowDelegate::UninstallAppRowDelegate(UninstallAppListModel* model, QObject* parent)
    : QStyledItemDelegate(parent), model_(model) {}

QSize UninstallAppRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const QFontMetrics body(option.font);
    // Grows with the font so that two lines still fit: a font height of 16 gives 2 * 16 + 26 = 58,
    // the minimum, and 20 gives 66.
    return QSize(600, std::max(kRowHeight, body.height() * 2 + 26));
}

// The press and release handlers test against this same rectangle, so what is painted as the box
// is also what reacts as the box.
QRectF UninstallAppRowDelegate::checkboxRect(const QRect& row) {
    return QRectF(row.left() + kLead, row.center().y() + 0.5 - kCheckbox / 2.0, kCheckbox, kCheckbox);
}

QRect UninstallAppRowDelegate::contentRect(const QRect& row) {
    return RowLayout(row).content;
}

QRect UninstallAppRowDelegate::ignoreButtonRect(const QRect& row) {
    return RowLayout(row).ignore;
}

QString UninstallAppRowDelegate::lastOpenText(const UninstallAppItem& app) {
    const auto date = app.activityDate();
    return date ? formatDate(date) : QStringLiteral("—");
}

void UninstallAppRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const UninstallAppItem* app = model_->at(index.row());
    if (!app)
        return;
    const UninstallerVM* vm = model_->vm();
    const QWidget* widget = option.widget;
    const ui::KitTheme theme = ui::KitTheme::of(option.palette);
    const RowLayout layout(option.rect);
    const bool hovering = option.state & QStyle::State_MouseOver;
    // Holds true or false when the selection is uniform and nothing when it is mixed; the mixed
    // case is painted as unchecked plus the mixed flag.
    const auto state = vm->selectionState(*app);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    CustomCheckbox::paint(painter, checkboxRect(option.rect), state.value_or(false), !state.has_value(), 4, false, theme);
    HoverHighlight look;
    look.isActive = vm->focusedAppID() == app->id;
    look.isChecked = state.value_or(false);
    look.cornerRadius = 8;
    look.paint(painter, QRectF(layout.content), theme, hovering);

    const qreal ratio = widget ? widget->devicePixelRatioF() : qApp->devicePixelRatio();
    QPainterPath clip = ui::roundedRect(QRectF(layout.icon), 6);
    // The inner save and restore confine the rounded clip to the icon; otherwise the texts below
    // would be cut to it as well.
    painter->save();
    painter->setClipPath(clip);
    painter->drawPixmap(layout.icon, model_->iconFor(*app, kIcon, ratio));
    painter->restore();

    const QFont nameFont = widget ? ui::scaledFont(widget, 13) : option.font;
    const QFont smallFont = widget ? ui::scaledFont(widget, 10) : option.font;
    const QFontMetrics nameMetrics(nameFont);
    const QFontMetrics smallMetrics(smallFont);
    // Name, a gap of 2 pixels and vendor are centred as one block, so both lines shift together
    // when the font grows.
    const int block = nameMetrics.height() + 2 + smallMetrics.height();
    const int top = layout.text.center().y() - block / 2 + 1;
    QRect nameRect(layout.text.left(), top, layout.text.width(), nameMetrics.height());
    // Under the pointer the name ends 4 pixels before the ignore button and is elided to that
    // shorter width.
    if (hovering)
        nameRect.setRight(layout.ignore.left() - 4);
    painter->setFont(nameFont);
    painter->setPen(theme.primary);
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                      nameMetrics.elidedText(singleLine(app->name), Qt::ElideRight, nameRect.width()));
    // bottom() is the last pixel of the name, so + 3 leaves the 2 free pixels counted in the block
    // height.
    const QRect vendorRect(layout.text.left(), nameRect.bottom() + 3, layout.text.width(), smallMetrics.height());
    painter->setFont(smallFont);
    painter->setPen(theme.secondary);
    painter->drawText(vendorRect, Qt::AlignLeft | Qt::AlignVCenter,
                      smallMetrics.elidedText(singleLine(app->vendor), Qt::ElideRight, vendorRect.width()));

    // Only the font is set back; date and size keep the secondary pen of the vendor line.
    painter->setFont(nameFont);
    painter->drawText(layout.date, Qt::AlignRight | Qt::AlignVCenter,
                      nameMetrics.elidedText(lastOpenText(*app), Qt::ElideRight, layout.date.width()));
    // Elided on the left, so a size too long for its column keeps its end, where a unit would
    // stand.
    painter->drawText(layout.size, Qt::AlignRight | Qt::AlignVCenter,
                      nameMetrics.elidedText(vm->sizeText(*app), Qt::ElideLeft, layout.size.width()));
    painter->restore();
}

// --- view ---------------------------------------------------------------------

UninstallAppListView::UninstallAppListView(UninstallerVM* vm, QWidget* parent)
    : ui::HoverRowListView(parent), vm_(vm), model_(new UninstallAppListModel(vm, this)) {
    setModel(model_);
    setItemDelegate(new UninstallAppRowDelegate(model_, this));
    // Placing every row of a new list at once held the GUI thread for tens of
    // milliseconds with a hundred thousand applications: rows are placed a
    // batch per turn of the event loop, the first batch painted at once.
    setLayoutMode(QListView::Batched);
    setBatchSize(kRowsPlacedPerTurn);
    setAccessibleName(tr("Applications"));

    // A child of the viewport, so the rectangles from visualRect() can be used for it unchanged.
    ignore_ = new IgnoreButton(true, {}, viewport());
    ignore_->hide();

    // The rows have to be reloaded first: placing the button looks up the hovered application's
    // new row.
    connect(vm_, &UninstallerVM::shownChanged, this, [this] {
        model_->reload();
        placeRowButtons();
    });
    // These signals leave the rows as they are, so a repaint is enough; the paint code reads the
    // current state from the view model.
    for (auto signal : {&UninstallerVM::detailsChanged, &UninstallerVM::selectionChanged, &UninstallerVM::focusChanged,
                        &UninstallerVM::lazyProgressChanged})
        connect(vm_, signal, viewport(), qOverload<>(&QWidget::update));
}

// Compares ids, not rows, so moving within one row costs nothing. A row without an application
// clears the id, which hides the button.
void UninstallAppListView::hoverRow(int row) {
    const UninstallAppItem* app = model_->at(row);
    std::optional<QUuid> id = app ? std::optional<QUuid>(app->id) : std::nullopt;
    if (id == hovered_)
        return;
    hovered_ = id;
    placeRowButtons();
}

void UninstallAppListView::placeRowButtons() {
    // While its confirmation is up, the button stays with the row it was clicked on.
    if (ignore_->confirmation())
        return;
    // The application may have left the list since it was hovered; then the id is dropped and the
    // button hidden.
    const int row = hovered_ ? model_->rowOf(*hovered_) : -1;
    if (row < 0) {
        hovered_.reset();
        ignore_->hide();
        return;
    }
    const QRect rect = visualRect(model_->index(row));
    ignore_->setGeometry(UninstallAppRowDelegate::ignoreButtonRect(rect));
    const QUuid id = *hovered_;
    // Captures the id and looks the application up at the click, because a pointer into the list
    // could be out of date by then. If it is gone, the click does nothing.
    ignore_->setAction([this, id] {
        if (const UninstallAppItem* app = vm_->app(id))
            vm_->ignoreApp(*app);
    });
    ignore_->show();
    ignore_->raise();
}

void UninstallAppListView::toggleRow(int row) {
    const UninstallAppItem* app = model_->at(row);
    if (!app)
        return;
    const auto state = vm_->selectionState(*app);
    // A copy, because the call may change the list, and a reload would release the vector the
    // pointer leads into.
    const UninstallAppItem copy = *app;
    vm_->setAppSelected(copy, CustomCheckbox::nextValue(state.value_or(false), !state.has_value()));
}

void UninstallAppListView::activateRow(int row) {
    const UninstallAppItem* found = model_->at(row);
    if (!found)
        return;
    // Copied for the same reason: the item is still needed after the calls on the view model.
    const UninstallAppItem app = *found;
    vm_->setFocusedAppID(app.id);
    vm_->loadDetails(app);
    if (popover_)
        popover_->close();
    auto* content = new UninstallDetailPopover(vm_, app);
    popover_ = new ui::Popover(content, ui::Popover::ArrowEdge::None, this);
    // A closed popover deletes itself, and the QPointer then turns null, so detailPopover() never
    // returns a dangling pointer.
    connect(popover_, &ui::Popover::closed, popover_, &QObject::deleteLater);
    // Looked up again, as the calls above may have moved the row. If the application is no longer
    // listed, the popover gets an empty rectangle.
    const int at = model_->rowOf(app.id);
    popover_->showFor(viewport(), at >= 0 ? visualRect(model_->index(at)) : QRect());
}

// Only notes where the press fell; the action waits for the release. The base class is not called,
// so its own selection handling does not start.
void UninstallAppListView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    pressOnBox_ = index.isValid() && event->button() == Qt::LeftButton &&
                  UninstallAppRowDelegate::checkboxRect(visualRect(index)).contains(event->position());
    event->accept();
}

void UninstallAppListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    // Press and release have to agree: both on a box toggles, both off it opens the details, and a
    // drag from one to the other does nothing.
    if (UninstallAppRowDelegate::checkboxRect(visualRect(index)).contains(event->position())) {
        if (pressOnBox_)
            toggleRow(index.row());
    } else if (!pressOnBox_) {
        activateRow(index.row());
    }
    pressOnBox_ = false;
    event->accept();
}

void UninstallAppListView::mouseMoveEvent(QMouseEvent* event) {
    // Off the rows the index is invalid and its row is -1, which goes through hoverRow() like the
    // others.
    hoverRow(indexAt(event->position().toPoint()).row());
    QListView::mouseMoveEvent(event);
}

bool UninstallAppListView::pointerOnRowButtons() const { return ignore_->underMouse(); }
