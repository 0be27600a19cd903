#include "platform/WindowOwners.h"

#include <QGuiApplication>
#include <QHash>

#include <xcb/res.h>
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

std::optional<uint32_t> cardinal32(const QByteArray& value) {
    if (value.size() != 4)
        return std::nullopt;
    return *reinterpret_cast<const uint32_t*>(value.constData());
}

QByteArray atomName(xcb_connection_t* c, xcb_atom_t a, QHash<xcb_atom_t, QByteArray>& cache) {
    if (const auto it = cache.constFind(a); it != cache.constEnd())
        return *it;
    const Reply<xcb_get_atom_name_reply_t> r(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr));
    const QByteArray name = r ? QByteArray(xcb_get_atom_name_name(r.get()), xcb_get_atom_name_name_length(r.get()))
                              : QByteArray();
    cache.insert(a, name);
    return name;
}

// The process of the client that created the window, as the server knows
// it (X-Resource 1.2): unlike _NET_WM_PID, which a client sets as it likes
// and many window managers leave off their check window.
int serverKnownPid(xcb_connection_t* c, xcb_window_t window) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_res_id);
    if (!ext || !ext->present)
        return 0;
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const Reply<xcb_res_query_client_ids_reply_t> r(
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr));
    if (!r)
        return 0;
    for (xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) == 1)
            return int(*xcb_res_client_id_value_value(it.data));
    }
    return 0;
}

// The window manager's process: the owner of the check window the root
// names, when that window names itself back (else it is stale, left by a
// window manager that ended).
int windowManagerPid(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check, xcb_atom_t pidAtom) {
    if (check == XCB_NONE)
        return 0;
    const std::optional<uint32_t> window = cardinal32(property(c, root, check, XCB_ATOM_WINDOW, 1));
    if (!window || *window == XCB_NONE || cardinal32(property(c, *window, check, XCB_ATOM_WINDOW, 1)) != window)
        return 0;
    if (const int pid = serverKnownPid(c, *window); pid > 0)
        return pid;
    const std::optional<uint32_t> pid = cardinal32(property(c, *window, pidAtom, XCB_ATOM_CARDINAL, 1));
    return pid ? int(*pid) : 0;
}

}  // namespace

std::optional<ClientWindows> x11ClientWindows() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* c = x11 ? x11->connection() : nullptr;
    if (!c)
        return std::nullopt;
    return x11ClientWindows(c);
}

ClientWindows x11ClientWindows(xcb_connection_t* c) {
    ClientWindows out;
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (!screen.data)
        return out;
    const xcb_atom_t clientList = atom(c, "_NET_CLIENT_LIST");
    const xcb_atom_t pidAtom = atom(c, "_NET_WM_PID");
    const xcb_atom_t machineAtom = atom(c, "WM_CLIENT_MACHINE");
    const xcb_atom_t typeAtom = atom(c, "_NET_WM_WINDOW_TYPE");
    if (clientList == XCB_NONE || pidAtom == XCB_NONE)
        return out;
    out.windowManagerPid = windowManagerPid(c, screen.data->root, atom(c, "_NET_SUPPORTING_WM_CHECK"), pidAtom);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    QHash<xcb_atom_t, QByteArray> names;
    // A window list of 64k windows is already absurd.
    const QByteArray windows = property(c, screen.data->root, clientList, XCB_ATOM_WINDOW, 65536);
    const auto* ids = reinterpret_cast<const xcb_window_t*>(windows.constData());
    for (qsizetype i = 0; i < windows.size() / qsizetype(sizeof(xcb_window_t)); ++i) {
        ClientWindow window;
        // A pid names a process of the machine the client runs on; a
        // window shown from another machine says nothing of ours.
        QByteArray machine = property(c, ids[i], machineAtom, XCB_ATOM_STRING, 64);
        if (const qsizetype nul = machine.indexOf('\0'); nul >= 0)
            machine.truncate(nul);
        if (machine == QByteArray(host))
            if (const std::optional<uint32_t> pid = cardinal32(property(c, ids[i], pidAtom, XCB_ATOM_CARDINAL, 1)))
                window.pid = int(*pid);
        if (typeAtom != XCB_NONE) {
            const QByteArray types = property(c, ids[i], typeAtom, XCB_ATOM_ATOM, 32);
            const auto* atoms = reinterpret_cast<const xcb_atom_t*>(types.constData());
            for (qsizetype t = 0; t < types.size() / qsizetype(sizeof(xcb_atom_t)); ++t)
                window.types.append(atomName(c, atoms[t], names));
        }
        out.windows.append(window);
    }
    return out;
}

QSet<int> applicationWindowOwners(const ClientWindows& windows) {
    QSet<int> owners;
    for (const ClientWindow& window : windows.windows) {
        if (window.pid <= 1 || window.pid == windows.windowManagerPid)
            continue;
        bool ordinary = window.types.isEmpty();
        for (const QByteArray& type : window.types) {
            if (!type.startsWith("_NET_WM_WINDOW_TYPE_"))
                continue;
            ordinary = type == "_NET_WM_WINDOW_TYPE_NORMAL" || type == "_NET_WM_WINDOW_TYPE_DIALOG";
            break;
        }
        if (ordinary)
            owners.insert(window.pid);
    }
    return owners;
}

}  // namespace platform
