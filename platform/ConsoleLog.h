#pragma once

#include <QLoggingCategory>

// The apps' own console categories, both off by default so a normal start
// prints nothing. Turn them on with QT_LOGGING_RULES, e.g.
// "tarnwick.trace.debug=true;tarnwick.libraries.warning=true".
// tarnwick.trace: developer traces of view models (scan starts, stage changes).
Q_DECLARE_LOGGING_CATEGORY(twTrace)
// tarnwick.libraries: what the decoders and media back ends complain about.
Q_DECLARE_LOGGING_CATEGORY(twLibraries)
