#pragma once

#include "modules/PendingUninstallPayload.h"

#include <QList>
#include <QObject>

#include <functional>

// What the main window needs of the Leftovers view model to carry out the
// menu-bar application's scan-leftovers request. The Leftovers view model
// implements it; the window finds it as the view model of the leftovers row
// of its page table.
class LeftoversRequestTarget {
public:
    virtual ~LeftoversRequestTarget() = default;

    // A Leftovers scan is running (stage `scanning`).
    virtual bool isScanning() const = 0;
    // scanMode = uninstallTargets(items).
    virtual void setUninstallTargets(const QList<PendingUninstallItem>& items) = 0;
    // Starts the targeted scan of exactly these applications.
    virtual void startTargetedScan(const QList<PendingUninstallItem>& items) = 0;
    // Calls `fn` once, on the GUI thread, when the running scan has ended
    // (finished, failed or cancelled), unless `context` is gone by then.
    virtual void whenScanEnds(QObject* context, std::function<void()> fn) = 0;
};
