#include "ui/LibraryLogging.h"

#include "platform/ConsoleLog.h"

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

}  // namespace

void ui::routeLibraryMessages() {
    Poppler::setDebugErrorFunction(popplerMessage, QVariant());
    av_log_set_callback(avMessage);
    // The multimedia back ends warn about codecs and devices a desktop may
    // lack; QT_LOGGING_RULES still overrides this.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.multimedia*.warning=false\n"
                                                    "qt.multimedia*.info=false\n"
                                                    "qt.multimedia*.debug=false"));
}
