#include "platform/WindowOwners.h"

#include <QByteArray>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <unistd.h>

namespace platform {

namespace {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    const Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, xcb_atom_t(qstrlen(name)), name), nullptr));
    return r ? r->atom : xcb_atom_t(XCB_NONE);
}

// A window property's bytes, up to a cap of 32-bit units.
QByteArray property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint32_t units) {
    const Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, units), nullptr));
    if (!r || r->type == XCB_NONE)
        return {};
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
}

}  // namespace

std::optional<QSet<int>> x11WindowOwners() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return std::nullopt;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup);
    if (!screen.data)
        return std::nullopt;
    const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const xcb_atom_t machineAtom = atom(c, "WM_CLIENT_MACHINE");
    if (clientList == XCB_NONE || pidAtom == XCB_NONE)
        return QSet<int>();
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    QSet<int> owners;
    // A window list of 64k windows is already absurd.
    const QByteArray windows = property(c, screen.data->root, clientList, XCB_ATOM_WINDOW, 65536);
    const auto* ids = reinterpret_cast<const xcb_window_t*>(windows.constData());
    for (qsizetype i = 0; i < windows.size() / qsizetype(sizeof(xcb_window_t)); ++i) {
        // A pid names a process of the machine the client runs on; a
        // window shown from another machine says nothing of ours.
        QByteArray machine = property(c, ids[i], machineAtom, XCB_ATOM_STRING, 64);
        if (const qsizetype nul = machine.indexOf('\0'); nul >= 0)
            machine.truncate(nul);
        if (machine != QByteArray(host))
            continue;
        const QByteArray pid = property(c, ids[i], pidAtom, XCB_ATOM_CARDINAL, 1);
        if (pid.size() == 4) {
            const int value = int(*reinterpret_cast<const uint32_t*>(pid.constData()));
            if (value > 1)
                owners.insert(value);
        }
    }
    return owners;
}

}  // namespace platform
