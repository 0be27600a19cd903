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

#include <cstdio>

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
// itself). They go to tarnwick.libraries like the rest.
bool isLibraryNotice(const QString& message) {
    static const char* const starts[] = {"No audio device detected", "PulseAudio", "pulseaudio",
                                         "QSoundEffect", "Failed to connect to PulseAudio",
                                         "libpng error: ", "libpng warning: "};
    for (const char* start : starts)
        if (message.startsWith(QLatin1String(start)))
            return true;
    return false;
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

void filterMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg && isLibraryNotice(message)) {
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

void ui::routeLibraryMessages() {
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
