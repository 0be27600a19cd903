#include "features/space/SunburstLayout.h"

#include "platform/ParallelFor.h"

#include <QFile>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace space {

namespace {

struct RingContext {
    const SizeTree& tree;
    int ringCount;
    const std::vector<double>& edges;
    const std::vector<double>& gaps;
    double minSweep;
    bool useAbsoluteHues;
    std::vector<ArcItem>& out;
};

// The colours the siblings of one folder took so far. A sibling that would
// take a colour again is drawn darker, step by step, until its colour is its
// own: the top-level hues come round every seven folders, and every file is
// grey.
class SiblingColours final {
public:
    void give(ArcItem& arc) {
        for (int step = 0; step < 96; ++step) {
            const QRgb rgb = arcDisplayColor(arc).rgb();
            if (std::find(taken_.begin(), taken_.end(), rgb) == taken_.end()) {
                taken_.push_back(rgb);
                return;
            }
            arc.shade += 0.013;
            if (arc.shade > 0.45)
                arc.shade -= 0.445;
        }
    }

private:
    std::vector<QRgb> taken_;
};

// A first shade by the sibling's place, so that neighbours differ plainly
// before any is made unique: a round of the seven top-level hues, or a
// spread of greys for files.
double placeShade(const SizeTree& tree, std::uint32_t c, int d, int visible) {
    if (tree.isFile(c))
        return 0.22 * (visible * 0.6180339887 - std::floor(visible * 0.6180339887));
    if (d == 0)
        return 0.12 * ((visible / 7) % 4);
    return 0;
}

ArcItem makeArc(const ChartNode& node, int d, double start, double sweep, double innerR, double outerR, double hue,
                double sat, double briIn, double briOut, int sibIndex, int sibCount, double frac, bool isFile) {
    ArcItem a;
    a.id = node.id;
    a.node = node;
    a.depth = d;
    a.start = start;
    a.end = start + sweep;
    a.innerR = innerR;
    a.outerR = outerR;
    a.hue = hue;
    a.sat = sat;
    a.briIn = briIn;
    a.briOut = briOut;
    a.sibIndex = sibIndex;
    a.sibCount = sibCount;
    a.frac = frac;
    a.isFile = isFile;
    return a;
}

void layoutRing(RingContext& cx, std::uint32_t node, int d, std::optional<double> inheritedHue, double start,
                double sweep) {
    if (d >= cx.ringCount || cx.minSweep > sweep)
        return;
    const SizeTree& tree = cx.tree;
    const double rIn = cx.edges[d];
    const double rOut = cx.edges[d + 1];
    const double gap = cx.gaps[d];
    const double innerR = rIn + gap / 2;
    const double outerR = rOut - gap / 2;
    const double sat = std::clamp(0.62 - 0.04 * d, 0.40, 0.68);
    const double briIn = std::clamp(0.92 - 0.005 * d, 0.86, 0.94);
    const double briOut = std::max(briIn - 0.05, 0.0);

    const std::uint32_t n = tree.childCount(node);
    if (n == 0) {
        cx.out.push_back(makeArc(ChartNode::of(tree, node), d, start, sweep, innerR, outerR, inheritedHue.value_or(0),
                                 sat, briIn, briOut, 0, 1, 1, tree.isFile(node)));
        return;
    }
    const qint64 total = tree.size(node);
    if (total <= 0)
        return;

    // As built, children come largest first and a folder is the sum of its
    // children: the first small child ends the visible ones and Others is
    // what remains. After a deletion every child is classified.
    const bool pristine = tree.isPristine();
    const double lengthFactor = std::max(1.0, rOut);
    qint64 othersSize = 0;
    qint64 consumed = 0;
    constexpr std::size_t kMembersShown = 200;
    auto members = std::make_shared<std::vector<std::uint32_t>>();
    double angle = start;
    int visible = 0;
    SiblingColours colours;
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t c = tree.child(node, k);
        const qint64 size = std::max<qint64>(tree.size(c), 0);
        if (size == 0)
            continue;
        const double frac = double(size) / double(total);
        const double childSweep = frac * sweep;
        const bool small = cx.minSweep > childSweep || lengthFactor * childSweep < 1.5;
        if (small) {
            if (pristine) {
                othersSize = std::max<qint64>(total - consumed, 0);
                for (std::uint32_t j = k; j < n && members->size() < kMembersShown; ++j)
                    if (tree.size(tree.child(node, j)) > 0)
                        members->push_back(tree.child(node, j));
                break;
            }
            othersSize += size;
            if (members->size() < kMembersShown)
                members->push_back(c);
            continue;
        }
        consumed += size;
        std::optional<double> hue = cx.useAbsoluteHues ? tree.hue(c) : std::nullopt;
        const double h = hue ? *hue : inheritedHue.value_or(0);
        ArcItem arc = makeArc(ChartNode::of(tree, c), d, angle, childSweep, innerR, outerR, h, sat, briIn, briOut,
                              int(k), int(n), frac, tree.isFile(c));
        arc.shade = placeShade(tree, c, d, visible);
        arc.startsParent = d > 0 && visible == 0;
        colours.give(arc);
        cx.out.push_back(std::move(arc));
        if (tree.childCount(c) > 0)
            layoutRing(cx, c, d + 1, h, angle, childSweep);
        angle += childSweep;
        ++visible;
    }
    if (othersSize > 0) {
        const double share = double(othersSize) / double(total);
        const double othersSweep = sweep * share;
        if (othersSweep >= cx.minSweep && lengthFactor * othersSweep >= 1.5) {
            ChartNode others;
            others.id = QUuid::createUuid();
            others.isOthers = true;
            others.parent = node;
            others.othersSize = othersSize;
            others.othersMembers = std::move(members);
            ArcItem arc =
                makeArc(others, d, angle, othersSweep, innerR, outerR, 0, 0, 0.85, 0.7, visible, int(n), share, false);
            colours.give(arc);
            cx.out.push_back(std::move(arc));
        }
    }
}

