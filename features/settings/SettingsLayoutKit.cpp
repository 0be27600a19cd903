/*
 * Paints and lays out the shared widgets of the settings pages, mostly by hand with QPainter. A
 * row's selection and hover flags pass through rowPaint for fill and stroke at each paint, while
 * its label is handed a text colour that has to be pushed again whenever the selection or the
 * palette changes. SidebarList holds the selection and mirrors it onto its rows by id. Around the
 * rebuilding of a list of deletable rows, rowFocus has to run while the old rows still exist and
 * restoreRowFocus once the new ones are laid out.
 */
#include "features/settings/SettingsLayoutKit.h"

#include "ui/Accessibility.h"
#include "ui/HoverButton.h"
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace settings {

namespace {
QColor separatorColor(const QPalette& palette) {
    return ui::KitTheme::isDark(palette) ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 26);
}
}  // namespace

RowPaint rowPaint(bool selected, bool hovering, bool dark, const QColor& selectionBackground, const QColor& accent,
                  const QColor& separator) {
    if (selected) {
        // The alpha is forced to 1, so a translucent highlight colour still gives an opaque row.
        QColor fill = selectionBackground;
        fill.setAlphaF(1.0);
        return {fill, ui::withOpacity(separator, 0.25)};
    }
    if (hovering)
        return {ui::withOpacity(accent, dark ? 0.18 : 0.10), ui::withOpacity(separator, 0.18)};
    // Zero alpha in the stroke is what tells SidebarRow::paintEvent to skip the outline.
    return {Qt::transparent, Qt::transparent};
}

// The weights are applied to the components as stored, without linearising them. Pure blue gives
// 0.07 and takes white text, mid grey (128) gives about 0.50 and still takes white, and yellow
// gives 0.93 and takes black.
QColor selectedForeground(const QColor& selectionBackground) {
    const QColor rgb = selectionBackground.toRgb();
    const double luminance = 0.2126 * rgb.redF() + 0.7152 * rgb.greenF() + 0.0722 * rgb.blueF();
    return luminance < 0.55 ? QColor(Qt::white) : QColor(Qt::black);
}

// ---- IconTextLabel

IconTextLabel::IconTextLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
    // Clicks and hover have to reach the row beneath; the label would otherwise swallow them over
    // most of the row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// A symbol and an icon exclude each other: each setter empties the other's field, and the size
// hint and painting look at whichever is left. The geometry is refreshed because the icon's size
// is part of the hint.
void IconTextLabel::setSymbol(const QString& symbol, qreal opacity, int size) {
    symbol_ = symbol;
    symbolOpacity_ = opacity;
    iconSize_ = size;
    icon_ = QIcon();
    updateGeometry();
    update();
}

void IconTextLabel::setIcon(const QIcon& icon, int size) {
    icon_ = icon;
    symbol_.clear();
    iconSize_ = size;
    updateGeometry();
    update();
}

void IconTextLabel::setForeground(const QColor& color) {
    foreground_ = color;
    update();
}

// With a 16 point icon, a spacing of 8 and a text 50 wide the hint is 16 + 8 + 50 + 2 = 76.
// Without an icon the spacing falls away too.
QSize IconTextLabel::sizeHint() const {
    const QFontMetrics fm(font());
    const bool hasIcon = !symbol_.isEmpty() || !icon_.isNull();
    const int iconPart = hasIcon ? iconSize_ + spacing_ : 0;
    return {iconPart + fm.horizontalAdvance(text_) + 2, std::max(fm.height(), hasIcon ? iconSize_ : 0)};
}

// Lets a layout squeeze a long label down to 60, where paintEvent elides the text; a label
// narrower than that keeps its full width.
QSize IconTextLabel::minimumSizeHint() const {
    const QSize hint = sizeHint();
    return {std::min(hint.width(), 60), hint.height()};
}

void IconTextLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Until setForeground is called the label follows the palette by itself; afterwards it keeps
    // the given colour until told another.
    const QColor fg = foreground_.value_or(palette().color(QPalette::WindowText));
    int x = 0;
    const bool hasIcon = !symbol_.isEmpty() || !icon_.isNull();
    if (hasIcon) {
        const QRectF box(0, (height() - iconSize_) / 2.0, iconSize_, iconSize_);
        if (!symbol_.isEmpty())
            ui::Symbols::paint(&p, symbol_, box, ui::withOpacity(fg, symbolOpacity_));
        else
            icon_.paint(&p, box.toRect());
        x = iconSize_ + spacing_;
    }
    p.setPen(fg);
    p.setFont(font());
    // The room is held at zero or more, as the widget can be narrower than the icon and its
    // spacing.
    const QString shown = QFontMetrics(font()).elidedText(text_, Qt::ElideMiddle, std::max(0, width() - x));
    p.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

