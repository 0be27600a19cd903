#pragma once

#include "app/window/ModulePages.h"
#include "modules/LeftoversRequestTarget.h"

#include <QList>
#include <QObject>

class QWidget;

// Pages that stand in until a module or a section hub lands: they name the
// module or section, and the hubs already open every one of their modules
// in its real docked card.

// A module page: the module's symbol and title, a line saying it is not
// ready, and a Close button that runs the page's close action.
QWidget* buildPlaceholderModulePage(const ModulePageContext& context);

// A section page with one card per module of the section.
QWidget* buildPlaceholderOverview(ModuleHost& host);
QWidget* buildPlaceholderCleanup(ModuleHost& host);
QWidget* buildPlaceholderOptimize(ModuleHost& host);
QWidget* buildPlaceholderPrivacy(ModuleHost& host);
QWidget* buildPlaceholderApplications(ModuleHost& host);
QWidget* buildPlaceholderFiles(ModuleHost& host);

// A one-line description of what the module does, shown on hub cards.
QString moduleSummary(BarModule module);

// Stands in for the Leftovers view model until it lands: never scanning; it
// keeps the applications it was last asked to scan.
class LeftoversStandIn final : public QObject, public LeftoversRequestTarget {
    Q_OBJECT
public:
    using QObject::QObject;
    bool isScanning() const override { return false; }
    void setUninstallTargets(const QList<PendingUninstallItem>& items) override { targets_ = items; }
    void startTargetedScan(const QList<PendingUninstallItem>& items) override { scanned_ = items; }
    void whenScanEnds(QObject*, std::function<void()> fn) override { fn(); }
    const QList<PendingUninstallItem>& targets() const { return targets_; }

private:
    QList<PendingUninstallItem> targets_, scanned_;
};
