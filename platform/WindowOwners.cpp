#include "platform/WindowOwners.h"

#include <QGuiApplication>
#include <QHash>

#include <xcb/res.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <poll.h>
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

// A window property's bytes, up to a cap of 32-bit units; none when the
// window has no such property of that type.
std::optional<QByteArray> propertyIfSet(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type,
                                        uint32_t units, xcb_atom_t* typeFound = nullptr) {
    const Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, name, type, 0, units), nullptr));
    if (!r || r->type == XCB_NONE || (type != XCB_GET_PROPERTY_TYPE_ANY && r->type != type))
        return std::nullopt;
    if (typeFound)
        *typeFound = r->type;
    return QByteArray(static_cast<const char*>(xcb_get_property_value(r.get())), xcb_get_property_value_length(r.get()));
}

QByteArray property(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name, xcb_atom_t type, uint32_t units) {
    return propertyIfSet(c, window, name, type, units).value_or(QByteArray());
}

QList<xcb_window_t> windowList(const QByteArray& value) {
    const auto* ids = reinterpret_cast<const xcb_window_t*>(value.constData());
    return QList<xcb_window_t>(ids, ids + value.size() / qsizetype(sizeof(xcb_window_t)));
}

QList<xcb_atom_t> atomList(const QByteArray& value) {
    const auto* atoms = reinterpret_cast<const xcb_atom_t*>(value.constData());
    return QList<xcb_atom_t>(atoms, atoms + value.size() / qsizetype(sizeof(xcb_atom_t)));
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

// The process of the client that owns this resource, as the server knows it
// (X-Resource 1.2), in the server's own numbering of processes.
int clientPid(xcb_connection_t* c, uint32_t resource) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_res_id);
    if (!ext || !ext->present)
        return 0;
    xcb_res_client_id_spec_t spec{resource, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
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

// Every connected client's process (X-Resource 1.2), where the server
// numbers processes as we do.
QSet<int> clientPids(xcb_connection_t* c) {
    QSet<int> pids;
    if (clientPid(c, xcb_get_setup(c)->resource_id_base) != int(::getpid()))
        return pids;
    xcb_res_client_id_spec_t all{XCB_NONE, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    const Reply<xcb_res_query_client_ids_reply_t> r(
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &all), nullptr));
    if (!r)
        return pids;
    for (xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(r.get()); it.rem;
         xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) == 1)
            pids.insert(int(*xcb_res_client_id_value_value(it.data)));
    }
    return pids;
}

// The process of the client that created the window, as the server knows
// it: unlike _NET_WM_PID, which a client sets as it likes and many window
// managers leave off their check window. Only where the server numbers
// processes as we do (it names our own connection by our pid); a server
// outside our container counts in another numbering.
int serverKnownPid(xcb_connection_t* c, xcb_window_t window) {
    if (clientPid(c, xcb_get_setup(c)->resource_id_base) != int(::getpid()))
        return 0;
    return clientPid(c, window);
}

// The window manager's check window the root names, when that window names
// itself back (else it is stale, left by a window manager that ended).
std::optional<xcb_window_t> checkWindow(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check) {
    if (check == XCB_NONE)
        return std::nullopt;
    const std::optional<uint32_t> window = cardinal32(property(c, root, check, XCB_ATOM_WINDOW, 1));
    if (!window || *window == XCB_NONE || cardinal32(property(c, *window, check, XCB_ATOM_WINDOW, 1)) != window)
        return std::nullopt;
    return *window;
}

// The window manager's process: the owner of its check window.
int windowManagerPid(xcb_connection_t* c, xcb_window_t root, xcb_atom_t check, xcb_atom_t pidAtom) {
    const std::optional<xcb_window_t> window = checkWindow(c, root, check);
    if (!window)
        return 0;
    if (const int pid = serverKnownPid(c, *window); pid > 0)
        return pid;
    const std::optional<uint32_t> pid = cardinal32(property(c, *window, pidAtom, XCB_ATOM_CARDINAL, 1));
    return pid ? int(*pid) : 0;
}

QByteArray hostName() {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return QByteArray(host);
}