double ringThickness(int i, double w) { return i < SunburstGeometry::fullWidthRings ? w : w / 2; }

// The width n rings take at ring width w: the rings past the full-width ones
// are half as wide, so a deep tree's rings still reach the chart's edge.
double ringsWidth(int n, double w) {
    const int full = std::min(n, SunburstGeometry::fullWidthRings);
    return full * w + std::max(n - full, 0) * w / 2;
}

}  // namespace

QByteArray ChartNode::relPath(const SizeTree& tree) const {
    if (isOthers)
        return QByteArrayLiteral("__OTHERS__/") + tree.id(parent).toString(QUuid::WithoutBraces).toUpper().toLatin1();
    return tree.relPath(index);
}

QString ChartNode::name(const SizeTree& tree) const {
    return isOthers ? QStringLiteral("Others") : tree.name(index);
}

int visibleDepth(const SizeTree& tree, std::uint32_t node, int limit) {
    if (limit <= 0)
        return 1;
    return std::min(tree.height(node), limit + 1);
}

double availableRadius(const SunburstGeometry& g, double width, double height) {
    return std::min(width, height) * 0.5 - (g.hoverMaxStroke * 0.5 + 8);
}

SunburstLayout computeLayout(const SizeTree& tree, std::uint32_t layoutRoot, double width, double height,
                             const SunburstGeometry& g, bool atRoot, std::optional<double> usedFraction,
                             bool useAbsoluteHues) {
    SunburstLayout layout;
    const double R = availableRadius(g, width, height);
    const int levels = visibleDepth(tree, layoutRoot, g.maxVisualDepth);
    layout.ringCount = std::max(std::min(levels, g.maxVisualDepth), 1);
    const double hole = R * g.holeRadiusRatio;
    const double total = ringsWidth(layout.ringCount, g.ringWidth) + hole;
    // The rings grow and shrink with the chart, so a larger pane shows a larger
    // chart with the same proportions.
    const double scale = total > 0 ? R / total : 1;
    const double h = hole * scale;
    const double w = g.ringWidth * scale;
    layout.ringStartR = h;
    layout.ringEdges.resize(layout.ringCount + 1);
    layout.ringEdges[0] = h;
    for (int k = 1; k <= layout.ringCount; ++k)
        layout.ringEdges[k] = layout.ringEdges[k - 1] + (k <= SunburstGeometry::fullWidthRings ? w : w / 2);
    std::vector<double> gaps(layout.ringCount);
    for (int i = 0; i < layout.ringCount; ++i)
        gaps[i] = std::min(0.4 * ringThickness(i, w), g.ringGap);
    layout.bins.resize(layout.ringCount);
    // A chart too small to hold its margin draws nothing.
    if (R <= 0 || !tree.contains(layoutRoot) || tree.size(layoutRoot) <= 0)
        return layout;

    double rootSweep = 2 * M_PI;
    if (atRoot && usedFraction && *usedFraction < 1)
        rootSweep = std::max(*usedFraction, 0.0) * 2 * M_PI;

    layout.arcs.reserve(2048);
    RingContext cx{tree, layout.ringCount, layout.ringEdges, gaps, g.minSweep, useAbsoluteHues, layout.arcs};
    layoutRing(cx, layoutRoot, 0, std::nullopt, g.startAngle, rootSweep);

    for (std::uint32_t i = 0; i < layout.arcs.size(); ++i)
        layout.bins[layout.arcs[i].depth].push_back(i);
    for (auto& bin : layout.bins)
        std::stable_sort(bin.begin(), bin.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return layout.arcs[a].start < layout.arcs[b].start; });
    return layout;
}

