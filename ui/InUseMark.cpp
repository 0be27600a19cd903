/*
 * Turns a use state into the words, symbol and colour that mark a row. The prefix is built on
 * inUseMark, so a state without words gets no separator either, whereas the symbol and colour
 * functions return a value for none too.
 */
#include "ui/InUseMark.h"

#include "ui/KitTheme.h"

#include <QObject>

namespace ui {

QString inUseMark(platform::FilesInUse::Use use) {
    switch (use) {
    case platform::FilesInUse::Use::downloading:
        return QObject::tr("Still being downloaded");
    case platform::FilesInUse::Use::writing:
        return QObject::tr("In use by another program");
    case platform::FilesInUse::Use::writingInside:
        return QObject::tr("Holds a file in use");
    case platform::FilesInUse::Use::unfinished:
        return QObject::tr("Unfinished download");
    case platform::FilesInUse::Use::running:
        return QObject::tr("A running program's file");
    case platform::FilesInUse::Use::diskInUse:
        return QObject::tr("Disk of a running program");
    case platform::FilesInUse::Use::none:
        // Without a default label, a compiler can warn when a new state has no words here.
        break;
    }
    return QString();
}

QString inUseMarkPrefix(platform::FilesInUse::Use use) {
    const QString mark = inUseMark(use);
    // The unfinished state gives "Unfinished download · ", ready to stand before a folder name.
    return mark.isEmpty() ? mark : mark + QStringLiteral(" \u00b7 ");
}

QString inUseSymbol(platform::FilesInUse::Use use) {
    return use == platform::FilesInUse::Use::downloading || use == platform::FilesInUse::Use::unfinished
               ? QStringLiteral("arrow.down")
               : QStringLiteral("info.circle");
}

QColor inUseMarkColour(platform::FilesInUse::Use use, const KitTheme& theme) {
    return use == platform::FilesInUse::Use::unfinished ? theme.primary : theme.dangerRed();
}

}  // namespace ui
