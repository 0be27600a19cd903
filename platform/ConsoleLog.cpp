/*
 * Defines two logging categories that start at critical level and above.
 */
#include "platform/ConsoleLog.h"

Q_LOGGING_CATEGORY(twTrace, "tarnwick.trace", QtCriticalMsg)
Q_LOGGING_CATEGORY(twLibraries, "tarnwick.libraries", QtCriticalMsg)
