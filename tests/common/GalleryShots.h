#pragma once

// What every gallery program needs to render screens to PNG files: the light
// and dark palettes, letting queued work and paints run, waiting for a state,
// and grabbing a page with the popups shown over it.

#include "platform/MainThread.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QStyle>
#include <QStyleFactory>
#include <QDeadlineTimer>
#include <QTextStream>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <functional>

namespace tw::gallery {

// Fusion's light palette, and a dark one.
inline QPalette paletteFor(bool dark) {
    QPalette p = QStyleFactory::create(QStringLiteral("Fusion"))->standardPalette();
    if (!dark)
        return p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::WindowText, QColor(0xea, 0xea, 0xea));
    p.setColor(QPalette::Base, QColor(0x28, 0x28, 0x28));
    p.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x32));
    p.setColor(QPalette::Text, QColor(0xea, 0xea, 0xea));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xea, 0xea, 0xea));
    p.setColor(QPalette::ToolTipBase, QColor(0x32, 0x32, 0x32));
    p.setColor(QPalette::ToolTipText, QColor(0xea, 0xea, 0xea));
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    return p;
}

// Where the programs list the files they wrote.
inline QTextStream& console() {
    static QTextStream out(stdout);
    return out;
}

// Runs events for ms milliseconds, deleting what was left for deletion.
inline void wait(int ms) {
    QDeadlineTimer timer(ms, Qt::PreciseTimer);
    int remaining = ms;
    do {
        QApplication::processEvents(QEventLoop::AllEvents, remaining);
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        remaining = int(timer.remainingTime());
        if (remaining <= 0)
            break;
        QThread::msleep(std::min(10, remaining));
        remaining = int(timer.remainingTime());
    } while (remaining > 0);
}

// `rounds` passes over the event queue, each also running the main thread's
// queued work when asked and then waiting waitMs for timers to fire.
inline void pump(int rounds, int waitMs, bool drainMainThread = false) {
    for (int i = 0; i < rounds; ++i) {
        QApplication::processEvents();
        if (drainMainThread)
            platform::MainThread::drain();
        if (waitMs > 0)
            wait(waitMs);
    }
}

// Lets a page finish its layout and queued updates, then paints it again.
inline void settle(QWidget* w, int rounds = 8, bool drainMainThread = false) {
    pump(rounds, 15, drainMainThread);
    w->repaint();
    QApplication::processEvents();
}

// Runs the event loop until done() holds; false after limitMs.
inline bool waitFor(const std::function<bool()>& done, int limitMs = 60000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

// The page with the shown popups drawn over it at their places, on the
// page's window colour where they reach beyond it.
inline QPixmap grabWithPopups(QWidget* page, const QList<QWidget*>& popups = {}) {
    QRect area(QPoint(0, 0), page->size());
    const QPoint origin = page->mapToGlobal(QPoint(0, 0));
    for (QWidget* p : popups)
        if (p && p->isVisible())
            area = area.united(QRect(p->pos() - origin, p->size()));
    QPixmap out(area.size());
    out.fill(page->palette().color(QPalette::Window));
    QPainter painter(&out);
    painter.drawPixmap(-area.topLeft(), page->grab());
    for (QWidget* p : popups)
        if (p && p->isVisible())
            painter.drawPixmap(p->pos() - origin - area.topLeft(), p->grab());
    painter.end();
    return out;
}

inline void savePng(const QImage& image, const QString& file) {
    image.save(file);
    console() << file << Qt::endl;
}

inline void savePng(const QPixmap& pixmap, const QString& file) {
    pixmap.save(file);
    console() << file << Qt::endl;
}

}  // namespace tw::gallery
