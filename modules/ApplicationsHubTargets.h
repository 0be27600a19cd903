#pragma once

#include <QObject>

#include <functional>

// What the Applications page needs of view models that are not built yet.
// The window hands the page its view models (ModuleHost::viewModel); the
// page finds these interfaces on them with dynamic_cast and does without
// them while a module has no view model.

// The uninstaller: the usage chart's four counts, and its first scan, started
// with the update check.
class UninstallerHubTarget {
public:
    virtual ~UninstallerHubTarget() = default;
    virtual int unusedAppStoreCount() const = 0;
    virtual int unusedOtherCount() const = 0;
    virtual int usedAppStoreCount() const = 0;
    virtual int usedOtherCount() const = 0;
    // Checks folder access and, when granted, scans unless a list is loaded.
    virtual void refreshAccessAndScan(bool force) = 0;
    // Calls fn on the GUI thread whenever the list, its details or the
    // stage change, while context lives.
    virtual void observeCounts(QObject* context, std::function<void()> fn) = 0;
};

// The update checker: its update count for the card's badge, and its first
// check, started when the main window's content is first shown.
class UpdateCheckHubTarget {
public:
    virtual ~UpdateCheckHubTarget() = default;
    virtual int updateCount() const = 0;
    // Checks folder access and, when granted, starts the update check.
    virtual void refreshAccessAndScan() = 0;
    // Calls fn on the GUI thread whenever the count changes, while context lives.
    virtual void observeUpdateCount(QObject* context, std::function<void()> fn) = 0;
};

// The installers finder and the plug-ins manager: when their docked card
// hides, a scan that has not produced results is stopped (the installers
// finder also returns to its landing stage); results stay.
class HideResetHubTarget {
public:
    virtual ~HideResetHubTarget() = default;
    virtual void stopUnlessShowingResults() = 0;
};
