#include "ui/LibraryLogging.h"

#include "platform/ConsoleLog.h"
#include "platform/LazyLibrary.h"

#include <poppler-qt6.h>

extern "C" {
#include <libavutil/log.h>
}

#include <QLoggingCategory>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace {

void popplerMessage(const QString& message, const QVariant&) {
    qCWarning(twLibraries).noquote() << "[poppler]" << message;
}

void avMessage(void* avcl, int level, const char* fmt, va_list vl) {
    // Only errors are worth a line; the level check of the default callback
    // is ours to do once a callback is installed.
    if (level > AV_LOG_ERROR || level > av_log_get_level())
        return;
    if (!twLibraries().isWarningEnabled())
        return;
    char line[1024];
    int prefix = 1;
    av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &prefix);
    qCWarning(twLibraries).noquote() << "[libav]" << QString::fromUtf8(line).trimmed();
}

// Notices of the media, image and desktop libraries that Qt prints without a
// category of their own: a machine without a sound device or keyring is not
// at fault, and a damaged picture is the picture's fault (Qt's PNG reader
// passes on what libpng says; the caller learns of the failure from the read
// itself; Qt's painting says so of a drawing's shape or text past what it
// draws). They go to tarnwick.libraries like the rest.
bool isLibraryNotice(const QString& message) {
    static const char* const starts[] = {"No audio device detected", "PulseAudio", "pulseaudio",
                                         "QSoundEffect", "Failed to connect to PulseAudio",
                                         "libpng error: ", "libpng warning: ",
                                         "Polygon too complex for filling.",
                                         "QTextLayout: text too long, truncated."};
    for (const char* start : starts)
        if (message.startsWith(QLatin1String(start)))
            return true;
    return false;
}

// libpng prints its errors to standard error itself unless it is given an
// error function, and Qt's PNG reader gives it only a warning function. The
// png_set_error_fn below takes the reader's call (this program's definition
// comes before libpng's) and puts in this one where none was given: it says
// the same to tarnwick.libraries and then ends the decode as libpng's own
// does, so the reader still learns of the failure.
using PngMessageFn = void (*)(void*, const char*);
std::atomic<bool> routePngErrors{false};

[[noreturn]] void pngError(void* png, const char* message) {
    qCWarning(twLibraries).noquote() << "[libpng]" << message;
    using Longjmp = void (*)(void*, int);
    static const auto longjmpTo = reinterpret_cast<Longjmp>(::dlsym(RTLD_DEFAULT, "png_longjmp"));
    if (longjmpTo)
        longjmpTo(png, 1);  // back to the reader's setjmp; aborts when it set none, as libpng does
    std::abort();
}

QtMessageHandler& previousHandler() {
    static QtMessageHandler previous = nullptr;
    return previous;
}

void passOn(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (QtMessageHandler previous = previousHandler())
        previous(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

// Qt's image readers say under these categories why they refused a picture
// (one past the allocation limit) or what they found damaged in it (a JPEG's
// scans out of order, a colour profile it cannot use, an SVG's missing
// paint): the caller learns of a failure from the read.
bool isImageReaderNotice(const QMessageLogContext& context) {
    if (!context.category)
        return false;
    for (const char* category : {"qt.gui.imageio", "qt.gui.icc", "qt.svg"}) {
        const std::size_t length = std::strlen(category);
        if (std::strncmp(context.category, category, length) == 0
            && (context.category[length] == '\0' || context.category[length] == '.'))
            return true;
    }
    return false;
}

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg && (isLibraryNotice(message) || isImageReaderNotice(context))) {
        // Passed on directly: through qCWarning it would come back here.
        if (twLibraries().isWarningEnabled()) {
            const QMessageLogContext routed(context.file, context.line, context.function, twLibraries().categoryName());
            passOn(QtWarningMsg, routed, message);
        }
        return;
    }
    passOn(type, context, message);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void png_set_error_fn(void* png, void* errorPointer,
                                                                        PngMessageFn errorFn, PngMessageFn warningFn) {
    using SetErrorFn = void (*)(void*, void*, PngMessageFn, PngMessageFn);
    static const auto libpngOwn = reinterpret_cast<SetErrorFn>(::dlsym(RTLD_NEXT, "png_set_error_fn"));
    if (!libpngOwn)
        return;  // no libpng in the process: nobody holds a png struct
    if (!errorFn && routePngErrors.load(std::memory_order_relaxed))
        errorFn = pngError;
    libpngOwn(png, errorPointer, errorFn, warningFn);
}

void ui::routeLibraryMessages() {
    routePngErrors = true;
    static bool installed = false;
    if (!installed) {
        installed = true;
        previousHandler() = qInstallMessageHandler(filterMessage);
    }
    // Each as its library comes in: the apps open these on first use.
    platform::whenLibraryOpens("libpoppler-qt6.so", [] { Poppler::setDebugErrorFunction(popplerMessage, QVariant()); });
    platform::whenLibraryOpens("libavutil.so", [] { av_log_set_callback(avMessage); });
    // The multimedia back ends warn about codecs and devices a desktop may
    // lack; QT_LOGGING_RULES still overrides this.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia*.warning=false\n"
                                                    "qt.multimedia*.info=false\n"
                                                    "qt.multimedia*.debug=false"));
}
