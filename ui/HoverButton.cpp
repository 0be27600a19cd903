/*
 * Implements the hover-aware buttons and rows: style values are worked out first, then painted by
 * widgets that track hover, press and enabled state. HoverButton looks its colours up afresh at
 * each paint and switches at once. ChipButton and OverviewTileButton instead keep two looks, from_
 * and to_, and blend them by the progress of a Transition; each state change must go through
 * retarget() to be seen as a movement. HoverHighlightRow only tracks hover and leaves the drawing
 * to HoverHighlight. Sizes computed in the sizeHint() methods and positions computed in the
 * paintEvent() methods rest on the same gaps and margins, so the two must be changed together.
 */
#include "ui/HoverButton.h"
#include "ui/FocusRing.h"
#include "ui/KeyCatcher.h"

#include "ui/Symbols.h"

#include <QBoxLayout>
#include <QEnterEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

using ui::KitTheme;
using ui::withOpacity;

// Fills in the values shared by the presets first, and each case then overrides only what differs.
// A preset that leaves foregroundColor unset gets the theme's primary colour from labelColor().
// The colours are taken from the theme passed in, so the result is valid for that theme only and
// has to be rebuilt when the theme changes.
HoverHighlightButtonStyle HoverHighlightButtonStyle::forPreset(HoverButtonVisualPreset preset, const KitTheme& t) {
    const bool d = t.dark;
    const QColor clear(0, 0, 0, 0);
    HoverHighlightButtonStyle s;
    s.padding = QMargins(10, 8, 10, 8);
    s.cornerRadius = 8;
    s.normalFill = clear;
    switch (preset) {
    case HoverButtonVisualPreset::standard:
        s.hoverFill = withOpacity(t.secondary, d ? 0.2 : 0.12);
        break;
    case HoverButtonVisualPreset::ok:
        s.normalFill = withOpacity(t.accent, 0.68);
        s.hoverFill = withOpacity(t.accent, d ? 0.95 : 0.9);
        s.foregroundColor = KitTheme::white();
        break;
    case HoverButtonVisualPreset::compact:
        s.padding = QMargins(2, 2, 2, 2);
        s.cornerRadius = 6;
        s.hoverFill = withOpacity(t.secondary, d ? 0.3 : 0.2);
        break;
    case HoverButtonVisualPreset::danger:
        s.padding = QMargins(12, 10, 12, 10);
        s.normalFill = t.dangerFill();
        s.hoverFill = withOpacity(t.dangerRed(), d ? 0.55 : 0.3);
        break;
    case HoverButtonVisualPreset::trash:
        s.padding = QMargins(12, 10, 12, 10);
        s.normalFill = d ? withOpacity(KitTheme::white(), 0.06) : withOpacity(KitTheme::black(), 0.04);
        s.hoverFill = withOpacity(t.accent, d ? 0.28 : 0.18);
        break;
    case HoverButtonVisualPreset::accent:
        s.padding = QMargins(12, 12, 12, 12);
        s.cornerRadius = 10;
        s.normalFill = t.accent;
        s.hoverFill = withOpacity(t.accent, d ? 0.95 : 0.9);
        s.foregroundColor = KitTheme::white();
        s.isBold = true;
        break;
    case HoverButtonVisualPreset::filledGray:
        s.normalFill = d ? withOpacity(KitTheme::white(), 0.05) : withOpacity(KitTheme::black(), 0.04);
        s.hoverFill = d ? withOpacity(KitTheme::white(), 0.12) : withOpacity(KitTheme::black(), 0.1);
        break;
    case HoverButtonVisualPreset::none:
        s.hoverFill = clear;
        break;
    case HoverButtonVisualPreset::x:
        s.padding = QMargins(6, 6, 6, 6);
        s.cornerRadius = 12;
        s.hoverFill = withOpacity(t.secondary, d ? 0.2 : 0.12);
        break;
    }
    return s;
}

// A disabled button tries the most specific colour first: the disabled hover fill while hovered,
// then the disabled fill, then a faint form of the normal fill. Both disabled colours are
// optional, so a style may leave them out.
QColor HoverHighlightButtonStyle::fill(bool enabled, bool hovering) const {
    if (enabled)
        return hovering ? hoverFill : normalFill;
    if (hovering && disabledHoverFill)
        return *disabledHoverFill;
    if (disabledFill)
        return *disabledFill;
    return withOpacity(normalFill, 0.35);
}

