#pragma once

#include "modules/BarModule.h"

#include <QObject>

#include <functional>

// What a module page is built with.
struct ModulePageContext {
    BarModule module;
    // The view model the window keeps for this module (see ModulePageRow),
    // or null when the page makes its own. qobject_cast it to its type.
    QObject* viewModel = nullptr;
    // The page's close action: hides the module's own card, keeping the page.
    std::function<void()> onBack;
};
