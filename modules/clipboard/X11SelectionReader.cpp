/*
 * Lists the formats the X11 clipboard owner offers and fetches their bytes with plain xcb calls,
 * up to a byte cap. formats() and read() both open the connection on demand, let convert() ask the
 * owner to store its answer as a property on a private window, and then fetch that property with
 * getProperty(). A property of type INCR goes to readIncremental(), which takes piece after piece
 * until an empty one. Waits for the owner's events run through waitForEvent(), which drops what
 * does not match, so requests have to follow one another. formats() also fills the name map that
 * read() consults for aliased formats.
 */
#include "modules/clipboard/X11SelectionReader.h"

#include <QElapsedTimer>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xproto.h>

namespace clipboard {

namespace {

// Property reads are fetched in pieces of this many bytes.
constexpr quint32 pieceBytes = 1 << 20;

using EventMatch = std::function<bool(const xcb_generic_event_t*)>;

// Waits for the first event that matches, up to the timeout; others are
// dropped (this connection has no other use for them).
bool waitForEvent(xcb_connection_t* c, const EventMatch& match, int timeoutMs) {
    QElapsedTimer waited;
    waited.start();
    const int fd = xcb_get_file_descriptor(c);
    for (;;) {
        // The queue is drained before poll(): xcb may have read events off the socket while it
        // waited for a reply, and poll() would not wake for those. Each event is freed right after
        // the match, so a match has to copy out what it needs.
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
            const bool hit = match(e);
            std::free(e);
            if (hit)
                return true;
        }
        if (xcb_connection_has_error(c))
            return false;
        const qint64 left = timeoutMs - waited.elapsed();
        if (left <= 0)
            return false;
        // The result is not looked at: after a timeout or an interrupted wait the loop checks the
        // queue, the connection and the time left again.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, int(left));
    }
}

struct PropertyReply {
    quint32 type = 0;
    // Bytes of the property that lie beyond the piece returned; 0 means the end was reached.
    quint32 bytesAfter = 0;
    QByteArray value;
};

// One piece of a property: `lengthBytes` from `offsetBytes` (a multiple of 4).
std::optional<PropertyReply> getProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, bool remove,
                                         quint32 offsetBytes, quint32 lengthBytes) {
    // The protocol counts offset and length in units of 4 bytes. The length is rounded up, so
    // asking for 5 bytes requests 2 units and may bring 8; callers that need an exact head cut it
    // themselves. With remove set, the server deletes the property only when this read reaches its
    // end.
    auto cookie = xcb_get_property(c, remove, w, property, XCB_GET_PROPERTY_TYPE_ANY, offsetBytes / 4,
                                   (lengthBytes + 3) / 4);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(c, cookie, nullptr);
    if (!reply)
        return std::nullopt;
    PropertyReply out;
    out.type = reply->type;
    out.bytesAfter = reply->bytes_after;
    const int n = xcb_get_property_value_length(reply);
    if (n > 0)
        out.value = QByteArray(static_cast<const char*>(xcb_get_property_value(reply)), n);
    std::free(reply);
    return out;
}

FormatRead tooLarge(QByteArray head, std::optional<qint64> size) {
    FormatRead r;
    r.status = FormatRead::Status::tooLarge;
    r.data = std::move(head);
    r.size = size;
    return r;
}

}  // namespace

// Only notes the display name; no connection is opened until formats() or read() runs.
std::unique_ptr<X11SelectionReader> X11SelectionReader::make() {
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return nullptr;
    return std::unique_ptr<X11SelectionReader>(new X11SelectionReader(display));
}

X11SelectionReader::X11SelectionReader(QByteArray display) : display_(std::move(display)) {}

X11SelectionReader::~X11SelectionReader() {
    if (c_) {
        if (window_)
            xcb_destroy_window(c_, window_);
        xcb_disconnect(c_);  // an abandoned transfer ends with the connection
    }
}