double holeRadius(const SizeTree& tree, std::uint32_t focused, double width, double height, const SunburstGeometry& g) {
    const double R = availableRadius(g, width, height);
    const int levels = std::min(visibleDepth(tree, focused, g.maxVisualDepth), g.maxVisualDepth);
    const int n = levels >= 2 ? levels : 1;
    const double denominator = ringsWidth(n, g.ringWidth) + g.holeRadiusRatio * R;
    const double scale = denominator > 0 ? R / denominator : 1;
    return g.holeRadiusRatio * R * scale;
}

double normalizedAngle(double dx, double dy, double startAngle) {
    double angle = std::atan2(dy, dx);
    while (angle < startAngle)
        angle += 2 * M_PI;
    while (angle >= startAngle + 2 * M_PI)
        angle -= 2 * M_PI;
    return angle;
}

std::optional<std::uint32_t> hitTestArc(const SunburstLayout& layout, QPointF point, QSizeF size, double startAngle) {
    if (layout.bins.empty() || layout.ringEdges.size() < 2)
        return hitTestArcLinear(layout, point, size, startAngle);
    const double dx = point.x() - size.width() / 2;
    const double dy = point.y() - size.height() / 2;
    const double angle = normalizedAngle(dx, dy, startAngle);
    const double radius = std::hypot(dx, dy);
    const auto& edges = layout.ringEdges;
    if (edges.front() > radius || radius > edges.back())
        return std::nullopt;
    int lo = 1;
    int hi = int(edges.size()) - 1;
    int ring = -1;
    while (hi >= lo) {
        const int mid = (lo + hi) / 2;
        if (edges[mid] >= radius) {
            ring = mid - 1;
            hi = mid - 1;
        } else {
            lo = mid + 1;
        }
    }
    if (ring < 0 || ring >= int(layout.bins.size()))
        return std::nullopt;
    const auto& bin = layout.bins[ring];
    int a = 0;
    int b = int(bin.size()) - 1;
    while (a <= b) {
        const int mid = (a + b) / 2;
        const ArcItem& arc = layout.arcs[bin[mid]];
        if (arc.start > angle)
            b = mid - 1;
        else if (angle > arc.end)
            a = mid + 1;
        else
            return bin[mid];
    }
    return std::nullopt;
}

std::optional<std::uint32_t> hitTestArcLinear(const SunburstLayout& layout, QPointF point, QSizeF size,
                                              double startAngle) {
    if (layout.arcs.empty())
        return std::nullopt;
    const double dx = point.x() - size.width() / 2;
    const double dy = point.y() - size.height() / 2;
    const double angle = normalizedAngle(dx, dy, startAngle);
    const double radius = std::hypot(dx, dy);
    for (std::uint32_t i = 0; i < layout.arcs.size(); ++i) {
        const ArcItem& a = layout.arcs[i];
        if (a.innerR <= radius && radius <= a.outerR && a.start - 0.0001 <= angle && angle <= a.end + 0.0001)
            return i;
    }
    return std::nullopt;
}

QColor arcDisplayColor(const ArcItem& arc) {
    auto grey = [&](float level) {
        const float v = std::clamp(level - float(arc.shade), 0.0f, 1.0f);
        return QColor::fromRgbF(v, v, v);
    };
    if (arc.node.isOthers)
        return grey(0.7f);
    if (arc.isFile)
        return grey(0.78f);
    return QColor::fromHsvF(float(std::clamp(arc.hue, 0.0, 1.0)), float(arc.sat),
                            float(std::clamp(arc.briOut - arc.shade, 0.0, 1.0)));
}

