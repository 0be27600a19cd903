/*
 * Animates a widget by painting a picture of it in a sibling widget laid over it. The play
 * functions cancel what runs on the card, grab a snapshot, fill a Plan and hand both to a new
 * RevealLayer, which draws the card at zero opacity and works out its frames from the clock. A
 * property on the card points to the running layer, and cancelAnimation and isAnimating find it
 * there. The end comes from a separately scheduled step, not from painting, and that step does
 * nothing once the layer is gone or finished.
 */
#include "pages/RevealAnimation.h"

#include "platform/MainThread.h"

#include <QApplication>
#include <QCursor>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QTimer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace cards {

// The farther side is picked on each axis separately, and the two together give the farthest
// corner. For 300 x 200 and the point (100, 50) that is hypot(200, 150) = 250. A point outside the
// rectangle works too.
double farthestCornerDistance(double width, double height, double x, double y) {
    const double dx = std::max(std::abs(x), std::abs(width - x));
    const double dy = std::max(std::abs(y), std::abs(height - y));
    return std::hypot(dx, dy);
}

RadialMaskGeometry radialMaskGeometry(double R, double feather) {
    RadialMaskGeometry g;
    // With R = 250 and a feather of 18, R / 3 is raised to S = 96, so F = 18, r0 = 78 and k = 250
    // / 78, about 3.205.
    g.S = std::min(std::max(R / 3.0, 96.0), 256.0);
    // std::max(NaN, 1.0) gives back NaN, so without this test a NaN feather would pass through the
    // clamps into r0 and k.
    const double f = std::isnan(feather) ? 0.0 : feather;
    g.F = std::min(std::max(f, 1.0), 0.6 * g.S);
    g.r0 = std::max(g.S - g.F, 1.0);
    g.k = std::max(R / g.r0, 1.0);
    return g;
}

QImage makeRadialMaskImage(int width, int height, double innerRadius, double outerRadius) {
    // 4096 pixels a side is far above the 1024 that the clamps on S allow at scale 2.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(Qt::transparent);
    // Keeps the middle stop strictly between 0 and 1: radii 156 and 192 put it at 0.8125. Past the
    // outer radius the gradient pads with its last colour, so the corners stay transparent.
    const double inner = std::max(innerRadius, 0.1);
    const double outer = std::max(outerRadius, inner + 0.1);
    QRadialGradient gradient(QPointF(width / 2.0, height / 2.0), outer);
    gradient.setColorAt(0, Qt::white);
    gradient.setColorAt(inner / outer, Qt::white);
    gradient.setColorAt(1, Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(image.rect(), gradient);
    return image;
}

namespace {

// Remembers the mouse button event that is being handled, so an action run
// from a click knows where the click was. The record lasts for the turn of
// the event loop that delivers the event.
class EventTracker final : public QObject {
public:
    // The filter goes on the application at the first call, so clicks are recorded only from then
    // on, and qApp must exist by then.
    static EventTracker& instance() {
        static EventTracker* tracker = [] {
            auto* t = new EventTracker;
            qApp->installEventFilter(t);
            return t;
        }();
        return *tracker;
    }
    std::optional<QPointF> point;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick: {
            point = static_cast<QMouseEvent*>(event)->globalPosition();
            // One queued reset serves all button events that come before it runs, and the latest
            // position wins. Being queued, it waits until control is back in an event loop, so
            // this event's handlers can still read the point.
            if (!clearPending_) {
                clearPending_ = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        clearPending_ = false;
                        point.reset();
                    },
                    Qt::QueuedConnection);
            }
            break;
        }
        default:
            break;
        }
        return false;
    }

private:
    bool clearPending_ = false;
};

const QEasingCurve& easeOutCurve() {
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}
const QEasingCurve& easeInOutCurve() {
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    return curve;
}

// The card's dynamic property that holds its running layer as a QObject pointer; RevealLayer sets
// and clears it, layerOf reads it.
const char* kLayerProperty = "twRevealLayer";

double backingScale(const QWidget* card) {
    if (QWindow* w = card->window()->windowHandle())
        return w->devicePixelRatio();
    if (qApp && QGuiApplication::primaryScreen())
        return QGuiApplication::primaryScreen()->devicePixelRatio();
    return 2.0;
}

// Draws the card's snapshot in the card's place while an animation runs;
// the card itself is drawn fully transparent underneath and gets its look
// back when the layer goes.
class RevealLayer final : public QWidget {
public:
    struct Plan {
        bool circular = false;
        bool scaled = false;  // the snapshot scales about `centre`, unmasked
        QPointF centre;
        double S = 0;
        double fromScale = 0, toScale = 0;
        double fromAlpha = 0, toAlpha = 1;
        double duration = 0;       // of the scale
        double alphaDuration = 0;  // of the fade
        QImage mask;
    };

