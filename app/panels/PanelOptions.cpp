/*
 * Cleans three lengths as options are built from fields, after the whole set has been moved into
 * the base.
 */
#include "app/panels/PanelOptions.h"

#include <cmath>

namespace panels {

namespace {
// Not-a-number needs its own test, since comparing it with 0 is false.
double nonNegative(double v) { return std::isnan(v) || v < 0 ? 0 : v; }
}  // namespace

PanelOptions::PanelOptions(PanelOptionFields fields) : PanelOptionFields(std::move(fields)) {
    dragBarHeight = nonNegative(dragBarHeight);
    circularFeatherWidth = nonNegative(circularFeatherWidth);
    circularOvershoot = nonNegative(circularOvershoot);
}

}  // namespace panels
