/*
 * Shows the person's shortcut modules as a row of buttons that scrolls sideways, can be reordered
 * by dragging and starts a module on a click. The store holds the order; drag_ overlays a
 * provisional one during a drag, and the store is written only when the drag ends. Mouse events
 * reach the bar through an event filter on the buttons, and the edge zones report hovering, which
 * drives a timer that scrolls. Scroll reports arrive in a later turn and decide which way the
 * strip can still move. While an overlay is shown, buttons are disabled and neither dragging nor
 * automatic scrolling goes on.
 */
#include "app/shortcuts/ModuleShortcutBar.h"

#include "pages/DockedSidebarController.h"
#include "modules/BarShortcutStore.h"
#include "platform/MainThread.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/Symbols.h"
#include "ui/Popover.h"
#include "ui/Tooltips.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace {
constexpr int kSpacing = 12;
constexpr int kRowPadding = 3;
}  // namespace

// One of the two narrow zones at the strip's ends: a faint fill under the
// pointer and a chevron while the strip can scroll that way.
class EdgeZone final : public QWidget {
public:
    EdgeZone(ModuleShortcutBar* bar, int dir) : QWidget(bar), bar_(bar), dir_(dir) {
        setObjectName(dir < 0 ? QStringLiteral("leftEdgeZone") : QStringLiteral("rightEdgeZone"));
        setFixedWidth(static_cast<int>(ModuleShortcutBar::edgeZoneW));
        setAttribute(Qt::WA_Hover);
    }
    // The hover flags live in the bar, so the painting here and the dimming of the strip go by the
    // same state.
    bool hovering() const { return dir_ < 0 ? bar_->hoveringLeftEdge_ : bar_->hoveringRightEdge_; }

protected:
    void enterEvent(QEnterEvent*) override { bar_->handleEdgeHover(dir_, true); }
    void leaveEvent(QEvent*) override { bar_->handleEdgeHover(dir_, false); }
    void paintEvent(QPaintEvent*) override {
        const ui::KitTheme t = ui::KitTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The fill depends on hovering alone; the chevron below also needs room to scroll that
        // way.
        if (hovering())
            p.fillPath(ui::roundedRect(QRectF(rect()).adjusted(2, 4, -2, -4), 8), ui::withOpacity(t.primary, 0.07));
        const bool can = dir_ < 0 ? bar_->metrics_.canLeft : bar_->metrics_.canRight;
        if (!can)
            return;
        const QFontMetrics fm(ui::scaledFont(this, 10, QFont::DemiBold));
        const int side = fm.height();
        // The chevron keeps 3 points from the zone's outer edge on either side.
        const double x = dir_ < 0 ? 3 : width() - 3 - side;
        ui::Symbols::paint(&p, dir_ < 0 ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right"),
                           QRectF(x, (height() - side) / 2.0, side, side),
                           ui::withOpacity(t.primary, hovering() ? 0.42 : 0.2), ui::Symbols::Weight::Semibold);
    }

private:
    ModuleShortcutBar* bar_;
    int dir_;
};

