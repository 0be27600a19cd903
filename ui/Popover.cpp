#include "ui/Popover.h"

#include "ui/WindowSheets.h"
#include "ui/WindowShape.h"

#include "ui/Accessibility.h"
#include "ui/KitTheme.h"
#include "ui/ScreenFit.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

namespace {
constexpr int kShadow = 10;      // room for the drop shadow around the bubble
constexpr int kArrowLength = 8;  // from the bubble's edge to the tip
constexpr int kArrowWidth = 18;
constexpr qreal kRadius = 10;
constexpr int kGap = 2;          // between the anchor and the arrow's tip

using Edge = Popover::ArrowEdge;

// Where along an edge of `length` the arrow points at `wanted`, kept clear of
// the rounded corners; centred when the edge is too short for that.
qreal arrowAt(qreal wanted, int length) {
    const qreal lo = kShadow + kRadius + kArrowWidth / 2.0;
    const qreal hi = length - kShadow - kRadius - kArrowWidth / 2.0;
    if (lo > hi)
        return length / 2.0;
    return std::clamp(wanted, lo, hi);
}

}  // namespace

Popover::Popover(QWidget* content, ArrowEdge arrowEdge, QWidget* parent)
    : QFrame(parent, Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint),
      content_(content),
      edge_(arrowEdge),
      placed_(resolvedEdge(arrowEdge)),
      fade_(new QPropertyAnimation(this, "windowOpacity", this)) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAttribute(Qt::WA_TranslucentBackground);
    setFrameShape(QFrame::NoFrame);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    // The content scrolls where the screen cannot hold it whole; the area
    // round it is no stop and draws nothing of its own.
    scroller_ = new QScrollArea(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setFocusPolicy(Qt::NoFocus);
    scroller_->setWidgetResizable(true);
    // As small as the placement makes it: its scroll bars' own least size
    // must not grow a small popover.
    scroller_->setMinimumSize(1, 1);
    scroller_->setAutoFillBackground(false);
    scroller_->viewport()->setAutoFillBackground(false);
    const bool fills = content_->autoFillBackground();
    scroller_->setWidget(content_);
    content_->setAutoFillBackground(fills);
    layout->addWidget(scroller_);
    // Content that fills in after it shows (a list read meanwhile) is
    // placed again at its new size.
    content_->installEventFilter(this);
    applyMargins();
    fade_->setDuration(150);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    ShapeWithoutCompositor::install(this, [this] { return bubblePath(); });
}

Popover::~Popover() = default;

