/*
 * Shows the list's sort in a toolbar control and lets the person change it from a popover of rows.
 * Opening the control builds fresh rows from the current key and direction, shows them and puts
 * the keyboard on the current key. Clicking a row closes the popover first and posts the change,
 * which later reaches a setter that repaints the control and emits a signal. The popover's
 * closed() signal is what resets the open state, so every way of closing has to end there. Rows
 * know nothing of the control; they only report clicks.
 */
#include "ui/SortMenu.h"
#include "ui/Accessibility.h"

#include <QFontMetricsF>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "platform/MainThread.h"
#include "ui/Popover.h"
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"
#include "ui/Symbols.h"

namespace {

constexpr qreal kFontSize = 13;
constexpr int kRowCorner = 6;
// Besides sizing the icons, this is the accessory width of the key rows and the least content
// height of every row.
constexpr int kAccessoryIcon = 12;
constexpr auto kSemibold = ui::Symbols::Weight::Semibold;

// A thin rule between the key rows and the direction rows.
class MenuDivider final : public QWidget {
public:
    // The 9 points are 4 of space, the 1-point line drawn at y = 4, and 4 of space again.
    explicit MenuDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(9); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const bool dark = ui::KitTheme::of(this).dark;
        // The inset of 12 on both sides lines the rule up with the rows' titles and accessories.
        p.fillRect(QRectF(12, 4, width() - 24, 1), dark ? QColor(255, 255, 255, 38) : QColor(0, 0, 0, 28));
    }
};

// The popover content: rows stacked without spacing; Up and Down move
// between them, Escape closes the popover.
class SortMenuContent final : public QWidget {
public:
    // There are no side margins: rows span the full width, so they can be clicked up to the edge,
    // and inset their own highlight.
    SortMenuContent(qreal minWidth, QWidget* parent = nullptr) : QWidget(parent) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 6, 0, 6);
        layout->setSpacing(0);
        setMinimumWidth(qCeil(minWidth));
    }
};

}  // namespace

namespace ui::sortmenu {

MenuRowButton::MenuRowButton(const QString& title, qreal cornerRadius, int accessoryWidth, Accessory accessory,
                             QWidget* parent)
    : QAbstractButton(parent), cornerRadius_(cornerRadius), accessoryWidth_(accessoryWidth),
      accessory_(std::move(accessory)) {
    setText(title);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MenuRowButton::setChoice(bool inEffect) {
    ui::setAccessibleRole(this, QAccessible::MenuItem);
    // Has to come before setChecked(), which a button that is not checkable ignores.
    setCheckable(true);
    setChecked(inEffect);
}

// The numbers mirror paintEvent(): 12 of padding, the title, a gap of 8, the accessory, 12 of
// padding. A title 60 wide needs 104 with a key row's accessory of 12, and 134 with a direction
// row's 42.
QSize MenuRowButton::sizeHint() const {
    const QFontMetricsF fm(ui::systemFont(kFontSize));
    const qreal w = 12 + fm.horizontalAdvance(text()) + 8 + accessoryWidth_ + 12;
    const qreal h = 8 + std::max<qreal>(fm.height(), kAccessoryIcon) + 8;
    return QSizeF(w, h).toSize();
}

void MenuRowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme t = ui::KitTheme::of(this);
    const bool dark = t.dark;
    // Only the highlight is inset by 4; the row still takes clicks over its whole rectangle.
    const QRectF r = QRectF(rect()).adjusted(4, 0, -4, 0);
    if (hovering_ || isDown())
        p.fillPath(ui::circularRoundedRect(r, cornerRadius_), ui::withOpacity(ui::KitTheme::label(dark), isDown() ? 0.10 : 0.06));
    p.setFont(ui::systemFont(kFontSize));
    p.setPen(isEnabled() ? ui::KitTheme::label(dark) : t.secondary);
    // In a row 180 wide with an accessory of 12, the title gets 136 (from 12 to 148) and the
    // accessory runs from 156 to 168, which keeps the gap of 8.
    const QRectF textRect(12, 0, width() - 24 - accessoryWidth_ - 8, height());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text());
    if (accessory_)
        accessory_(p, QRectF(width() - 12 - accessoryWidth_, 0, accessoryWidth_, height()), this);
}

void MenuRowButton::enterEvent(QEnterEvent* e) {
    hovering_ = true;
    // As in a menu, the pointer's row is also the keyboard's, so one row is lit.
    setFocus(Qt::MouseFocusReason);
    update();
    QAbstractButton::enterEvent(e);
}