ModuleShortcutBar::ModuleShortcutBar(BarShortcutStore& store, DockedSidebarOverlayState& overlayState,
                                     std::function<void(BarModule)> onModuleTap, QWidget* parent)
    : QWidget(parent), store_(store), overlayState_(overlayState), onModuleTap_(std::move(onModuleTap)) {
    setObjectName(QStringLiteral("moduleShortcutBar"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    // These margins come on top of the two zone widgets, so an edge takes up twice edgeZoneW in
    // all. The size hints count on this.
    row->setContentsMargins(static_cast<int>(edgeZoneW), 0, static_cast<int>(edgeZoneW), 0);
    row->setSpacing(0);
    leftZone_ = new EdgeZone(this, -1);
    rightZone_ = new EdgeZone(this, +1);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("shortcutScroller"));
    // Only a frame for the buttons: Tab goes from button to button, and the
    // scroller still brings the focused one into view.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The bars are only hidden: the horizontal one still holds the offset that the reader measures
    // and the automatic scrolling animates.
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip keeps the size layoutStrip gives it; a resizable one would be fitted to the
    // viewport by the scroll area.
    scroll_->setWidgetResizable(false);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll_->viewport()->setAutoFillBackground(false);
    strip_ = new QWidget;
    strip_->setObjectName(QStringLiteral("shortcutStrip"));
    strip_->setAutoFillBackground(false);
    scroll_->setWidget(strip_);
    row->addWidget(leftZone_);
    row->addWidget(scroll_, 1);
    row->addWidget(rightZone_);

    reader_ = new HorizontalScrollMetricsReader(edgeZoneW, [this](const HorizontalScrollMetricsReader::Result& r) {
        // Reports are handed on to a later turn, as the bar's state may not
        // change while the strip is being measured.
        platform::MainThread::post(this, [this, r] { applyMetrics(r); });
    }, this);

    autoScrollTimer_ = new QTimer(this);
    autoScrollTimer_->setInterval(autoScrollIntervalMs);
    connect(autoScrollTimer_, &QTimer::timeout, this, &ModuleShortcutBar::autoScrollTick);

    connect(&store_, &BarShortcutStore::modulesChanged, this, &ModuleShortcutBar::rebuildButtons);
    // The scrolling must stop here as well as the clicks, since the pointer may still rest on a
    // zone when the overlay appears.
    connect(&overlayState_, &DockedSidebarOverlayState::anyShownChanged, this, [this](bool shown) {
        if (shown)
            stopAutoScroll();
        setEnabledByOverlay();
    });
    // The buttons come first, so the strip already has its width when attaching takes the first
    // measurement.
    rebuildButtons();
    reader_->attachToScrollView(scroll_);
}

TooltipBubble* ModuleShortcutBar::tooltip() const { return static_cast<TooltipBubble*>(tooltip_.data()); }

ModuleShortcutBar::~ModuleShortcutBar() {
    // The bubble's parent is the window, not the bar, so it would outlive the bar if it were not
    // deleted here.
    if (tooltip_)
        delete tooltip_;
}

// Layout and rebuilding both go by this list and not by the store's, or a dragged button would
// jump back to its stored place.
QList<BarModule> ModuleShortcutBar::displayedModules() const { return drag_.displayed(store_.modules()); }

// Buttons 20 high give 20 + 6 = 26, raised to 28; buttons 30 high give 36.
int ModuleShortcutBar::rowHeight() const { return std::max(buttonHeight_ + 2 * kRowPadding, 28); }

QSize ModuleShortcutBar::sizeHint() const {
    // Four edge widths: a margin and a zone on both sides. The minimum size has the same four and
    // leaves the strip itself no width.
    return QSize(strip_->width() + 2 * static_cast<int>(edgeZoneW) * 2, rowHeight());
}

QSize ModuleShortcutBar::minimumSizeHint() const { return QSize(4 * static_cast<int>(edgeZoneW), rowHeight()); }

void ModuleShortcutBar::rebuildButtons() {
    const QList<BarModule> shown = displayedModules();
    // Buttons are kept per module, so a reorder moves them rather than making new ones.
    for (auto it = buttons_.begin(); it != buttons_.end();) {
        if (!shown.contains(it.key())) {
            // Deletion waits for the event loop, as a rebuild can be set off from within the
            // button's own event handling.
            it.value()->deleteLater();
            it = buttons_.erase(it);
        } else {
            ++it;
        }
    }
    for (BarModule m : shown) {
        if (buttons_.contains(m))
            continue;
        auto* b = new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), strip_);
        b->setObjectName(QStringLiteral("shortcut.") + m.rawValue());
        b->setFont(ui::scaledFont(b, 15, QFont::DemiBold));
        b->setSymbol(m.symbolName(), ui::HoverButton::SymbolTint::label, 1.0, 0.8);
        b->setAccessibleName(m.title());
        b->setMouseTracking(true);
        // Hovering, pressing and dragging are all read in eventFilter; only the click comes by
        // signal.
        b->installEventFilter(this);
        connect(b, &QAbstractButton::clicked, this, [this, m] {
            if (onModuleTap_)
                onModuleTap_(m);
        });
        // A child made after its parent became visible stays hidden until it is shown explicitly.
        b->show();
        buttons_.insert(m, b);
        // The height only grows: removing the tallest button does not make the row lower again.
        buttonHeight_ = std::max(buttonHeight_, b->sizeHint().height());
    }
    // The hovered button may be the one just removed; the tooltip must not stay behind for a
    // module that is gone.
    if (hoverModule_ && !buttons_.contains(*hoverModule_)) {
        hoverModule_.reset();
        updateTooltip();
    }
    // New buttons start out enabled, so the overlay's state has to be applied to them too.
    setEnabledByOverlay();
    layoutStrip();
}

// Places the buttons from left to right and sizes the strip to fit. Two buttons 30 wide stand at
// 12 and 54; the second ends at 84, and the strip becomes 84 + 13 = 97 wide. The resize in turn
// reaches the reader, which measures again.
void ModuleShortcutBar::layoutStrip() {
    const QList<BarModule> shown = displayedModules();
    int x = 0;  // the head spacer is 0 wide
    const int h = rowHeight();
    for (BarModule m : shown) {
        ui::HoverButton* b = buttons_.value(m);
        if (!b)
            continue;
        x += kSpacing;
        const QSize s = b->sizeHint();
        int bx = x;
        // Only the drawn position takes the shift; x moves on as if the button were at rest, so
        // its neighbours stay in their slots.
        if (drag_.draggingModule && *drag_.draggingModule == m) {
            bx += qRound(drag_.shift());
            // Raised so that it passes over its neighbours and not under them.
            b->raise();
        }
        b->setGeometry(bx, (h - s.height()) / 2, s.width(), s.height());
        x += s.width();
    }
    x += kSpacing + 1;  // the tail spacer
    strip_->resize(x, h);
    setFixedHeight(h);
    updateGeometry();
}

