#include "features/space/SunburstLayout.h"
#include "tests/features/space/SpaceFakes.h"
#include "tests/features/space/SpaceSamples.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <map>
#include <numeric>
#include <set>

using namespace tw::test::space;
using space::ArcItem;
using space::SunburstGeometry;
using space::SunburstLayout;

namespace {

const SunburstGeometry g;

// A chart whose first ring ends at edge1 points (two rings, files below the root).
double sideForFirstEdge(double edge1) {
    // Two rings scaled to the radius: edge1 = R (0.3 R + 42) / (84 + 0.3 R).
    const double a = 0.3, b = 42 - 0.3 * edge1, c = -84 * edge1;
    const double R = (-b + std::sqrt(b * b - 4 * a * c)) / (2 * a);
    return 2 * (R + 10.5);
}

std::vector<const ArcItem*> ring(const SunburstLayout& l, int depth) {
    std::vector<const ArcItem*> out;
    for (const ArcItem& a : l.arcs)
        if (a.depth == depth)
            out.push_back(&a);
    return out;
}

// A chain of folders `levels` deep with one file at the bottom.
std::shared_ptr<SizeTree> deepTree(int levels) {
    QByteArray path("/r");
    for (int i = 0; i < levels - 1; ++i)
        path += "/d" + QByteArray::number(i);
    std::string p = (path + "/f").toStdString();
    return buildTree("/r", {{p.c_str(), 100}});
}

}  // namespace

TEST(SunburstLayout, RingsOfA400By300Chart) {
    auto tree = buildTree("/r", {{"/r/a", 60}, {"/r/b", 40}});
    SunburstLayout l = space::computeLayout(*tree, 0, 400, 300, g, true, std::nullopt);
    ASSERT_EQ(l.ringCount, 2);  // files fill ring 0; ring 1 stays empty
    ASSERT_EQ(l.ringEdges.size(), 3u);
    // Two rings and the hole fill the 139.5 points of radius there are.
    const double s = 139.5 / 125.85;
    EXPECT_NEAR(l.ringEdges[0], 41.85 * s, 1e-9);
    EXPECT_NEAR(l.ringEdges[1], 83.85 * s, 1e-9);
    EXPECT_NEAR(l.ringEdges[2], 139.5, 1e-9);
    EXPECT_NEAR(l.ringStartR, 41.85 * s, 1e-9);
    ASSERT_EQ(l.arcs.size(), 2u);
    EXPECT_NEAR(l.arcs[0].innerR, 41.85 * s + 0.5, 1e-9);
    EXPECT_NEAR(l.arcs[0].outerR, 83.85 * s - 0.5, 1e-9);
    EXPECT_NEAR(l.arcs[0].start, M_PI, 1e-12);
    EXPECT_NEAR(l.arcs[0].end - l.arcs[0].start, 0.6 * 2 * M_PI, 1e-12);
    EXPECT_NEAR(l.arcs[1].start, l.arcs[0].end, 1e-12);
    EXPECT_NEAR(l.arcs[1].end, 3 * M_PI, 1e-12);
    EXPECT_EQ(l.bins[0].size(), 2u);
    EXPECT_TRUE(l.bins[1].empty());
    // Shading of ring 0.
    EXPECT_NEAR(l.arcs[0].sat, 0.62, 1e-12);
    EXPECT_NEAR(l.arcs[0].briIn, 0.92, 1e-12);
    EXPECT_NEAR(l.arcs[0].briOut, 0.87, 1e-12);
}

TEST(SunburstLayout, TheChartGrowsWithItsPaneAndHitsFollow) {
    // Shallow and deep trees alike: the outer ring reaches the edge of the
    // space the pane gives, whatever the number of (half-width) rings.
    for (int levels : {2, 5, 7, 12}) {
      auto tree = levels == 2 ? buildTree("/r", {{"/r/a/x", 60}, {"/r/b", 40}}) : deepTree(levels);
      for (double side : {300.0, 600.0, 1000.0}) {
        SCOPED_TRACE(QStringLiteral("%1 levels, side %2").arg(levels).arg(side).toStdString());
        SunburstLayout l = space::computeLayout(*tree, 0, side, side, g, true, std::nullopt);
        const double R = space::availableRadius(g, side, side);
        EXPECT_NEAR(l.ringEdges.back(), R, 1e-9);
        const double rings = std::min(l.ringCount, 5) * 42 + std::max(l.ringCount - 5, 0) * 21;
        EXPECT_NEAR(l.ringStartR, 0.3 * R * R / (rings + 0.3 * R), 1e-9);
        EXPECT_NEAR(space::holeRadius(*tree, 0, side, side, g), l.ringStartR, 1e-9);
        // Hit testing uses the same rings: inside ring 0, and nothing past the outer edge.
        const QPointF centre(side / 2, side / 2);
        const QSizeF size(side, side);
        EXPECT_TRUE(space::hitTestArc(l, centre + QPointF(0, -(l.ringEdges[0] + l.ringEdges[1]) / 2), size,
                                      g.startAngle)
                        .has_value());
        EXPECT_FALSE(space::hitTestArc(l, centre + QPointF(R + 2, 0), size, g.startAngle).has_value());
      }
    }
}

