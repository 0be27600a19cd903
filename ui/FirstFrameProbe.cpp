#include "ui/FirstFrameProbe.h"

#include "ui/AfterFirstPaint.h"

#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace ui {

void reportFirstFrame(QWidget* window) {
    const QByteArray path = qgetenv("TW_FIRST_FRAME_FILE");
    if (path.isEmpty() || !window)
        return;
    // For counting what a start costs up to its first frame (callgrind,
    // perf): the process ends right there, nothing after it counted.
    const bool endThere = qEnvironmentVariableIntValue("TW_FIRST_FRAME_EXIT") != 0;
    afterFirstPaint(window, [window = QPointer<QWidget>(window), path, endThere] {
        timespec now{}, cpu{};
        clock_gettime(CLOCK_REALTIME, &now);
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
        if (!window)
            return;
        if (FILE* f = std::fopen(path.constData(), "w")) {
            std::fprintf(f, "%lld %d %d %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec,
                         window->width(), window->height(),
                         static_cast<long long>(cpu.tv_sec) * 1000000000LL + cpu.tv_nsec);
            std::fclose(f);
        }
        if (endThere)
            std::_Exit(0);
    });
}

}  // namespace ui