// The disabled colour comes before the style's own foreground, so a white label on an accent fill
// turns to the dimmed secondary colour too.
QColor HoverHighlightButtonStyle::labelColor(bool enabled, const KitTheme& theme) const {
    if (!enabled)
        return withOpacity(theme.secondary, 0.45);
    return foregroundColor.value_or(theme.primary);
}

// The values are matched to the style's fields by position alone. Reordering or inserting a field
// shifts them without an error as long as the types still convert, so this list and the next must
// be changed along with it.
ChipButtonStyle ChipButtonStyle::hubCard() {
    return {8, 0.56, 0.82, 0.88, 0.1, 0.22, 0.28, 1.0, 1.02, 0.96, 10, 6, 13, QFont::DemiBold, 0.18, 0.1, 10, 3, 0.1};
}

ChipButtonStyle ChipButtonStyle::visualEffectsCard() {
    return {8, 0.7, 0.85, 0.88, 0.08, 0.12, 0.28, 1.0, 1.01, 0.98, 12, 8, 12, QFont::Medium, 0.18, 0.1, 10, 3, 0.1};
}

// Maps the three state flags to one set of drawing values. Hover and press count only while
// enabled, and press is applied on top of hover for the fill: a hovered, pressed chip has
// hoverOpacity times pressedFillMultiplier. For border, scale and shadow, press replaces hover
// instead.
ChipButtonStyle::Look ChipButtonStyle::look(bool hovered, bool pressed, bool enabled) const {
    Look l{};
    const bool hov = hovered && enabled, prs = pressed && enabled;
    l.fillOpacity = hov ? hoverOpacity : baseOpacity;
    if (prs)
        l.fillOpacity *= pressedFillMultiplier;
    if (!enabled)
        l.fillOpacity *= 0.55;
    l.borderOpacity = prs ? pressedBorderOpacity : hov ? hoverBorderOpacity : baseBorderOpacity;
    if (!enabled)
        l.borderOpacity *= 0.45;
    l.borderWidth = hov ? 1.2 : 1.0;
    // The disabled case is tested first, which is why the raw flags can be used after it.
    l.scale = !enabled ? 1.0 : pressed ? pressedScale : hovered ? hoverScale : baseScale;
    l.shadowOpacity = prs ? pressedShadowOpacity : hov ? hoverShadowOpacity : 0.0;
    // A pressed chip sits closer to its surface: an offset of 3 becomes 1, and an offset of 1
    // stops at 0 rather than turning the shadow upwards.
    l.shadowY = prs ? std::max<qreal>(0, shadowYOffset - 2) : shadowYOffset;
    l.highlightTop = hov ? highlightOpacity : highlightOpacity * 0.6;
    l.highlightLayerOpacity = prs ? 0.0 : 1.0;
    l.opacity = enabled ? 1.0 : 0.42;
    return l;
}

// The values are fill opacity, stroke opacity and scale, in that order. Press changes the scale
// alone, so a hovered tile held down keeps its hover fill and stroke: 0.16, 0.1 and 0.985.
OverviewTileButtonStyle::Look OverviewTileButtonStyle::look(bool hovering, bool pressed) {
    return {hovering ? 0.16 : 0.12, hovering ? 0.1 : 0.0, pressed ? 0.985 : hovering ? 1.01 : 1.0};
}

QColor HoverHighlight::fill(const KitTheme& theme, bool hovering) const {
    if (isActive)
        return withOpacity(theme.accent, 0.25);
    if (hovering)
        return withOpacity(theme.secondary, 0.08);
    return QColor(0, 0, 0, 0);
}

// Only a hovered row that is not active has an outline; the active row is marked by its accent
// fill alone, hovered or not.
std::optional<QColor> HoverHighlight::outline(const KitTheme& theme, bool hovering) const {
    if (!isActive && hovering)
        return withOpacity(theme.secondary, 0.15);
    return std::nullopt;
}