TEST(SunburstLayout, DeepTreesShowTenRingsHalfWidthFromTheSixth) {
    auto tree = deepTree(15);
    SunburstLayout l = space::computeLayout(*tree, 0, 400, 300, g, true, std::nullopt);
    ASSERT_EQ(l.ringCount, 10);
    const double scale = 139.5 / (315 + 41.85);
    EXPECT_NEAR(l.ringEdges[0], 41.85 * scale, 1e-9);
    for (int k = 1; k <= 10; ++k)
        EXPECT_NEAR(l.ringEdges[k] - l.ringEdges[k - 1], (k <= 5 ? 42 : 21) * scale, 1e-9) << k;
    EXPECT_NEAR(l.ringEdges[10], 139.5, 1e-9);
    for (int d = 0; d < 10; ++d)
        EXPECT_EQ(ring(l, d).size(), 1u) << d;
    // Saturation floors at ring 6.
    EXPECT_NEAR(ring(l, 6)[0]->sat, 0.40, 1e-12);
}

TEST(SunburstLayout, ChildSpansAddUpInsideTheirParent) {
    auto tree = buildTree("/r", {{"/r/a/x", 30}, {"/r/a/y", 10}, {"/r/b/z", 50}, {"/r/c", 10}});
    SunburstLayout l = space::computeLayout(*tree, 0, 500, 500, g, true, std::nullopt);
    ASSERT_EQ(l.ringCount, 3);
    double total = 0;
    for (const ArcItem* a : ring(l, 0))
        total += a->end - a->start;
    EXPECT_NEAR(total, 2 * M_PI, 1e-12);
    for (const ArcItem* child : ring(l, 1)) {
        const ArcItem* parent = nullptr;
        for (const ArcItem* p : ring(l, 0))
            if (p->node.index == tree->parent(child->node.index))
                parent = p;
        ASSERT_NE(parent, nullptr);
        EXPECT_GE(child->start, parent->start - 1e-12);
        EXPECT_LE(child->end, parent->end + 1e-12);
        EXPECT_NEAR(child->hue, *tree->hue(child->node.index), 1e-12);
    }
    // Depth-first pre-order: a's arc, then its children, then b.
    EXPECT_EQ(l.arcs[0].node.index, at(*tree, "b"));
    EXPECT_EQ(l.arcs[1].node.index, at(*tree, "b/z"));
    EXPECT_EQ(l.arcs[2].node.index, at(*tree, "a"));
}

TEST(SunburstLayout, UsedFractionLimitsTheSweepOnlyAtTheRoot) {
    auto tree = buildTree("/r", {{"/r/a", 60}, {"/r/b", 40}});
    struct Case {
        bool atRoot;
        std::optional<double> used;
        double sweep;
    } cases[] = {
        {true, 0.25, M_PI / 2}, {true, 1.2, 2 * M_PI}, {true, std::nullopt, 2 * M_PI},
        {false, 0.25, 2 * M_PI}, {true, -0.5, 0},
    };
    for (const Case& c : cases) {
        SunburstLayout l = space::computeLayout(*tree, 0, 400, 400, g, c.atRoot, c.used);
        double sweep = 0;
        for (const ArcItem& a : l.arcs)
            sweep += a.end - a.start;
        EXPECT_NEAR(sweep, c.sweep, 1e-12) << c.atRoot << " " << c.used.value_or(-1);
        if (!l.arcs.empty())
            EXPECT_NEAR(l.arcs.front().start, M_PI, 1e-12);  // 9 o'clock, clockwise
    }
}

