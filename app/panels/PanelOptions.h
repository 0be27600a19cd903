#pragma once

#include "app/panels/PanelGeometry.h"

#include <QSizeF>

#include <vector>

namespace panels {

// How a floating panel comes into view and goes out of it.
struct PanelAnimation {
    enum class Kind { fade, fadeAndScale, circularReveal, none };
    Kind kind = Kind::none;
    double from = 0;      // the start scale of fadeAndScale
    double duration = 0;  // seconds

    static PanelAnimation fade(double duration) { return {Kind::fade, 0, duration}; }
    static PanelAnimation fadeAndScale(double from, double duration) { return {Kind::fadeAndScale, from, duration}; }
    static PanelAnimation circularReveal(double duration) { return {Kind::circularReveal, 0, duration}; }
    static PanelAnimation none() { return {}; }
    friend bool operator==(const PanelAnimation&, const PanelAnimation&) = default;
};

// Every setting of one floating panel, each with its default. Give the ones
// that differ by name: PanelOptions({.minSize = {400, 300}, .escToClose = false}).
struct PanelOptionFields {
    QSizeF initialSize{900, 600};
    QSizeF minSize{760, 520};
    double cornerRadius = 12;
    bool hideTrafficButtons = true;
    bool attachAsChild = false;
    bool centerOverParent = true;
    bool useUtilityMask = true;
    bool forceActivateApp = true;
    bool useResizeOverlay = false;
    bool enableDragging = true;
    double dragBarHeight = 0;
    PanelAnimation showAnimation = PanelAnimation::circularReveal(0.48);
    PanelAnimation closeAnimation = PanelAnimation::circularReveal(0.28);
    bool escToClose = true;
    bool snapToParentEdges = true;
    bool snapToScreenEdges = true;
    double snapThreshold = 8;
    EdgeInsets snapInsets;
    double circularFeatherWidth = 18;
    double circularOvershoot = 32;
    bool clearMaskAfterReveal = true;
    bool dragOnEmptySpace = true;
    // Rectangles of the material background (y up) where a press reaches the
    // content instead of dragging the panel.
    std::vector<Rect> blankDragProtectedRectsInMaterial;
    // The same in fractions of the material's width and height.
    std::vector<Rect> blankDragProtectedUnitRects;
    bool enableDefaultTopEdgeProtection = true;
    QSizeF defaultProtectedTopLeftSize{150, 48};
    QSizeF defaultProtectedTopRightSize{400, 48};
    bool enableDefaultMiddleAndBottomProtection = true;
    double leftDraggableWidth = 220;  // kept with the options; nothing reads it
    double bottomProtectedHeight = 48;
    double bottomRightProtectedWidth = 200;

    friend bool operator==(const PanelOptionFields&, const PanelOptionFields&) = default;
};

// The options of one panel, a plain value. Made from fields, the drag bar
// height, feather and overshoot become 0 when negative or not a number;
// fields written afterwards are stored as they are.
struct PanelOptions : PanelOptionFields {
    PanelOptions() : PanelOptions(PanelOptionFields{}) {}
    PanelOptions(PanelOptionFields fields);  // NOLINT: implicit, so braces give the fields
};

}  // namespace panels