    RevealLayer(QWidget* card, QPixmap snapshot, Plan plan)
        : QWidget(card->parentWidget()), card_(card), snapshot_(std::move(snapshot)), plan_(std::move(plan)),
          start_(platform::Clock::current().now()) {
        setObjectName(QStringLiteral("revealLayer"));
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        // The layer has the card's geometry in the same parent, so card coordinates are also the
        // layer's. Whatever a scale above 1 pushes past that rectangle is cut off.
        setGeometry(card->geometry());
        auto* effect = new QGraphicsOpacityEffect(card);
        effect->setOpacity(0);
        // The card owns the effect, and the null effect set in finish() deletes it. Zero opacity
        // instead of hide() lets the card keep its place in the layout and its focus.
        card->setGraphicsEffect(effect);
        card->setProperty(kLayerProperty, QVariant::fromValue<QObject*>(this));
        show();
        stackUnder(card);  // then above it: the layer sits right on top of the card
        raise();
        ticker_ = new QTimer(this);
        ticker_->setInterval(16);
        // A frame only when the animation's clock has moved: a clock that
        // stands still (a test's) would otherwise have the same frame drawn
        // again at every tick.
        connect(ticker_, &QTimer::timeout, this, [this] {
            const double now = platform::Clock::current().now();
            if (now == tickedAt_)
                return;
            tickedAt_ = now;
            update();
        });
        ticker_->start();
    }

    // Gives the card its look back and goes away; the finishing step
    // scheduled with the layer as context never runs after this.
    void finish() {
        if (finished_)
            return;
        finished_ = true;
        if (card_) {
            if (card_->property(kLayerProperty).value<QObject*>() == this)
                card_->setProperty(kLayerProperty, QVariant());
            card_->setGraphicsEffect(nullptr);
        }
        // The deletion is deferred because finish() can run inside a callback that still uses the
        // layer. Until then finished_ tells the pending steps to stop.
        hide();
        deleteLater();
        setParent(nullptr);
    }

    // Its one effect is in paintEvent: the ticker stops once both ramps have ended, and the last
    // frame stays until finish(). A reveal's ticker runs until the layer goes.
    void keepMaskedAtEnd() { ended_ = true; }
    // Cancelled or over: its scheduled steps do nothing.
    bool isFinished() const { return finished_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const double now = platform::Clock::current().now() - start_;
        // Progress comes from elapsed time, so late ticks cost frames, not speed. A duration of
        // zero or less counts as complete, which also avoids the division.
        const double tScale = plan_.duration > 0 ? std::clamp(now / plan_.duration, 0.0, 1.0) : 1.0;
        const double tAlpha = plan_.alphaDuration > 0 ? std::clamp(now / plan_.alphaDuration, 0.0, 1.0) : 1.0;
        const double scale = plan_.fromScale + (plan_.toScale - plan_.fromScale) * easeOut(tScale);
        const double alpha = plan_.fromAlpha + (plan_.toAlpha - plan_.fromAlpha) * easeInOut(tAlpha);
        if (tScale >= 1.0 && tAlpha >= 1.0 && ended_)
            ticker_->stop();

        QPainter p(this);
        p.setOpacity(std::clamp(alpha, 0.0, 1.0));
        // A plain fade sets neither flag and leaves both scales at 0, so scale must not be applied
        // on that path.
        if (!plan_.circular) {
            if (plan_.scaled) {
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                // Moves the centre to the origin, scales and moves back, so the centre stays put:
                // about (100, 50) at 0.5, the corner (0, 0) lands on (50, 25).
                p.translate(plan_.centre);
                p.scale(scale, scale);
                p.translate(-plan_.centre);
            }
            p.drawPixmap(0, 0, snapshot_);
            return;
        }
        const qreal dpr = snapshot_.devicePixelRatio();
        if (frame_.size() != snapshot_.size()) {
            frame_ = QImage(snapshot_.size(), QImage::Format_ARGB32_Premultiplied);
            frame_.setDevicePixelRatio(dpr);
        }
        // The buffer is reused from frame to frame, so the last disc has to be wiped; a conceal
        // would otherwise leave its larger discs behind.
        frame_.fill(Qt::transparent);
        {
            // The mask is applied in a separate buffer, since DestinationIn on the widget would
            // also cut away what lies behind the layer. The inner scope ends this painter before
            // frame_ is drawn.
            QPainter f(&frame_);
            f.setRenderHint(QPainter::SmoothPixmapTransform);
            const double half = plan_.S * scale;
            const QRectF maskRect(plan_.centre.x() - half, plan_.centre.y() - half, 2 * half, 2 * half);
            // DestinationIn changes only the pixels the mask image covers, so without the clip the
            // snapshot would stay whole outside the mask square.
            f.setClipRect(maskRect);
            f.drawPixmap(0, 0, snapshot_);
            f.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            f.drawImage(maskRect, plan_.mask);
        }
        p.drawImage(0, 0, frame_);
    }

private:
    QPointer<QWidget> card_;
    QPixmap snapshot_;
    Plan plan_;
    double start_;
    // Initialised from start_, so it has to stay declared after it.
    double tickedAt_ = start_;
    QImage frame_;
    QTimer* ticker_ = nullptr;
    bool ended_ = false;
    bool finished_ = false;
};

