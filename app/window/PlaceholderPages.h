#pragma once

#include "app/window/ModulePages.h"

#include <QString>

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
