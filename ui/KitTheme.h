#pragma once

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QObject>
#include <QPalette>
#include <QPointF>
#include <QRectF>

#include <QPainterPath>

#include "ui/Helpers.h"

class QPainter;
class QVariantAnimation;
class QWidget;

namespace ui {

// The colour-scheme and accent pair the kit draws with, read from a palette:
// dark when the window colour is dark, the accent from the highlight colour.
struct KitTheme {
    bool dark = false;
    QColor accent;
    QColor primary;            // label colour
    QColor secondary;          // secondary label colour (carries its own alpha)
    QColor windowBackground;

    static KitTheme of(const QPalette& palette);
    // The kit's colours for a program-wide theme (scheme and accent), the
    // other roles taken from the application palette.
    static KitTheme of(const SystemTheme& theme);
    SystemTheme systemTheme() const;
    static KitTheme of(const QWidget* widget);
    static bool isDark(const QPalette& palette);

    // Resting fill of destructive buttons.
    QColor dangerFill() const;
    // The red of destructive buttons, opaque.
    QColor dangerRed() const;

    // The platform's own label colour (black or white at 85%) and its blue,
    // for controls drawn in the system's colours rather than the palette's.
    static QColor label(bool dark) { return dark ? QColor(255, 255, 255, 217) : QColor(0, 0, 0, 217); }
    static QColor systemBlue(bool dark) { return dark ? QColor(10, 132, 255) : QColor(0, 122, 255); }

    static QColor white() { return QColor(255, 255, 255); }
    static QColor black() { return QColor(0, 0, 0); }
};

// The colour at `opacity` times its own alpha (as the platform multiplies).
QColor withOpacity(QColor color, qreal opacity);
QColor lerpColor(const QColor& a, const QColor& b, qreal t);
inline qreal lerp(qreal a, qreal b, qreal t) { return a + (b - a) * t; }

// Fonts of the kit, derived from the widget's own font so they follow the
// desktop's size: the body size, headline (semibold body), subheadline (one
// point smaller), callout.
QFont kitFont(const QWidget* widget, qreal pointSizeDelta = 0, QFont::Weight weight = QFont::Normal);
// A font of a point size taken from the platform's scale: the platform's
// 13-point body text maps to the widget's body size.
QFont scaledFont(const QWidget* widget, qreal platformPoints, QFont::Weight weight = QFont::Normal);
// The application font at a size in device-independent pixels (the
// platform's points), whatever the desktop's body size.
QFont systemFont(qreal pixels, QFont::Weight weight = QFont::Normal);

// A rounded rectangle with continuous-looking corners.
QPainterPath roundedRect(const QRectF& rect, qreal radius);
// A rounded rectangle with plain circular corners: capsules, and the
// controls drawn that way (search field, sort button, thumbnails).
QPainterPath circularRoundedRect(const QRectF& rect, qreal radius);

// A soft drop shadow of a rounded rectangle: black at `opacity`, blurred by
// `radius`, moved by `offset`.
void paintSoftShadow(QPainter* painter, const QRectF& rect, qreal cornerRadius, qreal opacity,
                     qreal radius, QPointF offset);

// Whether the widget should draw its focus ring: it has the focus and the
// person has been moving it with the keyboard.
bool showsFocusRing(const QWidget* widget);
// Shows the ring on `widget`, which holds the focus already, as if the
// keyboard had brought it there.
void showFocusRing(QWidget* widget);

// Whether the kit animates its transitions (the gallery and tests turn it off
// to see end states at once).
bool animationsEnabled();
void setAnimationsEnabled(bool enabled);

// A 0..1 progress driver for short look transitions. Owners keep the look they
// come from and the look they go to and interpolate with progress().
class Transition final : public QObject {
    Q_OBJECT
public:
    explicit Transition(QWidget* owner);
    // Restarts from 0; a duration of 0 jumps to 1.
    void start(int milliseconds, QEasingCurve::Type easing);
    qreal progress() const { return progress_; }
    bool running() const;

private:
    QVariantAnimation* animation_;
    qreal progress_ = 1.0;
};

}  // namespace ui

namespace ui {
// Draws text wrapped into rect.width(), at most maxLines lines (0: no limit),
// the last shown line elided at the tail. Returns the height used.
qreal paintWrappedText(QPainter* painter, const QRectF& rect, const QString& text, const QFont& font,
                       int maxLines, Qt::Alignment alignment = Qt::AlignLeft);
// The height such text takes at that width.
qreal wrappedTextHeight(const QString& text, const QFont& font, qreal width, int maxLines);
}  // namespace ui

#include <QLabel>

namespace ui {
// A word-wrapping label that asks its layout for the full height of its text
// at the width it was given, so wrapped text is never cut or padded.
class WrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrappingLabel(const QString& text, QWidget* parent = nullptr);
    // The narrowest width the label will be given; layouts take its minimum
    // height from the text wrapped at this width.
    void setMinimumWrapWidth(int width);
    // For layouts of known width: the height of the text wrapped at `width`,
    // fixed.
    void fixToWidth(int width);
    QSize minimumSizeHint() const override;
    // With a narrowest width, the height at that width: layouts take the
    // hint as the least height, and a guess at another width would pad it.
    QSize sizeHint() const override;

private:
    int minimumWrapWidth_ = 0;
};
}  // namespace ui
