/*
 * Derives the kit's colours and fonts from palettes and widget fonts, and paints its rounded
 * shapes, shadows, focus rings and wrapped text. An event filter installed at application startup
 * notes which widget the keyboard last focused; showsFocusRing reads that shared pointer, and the
 * filter paints the ring over standard controls itself. Transition repaints its owner as progress
 * runs from 0 to 1, or jumps to the end when the shared animation flag is off. Painting and
 * measuring wrapped text go through the same wrap function, so their heights agree.
 */
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"
#include "ui/Accessibility.h"
#include "ui/StandardButtons.h"

#include <QAbstractSlider>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QFocusEvent>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ui {

bool KitTheme::isDark(const QPalette& palette) {
    return palette.color(QPalette::Active, QPalette::Window).lightnessF() < 0.5;
}

KitTheme KitTheme::of(const QPalette& palette) {
    // Always the active group: a disabled or inactive widget's palette greys
    // its highlight, but the kit dims disabled controls by its own opacities.
    constexpr auto group = QPalette::Active;
    KitTheme t;
    t.dark = isDark(palette);
    t.accent = palette.color(group, QPalette::Highlight);
    // A palette without a usable highlight gets a fixed blue, so that whatever is drawn in the
    // accent stays visible.
    if (!t.accent.isValid() || t.accent.alpha() == 0)
        t.accent = QColor(0x0a, 0x84, 0xff);
    t.primary = palette.color(group, QPalette::WindowText);
    // Alpha 153 of 255 is 60%, so the secondary colour blends with what lies beneath it.
    t.secondary = t.dark ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153);
    t.windowBackground = palette.color(group, QPalette::Window);
    return t;
}

KitTheme KitTheme::of(const QWidget* widget) {
    return of(widget ? widget->palette() : QApplication::palette());
}

QColor KitTheme::dangerRed() const {
    return dark ? QColor::fromRgbF(1.0f, 0.3f, 0.3f) : QColor::fromRgbF(1.0f, 0.23f, 0.19f);
}

QColor KitTheme::dangerFill() const { return systemTheme().dangerFill(); }

SystemTheme KitTheme::systemTheme() const {
    return SystemTheme{dark ? SystemTheme::ColorScheme::dark : SystemTheme::ColorScheme::light, accent};
}

KitTheme KitTheme::of(const SystemTheme& theme) {
    KitTheme t = of(QGuiApplication::palette());
    t.dark = theme.colorScheme == SystemTheme::ColorScheme::dark;
    // A theme without a valid accent keeps the one taken from the application palette.
    if (theme.accentColor.isValid())
        t.accent = theme.accentColor;
    return t;
}

QColor withOpacity(QColor color, qreal opacity) {
    // An alpha of 0.6 at opacity 0.5 becomes 0.3. The clamp keeps an opacity above 1 or below 0
    // within the range setAlphaF accepts.
    color.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return color;
}

QColor lerpColor(const QColor& a, const QColor& b, qreal t) {
    if (t <= 0)
        return a;
    if (t >= 1)
        return b;
    // Interpolate premultiplied so a fade from clear does not pass through black.
    const qreal aa = a.alphaF(), ba = b.alphaF();
    const qreal alpha = lerp(aa, ba, t);
    // ch below divides by this alpha, so a fully clear result has to return first.
    if (alpha <= 0)
        return QColor(0, 0, 0, 0);
    // Each channel is weighted by its alpha and divided by the mixed one. Halfway from clear black
    // to opaque white, alpha is 0.5 and a channel is (1 * 1 * 0.5) / 0.5 = 1: half-transparent
    // white, not grey.
    auto ch = [&](qreal x, qreal y) { return std::clamp(lerp(x * aa, y * ba, t) / alpha, 0.0, 1.0); };
    return QColor::fromRgbF(static_cast<float>(ch(a.redF(), b.redF())), static_cast<float>(ch(a.greenF(), b.greenF())),
                            static_cast<float>(ch(a.blueF(), b.blueF())), static_cast<float>(alpha));
}