// Paints the row's background and, where there is one, its outline. The shortcut for a plain row
// holds only for source-over composition: in a mode such as Source, a clear fill would replace the
// pixels beneath.
void HoverHighlight::paint(QPainter* painter, const QRectF& rect, const KitTheme& theme, bool hovering) const {
    const QColor background = fill(theme, hovering);
    const std::optional<QColor> line = outline(theme, hovering);
    // A plain row draws nothing: a clear fill over it leaves every pixel as
    // it was, yet its rounded shape costs each row of every list a path
    // fill (large enough to be cut into pieces on the raster helpers).
    if (background.alpha() == 0 && !line && painter->compositionMode() == QPainter::CompositionMode_SourceOver)
        return;
    // The painter belongs to the caller, so the pen and render hint set here are undone before
    // returning.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Insetting by half a pixel puts the centre of the 1-pixel pen on pixel centres: at a left
    // edge of 0 the path runs at 0.5 and the line covers 0 to 1, sharp and inside the rectangle.
    const QPainterPath shape = ui::roundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius);
    painter->fillPath(shape, background);
    if (line) {
        painter->setPen(QPen(*line, 1));
        painter->drawPath(shape);
    }
    painter->restore();
}

namespace ui {

namespace {
// Declared without a general body: a look type needs a specialisation of its own below, or the
// program does not link.
template <typename Look>
Look lerpLook(const Look& a, const Look& b, qreal t);

// Blends field by field. The results are positional, so they must stay in the order in which Look
// declares its fields, and a field added there needs its entry here to take part in the
// transition.
template <>
ChipButtonStyle::Look lerpLook(const ChipButtonStyle::Look& a, const ChipButtonStyle::Look& b, qreal t) {
    return {lerp(a.fillOpacity, b.fillOpacity, t),     lerp(a.borderOpacity, b.borderOpacity, t),
            lerp(a.borderWidth, b.borderWidth, t),     lerp(a.scale, b.scale, t),
            lerp(a.shadowOpacity, b.shadowOpacity, t), lerp(a.shadowY, b.shadowY, t),
            lerp(a.highlightTop, b.highlightTop, t),   lerp(a.highlightLayerOpacity, b.highlightLayerOpacity, t),
            lerp(a.opacity, b.opacity, t)};
}

template <>
OverviewTileButtonStyle::Look lerpLook(const OverviewTileButtonStyle::Look& a, const OverviewTileButtonStyle::Look& b,
                                       qreal t) {
    return {lerp(a.fillOpacity, b.fillOpacity, t), lerp(a.strokeOpacity, b.strokeOpacity, t), lerp(a.scale, b.scale, t)};
}

}  // namespace

// --- HoverButton ---------------------------------------------------------------

namespace {
// A button drawn as a symbol alone says nothing to a screen reader: it is
// named by its tooltip, until a name is set on purpose.
class NameFromToolTip final : public QObject {
public:
    using QObject::QObject;

protected:
    // Copies a new tooltip into the accessible name and returns false in each case, so the button
    // still handles the event itself. The cast relies on this filter being installed on buttons
    // only, as HoverButton's constructor does.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::ToolTipChange)
            return false;
        auto* button = static_cast<QAbstractButton*>(watched);
        const char* const taken = "tw.nameFromToolTip";
        // The property remembers the name last taken from a tooltip. If the tooltip goes from
        // "Close" to "Hide", the name still equals the remembered "Close" and is replaced; a name
        // set to "Dismiss" in between differs from it and is kept. A button with text is left
        // alone, even when its title is hidden.
        if (button->text().isEmpty() &&
            (button->accessibleName().isEmpty() || button->accessibleName() == button->property(taken).toString())) {
            button->setProperty(taken, button->toolTip());
            button->setAccessibleName(button->toolTip());
        }
        return false;
    }
};
}  // namespace

// The filter is a child of the button and so goes away with it. Tab focus only means that a click
// does not move the keyboard focus here.
HoverButton::HoverButton(HoverButtonVisualPreset preset, const QString& title, QWidget* parent)
    : QAbstractButton(parent), preset_(preset) {
    installEventFilter(new NameFromToolTip(this));
    setText(title);
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    applyCursor();
}

void HoverButton::keyPressEvent(QKeyEvent* event) {
    // Return activates the focused button as Space does (the application's
    // button keys see it first, before a window's shortcut could).
    if (isEnabled() && ui::activateOnKey(event, [this] { click(); }))
        return;
    // Keys not taken above, and those reaching a disabled button, get the base class's usual
    // handling.
    QAbstractButton::keyPressEvent(event);
}

