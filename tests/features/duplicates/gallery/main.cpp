// Renders the duplicate finder to PNG: the landing page, the progress, the
// results found by the real scan engine in a sample folder of copies (light,
// dark, and at the minimum size with an 11-point font), "No matches" and
// "No duplicates found".
#include "tests/common/FixedRoot.h"
#include "assets/icons/Icons.h"
#include "ui/results/GroupRows.h"
#include "features/duplicates/DuplicateFinderView.h"
#include "platform/Defaults.h"
#include "tests/ui/gallery/KitPages.h"
#include "ui/KitTheme.h"
#include "ui/SearchBar.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QTextStream>

#include <unistd.h>

using tw::gallery::paletteFor;

namespace {

using tw::gallery::applyLook;
using tw::gallery::waitFor;
using tw::gallery::writeFile;

// Ten rounds unless the caller asks for more. The results page asks for 20 once its selection is
// made and for 30 after the hovers.
void settle(QWidget* w, int rounds = 10) { tw::gallery::settle(w, rounds); }

void save(QWidget* page, const QString& file) { tw::gallery::savePage(page, file); }

// Returns encoded bytes instead of writing a file, so that one encoding can be stored under
// several names and the copies are equal byte for byte.
QByteArray picture(QColor a, QColor b) {
    return tw::gallery::pngBytes(tw::gallery::gradientPicture(QSize(1200, 800), a, b, QPointF(780, 330), 150, 150));
}

// A sample home with copies of pictures, documents and music.
struct Sample {
    // h() builds each sample path from this root, and main gives the same root to the services, so
    // the scan reads the folder that fill() wrote.
    tw::gallery::FixedRoot root{QStringLiteral("duplicates")};
    QString h(const QString& rel) const { return root.path() + "/" + rel; }

