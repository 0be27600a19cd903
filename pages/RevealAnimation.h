#pragma once

#include <QImage>
#include <QPointF>

#include <functional>
#include <optional>

class QObject;
class QWidget;

// The circular reveal and conceal of docked cards (and of floating panels):
// a snapshot of the card is drawn through a soft-edged disc that grows from
// the point the person clicked until it covers the card, or shrinks back to
// that point, while the card fades. The disc is one radial-gradient mask
// image; only its scale changes during the animation. Plain fades are the
// alternative in either direction. Timing follows platform::Clock, so tests
// drive an animation with the test clock.
namespace cards {

struct ShowAnimation {
    enum class Kind { fade, circularReveal };
    Kind kind = Kind::circularReveal;
    double duration = 0.38;
    double feather = 18;
    double overshoot = 24;
    // Off: the card is drawn at full opacity through the circle, and the
    // caller fades the window itself (floating panels).
    bool fadeCard = true;

    static ShowAnimation fade(double duration) { return {Kind::fade, duration, 0, 0}; }
    static ShowAnimation circularReveal(double duration = 0.38, double feather = 18, double overshoot = 24) {
        return {Kind::circularReveal, duration, feather, overshoot};
    }
    friend bool operator==(const ShowAnimation&, const ShowAnimation&) = default;
};

struct HideAnimation {
    enum class Kind { circularConceal, fade };
    Kind kind = Kind::circularConceal;
    double duration = 0.28;
    double feather = 18;
    double overshoot = 24;
    double holdAtEnd = 0.12;
    bool fadeCard = true;  // as in ShowAnimation

    static HideAnimation circularConceal(double duration = 0.28, double feather = 18, double overshoot = 24,
                                         double holdAtEnd = 0.12) {
        return {Kind::circularConceal, duration, feather, overshoot, holdAtEnd};
    }
    static HideAnimation fade(double duration) { return {Kind::fade, duration, 0, 0, 0}; }
    friend bool operator==(const HideAnimation&, const HideAnimation&) = default;
};

// S: half the side of the square mask image; F: the feather used; r0: the
// radius of the opaque disc; k: the scale at which that disc reaches the
// farthest corner. All in points.
struct RadialMaskGeometry {
    double S = 0, F = 0, r0 = 0, k = 0;
};

// The largest distance from (x, y) to a corner of a width x height rectangle.
double farthestCornerDistance(double width, double height, double x, double y);
// S = clamp(R / 3, 96, 256); F = clamp(feather, 1, 0.6 S) (not a number
// counts as under 1); r0 = max(S - F, 1); k = max(R / r0, 1).
RadialMaskGeometry radialMaskGeometry(double R, double feather);
// An alpha mask: opaque inside innerRadius, transparent outside outerRadius,
// a smooth ramp between, centred. Null when it cannot be made.
QImage makeRadialMaskImage(int width, int height, double innerRadius, double outerRadius);

// Where the current mouse press or release happened, in screen coordinates;
// the pointer's position when no mouse button event is being handled.
QPointF currentEventScreenPoint();

// Runs `action` after `delay` seconds on the GUI thread (platform clock),
// unless `context` is gone by then; at once when atOnce is set or the delay
// is not positive.
void runAfterDelay(bool atOnce, double delay, QObject* context, std::function<void()> action);

// Reveals `card` from the screen point (its centre without one). Returns at
// once. A card that is not on screen shows at once, unmasked.
void playShowAnimation(QWidget* card, const ShowAnimation& animation, std::optional<QPointF> startScreenPoint);
// Conceals `card` toward the screen point (its centre without one), then
// runs `finish` (after the hold of a circular conceal). A card that is not on
// screen, or whose mask cannot be made, finishes at once.
void playHideAnimation(QWidget* card, const HideAnimation& animation, std::optional<QPointF> endScreenPoint,
                       std::function<void()> finish);
// Draws the card's snapshot scaled about `anchor` (card coordinates, y
// down) from `fromScale` to `toScale` with the ease-out curve, while its
// opacity goes from `fromAlpha` to `toAlpha`; then runs `finish` and gives
// the card back. A card that is not on screen finishes at once.
struct ScaleAnimation {
    double fromScale = 1, toScale = 1;
    QPointF anchor;
    double duration = 0;
    double fromAlpha = 1, toAlpha = 1;
};
void playScaleAnimation(QWidget* card, const ScaleAnimation& animation, std::function<void()> finish);

// Core Animation's ease-out timing, and the ease-in-out of animation groups.
double easeOut(double progress);
double easeInOut(double progress);

// Stops what runs on the card: the card is drawn as it is and a pending
// conceal never runs its finishing action.
void cancelAnimation(QWidget* card);
// Whether a reveal or conceal currently draws the card.
bool isAnimating(const QWidget* card);

// The scales an animation runs between, and its centre in card coordinates
// (exposed for tests and the floating panels).
struct RadialPlan {
    QPointF centre;
    double R = 0;
    RadialMaskGeometry geometry;
    double startScale = 0, endScale = 0;
};
RadialPlan revealPlan(double width, double height, QPointF centre, double feather, double overshoot);
RadialPlan concealPlan(double width, double height, QPointF centre, double feather, double overshoot);

}  // namespace cards