// Tried once: after a failure failed_ stays set and later calls return false at once, without
// connecting again.
bool X11SelectionReader::connect() {
    if (c_ || failed_)
        return c_ && !failed_;
    int screenIndex = 0;
    c_ = xcb_connect(display_.constData(), &screenIndex);
    if (!c_ || xcb_connection_has_error(c_)) {
        failed_ = true;
        return false;
    }
    // xcb_connect gives the screen as a number, so the list is walked that many steps to reach its
    // root window.
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c_));
    for (int i = 0; i < screenIndex && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        failed_ = true;
        return false;
    }
    window_ = xcb_generate_id(c_);
    // Without this mask the server would send no PropertyNotify events, and waitForNewValue()
    // would time out on every incremental piece.
    const quint32 mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    clipboard_ = atom("CLIPBOARD");
    incr_ = atom("INCR");
    if (!clipboard_ || !incr_) {
        failed_ = true;
        return false;
    }
    return true;
}

// A round trip to the server that creates the atom when it does not exist yet. 0 is no valid atom,
// so it stands for failure.
quint32 X11SelectionReader::atom(const QByteArray& name) {
    auto cookie = xcb_intern_atom(c_, 0, quint16(name.size()), name.constData());
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c_, cookie, nullptr);
    if (!reply)
        return 0;
    const quint32 a = reply->atom;
    std::free(reply);
    return a;
}

bool X11SelectionReader::convert(quint32 target, quint32* property) {
    // A fresh property per request: the pieces of an abandoned transfer can
    // never be taken for the answer to the next one.
    *property = atom("TW_SELECTION_" + QByteArray::number(++properties_));
    if (!*property)
        return false;
    xcb_convert_selection(c_, window_, clipboard_, target, *property, XCB_CURRENT_TIME);
    // waitForEvent() does not flush, so a request still in the output buffer would never reach the
    // owner.
    xcb_flush(c_);
    bool granted = false;
    const quint32 wanted = *property;
    const bool answered = waitForEvent(
        c_,
        [&](const xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                return false;
            const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(e);
            if (n->requestor != window_ || n->selection != clipboard_ || n->target != target)
                return false;
            // A late answer to an earlier request names its own property.
            if (n->property != XCB_ATOM_NONE && n->property != wanted)
                return false;
            // A refusal names no property. It still ends the wait, so the caller learns of it
            // without sitting out the timeout.
            granted = n->property == wanted;
            return true;
        },
        answerTimeoutMs);
    return answered && granted;
}

bool X11SelectionReader::waitForNewValue(quint32 property) {
    return waitForEvent(
        c_,
        [&](const xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                return false;
            const auto* n = reinterpret_cast<const xcb_property_notify_event_t*>(e);
            // Deleting a property raises the same event with another state, so only new values
            // count. The notice for the INCR property itself was dropped while convert() waited
            // for its answer, as the owner stores the property before it answers.
            return n->window == window_ && n->atom == property && n->state == XCB_PROPERTY_NEW_VALUE;
        },
        answerTimeoutMs);
}

QStringList X11SelectionReader::formats() {
    QStringList out;
    quint32 property = 0;
    if (!connect() || !convert(atom("TARGETS"), &property))
        return out;
    // A list of atoms: small, but read with a cap all the same.
    auto reply = getProperty(c_, window_, property, true, 0, 64 * 1024);
    if (!reply || reply->value.size() % 4 != 0)
        return out;
    // All names are requested before the first reply is awaited, so a long list costs about one
    // round trip instead of one for each atom.
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (qsizetype i = 0; i + 4 <= reply->value.size(); i += 4) {
        quint32 a = 0;
        std::memcpy(&a, reply->value.constData() + i, 4);
        cookies.push_back(xcb_get_atom_name(c_, a));
    }
    QStringList names;
    for (auto cookie : cookies) {
        xcb_get_atom_name_reply_t* name = xcb_get_atom_name_reply(c_, cookie, nullptr);
        if (!name)
            continue;
        names.append(QString::fromLatin1(xcb_get_atom_name_name(name), xcb_get_atom_name_name_length(name)));
        std::free(name);
    }
    for (const QString& n : names) {
        if (out.contains(n))
            continue;
        out.append(n);
        // Owners outside Qt offer UTF-8 text only under its X name.
        if (n == QLatin1String("UTF8_STRING") && !names.contains(QStringLiteral("text/plain;charset=utf-8"))) {
            out.append(QStringLiteral("text/plain;charset=utf-8"));
            // Lets read() turn the MIME name back into the target the owner knows. The entry
            // exists only in the reader whose formats() ran.
            targetFor_.insert(QStringLiteral("text/plain;charset=utf-8"), "UTF8_STRING");
        }
    }
    return out;
}

