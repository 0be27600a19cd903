/*
 * Draws rounded cards that react to the pointer, along with the icon and text row, hub page
 * layouts and heart button that go with them. A CardLook holds the drawing values of one state. A
 * card widget stores the look it is leaving, works out the look it is heading for from its state
 * and the current theme, and blends the two by the progress of its Transition when it paints. When
 * the state changes in mid-ease, the blend must be stored before the target is replaced. The
 * widgets are larger than the cards they draw by kCardShadowMargin on each side, so layouts
 * subtract that room from their spacing.
 */
#include "ui/Cards.h"
#include "ui/FocusRing.h"
#include "ui/KeyCatcher.h"

#include "modules/BarShortcutStore.h"
#include "ui/Symbols.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>

#include <algorithm>

using ui::KitTheme;
using ui::withOpacity;

// The fill is the same in all three states; what changes is highlight, border, scale and shadow. A
// new state needs its own case here, because without one it would keep a default-constructed
// border and no lift.
CardLook CardLook::of(CardVisualState state, const KitTheme& t) {
    CardLook l;
    l.fill = t.dark ? withOpacity(KitTheme::white(), 0.06) : withOpacity(KitTheme::black(), 0.03);
    switch (state) {
    // Highlight, shadow and scale keep their defaults of 0, 0 and 1, so easing out of this state
    // grows them from nothing.
    case CardVisualState::normal:
        l.border = withOpacity(t.primary, t.dark ? 0.25 : 0.14);
        break;
    case CardVisualState::hover:
        l.highlightOpacity = t.dark ? 0.10 : 0.07;
        l.border = withOpacity(t.accent, 0.7);
        l.scale = 1.01;
        l.shadowOpacity = 0.22;
        l.shadowRadius = 8;
        l.shadowY = 3;
        break;
    // A press sinks the card: it shrinks just below its resting size, and its shadow is fainter
    // and closer than on hover.
    case CardVisualState::pressed:
        l.highlightOpacity = t.dark ? 0.14 : 0.10;
        l.border = withOpacity(t.accent, 0.95);
        l.scale = 0.995;
        l.shadowOpacity = 0.15;
        l.shadowRadius = 6;
        l.shadowY = 1;
        break;
    }
    return l;
}

CardLook CardLook::lerp(const CardLook& a, const CardLook& b, qreal t) {
    CardLook l;
    l.fill = ui::lerpColor(a.fill, b.fill, t);
    l.highlightOpacity = ui::lerp(a.highlightOpacity, b.highlightOpacity, t);
    l.border = ui::lerpColor(a.border, b.border, t);
    l.scale = ui::lerp(a.scale, b.scale, t);
    l.shadowOpacity = ui::lerp(a.shadowOpacity, b.shadowOpacity, t);
    l.shadowRadius = ui::lerp(a.shadowRadius, b.shadowRadius, t);
    l.shadowY = ui::lerp(a.shadowY, b.shadowY, t);
    return l;
}

// Paints from back to front: shadow, window colour, fill, highlight, border. The caller sets the
// painter's background to the window colour beforehand, because that is the opaque base used under
// the fill.
void CardLook::paint(QPainter* p, const QRectF& rect, qreal r, qreal extraScale) const {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QPointF c = rect.center();
    const qreal k = scale * extraScale;
    // Moving the centre to the origin before scaling, and back afterwards, makes the card grow
    // evenly on all sides. An 800 wide card at scale 1.01 gains 4 on the left and 4 on the right,
    // within the margin of 8.
    p->translate(c);
    p->scale(k, k);
    p->translate(-c);
    // Early in an ease from normal the blended radius is close to 0, so it is raised to at least 1
    // for the blur.
    if (shadowOpacity > 0.001)
        ui::paintSoftShadow(p, rect, r, shadowOpacity, std::max<qreal>(1, shadowRadius), QPointF(0, shadowY));
    const QPainterPath shape = ui::roundedRect(rect, r);
    // The fill is faint: lay it on the window colour so the shadow does not
    // show through the card.
    p->fillPath(shape, p->background().color().alpha() ? p->background().color() : QColor(0, 0, 0, 0));
    p->fillPath(shape, fill);
    if (highlightOpacity > 0)
        p->fillPath(shape, withOpacity(KitTheme::white(), highlightOpacity));
    p->setPen(QPen(border, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
    p->setBrush(Qt::NoBrush);
    // The 1 wide pen is centred on its path, so insetting the path by half a unit keeps the whole
    // stroke inside the card's edge.
    p->drawPath(ui::roundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), r));
    p->restore();
}

