/*
 * Takes a panel through present, close and teardown, reusing one window while it stays up and
 * building a new one after a teardown. present sizes, places and shows the window and starts its
 * animation; close queues the focus hand-back and starts the closing animation, which leads to
 * teardown, as does the window's own willClose. The generation number, raised by present, tells
 * queued work that it is out of date. Building, snapping, Escape and the animations read their
 * settings from lastOptions_, so present stores it before doing anything with the window.
 */
#include "app/panels/GenericPanelController.h"
#include "ui/WindowShape.h"

#include "app/panels/PanelFade.h"
#include "app/panels/PanelWindowSystem.h"

#include "pages/RevealAnimation.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <cmath>

namespace panels {

GenericPanelController::GenericPanelController(QString panelId, double cornerRadius, bool useUtilityMask)
    : panelId_(std::move(panelId)), cornerRadius_(cornerRadius), useUtilityMask_(useUtilityMask),
      fade_(new PanelFade(this)) {}

// Unlike teardown, this neither saves the size nor emits tornDown; a caller that needs either must
// let the panel close first.
GenericPanelController::~GenericPanelController() {
    removeMainObserver();
    removeKeyMonitor();
    // The controller owns its window: it goes with it, later, so that a
    // controller released inside one of the panel's events never pulls the
    // window out from under that event.
    if (panel_)
        panel_->deleteLater();
}

// --- presenting and closing --------------------------------------------------

KeyPanel* GenericPanelController::present(QWidget* content, QWidget* parent, const PanelOptions& options,
                                          std::optional<Point> openingPoint) {
    ++generation_;
    PanelWindowSystem& ws = PanelWindowSystem::shared();
    if (closing_) {
        // Opened again while closing: the close is called off and the panel
        // goes on as a shown panel.
        closing_ = false;
        // The raised generation already disarms the old teardown callback. The fade must still be
        // stopped, or its next tick would pull the opacity down again after it is set to 1 below.
        stopAnimations();
        if (panel_) {
            panel_->setWindowOpacity(1);
            panel_->setIgnoresMouseEvents(false);
            panel_->setLevel(KeyPanel::Level::floating);
        }
    }
    // Stored before buildContent, which reads it. On a panel already up, new snap, Escape and
    // animation settings take effect, while the minimum size, drag bar and overlays stay as they
    // were built.
    lastOptions_ = options;
    // Holds a value from here on, which the screen lookup below relies on when it dereferences it.
    openFromScreenPoint_ = openingPoint ? *openingPoint : ws.mouseLocation();

    if (!panel_) {
        auto* panel = new KeyPanel(useUtilityMask_);
        auto* hosting = new QWidget;
        hosting->setObjectName(QStringLiteral("panelHosting"));
        auto* hostingLayout = new QVBoxLayout(hosting);
        hostingLayout->setContentsMargins(0, 0, 0, 0);
        panel->setMovableByWindowBackground(options.dragOnEmptySpace);
        panel->setIgnoresMouseEvents(false);
        panel->setLevel(KeyPanel::Level::floating);
        panel->setMinimumSize(pixelLength(options.minSize.width()), pixelLength(options.minSize.height()));
        panel->setTrafficButtonsHidden(options.hideTrafficButtons);
        materialView_ = buildContent(panel, hosting, cornerRadius_);
        panel_ = panel;
        hosting_ = hosting;
        // The handlers compare with panel_ because a torn-down window lives on until its deferred
        // deletion; its late signals must not touch a successor.
        connect(panel, &KeyPanel::willClose, this, [this, panel] {
            if (panel_ == panel)
                teardown();
        });
        connect(panel, &KeyPanel::moved, this, [this, panel] {
            if (panel_ == panel)
                windowDidMove();
        });
        connect(panel, &KeyPanel::moveEnded, this, [this, panel] {
            if (panel_ == panel)
                snapAfterMove();
        });
        isFirstShow_ = true;
    }
    replaceContent(content);

    // Reference rectangle.
    std::optional<Rect> reference;
    if (lastOptions_.centerOverParent) {
        if (parent)
            reference = screenRectFromQt(QRectF(parent->window()->frameGeometry()));
        else if (QWidget* main = ws.mainWindow())
            reference = screenRectFromQt(QRectF(main->frameGeometry()));
    }
    if (!reference)
        reference = visibleFrameAt(*openFromScreenPoint_, ws.screens(), ws.mainScreen())
                        .value_or(Rect{200, 200, 1600, 1000});

    // Content size: frameless, so the frame is the content rectangle.
    const QSizeF size = isFirstShow_ ? firstShowContentSize(rememberedSize(), lastOptions_.initialSize,
                                                            lastOptions_.minSize)
                                     : panel_->frame().size();
    // Placement has two steps: centre on the reference, then fit into the visible frame of the
    // screen at that centre. A panel already on screen is recentred too, but keeps its current
    // size.
    Rect frame = centredFrame(size, *reference);
    const Point centre{frame.midX(), frame.midY()};
    const Rect bounds = visibleFrameAt(centre, ws.screens(), ws.mainScreen()).value_or(*reference);
    frame = fitFrame(frame, bounds);
    panel_->setFrame(frame);

    if (parent && lastOptions_.attachAsChild) {
        if (panel_->parentWindow() != parent->window())
            panel_->setParentWindow(parent);
        installMainObserver(lastOptions_);
    } else {
        removeMainObserver();
    }

    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    // Focus is set on a later turn, after the window has been shown and activated. The panel may
    // be gone by then, hence the two guarded pointers.
    QPointer<GenericPanelController> self(this);
    QPointer<KeyPanel> shown(panel_);
    platform::MainThread::post(this, [self, shown] {
        if (self && shown)
            self->focusContent(shown);
    });
    installKeyMonitor();
    runShowAnimation(panel_, materialView_, lastOptions_.showAnimation, openFromScreenPoint_);
    // Cleared only after sizing. Until teardown sets it again, present takes the size from the
    // window and not from the defaults.
    isFirstShow_ = false;
    return panel_;
}

void GenericPanelController::close(std::optional<Point> target) {
    restoreFocus();
    if (!panel_)
        return;
    const Point to = target ? *target
                            : openFromScreenPoint_.value_or(PanelWindowSystem::shared().mouseLocation());
    // Set before the animation starts, because the kind without animation tears down inside the
    // call and teardown clears this flag; set afterwards, it would stay on.
    closing_ = true;
    runCloseAnimation(panel_, materialView_, lastOptions_.closeAnimation, to);
}

// The fade's completion and the pending end of a reveal are dropped, not run. Callers settle the
// state themselves: present sets the opacity back to 1, teardown hides the window.
void GenericPanelController::stopAnimations() {
    fade_->stop();
    revealEnd_.cancel();
    if (materialView_)
        cards::cancelAnimation(materialView_);
}

// The content passed in must be a new widget: one already hosted here would be scheduled for
// deletion with the rest. A null content leaves the hosting view empty.
void GenericPanelController::replaceContent(QWidget* content) {
    if (!hosting_)
        return;
    for (QWidget* old : hosting_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Hidden at once but deleted on a later turn, so a present made from one of the old
        // content's own event handlers does not destroy the widget under it.
        old->hide();
        old->deleteLater();
    }
    if (content)
        hosting_->layout()->addWidget(content);
}

// --- the view hierarchy ------------------------------------------------------

FirstMouseVisualEffectView* GenericPanelController::buildContent(KeyPanel* panel, QWidget* hosting,
                                                                 double cornerRadius) {
    // The nesting is panel, container, material, and in the material a grid with the drag bar in
    // row 0 and the hosting view in row 1. Sizes flow down through layouts without margins, so
    // each level fills the one above.
    auto* container = new NonDraggableContainerView(panel);
    auto* panelLayout = new QVBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(container);

    auto* material = new FirstMouseVisualEffectView(cornerRadius, container);
    ui::ShapeWithoutCompositor::install(panel, [panel, cornerRadius] {
        QPainterPath shape;
        // A negative radius counts as 0 and gives square corners. The rectangle is read whenever
        // the shape is asked for, so it follows the panel's current size.
        const double r = std::max(cornerRadius, 0.0);
        shape.addRoundedRect(QRectF(panel->rect()), r, r);
        return shape;
    });
    auto* containerLayout = new QVBoxLayout(container);
    containerLayout->setContentsMargins(0, 0, 0, 0);
    containerLayout->addWidget(material);

    // One grid cell per row; the overlays span both rows and lie on top.
    auto* grid = new QGridLayout(material);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const PanelOptions& o = lastOptions_;
    if (o.enableDragging && o.dragBarHeight > 0) {
        auto* handle = new DragHandleView(material);
        handle->setFixedHeight(pixelLength(o.dragBarHeight));
        grid->addWidget(handle, 0, 0);
    }
    grid->addWidget(hosting, 1, 0);
    // Row 1 takes all spare height; without a drag bar, row 0 is empty and the hosting view fills
    // the panel.
    grid->setRowStretch(1, 1);
    if (o.dragOnEmptySpace) {
        auto* overlay = new BlankDragOverlay(material);
        grid->addWidget(overlay, 0, 0, 2, 1);
        overlay->setProbeView(material);
        overlay->setProtection({o.blankDragProtectedRectsInMaterial, o.blankDragProtectedUnitRects,
                                o.enableDefaultTopEdgeProtection, o.defaultProtectedTopLeftSize,
                                o.defaultProtectedTopRightSize, o.enableDefaultMiddleAndBottomProtection,
                                o.bottomProtectedHeight, o.bottomRightProtectedWidth});
        // Raised above the hosting view to cover the content. The resize overlay is raised after
        // it and so ends up on top of both.
        overlay->raise();
    }
    // This width holds only without the resize overlay; with it, the overlay's own edge replaces
    // the value below.
    panel->setResizeEdge(5);
    if (o.useResizeOverlay) {
        auto* cursors = new ResizeCursorOverlay(material);
        grid->addWidget(cursors, 0, 0, 2, 1);
        cursors->raise();
        panel->setCursorRects(cursors);
        // The strips that show a resize cursor are the strips that resize.
        panel->setResizeEdge(ResizeCursorOverlay::edge);
    }
    return material;
}

// --- following the main window -------------------------------------------------

void GenericPanelController::installMainObserver(const PanelOptions& options) {
    // Repeated presents stop here, so there is one connection and followMainWindow runs once per
    // change. Clearing the handle in removeMainObserver allows the next install.
    if (mainObserver_ || !options.attachAsChild)
        return;
    mainObserver_ = connect(&PanelWindowSystem::shared(), &PanelWindowSystem::mainWindowChanged, this,
                            [this] { followMainWindow(); });
}

void GenericPanelController::removeMainObserver() {
    if (!mainObserver_)
        return;
    disconnect(mainObserver_);
    mainObserver_ = {};
}

void GenericPanelController::followMainWindow() {
    // A closing panel has been handed back and detached; it follows no one.
    QWidget* main = PanelWindowSystem::shared().mainWindow();
    // Without a main window the panel keeps the parent it has. The panel may itself be reported as
    // main and must not become its own parent.
    if (!panel_ || closing_ || !main || main == panel_ || panel_->parentWindow() == main)
        return;
    panel_->setParentWindow(main);
}

// --- Escape ---------------------------------------------------------------------

void GenericPanelController::installKeyMonitor() {
    if (keyMonitor_)
        return;
    // A filter on the application object sees key presses bound for other windows too, which is
    // why handleKeyDown has to work out whether Escape concerns this panel.
    qApp->installEventFilter(this);
    keyMonitor_ = true;
}

void GenericPanelController::removeKeyMonitor() {
    if (!keyMonitor_)
        return;
    qApp->removeEventFilter(this);
    keyMonitor_ = false;
}

bool GenericPanelController::eventFilter(QObject*, QEvent* event) {
    if (keyMonitor_ && event->type() == QEvent::KeyPress)
        return handleKeyDown(static_cast<QKeyEvent*>(event));
    return false;
}

bool GenericPanelController::handleKeyDown(const QKeyEvent* event) {
    if (!lastOptions_.escToClose || event->key() != Qt::Key_Escape || !panel_ || !panel_->isVisible())
        return false;
    QWidget* key = PanelWindowSystem::shared().keyWindow();
    QWidget* parent = panel_->parentWindow();
    // Escape counts when the panel or its parent is the key window, or when nothing is key and the
    // panel has no parent. For a panel attached to window A, Escape in A closes it, while Escape
    // in an unrelated window B passes on to B.
    const bool ours = key == panel_ || (parent && key == parent) || (!key && !parent);
    if (!ours)
        return false;
    close(std::nullopt);
    return true;
}

// --- focus ------------------------------------------------------------------------

void GenericPanelController::focusContent(KeyPanel* panel) {
    // The queued call may run after a teardown and a new present; then the hosting view sits in
    // another window and this call must leave the focus alone.
    if (!hosting_ || !panel || hosting_->window() != panel)
        return;
    // A content that wants one of its fields focused names it as its proxy.
    QWidget* content = hosting_->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    (content ? content : hosting_.data())->setFocus(Qt::OtherFocusReason);
}

void GenericPanelController::restoreFocus() {
    QPointer<GenericPanelController> self(this);
    const quint64 generation = generation_;
    platform::MainThread::post(this, [self, generation] {
        // A present made in the meantime has raised the number, say from 3 to 4, and the reopened
        // panel then keeps its focus, level and parent.
        if (!self || self->generation_ != generation)
            return;
        KeyPanel* panel = self->panel_;
        if (!panel || !panel->isVisible())
            return;
        panel->setIgnoresMouseEvents(true);
        panel->setLevel(KeyPanel::Level::normal);
        if (QWidget* parent = panel->parentWindow()) {
            panel->setParentWindow(nullptr);
            parent->raise();
            parent->activateWindow();
            return;
        }
        // Without a parent, the first visible top-level window that can become main gets the
        // focus, in whatever order Qt lists them.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != panel && w->isVisible() && PanelWindowSystem::canBecomeMain(w)) {
                w->raise();
                w->activateWindow();
                return;
            }
        }
    });
}