QPainterPath arcSectorPath(QPointF centre, double start, double end, double innerR, double outerR) {
    QPainterPath path;
    const double toDeg = 180.0 / M_PI;
    const double sweep = end - start;
    // Qt measures angles counter-clockwise on screen: ours run clockwise.
    const QRectF outer(centre.x() - outerR, centre.y() - outerR, 2 * outerR, 2 * outerR);
    path.arcMoveTo(outer, -start * toDeg);
    path.arcTo(outer, -start * toDeg, -sweep * toDeg);
    path.lineTo(centre.x() + innerR * std::cos(end), centre.y() + innerR * std::sin(end));
    if (innerR > 0) {
        const QRectF inner(centre.x() - innerR, centre.y() - innerR, 2 * innerR, 2 * innerR);
        path.arcTo(inner, -end * toDeg, sweep * toDeg);
    }
    path.closeSubpath();
    return path;
}

QRectF arcSectorBounds(QPointF centre, double start, double end, double innerR, double outerR) {
    double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
    auto add = [&](double angle, double r) {
        const double x = centre.x() + r * std::cos(angle);
        const double y = centre.y() + r * std::sin(angle);
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    };
    for (double r : {innerR, outerR}) {
        add(start, r);
        add(end, r);
    }
    // The extremes of the outer circle that lie within the span.
    for (int q = -8; q <= 8; ++q) {
        const double axis = q * M_PI / 2;
        if (axis > start && axis < end)
            add(axis, outerR);
    }
    return QRectF(QPointF(minX, minY), QPointF(maxX, maxY));
}

std::vector<RingPiece> ringPiecesOf(const std::vector<ArcItem>& arcs) {
    std::vector<RingPiece> pieces;
    pieces.reserve(arcs.size());
    for (const ArcItem& a : arcs)
        pieces.push_back({a.start, a.end, a.innerR, a.outerR, arcDisplayColor(a), !a.startsParent});
    return pieces;
}

namespace {

// x * a / 255 on each byte of a premultiplied pixel, rounded as the raster
// engine rounds it, so the dim below comes out exactly as its own fill would.
inline quint32 byteMul(quint32 x, quint32 a) {
    quint32 t = (x & 0xff00ff) * a;
    t = (t + ((t >> 8) & 0xff00ff) + 0x800080) >> 8;
    t &= 0xff00ff;
    x = ((x >> 8) & 0xff00ff) * a;
    x = (x + ((x >> 8) & 0xff00ff) + 0x800080);
    x &= 0xff00ff00;
    return x | t;
}

}  // namespace

namespace {

// The memory of large chart images no longer held, kept for the next image
// that fits: memory fresh from the system costs a fault a page on its first
// write, which on this kind of machine under load came to 10-40 ms of the
// painting thread's time for one frame, while memory already faulted in
// costs nothing. Bounded by count and bytes, the least recently freed let
// go first.
class SpareChartMemory final {
public:
    struct Block {
        void* memory = nullptr;
        std::size_t bytes = 0;
    };
    static SpareChartMemory& shared() {
        // Never destroyed: images freed during exit still hand their memory in.
        static auto* spares = new SpareChartMemory;
        return *spares;
    }
    // The smallest kept block of at least bytes, taken out of the store.
    Block take(std::size_t bytes) {
        std::lock_guard lock(mutex_);
        auto best = blocks_.end();
        for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
            if (it->bytes >= bytes && (best == blocks_.end() || it->bytes < best->bytes))
                best = it;
        if (best == blocks_.end())
            return {};
        const Block block = *best;
        blocks_.erase(best);
        held_ -= block.bytes;
        return block;
    }
    void give(Block block) {
        std::vector<Block> released;
        {
            std::lock_guard lock(mutex_);
            blocks_.push_back(block);
            held_ += block.bytes;
            while (blocks_.size() > kMostBlocks || held_ > kMostBytes) {
                released.push_back(blocks_.front());
                held_ -= blocks_.front().bytes;
                blocks_.pop_front();
            }
        }
        for (const Block& b : released)
            std::free(b.memory);
    }

private:
    // A chart's frame, spare frame, rings and their scratch layer.
    static constexpr std::size_t kMostBlocks = 4;
    static constexpr std::size_t kMostBytes = std::size_t(64) << 20;
    std::mutex mutex_;
    std::deque<Block> blocks_;
    std::size_t held_ = 0;
};

}  // namespace

