/*
 * Reads the group defaults anew on each call and keeps no copy here, so a caller that wants a
 * changed setting has to ask again.
 */
#include "modules/MenubarSettings.h"

#include "platform/Defaults.h"

namespace menubarsettings {

namespace {
bool read(const char* key, bool fallback) {
    return platform::Defaults::group().boolValue(QString::fromLatin1(key)).value_or(fallback);
}
}  // namespace

bool showClipboard() { return read("settings.menubar.showClipboard", true); }
bool showVaults() { return read("settings.menubar.showVaults", true); }
bool suggestCleanup() { return read("settings.menubar.suggestCleanupAfterAppRemoval", false); }

}  // namespace menubarsettings
