#pragma once

// libtiff prints its warnings and errors to standard error itself unless it
// is given handlers, and Qt's TIFF reader gives it none: a damaged or hostile
// TIFF would write to the terminal of whoever started the app. This sends
// them to a sink of the caller's instead. Header-only and free of Qt, for
// the image decoder module of the scan as for platform/.
//
// libtiff comes in with Qt's TIFF reader, so the handlers are set once a
// reader for a TIFF exists, before it reads; libtiff's handlers are the
// process's, and setting them again is harmless.

#include <cstdarg>
#include <cstdio>

#include <dlfcn.h>

namespace platform {

using LibraryMessageSink = void (*)(const char* text);

namespace libtiff_messages {

inline LibraryMessageSink& sink() {
    static LibraryMessageSink s = nullptr;
    return s;
}

inline void handle(const char* module, const char* format, va_list arguments) {
    char text[1024];
    int length = module && *module ? std::snprintf(text, sizeof text, "%s: ", module) : 0;
    if (length < 0 || length >= int(sizeof text))
        length = 0;
    std::vsnprintf(text + length, sizeof text - size_t(length), format, arguments);
    if (const LibraryMessageSink s = sink())
        s(text);
}

}  // namespace libtiff_messages

// Sends libtiff's messages to `sink` when libtiff is in the process; false
// when it is not (yet).
inline bool routeLibtiffMessages(LibraryMessageSink sink) {
    void* library = ::dlopen("libtiff.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        library = ::dlopen("libtiff.so.5", RTLD_LAZY | RTLD_NOLOAD);
    if (!library)
        return false;
    using Handler = void (*)(const char*, const char*, va_list);
    using SetHandler = Handler (*)(Handler);
    const auto setWarning = reinterpret_cast<SetHandler>(::dlsym(library, "TIFFSetWarningHandler"));
    const auto setError = reinterpret_cast<SetHandler>(::dlsym(library, "TIFFSetErrorHandler"));
    libtiff_messages::sink() = sink;
    if (setWarning)
        setWarning(libtiff_messages::handle);
    if (setError)
        setError(libtiff_messages::handle);
    ::dlclose(library);  // only the reference taken above: Qt's reader keeps it loaded
    return setWarning && setError;
}

}  // namespace platform