void ModuleShortcutBar::setEnabledByOverlay() {
    const bool enabled = !overlayState_.anyShown();
    for (ui::HoverButton* b : std::as_const(buttons_))
        b->setEnabled(enabled);
    // The hover is dropped with the buttons' enabled state, so the tooltip does not stand over the
    // overlay.
    if (!enabled && hoverModule_) {
        hoverModule_.reset();
        updateTooltip();
    }
}

void ModuleShortcutBar::handleDragChanged(BarModule module, double translation) {
    // Movement is ignored while an overlay is shown, but handleDragEnded has no such check, so the
    // drag can still be finished.
    if (overlayState_.anyShown())
        return;
    // The step count is taken before the update, as a change in it means the button has moved to
    // another slot and the order shown is different.
    const int before = drag_.dragSteps;
    drag_.changed(module, translation, store_.modules());
    if (drag_.dragSteps != before)
        rebuildButtons();
    else
        layoutStrip();
    // The symbol grows to 1.08 while reordering; handleDragEnded sets it back to 1.0.
    if (ui::HoverButton* b = buttons_.value(module))
        b->setSymbol(module.symbolName(), ui::HoverButton::SymbolTint::label, drag_.isReordering ? 1.08 : 1.0, 0.8);
}

void ModuleShortcutBar::handleDragEnded(BarModule module) {
    const auto move = drag_.ended(module, store_.modules());
    if (ui::HoverButton* b = buttons_.value(module))
        b->setSymbol(module.symbolName(), ui::HoverButton::SymbolTint::label, 1.0, 0.8);
    if (move)
        store_.move(move->first, move->second);  // saves, notifies, and rebuilds the strip
    // Runs without a move too, so the strip is laid out afresh even when the drag left the order
    // as it was.
    rebuildButtons();
}

void ModuleShortcutBar::handleItemHover(BarModule module, bool entered) {
    if (entered)
        hoverModule_ = module;
    else if (hoverModule_ == module)
        hoverModule_.reset();
    updateTooltip();
}

void ModuleShortcutBar::updateTooltip() {
    ui::HoverButton* b = hoverModule_ ? buttons_.value(*hoverModule_) : nullptr;
    if (!b || !b->isEnabled() || drag_.isReordering) {
        if (tooltip_ && tooltip_->isVisible())
            tooltip()->dismiss();
        return;
    }
    // The bubble belongs to the window because the scroll area would clip it above the strip.
    QWidget* host = window();
    if (!tooltip_) {
        tooltip_ = new TooltipBubble(QString(), host);
        tooltip_->setObjectName(QStringLiteral("shortcutTooltip"));
    }
    TooltipBubble* bubble = tooltip();
    bubble->setText(hoverModule_->title());
    // The size must be settled before the tip point and the width are read for the position.
    bubble->adjustSize();
    // Centred on the button, its centre 22 points above the button's top edge.
    const QPoint top = b->mapTo(host, QPoint(b->width() / 2, 0));
    const QPoint tip = bubble->tipPoint();
    const int bubbleCentreY = tip.y() / 2;
    // For a button top at 100 and a tip at 40, the bubble's centre is 20 down and y becomes 100 -
    // 22 - 20 = 58, which puts the centre at 78.
    tooltip_->move(top.x() - tooltip_->width() / 2, top.y() - 22 - bubbleCentreY);
    tooltip_->raise();
    tooltip_->show();
}

void ModuleShortcutBar::applyMetrics(const HorizontalScrollMetricsReader::Result& result) {
    metrics_ = result;
    // When everything fits, the zones let the mouse through and get no hover events, so they
    // neither dim nor scroll the strip.
    leftZone_->setAttribute(Qt::WA_TransparentForMouseEvents, !result.isOverflowing);
    rightZone_->setAttribute(Qt::WA_TransparentForMouseEvents, !result.isOverflowing);
    leftZone_->update();
    rightZone_->update();
}

