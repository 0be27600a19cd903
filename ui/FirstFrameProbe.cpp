#include "ui/FirstFrameProbe.h"

#include "ui/AfterFirstPaint.h"

#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <ctime>

namespace ui {

void reportFirstFrame(QWidget* window) {
    const QByteArray path = qgetenv("TW_FIRST_FRAME_FILE");
    if (path.isEmpty() || !window)
        return;
    afterFirstPaint(window, [window = QPointer<QWidget>(window), path] {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (!window)
            return;
        if (FILE* f = std::fopen(path.constData(), "w")) {
            std::fprintf(f, "%lld %d %d\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                         window->width(), window->height());
            std::fclose(f);
        }
    });
}

}  // namespace ui
