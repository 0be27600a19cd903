// Renders the uninstaller's screens on a generated sample of applications:
// <output>/<stage>-light.png and -dark.png for the access prompt, loading,
// results (while sizing, sized and selected, filtered), empty, the detail
// popover, and the results at the minimum size with an 11 pt font.
#include "app/shell/AppSymbols.h"
#include "app/window/ContentView.h"
#include "app/window/MainWindow.h"
#include "features/uninstaller/UninstallAppList.h"
#include "features/uninstaller/UninstallDetailPopover.h"
#include "features/uninstaller/UninstallerView.h"
#include "catalog/ResidueRules.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "scan/DirectoryAccessManager.h"
#include "tests/catalog/SampleBundles.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/SearchBar.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPainterPath>
#include <QSemaphore>
#include <QThread>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Folder that holds the generated sys and home trees. It is empty until main() sets it, which has
// to happen before makeSample() or renderAll() runs.
QString root;

void write(const QString& relative, const QByteArray& bytes) {
    tw::sample::writeFile(root, relative, bytes);
}

// One row describes a bundle together with its Library files and its last use. The strings are
// literals, so nothing here needs freeing.
struct SampleApp {
    const char* folder;  // under the system root or the home
    const char* name;
    const char* id;
    const char* version;
    QColor colour;
    bool binary;
    bool appStore;
    int idleDays;
    qint64 bundleBytes;
};

