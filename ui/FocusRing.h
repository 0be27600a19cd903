#pragma once

#include <QRectF>

class QPainter;

namespace ui {
struct KitTheme;

// The keyboard's focus ring: a line of kFocusRingWidth in the accent colour
// just inside `rect`, following its corners, with a thin line of the window's
// colour inside it. Drawn where showsFocusRing (KitTheme.h) holds.
inline constexpr qreal kFocusRingWidth = 2.5;
void paintFocusRing(QPainter* painter, const QRectF& rect, qreal radius, const KitTheme& theme);
}  // namespace ui
