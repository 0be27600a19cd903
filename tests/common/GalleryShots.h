#pragma once

// What every gallery program needs to render screens to PNG files: its start,
// the light and dark looks, sample files dated back, letting queued work and
// paints run, waiting for a state, and grabbing a page with the popups shown
// over it.

#include "tests/common/OwnChannel.h"
#include "platform/MainThread.h"
#include "ui/KitTheme.h"
#include "ui/ThumbnailGate.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QBuffer>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QStyleFactory>
#include <QTextStream>
#include <QThread>
#include <QWidget>

#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace tw::gallery {

// Fusion's light palette, and a dark one.
inline QPalette paletteFor(bool dark) {
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p = fusion->standardPalette();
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

// The wall clock of every gallery: one fixed instant, so dates and ages on
// screen ("3 days ago", "this month") and the samples dated back from it are
// the same in every run. Timers still run on the system clock.
class GalleryClock final : public platform::Clock {
public:
    static inline const QDateTime fixedNow{QDate(2026, 12, 15), QTime(12, 0), Qt::UTC};
    double now() const override { return system_.now(); }
    QDateTime wallNow() const override { return fixedNow; }
    void schedule(double delaySeconds, std::function<void()> fn, platform::Cancellable handle) override {
        system_.schedule(delaySeconds, std::move(fn), std::move(handle));
    }

private:
    platform::SystemClock system_;
};

// Puts the gallery clock in force (once; again after a test clock was put
// back with setCurrent(nullptr)).
inline void useGalleryClock() {
    static GalleryClock clock;
    platform::Clock::setCurrent(&clock);
}

// Asks for the offscreen platform unless one is named; hands argc on to the
// application.
inline int& offscreenUnlessNamed(int& argc) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return argc;
}

// The start of a gallery program: the offscreen platform unless another is
// named, Fusion without animations, and the output folder (the first
// argument, else `fallback`) made.
struct Program {
    Program(int& argc, char** argv, const QString& fallback)
        : app(offscreenUnlessNamed(argc), argv), out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : fallback) {
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        ui::setAnimationsEnabled(false);
        // A caret that blinks is drawn or not depending on when the page is
        // grabbed; a steady one is always drawn.
        QApplication::setCursorFlashTime(0);
        useGalleryClock();
        tw::test::useOwnNotificationChannel();
        QDir().mkpath(out);
    }
    QApplication app;
    const QString out;
};

// The part of a gallery one run renders. A long gallery is registered as one
// test a part, so each stays short on a busy machine: the argument after the
// output folder names the part, and without one every part is rendered. A
// name that is no part is refused, so a misspelt registration never passes
// having rendered nothing.
class Parts final {
public:
    Parts(int argc, char** argv, const QStringList& known) : only_(argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString()) {
        if (!only_.isEmpty() && !known.contains(only_)) {
            std::fprintf(stderr, "unknown part \"%s\"; the parts are: %s\n", qPrintable(only_),
                         qPrintable(known.join(QStringLiteral(", "))));
            std::exit(2);
        }
    }
    bool has(const QString& part) const { return only_.isEmpty() || only_ == part; }
    // A sample folder's name for this run: parts run side by side, each on
    // a folder of its own.
    QString root(const QString& name) const { return only_.isEmpty() ? name : name + QLatin1Char('-') + only_; }

private:
    QString only_;
};

// One look: the light or dark palette, and the base font at pointSize where
// that is above 0.
inline void applyLook(bool dark, qreal pointSize, const QFont& base) {
    QApplication::setPalette(paletteFor(dark));
    QFont font = base;
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    QApplication::setFont(font);
}

// A picture's name and its look: palette, page size and font size (0: the
// default).
struct Variant {
    QString name;
    bool dark;
    QSize size;
    qreal pointSize;
};

// Dates a sample file daysAgo days (and an hour) back from the gallery clock.
inline void setAge(const QString& path, qint64 daysAgo) {
    useGalleryClock();
    const qint64 secs = platform::Clock::current().wallNow().toSecsSinceEpoch() - daysAgo * 86400 - 3600;
    struct timeval times[2] = {{secs, 0}, {secs, 0}};
    utimes(QFile::encodeName(path).constData(), times);
}

// Dates everything under root (root too, links themselves rather than their
// targets) daysAgo days and an hour back from the gallery clock: for samples
// whose files are written without a date and shown with one.
inline void dateTree(const QString& root, qint64 daysAgo) {
    useGalleryClock();
    const qint64 secs = platform::Clock::current().wallNow().toSecsSinceEpoch() - daysAgo * 86400 - 3600;
    const struct timeval times[2] = {{secs, 0}, {secs, 0}};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        lutimes(QFile::encodeName(it.next()).constData(), times);
    lutimes(QFile::encodeName(root).constData(), times);
}

