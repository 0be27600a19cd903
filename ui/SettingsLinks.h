#pragma once

#include "platform/SystemSettings.h"

class QString;
class QWidget;

namespace ui {

// A control that leads into the desktop's settings. Where the desktop has no
// such panel it is disabled and its tooltip says why; true when it has one.
bool offerSettingsPanel(QWidget* control, platform::SettingsPanel panel);
// Why the desktop has no such panel; empty when it has one.
QString missingSettingsPanelReason(platform::SettingsPanel panel);

// Opens the panel for a click on the control. A launch that fails (or a panel
// that is missing) is said at the control, as a tooltip shown there and kept
// in its "settingsError" property; true only when a program was started.
bool openSettingsPanel(QWidget* control, platform::SettingsPanel panel);
// Says at the control why a click opened nothing (an empty error clears it),
// as openSettingsPanel does.
void showOpenError(QWidget* control, const QString& error);

}  // namespace ui