// Drops a custom style as well, since currentStyle() would otherwise go on preferring it and the
// new preset would have no effect. Padding and weight may differ between styles, hence the new
// geometry.
void HoverButton::setPreset(HoverButtonVisualPreset preset) {
    preset_ = preset;
    custom_.reset();
    applyCursor();
    updateGeometry();
    update();
}

// Takes precedence over the preset until setPreset() is called. Its colours are fixed values and
// do not follow the theme as a preset's do.
void HoverButton::setCustomStyle(const HoverHighlightButtonStyle& style) {
    custom_ = style;
    applyCursor();
    updateGeometry();
    update();
}

// Rebuilds a preset's style on each call instead of storing it, so a palette change needs no more
// than a repaint.
HoverHighlightButtonStyle HoverButton::currentStyle() const {
    return custom_ ? *custom_ : HoverHighlightButtonStyle::forPreset(preset_, KitTheme::of(this));
}

// The scale is relative to the height of the label's font: 1.25 at a height of 16 gives a symbol
// 20 pixels square. The opacity matters only for the secondary tint on an enabled button.
void HoverButton::setSymbol(const QString& symbolName, SymbolTint tint, qreal scale, qreal opacity) {
    symbol_ = symbolName;
    symbolTint_ = tint;
    symbolScale_ = scale;
    symbolOpacity_ = opacity;
    updateGeometry();
    update();
}

// Hides the title from layout and painting only; text() keeps it.
void HoverButton::setTitleShown(bool shown) {
    titleShown_ = shown;
    updateGeometry();
    update();
}

QFont HoverButton::labelFont() const {
    return kitFont(this, 0, currentStyle().isBold ? QFont::DemiBold : QFont::Normal);
}

// Adds symbol, gap and title to the style's padding; the 6-pixel gap counts only when both are
// present. With padding 10 and 8, a font height of 16, scale 1 and a title 40 wide, the result is
// 16 + 6 + 40 + 20 = 82 by 16 + 16 = 32. paintEvent() repeats this sum to centre the content, so
// the two must agree.
QSize HoverButton::sizeHint() const {
    const HoverHighlightButtonStyle s = currentStyle();
    const QFontMetrics fm(labelFont());
    const bool hasTitle = titleShown_ && !text().isEmpty();
    const int symbolSide = symbol_.isEmpty() ? 0 : qRound(fm.height() * symbolScale_);
    int w = 0;
    if (symbolSide)
        w += symbolSide;
    if (hasTitle)
        w += (symbolSide ? 6 : 0) + fm.horizontalAdvance(text());
    const int h = std::max(symbolSide, hasTitle ? fm.height() : 0);
    return QSize(w + s.padding.left() + s.padding.right(), h + s.padding.top() + s.padding.bottom());
}

void HoverButton::applyCursor() {
    // Set on the widget itself, so nothing is left behind when it goes away.
    setCursor(isEnabled() ? currentStyle().cursor : Qt::ArrowCursor);
}

void HoverButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // Entering a disabled button does not count as hovering; changeEvent() makes up for it if the
    // button is enabled while the pointer rests on it.
    hovering_ = isEnabled();
    update();
}

void HoverButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

void HoverButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        // No enter event arrives when the button is enabled under a resting pointer, so the hover
        // state is worked out again from underMouse().
        hovering_ = isEnabled() && underMouse();
        applyCursor();
        update();
    } else if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) {
        // A new font changes the text's measurements and with them the size hint, so a repaint
        // alone would not do.
        updateGeometry();
        update();
    }
}

