/*
 * Draws a compact control showing how much of a list is selected and, on a click, opens a popover
 * with one row per entry. A row's click goes by index to choose(), which closes the popover and
 * posts the entry's action to run later. The popover pointer doubles as the open state: setOpen()
 * sets it, the popover's closed signal clears it, and painting reads it for the background. The
 * selection state comes from the owner and changes only the text shown; choosing an entry does not
 * touch it here.
 */
#include "ui/BulkSelectMenu.h"

#include "platform/MainThread.h"
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/Symbols.h"

#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace ui {

MenuRowButton::MenuRowButton(const QString& title, qreal cornerRadius, QWidget* parent)
    : QAbstractButton(parent), radius_(cornerRadius) {
    setText(title);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize MenuRowButton::sizeHint() const {
    const QFontMetrics fm(font());
    return QSize(fm.horizontalAdvance(text()) + 24, fm.height() + 16);
}

void MenuRowButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void MenuRowButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

// The arrow keys follow the tab chain, which by default is the order the rows were created in.
// Return and Enter go through click(), so a keyboard choice emits the same clicked signal as the
// mouse. Handled keys return early and don't reach the base class.
void MenuRowButton::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        focusPreviousChild();
        return;
    case Qt::Key_Down:
        focusNextChild();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

void MenuRowButton::paintEvent(QPaintEvent*) {
    const KitTheme t = KitTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (hovering_ || ui::showsFocusRing(this))
        p.fillPath(roundedRect(QRectF(rect()).adjusted(6, 0, -6, 0), radius_), withOpacity(t.primary, 0.06));
    // The text starts 18 in from each side: 6 for the inset of the fill and 12 of padding within
    // it. That is the 36 taken off for eliding, so a row 160 wide leaves 124 for the title.
    p.setPen(t.primary);
    p.drawText(QRectF(rect()).adjusted(12 + 6, 0, -12 - 6, 0), Qt::AlignLeading | Qt::AlignVCenter,
               fontMetrics().elidedText(text(), Qt::ElideRight, width() - 36));
}

}  // namespace ui

QString SelectMenuCheckbox::displayText(VisualState state) {
    switch (state) {
    case VisualState::none: return QStringLiteral("None");
    case VisualState::partial: return QStringLiteral("Manual");
    case VisualState::all: return QStringLiteral("All");
    }
    // Reached only by a value outside the three enumerators.
    return {};
}

SelectMenuCheckbox::SelectMenuCheckbox(const QString& title, VisualState state, QList<Item> items,
                                       Qt::Alignment alignment, qreal cornerRadius, qreal horizontalPadding,
                                       qreal verticalPadding, QWidget* parent)
    : QAbstractButton(parent),
      state_(state),
      items_(std::move(items)),
      alignment_(alignment),
      cornerRadius_(cornerRadius),
      hPad_(horizontalPadding),
      vPad_(verticalPadding) {
    setAccessibleName(title);
    // Tab reaches the control, but a mouse click doesn't move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { setOpen(!isOpen()); });
}

SelectMenuCheckbox::SelectMenuCheckbox(const QString& title, VisualState state,
                                       std::function<void(BulkSelectMode)> handler, qreal cornerRadius,
                                       qreal horizontalPadding, qreal verticalPadding, QWidget* parent)
    : SelectMenuCheckbox(title, state, bulkSelectItems(std::move(handler)), Qt::AlignLeading, cornerRadius,
                         horizontalPadding, verticalPadding, parent) {}

// Each entry keeps its own copy of the handler, so the entries can outlive the caller's. The
// handler must not be empty, because calling an empty std::function throws.
QList<SelectMenuCheckbox::Item> SelectMenuCheckbox::bulkSelectItems(std::function<void(BulkSelectMode)> handler) {
    return {Item(QStringLiteral("Smart Select"), [handler] { handler(BulkSelectMode::smart); }),
            Item(QStringLiteral("Select All"), [handler] { handler(BulkSelectMode::all); }),
            Item(QStringLiteral("Deselect All"), [handler] { handler(BulkSelectMode::none); })};
}

// An empty list counts as none, not all. With 5 rows, 0 selected gives none, 2 gives partial and 5
// gives all; a count above the number of rows also gives all.
SelectMenuCheckbox::VisualState SelectMenuCheckbox::fromCounts(qint64 n, qint64 k) {
    if (n <= 0 || k <= 0)
        return VisualState::none;
    return k < n ? VisualState::partial : VisualState::all;
}

SelectMenuCheckbox::VisualState SelectMenuCheckbox::visualState(const std::vector<bool>& flags) {
    qint64 k = 0;
    for (bool f : flags)
        k += f ? 1 : 0;
    return fromCounts(static_cast<qint64>(flags.size()), k);
}

SelectMenuCheckbox::VisualState SelectMenuCheckbox::visualState(const QList<bool>& flags) {
    return visualState(std::vector<bool>(flags.begin(), flags.end()));
}

void SelectMenuCheckbox::setState(VisualState state) {
    state_ = state;
    update();
}

