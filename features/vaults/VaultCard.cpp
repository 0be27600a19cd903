/*
 * Shows one vault as a tile and turns clicks into calls of the closures its owner passed in; a
 * closure left empty makes its click do nothing. The constructor builds the child widgets once,
 * and refresh() then writes the record and the two flags, refreshing and busy, into them. The
 * setters store a changed value and call refresh() again. Hover and press are kept apart from
 * that: the mouse events set them, look() turns them into numbers and painting draws the surface
 * from those. The actions menu is built anew whenever it is opened.
 */
#include "features/vaults/VaultCard.h"
#include "features/vaults/TurningSymbolButton.h"

#include "ui/GradientDivider.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PlainText.h"
#include "ui/Popover.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"
#include "ui/WindowSheets.h"

#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace vaults {

namespace {

QLabel* symbolLabel(QWidget* parent) {
    auto* l = new QLabel(parent);
    l->setFixedSize(22, 22);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// A row of the actions menu: its text (red when destructive) on a rounded
// fill under the pointer and while pressed.
class VaultMenuRow final : public QAbstractButton {
public:
    VaultMenuRow(const QString& title, bool destructive, QWidget* parent)
        : QAbstractButton(parent), destructive_(destructive) {
        setText(title);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override {
        // The 20 is the 10 pixels painting leaves free on the left and on the right; the 16 gives
        // the text 8 above and 8 below.
        const QFontMetrics fm(font());
        return QSize(fm.horizontalAdvance(text()) + 20, fm.height() + 16);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(isEnabled() ? 1.0 : 0.45);
        const ui::KitTheme theme = ui::KitTheme::of(this);
        const bool hovered = isEnabled() && underMouse();
        // Pressed outranks hovered, and a disabled row gets no hover fill, so it does not look as
        // if it could be chosen.
        const qreal fill = isDown() ? 0.14 : hovered ? 0.08 : 0;
        if (fill > 0)
            p.fillPath(ui::roundedRect(QRectF(rect()), 8), ui::withOpacity(theme.primary, fill));
        p.setPen(destructive_ ? theme.dangerRed() : theme.primary);
        p.drawText(rect().adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
    }
    void enterEvent(QEnterEvent* e) override {
        QAbstractButton::enterEvent(e);
        update();
    }
    void leaveEvent(QEvent* e) override {
        QAbstractButton::leaveEvent(e);
        update();
    }

private:
    bool destructive_;
};

}  // namespace

// The record and the refreshing flag are stored before any widget exists, and the closing
// refresh() shows them. That call has to stay last, because it writes to every child created here
// and measures the finished layout.
VaultCard::VaultCard(const VaultRecord& record, bool isRefreshing, Actions actions, QWidget* parent)
    : QWidget(parent), v_(record), refreshing_(isRefreshing), actions_(std::move(actions)) {
    setFixedWidth(width);
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    menuButton_ = new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), this);
    menuButton_->setSymbol(QStringLiteral("ellipsis.circle"));
    menuButton_->setTitleShown(false);
    connect(menuButton_, &QAbstractButton::clicked, this, &VaultCard::showMenu);
    stateIcon_ = symbolLabel(this);
    reveal_ = new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), this);
    reveal_->setSymbol(QStringLiteral("folder"));
    reveal_->setTitleShown(false);
    reveal_->setToolTip(ui::revealInFileManagerText());
    connect(reveal_, &QAbstractButton::clicked, this, [this] {
        if (actions_.onReveal)
            actions_.onReveal();
    });
    // While the vault is locked the button is made transparent rather than hidden. It so keeps its
    // place in the row, and the state icon stays centred between two buttons. refresh() fetches
    // this effect back from the button and casts it to this type, so another effect put here would
    // break that cast.
    auto* revealEffect = new QGraphicsOpacityEffect(reveal_);
    reveal_->setGraphicsEffect(revealEffect);
    top->addWidget(menuButton_);
    top->addStretch();
    top->addWidget(stateIcon_);
    top->addStretch();
    top->addWidget(reveal_);
    column->addLayout(top);

    name_ = new QLabel(this);
    name_->setFont(ui::kitFont(this, 0, QFont::DemiBold));
    name_->setAlignment(Qt::AlignCenter);
    name_->setTextFormat(Qt::PlainText);
    column->addWidget(name_);

    auto* sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(10);
    size_ = new QLabel(this);
    size_->setFont(ui::scaledFont(this, 11));
    // Still, a running refresh keeps its arrow turned.
    refresh_ = new TurningSymbolButton(QStringLiteral("arrow.clockwise"),
                                       {.side = 18, .inset = 2, .ink = 0.75, .stillAngle = 45}, this);
    connect(refresh_, &QAbstractButton::clicked, this, [this] {
        if (actions_.onRefresh)
            actions_.onRefresh();
    });
    sizeRow->addStretch();
    sizeRow->addWidget(size_);
    sizeRow->addWidget(refresh_);
    sizeRow->addStretch();
    column->addLayout(sizeRow);

    updated_ = new QLabel(this);
    updated_->setFont(ui::scaledFont(this, 10));
    updated_->setAlignment(Qt::AlignCenter);
    column->addWidget(updated_);

    openClose_ = new ui::HoverButton(HoverButtonVisualPreset::accent, QString(), this);
    connect(openClose_, &QAbstractButton::clicked, this, [this] {
        if (actions_.onOpenClose)
            actions_.onOpenClose();
    });
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 2, 0, 0);
    buttonRow->addStretch();
    buttonRow->addWidget(openClose_);
    buttonRow->addStretch();
    column->addLayout(buttonRow);
    refresh();
}