void Popover::setBehavior(Behavior behavior) {
    behavior_ = behavior;
    if (behavior == Behavior::Transient) {
        setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint |
                       Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    } else {
        setWindowFlags(Qt::Popup | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
        setAttribute(Qt::WA_ShowWithoutActivating, false);
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    setAttribute(Qt::WA_TranslucentBackground);
}

namespace {
// Round the content: the shadow, and the arrow on the side that faces the
// anchor (`side` is physical: Leading is left).
QMargins marginsFor(Popover::ArrowEdge side) {
    QMargins m(kShadow, kShadow, kShadow, kShadow);
    switch (side) {
    case Edge::Top: m.setBottom(m.bottom() + kArrowLength); break;   // above the anchor: arrow at the bottom
    case Edge::Bottom: m.setTop(m.top() + kArrowLength); break;      // below: arrow at the top
    case Edge::Leading: m.setRight(m.right() + kArrowLength); break; // left of it: arrow on the right
    case Edge::Trailing: m.setLeft(m.left() + kArrowLength); break;  // right of it: arrow on the left
    case Edge::None: break;
    }
    return m;
}
}  // namespace

void Popover::applyMargins() { layout()->setContentsMargins(marginsFor(placed_)); }

QSize Popover::contentSize() const {
    QSize s = content_->sizeHint().expandedTo(content_->minimumSizeHint()).expandedTo(content_->minimumSize());
    s = s.boundedTo(content_->maximumSize());
    return s.isValid() ? s : content_->size();
}

QSize Popover::sizeHint() const { return QFrame::sizeHint(); }

void Popover::showFor(QWidget* anchor, const QRect& anchorRect) {
    // Heard by what it shows, not as the application's unnamed frame.
    if (accessibleName().isEmpty() && content_)
        setAccessibleName(content_->accessibleName());
    // Escape gives the focus back to the control that had it in the window
    // the popover opens from (a page drawn at a scale keeps its own).
    if (!isVisible())
        opener_ = parentWidget() ? parentWidget()->window()->focusWidget() : nullptr;
    anchor_ = anchor;
    anchorRect_ = anchorRect;
    reposition();
    if (behavior_ == Behavior::Transient && animationsEnabled()) {
        fade_->stop();
        setWindowOpacity(0.0);
        show();
        fade_->setStartValue(0.0);
        fade_->setEndValue(1.0);
        fade_->start();
    } else {
        setWindowOpacity(1.0);
        show();
        // Shown in a page's scene, where it is drawn is known now.
        if (graphicsProxyWidget())
            reposition();
        if (behavior_ == Behavior::Popup)
            if (QWidget* stop = openingStop(content_))
                stop->setFocus(Qt::PopupFocusReason);
    }
}

QWidget* Popover::openingStop(QWidget* content) {
    if (!content)
        return nullptr;
    // The content's own choice.
    if (content->focusProxy())
        return content;
    // Its first control Tab reaches, as Tab would find it.
    for (QWidget* w = content->nextInFocusChain(); w && w != content; w = w->nextInFocusChain()) {
        if (!content->isAncestorOf(w)) {
            if (w->isWindow())
                break;
            continue;
        }
        // Never on what destroys (a menu's Delete): Return at once must not act.
        if ((w->focusPolicy() & Qt::TabFocus) && !w->focusProxy() && w->isVisible() && w->isEnabled() &&
            !isDestructive(w))
            return w;
    }
    // Nothing in it acts, or only what destroys: the content itself is the
    // stop, heard by its name as a group rather than as an unnamed filler.
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(content))
        if (iface->role() == QAccessible::Client)
            setAccessibleRole(content, QAccessible::Grouping);
    return content;
}

void Popover::reposition() {
    if (!anchor_)
        return;
    const QRect local = anchorRect_.isEmpty() ? anchor_->rect() : anchorRect_;
    QRect a(anchor_->mapToGlobal(local.topLeft()), local.size());
    QRect frame = visibleFrame(anchor_);
    // A popover of a control on a page drawn at a scale is drawn in that
    // page's view, at the page's scale: placed by where it is drawn, its
    // room is what the view shows of the screen.
    QGraphicsProxyWidget* proxy = anchor_->window()->graphicsProxyWidget();
    QGraphicsView* view = proxy && proxy->scene() && !proxy->scene()->views().isEmpty() ? proxy->scene()->views().first() : nullptr;
    qreal scale = 1;
    if (view && view->transform().m11() > 0) {
        scale = view->transform().m11();
        a = drawnRect(anchor_, local);
        frame = QRect(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size()).intersected(visibleFrame(view));
    }
    const bool rtl = anchor_->layoutDirection() == Qt::RightToLeft;
    // Physical side: Leading/Trailing follow the layout direction.
    auto physical = [rtl](Edge e) {
        if (!rtl)
            return e;
        if (e == Edge::Leading)
            return Edge::Trailing;
        if (e == Edge::Trailing)
            return Edge::Leading;
        return e;
    };
    auto sideOf = [](Edge physicalEdge) {
        switch (physicalEdge) {
        case Edge::Top: return Side::above;
        case Edge::Bottom: return Side::below;
        case Edge::Leading: return Side::left;
        case Edge::Trailing: return Side::right;
        case Edge::None: break;
        }
        return Side::above;
    };
    auto edgeOf = [](Side side) {
        switch (side) {
        case Side::above: return Edge::Top;
        case Side::below: return Edge::Bottom;
        case Side::left: return Edge::Leading;
        case Side::right: return Edge::Trailing;
        }
        return Edge::Top;
    };
    layout()->activate();
    const QSize wanted = contentSize();
    BesideRequest request;
    request.anchor = a;
    request.frame = frame;
    request.wanted = [&](Side side) { return (QSizeF(wanted.grownBy(marginsFor(edgeOf(side)))) * scale).toSize(); };
    request.order = {sideOf(physical(resolvedEdge(edge_)))};
    // The arrow's tip kGap from the anchor; the shadow may lie over it.
    request.gap = qRound((kGap - kShadow) * scale);
    const BesidePlace place = placeBeside(request);
    const Edge side = edgeOf(place.side);
    placed_ = side;
    applyMargins();
    // In the popover's own units (the page's, where it is drawn at a scale).
    const QSize size = (QSizeF(place.window.size()) / scale).toSize();
    resize(size);
    if (side == Edge::Top || side == Edge::Bottom)
        arrowOffset_ = arrowAt((a.center().x() - place.window.x()) / scale + 0.5, size.width());
    else
        arrowOffset_ = arrowAt((a.center().y() - place.window.y()) / scale + 0.5, size.height());
    // Report the edge in the caller's terms.
    placed_ = physical(side);
    move(place.window.topLeft());
    // Drawn in a scene, where it lies is known once it shows there: moved
    // by what lies between its place and where it is drawn.
    if (view && isVisible() && graphicsProxyWidget()) {
        const QPoint off = drawnRect(this).topLeft() - pos();
        if (!off.isNull())
            move(place.window.topLeft() - off);
    }
    update();
}

QPainterPath Popover::bubblePath() const {
    const bool rtl = anchor_ && anchor_->layoutDirection() == Qt::RightToLeft;
    Edge side = placed_;
    if (rtl && side == Edge::Leading)
        side = Edge::Trailing;
    else if (rtl && side == Edge::Trailing)
        side = Edge::Leading;
    QRectF body = QRectF(rect()).adjusted(kShadow, kShadow, -kShadow, -kShadow);
    switch (side) {
    case Edge::Top: body.adjust(0, 0, 0, -kArrowLength); break;
    case Edge::Bottom: body.adjust(0, kArrowLength, 0, 0); break;
    case Edge::Leading: body.adjust(0, 0, -kArrowLength, 0); break;
    case Edge::Trailing: body.adjust(kArrowLength, 0, 0, 0); break;
    case Edge::None: break;
    }
    QPainterPath path = roundedRect(body, kRadius);
    QPainterPath arrow;
    const qreal h = kArrowWidth / 2.0;
    const qreal o = arrowOffset_;
    // A softened triangle: the tip and the base corners are rounded a little.
    auto tri = [&](QPointF b1, QPointF tip, QPointF b2) {
        arrow.moveTo(b1);
        const QPointF m1 = b1 + (tip - b1) * 0.8, m2 = b2 + (tip - b2) * 0.8;
        arrow.lineTo(m1);
        arrow.quadTo(tip, m2);
        arrow.lineTo(b2);
        arrow.closeSubpath();
    };
    switch (side) {
    case Edge::Top: tri({o - h, body.bottom() - 0.5}, {o, body.bottom() + kArrowLength}, {o + h, body.bottom() - 0.5}); break;
    case Edge::Bottom: tri({o - h, body.top() + 0.5}, {o, body.top() - kArrowLength}, {o + h, body.top() + 0.5}); break;
    case Edge::Leading: tri({body.right() - 0.5, o - h}, {body.right() + kArrowLength, o}, {body.right() - 0.5, o + h}); break;
    case Edge::Trailing: tri({body.left() + 0.5, o - h}, {body.left() - kArrowLength, o}, {body.left() + 0.5, o + h}); break;
    case Edge::None: break;
    }
    return path.united(arrow).simplified();
}

void Popover::paintEvent(QPaintEvent*) {
    const KitTheme t = KitTheme::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath path = bubblePath();
    paintSoftShadow(&p, path.boundingRect().adjusted(2, 2, -2, -2), kRadius, t.dark ? 0.45 : 0.22, 12, QPointF(0, 3));
    QColor bg = t.windowBackground;
    if (t.dark)
        bg = lerpColor(bg, QColor(255, 255, 255), 0.06);
    p.fillPath(path, bg);
    p.setPen(QPen(t.dark ? withOpacity(KitTheme::white(), 0.14) : withOpacity(KitTheme::black(), 0.12), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

void Popover::showEvent(QShowEvent* event) {
    QFrame::showEvent(event);
    open_ = true;
}

void Popover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    if (open_) {
        open_ = false;
        emit closed();
    }
}

void Popover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        const QPointer<QWidget> back = opener_;
        close();
        // Closing a popup gives its window's focus back, but a page drawn at
        // a scale loses the control it had: once the popup is gone, it is
        // given back, and a screen reader told of it, as no focus event of
        // its own comes then.
        if (back)
            QMetaObject::invokeMethod(
                back,
                [back] {
                    if (!back->isVisible() || !back->isEnabled() || back->hasFocus() || QApplication::activePopupWidget())
                        return;
                    back->setFocus(Qt::PopupFocusReason);
                    if (back->hasFocus() && QApplication::focusWidget() != back)
                        announceFocus(QAccessible::queryAccessibleInterface(back));
                },
                Qt::QueuedConnection);
        return;
    }
    // Arrow keys walk the popover's controls (menu rows) when none has focus yet.
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        QWidget* focus = focusWidget();
        if (!focus || focus == content_ || !content_->isAncestorOf(focus)) {
            const bool down = event->key() == Qt::Key_Down;
            QList<QWidget*> stops;
            for (QWidget* w : content_->findChildren<QWidget*>())
                if ((w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled())
                    stops << w;
            if (!stops.isEmpty()) {
                (down ? stops.first() : stops.last())->setFocus(Qt::TabFocusReason);
                return;
            }
        }
    }
    QFrame::keyPressEvent(event);
}

bool Popover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::LayoutRequest && isVisible() && !placing_) {
        placing_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                placing_ = false;
                if (isVisible())
                    reposition();
            },
            Qt::QueuedConnection);
    }
    return QFrame::eventFilter(watched, event);
}

void Popover::mousePressEvent(QMouseEvent* event) {
    if (!rect().contains(event->position().toPoint()) || !bubblePath().contains(event->position())) {
        // A click on the anchor that opened it only closes it: it is not
        // replayed to the anchor, which would open it again.
        if (anchor_) {
            const QPoint g = event->globalPosition().toPoint();
            const QRect local = anchorRect_.isEmpty() ? anchor_->rect() : anchorRect_;
            if (QRect(anchor_->mapToGlobal(local.topLeft()), local.size()).contains(g))
                setAttribute(Qt::WA_NoMouseReplay);
        }
        close();
        return;
    }
    QFrame::mousePressEvent(event);
}

}  // namespace ui
