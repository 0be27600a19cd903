#pragma once

#include "helper/HelperConfig.h"

#include <QString>

class HelperImpl;

// The helper's listening socket and its connections. Each connection
// carries one request and gets one reply; connections are served on
// threads of their own, so a slow or silent client holds up nobody else.
class HelperListener final {
public:
    HelperListener(const HelperImpl& service, HelperConfig config);
    ~HelperListener();
    HelperListener(const HelperListener&) = delete;
    HelperListener& operator=(const HelperListener&) = delete;

    // Binds the socket (replacing a stale socket, never anything else) and
    // lets everyone connect; who may ask is checked per connection.
    bool listen(QString* error);
    // Accepts connections for ever.
    [[noreturn]] void run();

    // One connection from start to end: the check of who connected, the
    // go-ahead, the request and who wrote it, the authority for a change,
    // and the reply. The caller closes the descriptor.
    void serve(int fd) const;

    // A path as the password prompt shows it: characters that would lay
    // out the prompt become "?", and one too long keeps its folder and the
    // start and end of its name, the middle elided.
    static QString shownPath(QString item);

private:
    const HelperImpl& service_;
    HelperConfig config_;
    int listenFd_ = -1;
};