void VaultCard::fitHeight() {
    // A large font needs more than the usual height: every line and the
    // button keep their whole height rather than being squeezed.
    const int wanted = std::max(height, layout()->sizeHint().height());
    // The class constant of the same name hides the widget's own height(), hence the qualified
    // call. A layout that needs 230 makes the card 230 high, one that needs 180 leaves it at 200.
    // The height is set when it differs, so the card also shrinks again once its content needs
    // less.
    if (wanted != this->QWidget::height())
        setFixedHeight(wanted);
}

QAbstractButton* VaultCard::refreshButton() const { return refresh_; }

QString VaultCard::stateSymbol() const {
    return v_.state.isOpen() ? QStringLiteral("lock.open.fill") : QStringLiteral("lock.fill");
}

// A record that compares equal leaves the widgets untouched, so a change that VaultRecord's
// comparison does not cover would not reach the screen.
void VaultCard::setRecord(const VaultRecord& record) {
    if (record == v_)
        return;
    v_ = record;
    refresh();
}

void VaultCard::setRefreshing(bool refreshing) {
    if (refreshing == refreshing_)
        return;
    refreshing_ = refreshing;
    refresh();
}

void VaultCard::setBusy(bool busy) {
    if (busy == busy_)
        return;
    busy_ = busy;
    refresh();
}

