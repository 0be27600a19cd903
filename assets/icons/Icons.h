#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

// The bundled symbol images, named as the screens name them ("trash",
// "chevron.down", a module's symbolName). Every image is a one-colour
// symbolic drawing and is tinted when drawn. An unknown name gives the
// generic image, never an empty one.
namespace tw::icons {

// True when the set holds an image of this name.
bool hasSymbol(const QString& symbolName);
// Every name in the set, sorted.
QStringList symbolNames();

// The symbol drawn in the given colour at the given size (device
// independent pixels; the pixmap carries devicePixelRatio).
QPixmap symbolPixmap(const QString& symbolName, QSize size, const QColor& color, qreal devicePixelRatio = 1.0);

// An icon that draws the symbol at any size. Without a colour it follows the
// application palette's text colour (dimmed when disabled).
QIcon symbolIcon(const QString& symbolName, const QColor& color = QColor());

}  // namespace tw::icons
