#pragma once

#include <QObject>
#include <QPainterPath>
#include <QPointer>

#include <functional>

class QWidget;

namespace ui {

// A frameless top-level widget that draws its own rounded, translucent look
// (popovers, floating panels, tooltip bubbles, the root picker) shows black
// corners and a dark square where the window system cannot blend windows.
// While that is so, this cuts the window to its shape and lays an opaque
// fill in the theme's window colour under the widget's own painting; with a
// compositor the widget stays as it is. It follows the answer of
// platform::Compositing as it changes. Owned by the widget.
class ShapeWithoutCompositor final : public QObject {
    Q_OBJECT
public:
    using Shape = std::function<QPainterPath()>;
    static ShapeWithoutCompositor* install(QWidget* window, Shape shape);
    ~ShapeWithoutCompositor() override;

    // Whether the window is cut to its shape and filled opaquely now.
    bool isActive() const { return active_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    ShapeWithoutCompositor(QWidget* window, Shape shape);
    void apply();

    QPointer<QWidget> window_;
    Shape shape_;
    bool active_ = false;
};

}  // namespace ui