// Writes the bundles and the files that belong to them. The rows mix XML and binary property
// lists, store receipts, idle times from 0 to 200 days and sizes from 300 kB to 64 MB, so that the
// pictures show varied rows.
void makeSample() {
    const SampleApp apps[] = {
        {"sys/Applications", "Acme Widget", "com.acme.widget", "3.2.1", QColor(0x3b, 0x82, 0xf6), false, false, 2, 900000},
        {"sys/Applications", "Acme WidgetPro", "com.acme.widgetpro", "1.0", QColor(0x63, 0x66, 0xf1), true, false, 5, 2400000},
        {"sys/Applications", "Nimbus Notes", "com.nimbus.notes", "12.4", QColor(0xf5, 0x9e, 0x0b), true, true, 1, 5200000},
        {"sys/Applications", "Pixel Forge", "io.pixelforge.editor", "2024.2", QColor(0xef, 0x44, 0x44), false, false, 130, 31000000},
        {"sys/Applications", "Quelvo Vault", "com.quelvo.vault", "1.4", QColor(0x10, 0xb9, 0x81), false, true, 0, 1200000},
        {"sys/Applications", "Safari", "com.apple.Safari", "17.4", QColor(0x0e, 0xa5, 0xe9), true, false, 0, 14000000},
        {"sys/Applications", "Photoshop", "com.adobe.Photoshop", "25.5", QColor(0x1e, 0x3a, 0x8a), false, false, 40, 64000000},
        {"sys/Applications/Utilities", "Chrome", "com.google.Chrome", "123.0", QColor(0xea, 0xb3, 0x08), true, false, 3, 22000000},
        {"sys/Applications", "Teams", "com.microsoft.teams2", "24.0", QColor(0x7c, 0x3a, 0xed), false, false, 200, 9000000},
        {"home/Applications", "Tiny Timer", "org.example.tinytimer", "0.9", QColor(0x64, 0x74, 0x8b), false, false, 95, 300000},
    };
    // Read once, so that the idle times of all rows count back from the same moment.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    for (const SampleApp& a : apps) {
        const QString bundle = QString::fromUtf8(a.folder) + QLatin1Char('/') + QString::fromUtf8(a.name) + ".app";
        // The executable and icon entries name files written below, so they have to change
        // together: the executable is called like the application, and AppIcon stands for
        // AppIcon.icns.
        const QVariantMap info{{"CFBundleIdentifier", a.id},
                               {"CFBundleName", a.name},
                               {"CFBundleShortVersionString", a.version},
                               {"CFBundleExecutable", a.name},
                               {"CFBundleIconFile", "AppIcon"}};
        write(bundle + "/Contents/Info.plist",
              a.binary ? platform::PropertyList::toBinary(info) : platform::PropertyList::toXml(info));
        write(bundle + "/Contents/Resources/AppIcon.icns", tw::sample::icns(a.colour, QString::fromUtf8(a.name).left(1)));
        // Filler that gives the bundle its size. The largest row, 64000000 bytes, still fits the
        // int cast.
        write(bundle + "/Contents/MacOS/" + a.name, QByteArray(int(a.bundleBytes), 'x'));
        if (a.appStore)
            write(bundle + "/Contents/_MASReceipt/receipt", "receipt");
        const QByteArray exec = QFile::encodeName(root + "/" + bundle + "/Contents/MacOS/" + a.name);
        // Whole days in seconds: 130 idle days put the time 11232000 seconds back.
        const qint64 used = now - qint64(a.idleDays) * 86400;
        // Access time first, then modification time, both set to the same moment. This has to
        // follow the write of the executable, which would set the times to the present again.
        const struct timespec times[2] = {{used, 0}, {used, 0}};
        ::utimensat(AT_FDCWD, exec.constData(), times, 0);
        const QString id = QString::fromUtf8(a.id);
        // Related files grow with the bundle. Acme Widget, with 900000 bytes, gets a cache of
        // 300000 and 180000 bytes of support data.
        write("home/Library/Caches/" + id + "/cache.db", QByteArray(int(a.bundleBytes / 3), 'c'));
        write("home/Library/Preferences/" + id + ".plist", platform::PropertyList::toBinary(QVariantMap{{"launched", 3}}));
        write("home/Library/Application Support/" + QString::fromUtf8(a.name) + "/data.sqlite",
              QByteArray(int(a.bundleBytes / 5), 'd'));
    }
    // One application's name is the beginning of the other's, so matching by prefix alone would
    // give Acme Widget both reports.
    write("home/Library/Application Support/CrashReporter/Acme Widget_2026-01-05.crash", "crash");
    write("home/Library/Application Support/CrashReporter/Acme WidgetPro_2026-01-06.crash", "crash");
    write("home/Library/Logs/Pixel Forge/render.log", QByteArray(800000, 'l'));
    write("home/Library/Containers/io.pixelforge.editor/Data/Library/prefs", QByteArray(120000, 'p'));
    write("home/Library/Saved Application State/io.pixelforge.editor.savedState/windows.plist", "w");
    // The identifier stands in the middle of this file name, not at its start.
    write("home/Library/WebKit/WebsiteData/https_com.acme.widget_0.localstorage", QByteArray(40000, 'w'));
}

using tw::gallery::paletteFor;
using tw::gallery::waitFor;

// Folder the pictures go to; main() sets it before the first save().
QString out;

// Lets pending events run before the grab, so that changes made just before the call are in the
// picture.
void save(QWidget* w, const QString& name, bool dark) {
    tw::gallery::pump(5, 0);
    tw::gallery::savePng(tw::gallery::grabStill(w), out + QLatin1Char('/') + name + (dark ? "-dark.png" : "-light.png"));
}

// Shows a page without a parent, which therefore fills its own background from the palette. The
// caller deletes it, and must do so before the model goes away.
UninstallerView* page(UninstallerVM* vm, bool dark, QSize size = QSize(960, 600)) {
    auto* view = new UninstallerView(vm, UninstallerViewOptions{});
    view->setPalette(paletteFor(dark));
    view->setAutoFillBackground(true);
    view->resize(size);
    view->show();
    QApplication::processEvents();
    return view;
}

class Refuse final : public FolderPrompter {
public:
    std::optional<QString> chooseFolder(const FolderPrompt&) override { return std::nullopt; }
};

