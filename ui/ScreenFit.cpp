#include "ui/ScreenFit.h"

#include "ui/Accessibility.h"

#include <QApplication>
#include <QEvent>
#include <QGraphicsProxyWidget>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace ui {

namespace {

QRect frameOf(const QScreen* screen) {
    return screen ? screen->availableGeometry() : QRect(-100000, -100000, 200000, 200000);
}

Side opposite(Side s) {
    switch (s) {
    case Side::above: return Side::below;
    case Side::below: return Side::above;
    case Side::left: return Side::right;
    case Side::right: return Side::left;
    }
    return Side::below;
}

bool vertical(Side s) { return s == Side::above || s == Side::below; }

// Less room than this beside an anchor shows too little of a window to read.
constexpr int kUsableRoom = 100;

int clampInto(int start, int length, int lo, int hi) {
    return std::clamp(start, lo, std::max(lo, hi + 1 - length));
}

// Room between the anchor and the frame's edge on a side, less the gap.
int roomOn(Side s, const QRect& anchor, const QRect& frame, int gap) {
    switch (s) {
    case Side::above: return anchor.top() - gap - frame.top();
    case Side::below: return frame.bottom() - anchor.bottom() - gap;
    case Side::left: return anchor.left() - gap - frame.left();
    case Side::right: return frame.right() - anchor.right() - gap;
    }
    return 0;
}

// A window of `size` on side `s` of the anchor, centred on it across the
// side and moved into the frame that way.
QRect besideOn(Side s, QSize size, const QRect& anchor, const QRect& frame, int gap) {
    QRect r(QPoint(), size);
    switch (s) {
    case Side::above: r.moveBottom(anchor.top() - 1 - gap); break;
    case Side::below: r.moveTop(anchor.bottom() + 1 + gap); break;
    case Side::left: r.moveRight(anchor.left() - 1 - gap); break;
    case Side::right: r.moveLeft(anchor.right() + 1 + gap); break;
    }
    if (vertical(s)) {
        r.moveLeft(anchor.center().x() - size.width() / 2);
        r.moveLeft(clampInto(r.left(), r.width(), frame.left(), frame.right()));
    } else {
        r.moveTop(anchor.center().y() - size.height() / 2);
        r.moveTop(clampInto(r.top(), r.height(), frame.top(), frame.bottom()));
    }
    return r;
}

QMargins marginsOf(const QWidget* w) {
    const QRect outer = w->frameGeometry(), inner = w->geometry();
    return QMargins(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                    outer.bottom() - inner.bottom());
}

bool framedByTheManager(const QWidget* w) {
    const Qt::WindowType type = w->windowType();
    return (type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool) &&
           !w->windowFlags().testFlag(Qt::FramelessWindowHint);
}

// The windows the keeper fits: a window the window manager places, shown
// at the top level, that does not place itself.
bool kept(const QWidget* w) {
    // A page drawn in a scene (a page drawn at a scale) is no window on the
    // screen, though Qt counts it as one.
    if (!w || !w->isWindow() || w->graphicsProxyWidget() || w->property("tw.placesItself").toBool())
        return false;
    const Qt::WindowType type = w->windowType();
    return type == Qt::Window || type == Qt::Dialog || type == Qt::Sheet || type == Qt::Tool;
}

class WindowKeeper final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type t = event->type();
        if (t != QEvent::Show && t != QEvent::Move && t != QEvent::Resize && t != QEvent::Hide)
            return false;
        if (!watched->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(watched);
        if (!kept(w))
            return false;
        if (t == QEvent::Hide) {
            w->setProperty("tw.awaitsFrame", QVariant());
            return false;
        }
        if (t == QEvent::Show) {
            keepWindowOnScreen(w);
            // Once the window manager has framed it, its real frame counts.
            w->setProperty("tw.awaitsFrame", framedByTheManager(w));
            return false;
        }
        // The frame arrives as a move or a resize: fitted once more with it.
        if (w->isVisible() && w->property("tw.awaitsFrame").toBool() && !marginsOf(w).isNull()) {
            w->setProperty("tw.awaitsFrame", false);
            const QPointer<QWidget> guard(w);
            QMetaObject::invokeMethod(
                w,
                [guard] {
                    if (guard && guard->isVisible())
                        keepWindowOnScreen(guard);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
};

}  // namespace

QRect visibleFrameAt(QPoint point, const QWidget* widget) {
    if (QScreen* s = QGuiApplication::screenAt(point))
        return frameOf(s);
    if (widget && widget->screen())
        return frameOf(widget->screen());
    return frameOf(QGuiApplication::primaryScreen());
}

QRect visibleFrame(const QWidget* widget) {
    if (!widget)
        return frameOf(QGuiApplication::primaryScreen());
    const QRect drawn = drawnRect(widget);
    if (!drawn.isEmpty())
        return visibleFrameAt(drawn.center(), widget);
    return frameOf(widget->screen() ? widget->screen() : QGuiApplication::primaryScreen());
}

BesidePlace placeBeside(const BesideRequest& request) {
    const QRect& anchor = request.anchor;
    const QRect& frame = request.frame;
    QList<Side> sides;
    auto add = [&sides](Side s) {
        if (!sides.contains(s))
            sides << s;
    };
    const QList<Side> order = request.order.isEmpty() ? QList<Side>{Side::below} : request.order;
    for (Side s : order)
        add(s);
    for (Side s : order)
        add(opposite(s));
    for (Side s : order)
        for (Side across : vertical(s) ? QList<Side>{Side::right, Side::left} : QList<Side>{Side::below, Side::above})
            add(across);

    for (Side s : sides) {
        const QSize size = request.wanted(s);
        const int main = vertical(s) ? size.height() : size.width();
        if (size.width() <= frame.width() && size.height() <= frame.height() &&
            main <= roomOn(s, anchor, frame, request.gap))
            return {s, besideOn(s, size, anchor, frame, request.gap), true};
    }
    // None holds it whole: the side that shows the most of it, cut to that;
    // a side across the preferred one only where neither the preferred side
    // nor its opposite leaves a usable room.
    const Side first = order.first();
    Side best = first;
    qint64 bestShown = -1;
    QSize bestSize;
    for (int pass = 0; pass < 2 && bestShown < 0; ++pass)
        for (Side s : sides) {
            if (vertical(s) != (vertical(first) == (pass == 0)))
                continue;
            const QSize wanted = request.wanted(s);
            const int room = roomOn(s, anchor, frame, request.gap);
            if (room < std::min(vertical(s) ? wanted.height() : wanted.width(), kUsableRoom))
                continue;
            QSize size = wanted.boundedTo(frame.size());
            if (vertical(s))
                size.setHeight(std::min(size.height(), room));
            else
                size.setWidth(std::min(size.width(), room));
            const qint64 shown = qint64(size.width()) * size.height();
            if (shown > bestShown) {
                best = s;
                bestShown = shown;
                bestSize = size;
            }
        }
    if (bestShown < 0) {
        // The anchor fills the frame: over it, inside the frame.
        const QSize size = request.wanted(best).boundedTo(frame.size());
        QRect r(QPoint(), size);
        r.moveCenter(anchor.center());
        r.moveLeft(clampInto(r.left(), r.width(), frame.left(), frame.right()));
        r.moveTop(clampInto(r.top(), r.height(), frame.top(), frame.bottom()));
        return {best, r, false};
    }
    return {best, besideOn(best, bestSize, anchor, frame, request.gap), false};
}

QMargins windowDecoration(const QWidget* window) {
    if (!window || !framedByTheManager(window))
        return {};
    if (window->isVisible() && !marginsOf(window).isNull())
        return marginsOf(window);
    for (const QWidget* other : QApplication::topLevelWidgets())
        if (other != window && other->isVisible() && framedByTheManager(other) && !marginsOf(other).isNull())
            return marginsOf(other);
    return QMargins(0, window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window), 0, 0);
}

QRect fitInside(QRect outer, const QRect& frame) {
    outer.setSize(outer.size().boundedTo(frame.size()));
    outer.moveLeft(clampInto(outer.left(), outer.width(), frame.left(), frame.right()));
    outer.moveTop(clampInto(outer.top(), outer.height(), frame.top(), frame.bottom()));
    return outer;
}

void keepWindowOnScreen(QWidget* window) {
    if (!window || !window->isWindow())
        return;
    const QMargins decoration = windowDecoration(window);
    const QRect frame = visibleFrameAt(window->geometry().center(), window);
    // A window is placed by its frame's corner (move()), also before the
    // window manager has drawn the frame.
    const bool framed = window->isVisible() && !marginsOf(window).isNull();
    const QRect outer = framed ? window->frameGeometry()
                               : QRect(window->geometry().topLeft(), window->size().grownBy(decoration));
    const QRect fitted = fitInside(outer, frame);
    if (fitted.size() != outer.size())
        window->resize(fitted.size().shrunkBy(decoration).expandedTo(QSize(1, 1)));
    // Where the window could not be made as small (its least size), its
    // frame's top left stays inside: the title bar a person moves it by.
    const QRect placed = fitInside(QRect(fitted.topLeft(), window->size().grownBy(decoration)), frame);
    // A window's place is its frame's (as the window manager draws it).
    if (placed.topLeft() != outer.topLeft())
        window->move(placed.topLeft());
}

void keepEveryWindowOnScreen(QApplication* app) {
    static QPointer<WindowKeeper> keeper;
    if (keeper || !app)
        return;
    keeper = new WindowKeeper(app);
    app->installEventFilter(keeper);
}

}  // namespace ui