RevealLayer* layerOf(const QWidget* card) {
    return card ? dynamic_cast<RevealLayer*>(card->property(kLayerProperty).value<QObject*>()) : nullptr;
}

QPointF centreInCard(QWidget* card, std::optional<QPointF> screenPoint) {
    if (!screenPoint)
        return QRectF(card->rect()).center();
    return card->mapFromGlobal(*screenPoint);
}

// The card as it looks, laid out, without any running animation.
QPixmap snapshotOf(QWidget* card) {
    // Pending layout requests are handled first, so the picture shows the final sizes. The grab
    // has to come before a new layer is constructed, which sets the card's opacity to 0.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return card->grab();
}

// The layer is drawn beside the card in its parent, so a top-level card has none.
// The mask image and scales of a circular animation; false when the image
// cannot be made. The alpha fade takes 85 % of the duration.
bool setUpCircle(RevealLayer::Plan& plan, const QWidget* card, const RadialPlan& radial, double duration) {
    const double sigma = backingScale(card);
    // The mask is made in device pixels: S = 96 at scale 2 gives a side of 384, with radii 156 and
    // 192 when r0 is 78.
    const int side = static_cast<int>(std::lround(2 * radial.geometry.S * sigma));
    plan.mask = makeRadialMaskImage(side, side, radial.geometry.r0 * sigma, radial.geometry.S * sigma);
    if (plan.mask.isNull())
        return false;
    plan.circular = true;
    plan.centre = radial.centre;
    plan.S = radial.geometry.S;
    plan.fromScale = radial.startScale;
    plan.toScale = radial.endScale;
    plan.duration = duration;
    plan.alphaDuration = 0.85 * duration;
    return true;
}

bool onScreen(const QWidget* card) {
    return card->parentWidget() && card->isVisible() && card->window()->isVisible();
}

}  // namespace

double easeOut(double progress) { return easeOutCurve().valueForProgress(progress); }
double easeInOut(double progress) { return easeInOutCurve().valueForProgress(progress); }

QPointF currentEventScreenPoint() {
    // If this call is the first use of the tracker, a click already being handled was not
    // recorded, and the pointer's position is returned.
    EventTracker& tracker = EventTracker::instance();
    if (tracker.point)
        return *tracker.point;
    return QCursor::pos();
}

void runAfterDelay(bool atOnce, double delay, QObject* context, std::function<void()> action) {
    if (!atOnce && std::max(delay, 0.0) > 0) {
        platform::MainThread::after(delay, context, std::move(action));
        return;
    }
    action();
}

RadialPlan revealPlan(double width, double height, QPointF centre, double feather, double overshoot) {
    RadialPlan plan;
    plan.centre = centre;
    plan.R = farthestCornerDistance(width, height, centre.x(), centre.y());
    plan.geometry = radialMaskGeometry(plan.R, feather);
    // The mask square starts 0.75 points from centre to side. With S = 96, k = 3.205 and an
    // overshoot of 24 it ends at scale 3.455, where the opaque disc's radius is about 269.5, past
    // the farthest corner at 250.
    plan.startScale = 0.75 / plan.geometry.S;
    plan.endScale = plan.geometry.k + overshoot / plan.geometry.S;
    return plan;
}

RadialPlan concealPlan(double width, double height, QPointF centre, double feather, double overshoot) {
    RadialPlan plan = revealPlan(width, height, centre, feather, overshoot);
    std::swap(plan.startScale, plan.endScale);
    return plan;
}

void cancelAnimation(QWidget* card) {
    if (RevealLayer* layer = layerOf(card))
        layer->finish();
}

