#include "ui/Popover.h"

#include "ui/WindowSheets.h"
#include "ui/WindowShape.h"

#include "ui/Accessibility.h"
#include "ui/KitTheme.h"

#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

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

Edge opposite(Edge e) {
    switch (e) {
    case Edge::Top: return Edge::Bottom;
    case Edge::Bottom: return Edge::Top;
    case Edge::Leading: return Edge::Trailing;
    case Edge::Trailing: return Edge::Leading;
    case Edge::None: return Edge::Top;
    }
    return Edge::Top;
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
    layout->addWidget(content_);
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

void Popover::applyMargins() {
    int l = kShadow, t = kShadow, r = kShadow, b = kShadow;
    // The arrow sits on the popover's side that faces the anchor.
    switch (placed_) {
    case Edge::Top: b += kArrowLength; break;       // above the anchor: arrow at the bottom
    case Edge::Bottom: t += kArrowLength; break;    // below: arrow at the top
    case Edge::Leading: r += kArrowLength; break;   // left of it: arrow on the right
    case Edge::Trailing: l += kArrowLength; break;  // right of it: arrow on the left
    case Edge::None: break;
    }
    layout()->setContentsMargins(l, t, r, b);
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
    const QRect a(anchor_->mapToGlobal(local.topLeft()), local.size());
    QScreen* screen = anchor_->screen() ? anchor_->screen() : QGuiApplication::primaryScreen();
    const QRect avail = screen ? screen->availableGeometry() : QRect(-100000, -100000, 200000, 200000);
    const bool rtl = anchor_->layoutDirection() == Qt::RightToLeft;

    auto sizeFor = [this](Edge e) {
        placed_ = e;
        applyMargins();
        layout()->activate();
        return layout()->totalSizeHint().expandedTo(layout()->totalMinimumSize());
    };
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
    auto fits = [&](Edge e, QSize s) {
        switch (physical(e)) {
        case Edge::Top: return a.top() - kGap - s.height() + kShadow >= avail.top();
        case Edge::Bottom: return a.bottom() + kGap + s.height() - kShadow <= avail.bottom();
        case Edge::Leading: return a.left() - kGap - s.width() + kShadow >= avail.left();
        case Edge::Trailing: return a.right() + kGap + s.width() - kShadow <= avail.right();
        case Edge::None: return true;
        }
        return true;
    };
    Edge e = resolvedEdge(edge_);
    QSize s = sizeFor(physical(e));
    if (!fits(e, s) && fits(opposite(e), sizeFor(physical(opposite(e))))) {
        e = opposite(e);
    }
    s = sizeFor(physical(e));
    // Neither side holds the whole bubble (a tall list on a short screen):
    // the roomier side, with the bubble cut to that room, never off screen.
    if (!fits(e, s)) {
        auto room = [&](Edge edge) {
            switch (physical(edge)) {
            case Edge::Top: return a.top() - kGap + kShadow - avail.top();
            case Edge::Bottom: return avail.bottom() - a.bottom() - kGap + kShadow;
            case Edge::Leading: return a.left() - kGap + kShadow - avail.left();
            case Edge::Trailing: return avail.right() - a.right() - kGap + kShadow;
            case Edge::None: break;
            }
            return std::numeric_limits<int>::max();
        };
        if (room(opposite(e)) > room(e))
            e = opposite(e);
        s = sizeFor(physical(e));
        const QSize least = layout()->totalMinimumSize();
        if (physical(e) == Edge::Top || physical(e) == Edge::Bottom)
            s.setHeight(std::max(least.height(), std::min(s.height(), room(e))));
        else
            s.setWidth(std::max(least.width(), std::min(s.width(), room(e))));
    }
    const Edge side = physical(e);
    placed_ = side;
    applyMargins();
    resize(s);

    QPoint pos;
    if (side == Edge::Top || side == Edge::Bottom) {
        int x = a.center().x() - s.width() / 2;
        x = std::clamp(x, avail.left() - kShadow, std::max(avail.left() - kShadow, avail.right() + kShadow - s.width()));
        const int y = side == Edge::Bottom ? a.bottom() + 1 + kGap - kShadow : a.top() - kGap - s.height() + kShadow;
        pos = QPoint(x, y);
        arrowOffset_ = arrowAt(a.center().x() - x + 0.5, s.width());
    } else {
        int y = a.center().y() - s.height() / 2;
        y = std::clamp(y, avail.top() - kShadow, std::max(avail.top() - kShadow, avail.bottom() + kShadow - s.height()));
        const int x = side == Edge::Trailing ? a.right() + 1 + kGap - kShadow : a.left() - kGap - s.width() + kShadow;
        pos = QPoint(x, y);
        arrowOffset_ = arrowAt(a.center().y() - y + 0.5, s.height());
    }
    // Report the edge in the caller's terms.
    placed_ = e;
    move(pos);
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