QFont kitFont(const QWidget* widget, qreal pointSizeDelta, QFont::Weight weight) {
    QFont f = widget ? widget->font() : QApplication::font();
    // Qt reports -1 as the point size of a font set in pixels; such a font keeps its size and
    // changes only in weight.
    if (pointSizeDelta != 0 && f.pointSizeF() > 0)
        f.setPointSizeF(std::max<qreal>(6, f.pointSizeF() + pointSizeDelta));
    f.setWeight(weight);
    return f;
}

QFont scaledFont(const QWidget* widget, qreal platformPoints, QFont::Weight weight) {
    QFont f = widget ? widget->font() : QApplication::font();
    const qreal body = f.pointSizeF() > 0 ? f.pointSizeF() : 10;
    // With a 10-point body, 13 platform points give 10 and 26 give 20; results below 6 are raised
    // to 6. A font set in pixels is treated as having a 10-point body.
    f.setPointSizeF(std::max<qreal>(6, body * platformPoints / 13.0));
    f.setWeight(weight);
    return f;
}

QFont systemFont(qreal pixels, QFont::Weight weight) {
    QFont f = QApplication::font();
    // Qt needs a whole pixel size above zero, so anything that rounds lower becomes 1.
    f.setPixelSize(std::max(1, qRound(pixels)));
    f.setWeight(weight);
    return f;
}

QPainterPath circularRoundedRect(const QRectF& rect, qreal radius) {
    QPainterPath p;
    p.addRoundedRect(rect, radius, radius);
    return p;
}

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath p;
    // The radius is held to half the shorter side; an empty rectangle or a radius of zero or less
    // ends in the plain rectangle below.
    const qreal r = std::min({radius, rect.width() / 2, rect.height() / 2});
    if (r <= 0) {
        p.addRect(rect);
        return p;
    }
    // A squircle-like corner: cubic segments that start a little further out
    // than a circular arc, so the curvature eases in.
    const qreal k = 1.28 * r;  // extent of the smoothed corner
    // A radius of 10 in a large rectangle starts the curve 12.8 from the corner, with control
    // points at 5.76. In a rectangle 20 high the extent stops at 10, so the two corners of a side
    // meet without crossing.
    const qreal e = std::min({k, rect.width() / 2, rect.height() / 2});
    const qreal c = e * 0.45;  // control distance from the corner
    const qreal l = rect.left(), t = rect.top(), rr = rect.right(), b = rect.bottom();
    p.moveTo(l + e, t);
    p.lineTo(rr - e, t);
    p.cubicTo(rr - c, t, rr, t + c, rr, t + e);
    p.lineTo(rr, b - e);
    p.cubicTo(rr, b - c, rr - c, b, rr - e, b);
    p.lineTo(l + e, b);
    p.cubicTo(l + c, b, l, b - c, l, b - e);
    p.lineTo(l, t + e);
    p.cubicTo(l, t + c, l + c, t, l + e, t);
    p.closeSubpath();
    return p;
}

namespace {
// Three box-blur passes over the alpha channel approximate a Gaussian.
void blurAlpha(QImage& img, int radius) {
    if (radius < 1)
        return;
    const int w = img.width(), h = img.height();
    // Only alpha is blurred, in whole numbers outside the image. The colour is dropped and the
    // last loop writes black back.
    std::vector<int> a(static_cast<size_t>(w) * h), tmp(a.size());
    for (int y = 0; y < h; ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < w; ++x)
            a[static_cast<size_t>(y) * w + x] = qAlpha(line[x]);
    }
    // Averages src into dst along rows or columns. A running sum replaces adding up the whole
    // window for each pixel, so the cost per pixel does not grow with the radius.
    auto pass = [&](std::vector<int>& src, std::vector<int>& dst, bool horizontal) {
        const int n = horizontal ? w : h, m = horizontal ? h : w;
        const int span = 2 * radius + 1;
        for (int j = 0; j < m; ++j) {
            auto at = [&](int i) -> int& {
                // Positions past either end repeat the edge pixel, so the window holds span values
                // everywhere and the division stays right.
                i = std::clamp(i, 0, n - 1);
                return horizontal ? src[static_cast<size_t>(j) * w + i] : src[static_cast<size_t>(i) * w + j];
            };
            int sum = 0;
            for (int i = -radius; i <= radius; ++i)
                sum += at(i);
            for (int i = 0; i < n; ++i) {
                (horizontal ? dst[static_cast<size_t>(j) * w + i] : dst[static_cast<size_t>(i) * w + j]) = sum / span;
                // Slides the window one step: with radius 2, going from pixel 5 to 6 adds pixel 8
                // and drops pixel 3.
                sum += at(i + radius + 1) - at(i - radius);
            }
        }
    };
    // Each round goes from a to tmp and back, so the result is in a, where the final loop reads
    // it.
    for (int k = 0; k < 3; ++k) {
        pass(a, tmp, true);
        pass(tmp, a, false);
    }
    for (int y = 0; y < h; ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qPremultiply(qRgba(0, 0, 0, a[static_cast<size_t>(y) * w + x]));
    }
}
}  // namespace