TEST(SunburstLayout, SmallChildrenGoToOneOthersArc) {
    // 600, 300, 99, 1 on a ring whose outer edge is at 100 points: the last
    // is too small and its Others arc too, so that part stays empty.
    auto tree = buildTree("/r", {{"/r/f/a", 600}, {"/r/f/b", 300}, {"/r/f/c", 99}, {"/r/f/d", 1}});
    const std::uint32_t f = at(*tree, "f");
    const double side = sideForFirstEdge(100);
    SunburstLayout l = space::computeLayout(*tree, f, side, side, g, false, std::nullopt);
    ASSERT_NEAR(l.ringEdges[1], 100, 1e-6);
    ASSERT_EQ(l.arcs.size(), 3u);
    for (const ArcItem& a : l.arcs)
        EXPECT_FALSE(a.node.isOthers);
    EXPECT_NEAR(l.arcs.back().end, M_PI + 0.999 * 2 * M_PI, 1e-9);

    // Ten children of 0.4 % on a ring ending at 30 points: each is long
    // enough in angle but shorter than 1.5 points, so all ten form Others.
    std::vector<std::string> paths;
    std::vector<FileSpec> files{{"/r/f/big", 9600}};
    for (int i = 0; i < 10; ++i)
        paths.push_back("/r/f/s" + std::to_string(i));
    for (const std::string& p : paths)
        files.push_back({p.c_str(), 40});
    tree = buildTree("/r", files);
    const double small = sideForFirstEdge(30);
    l = space::computeLayout(*tree, at(*tree, "f"), small, small, g, false, std::nullopt);
    ASSERT_NEAR(l.ringEdges[1], 30, 1e-6);
    ASSERT_EQ(l.arcs.size(), 2u);
    const ArcItem& others = l.arcs[1];
    ASSERT_TRUE(others.node.isOthers);
    EXPECT_EQ(others.node.parent, at(*tree, "f"));
    EXPECT_EQ(others.node.othersSize, 400);
    EXPECT_NEAR(others.frac, 0.04, 1e-12);
    EXPECT_NEAR(others.end - others.start, 0.04 * 2 * M_PI, 1e-12);
    EXPECT_NEAR(others.start, l.arcs[0].end, 1e-12);
    EXPECT_EQ(others.sibIndex, 1);
    EXPECT_EQ(others.sibCount, 11);
    EXPECT_EQ(others.hue, 0);
    EXPECT_EQ(others.sat, 0);
    EXPECT_EQ(others.briIn, 0.85);
    EXPECT_EQ(others.briOut, 0.7);
    EXPECT_EQ(others.node.relPath(*tree),
              "__OTHERS__/" + tree->id(at(*tree, "f")).toString(QUuid::WithoutBraces).toUpper().toLatin1());
    EXPECT_EQ(space::arcDisplayColor(others), space::othersGrey());
    // Every layout makes its Others node anew.
    SunburstLayout again = space::computeLayout(*tree, at(*tree, "f"), small, small, g, false, std::nullopt);
    EXPECT_NE(again.arcs[1].id, others.id);
    EXPECT_EQ(tree->indexOf(others.id), space::kNoNode);
}

TEST(SunburstLayout, EmptySpansSizesAndLeafRoots) {
    // A folder whose children add up to 600 of its 1000 bytes (after a
    // change in place) leaves the rest of its span empty.
    auto tree = buildTree("/r", {{"/r/f/a", 400}, {"/r/f/b", 200}});
    tree->setSize(at(*tree, "f"), 1000);
    SunburstLayout l = space::computeLayout(*tree, at(*tree, "f"), 500, 500, g, false, std::nullopt);
    ASSERT_EQ(l.arcs.size(), 2u);
    EXPECT_NEAR(l.arcs[1].end, M_PI + 0.6 * 2 * M_PI, 1e-12);

    // A layout root without children is one arc over the whole sweep.
    tree = buildTree("/r", {{"/r/only", 10}});
    l = space::computeLayout(*tree, at(*tree, "only"), 400, 400, g, false, std::nullopt);
    ASSERT_EQ(l.arcs.size(), 1u);
    EXPECT_EQ(l.ringCount, 1);
    EXPECT_EQ(l.arcs[0].sibIndex, 0);
    EXPECT_EQ(l.arcs[0].sibCount, 1);
    EXPECT_EQ(l.arcs[0].frac, 1);
    EXPECT_EQ(l.arcs[0].hue, 0);
    EXPECT_NEAR(l.arcs[0].end - l.arcs[0].start, 2 * M_PI, 1e-12);

    // Size 0 or less draws nothing; zero-sized children leave no trace.
    tree = buildTree("/r", {{"/r/e", 0}, {"/r/a", 5}});
    l = space::computeLayout(*tree, at(*tree, "e"), 400, 400, g, false, std::nullopt);
    EXPECT_TRUE(l.arcs.empty());
    l = space::computeLayout(*tree, 0, 400, 400, g, true, std::nullopt);
    ASSERT_EQ(l.arcs.size(), 1u);
    // A chart smaller than its margins draws nothing.
    l = space::computeLayout(*tree, 0, 20, 20, g, true, std::nullopt);
    EXPECT_TRUE(l.arcs.empty());
}