void SelectMenuCheckbox::setItems(QList<Item> items) { items_ = std::move(items); }

QSize SelectMenuCheckbox::sizeHint() const {
    const QFontMetrics fm(font());
    // The width is fixed and doesn't follow the text, so a change of state never shifts the
    // layout. The height is rounded up because the padding may be fractional: a font height of 16
    // with padding 6 gives 28.
    return QSize(160, qCeil(fm.height() + 2 * vPad_));
}

void SelectMenuCheckbox::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void SelectMenuCheckbox::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

void SelectMenuCheckbox::setOpen(bool open) {
    // Asking for the current state does nothing, so past this point closing has a live popover and
    // opening has none.
    if (open == isOpen())
        return;
    if (!open) {
        // popover_ isn't reset here; the closed handler connected below does that, also when the
        // popover closes by other means.
        popover_->close();
        return;
    }
    auto* menu = new QWidget;
    menu->setAccessibleName(accessibleName());
    auto* column = new QVBoxLayout(menu);
    column->setContentsMargins(0, 6, 0, 6);
    column->setSpacing(0);
    menu->setMinimumWidth(160);
    for (int i = 0; i < items_.size(); ++i) {
        auto* row = new ui::MenuRowButton(items_[i].title, 6, menu);
        // The row carries only its index; choose() looks the entry up at the time of the click.
        connect(row, &QAbstractButton::clicked, this, [this, i] { choose(i); });
        column->addWidget(row);
    }
    auto* pop = new ui::Popover(menu, ui::Popover::ArrowEdge::Bottom, this);
    popover_ = pop;
    connect(pop, &ui::Popover::closed, this, [this, pop] {
        // Clears the pointer only if it still refers to this popover, so a late signal from an
        // earlier one can't mark a newer one as closed.
        if (popover_ == pop)
            popover_.clear();
        // Deletion is deferred because this runs inside a signal the popover itself is emitting.
        pop->deleteLater();
        update();
    });
    pop->showFor(this);
    update();
}

void SelectMenuCheckbox::choose(int index) {
    // The list may have been replaced by a shorter one since the rows were built.
    if (index < 0 || index >= items_.size())
        return;
    // Copied so that the action survives even if items_ is replaced before it runs.
    auto action = items_[index].action;
    setOpen(false);
    // The popover is already closing when the action changes the list.
    if (action)
        platform::MainThread::post(this, action);
}

void SelectMenuCheckbox::paintEvent(QPaintEvent*) {
    const ui::KitTheme t = ui::KitTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics fm(font());
    const QString label = tr("Select:");
    const QString value = displayText(state_);
    const qreal chevron = ui::scaledFont(this, 12).pointSizeF() * 0.9;
    // Label, value and chevron with two gaps of 6. For widths 40, 30 and 10 this is 92, and a
    // horizontal padding of 10 makes the box 112 wide.
    const qreal contentW = fm.horizontalAdvance(label) + 6 + fm.horizontalAdvance(value) + 6 + chevron;
    const qreal contentH = fm.height();
    const qreal boxW = contentW + 2 * hPad_, boxH = contentH + 2 * vPad_;
    // The box is placed within the widget by the alignment; leading keeps it at 0. A box 112 wide
    // in a widget of 160 starts at 24 when centred and at 48 when trailing.
    qreal x0 = 0;
    if (alignment_ & Qt::AlignHCenter)
        x0 = (width() - boxW) / 2;
    else if (alignment_ & (Qt::AlignRight | Qt::AlignTrailing))
        x0 = width() - boxW;
    const QRectF box(x0, (height() - boxH) / 2, boxW, boxH);
    // Zero alpha stands for no fill. The open state wins over hovering, so the accent tint stays
    // while the pointer is on the control.
    QColor bg(0, 0, 0, 0);
    if (isOpen())
        bg = ui::withOpacity(t.accent, 0.12);
    else if (hovering_)
        bg = ui::withOpacity(t.secondary, 0.08);
    if (bg.alpha())
        p.fillPath(ui::roundedRect(box, cornerRadius_), bg);
    qreal x = box.left() + hPad_;
    const QRectF line(x, box.top() + vPad_, contentW, contentH);
    p.setPen(t.primary);
    // The rectangle keeps the full content width although x moves on for the value; with left
    // alignment only its left edge places the text.
    p.drawText(QRectF(x, line.top(), contentW, contentH), Qt::AlignLeft | Qt::AlignVCenter, label);
    x += fm.horizontalAdvance(label) + 6;
    p.setPen(t.secondary);
    p.drawText(QRectF(x, line.top(), contentW, contentH), Qt::AlignLeft | Qt::AlignVCenter, value);
    x += fm.horizontalAdvance(value) + 6;
    ui::Symbols::paint(&p, QStringLiteral("chevron.down"), QRectF(x, line.center().y() - chevron / 2, chevron, chevron),
                       t.secondary, ui::Symbols::Weight::Semibold);
    if (ui::showsFocusRing(this))
        ui::paintFocusRing(&p, box, cornerRadius_, t);
}