FormatRead X11SelectionReader::read(const QString& format, qint64 maxBytes, qint64 headBytes) {
    if (!connect())
        return {};
    const quint32 target = atom(targetFor_.value(format, format.toLatin1()));
    quint32 property = 0;
    if (!target || !convert(target, &property))
        return {};
    // The size first, without the data.
    auto first = getProperty(c_, window_, property, false, 0, 0);
    if (!first)
        return {};
    if (first->type == incr_) {
        auto bound = getProperty(c_, window_, property, false, 0, 4);
        quint32 lower = 0;
        if (bound && bound->value.size() >= 4)
            std::memcpy(&lower, bound->value.constData(), 4);
        return readIncremental(property, lower, maxBytes, headBytes);
    }
    const qint64 size = first->bytesAfter;
    if (size > maxBytes) {
        QByteArray head;
        // The reply can run up to 3 bytes past headBytes because of the rounding, hence the cut.
        if (headBytes > 0)
            if (auto piece = getProperty(c_, window_, property, false, 0, quint32(std::min<qint64>(headBytes, size))))
                head = piece->value.left(headBytes);
        xcb_delete_property(c_, window_, property);
        xcb_flush(c_);
        return tooLarge(std::move(head), size);
    }
    QByteArray data;
    data.reserve(size);
    quint32 offset = 0;
    for (;;) {
        // The offset has to stay a multiple of 4, which holds because each piece but the last is a
        // full 1 MiB. A property of 2.5 MiB is read at 0, 1 MiB and 2 MiB, and the last piece
        // reports nothing after it.
        auto piece = getProperty(c_, window_, property, false, offset, pieceBytes);
        if (!piece)
            return {};
        data.append(piece->value);
        offset += quint32(piece->value.size());
        // An empty piece ends the loop too, as the offset would no longer advance.
        if (piece->bytesAfter == 0 || piece->value.isEmpty() || data.size() > maxBytes)
            break;
    }
    xcb_delete_property(c_, window_, property);
    xcb_flush(c_);
    if (data.size() > maxBytes)
        return tooLarge(data.left(headBytes), size);
    FormatRead r;
    r.status = FormatRead::Status::data;
    r.data = std::move(data);
    return r;
}

FormatRead X11SelectionReader::readIncremental(quint32 property, qint64 lowerBound, qint64 maxBytes,
                                               qint64 headBytes) {
    // The owner tells a lower bound of the size; past the cap with no head
    // wanted, the transfer is not even started.
    if (lowerBound > maxBytes && headBytes <= 0) {
        xcb_flush(c_);
        return tooLarge({}, lowerBound);
    }
    // Deleting the INCR property asks for the first piece.
    xcb_delete_property(c_, window_, property);
    xcb_flush(c_);
    QByteArray data;
    if (lowerBound > 0 && lowerBound <= maxBytes)
        data.reserve(qsizetype(lowerBound));  // owners tell the whole size as the bound
    for (;;) {
        // The timeout starts anew for each piece, so a long transfer may take far longer in total.
        // When one piece fails to come, those already received are dropped.
        if (!waitForNewValue(property))
            return {};
        // One byte more than the cap is enough to prove the transfer too large. Reading a piece to
        // its end also deletes it, which is the owner's signal to send the next.
        auto piece = getProperty(c_, window_, property, true, 0, quint32(std::min<qint64>(maxBytes + 1, 0x7fffffff)));
        xcb_flush(c_);
        if (!piece)
            return {};
        if (piece->value.isEmpty())
            break;  // the end of the transfer
        appendPiece(data, piece->value, maxBytes);
        if (data.size() > maxBytes || lowerBound > maxBytes) {
            // Abandoned: the owner gives up once we stop asking.
            const qint64 known = std::max<qint64>(lowerBound, data.size());
            // The size is the larger of the owner's bound and what arrived. With a cap of 100, a
            // bound of 500 and a first piece of 60 bytes, 500 is reported; with a bound of 0 no
            // size is given.
            return tooLarge(data.left(headBytes), lowerBound > 0 ? std::optional<qint64>(known) : std::nullopt);
        }
    }
    FormatRead r;
    r.status = FormatRead::Status::data;
    r.data = std::move(data);
    return r;
}

}  // namespace clipboard
