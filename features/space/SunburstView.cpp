/*
 * Shows a size tree as rings of arcs round a centre disc and turns pointer input into hover,
 * pulse, flash and focus changes. A new tree, focus or size goes to scheduleLayout, whose posted
 * call takes the prepared layout, asks a worker or computes in place; installLayout then makes the
 * arcs current and gets the rings painted. A frame stacks the cached rings, the highlighted arcs
 * and the centre disc. Workers get copies and post their answers to the GUI thread, where one
 * whose generation number is no longer current is dropped. renderFrame does the same work
 * synchronously into an image it reuses.
 */
#include "features/space/SunburstView.h"

#include "platform/WorkPool.h"
#include "ui/Helpers.h"
#include "ui/KitTheme.h"

#include <QEasingCurve>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QThreadPool>

#include <cmath>
#include <cstring>

using space::ArcItem;
using space::ChartNode;
using space::kNoNode;

namespace {

constexpr double kStableHoverDelay = 0.12;
constexpr double kHoverHalfCycle = 0.6;
constexpr double kFlashDuration = 0.35;
// Slightly longer than the flash itself, so the white has faded to nothing before the flash id is
// cleared.
constexpr double kFlashClear = 0.36;
constexpr double kTransitionDuration = 0.35;
constexpr double kCentreFade = 0.25;
// How far a highlighted arc swells outward at its peak; inward it moves 0.55 of this, 1.65.
// overlayRect has to cover both.
constexpr double kLift = 3;

// Progress outside 0 to 1 is clamped, so an animation whose time has run out stays at its end
// value. A quarter of the way gives 0.125, half gives 0.5.
double easeInOut(double t) {
    static const QEasingCurve curve(QEasingCurve::InOutQuad);
    return curve.valueForProgress(std::clamp(t, 0.0, 1.0));
}
double easeOut(double t) {
    static const QEasingCurve curve(QEasingCurve::OutQuad);
    return curve.valueForProgress(std::clamp(t, 0.0, 1.0));
}

}  // namespace

// Mouse tracking makes moves arrive with no button held, which hovering depends on. The ticker is
// only set up here; updateTicker starts it when something begins to move.
SunburstView::SunburstView(QWidget* parent) : QWidget(parent) {
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    ticker_.setInterval(16);
    ticker_.setTimerType(Qt::PreciseTimer);
    connect(&ticker_, &QTimer::timeout, this, &SunburstView::tick);
}

SunburstView::~SunburstView() { stableTask_.cancel(); }

// --- inputs --------------------------------------------------------------------

void SunburstView::setTree(std::shared_ptr<const space::SizeTree> tree, std::optional<double> usedFractionAtRoot,
                           std::shared_ptr<const space::PreparedLayout> prepared) {
    // Stored before the check for an unchanged tree, so such a call still updates the fraction; it
    // takes effect at the next layout.
    usedFraction_ = usedFractionAtRoot;
    if (tree == tree_)
        return;
    tree_ = std::move(tree);
    prepared_ = tree_ ? std::move(prepared) : nullptr;
    resetChartState();
    // The focus goes back to the one set from outside, because a focus reached by tapping belonged
    // to the former tree.
    focusNodeID_ = externalFocusID_;
    // A hidden view puts off both the layout and the focus report; showEvent makes up for them
    // when it finds appeared_ false.
    if (isVisible()) {
        appeared_ = true;
        scheduleLayout();
        if (onFocusChange && tree_)
            onFocusChange(ChartNode::of(*tree_, focusedIndex()));
    } else {
        appeared_ = false;
    }
}

// Drops all that names nodes or arcs of the former tree: hover, pulse, flash, transition, press
// and layout. The ids set from outside are kept, as they belong to the caller.
void SunburstView::resetChartState() {
    stableTask_.cancel();
    stableTaskID_.reset();
    hoverID_.reset();
    pulseID_.reset();
    hoverRoot_ = false;
    hoverAnimStart_.reset();
    flashID_.reset();
    transitioning_ = false;
    prevArcs_.clear();
    prevCache_ = QImage();
    layout_ = space::SunburstLayout();
    arcIndex_.clear();
    invalidateRings();
    // Makes the answer of a worker still laying out the former tree stale, so layoutLanded does
    // not install it over the new one.
    ++layoutGeneration_;
    ringsCache_ = QImage();
    centreFrom_ = centreTo_ = 0;
    // A negative start means that no fade has begun, and centreShading then returns its target
    // directly.
    centreStart_ = -1;
    pressedArc_.reset();
    pressedCentre_ = false;
    update();
}

void SunburstView::setExternalFocusID(std::optional<QUuid> id) {
    // Kept even when the focus is already there, since setTree and showEvent restore the focus
    // from it. onFocusChange is not called here: the caller already knows the focus it sets.
    externalFocusID_ = id;
    if (id == focusNodeID_)
        return;
    focusNodeID_ = id;
    scheduleLayout();
}

void SunburstView::setExternalHoverID(std::optional<QUuid> id) {
    if (id == externalHoverID_)
        return;
    const std::optional<QUuid> old = externalHoverID_;
    externalHoverID_ = id;
    // The tick is part of the frame state and survives ground(), so renderFrame paints the whole
    // frame after this instead of patching it.
    ++layoutTick_;
    invalidateArc(old);
    invalidateArc(id);
    invalidateArc(hoverID_);
}

