// A program with one window, as an editor with unsaved text shows it: asked
// to close (WM_DELETE_WINDOW), it prints "asked" and, unless started with
// "--closes", stays open as if it asked to save. Started with "--closes" it
// ends at once, normally. It ignores arguments it does not know, so it can be
// run as an interpreter is ("python3.11 /path/script.py"). With "--pid=N" its
// window claims process N, as a program in a sandbox's own process numbering
// does; with "--no-pid" it names neither its process nor its machine, as Tk
// and Java windows do. With "--hidden" its window is never shown, as a
// program's that sits in the tray: no window manager lists it. With
// "--no-delete" its WM_PROTOCOLS holds WM_TAKE_FOCUS only, and with
// "--no-protocols" it has none: such a window takes no request to close.
//
//   tw_close_asker [--title=TEXT] [--closes] [--pid=N | --no-pid] [--hidden]
//                  [--no-delete | --no-protocols] [anything...]

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    std::string title = "Ungespeichert – Notiz";
    bool closes = false;
    long pid = ::getpid();
    bool namesItself = true;
    bool hidden = false;
    enum { deletes, takesFocusOnly, noProtocols } protocols = deletes;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--title=", 8) == 0)
            title = argv[i] + 8;
        else if (std::strcmp(argv[i], "--closes") == 0)
            closes = true;
        else if (std::strncmp(argv[i], "--pid=", 6) == 0)
            pid = std::strtol(argv[i] + 6, nullptr, 10);
        else if (std::strcmp(argv[i], "--no-pid") == 0)
            namesItself = false;
        else if (std::strcmp(argv[i], "--hidden") == 0)
            hidden = true;
        else if (std::strcmp(argv[i], "--no-delete") == 0)
            protocols = takesFocusOnly;
        else if (std::strcmp(argv[i], "--no-protocols") == 0)
            protocols = noProtocols;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "[close-asker] no display\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), 10, 10, 200, 100, 0,
                                              BlackPixel(display, screen), WhitePixel(display, screen));
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), int(title.size()));
    XStoreName(display, window, title.c_str());
    if (namesItself) {
        XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        char host[256] = {};
        ::gethostname(host, sizeof host - 1);
        XChangeProperty(display, window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(host), int(std::strlen(host)));
    }
    XClassHint hint{const_cast<char*>("close-asker"), const_cast<char*>("CloseAsker")};
    XSetClassHint(display, window, &hint);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Atom takeFocus = XInternAtom(display, "WM_TAKE_FOCUS", False);
    if (protocols == deletes)
        XSetWMProtocols(display, window, &deleteWindow, 1);
    else if (protocols == takesFocusOnly)
        XSetWMProtocols(display, window, &takeFocus, 1);
    if (!hidden)
        XMapWindow(display, window);
    XFlush(display);
    if (hidden) {
        // Connected and holding its window: what the test waits for.
        std::printf("ready\n");
        std::fflush(stdout);
    }

    const Atom protocolsAtom = XInternAtom(display, "WM_PROTOCOLS", False);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == protocolsAtom &&
            Atom(event.xclient.data.l[0]) == deleteWindow) {
            std::printf("asked\n");
            std::fflush(stdout);
            if (closes) {
                XCloseDisplay(display);
                return 0;
            }
        }
    }
}
