// Renders the screenshots manager to PNG: the landing screen, the scan in
// progress, the empty state, the results as a grid (light and dark, and at
// the minimum size with an 11-point font) and as a list, and the preview of
// a screenshot and of a recording.
#include "features/screenshots/ScreenshotsView.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"
#include "tests/common/Gate.h"
#include "ui/Popover.h"
#include "ui/results/ResultsList.h"

#include <QApplication>
#include <QDir>

#include <memory>

namespace {

using tw::gallery::applyLook;
using tw::gallery::paletteFor;
using tw::gallery::savePage;
using tw::gallery::settle;
using tw::gallery::waitFor;

struct Sample {
    tw::gallery::FixedRoot root{QStringLiteral("screenshots")};
    QString home() const { return root.path(); }
    QString shots() const { return root.path() + QStringLiteral("/Pictures/Bildschirmfotos"); }

    // The name may hold a subfolder, as in "Projekt Übersicht/Screenshot Entwurf ä.png", so the
    // folder made first is the file's own parent and not just shots(). The age is set after the
    // save, because writing the file would stamp it with the present time again.
    void picture(const QString& name, QColor a, QColor b, qint64 days) {
        const QString path = shots() + QStringLiteral("/") + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        tw::gallery::gradientPicture(QSize(960, 600), a, b, QPointF(640, 240), 90).save(path);
        tw::gallery::setAge(path, days);
    }
    // The ages are chosen for the filter step in main: 1, 3 and 5 days, then 23, then 75, 190 and
    // 520. That makes seven items, with 23 days the only one between a week and a month. Adding a
    // file or changing an age means adjusting the counts main waits for.
    void fill() {
        picture(QStringLiteral("Screenshot 2026-12-12 at 09.41.07.png"), QColor(40, 90, 200), QColor(230, 120, 60), 1);
        picture(QStringLiteral("Screenshot 2026-12-08 at 17.02.55.png"), QColor(20, 160, 120), QColor(250, 220, 90), 5);
        picture(QStringLiteral("Screen Shot 2026-11-20 at 11.15.30.png"), QColor(120, 40, 160), QColor(240, 180, 220), 23);
        picture(QStringLiteral("Projekt Übersicht/Screenshot Entwurf ä.png"), QColor(200, 60, 60), QColor(250, 230, 160), 75);
        picture(QStringLiteral("\u622a\u56fe 2026-06-02.png"), QColor(60, 60, 60), QColor(200, 200, 200), 190);
        picture(QStringLiteral("Screenshot 2025-07-14 at 08.00.00.png"), QColor(10, 80, 40), QColor(160, 240, 200), 520);
        // The explicit length of 12 is needed because the header begins with NUL bytes, at which a
        // plain C string would end. The literal is split after \x14 because the following "f" is
        // itself a hex digit and would be read as part of the escape. With the filler the file has
        // 180012 bytes.
        tw::gallery::writeFile(shots() + QStringLiteral("/Screen Recording 2026-12-10 at 14.20.11.mov"),
                               QByteArray("\0\0\0\x14" "ftypqt  ", 12) + QByteArray(180000, 'm'), 3);
    }
    // The folder passed in becomes only the default folder; home and configuration paths still
    // come from this sample. A caller that wants another home has to replace realHome itself. The
    // lambdas hold copies of the strings and do not point back at the Sample.
    ScreenshotsServices services(const QString& folder) const {
        ScreenshotsServices s;
        const QString h = home();
        s.realHome = [h] { return h; };
        s.configHome = [h] { return h + QStringLiteral("/.config"); };
        s.defaultFolder = [folder] { return folder; };
        // A fixed size keeps the result independent of the display the program runs on. Its ratio,
        // 1440 / 900 = 1.6, is also that of the 960 x 600 sample pictures.
        s.screenSize = [] { return QSizeF(1440, 900); };
        // The sample home has the system's layout: its capture setting can be moved.
        s.locationSetting = [] { return screenshots::LocationSetting::captureDomain; };
        return s;
    }
};

// The folder chooser answers at once with no folder, so no dialog can open and hold up an
// unattended run.
ScreenshotsView::Options quietOptions() {
    ScreenshotsView::Options o;
    o.chooseFolder = [](QWidget*, const QString&) { return std::optional<QString>(); };
    return o;
}

// Both conditions matter: the stage alone does not say that the current filter shows any items,
// and the callers go on to use them.
bool waitForResults(ScreenshotsVM& vm) {
    return waitFor([&] { return vm.stage() == ScreenshotsVM::Stage::results && !vm.visibleItems().isEmpty(); });
}

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("screenshots-gallery"));
    const QString& out = program.out;
    // Taken before the first applyLook and handed to each later call, so every variant starts from
    // the same font and not from the one the previous variant left behind.
    const QFont baseFont = QApplication::font();
    applyLook(false, 0, baseFont);
    Sample sample;
    sample.fill();

    for (const tw::gallery::Variant& variant : {tw::gallery::Variant{"screenshots-landing", false, QSize(1000, 680), 0},
                                                tw::gallery::Variant{"screenshots-landing-min-11pt", false,
                                                                     QSize(800, 600), 11}}) {
        applyLook(variant.dark, variant.pointSize, baseFont);
        ScreenshotsVM vm(sample.services(sample.shots()));
        ScreenshotsView v(&vm, quietOptions());
        v.resize(variant.size);
        v.show();
        settle(&v);
        savePage(&v, out + "/" + variant.name + ".png");
    }
    // The last landing variant used an 11-point font; without this reset it would carry over into
    // the scanning and empty shots.
    applyLook(false, 0, baseFont);
    {  // scanning, held after the walk
        // The gate is shared with the hook, which keeps it alive for as long as a copy of the
        // services exists. The hook blocks the scan's own thread, so this one stays free to paint.
        auto gate = std::make_shared<tw::test::Gate>();
        ScreenshotsServices s = sample.services(sample.shots());
        s.afterWalk = [gate] { gate->wait(); };
        ScreenshotsVM vm(s);
        ScreenshotsView v(&vm, quietOptions());
        v.resize(1000, 680);
        v.show();
        v.scan();
        // The picture is taken between the scan's arrival at the gate and its release, so the scan
        // cannot finish too early. After the release, the wait lets the scan end before the view,
        // the view model and the services go out of scope.
        gate->waitEntered();
        settle(&v);
        savePage(&v, out + "/screenshots-scanning.png");
        gate->release();
        waitFor([&] { return !vm.isScanRunning(); });
    }
    {  // empty
        tw::gallery::FixedRoot empty{QStringLiteral("screenshots-empty")};
        ScreenshotsServices s = sample.services(empty.path());
        const QString h = empty.path();
        // Without this the home would still be the filled sample, as services() sets it, and only
        // the default folder would be the empty one.
        s.realHome = [h] { return h; };
        ScreenshotsVM vm(s);
        ScreenshotsView v(&vm, quietOptions());
        v.resize(1000, 680);
        v.show();
        v.scan();
        waitFor([&] { return vm.stage() == ScreenshotsVM::Stage::empty; });
        settle(&v);
        savePage(&v, out + "/screenshots-empty.png");
    }

    using tw::gallery::Variant;
    for (const Variant& variant : {Variant{"screenshots-grid", false, QSize(1100, 720), 0},
                                   Variant{"screenshots-grid-dark", true, QSize(1100, 720), 0},
                                   Variant{"screenshots-grid-min-11pt", false, QSize(800, 600), 11}}) {
        applyLook(variant.dark, variant.pointSize, baseFont);
        ScreenshotsVM vm(sample.services(sample.shots()));
        ScreenshotsView v(&vm, quietOptions());
        v.setPalette(paletteFor(variant.dark));
        v.resize(variant.size);
        v.show();
        v.scan();
        waitForResults(vm);
        // Results can be listed while sizes are still being worked out; waiting for the set to
        // empty keeps half-filled items out of the picture.
        waitFor([&] { return vm.sizingSet().isEmpty(); });
        // The second and third items are selected and the first is left alone, so one picture
        // shows both states.
        for (int i : {1, 2})
            vm.setSelected(vm.visibleItems()[i].id, true);
        settle(&v, 30);
        savePage(&v, out + "/" + variant.name + ".png");
        // Only the light variant with point size 0 goes on to the previews and the list. Their
        // file names are fixed, so a second variant would overwrite them.
        if (variant.dark || variant.pointSize)
            continue;

        // A screenshot's preview, then a recording's poster.
        for (const ScreenshotItem& item : vm.visibleItems()) {
            // The loop ends after the first recording. Pictures that come before it all save to
            // the same file, so the last of them is the one that remains.
            v.focusItem(item.id);
            v.showPreview(item.id);
            settle(&v, 30);
            QList<QWidget*> popups;
            // The preview sits in a window of its own, so it is passed to savePage separately from
            // the page.
            if (ScreenshotPreview* preview = v.openPreview())
                popups << preview->window();
            savePage(&v, out + (item.isVideo ? "/screenshots-preview-recording.png" : "/screenshots-preview.png"),
                     popups);
            v.closePreview();
            if (item.isVideo)
                break;
        }

        // The list, filtered to the past month.
        v.toggleLayout();
        // Going to the 23-day-old item alone and back to all seven exercises the filter in the
        // list layout. The picture is saved after the return, with all seven items visible.
        vm.setLeftSelection(ScreenshotLeftNode::weekToMonth);
        waitFor([&] { return vm.visibleItems().size() == 1; });
        vm.setLeftSelection(ScreenshotLeftNode::all);
        waitFor([&] { return vm.visibleItems().size() == 7; });
        settle(&v, 30);
        savePage(&v, out + "/screenshots-list.png");
    }
    applyLook(false, 0, baseFont);
    tw::gallery::console() << "screenshots gallery written to " << out << Qt::endl;
    return 0;
}