TEST(SunburstLayout, OnlyTheSyntheticNodeIsOthers) {
    // A real folder named "Others" keeps its hue and its children.
    auto tree = buildTree("/r", {{"/r/Others/x", 60}, {"/r/Others/y", 30}, {"/r/b", 10}});
    SunburstLayout l = space::computeLayout(*tree, 0, 400, 400, g, true, std::nullopt);
    const ArcItem& folder = l.arcs[0];
    ASSERT_EQ(folder.node.index, at(*tree, "Others"));
    EXPECT_FALSE(folder.node.isOthers);
    EXPECT_EQ(space::arcDisplayColor(folder), QColor::fromHsvF(float(folder.hue), 0.62f, 0.87f));
    EXPECT_EQ(ring(l, 1).size(), 2u);
    // Files are drawn in the file grey.
    EXPECT_EQ(space::arcDisplayColor(l.arcs[1]), space::fileGrey());
}

TEST(SunburstLayout, HitTestByRingAndAngle) {
    auto tree = buildTree("/r", {{"/r/a/x", 50}, {"/r/a/y", 25}, {"/r/b", 25}});
    const QSizeF size(400, 400);
    SunburstLayout l = space::computeLayout(*tree, 0, 400, 400, g, true, std::nullopt);
    const QPointF c(200, 200);
    auto hit = [&](QPointF p) -> std::optional<std::uint32_t> {
        auto i = space::hitTestArc(l, p, size, g.startAngle);
        return i ? std::optional<std::uint32_t>(l.arcs[*i].node.index) : std::nullopt;
    };
    const double e0 = l.ringEdges[0], e1 = l.ringEdges[1], e2 = l.ringEdges[2];
    // Straight left is angle pi, the start of the first child (atan2 may say -pi).
    EXPECT_EQ(hit(c + QPointF(-(e0 + e1) / 2, 0)), at(*tree, "a"));
    EXPECT_EQ(hit(c + QPointF(-(e0 + e1) / 2, -0.0)), at(*tree, "a"));
    // A radius exactly on the boundary belongs to the inner ring.
    EXPECT_EQ(hit(c + QPointF(-e1, 0)), at(*tree, "a"));
    // In the half-gap margin between the rings: the ring whose edges enclose it.
    EXPECT_EQ(hit(c + QPointF(-(e1 + 0.2), 0)), at(*tree, "a/x"));
    // a covers pi .. 2.5 pi (9 o'clock clockwise to 6 o'clock), b the rest.
    const QPointF downLeft(-std::sqrt(0.5), std::sqrt(0.5));
    EXPECT_EQ(hit(c + downLeft * ((e0 + e1) / 2)), at(*tree, "b"));
    EXPECT_EQ(hit(c + QPointF(0, -(e1 + e2) / 2)), at(*tree, "a/x"));
    // Straight down is where a ends and b starts: both ends count, the first wins.
    EXPECT_EQ(hit(c + QPointF(0, (e0 + e1) / 2)), at(*tree, "a"));
    // The hole, beyond the last edge, and the empty outer ring of a file.
    EXPECT_EQ(hit(c + QPointF(e0 - 1, 0)), std::nullopt);
    EXPECT_EQ(hit(c + QPointF(0, l.ringEdges.back() + 1)), std::nullopt);
    EXPECT_EQ(hit(c + downLeft * ((e1 + e2) / 2)), std::nullopt);
    // The linear fallback agrees inside the bands and misses in the gaps.
    SunburstLayout noBins = l;
    noBins.bins.clear();
    auto lin = space::hitTestArc(noBins, c + QPointF(-(e0 + e1) / 2, 0), size, g.startAngle);
    ASSERT_TRUE(lin);
    EXPECT_EQ(noBins.arcs[*lin].node.index, at(*tree, "a"));
    EXPECT_FALSE(space::hitTestArc(noBins, c + QPointF(-(e1 + 0.2), 0), size, g.startAngle));

    // Bins hold every arc of their ring, sorted by start.
    std::size_t total = 0;
    for (const auto& bin : l.bins) {
        total += bin.size();
        for (std::size_t k = 1; k < bin.size(); ++k)
            EXPECT_LE(l.arcs[bin[k - 1]].start, l.arcs[bin[k]].start);
    }
    EXPECT_EQ(total, l.arcs.size());
}

