// Renders the similar photos finder to PNG: the landing page, the progress,
// the results found by the real scan engine in a sample folder of pictures
// and their variants (light, dark, and at the minimum size with an 11-point
// font), "No matches" and "No similar photos found".
#include "tests/common/FixedRoot.h"
#include "assets/icons/Icons.h"
#include "ui/results/GroupRows.h"
#include "features/similar/SimilarPhotosView.h"
#include "platform/Defaults.h"
#include "tests/ui/gallery/KitPages.h"
#include "ui/SearchBar.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QBuffer>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

using tw::gallery::applyLook;
using tw::gallery::paletteFor;
using tw::gallery::waitFor;
using tw::gallery::writeFile;

namespace {

void settle(QWidget* w, int rounds = 10) { tw::gallery::settle(w, rounds, true); }
void save(QWidget* page, const QString& file) { tw::gallery::savePage(page, file); }

// A landscape: sky, a sun and a hill, from two colours.
QImage landscape(QSize size, QColor sky, QColor hill, QPointF sun, int brighten = 0) {
    // A QImage made from a size starts with undefined pixels, so the gradient has to cover the
    // whole rectangle before the shapes are drawn.
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(0, 0, 0, size.height());
    // lighter(100) leaves a colour as it is, so brighten 0 draws the plain scene; brighten 12
    // gives lighter(112), which raises the brightness by 12 percent.
    g.setColorAt(0, sky.lighter(100 + brighten));
    g.setColorAt(1, sky.darker(140).lighter(100 + brighten));
    p.fillRect(img.rect(), g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 230, 150).lighter(100 + brighten));
    // The sun's position is a fraction of the picture, but both radii come from the width, which
    // keeps it round. For {0.7, 0.3} at 1200 x 800 the centre is (840, 240) and the radius 96.
    p.drawEllipse(QPointF(sun.x() * size.width(), sun.y() * size.height()), size.width() * 0.08, size.width() * 0.08);
    QPainterPath h;
    h.moveTo(0, size.height());
    h.cubicTo(size.width() * 0.3, size.height() * 0.45, size.width() * 0.6, size.height() * 0.9, size.width(),
              size.height() * 0.6);
    h.lineTo(size.width(), size.height());
    h.closeSubpath();
    p.setBrush(hill.lighter(100 + brighten));
    p.drawPath(h);
    // Painting ends here so that no painter is still active on the image when it is returned.
    p.end();
    return img;
}

QByteArray jpeg(const QImage& img, int quality) {
    QByteArray out;
    QBuffer buffer(&out);
    // The buffer writes straight into out and must be open before save; a lower quality changes
    // the decoded pixels more, which gives copies that look alike but differ in their bytes.
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "JPG", quality);
    return out;
}

struct Sample {
    tw::gallery::FixedRoot root{QStringLiteral("similar")};
    QString h(const QString& rel) const { return root.path() + "/" + rel; }
    void fill() {
        const QImage dusk = landscape(QSize(1200, 800), QColor(0x2b, 0x3a, 0x8c), QColor(0x1d, 0x5b, 0x3c), {0.7, 0.3});
        const QImage noon = landscape(QSize(1200, 800), QColor(0x6a, 0xb7, 0xf0), QColor(0x8a, 0x6d, 0x3b), {0.2, 0.2});
        const QImage field = landscape(QSize(1000, 800), QColor(0xf2, 0x8c, 0x38), QColor(0x30, 0x30, 0x30), {0.5, 0.5});
        writeFile(h("Pictures/Holiday/Dusk over the hills.jpg"), jpeg(dusk, 92), 30);
        // Half of 1200 x 800 in both directions, so ignoring the aspect ratio distorts nothing.
        writeFile(h("Pictures/Holiday/Dusk over the hills (small).jpg"),
                  jpeg(dusk.scaled(600, 400, Qt::IgnoreAspectRatio, Qt::SmoothTransformation), 85), 29);
        // Drawn again from the colours and sun of dusk, with brighten 12 as the only change to the
        // scene.
        writeFile(h("Desktop/Dusk \u2013 edited.jpg"),
                  jpeg(landscape(QSize(1200, 800), QColor(0x2b, 0x3a, 0x8c), QColor(0x1d, 0x5b, 0x3c), {0.7, 0.3}, 12), 80),
                  3);
        // The same pixels as the first dusk picture, differing only by the stronger compression.
        writeFile(h("Downloads/IMG_2041.jpg"), jpeg(dusk, 40), 12);
        writeFile(h("Pictures/Noon at the lake.jpg"), jpeg(noon, 92), 80);
        // The crop takes 30 pixels off the left and right and 20 off the top and bottom; 1140 x
        // 760 keeps the 3:2 shape of 1200 x 800.
        writeFile(h("Documents/Old Backup/Noon at the lake.jpg"), jpeg(noon.copy(30, 20, 1140, 760), 70), 200);
        writeFile(h("Pictures/Fotos Sommer \u2013 Caf\u00e9/Feld.jpg"), jpeg(field, 90), 60);
        writeFile(h("Pictures/Fotos Sommer \u2013 Caf\u00e9/Feld (1).jpg"), jpeg(field, 60), 59);
    }
};

// Keeps the standard services and replaces only the root lookup, so whatever root is chosen, the
// scan gets the given folder. The lambda holds its own copy of the path.
SimilarPhotosServices servicesFor(const QString& root) {
    SimilarPhotosServices s = SimilarPhotosServices::standard();
    s.resolveRoot = [root](const TWRootChoice&) { return std::optional<QString>(root); };
    return s;
}