void HoverButton::paintEvent(QPaintEvent*) {
    const KitTheme theme = KitTheme::of(this);
    // Chooses the style as currentStyle() does, but with the theme already fetched for this paint.
    const HoverHighlightButtonStyle s = custom_ ? *custom_ : HoverHighlightButtonStyle::forPreset(preset_, theme);
    const bool enabled = isEnabled();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Applies to all that follows, so fill, symbol, title and focus ring fade together.
    p.setOpacity(HoverHighlightButtonStyle::opacity(enabled, isDown()));
    const QRectF r = QRectF(rect());
    const QColor bg = s.fill(enabled, hovering_);
    if (bg.alpha() > 0)
        p.fillPath(roundedRect(r, s.cornerRadius), bg);

    const QFont font = labelFont();
    const QFontMetrics fm(font);
    const QColor fg = s.labelColor(enabled, theme);
    const bool hasTitle = titleShown_ && !text().isEmpty();
    const int symbolSide = symbol_.isEmpty() ? 0 : qRound(fm.height() * symbolScale_);
    const int contentW = (symbolSide ? symbolSide : 0) + (hasTitle ? (symbolSide ? 6 : 0) + fm.horizontalAdvance(text()) : 0);
    const QRectF inner = r.marginsRemoved(s.padding.toMarginsF());
    // Symbol and title are centred as one group, so a button stretched beyond its hint keeps them
    // together in the middle.
    qreal x = inner.center().x() - contentW / 2.0;
    if (symbolSide) {
        QColor sc = fg;
        // The secondary tint applies only while enabled; a disabled symbol shares the label's
        // dimmed colour.
        if (enabled && symbolTint_ == SymbolTint::secondary)
            sc = withOpacity(theme.secondary, symbolOpacity_);
        const QRectF box(x, inner.center().y() - symbolSide / 2.0, symbolSide, symbolSide);
        // Symbols sit a little inside their box, as glyphs do next to text.
        Symbols::paint(&p, symbol_, box, sc,
                       s.isBold ? Symbols::Weight::Semibold : Symbols::Weight::Regular);
        x += symbolSide + 6;
    }
    if (hasTitle) {
        p.setFont(font);
        p.setPen(fg);
        // Starts where the symbol and gap end; the extra pixel leaves a little slack at the right
        // for fractional positions.
        p.drawText(QRectF(x, inner.top(), inner.right() - x + 1, inner.height()), Qt::AlignLeft | Qt::AlignVCenter,
                   text());
    }
    if (ui::showsFocusRing(this))
        paintFocusRing(&p, r, s.cornerRadius, theme);
}

// --- ChipButton --------------------------------------------------------------

ChipButton::ChipButton(const ChipButtonStyle& style, const QString& title, QWidget* parent)
    : QAbstractButton(parent), style_(style), transition_(new Transition(this)) {
    setText(title);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Both ends of the blend start as the resting look, so the first paint is right whatever
    // progress the unused transition reports.
    from_ = to_ = targetLook();
    setCursor(Qt::ArrowCursor);
    // isDown() has already changed when these signals are sent, so retarget() reads the new state.
    connect(this, &QAbstractButton::pressed, this, [this] { retarget(100); });
    connect(this, &QAbstractButton::released, this, [this] { retarget(100); });
}

ChipButtonStyle::Look ChipButton::targetLook() const { return style_.look(hovered_, isDown(), isEnabled()); }

ChipButtonStyle::Look ChipButton::currentLook() const { return lerpLook(from_, to_, transition_->progress()); }

// Starts a blend from what is on screen now. from_ has to be taken first, because currentLook()
// still needs the old to_ and the old progress; in another order, a chip left halfway through its
// hover animation would jump before moving back.
void ChipButton::retarget(int ms) {
    from_ = currentLook();
    to_ = targetLook();
    transition_->start(ms, QEasingCurve::InOutQuad);
}

// The room kept free on each side for the shadow, which would otherwise be cut off at the widget's
// edge. A radius of 10 with an offset of 3 gives 8 + 3 = 11 pixels. sizeHint() adds it and
// paintEvent() takes it off again.
int ChipButton::shadowMargin() const {
    return static_cast<int>(std::ceil(style_.shadowRadius * 0.8 + std::abs(style_.shadowYOffset)));
}

QSize ChipButton::sizeHint() const {
    const QFontMetrics fm(scaledFont(this, style_.fontPoints, style_.fontWeight));
    const int m = shadowMargin();
    // The spinner and the leading symbol use the same square, as high as the font's ascent, plus a
    // gap of 6. A chip that already has a symbol therefore keeps its width when it becomes busy.
    const qreal lead = leadingSymbol_.isEmpty() && !busy_ ? 0 : fm.ascent() + 6;
    return QSize(qCeil(fm.horizontalAdvance(text()) + lead + 2 * style_.horizontalPadding) + 2 * m,
                 qCeil(fm.height() + 2 * style_.verticalPadding) + 2 * m);
}

