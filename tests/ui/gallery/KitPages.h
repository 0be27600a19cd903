#pragma once

// Helpers shared by the kit's gallery pages.
#include <QApplication>
#include <QEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

#include "tests/common/GalleryShots.h"
#include "ui/KitTheme.h"

namespace gallery::kit {

// The palettes the galleries draw with: Fusion's light one, and a dark one.
using tw::gallery::paletteFor;

// The gallery shows end states: no transitions in flight.
inline void noAnimations() { ui::setAnimationsEnabled(false); }

// Makes the widget believe the pointer is over it.
inline void hover(QWidget* w) {
    const QPointF p(w->width() / 2.0, w->height() / 2.0);
    QEnterEvent e(p, p, w->mapToGlobal(p));
    QApplication::sendEvent(w, &e);
}

inline QLabel* caption(const QString& text, QWidget* parent = nullptr, bool heading = false) {
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    if (heading) {
        f.setWeight(QFont::DemiBold);
        f.setPointSizeF(f.pointSizeF() + 1);
    } else {
        f.setPointSizeF(f.pointSizeF() - 1);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, ui::KitTheme::of(l).secondary);
        l->setPalette(pal);
    }
    l->setFont(f);
    return l;
}

// A page: a column with margins and a title.
inline QWidget* page(const QString& title, QVBoxLayout*& column) {
    auto* w = new QWidget;
    column = new QVBoxLayout(w);
    column->setContentsMargins(24, 20, 24, 24);
    column->setSpacing(14);
    column->addWidget(caption(title, w, true));
    return w;
}

// Renders `live` (shown off screen) together with the popup windows that
// `open` shows over it into one picture, and returns that picture as a label.
inline QWidget* composite(QWidget* live, const std::function<QList<QWidget*>(QWidget*)>& open, bool dark) {
    (void)dark;
    // adjustSize() would cap a window at two thirds of the screen.
    QSize size = live->sizeHint().expandedTo(live->minimumSize());
    if (live->hasHeightForWidth())
        size.setHeight(std::max(live->heightForWidth(size.width()), live->minimumHeight()));
    live->resize(size);
    live->move(0, 0);
    live->show();
    QApplication::processEvents();
    // Wrapped texts settle their heights once laid out at their widths.
    for (int i = 0; i < 3; ++i) {
        live->resize(live->size().expandedTo(live->minimumSizeHint()).expandedTo(live->minimumSize()));
        QApplication::processEvents();
    }
    const QList<QWidget*> popups = open(live);
    QApplication::processEvents();
    QRect area(QPoint(0, 0), live->size());
    const QPoint origin = live->mapToGlobal(QPoint(0, 0));
    for (QWidget* p : popups)
        area = area.united(QRect(p->pos() - origin, p->size()));
    const qreal dpr = live->devicePixelRatioF();
    QPixmap out(area.size() * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(live->palette().color(QPalette::Window));
    {
        QPainter painter(&out);
        painter.drawPixmap(-area.topLeft(), live->grab());
        for (QWidget* p : popups)
            painter.drawPixmap(p->pos() - origin - area.topLeft(), p->grab());
    }
    for (QWidget* p : popups)
        p->close();
    delete live;
    auto* label = new QLabel;
    label->setPixmap(out);
    // The gallery's adjustSize() would cap the window at two thirds of the
    // screen and cut the picture.
    label->setFixedSize(area.size());
    return label;
}

}  // namespace gallery::kit

namespace gallery::kit {
// A page rendered at its full size hint (no popups).
inline QWidget* still(QWidget* live) {
    return composite(live, [](QWidget*) { return QList<QWidget*>{}; }, false);
}
}  // namespace gallery::kit
