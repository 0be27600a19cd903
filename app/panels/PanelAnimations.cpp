// The show and close animations of floating panels. The panel's alpha is
// its window opacity; the circle and the scaling are drawn by the docked
// cards' reveal layer over the material background.
#include "app/panels/GenericPanelController.h"
#include "app/panels/PanelFade.h"

#include "pages/RevealAnimation.h"

#include <algorithm>

namespace panels {

// Carries out the opacity fades and the scale and circle effects that present and close ask for. A
// fade runs on two timers: a ticker steps the opacity along an eased curve, and an end timer sets
// the final value and then calls the completion. An animated close hangs teardown on a single
// completion, the fade's or the conceal's, guarded by the generation; a close without animation
// tears down at once. Starting a fade drops the one before it together with its completion, so the
// controller has one fade running at a time.
void PanelFade::start(QWidget* window, double from, double to, double duration, std::function<void()> done) {
    stop();
    window_ = window;
    from_ = from;
    to_ = to;
    duration_ = std::max(duration, 0.0);
    start_ = platform::Clock::current().now();
    done_ = std::move(done);
    running_ = true;
    if (window)
        window->setWindowOpacity(from);
    // A zero or negative duration finishes inside start, with the completion already run on
    // return. It also keeps tick from dividing by zero.
    if (duration_ <= 0) {
        finish();
        return;
    }
    end_ = platform::MainThread::after(duration_, this, [this] { finish(); });
    ticker_ = platform::MainThread::after(frameSeconds, this, [this] { tick(); });
}

void PanelFade::stop() {
    running_ = false;
    done_ = {};
    ticker_.cancel();
    end_.cancel();
}

void PanelFade::tick() {
    if (!running_)
        return;
    // Elapsed time sets the progress, not a count of ticks, so a late tick catches up: 0.05 s into
    // a 0.2 s fade, t is 0.25 before easing.
    const double t = std::clamp((platform::Clock::current().now() - start_) / duration_, 0.0, 1.0);
    if (window_)
        window_->setWindowOpacity(from_ + (to_ - from_) * cards::easeInOut(t));
    // At t = 1 the ticker simply ends; the completion is left to the end timer.
    if (t < 1)
        ticker_ = platform::MainThread::after(frameSeconds, this, [this] { tick(); });
}

void PanelFade::finish() {
    if (!running_)
        return;
    // Moved to a local because stop clears done_. The completion may be teardown, which calls stop
    // again and would otherwise destroy the function while it runs.
    std::function<void()> done = std::move(done_);
    stop();
    if (window_)
        window_->setWindowOpacity(to_);
    if (done)
        done();
}

namespace {

// A point of a view in the view's upward coordinates; nothing without a
// point or a window.
std::optional<Point> pointInView(QWidget* view, std::optional<Point> screenPoint) {
    if (!screenPoint || !view->window()->isVisible())
        return std::nullopt;
    return viewPointFromQt(view->mapFromGlobal(screenPointToQt(*screenPoint)), view->height());
}

// The unit anchor of the point in the material's superview (the material
// itself without one), as a point of the material in Qt coordinates; the
// material fills its superview.
QPointF scaleAnchor(QWidget* material, std::optional<Point> screenPoint) {
    QWidget* target = material->parentWidget() ? material->parentWidget() : material;
    const Point u = unitPoint(pointInView(target, screenPoint), QSizeF(target->size()));
    // The unit point counts y upward and Qt counts it downward, hence the flip: (0.25, 0.75) on a
    // 400 by 300 material gives (100, 75).
    return {u.x * material->width(), (1.0 - u.y) * material->height()};
}

// The material's snapshot scales about the point; the panel's alpha is
// the caller's.
void scaleMaterial(QWidget* material, std::optional<Point> screenPoint, double from, double to, double duration) {
    cards::ScaleAnimation scale;
    scale.fromScale = from;
    scale.toScale = to;
    scale.anchor = scaleAnchor(material, screenPoint);
    scale.duration = duration;
    cards::playScaleAnimation(material, scale, nullptr);
}

std::optional<QPointF> qtScreenPoint(std::optional<Point> p) {
    if (!p)
        return std::nullopt;
    return screenPointToQt(*p);
}

}  // namespace

void GenericPanelController::runShowAnimation(KeyPanel* panel, QWidget* material, const PanelAnimation& animation,
                                              std::optional<Point> openingPoint) {
    if (!panel)
        return;
    switch (animation.kind) {
    case PanelAnimation::Kind::none:
        // An earlier fade may have left the window partly transparent, so it is stopped and the
        // opacity set in full.
        fade_->stop();
        panel->setWindowOpacity(1);
        return;
    case PanelAnimation::Kind::fade:
        fade_->start(panel, 0, 1, animation.duration);
        return;
    case PanelAnimation::Kind::fadeAndScale: {
        if (!material)
            return;
        fade_->stop();
        panel->setWindowOpacity(1);
        // The start scale is kept above zero and below the final 1: 0 becomes 0.0001, and 1.2
        // becomes 0.99.
        scaleMaterial(material, openingPoint, std::clamp(animation.from, 0.0001, 0.99), 1, animation.duration);
        return;
    }
    case PanelAnimation::Kind::circularReveal: {
        if (!material)
            return;
        const double d = animation.duration;
        // The opacity is full shortly before the circle is: with d = 0.3 s, at 0.27 s. The card's
        // own fade is switched off below because the window already fades.
        fade_->start(panel, 0, 1, 0.9 * d);
        cards::ShowAnimation reveal =
            cards::ShowAnimation::circularReveal(d, lastOptions_.circularFeatherWidth, lastOptions_.circularOvershoot);
        reveal.fadeCard = false;
        cards::playShowAnimation(material, reveal, qtScreenPoint(openingPoint));
        revealMask_ = true;
        QPointer<GenericPanelController> self(this);
        auto end = [self] {
            if (self && self->lastOptions_.clearMaskAfterReveal)
                self->revealMask_ = false;
        };
        revealEnd_.cancel();
        // If no animation is running on the material, there is nothing to wait for and the mask
        // flag is settled at once.
        if (cards::isAnimating(material))
            revealEnd_ = platform::MainThread::after(std::max(d, 0.0), this, end);
        else
            end();
        return;
    }
    }
}

void GenericPanelController::runCloseAnimation(KeyPanel* panel, QWidget* material, const PanelAnimation& animation,
                                               Point closingPoint) {
    if (!panel)
        return;
    panel->setIgnoresMouseEvents(true);
    panel->setLevel(KeyPanel::Level::normal);
    revealEnd_.cancel();
    QPointer<GenericPanelController> self(this);
    // Copied now and compared at the end, so a present during the closing animation turns the
    // teardown into a no-op.
    const quint64 generation = generation_;
    auto teardownIfCurrent = [self, generation] {
        if (self && self->generation_ == generation)
            self->teardown();
    };

    PanelAnimation a = animation;
    // Scaling and the circle need the material view. Without it they become a fade of the same
    // length, so the teardown still follows.
    if (!material && a.kind != PanelAnimation::Kind::none)
        a = PanelAnimation::fade(animation.duration);
    switch (a.kind) {
    case PanelAnimation::Kind::none:
        teardown();
        return;
    case PanelAnimation::Kind::fade:
        // Starts from the current opacity, so closing halfway through the show fade does not flash
        // the panel to full first.
        fade_->start(panel, panel->windowOpacity(), 0, a.duration, teardownIfCurrent);
        return;
    case PanelAnimation::Kind::fadeAndScale: {
        // The alpha fade ends first and tears down; the shrunken snapshot
        // goes with the hidden window.
        fade_->start(panel, panel->windowOpacity(), 0, a.duration, teardownIfCurrent);
        scaleMaterial(material, closingPoint, 1, 0.0001, a.duration);
        return;
    }
    case PanelAnimation::Kind::circularReveal: {
        const double d = a.duration;
        // This fade has no completion, because the circle outlasts it: with d = 0.4 s the opacity
        // reaches 0 at 0.34 s, and teardown waits for the conceal to end.
        fade_->start(panel, panel->windowOpacity(), 0, 0.85 * d);
        cards::HideAnimation conceal = cards::HideAnimation::circularConceal(
            d, lastOptions_.circularFeatherWidth, lastOptions_.circularOvershoot, 0);
        conceal.fadeCard = false;
        cards::playHideAnimation(material, conceal, screenPointToQt(closingPoint), [self, teardownIfCurrent] {
            if (self)
                self->revealMask_ = false;
            teardownIfCurrent();
        });
        return;
    }
    }
}

}  // namespace panels
