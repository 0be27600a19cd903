#include "tests/app/programs/KeyLedger.h"

#include "tests/app/programs/RealInput.h"

#include <QAbstractEventDispatcher>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QTimer>

#include <xcb/xcb.h>

#include <deque>

namespace keyledger {
namespace {

// How long a key may take to reach Qt, or its answer to come, before the
// ledger calls it lost: long enough for a sanitized build on a busy machine.
constexpr int kPatienceMs = 60000;

class Ledger final : public QObject, public QAbstractNativeEventFilter {
public:
    struct Held {
        QPointer<QObject> window;
        QString what;
    };

    std::deque<Held> held;  // in the order the bridge keeps them
    QStringList problems;
    unsigned long marksSeen = 0;

    // First in line among the application's filters, so the ledger sees a
    // key before the bridge takes it (the bridge puts itself first again
    // whenever a client of the bus starts listening).
    void firstInLine() {
        qApp->removeEventFilter(this);
        qApp->installEventFilter(this);
    }

    // Once the key (or its release) is sent: waits until the X server's
    // mark behind it has come, so Qt has every event of it, then until the
    // bridge has answered each one it held.
    void settleKey(bool released) {
        firstInLine();
        const unsigned long mark = walkinput::placeMark();
        QElapsedTimer waited;
        waited.start();
        if (!pump([&] { return marksSeen >= mark; }, waited)) {
            problems << QStringLiteral("the X server's mark behind a key %1 never reached the program")
                            .arg(released ? QStringLiteral("release") : QStringLiteral("press"));
            return;
        }
        // The key's own events were queued ahead of the mark; deliver them.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        pump([&] { return dropGone(), held.empty(); }, waited);
        for (const Held& h : held)
            problems << QStringLiteral("%1 was held back by the accessibility bridge and never answered").arg(h.what);
        held.clear();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        if (watched->isWindowType()) {
            if (event->spontaneous()) {
                // The bridge takes it here (when it listens) and keeps a copy.
                held.push_back({watched, describe(watched, static_cast<QKeyEvent*>(event))});
                current_ = event;
            } else {
                // A copy the bridge hands on, answered: the oldest it kept
                // whose window is still there (those gone before it were
                // answered first, and dropped).
                dropGone();
                if (!held.empty())
                    held.pop_front();
            }
        } else if (event->spontaneous() && event == current_) {
            // Came on to a widget as it was: the bridge does not listen and
            // kept nothing.
            if (!held.empty())
                held.pop_back();
            current_ = nullptr;
        }
        return false;
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* change = static_cast<const xcb_property_notify_event_t*>(message);
            if (change->atom == walkinput::markAtom())
                ++marksSeen;
        }
        return false;
    }

private:
    const QEvent* current_ = nullptr;

    static QString describe(QObject* window, const QKeyEvent* key) {
        return QStringLiteral("the %1 of %2 for the window %3 (%4)")
            .arg(key->type() == QEvent::KeyPress ? QStringLiteral("press") : QStringLiteral("release"),
                 QKeySequence(key->key()).toString(), window->objectName(),
                 QString::fromLatin1(window->metaObject()->className()));
    }

    // Keys whose window went before their answer: the bridge drops them.
    void dropGone() {
        while (!held.empty() && !held.front().window) {
            problems << QStringLiteral("%1 was answered after its window was gone").arg(held.front().what);
            held.pop_front();
        }
    }

    // Runs the event loop until `done`; deletes nothing the loop would not.
    static bool pump(const std::function<bool()>& done, const QElapsedTimer& waited) {
        QTimer heartbeat;  // wakes the wait when nothing else comes
        heartbeat.start(50);
        while (!done()) {
            if (waited.elapsed() > kPatienceMs)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        }
        return true;
    }
};

Ledger* ledger = nullptr;

}  // namespace

void install() {
    if (ledger)
        return;
    ledger = new Ledger;
    ledger->setParent(qApp);
    ledger->firstInLine();
    QAbstractEventDispatcher::instance()->installNativeEventFilter(ledger);
    walkinput::setKeyStep([](bool released) { ledger->settleKey(released); });
}

QStringList takeProblems() {
    if (!ledger)
        return {};
    QStringList problems;
    problems.swap(ledger->problems);
    return problems;
}

}  // namespace keyledger
