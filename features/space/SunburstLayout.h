#pragma once

// The sunburst's layout as a pure function: a size tree, the node at the
// centre and the chart's size give rings of arcs with angles, radii and
// colours, small children merged into one "Others" arc per segment, and the
// arcs filed per ring in angle order for the polar hit test.
//
// Angles are those of the drawing coordinates: 0 along +x, growing toward +y
// (clockwise on screen, y pointing down); pi is 9 o'clock.

#include "features/space/SizeTree.h"

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <QUuid>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace space {

// A node as the chart hands it out: a node of the tree, or the synthetic
// Others node of one layout, which stands for the small children of
// `parent`. Only this flag makes a node an Others node, never its name.
struct ChartNode {
    QUuid id;
    std::uint32_t index = kNoNode;   // the tree node; kNoNode for Others
    std::uint32_t parent = kNoNode;  // for Others: the folder whose small children it groups
    qint64 othersSize = 0;
    bool isOthers = false;
    // For Others: the children it groups, in child order (at most 200).
    std::shared_ptr<const std::vector<std::uint32_t>> othersMembers;

    bool isValid() const { return isOthers || index != kNoNode; }
    static ChartNode of(const SizeTree& tree, std::uint32_t index) {
        ChartNode n;
        n.index = index;
        n.id = tree.id(index);
        return n;
    }
    // "__OTHERS__/<parent id in upper case>" for Others; the tree's path otherwise.
    QByteArray relPath(const SizeTree& tree) const;
    QString name(const SizeTree& tree) const;
    qint64 size(const SizeTree& tree) const { return isOthers ? othersSize : tree.size(index); }
    bool isFile(const SizeTree& tree) const { return !isOthers && tree.isFile(index); }
    friend bool operator==(const ChartNode& a, const ChartNode& b) { return a.id == b.id; }
};

struct ArcItem {
    QUuid id;
    ChartNode node;
    int depth = 0;
    double start = 0;
    double end = 0;
    double innerR = 0;
    double outerR = 0;
    double hue = 0;
    double sat = 0;
    double briIn = 0;
    double briOut = 0;
    int sibIndex = 0;
    int sibCount = 0;
    double frac = 0;
    bool isFile = false;  // the node is a file leaf (drawn in the file grey)
    // How much darker than its rule the arc is drawn, so that no two
    // siblings of a ring share a colour.
    double shade = 0;
    // The arc starts where its parent starts (its first shown child below
    // the root's ring): no sibling sits before it.
    bool startsParent = false;
};

struct SunburstGeometry {
    double ringWidth = 42;
    double ringGap = 1;
    double holeRadiusRatio = 0.3;
    double startAngle = M_PI;
    double minSweep = M_PI / 360;
    int maxVisualDepth = 10;
    double hoverMaxStroke = 5;
    // Rings past this index are half as wide.
    static constexpr int fullWidthRings = 5;
    bool operator==(const SunburstGeometry&) const = default;
};

struct SunburstLayout {
    std::vector<ArcItem> arcs;      // depth-first pre-order
    double ringStartR = 0;
    int ringCount = 1;
    std::vector<double> ringEdges;  // ringCount + 1 radii
    // One list per ring: indexes into arcs, in ascending order of start.
    std::vector<std::vector<std::uint32_t>> bins;

    bool isEmpty() const { return arcs.empty(); }
};

// The rings of a prepared layout, painted by the worker that laid it out
// after it handed the layout over (the results are published meanwhile).
class PreparedRings final {
public:
    PreparedRings() = default;
    PreparedRings(const PreparedRings&) = delete;
    PreparedRings& operator=(const PreparedRings&) = delete;

    // The worker: the painted rings (a null image when it gave up); whoever
    // waits is told on this thread.
    void fill(QImage image);
    // The rings once painted (possibly null); until then nothing, and onDone
    // is called with them (on the worker) when they are.
    std::optional<QImage> takeOr(std::function<void(QImage)> onDone);

private:
    std::mutex mutex_;
    QImage image_;
    bool done_ = false;
    std::function<void(QImage)> onDone_;
};

// The rings a chart of one size draws at the root of a new tree, laid out
// (and, given a pixel ratio, painted) on the worker that built the tree and
// handed over with it, so the first frame waits for no other worker.
struct PreparedLayout {
    double width = 0;
    double height = 0;
    SunburstGeometry geometry;
    std::optional<double> usedFraction;
    SunburstLayout layout;
    // 0: no rings painted.
    double devicePixelRatio = 0;
    // paintRings(layout's arcs, dimmed), done or under way.
    std::shared_ptr<PreparedRings> rings;
};

// Levels below and including node, counting at most limit + 1.
int visibleDepth(const SizeTree& tree, std::uint32_t node, int limit);

// Half the shorter side less the margin for the hover swell.
double availableRadius(const SunburstGeometry& g, double width, double height);

// The layout of the subtree of layoutRoot. atRoot: the focus is unset (the
// used fraction then limits the sweep). usedFraction: the volume's used
// share, when the root is the file-system root. With useAbsoluteHues the
// tree's hues are used; otherwise every arc inherits its parent's.
SunburstLayout computeLayout(const SizeTree& tree, std::uint32_t layoutRoot, double width, double height,
                             const SunburstGeometry& g, bool atRoot, std::optional<double> usedFraction,
                             bool useAbsoluteHues = true);

// The hole radius for the focused node at this size (the centre disc).
double holeRadius(const SizeTree& tree, std::uint32_t focused, double width, double height, const SunburstGeometry& g);

// Angle of d = point - centre brought into [startAngle, startAngle + 2 pi).
double normalizedAngle(double dx, double dy, double startAngle);

// The arc under the point (an index into layout.arcs), by ring and angle.
std::optional<std::uint32_t> hitTestArc(const SunburstLayout& layout, QPointF point, QSizeF size,
                                        double startAngle);
// The fallback without ring bins: the first arc whose band and span hold it.
std::optional<std::uint32_t> hitTestArcLinear(const SunburstLayout& layout, QPointF point, QSizeF size,
                                              double startAngle);

// The one colour rule of the chart.
QColor arcDisplayColor(const ArcItem& arc);
inline QColor othersGrey() { return QColor::fromRgbF(0.7f, 0.7f, 0.7f); }
inline QColor fileGrey() { return QColor::fromRgbF(0.78f, 0.78f, 0.78f); }

// The annular sector about centre from start to end between the radii.
QPainterPath arcSectorPath(QPointF centre, double start, double end, double innerR, double outerR);
inline QPainterPath arcSectorPath(const ArcItem& a, QPointF centre) {
    return arcSectorPath(centre, a.start, a.end, a.innerR, a.outerR);
}
// A rectangle that holds the sector (for partial repaints).
QRectF arcSectorBounds(QPointF centre, double start, double end, double innerR, double outerR);

// What painting an arc needs: no node, so a worker can paint the rings
// while the tree stays with the GUI thread.
struct RingPiece {
    double start = 0;
    double end = 0;
    double innerR = 0;
    double outerR = 0;
    QColor colour;
    // A hairline of the background at its start parts it from the sibling
    // before it; between cousins the parents' colours part them already.
    bool hairline = true;
};
std::vector<RingPiece> ringPiecesOf(const std::vector<ArcItem>& arcs);
// An image of the given pixels for the chart's rings and frames
// (premultiplied ARGB, contents undefined). A large one lies in memory
// marked for huge pages: filling a fresh one then takes a fault per 2 MiB
// instead of one per 4 KiB, which on a virtual machine cost more than the
// painting. Its memory, once no image holds it, is kept for the next large
// chart image (a few blocks at most), so that a new chart paints into memory
// already faulted in.
QImage chartImage(QSize pixels, qreal dpr);
// The rings into an image of the chart's size times its pixel ratio (any
// thread: an image, not a pixmap), dimmed as the chart shows them at rest.
// They are painted into reuse when it fits and no one else holds it, and a
// dimmed paint takes its scratch layer from *scratch and leaves it there, so
// that painting again at one size touches no fresh memory.
QImage paintRings(const std::vector<RingPiece>& arcs, QSizeF size, qreal dpr, bool dimmed, QImage reuse = QImage(),
                  QImage* scratch = nullptr);

}  // namespace space
