/*
 * Sends synthetic keys and pointer events through one shared X connection, and separately waits
 * for a window manager on a connection of its own. open() has to succeed before the sending
 * functions and the mark functions are used, since they take the shared connection as given. Each
 * sender ends with XSync, so the server has processed its requests by the time it returns.
 */
#include "tests/app/programs/RealInput.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <poll.h>

#include <chrono>

namespace walkinput {
namespace {

Display* display = nullptr;
std::function<void(bool)> keyStep;
unsigned long marks = 0;
Atom markProperty = 0;

// The window named by `property` on `window`, 0 when unset.
Window windowProperty(Display* d, Window window, Atom property) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Window found = 0;
    // Xlib hands out 32-bit property items as longs, whatever the machine's word size, which is
    // why the data can be read as a Window.
    if (XGetWindowProperty(d, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data) ==
            Success &&
        type == XA_WINDOW && format == 32 && count == 1 && data)
        found = *reinterpret_cast<Window*>(data);
    // Data may be returned even when the type or count is not the wanted one, so it is freed on
    // that path too.
    if (data)
        XFree(data);
    return found;
}

// A window manager that follows the convention names a child window on the
// root, and that child names itself.
bool announced(Display* d, Atom check) {
    // The second read rules out a leftover: a root property may outlive its manager and name a
    // window that is gone.
    const Window child = windowProperty(d, DefaultRootWindow(d), check);
    return child != 0 && windowProperty(d, child, check) == child;
}

// Xlib's default handler ends the process on a protocol error; this one lets the failed read
// simply return nothing.
int ignoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

bool open(std::string* why) {
    if (display)
        return true;
    display = XOpenDisplay(nullptr);
    if (!display) {
        *why = "cannot open the display named by DISPLAY";
        return false;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display, &event, &error, &major, &minor)) {
        *why = "the X server has no XTest extension";
        return false;
    }
    return true;
}

void key(const char* keysymName, bool shift) {
    // A keycode stands for the physical key, so "a" and "A" give the same one on a usual layout;
    // Shift has to be asked for separately.
    const KeyCode code = XKeysymToKeycode(display, XStringToKeysym(keysymName));
    const KeyCode shiftCode = XKeysymToKeycode(display, XStringToKeysym("Shift_L"));
    if (shift)
        XTestFakeKeyEvent(display, shiftCode, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    // The step must find the press already handled by the server. Shift is still down at that
    // moment and is released after the key.
    XSync(display, False);
    if (keyStep)
        keyStep(false);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift)
        XTestFakeKeyEvent(display, shiftCode, False, CurrentTime);
    XSync(display, False);
    if (keyStep)
        keyStep(true);
}

void setKeyStep(std::function<void(bool released)> step) { keyStep = std::move(step); }

unsigned long markAtom() {
    if (!markProperty)
        markProperty = XInternAtom(display, "_TW_INPUT_MARK", False);
    return markProperty;
}

unsigned long placeMark() {
    // Format 32 expects a long here, even where a long has 64 bits. Counting up first makes the
    // first mark 1.
    const long number = long(++marks);
    XChangeProperty(display, DefaultRootWindow(display), Atom(markAtom()), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&number), 1);
    XSync(display, False);
    return marks;
}

void move(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
}

// The motion goes first, so the press lands on whatever window is under the new point.
void click(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

void doubleClick(int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    for (int i = 0; i < 2; ++i) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    }
    XSync(display, False);
}

bool waitForWindowManager(const char* name, int timeoutMs, std::string* why) {
    Display* d = XOpenDisplay(name);
    if (!d) {
        *why = std::string("cannot open display ") + name;
        return false;
    }
    // The child window may go away between two reads while the manager
    // starts: such an error means "not yet", not a failure.
    XErrorHandler old = XSetErrorHandler(ignoreErrors);
    const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
    // Asked for before the first check: a manager that announces itself between check and wait
    // then leaves an event behind, and is not missed.
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    XSync(d, False);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool ok = false;
    while (!(ok = announced(d, check))) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        // Woken by the next property change of the root (or the deadline).
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        // The reads in announced() may already have pulled events off the socket into Xlib's
        // queue, where poll() would not see them.
        if (XPending(d) == 0)
            ::poll(&fd, 1, int(left));
        // The events serve only as a wake-up; emptying the queue lets the next poll() really wait,
        // after the property is read again.
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
        }
    }
    if (!ok)
        *why = "no window manager announced itself on the display in time";
    // The handler applies to the whole process, the shared connection included, so the previous
    // one is put back.
    XSetErrorHandler(old);
    XCloseDisplay(d);
    return ok;
}

}  // namespace walkinput