bool isAnimating(const QWidget* card) { return layerOf(card) != nullptr; }

void playShowAnimation(QWidget* card, const ShowAnimation& animation, std::optional<QPointF> startScreenPoint) {
    if (!card)
        return;
    EventTracker::instance();
    cancelAnimation(card);
    if (!onScreen(card))
        return;  // nothing to animate: the card simply shows
    RevealLayer::Plan plan;
    plan.fromAlpha = 0;
    plan.toAlpha = 1;
    if (animation.kind == ShowAnimation::Kind::fade) {
        plan.duration = plan.alphaDuration = animation.duration;
    } else {
        const RadialPlan radial = revealPlan(card->width(), card->height(), centreInCard(card, startScreenPoint),
                                             animation.feather, animation.overshoot);
        if (!setUpCircle(plan, card, radial, animation.duration))
            return;
        if (!animation.fadeCard)
            plan.fromAlpha = 1;
    }
    auto* layer = new RevealLayer(card, snapshotOf(card), std::move(plan));
    QPointer<RevealLayer> guard(layer);
    // A reveal leaves the card unmasked: the layer goes when the longer of
    // the two animations ends.
    platform::MainThread::after(std::max(animation.duration, 0.0), layer, [guard] {
        if (guard)
            guard->finish();
    });
}

void playHideAnimation(QWidget* card, const HideAnimation& animation, std::optional<QPointF> endScreenPoint,
                       std::function<void()> finish) {
    if (!card) {
        if (finish)
            finish();
        return;
    }
    EventTracker::instance();
    cancelAnimation(card);
    auto done = [finish = std::move(finish)] {
        if (finish)
            finish();
    };
    if (!onScreen(card)) {
        done();
        return;
    }
    RevealLayer::Plan plan;
    plan.fromAlpha = 1;
    plan.toAlpha = 0;
    double hold = 0;
    if (animation.kind == HideAnimation::Kind::fade) {
        plan.duration = plan.alphaDuration = animation.duration;
    } else {
        const RadialPlan radial = concealPlan(card->width(), card->height(), centreInCard(card, endScreenPoint),
                                              animation.feather, animation.overshoot);
        if (!setUpCircle(plan, card, radial, animation.duration)) {
            done();
            return;
        }
        hold = animation.holdAtEnd;
        if (!animation.fadeCard)
            plan.toAlpha = 1;
    }
    auto* layer = new RevealLayer(card, snapshotOf(card), std::move(plan));
    layer->keepMaskedAtEnd();
    QPointer<RevealLayer> guard(layer);
    platform::MainThread::after(std::max(animation.duration, 0.0), layer, [guard, hold, done]() mutable {
        // A cancel during the animation ends here without the finishing action. The inner step
        // tests again because a cancel can also come during the hold, by default from 0.28 to 0.40
        // s.
        if (!guard || guard->isFinished())
            return;
        // The layer stays, at its final scale, through the hold; the
        // finishing step hides the card before the layer gives it back.
        runAfterDelay(false, hold, guard, [guard, done] {
            if (!guard || guard->isFinished())
                return;
            done();
            // done() runs the caller's code, which may delete the layer along with its parent, or
            // start another animation that finishes this layer. The QPointer covers the first
            // case; finish() ignoring a second call covers the other.
            if (guard)
                guard->finish();
        });
    });
}

void playScaleAnimation(QWidget* card, const ScaleAnimation& animation, std::function<void()> finish) {
    auto done = [finish = std::move(finish)] {
        if (finish)
            finish();
    };
    if (!card) {
        done();
        return;
    }
    cancelAnimation(card);
    if (!onScreen(card)) {
        done();
        return;
    }
    RevealLayer::Plan plan;
    plan.scaled = true;
    plan.centre = animation.anchor;
    plan.fromScale = animation.fromScale;
    plan.toScale = animation.toScale;
    plan.fromAlpha = animation.fromAlpha;
    plan.toAlpha = animation.toAlpha;
    plan.duration = plan.alphaDuration = animation.duration;
    auto* layer = new RevealLayer(card, snapshotOf(card), std::move(plan));
    layer->keepMaskedAtEnd();
    QPointer<RevealLayer> guard(layer);
    platform::MainThread::after(std::max(animation.duration, 0.0), layer, [guard, done] {
        if (!guard || guard->isFinished())
            return;
        // The action runs while the layer still covers the card, so a card it hides is not seen at
        // full size and opacity in between.
        done();
        if (guard)
            guard->finish();
    });
}

}  // namespace cards
