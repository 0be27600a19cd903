#pragma once
// Grüße: the header that every user of the shared precompiled header sees.
#include "inner.h"

inline int checkGreeting() { return TW_CHECK_INNER + 40; }