// ---- SidebarRow

SidebarRow::SidebarRow(IconTextLabel* label, QWidget* parent) : QAbstractButton(parent), label_(label) {
    layout_ = new QHBoxLayout(this);
    layout_->setContentsMargins(10, 7, 10, 7);
    layout_->setSpacing(0);
    label_->setParent(this);
    layout_->addWidget(label_, 1);
    // The label paints its text itself and the button's own text stays empty, so the name has to
    // be given here.
    setAccessibleName(label_->text());
    // Heard as a row of its list, the one shown selected.
    ui::setAccessibleRole(this, QAccessible::ListItem);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
    // The first colour has to be set here, since setSelected returns early while the state stays
    // unselected.
    recolor();
}

void SidebarRow::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    ui::setAccessibleSelected(this, selected);
    recolor();
    update();
}

// Takes the same Highlight colour that paintEvent fills a selected row with, so the contrast is
// judged against what is really behind the text.
QColor SidebarRow::foreground() const {
    return selected_ ? selectedForeground(palette().color(QPalette::Highlight)) : palette().color(QPalette::WindowText);
}

void SidebarRow::recolor() { label_->setForeground(foreground()); }

// The 20 and 14 are the constructor's margins, 10 on each side and 7 above and below, and have to
// change with them. A label of 76 by 17 gives a row of 96 by 31.
QSize SidebarRow::sizeHint() const {
    const QSize inner = label_->sizeHint();
    return {inner.width() + 20, inner.height() + 14};
}

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    const RowPaint paint = rowPaint(selected_, hovering_, theme.dark, palette().color(QPalette::Highlight),
                                    theme.accent, separatorColor(palette()));
    // Half a unit of inset puts the middle of the 1 point stroke on pixel centres, so it stays
    // sharp and inside the widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath path = ui::roundedRect(r, 8);
    p.fillPath(path, paint.fill);
    if (paint.stroke.alpha() > 0) {
        p.setPen(QPen(paint.stroke, 1));
        p.drawPath(path);
    }
    if (ui::showsFocusRing(this))
        ui::paintFocusRing(&p, r, 8, theme);
}

// The flag is set before hoverChanged is called, because overrides read isHovering to decide what
// to do.
void SidebarRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    hoverChanged();
    QAbstractButton::enterEvent(event);
}

void SidebarRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    hoverChanged();
    QAbstractButton::leaveEvent(event);
}

// The fill reads the palette at each paint, but the label keeps the colour it was given, so a
// switch of scheme has to push a new one.
void SidebarRow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange)
        recolor();
    QAbstractButton::changeEvent(event);
}

// ---- DeletableSelectableRow

DeletableSelectableRow::DeletableSelectableRow(IconTextLabel* label, QWidget* parent) : SidebarRow(label, parent) {
    rowLayout()->setContentsMargins(10, 7, 10 + 2, 7);
    label->setContentsMargins(0, 0, 16, 0);
}

// Makes the button on entering and drops it on leaving. Moving the pointer onto the button does
// not count as leaving, since it is a child of the row, so it stays there to be clicked.
void DeletableSelectableRow::hoverChanged() {
    if (isHovering() && !deleteButton_) {
        auto* button = new ui::HoverButton(HoverButtonVisualPreset::compact, QString(), this);
        button->setSymbol(QStringLiteral("xmark"), ui::HoverButton::SymbolTint::secondary, 0.8);
        button->setTitleShown(false);
        button->setToolTip(QStringLiteral("Remove"));
        button->setAccessibleName(QStringLiteral("Remove"));
        connect(button, &QAbstractButton::clicked, this, &DeletableSelectableRow::deleteRequested);
        rowLayout()->addWidget(button, 0, Qt::AlignVCenter);
        // A child added to a row already on screen is not shown at once by itself.
        button->show();
        deleteButton_ = button;
    } else if (!isHovering() && deleteButton_) {
        // Deletion waits for the event loop, as the button may still be handling an event of its
        // own. Clearing the pointer now lets the next enter make a new button even before the old
        // one is gone.
        deleteButton_->hide();
        deleteButton_->deleteLater();
        deleteButton_ = nullptr;
    }
}