namespace {

// The ink of a control that is switched off: the palette's disabled text,
// or, where the palette gives disabled text the colour of enabled text,
// that colour faded towards the window.
QColor disabledInk(const QPalette& palette) {
    const QColor off = palette.color(QPalette::Disabled, QPalette::WindowText);
    const QColor on = palette.color(QPalette::Active, QPalette::WindowText);
    if (off.isValid() && off.rgba() != on.rgba())
        return off;
    return withOpacity(on, 0.4);
}

// A switched-off card: no shadow, no lift, a faint fill and border in the
// disabled ink (laid on the disabled window colour when painted).
CardLook disabledLook(const QPalette& palette, bool dark) {
    const QColor ink = disabledInk(palette);
    CardLook l;
    l.fill = withOpacity(ink, dark ? 0.03 : 0.015);
    l.border = withOpacity(ink, dark ? 0.22 : 0.16);
    return l;
}

}  // namespace

// --- CardInnerContent --------------------------------------------------------

CardInnerContent::CardInnerContent(const QString& icon, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent), icon_(icon), title_(title), subtitle_(subtitle) {
    // The row covers much of the button it sits in. Letting mouse events through means presses on
    // the icon or text reach the card itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

// Width is the 32 icon tile, a gap of 8 and the wider of the two texts, capped at 260: a 300 wide
// subtitle asks for 40 + 260 = 300 in all and wraps. Height is never less than the tile.
QSize CardInnerContent::sizeHint() const {
    const QFontMetrics th(ui::kitFont(this, 0, QFont::DemiBold));
    const QFont sub = ui::kitFont(this, -1);
    const int textW = std::max(th.horizontalAdvance(title_), QFontMetrics(sub).horizontalAdvance(subtitle_));
    const int w = 32 + 8 + std::min(textW, 260);
    const qreal h = th.height() + 2 + ui::wrappedTextHeight(subtitle_, sub, std::min(textW, 260), 2);
    return QSize(w, std::max(32, qCeil(h)));
}

// Leaves 40 for text beside the tile, so a narrow window can squeeze the row well below its
// preferred width.
QSize CardInnerContent::minimumSizeHint() const { return QSize(32 + 8 + 40, 32); }

// Needs a repaint but no new layout, because sizeHint() and textTop() measure subtitle_ and not
// the text shown for now.
void CardInnerContent::setSubtitle(const QString& subtitle, qreal trailingRoom) {
    if (shown_ == subtitle && trailingRoom_ == trailingRoom)
        return;
    shown_ = subtitle;
    trailingRoom_ = trailingRoom;
    update();
}

// The title sits where the card's own subtitle puts it, whatever is shown
// under it for now: a changing text never moves the title.
qreal CardInnerContent::textTop() const {
    // The 40 is the tile's 32 plus the gap of 8. With a height of 48 and a text block of 36, the
    // block starts at 6.
    const qreal textW = width() - 40;
    const qreal textH = QFontMetricsF(ui::kitFont(this, 0, QFont::DemiBold)).height() + 2 +
                        ui::wrappedTextHeight(subtitle_, ui::kitFont(this, -1), textW, 2);
    return (height() - textH) / 2.0;
}

QRectF CardInnerContent::iconRect() const { return {0, (height() - 32) / 2.0, 32, 32}; }

// Starts at the same left edge and top as the painted title, and is cut to the room beside the
// tile when the title is longer than that.
QRectF CardInnerContent::titleRect() const {
    const QFontMetricsF fm(ui::kitFont(this, 0, QFont::DemiBold));
    return {40, textTop(), std::min(width() - 40.0, fm.horizontalAdvance(title_)), fm.height()};
}

void CardInnerContent::paintEvent(QPaintEvent*) {
    const KitTheme t = KitTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QFont titleFont = ui::kitFont(this, 0, QFont::DemiBold);
    const QFont subFont = ui::kitFont(this, -1);
    const qreal textW = width() - 40;
    const QRectF tile = iconRect();
    // Switched off (its card is), everything is drawn in the disabled ink.
    const bool enabled = isEnabled();
    const QColor ink = enabled ? t.primary : disabledInk(palette());
    // The disabled branch below doubles its value, so both states pass 0.12 to withOpacity; the
    // tile differs in its colour, not in that number.
    const qreal tileOpacity = enabled ? 0.12 : 0.06;
    p.fillPath(ui::roundedRect(tile, 8),
               enabled ? (t.dark ? withOpacity(KitTheme::white(), tileOpacity) : withOpacity(KitTheme::black(), tileOpacity))
                       : withOpacity(ink, tileOpacity * 2));
    // The tile is a fixed 32 points, so its 20-point symbol keeps that proportion
    // whatever the desktop's text size.
    constexpr qreal glyph = 20;
    ui::Symbols::paint(&p, icon_, QRectF(tile.center().x() - glyph / 2, tile.center().y() - glyph / 2, glyph, glyph),
                       ink, ui::Symbols::Weight::Semibold);
    qreal y = textTop();
    p.setPen(ink);
    // The painted height of the title is added to y, so the subtitle follows what was really
    // drawn.
    y += ui::paintWrappedText(&p, QRectF(40, y, textW, 0), title_, titleFont, 1);
    y += 2;
    p.setPen(enabled ? t.secondary : ink);
    // Another text gets the lines the card's own subtitle takes (at least one).
    const qreal lineH = QFontMetricsF(subFont).height();
    // Dividing the wrapped height by the line height gives a line count, and rounding absorbs
    // fractional font metrics: 30.4 over 15.2 gives 2.
    const int lines = shown_.isEmpty()
                          ? 2
                          : std::max(1, qRound(ui::wrappedTextHeight(subtitle_, subFont, textW, 2) / lineH));
    // Room for trailing controls is taken only from a temporary text. A value larger than the text
    // width gives 0 and not a negative width.
    const qreal room = shown_.isEmpty() ? textW : std::max<qreal>(0, textW - trailingRoom_);
    ui::paintWrappedText(&p, QRectF(40, y, room, 0), subtitle(), subFont, lines);
}

// --- SectionCardButton -------------------------------------------------------

namespace ui {

// The content margin is the shadow's 8 plus 16 of padding, 24 in all. The widget is taller than
// the card by both shadow margins, so the default card of 80 makes a widget of 96.
SectionCardButton::SectionCardButton(SectionCardButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style), layout_(new QHBoxLayout(this)), transition_(new Transition(this)) {
    const int m = kCardShadowMargin + 16;
    layout_->setContentsMargins(m, m, m, m);
    layout_->setSpacing(8);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(qRound(style_.fixedHeight) + 2 * kCardShadowMargin);
    fromLook_ = CardLook::of(CardVisualState::normal, KitTheme::of(this));
    // Both signals arrive after the button's down flag has changed, so retarget() reads the new
    // state through visualState().
    connect(this, &QAbstractButton::pressed, this, [this] { retarget(100); });
    connect(this, &QAbstractButton::released, this, [this] { retarget(100); });
}

SectionCardButton::SectionCardButton(const QString& icon, const QString& title, const QString& subtitle,
                                     SectionCardButtonStyle style, QWidget* parent)
    : SectionCardButton(style, parent) {
    layout_->addWidget(new CardInnerContent(icon, title, subtitle, this));
    // The title is painted by a child and never set as the button's own text, so assistive tools
    // get it from here.
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
}

// Drops the 16 of inner padding that the constructor set, leaving only the shadow margin. This
// changes the margins for whatever else is in the layout too.
void SectionCardButton::setFace(QWidget* face) {
    layout_->setContentsMargins(kCardShadowMargin, kCardShadowMargin, kCardShadowMargin, kCardShadowMargin);
    layout_->addWidget(face);
}

CardVisualState SectionCardButton::visualState() const {
    // A switched-off card neither lifts under the pointer nor presses.
    if (!isEnabled())
        return CardVisualState::normal;
    // Pressed is tested before hover because the pointer is normally over the card while it is
    // held down.
    if (isDown())
        return CardVisualState::pressed;
    return hovering_ ? CardVisualState::hover : CardVisualState::normal;
}

QSize SectionCardButton::sizeHint() const {
    return QSize(layout_->sizeHint().width(), qRound(style_.fixedHeight) + 2 * kCardShadowMargin);
}

// The width can shrink to the layout's minimum, but the height stays that of the style.
QSize SectionCardButton::minimumSizeHint() const {
    return QSize(layout_->minimumSize().width(), qRound(style_.fixedHeight) + 2 * kCardShadowMargin);
}

// Starts an ease from what is on screen. The blend has to be taken while to_ and the progress
// still describe the old ease: turned back halfway to hover, the card starts from scale 1.005 and
// does not jump to 1.01 or 1.
void SectionCardButton::retarget(int ms) {
    const KitTheme t = KitTheme::of(this);
    fromLook_ = CardLook::lerp(fromLook_, CardLook::of(to_, t), transition_->progress());
    to_ = visualState();
    transition_->start(ms, QEasingCurve::OutQuad);
}

void SectionCardButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // Recorded even while the card is disabled, so that enabling it under a resting pointer shows
    // the hover look through changeEvent().
    hovering_ = true;
    if (isEnabled())
        retarget(150);
}

void SectionCardButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    if (isEnabled())
        retarget(150);
}

