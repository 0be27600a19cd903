#pragma once

// An application that logs the events of the GUI thread while armed, so a
// benchmark's stall names what it was spent on.

#include <QApplication>
#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace bench {

// The CPU time of the calling thread, in ns.
inline qint64 threadCpuNs() {
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The application, logging the events of the GUI thread while armed: each
// event of more than 2 ms with its start, wall time, the thread's CPU time,
// receiver and type, nested events indented under the event that held them.
class EventLogApplication final : public QApplication {
public:
    using QApplication::QApplication;
    bool armed = false;
    QElapsedTimer clock;
    QStringList lines;

    // The running application when it is one of these and the benchmark was
    // given --events.
    static EventLogApplication* requested() {
        auto* app = dynamic_cast<EventLogApplication*>(QCoreApplication::instance());
        if (!app)
            return nullptr;
        const QStringList args = QCoreApplication::arguments();
        return args.contains(QStringLiteral("--events")) ? app : nullptr;
    }

    // Starts a fresh log.
    void arm() {
        lines.clear();
        clock.start();
        armed = true;
    }

    bool notify(QObject* receiver, QEvent* event) override {
        if (!armed)
            return QApplication::notify(receiver, event);
        const int type = int(event->type());
        // The receiver may be gone after its event (a deferred delete).
        QString what = QString::fromLatin1(receiver->metaObject()->className());
        if (receiver->isWidgetType() && !receiver->objectName().isEmpty())
            what += u' ' + receiver->objectName();
        const qint64 start = clock.nsecsElapsed();
        const qint64 cpu = bench::threadCpuNs();
        const qsizetype at = lines.size();
        ++depth_;
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const qint64 wall = clock.nsecsElapsed() - start;
        const qint64 spent = bench::threadCpuNs() - cpu;
        if (wall > 2000000 || spent > 2000000)
            lines.insert(at, QString(2 * depth_ + 4, u' ') +
                                 QString::asprintf("at %.1f ms: %.1f ms (CPU %.1f ms) ", start / 1e6, wall / 1e6,
                                                   spent / 1e6) +
                                 what + QStringLiteral(", event ") + QString::number(type));
        return handled;
    }

private:
    int depth_ = 0;
};

}  // namespace bench