TEST(SunburstLayout, HoleRadiusFollowsTheFocusedDepth) {
    // A focused node two levels deep: 3 levels with itself; 400 x 400.
    auto tree = buildTree("/r", {{"/r/a/x", 5}});
    const double R = 189.5;
    EXPECT_NEAR(space::holeRadius(*tree, 0, 400, 400, g), 0.3 * R * R / (3 * 42 + 0.3 * R), 1e-9);
    EXPECT_NEAR(space::normalizedAngle(-1, -0.0, M_PI), M_PI, 1e-12);
    EXPECT_NEAR(space::normalizedAngle(1, 0, M_PI), 2 * M_PI, 1e-12);
}

TEST(SunburstLayout, SiblingsOfARingNeverShareAColour) {
    // More top-level folders than the seven top-level hues, many files side
    // by side, and files beside an Others arc.
    struct Case {
        std::vector<QByteArray> paths;
        std::vector<qint64> sizes;
        void add(const QByteArray& path, qint64 size) {
            paths.push_back(path);
            sizes.push_back(size);
        }
    };
    Case twelveFolders, tenFiles, filesAndOthers;
    for (int i = 0; i < 12; ++i)
        twelveFolders.add("/r/Ordner" + QByteArray::number(i) + "/f", 1000 - 10 * i);
    for (int i = 0; i < 10; ++i)
        tenFiles.add("/r/\xc3\xa4/datei" + QByteArray::number(i), 500 + i);
    for (int i = 0; i < 6; ++i)
        filesAndOthers.add("/r/f" + QByteArray::number(i), 1000);
    for (int i = 0; i < 300; ++i)
        filesAndOthers.add("/r/tiny" + QByteArray::number(i), 1);
    for (const Case* c : {&twelveFolders, &tenFiles, &filesAndOthers}) {
        std::vector<FileSpec> files;
        for (std::size_t i = 0; i < c->paths.size(); ++i)
            files.push_back({c->paths[i].constData(), c->sizes[i]});
        auto tree = buildTree("/r", files);
        const SunburstLayout l = space::computeLayout(*tree, 0, 600, 600, g, true, std::nullopt);
        std::map<std::pair<int, std::uint32_t>, std::vector<QRgb>> groups;
        for (const ArcItem& a : l.arcs) {
            const std::uint32_t parent = a.node.isOthers ? a.node.parent : tree->parent(a.node.index);
            groups[{a.depth, parent}].push_back(space::arcDisplayColor(a).rgb());
        }
        std::size_t largest = 0;
        for (const auto& [key, colours] : groups) {
            const std::set<QRgb> distinct(colours.begin(), colours.end());
            EXPECT_EQ(distinct.size(), colours.size()) << "ring " << key.first << " of " << files.size() << " files";
            largest = std::max(largest, colours.size());
        }
        EXPECT_GE(largest, 7u) << "the case shows siblings side by side";
    }
}

TEST(SunburstLayout, TheHalvesOfASmallTreeMeetWithoutASeamPastTheirParents) {
    // As on a fresh home: one folder whose two children run to different
    // depths. Only siblings are parted by a hairline; where a ring's arcs
    // start with their parents, the rings run on unbroken.
    auto tree = buildTree("/r", {{"/r/Library/oben/f", 40}, {"/r/Library/unten/a/b/c/g", 60}});
    const SunburstLayout l = space::computeLayout(*tree, 0, 400, 400, g, true, std::nullopt);
    const std::vector<space::RingPiece> pieces = space::ringPiecesOf(l.arcs);
    ASSERT_EQ(pieces.size(), l.arcs.size());
    const double split = M_PI + 0.6 * 2 * M_PI;  // where "oben" starts, after "unten"
    for (std::size_t i = 0; i < l.arcs.size(); ++i) {
        const ArcItem& a = l.arcs[i];
        const bool siblingBefore = a.depth == 1 && std::abs(a.start - split) < 1e-9;
        EXPECT_EQ(pieces[i].hairline, siblingBefore || a.depth == 0) << a.node.name(*tree).toStdString();
    }
    const QImage image = space::paintRings(pieces, QSizeF(400, 400), 1, false);
    auto alphaAt = [&](int depth) {
        const double r = (l.ringEdges[depth] + l.ringEdges[depth + 1]) / 2;
        return qAlpha(image.pixel(int(std::lround(200 + r * std::cos(split))), int(std::lround(200 + r * std::sin(split)))));
    };
    EXPECT_LT(alphaAt(1), 200) << "siblings are parted";
    EXPECT_GT(alphaAt(2), 240) << "the ring past their parents runs on";
}