void paintSoftShadow(QPainter* painter, const QRectF& rect, qreal cornerRadius, qreal opacity, qreal radius,
                     QPointF offset) {
    if (opacity <= 0.001 || rect.isEmpty())
        return;
    // The shadow is drawn and blurred in device pixels to match the screen's resolution, then
    // divided back to logical units when it is placed.
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    // Each box pass uses half the blur radius in device pixels: radius 8 at a ratio of 2 gives 8,
    // and a pad of 25.
    const int blur = std::max(1, static_cast<int>(std::lround(radius / 2.0 * dpr)));
    // Three passes each spread the shape by blur pixels, so 3 * blur holds all of it. The extra
    // pixel keeps the border clear, which the edge repetition in blurAlpha relies on.
    const int pad = blur * 3 + 1;
    QImage img(static_cast<int>(std::ceil(rect.width() * dpr)) + 2 * pad,
               static_cast<int>(std::ceil(rect.height() * dpr)) + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        // The scope ends this painter before blurAlpha reads and writes the image's pixels
        // directly.
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::black);
        p.drawPath(roundedRect(QRectF(pad, pad, rect.width() * dpr, rect.height() * dpr), cornerRadius * dpr));
    }
    blurAlpha(img, blur);
    painter->save();
    painter->setOpacity(painter->opacity() * std::clamp(opacity, 0.0, 1.0));
    // Taking the pad off again puts the shape, rather than the image's corner, at rect plus
    // offset.
    const QRectF target(rect.left() + offset.x() - pad / dpr, rect.top() + offset.y() - pad / dpr, img.width() / dpr,
                        img.height() / dpr);
    painter->drawImage(target, img);
    painter->restore();
}

namespace {
bool& animationsFlag() {
    static bool enabled = true;
    return enabled;
}
}  // namespace

namespace {
// The widget that last got the focus from the keyboard (Tab, Backtab or a
// shortcut); a click elsewhere ends it. Qt marks only a real window for
// keyboard focus changes, and never clears the mark; the pages drawn at a
// scale live in a graphics scene whose widgets never see it. The focus
// reason reaches them all.
QPointer<QWidget>& keyboardFocused() {
    // QPointer turns null when the widget is destroyed, so no dangling pointer is left to compare
    // or to mistake for a new widget at the same address.
    static QPointer<QWidget> widget;
    return widget;
}

// Qt's own controls (push buttons in dialogs and message boxes, check boxes,
// sliders, combo boxes): the style marks their focus with a faint outline, so
// the kit's ring is drawn over them after they paint.
bool isStandardControl(const QWidget* w) {
    if (qobject_cast<const QPushButton*>(w) || qobject_cast<const QCheckBox*>(w) ||
        qobject_cast<const QRadioButton*>(w) || qobject_cast<const QComboBox*>(w) ||
        qobject_cast<const QAbstractSlider*>(w))
        return true;
    const auto* tool = qobject_cast<const QToolButton*>(w);
    return tool && !tool->autoRaise();
}

// Installed on the application object, it sees events before their receivers do. Focus events are
// noted and passed on; the paint of a standard control that shows the ring is carried out here,
// with the ring added on top.
class FocusReasonWatcher final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !painting_ && watched->isWidgetType()) {
            auto* w = static_cast<QWidget*>(watched);
            if (isStandardControl(w) && showsFocusRing(w)) {
                // sendEvent comes back through this filter. The flag lets that nested paint
                // through to the control instead of starting the same work again without end.
                painting_ = true;
                QApplication::sendEvent(w, event);
                painting_ = false;
                QPainter p(w);
                paintFocusRing(&p, QRectF(w->rect()), 5, KitTheme::of(w));
                // The control has painted already; delivering the event once more would paint over
                // the ring.
                return true;
            }
            return false;
        }
        if (event->type() != QEvent::FocusIn || !watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        switch (static_cast<QFocusEvent*>(event)->reason()) {
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            keyboardFocused() = w;
            bringIntoView(w);
            break;
        case Qt::ActiveWindowFocusReason:
        case Qt::PopupFocusReason:
        case Qt::MenuBarFocusReason:
            break;  // the focus comes back where it was
        default:
            // Focus gained by a click or from code ends the ring when it goes to another widget,
            // while the widget already noted keeps it.
            if (keyboardFocused() != w)
                keyboardFocused() = nullptr;
            break;
        }
        return false;
    }

