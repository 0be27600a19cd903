#pragma once

#include <QSizeF>
#include <QWidget>

class QGraphicsProxyWidget;
class QGraphicsScene;
class QGraphicsView;

namespace ui {

// Shows a page laid out at its design size, scaled down (never up) to fit the
// area it gets less a margin, centred. The page stays interactive: it lives
// in a graphics scene through a proxy, which takes the page's palette and
// font from this widget, and is shown only while this widget is.
class ScaledPage final : public QWidget {
    Q_OBJECT
public:
    ScaledPage(QWidget* content, QSizeF design, qreal margin = 24, QWidget* parent = nullptr);
    // `page` shows only its design `content`, scaled to the space it gets.
    static ScaledPage* fill(QWidget* page, QWidget* content, QSizeF design);

    // min((W - margin) / width, (H - margin) / height, 1), each side held at 1 or more.
    static qreal scaleFor(QSizeF area, QSizeF design, qreal margin = 24);

    qreal currentScale() const { return scale_; }
    QWidget* content() const { return content_; }
    QGraphicsView* view() const { return view_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rescale();
    void carryLook();
    void enterContent(bool forward);
    void announceContentFocus();

    QWidget* content_;
    QSizeF design_;
    qreal margin_;
    qreal scale_ = 1;
    QGraphicsScene* scene_;
    QGraphicsView* view_;
    QGraphicsProxyWidget* proxy_;
};

}  // namespace ui