void hoverRow(grouprows::RowList* list, int row) { tw::gallery::moveMouse(list->viewport(), list->rowRect(row).center()); }

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("similar-gallery"));
    const QString& out = program.out;
    // An empty icon is returned for names that are drawn or that the icon set lacks; only the rest
    // get a picture from here.
    ui::Symbols::setProvider([](const QString& name) {
        if (ui::Symbols::isDrawn(name) || !tw::icons::hasSymbol(name))
            return QIcon();
        return tw::icons::symbolIcon(name, QColor(Qt::black));
    });
    // Both stores are handed over by address, so they live in main, outside the blocks that create
    // the view models.
    platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    platform::MemoryDefaults standard(QStringLiteral("standard"));
    platform::Defaults::setGroupSuiteForTesting(&group);
    platform::Defaults::setStandardForTesting(&standard);

    // Read before the first applyLook, so that every variant starts from the same font and not
    // from the one the previous variant left.
    const QFont baseFont = QApplication::font();
    applyLook(false, 0, baseFont);
    Sample sample;
    sample.fill();
    int failures = 0;

    {  // landing and progress (a scan that reports and never ends), then grouping
        SimilarPhotosServices s = servicesFor(sample.root.path());
        // Must be replaced before the view model is built from these services. It reports once,
        // within the call, and leaves the done callback uncalled.
        s.scan = [](const QByteArray&, const TWScanService::Options&, TWScanService::ProgressCallback p,
                    SimilarPhotosServices::ScanDone, QObject*) {
            p(TWScanService::ProgressInfo(1820, 240, 1 << 30, "/Users/alex/Pictures/Photos/2024/Summer/IMG_8812.HEIC", 0.42));
        };
        SimilarPhotosVM vm(s);
        // The view points at the model, so it is declared after it and destroyed before it.
        SimilarPhotosView v(&vm);
        v.resize(1100, 700);
        v.show();
        settle(&v);
        save(&v, out + "/similar-landing.png");
        vm.startScan();
        settle(&v);
        save(&v, out + "/similar-scanning.png");
    }
    using tw::gallery::Variant;
    for (const Variant& variant : {Variant{"similar-results", false, QSize(1100, 720), 0},
                                   Variant{"similar-results-dark", true, QSize(1100, 720), 0},
                                   Variant{"similar-results-min-11pt", false, QSize(800, 600), 11}}) {
        applyLook(variant.dark, variant.pointSize, baseFont);
        group.set(SimilarPhotosVM::minimumSizeKey(), 1024);
        SimilarPhotosVM vm(servicesFor(sample.root.path()));
        SimilarPhotosView v(&vm);
        v.setPalette(paletteFor(variant.dark));
        v.resize(variant.size);
        v.show();
        vm.startScan();
        // Leaving the scanning stage is not enough: regrouping must be over too, and the scan may
        // have ended in a stage other than results. A failed variant is counted and skipped, and
        // the remaining ones still run.
        if (!waitFor([&] { return vm.stage() != SimilarPhotosVM::Stage::scanning && !vm.isRebucketing(); }) ||
            vm.stage() != SimilarPhotosVM::Stage::results) {
            QTextStream(stderr) << "no results for " << variant.name << Qt::endl;
            ++failures;
            continue;
        }
        // Check a copy, focus the original, hover a group row and a photo row.
        const std::optional<PhotoGroup> shown = vm.shownGroup();
        const std::vector<PhotoNode> photos = vm.orderedItems(*shown);
        // The ticked and the clicked photo are the two ends of one ordered list, so they differ in
        // any group of two or more.
        vm.setSelected(photos.back(), true);
        v.clickPhoto(photos.front().path);
        settle(&v, 20);
        hoverRow(v.groupList(), 1);
        hoverRow(v.photoList(), 1);
        settle(&v, 30);
        save(&v, out + "/" + variant.name + ".png");

        // What follows the common prefix names the other pictures: "similar-results-dark" gives
        // "-dark", and plain "similar-results" gives nothing. Each variant's name must begin with
        // that prefix.
        const QString suffix = variant.name.mid(QStringLiteral("similar-results").size());
        v.chooseLevel(SimilarityLevel::near);
        settle(&v);
        save(&v, out + "/similar-level-near" + suffix + ".png");
        // From here the model still has its groups; the search text alone empties the list, unlike
        // the empty scan below.
        v.searchBar()->open();
        v.searchBar()->setText(QStringLiteral("no such photo"));
        settle(&v);
        save(&v, out + "/similar-no-matches" + suffix + ".png");

        // Nothing alike.
        tw::gallery::FixedRoot nothing{QStringLiteral("similar-nothing")};
        writeFile(nothing.path() + "/one.jpg",
                  jpeg(landscape(QSize(800, 600), QColor(0x10, 0x10, 0x10), QColor(0xee, 0xee, 0xee), {0.1, 0.9}), 90), 1);
        // One picture has nothing to be compared with, so this scan must end in the empty stage.
        // The folder is declared first and outlives the model and view.
        SimilarPhotosVM emptyVM(servicesFor(nothing.path()));
        SimilarPhotosView e(&emptyVM);
        e.setPalette(paletteFor(variant.dark));
        e.resize(variant.size);
        e.show();
        emptyVM.startScan();
        // A miss here only counts as a failure; the picture is saved all the same and shows the
        // stage that was reached.
        if (!waitFor([&] { return emptyVM.stage() == SimilarPhotosVM::Stage::empty; }))
            ++failures;
        settle(&e);
        save(&e, out + "/similar-empty" + suffix + ".png");
    }
    return failures == 0 ? 0 : 1;
}