void SunburstView::setExternalPulseID(std::optional<QUuid> id) {
    if (id == externalPulseID_)
        return;
    invalidateArc(externalPulseID_);
    externalPulseID_ = id;
    invalidateArc(id);
    updateHoverPhase();
}

// The single place that turns the focus id into a node. An id the tree does not hold, such as that
// of a deleted folder, falls back to the root; kNoNode is returned when there is no tree.
std::uint32_t SunburstView::focusedIndex() const {
    if (!tree_)
        return kNoNode;
    if (focusNodeID_) {
        const std::uint32_t i = tree_->indexOf(*focusNodeID_);
        if (i != kNoNode)
            return i;
    }
    return space::SizeTree::root();
}

double SunburstView::holeRadius() const {
    if (!tree_)
        return space::availableRadius(geometry_, width(), height()) * geometry_.holeRadiusRatio;
    return space::holeRadius(*tree_, focusedIndex(), width(), height(), geometry_);
}

// --- animated values -------------------------------------------------------------

double SunburstView::hoverPhase() const {
    if (!hoverAnimStart_)
        return 0;
    // A clock that steps back counts as no time elapsed.
    const double elapsed = std::max(0.0, now() - *hoverAnimStart_);
    // The phase rises from 0 to 1 in one half cycle and falls back in the next. With a half cycle
    // of 0.6, an elapsed 0.3 gives 0.5, 0.6 gives 1, 0.9 gives 0.5 again and 1.2 starts over.
    const double u = std::fmod(elapsed, 2 * kHoverHalfCycle);
    return u < kHoverHalfCycle ? easeInOut(u / kHoverHalfCycle) : easeInOut(2 - u / kHoverHalfCycle);
}

double SunburstView::clickFlashPhase() const {
    if (!flashID_)
        return 0;
    return easeOut((now() - flashStart_) / kFlashDuration);
}

double SunburstView::transitionPhase() const {
    // At rest the new rings count as fully faded in.
    if (!transitioning_)
        return 1;
    return easeInOut((now() - transitionStart_) / kTransitionDuration);
}

double SunburstView::centreShading() const {
    if (centreStart_ < 0)
        return centreTo_;
    const double t = easeInOut((now() - centreStart_) / kCentreFade);
    return centreFrom_ + (centreTo_ - centreFrom_) * t;
}

// --- layout ----------------------------------------------------------------------

void SunburstView::scheduleLayout() {
    // Raised as soon as a layout is asked for, not when it starts, so a worker's answer that lands
    // in between is already stale.
    ++layoutGeneration_;
    const std::uint32_t root = focusedIndex();
    // Nothing can be drawn for an empty tree or a size of zero, so the arcs go at once and no
    // layout is posted.
    if (root == kNoNode || tree_->size(root) <= 0) {
        layout_.arcs.clear();
        layout_.bins.clear();
        layout_.ringEdges.clear();
        arcIndex_.clear();
        invalidateRings();
        ++layoutTick_;
        update();
        return;
    }
    // Requests made before the posted call runs collapse into one. This loses nothing, because
    // focus, size and tree are read afresh when the layout is computed.
    if (layoutPending_)
        return;
    layoutPending_ = true;
    platform::MainThread::post(this, [this] { startPendingLayout(); });
}

void SunburstView::startPendingLayout() {
    // runPendingLayout may have done the work before this posted call came up; the lowered flag
    // then makes the call do nothing.
    if (!layoutPending_)
        return;
    layoutPending_ = false;
    computeLayoutNow(true);
}

// For renderFrame, which cannot wait: a layout that is posted or on a worker is computed here and
// now instead.
void SunburstView::runPendingLayout() {
    if (!layoutPending_ && !isLayoutOnWorker())
        return;
    layoutPending_ = false;
    // A worker's answer is dropped when it lands: the generation moves on.
    computeLayoutNow(false);
}

void SunburstView::computeLayoutNow(bool onWorker) {
    const std::uint32_t root = focusedIndex();
    if (root == kNoNode)
        return;
    const quint64 generation = ++layoutGeneration_;
    // A prepared layout serves once: after that, sizes may have changed.
    const std::shared_ptr<const space::PreparedLayout> prepared = std::move(prepared_);
    prepared_.reset();
    // The prepared layout serves only an unfocused chart with exactly the size, geometry and used
    // fraction it was made for. One made for a width of 400 is dropped when the view is 401 wide,
    // and the layout is computed as usual.
    if (prepared && !focusNodeID_ && root == space::SizeTree::root() && prepared->width == width() &&
        prepared->height == height() && prepared->geometry == geometry_ && prepared->usedFraction == usedFraction_) {
        // The arcs do not depend on the pixel ratio but the painted image does. On a screen of
        // another ratio the layout is still used and the rings are painted anew.
        const bool ringsFit = prepared->rings && qFuzzyCompare(prepared->devicePixelRatio, devicePixelRatioF());
        installLayout(prepared->layout, ringsFit);
        // The rings generation must be read after installLayout, which raises it. A number read
        // earlier would make ringsLanded drop these rings.
        if (ringsFit) {
            // The worker that laid it out paints its rings: no other is asked.
            const quint64 ringsFor = ringsGeneration_;
            const QPointer<SunburstView> self(this);
            const std::optional<QImage> rings = prepared->rings->takeOr([self, ringsFor](QImage image) {
                // Called on the painting worker: the view is looked at on the GUI thread only.
                platform::MainThread::post(nullptr, [self, ringsFor, image = std::move(image)]() mutable {
                    if (self)
                        self->ringsLanded(ringsFor, std::move(image));
                });
            });
            // A value means the painting is over and the callback will not come. It may be a null
            // image, which ringsLanded treats as none received.
            if (rings)
                ringsLanded(ringsFor, *rings);
        }
    } else if (onWorker && !ringsInPlace_)
        requestLayoutFromWorker(generation, root);
    else
        installLayout(space::computeLayout(*tree_, root, width(), height(), geometry_, !focusNodeID_, usedFraction_));
}

