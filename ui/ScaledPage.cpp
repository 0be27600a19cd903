#include "ui/ScaledPage.h"

#include "ui/Accessibility.h"
#include "ui/KitTheme.h"
#include "ui/ReadingOrder.h"

#include <QAccessible>
#include <QEvent>
#include <QFocusEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsSceneMouseEvent>
#include <QGraphicsView>
#include <QVBoxLayout>

#include <algorithm>

namespace ui {

namespace {

// The page's proxy takes every press in it, so the release comes back to the
// control that was pressed even when that control ignored the press (a card
// that acts on the release): a scene sends the release only to the item
// that accepted the press.
class PageProxy final : public QGraphicsProxyWidget {
protected:
    void mousePressEvent(QGraphicsSceneMouseEvent* event) override {
        QGraphicsProxyWidget::mousePressEvent(event);
        event->accept();
    }
};

}  // namespace

ScaledPage::ScaledPage(QWidget* content, QSizeF design, qreal margin, QWidget* parent)
    : QWidget(parent), content_(content), design_(design), margin_(margin) {
    scene_ = new QGraphicsScene(this);
    view_ = new QGraphicsView(scene_, this);
    view_->setFrameShape(QFrame::NoFrame);
    view_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view_->setAlignment(Qt::AlignCenter);
    view_->setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing | QPainter::SmoothPixmapTransform);
    // The page paints inside its own rectangle, so a change repaints just
    // the changed area: without the two extra pixels all round, a live
    // figure's repaint stays small enough for Qt to fill it on the GUI
    // thread instead of waking every thread of its pool.
    view_->setOptimizationFlag(QGraphicsView::DontAdjustForAntialiasing);
    view_->setBackgroundBrush(Qt::NoBrush);
    view_->setStyleSheet(QStringLiteral("QGraphicsView { background: transparent; }"));
    view_->viewport()->setAutoFillBackground(false);
    view_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    content_->setAttribute(Qt::WA_TranslucentBackground);
    content_->setFixedSize(design_.toSize());
    proxy_ = new PageProxy;
    proxy_->setWidget(content_);
    scene_->addItem(proxy_);
    // A widget in a scene knows nothing of the view's visibility: the page
    // is shown only while this widget is, so that its timers and animations
    // stop on another section or in a minimised window.
    proxy_->setVisible(false);
    scene_->setSceneRect(QRectF(QPointF(0, 0), design_));
    view_->installEventFilter(this);
    // A screen reader finds the page under the view, where it is drawn.
    markScaledView(view_, content_);
    carryLook();
    setMinimumSize(1, 1);
}

ScaledPage* ScaledPage::fill(QWidget* page, QWidget* content, QSizeF design) {
    auto* scaled = new ScaledPage(content, design, 24, page);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scaled);
    return scaled;
}

qreal ScaledPage::scaleFor(QSizeF area, QSizeF design, qreal margin) {
    const qreal w = std::max(area.width() - margin, 1.0);
    const qreal h = std::max(area.height() - margin, 1.0);
    return std::min({w / design.width(), h / design.height(), 1.0});
}

void ScaledPage::rescale() {
    scale_ = scaleFor(size(), design_, margin_);
    view_->setTransform(QTransform::fromScale(scale_, scale_));
    view_->centerOn(QPointF(design_.width() / 2, design_.height() / 2));
}

void ScaledPage::carryLook() {
    // Widgets in a scene take their look from the scene, not from the view.
    scene_->setPalette(palette());
    scene_->setFont(font());
}

void ScaledPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rescale();
}

void ScaledPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    proxy_->setVisible(true);
}

void ScaledPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    proxy_->setVisible(false);
}

bool ScaledPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::FocusIn) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) {
            // Once the view has handled it: the scene may have placed the
            // focus itself.
            const bool forward = reason == Qt::TabFocusReason;
            QMetaObject::invokeMethod(this, [this, forward] { enterContent(forward); }, Qt::QueuedConnection);
        } else {
            // Qt tells a screen reader of the view's focus after the scene
            // has given it to a control: the control is told again after.
            QMetaObject::invokeMethod(this, [this] { announceContentFocus(); }, Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Tab onto the view: a scene whose one item has passed the end of its own
// chain keeps the focus on the view, where no control shows it, and a scene
// that had the focus before gives it back to the control it had, without
// the ring. The page's first stop as it reads (its last, going back) takes
// it instead, with the ring.
void ScaledPage::enterContent(bool forward) {
    if (!view_->hasFocus())
        return;
    const QWidgetList stops = readingOrder(content_, [this](const QWidget* w) {
        return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisibleTo(content_) && !w->focusProxy();
    });
    if (stops.isEmpty()) {
        announceContentFocus();
        return;
    }
    QWidget* chosen = forward ? stops.first() : stops.last();
    chosen->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    // A control that kept the scene's focus gets no new focus event.
    showFocusRing(chosen);
    announceContentFocus();
}

void ScaledPage::announceContentFocus() {
    if (!view_->hasFocus())
        return;
    if (QWidget* focus = content_->focusWidget())
        announceFocus(QAccessible::queryAccessibleInterface(focus));
}

void ScaledPage::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        carryLook();
}

}  // namespace ui