void MenuRowButton::leaveEvent(QEvent* e) {
    // Since entering also took the focus, the row stays lit after the pointer leaves, until the
    // focus moves on.
    hovering_ = hasFocus();
    update();
    QAbstractButton::leaveEvent(e);
}

void MenuRowButton::focusInEvent(QFocusEvent* e) {
    // The keyboard's row is highlighted like the pointer's.
    hovering_ = true;
    update();
    QAbstractButton::focusInEvent(e);
}

void MenuRowButton::focusOutEvent(QFocusEvent* e) {
    hovering_ = underMouse();
    update();
    QAbstractButton::focusOutEvent(e);
}

void MenuRowButton::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        return;
    case Qt::Key_Up:
    case Qt::Key_Down: {
        // The focus chain is a ring that also holds widgets other than rows, such as the divider.
        // Down from the last key therefore skips the divider to "Ascending", and a menu with a
        // single row comes back to itself, which ends the loop.
        QWidget* w = e->key() == Qt::Key_Down ? nextInFocusChain() : previousInFocusChain();
        // Walk the chain to the next row of the same menu; wrap at the ends.
        while (w && w != this && !(qobject_cast<MenuRowButton*>(w) && w->parentWidget() == parentWidget()))
            w = e->key() == Qt::Key_Down ? w->nextInFocusChain() : w->previousInFocusChain();
        if (w)
            w->setFocus(e->key() == Qt::Key_Down ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return;
    }
    case Qt::Key_Escape:
        // The row has no link to the control, so it closes whatever window it sits in.
        window()->close();
        return;
    default:
        QAbstractButton::keyPressEvent(e);
    }
}

}  // namespace ui::sortmenu

using ui::sortmenu::MenuRowButton;

SortMenuButton::SortMenuButton(SortKey sortKey, bool isAscending, Config config, QWidget* parent)
    : QWidget(parent), config_(std::move(config)), sortKey_(sortKey), ascending_(isAscending) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    // Reads the member, because the parameter has already been moved from.
    setAccessibleName(config_.title);
    // It opens its menu of sort keys.
    ui::setAccessibleRole(this, QAccessible::ButtonMenu);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

SortMenuButton::~SortMenuButton() {
    if (popover_) {
        popover_->disconnect(this);  // no closed() back into a half-destroyed button
        delete popover_.data();
    }
}

// The value is stored before the signal, so slots read the new key, and an owner that writes the
// same key back in its slot stops at the early return. The geometry is updated because key titles
// differ in width; setAscending() needs only a repaint, as both arrows fill the same square.
void SortMenuButton::setSortKey(SortKey key) {
    if (key == sortKey_)
        return;
    sortKey_ = key;
    updateGeometry();
    update();
    emit sortKeyChanged(key);
}

void SortMenuButton::setAscending(bool ascending) {
    if (ascending == ascending_)
        return;
    ascending_ = ascending;
    update();
    emit ascendingChanged(ascending);
}

QString SortMenuButton::titleFor(SortKey key) const {
    const auto it = config_.keyTitles.constFind(key);
    return it != config_.keyTitles.constEnd() ? *it : defaultTitle(key);
}

// Must add up the same gaps that paintEvent() steps through. With the default config, "Sort by:"
// 50 wide and "Name" 36 wide give 50 + 6 + 36 + 8 + 12 = 112, plus 20 of padding: 132. Rounding up
// keeps the text from being cut.
QSizeF SortMenuButton::labelSize() const {
    const QFontMetricsF fm(ui::systemFont(kFontSize));
    qreal w = fm.horizontalAdvance(config_.title + QLatin1Char(':'));
    if (!config_.availableKeys.isEmpty())
        w += 6 + fm.horizontalAdvance(titleFor(sortKey_));
    w += 8 + config_.iconSize;
    const qreal h = std::max(fm.height(), config_.iconSize);
    return {std::ceil(w + 2 * config_.horizontalPadding), std::ceil(h + 2 * config_.verticalPadding)};
}

// Painting and mouse hits both use this rectangle. A label of 132 in a frame of 200 starts at x =
// 68, and presses to the left of that are ignored.
QRectF SortMenuButton::labelRect() const {
    const QSizeF s = labelSize();
    // With a fixed width the control sits at the trailing edge of its frame.
    return QRectF(width() - s.width(), (height() - s.height()) / 2, s.width(), s.height());
}

QSize SortMenuButton::sizeHint() const {
    QSizeF s = labelSize();
    // The fixed width replaces the measured one without a check; if it is smaller than the label,
    // labelRect() starts at a negative x.
    if (config_.fixedLabelWidth)
        s.setWidth(*config_.fixedLabelWidth);
    return s.toSize();
}

void SortMenuButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme t = ui::KitTheme::of(this);
    const bool dark = t.dark;
    const QRectF r = labelRect();
    if (open_)
        p.fillPath(ui::circularRoundedRect(r, config_.cornerRadius), ui::withOpacity(t.accent, 0.12));
    else if (hovering_ || pressed_)
        p.fillPath(ui::circularRoundedRect(r, config_.cornerRadius), ui::withOpacity(t.secondary, pressed_ ? 0.14 : 0.08));
    if (ui::showsFocusRing(this) && !open_)
        ui::paintFocusRing(&p, r, config_.cornerRadius + 1, t);

    const QFont font = ui::systemFont(kFontSize);
    const QFontMetricsF fm(font);
    p.setFont(font);
    // From here x advances by the same widths and gaps as in labelSize(); change both together.
    qreal x = r.left() + config_.horizontalPadding;
    const QString head = config_.title + QLatin1Char(':');
    p.setPen(isEnabled() ? ui::KitTheme::label(dark) : t.secondary);
    p.drawText(QRectF(x, r.top(), fm.horizontalAdvance(head) + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, head);
    x += fm.horizontalAdvance(head);
    if (!config_.availableKeys.isEmpty()) {
        x += 6;
        const QString key = titleFor(sortKey_);
        p.setPen(t.secondary);
        p.drawText(QRectF(x, r.top(), fm.horizontalAdvance(key) + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, key);
        x += fm.horizontalAdvance(key);
    }
    x += 8;
    const qreal icon = config_.iconSize;
    ui::Symbols::paint(&p, ascending_ ? QStringLiteral("arrow.up") : QStringLiteral("arrow.down"),
                       QRectF(x, r.center().y() - icon / 2, icon, icon), t.secondary, kSemibold);
}

bool SortMenuButton::eventFilter(QObject* watched, QEvent* event) {
    // Check the type first: other events reach here while the popover is being destroyed.
    if (event->type() == QEvent::MouseButtonPress && popover_ && watched == popover_.data()) {
        // A click on this button while the popover is open only closes it:
        // the press must not be replayed to the button, which would reopen it.
        const QPointF global = static_cast<QMouseEvent*>(event)->globalPosition();
        if (labelRect().contains(mapFromGlobal(global)))
            popover_->setAttribute(Qt::WA_NoMouseReplay);
    }
    return QWidget::eventFilter(watched, event);
}

void SortMenuButton::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !labelRect().contains(e->position())) {
        // Passes the press on to the parent, as the empty part of a fixed-width frame is not part
        // of the control.
        e->ignore();
        return;
    }
    pressed_ = true;
    update();
}

// Acts only on a press this control accepted; releasing outside the label cancels it.
void SortMenuButton::mouseReleaseEvent(QMouseEvent* e) {
    if (!pressed_)
        return;
    pressed_ = false;
    update();
    if (e->button() == Qt::LeftButton && labelRect().contains(e->position()))
        setOpen(!open_);
}

void SortMenuButton::keyPressEvent(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Down:
        setOpen(true);
        return;
    default:
        QWidget::keyPressEvent(e);
    }
}

void SortMenuButton::enterEvent(QEnterEvent* e) {
    hovering_ = true;
    update();
    QWidget::enterEvent(e);
}

void SortMenuButton::leaveEvent(QEvent* e) {
    hovering_ = false;
    update();
    QWidget::leaveEvent(e);
}

void SortMenuButton::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Spontaneous shows come from the window system, for instance when a window is restored, and
    // need no new check of the key.
    if (e->spontaneous())
        return;
    // A key the list no longer offers falls back to the first one offered.
    if (!config_.availableKeys.isEmpty() && !config_.availableKeys.contains(sortKey_))
        setSortKey(config_.availableKeys.first());
}

void SortMenuButton::changeEvent(QEvent* e) {
    if (e->type() == QEvent::EnabledChange && !isEnabled())
        setOpen(false);
    QWidget::changeEvent(e);
}

QList<MenuRowButton*> SortMenuButton::rows() const {
    if (!popover_)
        return {};
    // Children come in the order buildMenu() added them; setOpen() relies on this to find a key's
    // row by its index.
    return popover_->content()->findChildren<MenuRowButton*>(Qt::FindDirectChildrenOnly);
}

