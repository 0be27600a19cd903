#pragma once

#include <QString>

// Keeps the menu-bar application registered as the person's login item, in
// line with "settings.menu.launchAtLogin".
class LoginItemManager final {
public:
    static LoginItemManager& shared();

    const QString helperBundleID = QStringLiteral("com.quelvo.Tarnwick.Menubar");

    void setEnabled(bool enabled);
    void syncFromSettings();

private:
    LoginItemManager() = default;
};