// --- teardown -----------------------------------------------------------------------

void GenericPanelController::teardown() {
    KeyPanel* panel = panel_;
    // Must come before panel_ is cleared, since saveSize does nothing without a panel. Likewise,
    // stopAnimations needs materialView_ still set to cancel the card animation.
    saveSize();
    stopAnimations();
    moveSettle_.cancel();
    if (panel)
        panel->setIgnoresMouseEvents(true);
    removeMainObserver();
    removeKeyMonitor();
    // Cleared before the window is detached and hidden, so signals sent during those calls fail
    // the panel_ == panel test and cannot enter teardown again.
    panel_ = nullptr;
    if (panel) {
        panel->setParentWindow(nullptr);
        panel->hide();
        // Never inside the panel's own close event or an animation's step:
        // the window goes on a later turn, once.
        panel->deleteLater();
    }
    hosting_ = nullptr;
    materialView_ = nullptr;
    openFromScreenPoint_.reset();
    isFirstShow_ = true;
    closing_ = false;
    revealMask_ = false;
    snappedGeometry_.reset();
    // Emitted last, so a listener finds the state reset and can present again. A teardown without
    // a panel emits nothing.
    if (panel)
        emit tornDown();
}

// --- snapping -------------------------------------------------------------------------

void GenericPanelController::windowDidMove() {
    if (!panel_ || panel_->isFollowingMouse())
        return;  // a move that follows the mouse snaps when the button is released
    if (snappedGeometry_ && panel_->geometry() == *snappedGeometry_)
        return;  // the snap's own move
    // Each further move restarts the wait: moves at 0, 0.1 and 0.2 s lead to one snap at about
    // 0.45 s.
    moveSettle_.cancel();
    moveSettle_ = platform::MainThread::after(moveSettleSeconds, this, [this] { snapAfterMove(); });
}

