#pragma once

// Real keys and Qt's accessibility bridge. While a client listens on the
// accessibility bus, the bridge holds back every key event a window of the
// program gets, asks the registry whether a screen reader takes it, and keeps
// a copy that it hands to that window when the answer comes. A copy whose
// window is gone by then is dropped and never freed, and so is every copy
// still waiting when the program ends: the sanitizer reports both as leaks,
// and a real key would have been lost.
//
// The ledger makes every real key (walkinput::key) come back only once its
// press and its release have reached Qt and been answered, so a test never
// ends with a key in flight, and it tells of any key whose window went
// before its answer came. It waits for what happened (a mark the X server
// puts behind the key, the copies the bridge hands on), never for a time,
// and deletes nothing meanwhile: a window a key was for lives on until its
// answer comes.

#include <QStringList>

namespace keyledger {

// Once the application exists, before the first real key.
void install();

// What went wrong since the last call: keys whose window was gone before
// their answer came, and keys the bridge held that were never answered.
// Empty when every key was answered in time.
QStringList takeProblems();

}  // namespace keyledger