// The job captures values and its own share of the tree, so focus, size and tree_ may change while
// it runs. Each call raises layoutJobs_ by one, and layoutLanded lowers it again.
void SunburstView::requestLayoutFromWorker(quint64 generation, std::uint32_t root) {
    ++layoutJobs_;
    awaitedGeneration_ = generation;
    const QPointer<SunburstView> self(this);
    platform::workPool()->start([self, generation, root, tree = tree_, w = double(width()),
                                          h = double(height()), g = geometry_, atRoot = !focusNodeID_,
                                          used = usedFraction_] {
        // Held by a shared pointer, so that handing the answer to the posted call copies a pointer
        // and not the arcs.
        auto layout = std::make_shared<space::SunburstLayout>(space::computeLayout(*tree, root, w, h, g, atRoot, used));
        // Not post(self): turning the guard into the view here, off the GUI
        // thread, can meet the view half destroyed. It is checked on the GUI
        // thread, where the view is destroyed.
        platform::MainThread::post(nullptr, [self, generation, layout] {
            if (self)
                self->layoutLanded(generation, std::move(*layout));
        });
    });
}

void SunburstView::layoutLanded(quint64 generation, space::SunburstLayout layout) {
    // Counted down for a stale answer too: what counts for whenTreeFree is that the job has
    // stopped reading the tree, not that its result is used.
    --layoutJobs_;
    if (generation == layoutGeneration_)
        installLayout(std::move(layout));
    if (layoutJobs_ == 0) {
        // The list is emptied before the calls, so a waiter that calls whenTreeFree again, or
        // starts a new layout, does not change the vector being walked.
        const std::vector<std::function<void()>> waiters = std::exchange(treeFreeWaiters_, {});
        for (const auto& fn : waiters)
            fn();
    }
}

// Runs fn at once when no worker is laying out. Otherwise fn is called on the GUI thread by the
// landing that brings the count to 0: with two jobs under way, the first to land calls nothing.
void SunburstView::whenTreeFree(std::function<void()> fn) {
    if (layoutJobs_ == 0)
        fn();
    else
        treeFreeWaiters_.push_back(std::move(fn));
}

// Makes a layout current: arcs, id index, colours and rings generation change together, so arcByID
// always looks into the arcs in place. ringsComing says that the rings of this layout are already
// being painted elsewhere.
void SunburstView::installLayout(space::SunburstLayout layout, bool ringsComing) {
    layout_ = std::move(layout);
    arcIndex_.clear();
    arcIndex_.reserve(int(layout_.arcs.size()));
    QHash<QUuid, QColor> colours;
    colours.reserve(int(layout_.arcs.size()));
    for (std::uint32_t i = 0; i < layout_.arcs.size(); ++i) {
        arcIndex_.insert(layout_.arcs[i].id, i);
        colours.insert(layout_.arcs[i].id, space::arcDisplayColor(layout_.arcs[i]));
    }
    ++layoutTick_;
    invalidateRings();
    // Must follow invalidateRings, which lowers the flag. Raised, it keeps requestRingsFromWorker
    // from starting a second painting of the same rings.
    if (ringsComing)
        ringsRequested_ = true;
    else if (isVisible() && layout_.arcs.size() >= workerPaintArcs)
        // A worker starts on large rings now rather than at the next frame.
        requestRingsFromWorker();
    update();
    if (onColorMapUpdate)
        onColorMapUpdate(colours);
}

// The pointer leads into layout_.arcs and is good only until the layout is replaced or cleared; do
// not keep it across scheduleLayout or a callback.
const ArcItem* SunburstView::arcByID(const QUuid& id) const {
    auto it = arcIndex_.constFind(id);
    return it == arcIndex_.constEnd() ? nullptr : &layout_.arcs[*it];
}

std::optional<ChartNode> SunburstView::nodeForID(const QUuid& id) const {
    // Arcs are asked first because an Others node exists only in the layout. The tree answers for
    // nodes without an arc, such as the focused one in the centre.
    if (const ArcItem* a = arcByID(id))
        return a->node;
    if (tree_) {
        const std::uint32_t i = tree_->indexOf(id);
        if (i != kNoNode)
            return ChartNode::of(*tree_, i);
    }
    return std::nullopt;
}

// --- pointer ---------------------------------------------------------------------

std::optional<QUuid> SunburstView::hitTestArc(QPointF point) const {
    const std::optional<std::uint32_t> i =
        space::hitTestArc(layout_, point, QSizeF(width(), height()), geometry_.startAngle);
    if (!i)
        return std::nullopt;
    return layout_.arcs[*i].id;
}

