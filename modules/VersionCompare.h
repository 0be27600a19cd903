#pragma once

#include <QString>

// The one comparison of version strings ("2.10.1" against "2.9"): both split
// at "." with empty parts dropped, each part read as a signed decimal integer
// (an optional "+" or "-", then ASCII digits only; anything else, or a value
// outside 64 bits, counts as 0), a missing part counting as 0. The first
// differing position decides. Returns -1, 0 or 1.
int compareVersions(const QString& a, const QString& b);
