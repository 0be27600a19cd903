#pragma once

// The sunburst chart: the focused folder at the centre, its descendants in
// rings. The rings are painted once per layout into an image of the widget's
// size and pixel ratio; a frame copies it and draws hover, pulse and the
// click flash over the affected arcs only. Timed effects (the stable-hover
// wait, the pulse, the flash, the zoom cross-fade) run on platform::Clock, so
// tests move the test clock instead of waiting.

#include "features/space/SunburstLayout.h"
#include "platform/MainThread.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class SunburstView final : public QWidget {
    Q_OBJECT
public:
    using ChartNode = space::ChartNode;

    explicit SunburstView(QWidget* parent = nullptr);
    ~SunburstView() override;

    // A new tree starts the chart afresh (focus from the owner, nothing
    // hovered); the same tree keeps its state. A prepared layout is taken for
    // the first frame at the root when it was made for this size, geometry
    // and used fraction; any other layout is made on a worker.
    void setTree(std::shared_ptr<const space::SizeTree> tree, std::optional<double> usedFractionAtRoot,
                 std::shared_ptr<const space::PreparedLayout> prepared = nullptr);
    const std::shared_ptr<const space::SizeTree>& tree() const { return tree_; }
    void setUsedFractionAtRoot(std::optional<double> fraction) { usedFraction_ = fraction; }
    void setExternalFocusID(std::optional<QUuid> id);
    void setExternalHoverID(std::optional<QUuid> id);
    void setExternalPulseID(std::optional<QUuid> id);
    void setGeometryOptions(const space::SunburstGeometry& g) { geometry_ = g; }
    const space::SunburstGeometry& geometryOptions() const { return geometry_; }

    std::function<void(const ChartNode&)> onFocusChange;
    std::function<void(std::optional<ChartNode>)> onStableHover;
    std::function<void(const QHash<QUuid, QColor>&)> onColorMapUpdate;

    // --- state (tests, pictures) -------------------------------------------
    const space::SunburstLayout& layout() const { return layout_; }
    int layoutTick() const { return layoutTick_; }
    bool isLayoutPending() const { return layoutPending_; }
    const std::optional<QUuid>& focusNodeID() const { return focusNodeID_; }
    const std::optional<QUuid>& hoverID() const { return hoverID_; }
    const std::optional<QUuid>& pulseID() const { return pulseID_; }
    bool hoverRoot() const { return hoverRoot_; }
    std::optional<QUuid> effectiveHoverID() const { return externalHoverID_ ? externalHoverID_ : hoverID_; }
    std::optional<QUuid> effectivePulseID() const { return externalPulseID_ ? externalPulseID_ : pulseID_; }
    double hoverPhase() const;
    bool isHoverAnimating() const { return hoverAnimStart_.has_value(); }
    const std::optional<QUuid>& clickFlashID() const { return flashID_; }
    double clickFlashPhase() const;
    bool isTransitioning() const { return transitioning_; }
    double transitionPhase() const;
    double centreShading() const;
    // The focused node: the tree's node for focusNodeID, else the root.
    std::uint32_t focusedIndex() const;
    QPointF centre() const { return QPointF(width() / 2.0, height() / 2.0); }
    double holeRadius() const;

    // --- behaviour ---------------------------------------------------------
    // Every layout is made on a worker, asked for from the event loop after
    // a change, never from a paint: until the answer is in, the chart shows
    // the rings it has for its size, if any, and its centre.
    void scheduleLayout();
    // Hands a scheduled layout to its worker now (the event loop does it
    // otherwise).
    void startPendingLayout();
    // Makes a scheduled layout, or the one a worker is making, now and in
    // place (tests and pictures); the worker's answer is then dropped.
    void runPendingLayout();
    // The layout last asked for is being made on a worker.
    bool isLayoutOnWorker() const { return layoutJobs_ > 0 && awaitedGeneration_ == layoutGeneration_; }
    // The layout last asked for is the one installed.
    bool isLayoutSettled() const { return !layoutPending_ && !isLayoutOnWorker(); }
    // Runs fn once no worker reads the tree (at once when none does): the
    // tree's sizes may change only then.
    void whenTreeFree(std::function<void()> fn);
    void handlePointerMove(bool inside, QPointF point);
    std::optional<QUuid> hitTestArc(QPointF point) const;
    void setHover(std::optional<QUuid> id);
    void updateHoverPhase();
    void handleArcTap(std::uint32_t arcIndex);
    void handleCentreTap();
    void focusWithTransition(std::optional<QUuid> id);
    // Clicks as the pointer makes them (press and release on one target).
    void clickAt(QPointF point);

    // Paints one frame into an image (benchmarks and pictures); a layout
    // still to come and rings still being painted on a worker are made here
    // first. A frame with nothing
    // changed since the last is that frame again; one where only the hover,
    // pulse, flash or centre changed has only their rectangles painted anew.
    QImage renderFrame();
    // Whether the ring picture holds the current layout's rings (a large
    // layout's rings are painted on a worker and arrive a little later).
    bool ringsCurrent() const { return cacheValid_; }
    // Layouts of at least this many arcs have their rings painted on a worker.
    static constexpr std::size_t workerPaintArcs = 256;

    QSize sizeHint() const override { return QSize(480, 480); }
    QSize minimumSizeHint() const override { return QSize(240, 240); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return w; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // onWorker: the layout goes to a worker unless the rings are painted in
    // place (a picture).
    void computeLayoutNow(bool onWorker);
    void requestLayoutFromWorker(quint64 generation, std::uint32_t root);
    void layoutLanded(quint64 generation, space::SunburstLayout layout);
    // ringsComing: the layout's rings for this size and pixel ratio are on
    // their way (no worker is asked to paint them).
    void installLayout(space::SunburstLayout layout, bool ringsComing = false);
    void resetChartState();
    void rebuildCache();
    void invalidateRings();
    // A large layout's rings go to a worker; the answer is taken only if no
    // later layout, size or pixel ratio replaced the one it was painted for.
    void requestRingsFromWorker();
    // Rings painted for the ring generation given (null: none were painted).
    void ringsLanded(quint64 generation, QImage rings);
    QImage paintArcs(const std::vector<space::ArcItem>& arcs, bool dimmed) const;
    // Paints the rings of the installed layout a frame needs, where they are due.
    void prepareRings();
    void paintOverlay(QPainter& p) const;
    void paintCentre(QPainter& p) const;
    void commitStableHover(const QUuid& id);
    void invalidateArc(const std::optional<QUuid>& id);
    void invalidateCentre();
    // What a frame of the arc or node shows changes within this rectangle
    // (empty when it is not on the chart).
    QRect overlayRect(const std::optional<QUuid>& id) const;
    QRect centreRect() const;
    // What one frame shows, for renderFrame to tell a frame it can serve
    // again, or repaint in part, from one it must paint whole.
    struct FrameState {
        const void* tree = nullptr;
        quint64 rings = 0;
        bool ringsValid = false;
        qint64 ringsKey = 0;
        int layoutTick = 0;
        QSize size;
        qreal dpr = 0;
        qint64 palette = 0;
        QString font;
        qint64 centreBytes = -1;
        double hole = 0;
        bool transitioning = false;
        double transition = 0;
        // The overlay: what a partial repaint may change.
        std::optional<QUuid> hover, pulse, flash;
        double hoverPhase = 0, flashPhase = 0, centreShading = 0;
        bool hoverRoot = false;
        bool operator==(const FrameState&) const = default;
        FrameState ground() const;
    };
    FrameState frameState() const;
    void updateTicker();
    void tick();
    const space::ArcItem* arcByID(const QUuid& id) const;
    std::optional<ChartNode> nodeForID(const QUuid& id) const;
    double now() const { return platform::Clock::current().now(); }

    std::shared_ptr<const space::SizeTree> tree_;
    std::shared_ptr<const space::PreparedLayout> prepared_;
    std::optional<double> usedFraction_;
    space::SunburstGeometry geometry_;
    std::optional<QUuid> externalFocusID_;
    std::optional<QUuid> externalHoverID_;
    std::optional<QUuid> externalPulseID_;

    std::optional<QUuid> focusNodeID_;
    std::optional<QUuid> hoverID_;
    std::optional<QUuid> pulseID_;
    bool hoverRoot_ = false;
    platform::Cancellable stableTask_;
    std::optional<QUuid> stableTaskID_;
    std::optional<double> hoverAnimStart_;
    std::optional<QUuid> flashID_;
    double flashStart_ = 0;
    bool transitioning_ = false;
    double transitionStart_ = 0;
    double centreFrom_ = 0, centreTo_ = 0, centreStart_ = -1;

    space::SunburstLayout layout_;
    QHash<QUuid, std::uint32_t> arcIndex_;
    std::vector<space::ArcItem> prevArcs_;
    QImage ringsCache_;
    QImage prevCache_;
    // The scratch layer of rings painted here, kept for the next paint.
    QImage ringsScratch_;
    // renderFrame's last frame and what it showed, and a buffer to paint the
    // next into while the last is still held.
    QImage frame_;
    std::optional<FrameState> frameState_;
    QImage spareFrame_;
    bool cacheValid_ = false;
    // Moves with every layout, resize and pixel-ratio change: a worker's
    // rings painted for an older one are dropped.
    quint64 ringsGeneration_ = 0;
    bool ringsRequested_ = false;
    // Paint the rings in place even when large (pictures).
    bool ringsInPlace_ = false;
    int layoutTick_ = 0;
    bool layoutPending_ = false;
    // Moves with every layout asked for and every new tree: a worker's
    // layout made for an older request is dropped.
    quint64 layoutGeneration_ = 0;
    // Worker layouts not yet answered (stale ones included: they still
    // read the tree), and what waits for the tree to be free of them.
    int layoutJobs_ = 0;
    // The generation whose layout a worker is making (no rings are painted
    // for the layout it replaces meanwhile).
    quint64 awaitedGeneration_ = 0;
    std::vector<std::function<void()>> treeFreeWaiters_;
    bool appeared_ = false;
    std::optional<std::uint32_t> pressedArc_;
    bool pressedCentre_ = false;
    QTimer ticker_;
    double tickedAt_ = -1;  // the clock's time at the last tick that drew
};