void SunburstView::handlePointerMove(bool inside, QPointF point) {
    const bool wasRoot = hoverRoot_;
    if (!inside) {
        hoverRoot_ = false;
        setHover(std::nullopt);
    } else {
        const QPointF d = point - centre();
        // The disc, its rim included, comes before the arcs. The hover id is then the focused
        // node's, which has no arc of its own, so hoverRoot_ tells the centre case apart.
        if (holeRadius() >= std::hypot(d.x(), d.y()) && tree_) {
            hoverRoot_ = true;
            setHover(tree_->id(focusedIndex()));
        } else {
            hoverRoot_ = false;
            // Rings older than the layout last asked for may name what a
            // deletion removed since: hovering them shows nothing, as a tap
            // on them does nothing.
            setHover(isLayoutSettled() ? hitTestArc(point) : std::nullopt);
        }
    }
    if (wasRoot != hoverRoot_) {
        // The fade starts from the shading on screen, so turning back halfway does not jump:
        // leaving at 0.4 fades from 0.4 to 0. It has to be read before the target and the start
        // time change.
        centreFrom_ = centreShading();
        centreTo_ = hoverRoot_ ? 1 : 0;
        centreStart_ = now();
        invalidateCentre();
        updateHoverPhase();
        updateTicker();
    }
}

// Runs for every pointer move, also within one arc. The arc is pulsed and reported after the delay
// or at the next move over it, whichever comes first: entering at 0 and moving at 0.05 commits
// then, not at 0.12.
void SunburstView::setHover(std::optional<QUuid> id) {
    const std::optional<QUuid> old = hoverID_;
    hoverID_ = id;
    if (old != id) {
        invalidateArc(old);
        invalidateArc(id);
    }
    // A waiting stable-hover step wakes at once: it commits when the pointer
    // is still over its arc.
    if (stableTask_.isValid() && !stableTask_.isCancelled()) {
        stableTask_.cancel();
        // Posted rather than called, so it runs after this method has finished. If the pointer has
        // gone to another arc, commitStableHover sees that the ids differ and does nothing.
        if (const std::optional<QUuid> waiting = stableTaskID_)
            platform::MainThread::post(this, [this, waiting] { commitStableHover(*waiting); });
    }
    stableTask_ = platform::Cancellable();
    stableTaskID_.reset();
    // Leaving needs no delay: the pulse ends and the callback gets an empty value at once.
    if (!id) {
        invalidateArc(pulseID_);
        pulseID_.reset();
        if (onStableHover)
            onStableHover(std::nullopt);
        updateHoverPhase();
        return;
    }
    const QUuid target = *id;
    stableTaskID_ = target;
    stableTask_ = platform::MainThread::after(kStableHoverDelay, this, [this, target] {
        // The step forgets its own handle first, so that the next setHover does not take it for
        // one still waiting.
        stableTask_ = platform::Cancellable();
        stableTaskID_.reset();
        commitStableHover(target);
    });
    if (old != id)
        updateHoverPhase();
}

void SunburstView::commitStableHover(const QUuid& id) {
    if (hoverID_ != id)
        return;
    // An arc hovered before a new layout was asked for is named only if the
    // layout in place is that one and still holds it.
    if (!hoverRoot_ && (!isLayoutSettled() || !arcByID(id)))
        return;
    if (pulseID_ != id) {
        invalidateArc(pulseID_);
        pulseID_ = id;
        invalidateArc(id);
    }
    // Called at each commit, also when the id is already the pulsing one, so the receiver must put
    // up with repeats.
    if (onStableHover)
        onStableHover(nodeForID(id));
    updateHoverPhase();
}

// Starts the pulse clock at the first highlight and stops it when none is left. While the
// highlight passes from one arc to another the clock runs on, so the pulse does not restart.
void SunburstView::updateHoverPhase() {
    if (!effectiveHoverID() && !effectivePulseID() && !hoverRoot_) {
        if (hoverAnimStart_) {
            hoverAnimStart_.reset();
            update();
        }
        updateTicker();
        return;
    }
    if (!hoverAnimStart_)
        hoverAnimStart_ = now();
    updateTicker();
}

void SunburstView::handleArcTap(std::uint32_t arcIndex) {
    // Rings older than the layout last asked for may name what a deletion
    // removed since: a tap on them acts on nothing.
    if (arcIndex >= layout_.arcs.size() || !isLayoutSettled())
        return;
    // A copy, because focusWithTransition and the callback can replace or clear layout_.arcs while
    // the arc is still needed.
    const ArcItem arc = layout_.arcs[arcIndex];
    invalidateArc(flashID_);
    flashID_ = arc.id;
    flashStart_ = now();
    invalidateArc(arc.id);
    platform::MainThread::after(kFlashClear, this, [this] {
        invalidateArc(flashID_);
        flashID_.reset();
        updateTicker();
    });
    updateTicker();
    // Only a node with children becomes the focus. A file or an Others arc just flashes and is
    // reported to the callback.
    if (!arc.node.isOthers && tree_ && tree_->childCount(arc.node.index) > 0)
        focusWithTransition(arc.id);
    if (onFocusChange)
        onFocusChange(arc.node);
}

