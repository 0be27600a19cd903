#pragma once

#include "modules/clipboard/Pasteboard.h"

#include <QByteArray>
#include <QHash>

#include <memory>
#include <optional>

struct xcb_connection_t;

namespace clipboard {

// Reads the X11 CLIPBOARD selection over a connection of its own (opened on
// first use, on the reading thread), so Qt's connection and the GUI thread
// are never involved. Sizes are learned before the transfer: a property too
// large for the cap is not fetched beyond its head, and an incremental
// (INCR) transfer is abandoned as soon as it passes the cap. Every wait for
// the owner is bounded.
class X11SelectionReader final : public PasteboardReader {
public:
    // Nothing when no X display is named.
    static std::unique_ptr<X11SelectionReader> make();
    ~X11SelectionReader() override;
    X11SelectionReader(const X11SelectionReader&) = delete;
    X11SelectionReader& operator=(const X11SelectionReader&) = delete;

    QStringList formats() override;
    FormatRead read(const QString& format, qint64 maxBytes, qint64 headBytes) override;

    // How long the owner may take to answer one request (a large text takes
    // an owner a while to convert) or to send one chunk. This is a worker's
    // wait, never the GUI thread's.
    static constexpr int answerTimeoutMs = 5000;

private:
    explicit X11SelectionReader(QByteArray display);
    bool connect();
    quint32 atom(const QByteArray& name);
    // Asks the owner for target into a fresh property; false when it refused
    // or did not answer in time. The property is set in *property.
    bool convert(quint32 target, quint32* property);
    // Waits for a property of our window to get a new value.
    bool waitForNewValue(quint32 property);
    FormatRead readIncremental(quint32 property, qint64 lowerBound, qint64 maxBytes, qint64 headBytes);

    QByteArray display_;
    xcb_connection_t* c_ = nullptr;
    quint32 window_ = 0;
    quint32 clipboard_ = 0;
    quint32 incr_ = 0;
    int properties_ = 0;
    bool failed_ = false;
    // MIME names the owner offers under another target name.
    QHash<QString, QByteArray> targetFor_;
};

}  // namespace clipboard
