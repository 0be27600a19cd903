/*
 * Two one-shot event filters hold a callable back until a widget has painted or a window has
 * shown. Each filter is a child of the widget it serves, so it is destroyed with that widget and
 * the work never runs. Once its event arrives, a filter removes itself, hands the work on and asks
 * to be deleted later.
 */
#include "ui/AfterFirstPaint.h"

#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace ui {
namespace {

class FirstPaintWatch final : public QObject {
public:
    FirstPaintWatch(QWidget* widget, std::function<void()> work) : QObject(widget), work_(std::move(work)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        // deleteLater() leaves the object alive until control is back in the event loop, so seen_
        // keeps a second paint from queuing the moved-out work.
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

class WindowShowWatch final : public QObject {
public:
    WindowShowWatch(QWidget* page, QWidget* window, std::function<void()> work)
        : QObject(page), window_(window), work_(std::move(work)) {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == window_ && event->type() == QEvent::Show && work_) {
            window_->removeEventFilter(this);
            // The callable moves to the stack because running it may destroy the page, and this
            // watch along with it.
            std::function<void()> work = std::move(work_);
            work_ = nullptr;
            deleteLater();
            work();
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    std::function<void()> work_;
};

}  // namespace

void whenWindowShown(QWidget* page, std::function<void()> work) {
    if (!page || !work)
        return;
    // The window is looked up a turn later, when the caller has had time to place the page in it.
    QTimer::singleShot(0, page, [page, work = std::move(work)]() mutable {
        QWidget* window = page->window();
        if (window->isVisible())
            work();
        else
            new WindowShowWatch(page, window, std::move(work));
    });
}

void afterFirstPaint(QWidget* widget, std::function<void()> work) {
    if (!widget || !work)
        return;
    widget->installEventFilter(new FirstPaintWatch(widget, std::move(work)));
}

}  // namespace ui