// Goes up one level. From a folder directly below the root the first tap focuses the root by its
// id, and the next finds no parent and unsets the focus. An id the tree no longer holds also leads
// to the unset focus.
void SunburstView::handleCentreTap() {
    if (!tree_)
        return;
    if (focusNodeID_) {
        const std::uint32_t i = tree_->indexOf(*focusNodeID_);
        if (i != kNoNode && tree_->parent(i) != kNoNode) {
            const std::uint32_t parent = tree_->parent(i);
            focusWithTransition(tree_->id(parent));
            if (onFocusChange)
                onFocusChange(ChartNode::of(*tree_, parent));
            return;
        }
    }
    focusWithTransition(std::nullopt);
    if (onFocusChange)
        onFocusChange(ChartNode::of(*tree_, space::SizeTree::root()));
}

void SunburstView::focusWithTransition(std::optional<QUuid> id) {
    // The old arcs and their image must be taken before scheduleLayout, which clears the arcs at
    // once when the new focus has no size.
    prevArcs_ = layout_.arcs;
    // The rings on screen fade out: a large layout's are taken as painted
    // (they are a worker's frame of work to paint again).
    if (prevArcs_.empty())
        prevCache_ = QImage();
    else if (prevArcs_.size() >= workerPaintArcs && cacheValid_)
        prevCache_ = ringsCache_;
    else
        prevCache_ = paintArcs(prevArcs_, false);
    transitioning_ = true;
    transitionStart_ = now();
    focusNodeID_ = id;
    scheduleLayout();
    // The first transition's end clears the flag, also for a later one.
    platform::MainThread::after(kTransitionDuration, this, [this] {
        transitioning_ = false;
        prevArcs_.clear();
        prevCache_ = QImage();
        update();
        updateTicker();
    });
    update();
    updateTicker();
}

void SunburstView::clickAt(QPointF point) {
    const QPointF d = point - centre();
    if (holeRadius() >= std::hypot(d.x(), d.y())) {
        handleCentreTap();
        return;
    }
    // While the rings fade into each other a click on an arc is ignored, but the centre still
    // takes one.
    if (transitioning_)
        return;
    if (const std::optional<std::uint32_t> i =
            space::hitTestArc(layout_, point, QSizeF(width(), height()), geometry_.startAngle))
        handleArcTap(*i);
}

// --- events ----------------------------------------------------------------------

void SunburstView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Runs once for each tree that was set while the view was hidden. Later shows find appeared_
    // true and keep the focus and the layout.
    if (appeared_ || !tree_)
        return;
    appeared_ = true;
    focusNodeID_ = externalFocusID_;
    scheduleLayout();
    if (onFocusChange)
        onFocusChange(ChartNode::of(*tree_, focusedIndex()));
}

void SunburstView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The old image stays in ringsCache_, but paintEvent shows it only while its size equals the
    // view's. The scratch layer is of the old size and is let go.
    invalidateRings();
    ringsScratch_ = QImage();
    if (tree_)
        scheduleLayout();
}

void SunburstView::mouseMoveEvent(QMouseEvent* event) { handlePointerMove(true, event->position()); }

void SunburstView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    handlePointerMove(false, QPointF());
}

void SunburstView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF d = event->position() - centre();
    pressedCentre_ = holeRadius() >= std::hypot(d.x(), d.y());
    // What was pressed is remembered and the release must hit the same target, so dragging off an
    // arc or off the centre before letting go cancels the tap.
    pressedArc_ = pressedCentre_ ? std::nullopt
                                 : space::hitTestArc(layout_, event->position(), QSizeF(width(), height()),
                                                     geometry_.startAngle);
}

void SunburstView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF p = event->position();
    const QPointF d = p - centre();
    const bool centreNow = holeRadius() >= std::hypot(d.x(), d.y());
    if (pressedCentre_ && centreNow) {
        handleCentreTap();
    } else if (pressedArc_ && !transitioning_) {
        const std::optional<std::uint32_t> i =
            space::hitTestArc(layout_, p, QSizeF(width(), height()), geometry_.startAngle);
        if (i && *i == *pressedArc_)
            handleArcTap(*i);
    }
    pressedArc_.reset();
    pressedCentre_ = false;
}

void SunburstView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::FontChange) {
        invalidateRings();
        update();
    }
}

// To be called after any change to the hover clock, the flash, the transition or the centre fade.
// The timer runs only while one of them is in progress, so a chart at rest uses no ticks.
void SunburstView::updateTicker() {
    const bool animating = hoverAnimStart_ || flashID_ || transitioning_ ||
                           (centreStart_ >= 0 && now() - centreStart_ < kCentreFade);
    if (animating && !ticker_.isActive())
        ticker_.start();
    else if (!animating && ticker_.isActive())
        ticker_.stop();
}

void SunburstView::tick() {
    // A frame only when the clock has moved: one that stands still (a
    // test's) would have the same frame drawn again at every tick.
    const double t = now();
    if (t == tickedAt_)
        return;
    tickedAt_ = t;
    // A transition changes the whole picture. Otherwise only the rectangles of the highlighted
    // arcs and of the centre are repainted.
    if (transitioning_) {
        update();
    } else {
        if (hoverAnimStart_ || flashID_) {
            invalidateArc(effectiveHoverID());
            invalidateArc(effectivePulseID());
            invalidateArc(flashID_);
        }
        // The extra 0.05 lets the first tick after the fade's end paint the final shading. With
        // ticks 0.016 apart one may fall at 0.256, past the 0.25 of the fade; without the margin
        // the disc would stay a shade short.
        if (hoverRoot_ || (centreStart_ >= 0 && now() - centreStart_ < kCentreFade + 0.05))
            invalidateCentre();
    }
    updateTicker();
}

