#pragma once

#include "pages/ModuleHost.h"
#include "pages/ModulePageContext.h"
#include "modules/SidebarItem.h"
#include "modules/BarModule.h"

#include <QObject>

#include <array>
#include <functional>

class QWidget;

// One row per module: how the window makes the module's view model and page.
struct ModulePageRow {
    BarModule module;
    // Makes the view model that the window keeps for its whole life and hands
    // to the page and to the section hubs; `owner` is the window (parent it
    // there, or return a process-wide instance). Null: the page makes its own.
    QObject* (*makeViewModel)(QObject* owner);
    // Builds the page shown in the module's docked card. Runs when the card
    // is first built; later openings show the same page again.
    QWidget* (*buildPage)(const ModulePageContext& context);
};

// One row per section: how the window builds the section's page.
struct SectionPageRow {
    SidebarItem section;
    QWidget* (*buildPage)(ModuleHost& host);
};

// Every module but `browser` (which opens nothing), in module order.
const std::array<ModulePageRow, BarModule::caseCount - 1>& modulePageTable();
const ModulePageRow* modulePageRow(BarModule module);
// The six sections, in sidebar order.
const std::array<SectionPageRow, SidebarItem::caseCount>& sectionPageTable();