// The keypad flag is masked out so that the keypad's Delete counts as plain, while a chord such as
// Ctrl+Delete goes on to the base class. Repeats are swallowed without a signal, so holding the
// key down removes one row and not the ones that take its place.
void DeletableSelectableRow::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        if (!event->isAutoRepeat())
            emit deleteRequested();
        return;
    }
    SidebarRow::keyPressEvent(event);
}

// The row counts as focused also when the focus is on a child such as its Remove button. With the
// focus elsewhere the index stays -1, which makes restoreRowFocus do nothing.
RowFocus rowFocus(const QList<DeletableSelectableRow*>& rows) {
    RowFocus out;
    QWidget* focus = QApplication::focusWidget();
    for (qsizetype i = 0; i < rows.size(); ++i)
        if (rows[i] == focus || rows[i]->isAncestorOf(focus)) {
            out.index = int(i);
            out.ring = ui::showsFocusRing(focus);
        }
    if (out.index < 0 || rows.isEmpty())
        return out;
    // The focus chain is a ring, so the walk starts behind the last row and ends at the latest
    // when it is back there. It takes the first visible, enabled Tab stop that is neither a row
    // nor inside one.
    for (QWidget* w = rows.last()->nextInFocusChain(); w && w != rows.last(); w = w->nextInFocusChain()) {
        const bool row = std::any_of(rows.begin(), rows.end(), [w](QWidget* r) { return r == w || r->isAncestorOf(w); });
        if (!row && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            out.after = w;
            break;
        }
    }
    return out;
}

void restoreRowFocus(const QList<DeletableSelectableRow*>& rows, const RowFocus& focus) {
    if (focus.index < 0)
        return;
    // If the last of three rows (index 2) was removed, min(2, 1) picks the new last row. With no
    // row left the remembered stop is used, which may itself have been destroyed since and then
    // reads as null.
    QWidget* to = rows.isEmpty() ? focus.after.data() : rows[std::min<qsizetype>(focus.index, rows.size() - 1)];
    if (!to)
        return;
    // A row just laid out in a shown list shows on the next turn; the
    // focus cannot wait for it.
    if (to->isHidden() && !to->testAttribute(Qt::WA_WState_ExplicitShowHide))
        to->show();
    // Qt treats a shortcut as a keyboard reason and the other one not, which carries the ring's
    // earlier state over.
    to->setFocus(focus.ring ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
}

// ---- SidebarList

SidebarList::SidebarList(QWidget* parent) : QScrollArea(parent) {
    // Its rows are the stops, not the list around them.
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMinimumHeight(380);
    body_ = new QWidget;
    body_->setAutoFillBackground(false);
    column_ = new QVBoxLayout(body_);
    column_->setContentsMargins(6, 6, 6, 6);
    column_->setSpacing(2);
    // This stretch stays the last item of the column and keeps a short list at the top; addRow
    // inserts in front of it.
    column_->addStretch(1);
    setWidget(body_);
    viewport()->setAutoFillBackground(false);
    // The rows are items of one list, heard inside it.
    ui::setAccessibleRole(body_, QAccessible::List);
    body_->setAccessibleName(QStringLiteral("Modules"));
}

// rows_ and ids_ run in parallel, one entry each per row at the same index. A row whose id was
// selected before it was added comes up selected.
void SidebarList::addRow(const QString& id, IconTextLabel* label) {
    auto* row = new SidebarRow(label, body_);
    row->setSelected(id == selection_);
    column_->insertWidget(column_->count() - 1, row);
    rows_ << row;
    ids_ << id;
    // The rows are updated before the signal goes out, so a receiver already reads the new
    // selection. It is also sent for a click on the selected row, while a direct call of
    // setSelection sends nothing.
    connect(row, &QAbstractButton::clicked, this, [this, id] {
        setSelection(id);
        emit selectionChanged(id);
    });
}

// An id that no row has leaves every row unselected, but is kept for rows added later.
void SidebarList::setSelection(const QString& id) {
    selection_ = id;
    for (qsizetype i = 0; i < rows_.size(); ++i)
        rows_[i]->setSelected(ids_[i] == id);
}

// ---- FormCard, TwoPaneLayout, divider

FormCard::FormCard(QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(14, 14, 14, 14);
    column_->setSpacing(10);
}

TwoPaneLayout::TwoPaneLayout(QWidget* left, QWidget* right, QWidget* parent) : QWidget(parent), right_(right) {
    row_ = new QHBoxLayout(this);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(12);
    left->setFixedWidth(230);
    // Aligned to the top, the left column keeps its own height instead of being stretched to that
    // of the right pane.
    row_->addWidget(left, 0, Qt::AlignTop);
    row_->addWidget(makeDivider(true, 1.0, this));
    row_->addWidget(right_, 1);
}

// The new pane takes over the old one's place and stretch in the row. The old pane is deleted at
// once, so the call must not come from one of its own event handlers, and the new pane has to be a
// different widget.
void TwoPaneLayout::setRight(QWidget* right) {
    delete row_->replaceWidget(right_, right);  // the old pane's layout item is ours
    delete right_;
    right_ = right;
}

namespace {
class Divider final : public QWidget {
public:
    Divider(bool vertical, qreal opacity, QWidget* parent) : QWidget(parent), vertical_(vertical), opacity_(opacity) {
        if (vertical)
            setFixedWidth(1);
        else
            setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Chosen at each paint, so the line follows a change of scheme without being told.
        const QColor line = ui::KitTheme::isDark(palette()) ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 40);
        p.fillRect(rect(), ui::withOpacity(line, opacity_));
    }

private:
    bool vertical_;
    qreal opacity_;
};
}  // namespace