// The one place where the stored state becomes text, symbols and enabled buttons. It sets
// everything afresh from the current values and so can be called at any time after construction,
// in whatever order the setters ran.
void VaultCard::refresh() {
    const ui::KitTheme theme = ui::KitTheme::of(this);
    const bool open = v_.state.isOpen();
    stateIcon_->setPixmap(ui::Symbols::icon(stateSymbol(), open ? theme.accent : theme.primary, 20).pixmap(20, 20));
    static_cast<QGraphicsOpacityEffect*>(reveal_->graphicsEffect())->setOpacity(open ? 1.0 : 0.0);
    reveal_->setEnabled(open);
    // The 36 is the layout's left and right margin of 18 each, which leaves 280 - 36 = 244 pixels
    // for the name. A longer one ends in an ellipsis, and the tooltip holds it in full.
    name_->setText(name_->fontMetrics().elidedText(v_.name, Qt::ElideRight, width - 36));
    name_->setToolTip(ui::plainToolTip(v_.name));
    size_->setText(formatByteCount(v_.usedBytes) + QStringLiteral(" / ") + formatByteCount(v_.maxSizeBytes));
    QPalette sp = size_->palette();
    sp.setColor(QPalette::WindowText, ui::withOpacity(theme.primary, 0.75));
    size_->setPalette(sp);
    // The arrow takes no press while a refresh runs, so a second one cannot be asked for from
    // here, nor while the vault is locked.
    refresh_->setEnabled(open && !refreshing_);
    // This multiplies with the ink of 0.75 given in the constructor: 0.75 when open, about 0.41
    // when locked. The look leaves its disabled ink at 1, so being disabled during a refresh does
    // not dim the turning arrow.
    refresh_->setDrawnOpacity(open ? 1.0 : 0.55);
    // Starting an animation that already runs does nothing in Qt, so a record that arrives in the
    // middle of a refresh does not make the arrow jump back.
    refresh_->setTurning(refreshing_);
    updated_->setText(QStringLiteral("Updated: ") + formatDate(v_.updatedAt));
    QPalette up = updated_->palette();
    up.setColor(QPalette::WindowText, ui::withOpacity(theme.primary, 0.55));
    updated_->setPalette(up);
    // Each card has the same buttons: a screen reader names the vault.
    menuButton_->setAccessibleName(tr("More for %1").arg(v_.name));
    reveal_->setAccessibleName(tr("Show %1 in the file manager").arg(v_.name));
    refresh_->setAccessibleName(tr("Measure %1 again").arg(v_.name));
    openClose_->setAccessibleName((open ? tr("Lock %1") : tr("Unlock %1")).arg(v_.name));
    if (open) {
        openClose_->setText(QStringLiteral("  Lock  "));
        openClose_->setSymbol(QStringLiteral("lock"));
        openClose_->setPreset(HoverButtonVisualPreset::filledGray);
    } else {
        openClose_->setText(QStringLiteral(" Unlock "));
        openClose_->setSymbol(QStringLiteral("lock.open"));
        openClose_->setPreset(HoverButtonVisualPreset::accent);
    }
    // This replaces the text set just above, while symbol and preset stay those of the present
    // state: a vault that is still open reads as locking until its record says otherwise.
    if (busy_)
        openClose_->setText(open ? QStringLiteral(" Locking… ") : QStringLiteral(" Unlocking… "));
    // Two sources can block the button: the busy flag set by the owner, and a record whose own
    // state is unlocking. Either one is enough.
    openClose_->setEnabled(!busy_ && v_.state.kind() != VaultOpenState::Kind::unlocking);
    // Measured last, since the texts set above can change the height the layout asks for.
    fitHeight();
    update();
}

// Works from its four arguments alone, so a look can be checked without a widget. For the fill,
// pressed outranks hovered; the border follows open and hovered and ignores the press. A locked
// card under the pointer in the light theme gets fill 0.04, border 0.14 at width 1.1 and highlight
// 0.22. Pressing it keeps that fill and border but drops the highlight.
VaultCard::Look VaultCard::look(bool open, bool hovered, bool pressed, bool dark) {
    Look l{};
    if (pressed)
        l.fillOpacity = open ? (dark ? 0.22 : 0.10) : (dark ? 0.10 : 0.04);
    else if (hovered)
        l.fillOpacity = dark ? 0.10 : 0.04;
    else
        l.fillOpacity = dark ? 0.06 : 0.02;
    l.accentBorder = open;
    if (open) {
        l.borderOpacity = hovered ? 0.85 : 0.65;
        l.borderWidth = hovered ? 1.4 : 1.1;
    } else {
        l.borderOpacity = hovered ? 0.14 : 0.10;
        l.borderWidth = hovered ? 1.1 : 0.9;
    }
    // An open vault already has an accent border, so the extra accent line is kept for a locked
    // card that is hovered and not pressed.
    l.highlightOpacity = (!open && hovered && !pressed) ? (dark ? 0.35 : 0.22) : 0;
    if (pressed) {
        l.shadowOpacity = 0.08;
        l.shadowRadius = 4;
        l.shadowY = 1;
    } else if (hovered) {
        l.shadowOpacity = 0.20;
        l.shadowRadius = 12;
        l.shadowY = 6;
    } else {
        l.shadowOpacity = 0.12;
        l.shadowRadius = 8;
        l.shadowY = 4;
    }
    return l;
}

void VaultCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    const Look l = look(v_.state.isOpen(), hovered_, pressed_, theme.dark);
    // The card is clipped to its shape, so its shadow shows only as a soft
    // inner rim; the border and fill carry the look.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = ui::roundedRect(r, 14);
    p.setClipPath(shape);
    p.fillPath(shape, ui::withOpacity(ui::KitTheme::black(), l.fillOpacity));
    // A pen is centred on its path, so half of it would fall outside the shape and be clipped
    // away. Moving the path in by half the width keeps the whole line, and the radius shrinks by
    // the same amount to stay parallel to the edge: a width of 1.4 gives an inset of 0.7 and a
    // radius of 13.3.
    auto stroke = [&](const QColor& c, qreal w) {
        const qreal inset = w / 2;
        p.setPen(QPen(c, w));
        p.setBrush(Qt::NoBrush);
        p.drawPath(ui::roundedRect(r.adjusted(inset, inset, -inset, -inset), 14 - inset));
    };
    stroke(ui::withOpacity(l.accentBorder ? theme.accent : theme.primary, l.borderOpacity), l.borderWidth);
    if (l.highlightOpacity > 0)
        stroke(ui::withOpacity(theme.accent, l.highlightOpacity), 1);
}

void VaultCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovered_ = true;
    raise();
    update();
}

// Leaving also drops the press, so a release that comes afterwards finds the flag cleared and
// reveals nothing.
void VaultCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovered_ = false;
    pressed_ = false;
    update();
}

void VaultCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        update();
    }
    QWidget::mousePressEvent(event);
}

void VaultCard::mouseReleaseEvent(QMouseEvent* event) {
    // Copied before it is cleared, because the test below needs to know whether the press began on
    // this card.
    const bool wasPressed = pressed_;
    pressed_ = false;
    update();
    // A click on the card outside its buttons reveals the vault.
    if (wasPressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
        actions_.onReveal)
        actions_.onReveal();
    QWidget::mouseReleaseEvent(event);
}

// Works as a toggle: a call while the menu is up closes it and builds nothing. The rows take their
// enabled state from the vault at the moment of opening, and a record set later does not change a
// menu already shown.
void VaultCard::showMenu() {
    if (menu_) {
        menu_->close();
        return;
    }
    auto* content = new QFrame;
    content->setAccessibleName(menuButton_->accessibleName());
    content->setFixedWidth(260);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(0);
    const bool open = v_.state.isOpen();
    auto* change = new VaultMenuRow(QStringLiteral("Change Password"), false, content);
    auto* expand = new VaultMenuRow(QStringLiteral("Expand Quota"), false, content);
    // Changing the password and expanding the quota are offered for a locked vault; deleting stays
    // enabled in both states.
    change->setEnabled(!open);
    expand->setEnabled(!open);
    auto* divider = new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, content);
    auto* del = new VaultMenuRow(QStringLiteral("Delete Vault"), true, content);
    ui::markDestructive(del);
    column->addWidget(change);
    column->addWidget(expand);
    column->addSpacing(6);
    column->addWidget(divider);
    column->addSpacing(6);
    column->addWidget(del);
    connect(change, &QAbstractButton::clicked, this, [this] { choose(VaultMenuAction::changePassword); });
    connect(expand, &QAbstractButton::clicked, this, [this] { choose(VaultMenuAction::expandQuota); });
    connect(del, &QAbstractButton::clicked, this, [this] { choose(VaultMenuAction::deleteVault); });
    auto* popover = new ui::Popover(content, ui::Popover::ArrowEdge::Top, this);
    // Closing destroys the popover, and the guarded pointer menu_ then becomes null by itself.
    // That is how showMenu() and menuRows() can tell that no menu is left.
    popover->setAttribute(Qt::WA_DeleteOnClose);
    menu_ = popover;
    popover->showFor(menuButton_);
}

// Empty when there is no menu. The rows are direct children of the content and come in the order
// showMenu() created them, so reordering their creation there changes this list too.
QList<QAbstractButton*> VaultCard::menuRows() const {
    QList<QAbstractButton*> rows;
    if (menu_)
        for (QAbstractButton* b : menu_->content()->findChildren<QAbstractButton*>(Qt::FindDirectChildrenOnly))
            rows << b;
    return rows;
}

// Runs inside the clicked signal of a row that belongs to the menu. Qt puts off deletion on close
// until the event loop, so closing here does not destroy that row while its signal is still being
// delivered.
void VaultCard::choose(VaultMenuAction action) {
    // The menu goes first, then the sheet the action asks for.
    if (menu_)
        menu_->close();
    if (actions_.onMenu)
        actions_.onMenu(action);
}

}  // namespace vaults
