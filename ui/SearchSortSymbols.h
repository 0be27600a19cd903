#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QRectF>

class QPainter;
class QWidget;

// Small vector symbols and semantic colours for the search bar, sort menu,
// breadcrumbs and thumbnails. Drawn with painter paths so they scale cleanly
// and can be swapped for the bundled icon set in one place.
namespace ui::symbols {

enum class Symbol {
    MagnifyingGlass,
    XmarkCircleFill,
    Checkmark,
    ArrowUp,
    ArrowDown,
    ChevronRight,
    ChevronDown,
};

// Draws the symbol centred in box; weight scales the stroke (1 regular,
// about 1.35 semibold).
void draw(QPainter& p, Symbol symbol, const QRectF& box, const QColor& color, qreal weight = 1.0);
QIcon icon(Symbol symbol, int size, const QColor& color, qreal weight = 1.0);

// Dark appearance is told from the lightness of the palette's window colour.
bool isDark(const QWidget* w);
// Label colours of the platform's semantic set.
QColor primary(bool dark);
QColor secondary(bool dark);
QColor accent(const QWidget* w);
QColor systemBlue(bool dark);
QColor withOpacity(QColor c, qreal opacity);
// The system font at a size in device-independent pixels (the platform's points).
QFont systemFont(qreal pixels, QFont::Weight weight = QFont::Normal);

}  // namespace ui::symbols