void ChipButton::setLeadingSymbol(const QString& symbolName) {
    if (leadingSymbol_ == symbolName)
        return;
    leadingSymbol_ = symbolName;
    updateGeometry();
    update();
}

// Shows or hides the turning mark; it does not disable the button, so clicks still arrive. The
// animation is created on first use and then kept for later runs.
void ChipButton::setBusy(bool busy) {
    if (busy_ == busy)
        return;
    busy_ = busy;
    if (busy && !spinner_) {
        spinner_ = new QVariantAnimation(this);
        spinner_->setStartValue(0.0);
        spinner_->setEndValue(360.0);
        spinner_->setDuration(900);
        spinner_->setLoopCount(-1);
        connect(spinner_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            spin_ = v.toReal();
            update();
        });
    }
    if (spinner_) {
        // With animations turned off the mark is still drawn while busy, but stands still at the
        // last angle.
        if (busy && ui::animationsEnabled())
            spinner_->start();
        else
            spinner_->stop();
    }
    updateGeometry();
    update();
}

void ChipButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    // Must be set before retarget(), which reads it to find the new look.
    hovered_ = isEnabled();
    setCursor(isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    retarget(140);
}

void ChipButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    setCursor(Qt::ArrowCursor);
    retarget(140);
}

void ChipButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        hovered_ = isEnabled() && underMouse();
        setCursor(hovered_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // A duration of 0 asks for no visible blend when the chip is enabled or disabled, unlike
        // hover and press.
        retarget(0);
    }
}

void ChipButton::paintEvent(QPaintEvent*) {
    const KitTheme theme = KitTheme::of(this);
    const ChipButtonStyle::Look l = currentLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(l.opacity);
    const int m = shadowMargin();
    // The visible chip is smaller than the widget by the shadow's margin, which also gives the
    // hover scale room to grow.
    QRectF chip = QRectF(rect()).adjusted(m, m, -m, -m);
    const QPointF c = chip.center();
    // Moving the centre to the origin and back makes the chip scale around its middle instead of
    // its top left corner. Everything drawn afterwards, text and focus ring included, scales with
    // it.
    p.translate(c);
    p.scale(l.scale, l.scale);
    p.translate(-c);
    // Drawn before the chip's fill so that the fill lies over it.
    paintSoftShadow(&p, chip, style_.cornerRadius, l.shadowOpacity, style_.shadowRadius, QPointF(0, l.shadowY));
    const QPainterPath shape = roundedRect(chip, style_.cornerRadius);
    p.fillPath(shape, withOpacity(theme.windowBackground, l.fillOpacity));
    // A white sheen from the top edge down to nothing. Its layer opacity is 0 for a pressed chip,
    // so it fades out during the press and is then skipped.
    if (l.highlightLayerOpacity > 0) {
        QLinearGradient g(chip.topLeft(), chip.bottomLeft());
        g.setColorAt(0, withOpacity(KitTheme::white(), l.highlightTop * l.highlightLayerOpacity));
        g.setColorAt(1, withOpacity(KitTheme::white(), 0));
        p.fillPath(shape, g);
    }
    p.setPen(QPen(withOpacity(theme.primary, l.borderOpacity), l.borderWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(roundedRect(chip.adjusted(0.5, 0.5, -0.5, -0.5), style_.cornerRadius));
    const QFont font = scaledFont(this, style_.fontPoints, style_.fontWeight);
    p.setFont(font);
    p.setPen(theme.primary);
    if (leadingSymbol_.isEmpty() && !busy_) {
        p.drawText(chip, Qt::AlignCenter, text());
    } else {
        const QFontMetricsF fm(font);
        const qreal side = fm.ascent();
        // The mark, the gap and the text are centred as one block, with the same measures
        // sizeHint() uses.
        const qreal width = side + 6 + fm.horizontalAdvance(text());
        const QRectF mark(chip.center().x() - width / 2, chip.center().y() - side / 2, side, side);
        if (busy_) {
            // Twelve spokes fading around the turning one.
            p.save();
            p.translate(mark.center());
            // Rounds the angle down to whole spokes, so the mark ticks instead of gliding: 75
            // degrees is drawn as 60. One turn of 900 ms makes twelve steps of 75 ms each.
            p.rotate(std::floor(spin_ / 30) * 30);
            for (int i = 0; i < 12; ++i) {
                // Opacity rises from 0.15 for the first spoke to 1 for the twelfth, which leaves a
                // fading tail behind the leading one.
                p.setPen(QPen(withOpacity(theme.primary, 0.15 + 0.85 * (i / 11.0)), side / 9, Qt::SolidLine, Qt::RoundCap));
                p.drawLine(QPointF(0, -side * 0.25), QPointF(0, -side * 0.48));
                p.rotate(30);
            }
            p.restore();
        } else {
            ui::Symbols::paint(&p, leadingSymbol_, mark, theme.primary);
        }
        p.drawText(QRectF(mark.right() + 6, chip.top(), width - side - 6 + 1, chip.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, text());
    }
    if (ui::showsFocusRing(this))
        paintFocusRing(&p, chip, style_.cornerRadius, theme);
}

// --- OverviewTileButton ------------------------------------------------------

OverviewTileButton::OverviewTileButton(OverviewTileButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), style_(style), layout_(new QVBoxLayout(this)), transition_(new Transition(this)) {
    layout_->setContentsMargins(12, 10, 12, 10);
    layout_->setSpacing(4);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::pressed, this, [this] { retarget(100); });
    connect(this, &QAbstractButton::released, this, [this] { retarget(100); });
}

// The layout's content decides the size, with the margins set in the constructor included.
QSize OverviewTileButton::sizeHint() const { return layout_->sizeHint(); }
QSize OverviewTileButton::minimumSizeHint() const { return layout_->minimumSize(); }

OverviewTileButtonStyle::Look OverviewTileButton::currentLook() const {
    return lerpLook(from_, to_, transition_->progress());
}

// Takes the look on screen as the new start before the target changes, as ChipButton::retarget()
// does, so a reversed hover does not jump.
void OverviewTileButton::retarget(int ms) {
    from_ = currentLook();
    to_ = OverviewTileButtonStyle::look(hovering_, isDown());
    transition_->start(ms, QEasingCurve::OutQuad);
}

void OverviewTileButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    retarget(120);
}

void OverviewTileButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    retarget(120);
}