// The process on this machine whose client made the window; 0 for a window
// of another machine or one nobody can place. The server's word first: a
// program in a sandbox sets _NET_WM_PID in the sandbox's own numbering, Tk
// and Java windows set none, and any client may claim any number.
int windowPid(xcb_connection_t* c, xcb_window_t window, xcb_atom_t pidAtom, xcb_atom_t machineAtom,
              const QByteArray& host) {
    // A window shown from another machine speaks of none of our processes,
    // though the server sees the local end of its forwarding.
    QByteArray machine = property(c, window, machineAtom, XCB_ATOM_STRING, 64);
    if (const qsizetype nul = machine.indexOf('\0'); nul >= 0)
        machine.truncate(nul);
    if (!machine.isEmpty() && machine != host)
        return 0;
    if (const int pid = serverKnownPid(c, window); pid > 0)
        return pid;
    // A client the server cannot place (over TCP): its own word, when it
    // says it runs here.
    if (machine != host)
        return 0;
    const std::optional<uint32_t> pid = cardinal32(property(c, window, pidAtom, XCB_ATOM_CARDINAL, 1));
    return pid ? int(*pid) : 0;
}

QString windowTitle(xcb_connection_t* c, xcb_window_t window, xcb_atom_t netName, xcb_atom_t utf8) {
    // A title is shown on one line: a kilobyte is plenty.
    if (netName != XCB_NONE && utf8 != XCB_NONE)
        if (const auto name = propertyIfSet(c, window, netName, utf8, 256); name && !name->isEmpty())
            return QString::fromUtf8(*name);
    xcb_atom_t type = XCB_NONE;
    const QByteArray name =
        propertyIfSet(c, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 256, &type).value_or(QByteArray());
    return type == utf8 ? QString::fromUtf8(name) : QString::fromLatin1(name);
}

bool takesDeleteWindow(xcb_connection_t* c, xcb_window_t window, xcb_atom_t protocols, xcb_atom_t deleteWindow) {
    return protocols != XCB_NONE && deleteWindow != XCB_NONE &&
           atomList(property(c, window, protocols, XCB_ATOM_ATOM, 64)).contains(deleteWindow);
}

// The server's current time: the time stamp of a change to a property of a
// window of our own. The current-time constant when none comes back soon.
uint32_t serverTime(xcb_connection_t* c, xcb_window_t root) {
    const xcb_window_t w = xcb_generate_id(c);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c, 0, w, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      XCB_CW_EVENT_MASK, &events);
    xcb_change_property(c, XCB_PROP_MODE_APPEND, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, nullptr);
    xcb_flush(c);
    uint32_t time = XCB_CURRENT_TIME;
    // The server answers at once; the bound only keeps a stuck server from
    // holding the caller.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!xcb_connection_has_error(c)) {
        if (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            const bool ours = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                              reinterpret_cast<xcb_property_notify_event_t*>(e)->window == w;
            if (ours)
                time = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
            std::free(e);
            if (ours)
                break;
            continue;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            break;
        pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
        ::poll(&fd, 1, int(left));
    }
    xcb_destroy_window(c, w);
    xcb_flush(c);
    return time;
}

// Qt's own connection to the display the application shows on; none off X11.
xcb_connection_t* applicationConnection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

}  // namespace

std::optional<ClientWindows> x11ClientWindows() {
    xcb_connection_t* c = applicationConnection();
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
    const xcb_atom_t netName = atom(c, "_NET_WM_NAME");
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    if (clientList == XCB_NONE || pidAtom == XCB_NONE)
        return out;
    out.windowManagerPid = windowManagerPid(c, screen.data->root, atom(c, "_NET_SUPPORTING_WM_CHECK"), pidAtom);
    const QByteArray host = hostName();
    QHash<xcb_atom_t, QByteArray> names;
    // A window list of 64k windows is already absurd.
    const std::optional<QByteArray> windows =
        propertyIfSet(c, screen.data->root, clientList, XCB_ATOM_WINDOW, 65536);
    out.listed = windows.has_value();
    out.clients = clientPids(c);
    for (const xcb_window_t id : windowList(windows.value_or(QByteArray()))) {
        ClientWindow window;
        window.id = id;
        window.pid = windowPid(c, id, pidAtom, machineAtom, host);
        if (typeAtom != XCB_NONE)
            for (const xcb_atom_t type : atomList(property(c, id, typeAtom, XCB_ATOM_ATOM, 32)))
                window.types.append(atomName(c, type, names));
        window.title = windowTitle(c, id, netName, utf8);
        for (const QByteArray& name : property(c, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64).split('\0'))
            if (!name.isEmpty())
                window.classes.append(name);
        window.takesCloseRequest = takesDeleteWindow(c, id, protocols, deleteWindow);
        out.windows.append(window);
    }
    return out;
}