// The area an arc's highlight can touch, used both to ask for repaints and to patch frames. An arc
// from radius 100 to 142 is bounded from 94 to 145 plus 3 on each side, more than the swell needs.
// Raising the swell in paintOverlay means widening this, or traces are left behind.
QRect SunburstView::overlayRect(const std::optional<QUuid>& id) const {
    if (!id)
        return {};
    if (const ArcItem* a = arcByID(*id)) {
        const QRectF r = space::arcSectorBounds(centre(), a->start, a->end, std::max(0.0, a->innerR - 2 * kLift),
                                                a->outerR + kLift);
        return r.toAlignedRect().adjusted(-3, -3, 3, 3);
    }
    // The focused node is drawn as the centre disc. Any other id without an arc gives an empty
    // rectangle, for which nothing is repainted.
    if (tree_ && tree_->indexOf(*id) == focusedIndex())
        return centreRect();
    return {};
}

QRect SunburstView::centreRect() const {
    const double r = holeRadius() + 2;
    return QRectF(centre().x() - r, centre().y() - r, 2 * r, 2 * r).toAlignedRect();
}

void SunburstView::invalidateArc(const std::optional<QUuid>& id) {
    const QRect r = overlayRect(id);
    if (!r.isEmpty())
        update(r);
}

void SunburstView::invalidateCentre() { update(centreRect()); }

// --- painting --------------------------------------------------------------------

QImage SunburstView::paintArcs(const std::vector<ArcItem>& arcs, bool dimmed) const {
    return space::paintRings(space::ringPiecesOf(arcs), QSizeF(width(), height()), devicePixelRatioF(), dimmed);
}

void SunburstView::rebuildCache() {
    // For a large layout the cache stays invalid until ringsLanded brings the image. renderFrame
    // sets ringsInPlace_ to have even these painted before it goes on.
    if (layout_.arcs.size() >= workerPaintArcs && !ringsInPlace_) {
        requestRingsFromWorker();
        return;
    }
    // Painted over the last rings' memory when no transition holds them:
    // fresh memory costs a fault a page.
    ringsCache_ = space::paintRings(space::ringPiecesOf(layout_.arcs), QSizeF(width(), height()), devicePixelRatioF(),
                                    true, std::move(ringsCache_), &ringsScratch_);
    cacheValid_ = true;
}

// The generation is raised so that rings being painted for the former state are dropped on
// arrival, and the flag is lowered so that new ones can be asked for. The image itself is kept, to
// be shown until they come.
void SunburstView::invalidateRings() {
    cacheValid_ = false;
    ++ringsGeneration_;
    ringsRequested_ = false;
}

void SunburstView::requestRingsFromWorker() {
    if (ringsRequested_)
        return;
    ringsRequested_ = true;
    const quint64 generation = ringsGeneration_;
    const QSizeF size(width(), height());
    const qreal dpr = devicePixelRatioF();
    const QPointer<SunburstView> self(this);
    // The pieces are made here on the GUI thread and hold no nodes, so the worker touches neither
    // layout_ nor the tree.
    platform::workPool()->start([self, generation, size, dpr, pieces = space::ringPiecesOf(layout_.arcs)] {
        QImage rings = space::paintRings(pieces, size, dpr, true);
        // The view is checked on the GUI thread only (see requestLayoutFromWorker).
        platform::MainThread::post(nullptr, [self, generation, rings = std::move(rings)]() mutable {
            if (self)
                self->ringsLanded(generation, std::move(rings));
        });
    });
}

void SunburstView::ringsLanded(quint64 generation, QImage rings) {
    // Must come before the flag is lowered. If rings were asked for at generation 7 and a resize
    // made it 8, the answer for 7 may not clear the mark of the request made for 8.
    if (ringsGeneration_ != generation)
        return;
    ringsRequested_ = false;
    // None came (the worker gave up): the next frame asks for them.
    if (!rings.isNull()) {
        ringsCache_ = std::move(rings);
        cacheValid_ = true;
    }
    update();
}

