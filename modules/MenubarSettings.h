#pragma once

// How the menu-bar application reads the menu settings that the main
// application's Menu page stores. While a key has never been written the
// menu-bar application falls back: the clipboard and the vaults show (as the
// page shows them), the cleanup suggestion stays off until chosen.
namespace menubarsettings {

bool showClipboard();   // "settings.menubar.showClipboard", absent: on
bool showVaults();      // "settings.menubar.showVaults", absent: on
bool suggestCleanup();  // "settings.menubar.suggestCleanupAfterAppRemoval", absent: off

}  // namespace menubarsettings