void SectionCardButton::hideEvent(QHideEvent* event) {
    // Hidden, it rests at once: no ease runs unseen, and no leave may follow.
    QAbstractButton::hideEvent(event);
    // Cleared before retarget(), which reads it through visualState().
    hovering_ = false;
    retarget(0);
}

// Keys that activateOnKey() takes end here; the others keep the usual button handling.
void SectionCardButton::keyPressEvent(QKeyEvent* event) {
    if (ui::activateOnKey(event, [this] { click(); }))
        return;
    QAbstractButton::keyPressEvent(event);
}

void SectionCardButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::EnabledChange) {
        // fromLook_ holds colours of the previous theme or state. Setting both ends of the blend
        // to the same look shows the new one at once, even if an ease is still running.
        to_ = visualState();
        fromLook_ = CardLook::of(to_, KitTheme::of(this));
        update();
    }
}

void SectionCardButton::paintEvent(QPaintEvent*) {
    const KitTheme t = KitTheme::of(this);
    QPainter p(this);
    // Must come before look.paint(), which lays this colour under the card's faint fill.
    p.setBackground(isEnabled() ? t.windowBackground : palette().color(QPalette::Disabled, QPalette::Window));
    const CardLook look = isEnabled() ? CardLook::lerp(fromLook_, CardLook::of(to_, t), transition_->progress())
                                      : disabledLook(palette(), t.dark);
    const QRectF card = QRectF(rect()).adjusted(kCardShadowMargin, kCardShadowMargin, -kCardShadowMargin, -kCardShadowMargin);
    look.paint(&p, card, style_.theme.cornerRadius);
    // The ring lies 3 outside the card, inside the shadow margin, and its radius grows by the same
    // 3 so that its corners stay parallel to the card's.
    if (ui::showsFocusRing(this))
        ui::paintFocusRing(&p, card.adjusted(-3, -3, 3, 3), style_.theme.cornerRadius + 3, t);
}