QImage chartImage(QSize pixels, qreal dpr) {
    constexpr std::size_t kHuge = std::size_t(2) << 20;
    const qsizetype stride = qsizetype(pixels.width()) * 4;
    const std::size_t bytes = std::size_t(stride) * std::size_t(pixels.height());
    if (pixels.isEmpty() || bytes < kHuge) {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(dpr);
        return image;
    }
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    SpareChartMemory::Block block = SpareChartMemory::shared().take(rounded);
    if (!block.memory) {
        block.memory = std::aligned_alloc(kHuge, rounded);
        block.bytes = rounded;
        if (!block.memory) {
            QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(dpr);
            return image;
        }
#if defined(__linux__) && defined(MADV_HUGEPAGE)
        ::madvise(block.memory, rounded, MADV_HUGEPAGE);
#endif
    }
    auto* owned = new SpareChartMemory::Block(block);
    QImage image(
        static_cast<uchar*>(block.memory), pixels.width(), pixels.height(), stride, QImage::Format_ARGB32_Premultiplied,
        [](void* info) {
            auto* b = static_cast<SpareChartMemory::Block*>(info);
            SpareChartMemory::shared().give(*b);
            delete b;
        },
        owned);
    image.setDevicePixelRatio(dpr);
    return image;
}

namespace {

// reuse when it is an image of these pixels no one else holds, else a new one.
QImage imageFor(QSize pixels, qreal dpr, QImage&& reuse) {
    QImage image;
    if (reuse.size() == pixels && reuse.format() == QImage::Format_ARGB32_Premultiplied && reuse.isDetached())
        image = std::move(reuse);
    else
        image = chartImage(pixels, dpr);
    image.setDevicePixelRatio(dpr);
    return image;
}

}  // namespace

