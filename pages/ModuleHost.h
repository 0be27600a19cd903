#pragma once

#include "modules/BarModule.h"

#include <QObject>

#include <functional>

class DockedSidebarController;
class QWidget;

// The two docked cards of the Privacy page that belong to no module.
enum class ExtraCard { appNetworkMonitor, browserCleanup };

// What the main window offers the pages it hosts: the docked card and the
// view model of every module, for as long as the window lives, and the
// module pages themselves. Section hubs use it to build their cards.
class ModuleHost {
public:
    virtual ~ModuleHost() = default;

    // The window's card of the module (null for `browser`).
    virtual DockedSidebarController* card(BarModule module) const = 0;
    virtual DockedSidebarController* extraCard(ExtraCard which) const = 0;
    // The view model the window keeps for the module; null when the module's
    // page makes its own.
    virtual QObject* viewModel(BarModule module) const = 0;
    // Builds the module's page for `card`; its close action dismisses that
    // card. Null for `browser`.
    virtual QWidget* buildModulePage(BarModule module, DockedSidebarController* card) const = 0;
    // Hides every shown card, then opens the module in its card.
    virtual void openModule(BarModule module) = 0;
};