void ModuleShortcutBar::handleEdgeHover(int dir, bool entered) {
    (dir < 0 ? hoveringLeftEdge_ : hoveringRightEdge_) = entered;
    // This goes by the last report applied. Scrolling begins only on entering a zone, so a later
    // report that opens the way does not start it under a resting pointer.
    const bool canScroll = dir < 0 ? metrics_.canLeft : metrics_.canRight;
    if (entered && canScroll && !overlayState_.anyShown())
        startAutoScroll(dir);
    else if (autoScrollDir_ == dir)
        stopAutoScroll();
    // The strip dims while the pointer rests on either zone.
    const bool dim = hoveringLeftEdge_ || hoveringRightEdge_;
    // The effect itself records whether the strip is dimmed, which keeps moves between the zones
    // from stacking effects.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(scroll_->graphicsEffect());
    if (dim && !effect) {
        effect = new QGraphicsOpacityEffect(scroll_);
        effect->setOpacity(0.75);
        scroll_->setGraphicsEffect(effect);
    } else if (!dim && effect) {
        // The widget owns its effect, and setting null deletes it.
        scroll_->setGraphicsEffect(nullptr);
    }
    leftZone_->update();
    rightZone_->update();
}

void ModuleShortcutBar::startAutoScroll(int dir) {
    // A timer already running that way is left alone, as a restart would put off its next tick.
    if (autoScrollDir_ == dir && autoScrollTimer_->isActive())
        return;
    stopAutoScroll();
    // Set after stopAutoScroll, which resets the direction to 0.
    autoScrollDir_ = dir;
    autoScrollTimer_->start();
}

void ModuleShortcutBar::stopAutoScroll() {
    autoScrollTimer_->stop();
    autoScrollDir_ = 0;
}

void ModuleShortcutBar::autoScrollTick() {
    const int d = autoScrollDir_;
    // Checked on each tick, because the strip may have reached its end or an overlay may have
    // opened since the last one.
    if ((d < 0 && !metrics_.canLeft) || (d > 0 && !metrics_.canRight) || d == 0 || overlayState_.anyShown() ||
        displayedModules().isEmpty()) {
        stopAutoScroll();
        return;
    }
    autoScrollStep(d * autoScrollStepItems);
}

// Only the sign of n counts: -1 and -3 both glide to the start of the range, and a positive n to
// its end.
void ModuleShortcutBar::autoScrollStep(int n) {
    if (displayedModules().isEmpty() || n == 0)
        return;
    QScrollBar* bar = scroll_->horizontalScrollBar();
    // With no start value set, the glide begins at the current offset. The animation deletes
    // itself when it stops.
    auto* animation = new QPropertyAnimation(bar, "value", bar);
    animation->setDuration(120);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(n < 0 ? bar->minimum() : bar->maximum());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool ModuleShortcutBar::eventFilter(QObject* watched, QEvent* event) {
    auto* b = qobject_cast<ui::HoverButton*>(watched);
    if (!b)
        return false;
    const BarModule m = buttons_.key(b);
    switch (event->type()) {
    case QEvent::Enter:
        handleItemHover(m, true);
        break;
    case QEvent::Leave:
        handleItemHover(m, false);
        break;
    case QEvent::MouseButtonPress: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() == Qt::LeftButton) {
            pressModule_ = m;
            // Global coordinates are needed because the button moves along with the drag, which
            // would distort a distance measured inside it.
            pressPoint_ = me->globalPosition();
            dragMoved_ = false;
        }
        // The press goes on to the button, so a press without a drag still becomes an ordinary
        // click.
        break;
    }
    case QEvent::MouseMove: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (!pressModule_ || *pressModule_ != m || !(me->buttons() & Qt::LeftButton) || !b->isEnabled())
            break;
        const QPointF delta = me->globalPosition() - pressPoint_;
        // A move of (3, 2) is about 3.6 long and still counts as a click; (3, 3) is about 4.2 and
        // starts a drag. Once started, the drag goes on even if the pointer comes back within 4.
        if (!dragMoved_ && std::hypot(delta.x(), delta.y()) < 4)
            break;
        dragMoved_ = true;
        // Only the sideways part is passed on, though vertical movement counts towards the
        // threshold.
        handleDragChanged(m, delta.x());
        return true;
    }
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton || !pressModule_)
            break;
        pressModule_.reset();
        if (dragMoved_) {
            dragMoved_ = false;
            // A drag is not a click: the button forgets its press.
            b->setDown(false);
            handleDragEnded(m);
            // The release is kept from the button, so no clicked signal follows and the module is
            // not opened.
            return true;
        }
        break;
    }
    default:
        break;
    }
    return false;
}

void ModuleShortcutBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The strip returns to its start whenever it is shown, in a later turn so that the show event
    // is finished first.
    platform::MainThread::post(this, [this] { scroll_->horizontalScrollBar()->setValue(0); });
}

void ModuleShortcutBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    stopAutoScroll();
    // The bubble is not a child of the bar, so hiding the bar does not hide it.
    if (tooltip_)
        tooltip_->hide();
}

void ModuleShortcutBar::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // Leaving the bar as a whole ends the scrolling too; stopping twice does no harm.
    stopAutoScroll();
}