// Writes a sample file, making its folders; dated back where daysAgo >= 0.
inline void writeFile(const QString& path, const QByteArray& data, qint64 daysAgo = -1) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    f.close();
    if (daysAgo >= 0)
        setAge(path, daysAgo);
}

// A sample photo: a diagonal gradient from a to b, with a light disc over it
// where discRadius is above 0.
inline QImage gradientPicture(QSize size, QColor a, QColor b, QPointF discCentre = {}, qreal discRadius = 0,
                              int discAlpha = 160) {
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, size.width(), size.height());
    g.setColorAt(0, a);
    g.setColorAt(1, b);
    p.fillRect(img.rect(), g);
    if (discRadius > 0) {
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(255, 255, 255, discAlpha));
        p.setPen(Qt::NoPen);
        p.drawEllipse(discCentre, discRadius, discRadius);
    }
    p.end();
    return img;
}

inline QByteArray pngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Moves the pointer to `at` over a widget, as a hover shows it.
inline void moveMouse(QWidget* w, QPointF at) {
    QMouseEvent move(QEvent::MouseMove, at, w->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(w, &move);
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

// Brings every running animation under w to rest, so a picture no longer
// shows how long the gallery took to get there: one that ends is taken to its
// end (its finished signal fires as if it had run out: a search field grown
// to its width, a thumbnail faded in), one that never ends (a busy bar's
// stripes, drawn from its running time) is held at its start.
inline void stillAnimations(QWidget* w) {
    QList<QPointer<QAbstractAnimation>> running;
    for (QAbstractAnimation* a : w->findChildren<QAbstractAnimation*>())
        if (!a->group() && a->state() == QAbstractAnimation::Running)
            running.append(a);
    for (const QPointer<QAbstractAnimation>& a : running) {
        if (!a || a->state() != QAbstractAnimation::Running)
            continue;  // ended or gone with another one's end
        if (a->totalDuration() >= 0) {
            a->setCurrentTime(a->totalDuration());
        } else {
            a->pause();
            a->setCurrentTime(0);
        }
    }
}

// The widget as it is drawn with its animations at rest.
inline QPixmap grabStill(QWidget* w) {
    stillAnimations(w);
    return w->grab();
}

// Lets a page finish its layout and queued updates, then paints it again.
inline void settle(QWidget* w, int rounds = 8, bool drainMainThread = false) {
    pump(rounds, 15, drainMainThread);
    stillAnimations(w);
    w->repaint();
    QApplication::processEvents();
}

// Lets a page run until three grabs stepMs apart are the same and no
// thumbnail is being made (thumbnails and sizes that arrive from workers have
// landed), for at most limitMs. One quiet step is not enough on a busy
// machine: a thumbnail's file is looked at before it is made, and that alone
// can take longer.
inline void settleUntilStill(QWidget* w, int stepMs = 150, int limitMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    QImage last = grabStill(w).toImage();
    int stillSteps = 0;
    while (timer.elapsed() < limitMs) {
        pump(1, stepMs, /*drainMainThread=*/true);
        QImage now = grabStill(w).toImage();
        const ThumbnailGate& thumbnails = ThumbnailGate::shared();
        stillSteps = now == last ? stillSteps + 1 : 0;
        if (stillSteps >= 2 && thumbnails.running() == 0 && thumbnails.waiting() == 0)
            return;
        last = std::move(now);
    }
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
    painter.drawPixmap(-area.topLeft(), grabStill(page));
    for (QWidget* p : popups)
        if (p && p->isVisible())
            painter.drawPixmap(p->pos() - origin - area.topLeft(), grabStill(p));
    painter.end();
    return out;
}

// How many pixels of two pictures of one size differ by more than a faint
// shade (a picture of another size differs everywhere).
inline int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size())
        return std::max(a.width() * a.height(), b.width() * b.height());
    const QImage x = a.convertToFormat(QImage::Format_ARGB32), y = b.convertToFormat(QImage::Format_ARGB32);
    int count = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const int d = std::abs(qRed(p[col]) - qRed(q[col])) + std::abs(qGreen(p[col]) - qGreen(q[col])) +
                          std::abs(qBlue(p[col]) - qBlue(q[col]));
            if (d > 60)
                ++count;
        }
    }
    return count;
}

inline void savePng(const QImage& image, const QString& file) {
    image.save(file);
    console() << file << Qt::endl;
}

inline void savePng(const QPixmap& pixmap, const QString& file) {
    pixmap.save(file);
    console() << file << Qt::endl;
}

// The page with the shown popups over it, written to file.
inline void savePage(QWidget* page, const QString& file, const QList<QWidget*>& popups = {}) {
    savePng(grabWithPopups(page, popups), file);
}

}  // namespace tw::gallery