private:
    // A stop the keyboard reached below the fold of a scrolled page is
    // scrolled into view, in every scroll area it lies in, innermost first.
    static void bringIntoView(QWidget* w) {
        for (QWidget* at = w->parentWidget(); at; at = at->parentWidget()) {
            auto* area = qobject_cast<QScrollArea*>(at);
            // Scroll bars and other parts of the area itself do not move with its contents, so
            // only descendants of the scrolled widget count.
            if (area && area->widget() && area->widget()->isAncestorOf(w))
area->ensureWidgetVisible(w, 0, 12);
            if (at->isWindow())
                break;
        }
    }

    bool painting_ = false;
};

// Runs at the start of every application, a QGuiApplication's too (the
// benchmarks'): qApp here would be a cast to QApplication.
void watchFocusReasons() {
    QCoreApplication* app = QCoreApplication::instance();
    // The application owns the watcher as its parent, so both go together.
    app->installEventFilter(new FocusReasonWatcher(app));
}
}  // namespace

bool showsFocusRing(const QWidget* w) { return w->hasFocus() && keyboardFocused() == w; }

void showFocusRing(QWidget* w) {
    // The pointer may name only a widget that holds the focus; otherwise the ring of the widget
    // that does hold it would be lost.
    if (!w->hasFocus())
        return;
    keyboardFocused() = w;
    w->update();
}

void paintFocusRing(QPainter* painter, const QRectF& rect, qreal radius, const KitTheme& theme) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    // A pen is centred on its path, so moving the path in by half the width keeps the whole stroke
    // inside rect, where the widget does not clip it. The radius shrinks by the same amount to
    // keep the corners parallel.
    const qreal inset = kFocusRingWidth / 2;
    const QRectF ring = rect.adjusted(inset, inset, -inset, -inset);
    painter->setPen(QPen(theme.accent, kFocusRingWidth));
    painter->drawPath(roundedRect(ring, std::max<qreal>(0, radius - inset)));
    // A line of the window's colour inside it keeps the ring apart from a
    // control filled with the accent itself.
    const qreal inner = kFocusRingWidth + 0.75;
    painter->setPen(QPen(theme.windowBackground, 1.5));
    painter->drawPath(roundedRect(rect.adjusted(inner, inner, -inner, -inner), std::max<qreal>(0, radius - inner)));
    painter->restore();
}

bool animationsEnabled() { return animationsFlag(); }
void setAnimationsEnabled(bool enabled) { animationsFlag() = enabled; }

// The owner is also the QObject parent. It outlives the transition, so the captured pointer stays
// valid and start may cast parent() back to a widget.
Transition::Transition(QWidget* owner) : QObject(owner), animation_(new QVariantAnimation(this)) {
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this, owner](const QVariant& v) {
        progress_ = v.toReal();
        owner->update();
    });
}

void Transition::start(int milliseconds, QEasingCurve::Type easing) {
    animation_->stop();
    // No animation runs in this case, so the end look needs its own repaint; valueChanged will not
    // ask for one.
    if (milliseconds <= 0 || !animationsEnabled()) {
        progress_ = 1.0;
        static_cast<QWidget*>(parent())->update();
        return;
    }
    // Reset before the animation starts, so that a restart does not show the finished progress of
    // the previous run.
    progress_ = 0.0;
    animation_->setDuration(milliseconds);
    animation_->setEasingCurve(easing);
    animation_->start();
}