QLabel* makeHubTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    // Plain text keeps a title containing markup characters from being read as rich text.
    title->setTextFormat(Qt::PlainText);
    title->setFont(scaledFont(parent, 28, QFont::DemiBold));
    title->setAlignment(Qt::AlignHCenter);
    title->setContentsMargins(0, 0, 0, 2);
    return title;
}

// The returned widget has no parent, so the caller must place or own it. The layout handed back
// through `column` already holds the title and belongs to that widget.
QWidget* makeHubColumn(const QString& title, QVBoxLayout*& column) {
    auto* content = new QWidget;
    column = new QVBoxLayout(content);
    // A side margin of 8 plus the card's own 8 puts the drawn edge 16 in. Between two cards the
    // spacing is 20, and their two shadow margins bring it to 36.
    const int m = 16 - kCardShadowMargin;
    column->setContentsMargins(m, 16, m, 16);
    column->setSpacing(36 - 2 * kCardShadowMargin);
    column->setAlignment(Qt::AlignTop);
    column->addWidget(makeHubTitle(title, content));
    return content;
}

QHBoxLayout* makeHubCardRow() {
    auto* row = new QHBoxLayout;
    row->setSpacing(std::max(0, 10 - 2 * kCardShadowMargin));
    return row;
}

// The equal stretch factors share out the row's width. The row passes to the column, so callers
// need not keep or delete it.
void addHubCardRow(QVBoxLayout* column, QWidget* left, QWidget* right) {
    QHBoxLayout* row = makeHubCardRow();
    left->setMinimumWidth(0);
    right->setMinimumWidth(0);
    row->addWidget(left, 1);
    row->addWidget(right, 1);
    column->addLayout(row);
}

}  // namespace ui