// Renders one full set of pictures. Each block builds its own model or window, so a selection or
// filter does not reach the next one; what is shared by the process, such as the access hooks and
// the font, is put back by the block that changed it.
void renderAll(bool dark) {
    QApplication::setPalette(paletteFor(dark));
    auto& access = DirectoryAccessManager::shared();

    {  // The access prompt: "/" cannot be read and the person declines.
        access.setPrompter(std::make_shared<Refuse>());
        access.setReadableCheckForTesting([](const QString&) { return false; });
        UninstallerVM vm;
        UninstallerView* view = page(&vm, dark);
        save(view, QStringLiteral("access"), dark);
        delete view;
        // The later blocks scan for real, so the refusal must not outlive this one.
        access.setReadableCheckForTesting({});
        access.setPrompter(nullptr);
    }
    {  // Loading, part way through the folders.
        UninstallerVM vm;
        vm.refreshAccessAndScan(false);
        // Puts fixed progress in place of the scan's own, so that the picture shows a chosen
        // folder and count.
        vm.setScanningForTesting(42, root + QStringLiteral("/sys/Applications/Pixel Forge.app"), 42);
        UninstallerView* view = page(&vm, dark);
        save(view, QStringLiteral("loading"), dark);
        delete view;
        waitFor([] { return true; });
    }
    {  // Results while the lazy pass still sizes the last applications.
        UninstallerVM vm;
        // Starts without permits, so acquire() blocks until release() is called further down. That
        // call comes from this thread, so the measuring has to run on another one.
        QSemaphore gate;
        // Holds back Teams, Tiny Timer and Safari. These are the 3 subtracted in the wait below,
        // so a change to the sample's names can call for a change there.
        vm.setBeforeMeasureForTesting([&](const UninstallAppItem& app) {
            if (app.name.startsWith(QLatin1String("T")) || app.name == QLatin1String("Safari"))
                gate.acquire();
        });
        vm.refreshAccessAndScan(false);
        waitFor([&] { return vm.stage() == UninstallerVM::Stage::results; });
        UninstallerView* view = page(&vm, dark);
        waitFor([&] { return vm.lazyFinishedApps() >= vm.lazyTotalApps() - 3; });
        // The page hears of sizes a few times a second: let the last ones show.
        tw::gallery::settleUntilStill(view);
        save(view, QStringLiteral("results-sizing"), dark);
        // More permits than the three applications need, so none of them stays blocked and the
        // wait for the whole pass can end.
        gate.release(10);
        waitFor([&] { return vm.allLazyFinished(); });

        // Sized, one application ticked with its files, one file of another.
        const auto visible = vm.visibleApps();
        // Three row states in one picture: the first application fully ticked, the second focused
        // and hovered, the third partly ticked.
        vm.setAppSelected(visible[0], true);
        // An unknown id would give an empty list, on which back() is not allowed, so this has to
        // come after the lazy pass has filled the cache.
        vm.toggleRelatedFile(vm.relatedCache().value(visible[2].id).back().url);
        vm.setFocusedAppID(visible[1].id);
        view->list()->hoverRow(1);
        save(view, QStringLiteral("results"), dark);

        // The review sheet over the page, with the selection.
        view->deleteSelection();
        // The page is its own window here, so the sheet is found among its children. The sheet is
        // closed without starting a deletion, which leaves the sample whole for the pictures that
        // follow.
        if (auto sheets = view->window()->findChildren<QDialog*>(); !sheets.isEmpty()) {
            QDialog* sheet = sheets.front();
            waitFor([&] { return sheet->isVisible(); });
            save(sheet, QStringLiteral("review-sheet"), dark);
            sheet->close();
            QApplication::processEvents();
        }

        // A node and a search.
        vm.setLeftSelection(UninstallLeftNode::vendorOther);
        view->searchBar()->open();
        view->searchBar()->setText(QStringLiteral("acme"));
        QElapsedTimer grow;  // the field opens with an animation
        grow.start();
        // Waits by the clock while events keep running; a plain sleep would stop the animation as
        // well.
        waitFor([&] { return grow.elapsed() > 400; });
        save(view, QStringLiteral("results-filtered"), dark);
        view->searchBar()->setText(QString());
        view->searchBar()->collapse();
        // Node and search are both reset, so that the row looked up next is counted in the full
        // list.
        vm.setLeftSelection(UninstallLeftNode::all);

        // The detail popover of the first application.
        int row = -1;
        // Compares the whole name, as Acme WidgetPro begins with the same words.
        for (int i = 0; i < int(vm.visibleApps().size()); ++i) {
            if (vm.visibleApps()[size_t(i)].name == QLatin1String("Acme Widget"))
                row = i;
        }
        view->list()->activateRow(row);
        ui::Popover* popover = view->list()->detailPopover();
        waitFor([&] { return popover && popover->isVisible(); });
        QApplication::processEvents();
        save(popover, QStringLiteral("popover"), dark);
        popover->close();
        QApplication::processEvents();

        // The smallest window with an 11 pt desktop font.
        delete view;
        // The font belongs to the whole application. It is changed before the new page is built,
        // so that the page is laid out with it, and put back for the later blocks. The model is
        // kept, so its sizes and ticks are already there.
        const QFont before = QApplication::font();
        QFont small = before;
        small.setPointSizeF(11);
        QApplication::setFont(small);
        UninstallerView* minimum = page(&vm, dark, QSize(800, 600));
        save(minimum, QStringLiteral("results-minimum-11pt"), dark);
        delete minimum;
        QApplication::setFont(before);
    }
    {  // The page in its docked card of the main window, as the person opens it.
        MainWindow window;
        window.resize(1200, 760);
        window.show();
        window.contentView()->openModule(BarModule::uninstallApps);
        QElapsedTimer reveal;
        reveal.start();
        // Gives the opening of the card time to play out with events running, before the grab.
        waitFor([&] { return reveal.elapsed() > 1200; });
        // The window makes its own model, so it is fetched by module. The cast gives null for
        // another type, and the wait below checks for that.
        auto* vm = qobject_cast<UninstallerVM*>(window.contentView()->viewModel(BarModule::uninstallApps));
        waitFor([&] { return vm && vm->allLazyFinished(); });
        save(&window, QStringLiteral("in-window"), dark);
    }
    {  // Nothing installed.
        UninstallerVM vm;
        vm.refreshAccessAndScan(false);
        // The real scan has to end first, as its result could otherwise arrive later and replace
        // the empty one.
        waitFor([&] { return vm.stage() != UninstallerVM::Stage::scanning; });
        vm.applyScanResult({});
        UninstallerView* view = page(&vm, dark);
        save(view, QStringLiteral("empty"), dark);
        delete view;
    }
}

}  // namespace

int main(int argc, char** argv) {
    // The two themes are separate parts, so a run may render one of them or both.
    const tw::gallery::Parts parts(argc, argv, {QStringLiteral("light"), QStringLiteral("dark")});
    tw::gallery::FixedRoot fixture{parts.root(QStringLiteral("uninstaller"))};
    root = fixture.path();
    // Set before the program object is built, so that code reading HOME from the environment finds
    // the sample's home.
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
    const tw::gallery::Program program(argc, argv, QStringLiteral("uninstaller-gallery"));
    out = program.out;
    installBundledSymbols();

    // Both roots point into the sample before anything is scanned, so the pages list the generated
    // applications and not those of the machine.
    platform::Roots::setHome(root + QStringLiteral("/home"));
    platform::Roots::setSystemRoot(root + QStringLiteral("/sys"));
    platform::Defaults::resetForTesting();
    // Written once and used for both themes, so renderAll() must leave the files as they are.
    makeSample();
    for (bool dark : {false, true})
        if (parts.has(dark ? QStringLiteral("dark") : QStringLiteral("light")))
            renderAll(dark);
    return 0;
}