    // Writes six sets of equal files: three beach pictures, two forest pictures, two reports,
    // three songs, two disk images and two documents. The near copy at the end belongs to none of
    // them.
    void fill() {
        const QByteArray beach = picture(QColor(0x2b, 0x3a, 0x8c), QColor(0xf2, 0x8c, 0x38));
        const QByteArray forest = picture(QColor(0x1d, 0x5b, 0x3c), QColor(0xd6, 0xe8, 0x9a));
        writeFile(h("Pictures/Holiday/Beach at sunset.png"), beach, 30);
        writeFile(h("Desktop/Beach at sunset copy.png"), beach, 2);
        writeFile(h("Downloads/IMG_2041.png"), beach, 12);
        writeFile(h("Pictures/Forest trail.png"), forest, 80);
        writeFile(h("Documents/Old Backup/Forest trail.png"), forest, 200);
        QByteArray report(420000, 'r');
        // Overwrites every 97th byte so the contents are not one repeated letter: index 0 becomes
        // 'a', index 97 becomes 'f' (97 % 23 = 5), index 194 becomes 'k'.
        for (int i = 0; i < report.size(); i += 97)
            report[i] = char('a' + i % 23);
        writeFile(h("Documents/Quarterly Report 2026.zip"), report, 5);
        writeFile(h("Downloads/Quarterly Report 2026 (1).zip"), report, 4);
        QByteArray song(3100000, 's');
        for (int i = 0; i < song.size(); i += 131)
            song[i] = char(i % 251);
        writeFile(h("Music/Podcast Episode 41.mp3"), song, 21);
        writeFile(h("Downloads/Podcast Episode 41.mp3"), song, 20);
        writeFile(h("Documents/Archive/2019/Very long folder name that goes on and on/Podcast Episode 41 (copy).mp3"),
              song, 400);
        QByteArray big(9200000, 'z');
        for (int i = 0; i < big.size(); i += 4099)
            big[i] = char(i % 13);
        writeFile(h("Downloads/Setup Tarnwick 2.4.dmg"), big, 6);
        writeFile(h("Documents/Installers/Setup Tarnwick 2.4.dmg"), big, 60);
        writeFile(h("Documents/R\u00e9sum\u00e9 \u2013 Alex Martin.docx"), QByteArray(240000, 'd'), 9);
        writeFile(h("Desktop/R\u00e9sum\u00e9 \u2013 Alex Martin.docx"), QByteArray(240000, 'd'), 8);
        // A one-byte variant: never a copy.
        QByteArray variant = report;
        // Index 1000 is no multiple of 97, so it still holds the filler 'r' and 'Z' really changes
        // it. The size stays 420000, so size alone cannot tell this file from the two reports.
        // Writing here detaches the array and leaves report as it was.
        variant[1000] = 'Z';
        writeFile(h("Documents/Quarterly Report 2026 draft.zip"), variant, 7);
    }
};

// Keeps the standard services, the scan included, and replaces only the lookup of the folder,
// which now gives this root whatever choice is passed. The lambda holds its own copy of the
// string, so it may outlive the argument.
DuplicateFinderServices servicesFor(const QString& root) {
    DuplicateFinderServices s = DuplicateFinderServices::standard();
    s.resolveRoot = [root](const TWRootChoice&) { return std::optional<QString>(root); };
    return s;
}

// The move is sent to the viewport with the centre of the row as its point, so rowRect has to
// answer in viewport coordinates.
void hoverRow(grouprows::RowList* list, int row) {
    tw::gallery::moveMouse(list->viewport(), list->rowRect(row).center());
}

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("duplicates-gallery"));
    // A reference into program, which therefore has to outlive every save below.
    const QString& out = program.out;
    // An empty icon is the answer both for names that ui::Symbols draws itself and for names the
    // icon set lacks. The remaining names get their symbol in black.
    ui::Symbols::setProvider([](const QString& name) {
        if (ui::Symbols::isDrawn(name) || !tw::icons::hasSymbol(name))
            return QIcon();
        return tw::icons::symbolIcon(name, QColor(Qt::black));
    });
    // The sample's settings live in memory: a small minimum size, no ignore list.
    platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    platform::MemoryDefaults standard(QStringLiteral("standard"));
    // Both stores are handed over by address. As locals of main they outlive the view models made
    // further down.
    platform::Defaults::setGroupSuiteForTesting(&group);
    platform::Defaults::setStandardForTesting(&standard);
    group.set(DuplicateFinderVM::minimumSizeKey(), 1024);

    // Taken before the first applyLook and passed to each later call, so a variant starts from the
    // untouched font and not from what the look before it left behind.
    const QFont baseFont = QApplication::font();
    applyLook(false, 0, baseFont);

    Sample sample;
    sample.fill();
    int failures = 0;

    {  // landing and progress (a scan that reports and never ends)
        DuplicateFinderServices s = servicesFor(sample.root.path());
        // Reports progress once and never calls GroupsDone, so the view model stays in its
        // scanning stage while the picture is taken.
        s.findDuplicates = [](const QByteArray&, const TWScanService::Options&, bool, TWScanService::ProgressCallback p,
                              DuplicateFinderServices::GroupsDone, QObject*) {
            p(TWScanService::ProgressInfo(1820, 240, 1 << 30, "/Users/alex/Pictures/Photos/2024/Summer/IMG_8812.HEIC", 0.42));
        };
        // Grants access at once, so the scan does not wait for an answer from the user.
        s.ensureAccess = [](const QString&, QObject*, std::function<void(bool)> done) { done(true); };
        // Declared before the view that points to it, so it is destroyed after that view. The same
        // order is kept for the pairs below.
        DuplicateFinderVM vm(s);
        DuplicateFinderView v(&vm);
        v.resize(1100, 700);
        v.show();
        settle(&v);
        save(&v, out + "/duplicates-landing.png");
        vm.startScan();
        settle(&v);
        save(&v, out + "/duplicates-scanning.png");
    }
    using tw::gallery::Variant;
    for (const Variant& variant : {Variant{"duplicates-results", false, QSize(1100, 720), 0},
                                   Variant{"duplicates-results-dark", true, QSize(1100, 720), 0},
                                   Variant{"duplicates-results-min-11pt", false, QSize(800, 600), 11}}) {
        // The look is set before the view is built, and each variant gets a fresh view model and a
        // scan of its own.
        applyLook(variant.dark, variant.pointSize, baseFont);
        DuplicateFinderVM vm(servicesFor(sample.root.path()));
        DuplicateFinderView v(&vm);
        v.setPalette(paletteFor(variant.dark));
        v.resize(variant.size);
        v.show();
        vm.startScan();
        // The wait ends at any stage other than scanning, so the second test is needed to turn
        // away a scan that ended empty. startScan has to enter scanning before it returns, or the
        // wait could end on the landing stage.
        if (!waitFor([&] { return vm.stage() != DuplicateFinderVM::Stage::scanning; }) ||
            vm.stage() != DuplicateFinderVM::Stage::results) {
            QTextStream(stderr) << "no results for " << variant.name << Qt::endl;
            ++failures;
            // Skips the remaining pictures of this variant but still renders the next ones; the
            // count makes the exit code 1.
            continue;
        }
        // Mark a copy, show a picture group, hover a group row and a file row.
        for (const DupGroup& g : vm.visibleGroups())
            if (g.files.front().name().endsWith(".png") && g.files.size() == 3) {
                // Only the beach pictures fit both tests: the forest pictures are two, and the
                // three songs are .mp3 files.
                v.clickGroup(g.key);
                // Both indexes count in the order of sortedFiles, not in that of g.files: the
                // second file is marked and the first one is clicked.
                vm.setSelected(vm.sortedFiles(g.files)[1], true);
                v.clickFile(vm.sortedFiles(g.files)[0].path);
            }
        settle(&v, 20);
        hoverRow(v.groupList(), 1);
        hoverRow(v.fileList(), 2);
        settle(&v, 30);
        save(&v, out + "/" + variant.name + ".png");

        // What follows the common stem names the other pictures: "duplicates-results-dark" leaves
        // "-dark" and gives "duplicates-no-matches-dark.png", while the plain variant leaves
        // nothing.
        const QString suffix = variant.name.mid(QStringLiteral("duplicates-results").size());
        // Uses the view that already has results, so the page without matches comes from the
        // search text and not from an empty scan.
        v.searchBar()->open();
        v.searchBar()->setText(QStringLiteral("no such file"));
        settle(&v);
        save(&v, out + "/duplicates-no-matches" + suffix + ".png");

        // Nothing found.
        tw::gallery::FixedRoot nothing{QStringLiteral("duplicates-nothing")};
        // A single file has no partner, so this scan has to end in the empty stage.
        writeFile(nothing.path() + "/one.bin", QByteArray(5000, 'o'), 1);
        DuplicateFinderVM emptyVM(servicesFor(nothing.path()));
        DuplicateFinderView e(&emptyVM);
        e.setPalette(paletteFor(variant.dark));
        e.resize(variant.size);
        e.show();
        emptyVM.startScan();
        // Waits for the empty stage itself, so a scan that ends with results counts as a failure.
        // The picture is saved either way and shows what was there instead.
        if (!waitFor([&] { return emptyVM.stage() == DuplicateFinderVM::Stage::empty; }))
            ++failures;
        settle(&e);
        save(&e, out + "/duplicates-empty" + suffix + ".png");
    }
    return failures == 0 ? 0 : 1;
}