// --- CardSurface -------------------------------------------------------------

CardSurface::CardSurface(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), layout_(new QVBoxLayout(this)), transition_(new ui::Transition(this)) {
    // The options have been moved into options_ by now, so the body must read the member and not
    // the parameter. Default padding of 14 plus the shadow's 8 gives content margins of 22.
    const int m = kCardShadowMargin;
    layout_->setContentsMargins(options_.padding + QMargins(m, m, m, m));
    layout_->setSpacing(8);
    layout_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A card without a tap action stays out of the tab order.
    if (options_.onTap)
        setFocusPolicy(Qt::TabFocus);
    fromLook_ = CardLook::of(CardVisualState::normal, KitTheme::of(this));
    applyHeight();
}

// An empty value hands the decision back to the card's own pointer tracking.
void CardSurface::setExternalHover(std::optional<bool> hovered) {
    external_ = hovered;
    hoverChanged(180);
}

// Turning hover off in the options wins over an external value as well; the external value in turn
// wins over the pointer.
bool CardSurface::isHovered() const {
    if (!options_.enableHover)
        return false;
    return external_ ? *external_ : internalHover_;
}

std::optional<qreal> CardSurface::currentHeight() const {
    if (!options_.fixedHeight)
        return std::nullopt;
    if (isHovered() && options_.hoverHeight)
        return options_.hoverHeight;
    return options_.fixedHeight;
}

// This is the scale the card is heading for, not the one in mid-ease. With a hoverScale of 1.02 it
// is 1.01 * 1.02 = 1.0302 when hovered and 1 otherwise.
qreal CardSurface::effectiveScale() const {
    return CardLook::of(visualState(), KitTheme::of(this)).scale * (isHovered() ? options_.hoverScale : 1.0);
}

// The height changes in one step, while colours, scale and shadow ease. Without a fixed height
// both limits are released and the layout decides.
void CardSurface::applyHeight() {
    if (auto h = currentHeight())
        setFixedHeight(qRound(*h) + 2 * kCardShadowMargin);
    else {
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

// shownHovered_ is the state being drawn, which may lag behind isHovered(). Both starting values
// are taken before it flips and before the transition restarts, since they depend on the old
// target and progress. If nothing changed, a running ease is left alone.
void CardSurface::hoverChanged(int ms) {
    const bool now = isHovered();
    if (now != shownHovered_) {
        // Continue from what is drawn now.
        const KitTheme t = KitTheme::of(this);
        const qreal k = transition_->progress();
        fromLook_ = CardLook::lerp(fromLook_, CardLook::of(shownHovered_ ? CardVisualState::hover : CardVisualState::normal, t), k);
        fromExtra_ = ui::lerp(fromExtra_, shownHovered_ ? options_.hoverScale : 1.0, k);
        shownHovered_ = now;
        transition_->start(ms, QEasingCurve::InOutQuad);
    }
    applyHeight();
}

void CardSurface::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // While the owner supplies the hover state, pointer moves neither change it nor start an ease.
    if (!options_.enableHover || external_)
        return;
    internalHover_ = true;
    hoverChanged(180);
}

void CardSurface::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (!options_.enableHover || external_)
        return;
    internalHover_ = false;
    hoverChanged(180);
}

void CardSurface::mousePressEvent(QMouseEvent* event) {
    pressedInside_ = options_.onTap != nullptr;
    QWidget::mousePressEvent(event);
}