QImage paintRings(const std::vector<RingPiece>& arcs, QSizeF size, qreal dpr, bool dimmed, QImage reuse,
                  QImage* scratch) {
    const QSize pixels(std::max(1, int(std::ceil(size.width() * dpr))),
                       std::max(1, int(std::ceil(size.height() * dpr))));
    QImage image = imageFor(pixels, dpr, std::move(reuse));
    // The dim over each arc is a translucent fill, which the raster engine
    // hands to its thread pool span batch by span batch: several times the
    // cost of the opaque fill under it. Each arc is instead filled once, with
    // the Source mode, into a clear scratch layer: there its pixels are its
    // colour times its coverage, and as the colour is opaque their alpha is
    // that coverage. The colour and then the dim are laid from it onto the
    // rings with the engine's own arithmetic, to the same bytes its two fills
    // would give.
    QImage layer;
    if (dimmed)
        layer = imageFor(pixels, dpr, scratch ? std::move(*scratch) : QImage());
    uchar* const imageBits = image.bits();
    uchar* const layerBits = dimmed ? layer.bits() : nullptr;
    const qsizetype imageStride = image.bytesPerLine();
    const qsizetype layerStride = dimmed ? layer.bytesPerLine() : 0;
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    const QColor dim(0, 0, 0, int(std::lround(0.1 * 255)));
    const quint32 dimPixel = qPremultiply(dim.rgba());

    // The rings are painted in bands of rows, one band a thread: each band
    // paints the arcs that reach it, clipped to its rows. Unscaled, the
    // engine finds the same coverage for a pixel whatever the clip; scaled
    // by a pixel ratio, a clipped fill's edges come out a shade apart from
    // the whole one's, so such rings are painted as one band.
    const int rows = pixels.height();
    const int bands = dpr == 1 && rows >= 256 ? std::min(8, rows / 128) : 1;
    auto bandTop = [&](int band) { return band >= bands ? rows : rows * band / bands; };
    auto paintBand = [&](int band) {
        const int top = bandTop(band);
        const int bottom = bandTop(band + 1);  // exclusive
        if (bottom <= top)
            return;
        for (int y = top; y < bottom; ++y) {
            std::memset(imageBits + y * imageStride, 0, std::size_t(pixels.width()) * 4);
            if (dimmed)
                std::memset(layerBits + y * layerStride, 0, std::size_t(pixels.width()) * 4);
        }
        // Painters of their own over the shared memory: one image has one
        // painter at a time.
        QImage bandImage(imageBits, pixels.width(), pixels.height(), imageStride, QImage::Format_ARGB32_Premultiplied);
        bandImage.setDevicePixelRatio(dpr);
        QImage bandLayer;
        if (dimmed) {
            bandLayer = QImage(layerBits, pixels.width(), pixels.height(), layerStride,
                               QImage::Format_ARGB32_Premultiplied);
            bandLayer.setDevicePixelRatio(dpr);
        }
        const QRect bandRect(0, top, pixels.width(), bottom - top);
        auto begin = [&](QPainter& painter, QImage& target) {
            painter.begin(&target);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            if (bands > 1)
                painter.setClipRect(bandRect);
        };
        QPainter p;
        begin(p, bandImage);
        QPainter l;
        if (dimmed) {
            begin(l, bandLayer);
            l.setCompositionMode(QPainter::CompositionMode_Source);
        }
        // Whether a shape within these bounds (in points) can reach the band,
        // with a margin for its antialiased edge.
        auto reaches = [&](const QRectF& r) {
            return bands == 1 || (r.bottom() * dpr + 2 >= top && r.top() * dpr - 2 < bottom);
        };
        for (const RingPiece& a : arcs) {
            // Radial seams between neighbouring arcs of one ring are hidden
            // by letting each arc run half a point under the one that follows
            // it: arcs come in layout order, so that one is drawn later and
            // covers it.
            const double overlap = a.outerR > 0 ? 0.5 / a.outerR : 0;
            const double end = std::min(a.end + overlap, a.start + 2 * M_PI);
            if (!reaches(arcSectorBounds(c, a.start, end, a.innerR, a.outerR)))
                continue;
            const QPainterPath path = arcSectorPath(c, a.start, end, a.innerR, a.outerR);
            if (!dimmed || a.colour.alpha() != 255) {
                p.fillPath(path, a.colour);
                if (dimmed)
                    p.fillPath(path, dim);
                continue;
            }
            l.fillPath(path, a.colour);
            const quint32 colour = a.colour.rgba();
            const quint32 dimmedColour = dimPixel + byteMul(colour, 255 - qAlpha(dimPixel));
            // The pixels the fill can have reached, with a pixel's margin for
            // the antialiased edge.
            const QRectF r = path.controlPointRect();
            const QRect area =
                QRect(QPoint(int(std::floor(r.left() * dpr)) - 1, int(std::floor(r.top() * dpr)) - 1),
                      QPoint(int(std::ceil(r.right() * dpr)) + 1, int(std::ceil(r.bottom() * dpr)) + 1))
                    .intersected(bandRect);
            for (int y = area.top(); y <= area.bottom(); ++y) {
                auto* src = reinterpret_cast<quint32*>(layerBits + y * layerStride) + area.left();
                auto* dst = reinterpret_cast<quint32*>(imageBits + y * imageStride) + area.left();
                for (int x = 0, n = area.width(); x < n; ++x) {
                    const quint32 s = src[x];
                    if (s == 0)
                        continue;
                    const quint32 coverage = s >> 24;
                    if (coverage == 255) {
                        dst[x] = dimmedColour;
                    } else {
                        const quint32 filled = s + byteMul(dst[x], 255 - coverage);
                        const quint32 shade = byteMul(dimPixel, coverage);
                        dst[x] = shade + byteMul(filled, 255 - (shade >> 24));
                    }
                    src[x] = 0;
                }
            }
        }
        if (dimmed)
            l.end();
        // A hairline of the background between neighbouring arcs of a ring,
        // as the ring gap between rings: siblings of close hues stay apart.
        // Arcs too short to spare it keep their colour.
        p.setCompositionMode(QPainter::CompositionMode_Clear);
        p.setPen(QPen(Qt::black, 1.0, Qt::SolidLine, Qt::FlatCap));
        for (const RingPiece& a : arcs) {
            if (!a.hairline || (a.end - a.start) * a.outerR < 4 || (a.end - a.start) >= 2 * M_PI - 1e-9)
                continue;
            const QPointF dir(std::cos(a.start), std::sin(a.start));
            const QPointF from = c + dir * a.innerR, to = c + dir * a.outerR;
            if (reaches(QRectF(from, to).normalized()))
                p.drawLine(from, to);
        }
    };
    if (bands == 1)
        paintBand(0);
    else
        platform::parallelFor(0, std::size_t(bands), 1, [&](std::size_t from, std::size_t to, int) {
            for (std::size_t band = from; band < to; ++band)
                paintBand(int(band));
        });
    // The layer stays for the next paint at this size.
    if (dimmed && scratch)
        *scratch = std::move(layer);
    return image;
}

void PreparedRings::fill(QImage image) {
    std::function<void(QImage)> waiting;
    {
        std::lock_guard lock(mutex_);
        image_ = image;
        done_ = true;
        waiting = std::move(onDone_);
    }
    if (waiting)
        waiting(std::move(image));
}

std::optional<QImage> PreparedRings::takeOr(std::function<void(QImage)> onDone) {
    std::lock_guard lock(mutex_);
    if (done_)
        return image_;
    onDone_ = std::move(onDone);
    return std::nullopt;
}

}  // namespace space