void SunburstView::paintOverlay(QPainter& p) const {
    const QPointF c = centre();
    const std::optional<QUuid> hover = effectiveHoverID();
    const std::optional<QUuid> pulse = effectivePulseID();
    const double phase = hoverPhase();
    // The swell is 0 at phase 0 and 1 and full at 0.5; a phase of 0.25 gives half. As the phase
    // goes up and back down, the arc swells once in each half cycle.
    const double wave = std::max(0.0, 1 - std::abs(2 * phase - 1));
    // During a transition the highlighted body fades in together with the new rings.
    const double opacity = transitioning_ ? transitionPhase() : 1.0;
    auto draw = [&](const ArcItem& a) {
        const bool hovered = hover && a.id == *hover;
        const bool pulsed = pulse && a.id == *pulse;
        const bool flashing = flashID_ && a.id == *flashID_;
        if (!hovered && !pulsed && !flashing)
            return;
        const double lift = (hovered || pulsed) ? kLift : 0;
        const double inner = std::max(0.0, a.innerR - 0.55 * lift * wave);
        const double outer = a.outerR + lift * wave;
        const QPainterPath path = space::arcSectorPath(c, a.start, a.end, inner, outer);
        // The whole arc is painted again in its undimmed colour, as the cached rings below are
        // dimmed. The translucent layers that follow lie on this body.
        QColor body = space::arcDisplayColor(a);
        body.setAlphaF(float(opacity));
        p.fillPath(path, body);
        if (!hovered && !pulsed)
            p.fillPath(path, QColor(0, 0, 0, int(std::lround(0.1 * 255))));
        if (hovered)
            p.fillPath(path, QColor::fromRgbF(1, 1, 1, 0.22f));
        // The white over a pulsing arc runs from 0.18 to 0.58 with the phase; that of a flash
        // falls from 0.35 to 0.
        if (pulsed)
            p.fillPath(path, QColor::fromRgbF(1, 1, 1, float(0.18 + 0.4 * phase)));
        if (flashing)
            p.fillPath(path, QColor::fromRgbF(1, 1, 1, float(std::max(0.0, 0.35 * (1 - clickFlashPhase())))));
    };
    // An id that is hovered, pulsed and flashing at once is drawn only once, since draw already
    // applies all its roles. Drawn again, its white layers would add up.
    for (const std::optional<QUuid>& id : {hover, pulse != hover ? pulse : std::nullopt,
                                           flashID_ != hover && flashID_ != pulse ? flashID_ : std::nullopt})
        if (id)
            if (const ArcItem* a = arcByID(*id))
                draw(*a);
}

void SunburstView::paintCentre(QPainter& p) const {
    const QPointF c = centre();
    const double r = holeRadius();
    if (r <= 0)
        return;
    const ui::KitTheme theme = ui::KitTheme::of(this);
    if (hoverRoot_)
        p.setBrush(QColor::fromRgbF(0, 0, 0, float(0.08 + 0.1 * hoverPhase())));
    else
        p.setBrush(Qt::NoBrush);
    p.setPen(Qt::NoPen);
    if (hoverRoot_)
        p.drawEllipse(c, r, r);
    // Kept apart from hoverRoot_, because the shading still has to fade out after the pointer has
    // left the disc.
    const double shading = centreShading();
    if (shading > 0) {
        QColor primary = palette().color(QPalette::WindowText);
        primary.setAlphaF(float(shading * (theme.dark ? 0.25 : 0.12)));
        p.setBrush(primary);
        p.drawEllipse(c, r, r);
    }
    if (!tree_)
        return;
    const qint64 size = tree_->size(focusedIndex());
    QFont font = ui::kitFont(this, 0, QFont::DemiBold);
    const double textWidth = std::max(0.0, 2 * r - 12);
    const QString full = formatByteCount(size);
    // A small hole takes a smaller font before it cuts the number.
    while (QFontMetricsF(font).horizontalAdvance(full) > textWidth && font.pointSizeF() > 7)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    p.setFont(font);
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF fm(font);
    // A number still too wide at the smallest font is cut with an ellipsis. The text width leaves
    // 6 on each side of the disc and is never negative.
    const QString text = fm.elidedText(full, Qt::ElideRight, textWidth);
    p.drawText(QRectF(c.x() - textWidth / 2, c.y() - fm.height() / 2, textWidth, fm.height()), Qt::AlignCenter, text);
}

// Called by paintEvent and renderFrame before they use ringsCache_. It may leave the cache
// invalid, when a layout is still to come or a worker has the painting.
void SunburstView::prepareRings() {
    // A move to a screen of another pixel ratio redraws the rings at its ratio.
    if (cacheValid_ && !qFuzzyCompare(ringsCache_.devicePixelRatio(), devicePixelRatioF()))
        invalidateRings();
    // No rings are painted for a layout about to be replaced.
    if (!cacheValid_ && !layoutPending_ && !isLayoutOnWorker())
        rebuildCache();
}

void SunburstView::paintEvent(QPaintEvent* event) {
    // A paint never lays out: a layout still to come is a worker's, and
    // until it lands the paint draws the rings it has.
    prepareRings();
    // While a worker paints the new rings, the last ones stay up if they
    // were painted for this size.
    const bool ringsShown =
        cacheValid_ || (!ringsCache_.isNull() && ringsCache_.deviceIndependentSize() == QSizeF(size()));
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setClipRegion(event->region());
    if (transitioning_) {
        const double t = transitionPhase();
        if (!prevCache_.isNull()) {
            p.setOpacity(1 - t);
            p.drawImage(0, 0, prevCache_);
        }
        p.setOpacity(t);
        if (ringsShown)
            p.drawImage(0, 0, ringsCache_);
        // Back to full opacity, as paintOverlay applies the transition through its own colours and
        // the centre does not fade.
        p.setOpacity(1);
    } else if (ringsShown) {
        p.drawImage(0, 0, ringsCache_);
    }
    // The order matters: highlighted arcs cover the rings, and the centre disc lies on top of
    // both.
    paintOverlay(p);
    paintCentre(p);
}

// The state without what the overlay and the centre's hover add. Two states with equal ground
// differ only inside the rectangles of those parts, which is what lets renderFrame patch a frame.
SunburstView::FrameState SunburstView::FrameState::ground() const {
    FrameState g = *this;
    g.hover = g.pulse = g.flash = std::nullopt;
    g.hoverPhase = g.flashPhase = g.centreShading = 0;
    g.hoverRoot = false;
    return g;
}

