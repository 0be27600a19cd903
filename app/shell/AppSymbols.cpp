/*
 * Supplies black bundled icons for symbols the kit does not draw; other names get an empty icon.
 */
#include "app/shell/AppSymbols.h"

#include "assets/icons/Icons.h"
#include "ui/Symbols.h"

void installBundledSymbols() {
    ui::Symbols::setProvider([](const QString& name) {
        if (ui::Symbols::isDrawn(name) || !tw::icons::hasSymbol(name))
            return QIcon();
        return tw::icons::symbolIcon(name, QColor(Qt::black));
    });
}
