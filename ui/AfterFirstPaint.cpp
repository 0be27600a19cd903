#include "ui/AfterFirstPaint.h"

#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>

namespace ui {
namespace {

class FirstPaintWatch final : public QObject {
public:
    FirstPaintWatch(QWidget* widget, std::function<void()> work) : QObject(widget), work_(std::move(work)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            watched->removeEventFilter(this);
            // The backing store is flushed once the paint event returns; a
            // zero timer fires after that.
            QTimer::singleShot(0, watched, std::move(work_));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> work_;
    bool seen_ = false;
};

}  // namespace

void afterFirstPaint(QWidget* widget, std::function<void()> work) {
    if (!widget || !work)
        return;
    widget->installEventFilter(new FirstPaintWatch(widget, std::move(work)));
}

}  // namespace ui
