#pragma once

#include <QStringView>

namespace platform {

// Whether the whole text matches the pattern, where "*" stands for any run
// of characters (none too) and every other character, "?" included, for
// itself, case counting. Linear in practice: one back-track point, no
// recursion, so a hostile pattern of many stars costs no more than a scan.
bool wildcardMatch(QStringView pattern, QStringView text);

}  // namespace platform
