#pragma once

#include "modules/BarModule.h"

#include <QObject>

#include <optional>

// The main application's mailbox of requests from the menu-bar application.
// The request observers set a value; the main window carries the request out
// and resets it. Lives on the GUI thread; a signal fires only when a value
// actually changes, so a repeated request before the reset is one change.
class CommandCenter final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool openSettings READ openSettings WRITE setOpenSettings NOTIFY openSettingsChanged)
    Q_PROPERTY(bool openAbout READ openAbout WRITE setOpenAbout NOTIFY openAboutChanged)
    Q_PROPERTY(bool requestScanLeftovers READ requestScanLeftovers WRITE setRequestScanLeftovers NOTIFY
                   requestScanLeftoversChanged)
public:
    static CommandCenter& shared();

    CommandCenter() = default;
    CommandCenter(const CommandCenter&) = delete;
    CommandCenter& operator=(const CommandCenter&) = delete;

    std::optional<BarModule> pendingOpenModule() const { return pendingOpenModule_; }
    bool openSettings() const { return openSettings_; }
    bool openAbout() const { return openAbout_; }
    bool requestScanLeftovers() const { return requestScanLeftovers_; }

    void setPendingOpenModule(std::optional<BarModule> module);
    void setOpenSettings(bool value);
    void setOpenAbout(bool value);
    void setRequestScanLeftovers(bool value);

signals:
    void pendingOpenModuleChanged();
    void openSettingsChanged();
    void openAboutChanged();
    void requestScanLeftoversChanged();

private:
    std::optional<BarModule> pendingOpenModule_;
    bool openSettings_ = false;
    bool openAbout_ = false;
    bool requestScanLeftovers_ = false;
};