void GenericPanelController::snapAfterMove() {
    // When the call comes from moveEnded, a settle timer may still be pending and would snap a
    // second time.
    moveSettle_.cancel();
    const PanelOptions& o = lastOptions_;
    if (!panel_ || (!o.snapToParentEdges && !o.snapToScreenEdges))
        return;
    const Rect frame = panel_->frame();
    std::optional<Rect> target;
    // The parent's edges win when both kinds are on. With parent snapping on but no parent, the
    // screen's edges are used if they are enabled.
    if (o.snapToParentEdges && panel_->parentWindow()) {
        target = screenRectFromQt(QRectF(panel_->parentWindow()->frameGeometry()));
    } else if (o.snapToScreenEdges) {
        // The screen the panel is on: the one that holds its centre.
        target = visibleFrameAt({frame.midX(), frame.midY()}, PanelWindowSystem::shared().screens(), std::nullopt);
    }
    if (!target)
        return;
    const Rect snapped = snapFrame(frame, *target, o.snapThreshold, o.snapInsets);
    const QRect geometry = screenRectToQt(snapped);
    // Recorded before setGeometry, because the move it causes may be reported inside that call,
    // and windowDidMove recognises it by comparing with this value.
    snappedGeometry_ = geometry;
    if (geometry != panel_->geometry())
        panel_->setGeometry(geometry);
}