// A tap needs a press and a release on this widget, so dragging off before letting go cancels it.
// The flag is cleared before the callback runs, and nothing reads the card's members after it.
void CardSurface::mouseReleaseEvent(QMouseEvent* event) {
    const bool tap = pressedInside_ && rect().contains(event->position().toPoint());
    pressedInside_ = false;
    if (tap && options_.onTap) {
        options_.onTap();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CardSurface::keyPressEvent(QKeyEvent* event) {
    if (options_.onTap && ui::activateOnKey(event, options_.onTap, ui::ActivationKeys::returnEnterOrSpace))
        return;
    QWidget::keyPressEvent(event);
}

void CardSurface::paintEvent(QPaintEvent*) {
    const KitTheme t = KitTheme::of(this);
    QPainter p(this);
    p.setBackground(t.windowBackground);
    const qreal k = transition_->progress();
    const CardLook target = CardLook::of(shownHovered_ ? CardVisualState::hover : CardVisualState::normal, t);
    const CardLook look = CardLook::lerp(fromLook_, target, k);
    // The extra scale uses the same progress as the look, so the two factors that paint()
    // multiplies move together.
    const qreal extra = ui::lerp(fromExtra_, shownHovered_ ? options_.hoverScale : 1.0, k);
    const int m = kCardShadowMargin;
    look.paint(&p, QRectF(rect()).adjusted(m, m, -m, -m), options_.theme.cornerRadius, extra);
}

// --- HoverStateContainer -----------------------------------------------------

HoverStateContainer::HoverStateContainer(std::function<QWidget*(bool)> content, QWidget* parent)
    : QWidget(parent), builder_(std::move(content)) {
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// The builder must return a new widget on each call, because the previous one is hidden and
// scheduled for deletion. deleteLater() puts that off until control is back in the event loop, as
// the pointer event being handled may involve the old content. A null result leaves the container
// empty.
void HoverStateContainer::rebuild() {
    QWidget* next = builder_ ? builder_(isHover_) : nullptr;
    if (current_) {
        current_->hide();
        current_->deleteLater();
    }
    current_ = next;
    if (current_)
        layout()->addWidget(current_);
}

void HoverStateContainer::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    // Content is rebuilt only when the flag really changes, so a repeated enter does not throw
    // away the state of the current widget.
    if (!isHover_) {
        isHover_ = true;
        rebuild();
    }
}

void HoverStateContainer::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    if (isHover_) {
        isHover_ = false;
        rebuild();
    }
}

// --- FavoriteButton ----------------------------------------------------------

FavoriteButton::FavoriteButton(BarModule module, QWidget* parent) : QAbstractButton(parent), module_(module) {
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    connect(this, &QAbstractButton::clicked, this, [this] { BarShortcutStore::shared().toggle(module_); });
    connect(&BarShortcutStore::shared(), &BarShortcutStore::modulesChanged, this, &FavoriteButton::refresh);
    refresh();
}

bool FavoriteButton::isFavorite() const { return BarShortcutStore::shared().contains(module_); }

// Tooltip and accessible name tell what a click will do next, so they change along with the heart.
void FavoriteButton::refresh() {
    const QString help = isFavorite() ? tr("Remove from Favorites") : tr("Add to Favorites");
    setToolTip(help);
    setAccessibleName(help);
    update();
}

// Follows the text size: a font height of 16 gives 20 + 4 = 24, and the inset of 2 on each side
// when painting leaves 20 for the heart.
QSize FavoriteButton::sizeHint() const {
    const int s = qRound(fontMetrics().height() * 1.25) + 4;
    return QSize(s, s);
}

void FavoriteButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void FavoriteButton::paintEvent(QPaintEvent*) {
    const KitTheme t = KitTheme::of(this);
    QPainter p(this);
    const bool fav = isFavorite();
    QColor c = fav ? withOpacity(t.accent, 0.35) : t.secondary;
    if (!isEnabled())
        c = withOpacity(c, 0.5);
    // Set on the painter, so it dims everything drawn after it, on top of any fading already in
    // the colour.
    if (isDown())
        p.setOpacity(0.7);
    ui::Symbols::paint(&p, fav ? QStringLiteral("heart.fill") : QStringLiteral("heart"), QRectF(rect()).adjusted(2, 2, -2, -2),
                       c, ui::Symbols::Weight::Medium);
    if (ui::showsFocusRing(this))
        ui::paintFocusRing(&p, QRectF(rect()), 5, t);
}