void SortMenuButton::setOpen(bool open) {
    if (open == open_)
        return;
    if (!open) {
        // The state is not touched here: hiding leads to closed(), whose handler below does all
        // the resetting.
        if (popover_)
            popover_->hide();  // closed() clears the state
        return;
    }
    open_ = true;
    hovering_ = false;
    popover_ = new ui::Popover(buildMenu(), ui::Popover::ArrowEdge::Bottom, this);
    // The handler remembers which popover it belongs to, so a late closed() from an earlier one
    // cannot clear the state of its successor.
    connect(popover_, &ui::Popover::closed, this, [this, pop = popover_.data()] {
        if (pop != popover_.data())
            return;
        open_ = false;
        popover_.clear();
        // Deletion is deferred because this runs inside the popover's own signal, and possibly
        // inside the click of one of its rows.
        pop->deleteLater();
        update();
    });
    popover_->installEventFilter(this);
    popover_->showFor(this, labelRect().toAlignedRect());
    // Start the keyboard at the current key (or the first row).
    const auto list = rows();
    MenuRowButton* start = list.isEmpty() ? nullptr : list.first();
    // Key rows come first and in the order of availableKeys, so Size, at index 1, is the second
    // row. A key that is not offered gives -1 and leaves the first row as the start.
    const int index = config_.availableKeys.indexOf(sortKey_);
    if (index >= 0 && index < list.size())
        start = list[index];
    if (start)
        start->setFocus(Qt::PopupFocusReason);
    update();
}

void SortMenuButton::choose(std::function<void()> apply) {
    // The popover closes first; the change lands on a later turn of the main loop.
    setOpen(false);
    platform::MainThread::post(this, std::move(apply));
}

// Returns a widget without a parent, which the caller must take over. Check marks are fixed at
// build time: a later change of key or direction does not show in a menu that is already built.
QWidget* SortMenuButton::buildMenu() {
    auto* content = new SortMenuContent(config_.minPopoverWidth);
    content->setAccessibleName(accessibleName());
    // The cast holds because SortMenuContent's constructor installs a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(content->layout());

    auto check = [](QPainter& p, const QRectF& box, const QWidget* w) {
        ui::Symbols::paint(&p, QStringLiteral("checkmark"), box, ui::KitTheme::of(w).secondary, kSemibold);
    };
    auto iconBox = [](const QRectF& slot, qreal x) {
        return QRectF(x, slot.center().y() - kAccessoryIcon / 2.0, kAccessoryIcon, kAccessoryIcon);
    };

    for (SortKey key : config_.availableKeys) {
        const bool current = key == sortKey_;
        auto* row = new MenuRowButton(titleFor(key), kRowCorner, kAccessoryIcon,
                                      [current, check, iconBox](QPainter& p, const QRectF& r, const QWidget* w) {
                                          if (current)
                                              check(p, iconBox(r, r.right() - kAccessoryIcon), w);
                                      });
        // The properties only describe the row; painting uses the captured values, so changing a
        // property later does not move the check mark.
        row->setProperty("sortKey", rawValue(key));
        row->setProperty("checkmark", current);
        row->setChoice(current);
        // The inner lambda runs after the menu has closed, so it captures the key by value and
        // nothing of the row.
        connect(row, &QAbstractButton::clicked, this, [this, key] { choose([this, key] { setSortKey(key); }); });
        layout->addWidget(row);
    }
    if (!config_.availableKeys.isEmpty())
        layout->addWidget(new MenuDivider(content));

    for (bool up : {true, false}) {
        const bool checked = up == ascending_;
        // Arrow, 8 of space, then a 14-wide slot for the checkmark; 42 wide in all.
        auto* row = new MenuRowButton(up ? QStringLiteral("Ascending") : QStringLiteral("Descending"), kRowCorner, 42,
                                      [up, checked, check, iconBox](QPainter& p, const QRectF& r, const QWidget* w) {
                                          // For an accessory ending at x = 168 the slot starts at
                                          // 154, the arrow takes 134 to 146, and the check mark
                                          // 156 to 168.
                                          const qreal slot = r.right() - 14;
                                          ui::Symbols::paint(&p, up ? QStringLiteral("arrow.up") : QStringLiteral("arrow.down"),
                                                             iconBox(r, slot - 8 - kAccessoryIcon),
                                                             ui::KitTheme::of(w).secondary, kSemibold);
                                          if (checked)
                                              check(p, iconBox(r, r.right() - kAccessoryIcon), w);
                                      });
        row->setProperty("checkmark", checked);
        row->setChoice(checked);
        connect(row, &QAbstractButton::clicked, this, [this, up] { choose([this, up] { setAscending(up); }); });
        layout->addWidget(row);
    }
    return content;
}