namespace {

// The first of a window's types that is a standard one; empty when it names
// none (a managed top-level without one is normal).
QByteArray standardType(const ClientWindow& window) {
    for (const QByteArray& type : window.types)
        if (type.startsWith("_NET_WM_WINDOW_TYPE_"))
            return type;
    return {};
}

}  // namespace

QSet<int> applicationWindowOwners(const ClientWindows& windows) {
    QSet<int> owners;
    for (const ClientWindow& window : windows.windows) {
        if (window.pid <= 1 || window.pid == windows.windowManagerPid)
            continue;
        const QByteArray type = standardType(window);
        if (window.types.isEmpty() || type == "_NET_WM_WINDOW_TYPE_NORMAL" || type == "_NET_WM_WINDOW_TYPE_DIALOG")
            owners.insert(window.pid);
    }
    return owners;
}

QSet<int> desktopPartOwners(const ClientWindows& windows) {
    QSet<int> owners;
    for (const ClientWindow& window : windows.windows) {
        const QByteArray type = standardType(window);
        if (window.pid > 1 && (type == "_NET_WM_WINDOW_TYPE_DESKTOP" || type == "_NET_WM_WINDOW_TYPE_DOCK"))
            owners.insert(window.pid);
    }
    return owners;
}

CloseRequest askToClose(xcb_connection_t* c, std::uint32_t window, int pid) {
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (!screen.data || pid <= 1 || window == XCB_NONE)
        return CloseRequest::notListed;
    const xcb_window_t root = screen.data->root;
    // Ids of windows that closed are handed out again: the window must still
    // be listed, and still be that process's.
    const QList<xcb_window_t> listed = windowList(property(c, root, atom(c, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 65536));
    if (!listed.contains(window) || windowPid(c, window, atom(c, "_NET_WM_PID"), atom(c, "WM_CLIENT_MACHINE"), hostName()) != pid)
        return CloseRequest::notListed;
    // Read first: the window manager's close of a window that takes no
    // WM_DELETE_WINDOW ends its program, which loses what it held.
    const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS");
    const xcb_atom_t deleteWindow = atom(c, "WM_DELETE_WINDOW");
    if (!takesDeleteWindow(c, window, protocols, deleteWindow))
        return CloseRequest::cannotAsk;
    const uint32_t time = serverTime(c, root);

    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    const xcb_atom_t close = atom(c, "_NET_CLOSE_WINDOW");
    const QList<xcb_atom_t> supported = atomList(property(c, root, atom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 4096));
    if (checkWindow(c, root, atom(c, "_NET_SUPPORTING_WM_CHECK")) && close != XCB_NONE && supported.contains(close)) {
        message.type = close;
        message.data.data32[0] = time;
        message.data.data32[1] = 2;  // from a pager: the person's own request
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&message));
        xcb_flush(c);
        return CloseRequest::throughWindowManager;
    }
    message.type = protocols;
    message.data.data32[0] = deleteWindow;
    message.data.data32[1] = time;
    xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(c);
    return CloseRequest::toTheWindow;
}

std::optional<QByteArray> x11WindowManagerName() {
    xcb_connection_t* c = applicationConnection();
    if (!c)
        return std::nullopt;
    return x11WindowManagerName(c);
}

QByteArray x11WindowManagerName(xcb_connection_t* c) {
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(c));
    if (!screen.data)
        return {};
    // Only a check window that names itself is the running window manager's:
    // one left behind by a window manager that ended names nothing.
    const std::optional<xcb_window_t> window = checkWindow(c, screen.data->root, atom(c, "_NET_SUPPORTING_WM_CHECK"));
    if (!window)
        return {};
    const xcb_atom_t utf8 = atom(c, "UTF8_STRING");
    if (utf8 == XCB_NONE)
        return {};
    return property(c, *window, atom(c, "_NET_WM_NAME"), utf8, 64);
}

void XcbDisconnect::operator()(xcb_connection_t* c) const { xcb_disconnect(c); }

XcbConnection connectToApplicationDisplay() {
    if (!qGuiApp || !qGuiApp->nativeInterface<QNativeInterface::QX11Application>())
        return {};
    XcbConnection c(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(c.get()))
        return {};
    return c;
}

}  // namespace platform
