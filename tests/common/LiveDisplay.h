#pragma once

#include "tests/common/TestSupport.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace tw::test {

// A display of its own (Xvfb) run by a real window manager (openbox), for
// tests of what happens between windows, their programs and the window
// manager.
class LiveDisplay {
public:
    LiveDisplay() = default;
    LiveDisplay(const LiveDisplay&) = delete;
    LiveDisplay& operator=(const LiveDisplay&) = delete;
    ~LiveDisplay() {
        if (connection)
            xcb_disconnect(connection);
        for (QProcess* p : {&wm, &server}) {
            p->kill();
            p->waitForFinished(60000);
        }
    }

    // The two programs, or why a test cannot run here.
    static QString missingPrograms() {
        if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
            QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty())
            return QStringLiteral("needs Xvfb and openbox");
        return {};
    }

    // Starts the server and connects. False with the reason in `error`.
    bool start() {
        // The server picks a free display and writes its number once it
        // accepts clients.
        server.start(QStandardPaths::findExecutable(QStringLiteral("Xvfb")),
                     {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                      QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                      QStringLiteral("640x480x24")});
        QByteArray number;
        while (!number.endsWith('\n')) {
            if (!server.waitForReadyRead(60000))
                return fail("the X server gave no display number");
            number += server.readAllStandardOutput();
        }
        display = ":" + number.trimmed();
        connection = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(connection))
            return fail("no connection to " + display);
        root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        return true;
    }

    // The environment of a program shown on this display.
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QString::fromLatin1(display));
        return env;
    }

    // Starts the window manager. It takes the windows already shown when it
    // has set itself up, so no map request races its start.
    bool startWindowManager() {
        wm.setProcessEnvironment(environment());
        wm.start(QStandardPaths::findExecutable(QStringLiteral("openbox")), {QStringLiteral("--sm-disable")});
        if (!wm.waitForStarted(60000))
            return fail("the window manager did not start");
        return true;
    }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_NONE);
        std::free(r);
        return a;
    }

    QByteArray property(xcb_window_t window, xcb_atom_t name) {
        xcb_get_property_reply_t* r = xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
        QByteArray value;
        if (r && r->type != XCB_NONE)
            value = QByteArray(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
        std::free(r);
        return value;
    }

    // The windows the window manager lists.
    QList<xcb_window_t> clients() {
        const QByteArray list = property(root, atom("_NET_CLIENT_LIST"));
        const auto* ids = reinterpret_cast<const xcb_window_t*>(list.constData());
        return QList<xcb_window_t>(ids, ids + list.size() / 4);
    }

    // The processes (by _NET_WM_PID) of these windows.
    QList<int> ownersOf(const QList<xcb_window_t>& windows) {
        const xcb_atom_t pidAtom = atom("_NET_WM_PID");
        QList<int> owners;
        for (xcb_window_t w : windows) {
            const QByteArray pid = property(w, pidAtom);
            if (pid.size() == 4)
                owners.append(*reinterpret_cast<const int*>(pid.constData()));
        }
        return owners;
    }

    // The shown top-level windows, managed or not.
    QList<xcb_window_t> shownTopLevels() {
        QList<xcb_window_t> shown;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
        if (!tree)
            return shown;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
            xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[i]), nullptr);
            if (a && a->map_state == XCB_MAP_STATE_VIEWABLE)
                shown.append(children[i]);
            std::free(a);
        }
        std::free(tree);
        return shown;
    }

    // Waits until each of these processes shows a window: before the window
    // manager starts, which then takes every window already shown (one that
    // asks to be shown while openbox sets itself up can be passed over).
    bool waitForShownWindowsOf(const QList<int>& pids) {
        return pumpUntil([&] { return containsAll(ownersOf(shownTopLevels()), pids); }, 60000);
    }

    // The same for windows that name no process (Tk's, Java's): until this
    // many are shown.
    bool waitForShownWindows(int count) {
        return pumpUntil([&] { return shownTopLevels().size() >= count; }, 60000);
    }
    bool waitForListedWindows(int count) {
        return pumpUntil([&] { return clients().size() >= count; }, 60000);
    }

    // Waits until the window manager lists a window of each of these processes.
    bool waitForListedWindowsOf(const QList<int>& pids) {
        return pumpUntil([&] { return containsAll(ownersOf(clients()), pids); }, 60000);
    }

    // A mapped top-level window with these properties.
    xcb_window_t window(uint32_t pid, const QByteArray& machine, const QList<QByteArray>& types) {
        const xcb_window_t w = xcb_generate_id(connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, w, root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            uint32_t(machine.size()), machine.constData());
        if (!types.isEmpty()) {
            std::vector<xcb_atom_t> atoms;
            for (const QByteArray& type : types)
                atoms.push_back(atom(type.constData()));
            xcb_change_property(connection, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                                uint32_t(atoms.size()), atoms.data());
        }
        xcb_map_window(connection, w);
        xcb_flush(connection);
        return w;
    }

    QProcess server, wm;
    QByteArray display, error;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_NONE;

private:
    static bool containsAll(const QList<int>& found, const QList<int>& wanted) {
        return std::all_of(wanted.begin(), wanted.end(), [&](int p) { return found.contains(p); });
    }
    bool fail(const QByteArray& why) {
        error = why;
        return false;
    }
};

}  // namespace tw::test
