/*
 * Ties a control to a settings panel: asks the shared SystemSettings whether the panel can be
 * launched or opens it, and puts the outcome on the control as its enabled state, tooltip or error
 * property.
 */
#include "ui/SettingsLinks.h"

#include "ui/PlainText.h"

#include <QToolTip>
#include <QWidget>

namespace ui {

bool offerSettingsPanel(QWidget* control, platform::SettingsPanel panel) {
    const platform::SettingsLaunch launch = platform::SystemSettings::shared().launchFor(panel);
    control->setEnabled(launch.available());
    control->setToolTip(launch.available() ? QString() : launch.unavailableReason);
    return launch.available();
}

QString missingSettingsPanelReason(platform::SettingsPanel panel) {
    const platform::SettingsLaunch launch = platform::SystemSettings::shared().launchFor(panel);
    return launch.available() ? QString() : launch.unavailableReason;
}

bool openSettingsPanel(QWidget* control, platform::SettingsPanel panel) {
    const platform::SettingsOpenResult result = platform::SystemSettings::shared().open(panel);
    // Called on success too, so the empty text replaces an error left by an earlier click.
    showOpenError(control, result.started ? QString() : result.error);
    return result.started;
}

void showOpenError(QWidget* control, const QString& error) {
    control->setProperty("settingsError", error);
    if (!error.isEmpty()) {
        control->setToolTip(plainToolTip(error));
        // A tooltip set on a widget waits for hovering; this shows it at once, over the control's
        // centre.
        QToolTip::showText(control->mapToGlobal(control->rect().center()), plainToolTip(error), control);
    }
}

}  // namespace ui