namespace {

// The rings as the raster engine paints them in one pass with a second,
// translucent fill over each arc: the dim the chart lays over its arcs, and
// its rings painted in bands of rows, must come out the same to the byte.
QImage ringsWithTwoFills(const std::vector<space::RingPiece>& arcs, QSizeF size, qreal dpr) {
    const QSize pixels(int(std::ceil(size.width() * dpr)), int(std::ceil(size.height() * dpr)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPointF c(size.width() / 2.0, size.height() / 2.0);
    for (const space::RingPiece& a : arcs) {
        const double end = std::min(a.end + 0.5 / a.outerR, a.start + 2 * M_PI);
        const QPainterPath path = space::arcSectorPath(c, a.start, end, a.innerR, a.outerR);
        p.fillPath(path, a.colour);
        p.fillPath(path, QColor(0, 0, 0, 26));
    }
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(QPen(Qt::black, 1.0, Qt::SolidLine, Qt::FlatCap));
    for (const space::RingPiece& a : arcs) {
        if (!a.hairline || (a.end - a.start) * a.outerR < 4 || (a.end - a.start) >= 2 * M_PI - 1e-9)
            continue;
        const QPointF dir(std::cos(a.start), std::sin(a.start));
        p.drawLine(c + dir * a.innerR, c + dir * a.outerR);
    }
    return image;
}

}  // namespace

TEST(SunburstLayout, DimmedRingsMatchATranslucentFillToTheByte) {
    auto sample = buildTree(VectorEntrySource("/Users/ann", sampleHomeEntries("/Users/ann")));
    const LargeTreeFiles large = largeHangulTree();
    auto wide = buildTree("/r", large.files);
    for (const auto& [tree, side, dpr] : {std::tuple{sample, 400.0, 1.0}, std::tuple{sample, 333.0, 1.5},
                                          std::tuple{wide, 612.0, 1.0}, std::tuple{wide, 901.0, 1.0},
                                          std::tuple{wide, 301.0, 2.0}}) {
        const SunburstLayout l = space::computeLayout(*tree, 0, side, side, g, true, 0.8);
        ASSERT_GT(l.arcs.size(), 20u);
        const auto pieces = space::ringPiecesOf(l.arcs);
        const QImage fast = space::paintRings(pieces, QSizeF(side, side), dpr, true);
        const QImage reference = ringsWithTwoFills(pieces, QSizeF(side, side), dpr);
        EXPECT_EQ(fast, reference) << side << " points at a pixel ratio of " << dpr;
    }
}

// Large chart images take the memory of ones freed before: images alive at
// one time never share any, whatever their sizes, and each keeps what was
// written into it.
TEST(SunburstLayout, ChartImagesTakeFreedMemoryButNeverShareIt) {
    for (const int side : {1200, 900, 1000, 760})
        space::chartImage(QSize(side, side), 1.0).fill(Qt::red);
    std::vector<QImage> live;
    for (const int side : {900, 760, 1200, 900, 1000, 800, 900}) {
        live.push_back(space::chartImage(QSize(side, side), 1.0));
        ASSERT_EQ(live.back().size(), QSize(side, side));
        ASSERT_EQ(live.back().bytesPerLine(), side * 4);
        live.back().fill(QColor::fromRgb(quint32(live.size())));
    }
    for (std::size_t i = 0; i < live.size(); ++i) {
        for (std::size_t j = i + 1; j < live.size(); ++j) {
            const uchar* a = live[i].constBits();
            const uchar* b = live[j].constBits();
            EXPECT_TRUE(a + live[i].sizeInBytes() <= b || b + live[j].sizeInBytes() <= a) << i << " and " << j;
        }
        const QImage& image = live[i];
        EXPECT_EQ(image.pixel(0, 0), QColor::fromRgb(quint32(i + 1)).rgba()) << i;
        EXPECT_EQ(image.pixel(image.width() - 1, image.height() - 1), QColor::fromRgb(quint32(i + 1)).rgba()) << i;
    }
}