void OverviewTileButton::paintEvent(QPaintEvent*) {
    const KitTheme theme = KitTheme::of(this);
    const OverviewTileButtonStyle::Look l = currentLook();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling past the bounds would be clipped, so the tile rests a little inset.
    QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
    // Scales around the tile's centre. A widget 200 wide draws a tile of 196, which at 1.01 grows
    // by about 1 pixel on each side and stays within the inset of 2.
    const QPointF c = r.center();
    p.translate(c);
    p.scale(l.scale, l.scale);
    p.translate(-c);
    p.fillPath(roundedRect(r, style_.cornerRadius), withOpacity(theme.secondary, l.fillOpacity));
    // The resting tile has a stroke opacity of 0, so the line appears only as the hover blend sets
    // in.
    if (l.strokeOpacity > 0) {
        p.setPen(QPen(withOpacity(KitTheme::white(), l.strokeOpacity), 1));
        p.drawPath(roundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), style_.cornerRadius));
    }
    if (ui::showsFocusRing(this))
        paintFocusRing(&p, r, style_.cornerRadius, theme);
}

// --- HoverHighlightRow -------------------------------------------------------

HoverHighlightRow::HoverHighlightRow(HoverHighlight highlight, QWidget* parent)
    : QWidget(parent), highlight_(highlight) {
    setAttribute(Qt::WA_Hover);
}

// The active fill takes precedence over hover in HoverHighlight, so a hovered row loses its
// outline as soon as it becomes active.
void HoverHighlightRow::setActive(bool active) {
    highlight_.isActive = active;
    update();
}

void HoverHighlightRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovering_ = true;
    update();
}

void HoverHighlightRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovering_ = false;
    update();
}

void HoverHighlightRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The highlight is painted as the row's own background; child widgets are drawn over it.
    highlight_.paint(&p, QRectF(rect()), KitTheme::of(this), hovering_);
}

}  // namespace ui
