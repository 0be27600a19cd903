#pragma once

#include "platform/MainThread.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace panels {

// Animates a window's opacity on the platform clock with the ease-in-out
// curve of animation groups, then runs its completion once. Starting again
// or stopping drops the completion of the run before.
class PanelFade final : public QObject {
    Q_OBJECT
public:
    explicit PanelFade(QObject* parent = nullptr) : QObject(parent) {}

    void start(QWidget* window, double from, double to, double duration, std::function<void()> done = {});
    void stop();
    bool isRunning() const { return running_; }

    static constexpr double frameSeconds = 1.0 / 60.0;

private:
    void tick();
    void finish();

    QPointer<QWidget> window_;
    double from_ = 0, to_ = 1, duration_ = 0, start_ = 0;
    bool running_ = false;
    std::function<void()> done_;
    platform::Cancellable ticker_, end_;
};

}  // namespace panels