bool Transition::running() const { return animation_->state() == QAbstractAnimation::Running; }

}  // namespace ui

#include <QTextLayout>

namespace ui {

namespace {
struct Wrapped {
    QStringList lines;
    qreal lineHeight;
};

// Breaks text into lines of at most width, between words where possible and inside a word that is
// too long by itself. Both the painter and the height function below depend on it.
Wrapped wrap(const QString& text, const QFont& font, qreal width, int maxLines) {
    Wrapped out;
    const QFontMetricsF fm(font);
    out.lineHeight = fm.height();
    QTextLayout layout(text, font);
    QTextOption opt;
    opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(opt);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A zero or negative width is raised to 1, so layout goes on with a usable line width.
        line.setLineWidth(std::max<qreal>(1, width));
        // With maxLines 2, the first line is stored as laid out and the second takes everything
        // from its start onwards, cut with an ellipsis if too long. With 0 this branch is not
        // entered and all lines are kept.
        if (maxLines > 0 && out.lines.size() == maxLines - 1) {
            // The last allowed line takes the rest, elided.
            out.lines << fm.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight, width);
            break;
        }
        // The space at a break belongs to the line before it; left in, it would shift centred or
        // right-aligned text.
        out.lines << text.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return out;
}
}  // namespace

qreal paintWrappedText(QPainter* painter, const QRectF& rect, const QString& text, const QFont& font, int maxLines,
                       Qt::Alignment alignment) {
    const Wrapped w = wrap(text, font, rect.width(), maxLines);
    painter->save();
    painter->setFont(font);
    qreal y = rect.top();
    for (const QString& line : w.lines) {
        // Lines are stacked from the top and rect's height is not consulted, so long text can run
        // below it; the returned height tells how far it went.
        painter->drawText(QRectF(rect.left(), y, rect.width(), w.lineHeight), alignment | Qt::AlignVCenter, line);
        y += w.lineHeight;
    }
    painter->restore();
    return y - rect.top();
}

qreal wrappedTextHeight(const QString& text, const QFont& font, qreal width, int maxLines) {
    const Wrapped w = wrap(text, font, width, maxLines);
    return w.lines.size() * w.lineHeight;
}

}  // namespace ui


namespace ui {
WrappingLabel::WrappingLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    // Plain text keeps markup characters in the string visible as they are instead of having Qt
    // interpret them.
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

QSize WrappingLabel::minimumSizeHint() const {
    // The height comes from heightForWidth; a tall guess here would make the
    // window taller than its text needs.
    const QMargins m = contentsMargins();
    // Without a set width, about twenty average characters plus the margins serve as the narrowest
    // column.
    const int w = minimumWrapWidth_ > 0 ? minimumWrapWidth_ : fontMetrics().averageCharWidth() * 20 + m.left() + m.right();
    return QSize(w, heightForWidth(w));
}

QSize WrappingLabel::sizeHint() const {
    const QSize hint = QLabel::sizeHint();
    if (minimumWrapWidth_ <= 0)
        return hint;
    // The width may be larger, but the height is taken at the narrowest one, where the text wraps
    // into the most lines.
    return QSize(std::max(hint.width(), minimumWrapWidth_), heightForWidth(minimumWrapWidth_));
}

void WrappingLabel::setMinimumWrapWidth(int width) {
    minimumWrapWidth_ = width;
    // Both hints depend on this width, so the layout has to be told to ask for them again.
    updateGeometry();
}

void WrappingLabel::fixToWidth(int width) {
    minimumWrapWidth_ = width;
    // The height is computed once, from the current text and font; after a change of either, or of
    // the width, this has to be called again.
    setFixedHeight(heightForWidth(width));
}
}  // namespace ui

namespace {
void watchKeyboardFocus() {
    ui::watchFocusReasons();
    ui::installAccessibility();
    ui::watchButtonKeys();
}
}  // namespace
// Qt calls the function when the application object is constructed, so the focus filter is in
// place before any widget exists and no caller has to install it.
Q_COREAPP_STARTUP_FUNCTION(watchKeyboardFocus)
