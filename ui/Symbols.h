#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

namespace ui {

// The kit's symbols by their symbol names ("xmark", "chevron.down", "trash"...).
// A provider (the bundled icon set, once installed) is asked first; otherwise
// the kit draws its own line-art version; unknown names draw a rounded square.
namespace Symbols {

using Provider = std::function<QIcon(const QString& symbolName)>;
void setProvider(Provider provider);

enum class Weight { Regular, Medium, Semibold };

// Draws the symbol fitted into `rect` (kept square, centred) in `color`.
void paint(QPainter* painter, const QString& name, const QRectF& rect, const QColor& color,
           Weight weight = Weight::Regular);

// Whether the kit draws `name` itself.
bool isDrawn(const QString& name);

// A tinted icon of the symbol, for places that take a QIcon: drawn at
// 1x and 2x.
QIcon icon(const QString& name, const QColor& color, int size = 16);

// The symbol drawn once, `size` points square at `dpr`: for a label, at the
// application's ratio, the pixmap the icon would give without drawing the
// density it would not.
QPixmap pixmap(const QString& name, const QColor& color, int size, qreal dpr);

}  // namespace Symbols
}  // namespace ui