// Gathers what a frame is drawn from. Anything new that painting depends on must be added here, or
// renderFrame will hand out an old frame after it changes; if it can show outside the overlay's
// rectangles, ground() must keep it.
SunburstView::FrameState SunburstView::frameState() const {
    FrameState f;
    f.tree = tree_.get();
    f.rings = ringsGeneration_;
    f.ringsValid = cacheValid_;
    f.ringsKey = ringsCache_.cacheKey();
    f.layoutTick = layoutTick_;
    f.size = size();
    f.dpr = devicePixelRatioF();
    f.palette = palette().cacheKey();
    f.font = font().key();
    f.centreBytes = tree_ ? tree_->size(focusedIndex()) : -1;
    f.hole = holeRadius();
    f.transitioning = transitioning_;
    f.transition = transitionPhase();
    f.hover = effectiveHoverID();
    f.pulse = effectivePulseID();
    f.flash = flashID_;
    f.hoverPhase = hoverPhase();
    f.flashPhase = clickFlashPhase();
    f.centreShading = centreShading();
    f.hoverRoot = hoverRoot_;
    return f;
}

QImage SunburstView::renderFrame() {
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(int(width() * dpr), int(height() * dpr));
    // Makes runPendingLayout and prepareRings finish on this thread. It has to be lowered again on
    // every way out, or later paint events would paint large rings on the GUI thread.
    ringsInPlace_ = true;
    runPendingLayout();
    prepareRings();
    const FrameState now = frameState();
    // Nothing has changed, so the last frame is handed out again without painting.
    if (frameState_ && *frameState_ == now && frame_.size() == pixels) {
        ringsInPlace_ = false;
        return frame_;
    }
    // Only the overlay changed: its old and new rectangles are painted again
    // over the last frame. Whole pixels at whole pixel ratios only, so that
    // the cleared pixels are exactly the repainted ones.
    QRegion dirty;
    const bool partial = frameState_ && frame_.size() == pixels && !now.transitioning &&
                         !frameState_->transitioning && frameState_->ground() == now.ground() &&
                         dpr == std::floor(dpr) && dpr >= 1;
    if (partial) {
        const FrameState& was = *frameState_;
        // When the hover goes from one arc to another, the old rectangle has to lose its highlight
        // and the new one to gain it, so both states contribute.
        if (was.hover != now.hover || was.pulse != now.pulse || was.flash != now.flash ||
            was.hoverPhase != now.hoverPhase || was.flashPhase != now.flashPhase)
            for (const auto& id : {was.hover, was.pulse, was.flash, now.hover, now.pulse, now.flash})
                dirty += overlayRect(id);
        if (was.hoverRoot != now.hoverRoot || was.centreShading != now.centreShading ||
            (now.hoverRoot && was.hoverPhase != now.hoverPhase))
            dirty += centreRect();
        dirty &= rect();
    }
    // The frame handed out last may still be held: the next is painted into
    // memory no one else holds, the spare when it is free.
    auto freeBuffer = [&] {
        // Detached means no one else holds the image. It is moved out of spareFrame_, so the same
        // memory is not handed out twice.
        if (spareFrame_.size() == pixels && spareFrame_.isDetached())
            return std::exchange(spareFrame_, QImage());
        return space::chartImage(pixels, dpr);
    };
    if (partial) {
        // Writing to a frame a caller still holds would make Qt copy it into fresh memory. It is
        // copied into a free buffer instead, and the held one becomes the spare, usable again once
        // the caller lets go.
        if (!frame_.isDetached()) {
            QImage copy = freeBuffer();
            for (int y = 0; y < pixels.height(); ++y)
                std::memcpy(copy.scanLine(y), frame_.constScanLine(y), std::size_t(pixels.width()) * 4);
            spareFrame_ = std::exchange(frame_, std::move(copy));
        }
        const int scale = int(dpr);
        for (const QRect& r : dirty) {
            // View coordinates to pixels: at a ratio of 2, the rectangle at 10, 20 of 30 by 40
            // becomes the one at 20, 40 of 60 by 80.
            const QRect device = QRect(r.x() * scale, r.y() * scale, r.width() * scale, r.height() * scale)
                                     .intersected(frame_.rect());
            // Cleared to transparent first, because painting blends over what is there:
            // translucent layers and smoothed edges would grow denser with each patch.
            for (int y = device.top(); y <= device.bottom(); ++y)
                std::memset(frame_.scanLine(y) + std::size_t(device.left()) * 4, 0, std::size_t(device.width()) * 4);
        }
        frame_.setDevicePixelRatio(dpr);
        // Rendering starts at the offset given for the region's corner.
        if (!dirty.isEmpty())
            render(&frame_, dirty.boundingRect().topLeft(), dirty);
    } else {
        QImage image;
        // The last frame's memory is painted over when no one else holds it. Otherwise the frame
        // is set aside as the spare and another buffer is taken.
        if (frame_.size() == pixels && frame_.isDetached())
            image = std::exchange(frame_, QImage());
        else
            image = freeBuffer();
        if (!frame_.isNull())
            spareFrame_ = std::exchange(frame_, QImage());
        image.setDevicePixelRatio(dpr);
        image.fill(Qt::transparent);
        render(&image);
        frame_ = std::move(image);
    }
    frameState_ = frameState();
    ringsInPlace_ = false;
    // The caller gets an image that shares its memory with frame_; holding on to it is what the
    // isDetached checks detect at the next call.
    return frame_;
}
