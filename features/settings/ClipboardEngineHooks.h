#pragma once

#include "features/settings/SettingsServices.h"

namespace settings {

// Whether storing `option` would remove records of the shared clipboard
// history: by the same rule the pruning applies, favourites never counted.
bool retentionWouldRemoveRecords(RetentionOption option);

// The Menu page's hooks over the shared clipboard history: the check above,
// pruning and clearing (which tell the menu-bar application themselves).
ClipboardHooks engineClipboardHooks();

}  // namespace settings