QWidget* makeDivider(bool vertical, qreal opacity, QWidget* parent) { return new Divider(vertical, opacity, parent); }

// ---- SettingsSwitch

namespace {
constexpr int trackWidth = 32;
constexpr int trackHeight = 18;
constexpr int labelGap = 8;
}  // namespace

SettingsSwitch::SettingsSwitch(const QString& title, QWidget* parent) : QAbstractButton(parent) {
    setText(title);
    setCheckable(true);
    setAccessibleName(title);
    setFocusPolicy(Qt::StrongFocus);
    // It takes the width of its column, so every switch of a column ends at
    // the column's right edge whatever the length of its label.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// A title 60 wide gives 60 + 8 + 32 + 2 = 102; without a title the gap falls away and 34 remains.
// The height is at least 20, enough for the track and a unit above and below.
QSize SettingsSwitch::sizeHint() const {
    const QFontMetrics fm(font());
    const int textWidth = text().isEmpty() ? 0 : fm.horizontalAdvance(text()) + labelGap;
    return {textWidth + trackWidth + 2, std::max(fm.height(), trackHeight) + 2};
}

// Measured from the right edge: in a widget of 200 by 20 the track runs from 166.5 to 198.5 and
// starts at 1 from the top.
QRectF SettingsSwitch::trackRect() const {
    return {width() - trackWidth - 1.5, (height() - trackHeight) / 2.0, qreal(trackWidth), qreal(trackHeight)};
}

void SettingsSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    if (!isEnabled())
        p.setOpacity(0.5);
    const QRectF track = trackRect();
    if (!text().isEmpty()) {
        p.setPen(theme.primary);
        const QFontMetrics fm(font());
        // With the track at 166.5 the text gets 166 - 8 = 158; in a very narrow widget it gets
        // nothing rather than a negative width.
        const int room = std::max(0, int(track.left()) - labelGap);
        p.drawText(QRect(0, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   fm.elidedText(text(), Qt::ElideRight, room));
    }
    const QColor off = theme.dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 30);
    p.setPen(Qt::NoPen);
    p.setBrush(isChecked() ? theme.accent : off);
    p.drawRoundedRect(track, trackHeight / 2.0, trackHeight / 2.0);
    // The knob is 14 across, with 2 around it inside the track. At a width of 200 its left edge is
    // at 168.5 when off and 182.5 when on.
    const qreal knob = trackHeight - 4;
    const qreal kx = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(kx, track.top() + 2, knob, knob));
    // The ring lies 3 outside the track, and its radius grows by the same 3 so that the curves
    // stay parallel.
    if (ui::showsFocusRing(this))
        ui::paintFocusRing(&p, track.adjusted(-3, -3, 3, 3), trackHeight / 2.0 + 3, theme);
}

}  // namespace settings
