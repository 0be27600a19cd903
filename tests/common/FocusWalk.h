#pragma once

// Walks a window's Tab chain as a person at the keyboard does and records,
// for every stop, what the screen showed of it: the widget, whether it was
// shown, and how many pixels of its area changed when the focus arrived.
// Widgets of a page drawn at a scale (inside a graphics scene) are found in
// the window's picture where the scene shows them.

#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsView>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

namespace tw::focuswalk {

// Where `w` shows in `top`'s picture, in `top`'s coordinates; empty when it
// is not in `top` at all.
inline QRect areaIn(const QWidget* w, const QWidget* top) {
    QRect r = w->rect();
    const QWidget* at = w;
    while (at) {
        const QWidget* window = at->window();
        if (window == top || top->isAncestorOf(at))
            return QRect(at->mapTo(top, r.topLeft()), r.size());
        QGraphicsProxyWidget* proxy = window->graphicsProxyWidget();
        if (!proxy || !proxy->scene() || proxy->scene()->views().isEmpty())
            return {};
        // Into the embedded page's coordinates, through the scene, into the view.
        r = QRect(at->mapTo(window, r.topLeft()), r.size());
        QGraphicsView* view = proxy->scene()->views().first();
        r = view->mapFromScene(proxy->mapToScene(QRectF(r))).boundingRect();
        r.translate(view->viewport()->pos());
        at = view;
    }
    return {};
}

// The widget the keyboard is at: inside a page drawn at a scale, the scene's
// focused widget rather than the view that passes the keys on.
inline QWidget* focused() {
    QWidget* w = QApplication::focusWidget();
    for (int depth = 0; depth < 4; ++depth) {
        auto* view = qobject_cast<QGraphicsView*>(w);
        if (!view || !view->scene())
            break;
        auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(view->scene()->focusItem());
        if (!proxy || !proxy->widget() || !proxy->widget()->focusWidget())
            break;
        w = proxy->widget()->focusWidget();
    }
    return w;
}

// Whether something else lies over the middle of `w` in `top` (a card or a
// sheet laid over the window): a stop there is out of sight.
inline bool covered(const QWidget* w, const QWidget* top) {
    const QWidget* host = w;
    while (host && host->window() != top) {
        QGraphicsProxyWidget* proxy = host->window()->graphicsProxyWidget();
        if (!proxy || !proxy->scene() || proxy->scene()->views().isEmpty())
            return false;
        host = proxy->scene()->views().first();
    }
    if (!host || host == top)
        return false;
    const QWidget* at = top->childAt(host->mapTo(top, host->rect().center()));
    return at && at != host && !host->isAncestorOf(at);
}

// Whether the middle of `w` lies inside every widget that holds it: a stop
// scrolled out of its page's view is hidden by the page's own clip, not by
// another widget.
inline bool inView(const QWidget* w) {
    QPoint at = w->rect().center();
    for (const QWidget* child = w; child && !child->isWindow(); child = child->parentWidget()) {
        at = child->mapToParent(at);
        if (!child->parentWidget()->rect().contains(at))
            return false;
    }
    return true;
}

inline QString describe(const QWidget* w) {
    if (!w)
        return QStringLiteral("(no focus)");
    QString s = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        s += QLatin1Char('#') + w->objectName();
    if (const QWidget* p = w->parentWidget())
        s += QStringLiteral(" in ") + QString::fromLatin1(p->metaObject()->className()) +
             (p->objectName().isEmpty() ? QString() : QLatin1Char('#') + p->objectName());
    return s;
}

struct Stop {
    QPointer<QWidget> widget;
    QString name;
    bool shown = false;   // visible, with a size, inside `top`'s picture, not under another widget
    int changed = 0;      // pixels of its area that changed as the focus came
    QRect area;
};

inline void settle() {
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
}

struct Walk {
    std::vector<Stop> stops;
    bool cycled = false;  // came back to the first stop within the limit
};

// Presses Tab (Backtab with `back`) up to `limit` times, from where the focus
// is, and stops early once it comes back to the first stop.
inline Walk walk(QWidget* top, int limit, bool back = false) {
    Walk result;
    std::vector<Stop>& stops = result.stops;
    QPointer<QWidget> first;
    settle();
    for (int i = 0; i < limit; ++i) {
        const QImage before = top->grab().toImage();
        QWidget* from = QApplication::focusWidget();
        QTest::keyClick(from ? from : top, back ? Qt::Key_Backtab : Qt::Key_Tab);
        settle();
        QWidget* now = focused();
        if (now && now == first) {
            result.cycled = true;
            break;
        }
        Stop s;
        s.widget = now;
        s.name = describe(now);
        if (now) {
            s.area = areaIn(now, top).adjusted(-3, -3, 3, 3).intersected(top->rect());
            s.shown = now->isVisible() && !s.area.isEmpty() && !now->rect().isEmpty() && !covered(now, top) &&
                      inView(now);
            if (s.shown)
                s.changed = tw::gallery::differingPixels(before.copy(s.area), top->grab().toImage().copy(s.area));
        }
        if (!first)
            first = now;
        stops.push_back(s);
    }
    return result;
}

// A line per stop, for a failure's message.
inline std::string report(const Walk& walk) {
    std::string out;
    for (const Stop& s : walk.stops)
        out += "  " + s.name.toStdString() + (s.shown ? "" : " [not shown]") + " changed " +
               std::to_string(s.changed) + "\n";
    return out;
}

}  // namespace tw::focuswalk
