#pragma once

#include <QByteArray>

namespace platform {

// True while a thread of this process carries that name (as the system
// keeps it: at most 15 bytes, longer names cut there).
bool processHasThreadNamed(const QByteArray& name);

}  // namespace platform