// --- dialogs' host ----------------------------------------------------------------------

QWidget* GenericPanelController::sheetHost() const {
    // An attached panel names its parent as host, and one standing alone names itself. Without a
    // panel the key window is used, then the main window.
    if (panel_)
        return panel_->parentWindow() ? panel_->parentWindow() : panel_.data();
    if (QWidget* key = PanelWindowSystem::shared().keyWindow())
        return key;
    return PanelWindowSystem::shared().mainWindow();
}

// --- the remembered size ---------------------------------------------------------------

QString GenericPanelController::sizeKey(const QString& panelId) {
    // Controllers with the same panelId share one entry, and the last one torn down decides the
    // size.
    return QStringLiteral("PanelPresenter.size.") + panelId;
}

std::optional<QSizeF> GenericPanelController::sizeFromStored(const QVariant& stored) {
    if (stored.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = stored.toMap();
    for (const QVariant& v : map) {
        switch (v.typeId()) {
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            break;
        default:
            return std::nullopt;
        }
    }
    if (!map.contains(QStringLiteral("w")) || !map.contains(QStringLiteral("h")))
        return std::nullopt;
    const double w = map.value(QStringLiteral("w")).toDouble();
    const double h = map.value(QStringLiteral("h")).toDouble();
    // Only finite, positive sides; huge ones are limited when converted.
    if (!std::isfinite(w) || !std::isfinite(h) || w <= 0 || h <= 0)
        return std::nullopt;
    return QSizeF(w, h);
}

std::optional<QSizeF> GenericPanelController::rememberedSize() const {
    return sizeFromStored(platform::Defaults::standard().object(sizeKey(panelId_)));
}

void GenericPanelController::saveSize() {
    if (!panel_)
        return;
    // The window is frameless, so its frame size is the content size that present expects back.
    const QSizeF size = panel_->frame().size();
    platform::Defaults::standard().set(
        sizeKey(panelId_), QVariantMap{{QStringLiteral("w"), size.width()}, {QStringLiteral("h"), size.height()}});
}

}  // namespace panels
