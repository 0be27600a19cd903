/*
 * Keeps a translucent window presentable while windows cannot be blended, through an event filter
 * on that window. apply() decides whether the workaround is active and sets or clears the mask;
 * the filter calls it again when the window shows, resizes or changes direction, and paints the
 * opaque backing. The shape function is called afresh each time, so it must describe the window's
 * current size.
 */
#include "ui/WindowShape.h"

#include "platform/Compositing.h"
#include "ui/KitTheme.h"

#include <QEvent>
#include <QPainter>
#include <QRegion>
#include <QWidget>

namespace ui {

ShapeWithoutCompositor* ShapeWithoutCompositor::install(QWidget* window, Shape shape) {
    return new ShapeWithoutCompositor(window, std::move(shape));
}

ShapeWithoutCompositor::ShapeWithoutCompositor(QWidget* window, Shape shape)
    : QObject(window), window_(window), shape_(std::move(shape)) {
    setObjectName(QStringLiteral("shapeWithoutCompositor"));
    window->installEventFilter(this);
    platform::Compositing& compositing = platform::Compositing::shared();
    // Paired with removeListener() in the destructor.
    compositing.addListener();
    connect(&compositing, &platform::Compositing::changed, this, &ShapeWithoutCompositor::apply);
    apply();
}

ShapeWithoutCompositor::~ShapeWithoutCompositor() { platform::Compositing::shared().removeListener(); }

void ShapeWithoutCompositor::apply() {
    if (!window_)
        return;
    active_ = !platform::Compositing::shared().translucentWindows();
    if (active_) {
        const QPainterPath shape = shape_ ? shape_() : QPainterPath();
        // An empty shape leaves the mask as it was.
        if (!shape.isEmpty())
            window_->setMask(QRegion(shape.toFillPolygon().toPolygon()));
    } else if (!window_->mask().isEmpty()) {
        window_->clearMask();
    }
    // The backing has to appear or vanish even where the mask did not change.
    window_->update();
}

bool ShapeWithoutCompositor::eventFilter(QObject* watched, QEvent* event) {
    if (watched != window_)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::Show:
        // The compositor may have come or gone since the last look.
        platform::Compositing::shared().recheck();
        // Applied whether or not the recheck reports a change.
        apply();
        break;
    case QEvent::Resize:
    case QEvent::LayoutDirectionChange:
        apply();
        break;
    case QEvent::Paint:
        // Under the widget's own painting, which comes next: translucent
        // pixels would show black without a compositor.
        if (active_ && shape_) {
            // This painter ends with the block, before the widget opens its own on the same
            // surface.
            QPainter p(window_);
            p.setRenderHint(QPainter::Antialiasing);
            QColor fill = KitTheme::of(window_).windowBackground;
            fill.setAlpha(255);
            p.fillPath(shape_(), fill);
        }
        break;
    default:
        break;
    }
    // The base returns false, so the widget still receives the event.
    return QObject::eventFilter(watched, event);
}

}  // namespace ui
