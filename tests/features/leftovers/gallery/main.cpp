// Renders the Leftovers screen on a generated sample home: every stage (the
// root-access prompt, scanning, empty, results with and without a focused
// group, filtered), a hovered file row, the review sheet, the results at the
// minimum size with an 11 pt font, and the Applications page in the main
// window; <output>/<name>-light.png and -dark.png.
#include "pages/DockedSidebarController.h"
#include "app/shell/AppSymbols.h"
#include "app/window/ContentView.h"
#include "app/window/MainWindow.h"
#include "features/applications/ApplicationsView.h"
#include "features/leftovers/LeftoverPanes.h"
#include "features/leftovers/LeftoversView.h"
#include "catalog/ResidueRules.h"
#include "platform/Defaults.h"
#include "platform/Roots.h"
#include "tests/catalog/SampleBundles.h"
#include "ui/Cards.h"
#include "ui/KitTheme.h"
#include "ui/SearchBar.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QThread>

#include <optional>

namespace {

// Holds both sample trees: root/home stands for the home folder and root/sys for the system root.
// main sets it before the first write.
QString root;
QString out;
// Optional because it needs main's arguments. It is dereferenced without a check in renderAll, so
// main must fill it first.
std::optional<tw::gallery::Parts> parts;

void write(const QString& relative, const QByteArray& bytes) { tw::sample::writeFile(root, relative, bytes); }

// Spreads the invented applications over several Library folders with sizes from a few bytes to
// 5.2 MB, so that grouping and sorting by size have something to show. Needs root to be set.
void makeSample() {
    write("home/Library/Preferences/com.pixelforge.Studio.plist", QByteArray(6000, 'p'));
    write("home/Library/Caches/com.pixelforge.Studio/Cache.db", QByteArray(2400000, 'c'));
    write("home/Library/Containers/com.pixelforge.Studio/Data/Library/state", QByteArray(900000, 's'));
    write("home/Library/Saved Application State/com.pixelforge.Studio.savedState/windows.plist", "w");
    write("home/Library/Application Support/com.nimbus.Notes/notes.sqlite", QByteArray(5200000, 'n'));
    write("home/Library/Group Containers/8K2D7XQ4PL.com.nimbus.shared/prefs", QByteArray(12000, 'g'));
    write("home/Library/LaunchAgents/com.oldvendor.updater.agent.plist", "<plist/>");
    write("home/Library/Caches/com.tinytimer.app/cache", QByteArray(300000, 't'));
    write("sys/Library/LaunchDaemons/com.oldvendor.updater.daemon.plist", "<plist/>");
    write("sys/Library/Application Support/com.oldvendor.Updater/engine.bin", QByteArray(1500000, 'e'));
    write("sys/Library/Logs/com.oldvendor.updater.install.log", QByteArray(80000, 'l'));
    // Gives the panes a name too long for their width; renderAll finds this group again by the
    // start of its name, "AnExtra".
    write("home/Library/Caches/com.a-very-long-vendor-name-for-testing.AnExtraordinarilyLongApplicationNameThatNeverEnds/c",
          QByteArray(1000, 'x'));
}

using tw::gallery::paletteFor;
using tw::gallery::waitFor;

// The condition never holds, so the wait lasts the full time given.
void settle(int ms = 150) {
    waitFor([] { return false; }, ms);
}

// Waits 150 ms before grabbing so that pending layout and painting can finish. The name and
// palette make the file name: "results" in dark becomes results-dark.png under out.
void save(QWidget* w, const QString& name, bool dark) {
    settle();
    tw::gallery::savePng(w->grab(), out + QLatin1Char('/') + name + (dark ? "-dark.png" : "-light.png"));
}

// The caller owns the returned view and must delete it before the view model it points to goes out
// of scope. rootReadable is the fixed answer to the access question: false keeps the page at its
// prompt.
LeftoversView* page(LeftoversVM* vm, bool dark, bool rootReadable = true, QSize size = QSize(960, 600)) {
    LeftoversViewOptions options;
    options.ensureRootAccess = [rootReadable] { return rootReadable; };
    options.playScanSound = [] {};
    auto* view = new LeftoversView(vm, options);
    view->setPalette(paletteFor(dark));
    view->setAutoFillBackground(true);
    view->resize(size);
    view->show();
    QApplication::processEvents();
    return view;
}

void renderAll(bool dark) {
    // Set for the whole application, so that windows built without a palette of their own, such as
    // the sheet, follow it too.
    QApplication::setPalette(paletteFor(dark));
    {  // The root prompt: "/" cannot be read.
        LeftoversVM vm;
        LeftoversView* view = page(&vm, dark, false);
        save(view, QStringLiteral("root-prompt"), dark);
        delete view;
    }
    {  // A scan part way through.
        LeftoversVM vm;
        // With targets announced, showing the page starts no global scan, which would replace the
        // fixed progress set on the next line.
        vm.setUninstallTargets({});
        vm.setScanningForTesting(0.42, root + QStringLiteral("/home/Library/Caches/com.pixelforge.Studio"), 150);
        LeftoversView* view = page(&vm, dark);
        save(view, QStringLiteral("scanning"), dark);
        delete view;
    }
    {  // Nothing found.
        // This fixture lives only until the end of the block, while the roots it is given to are
        // shared by the whole process.
        tw::gallery::FixedRoot emptyHome{parts->root(QStringLiteral("leftovers-empty"))};
        platform::Roots::setHome(emptyHome.path());
        platform::Roots::setSystemRoot(emptyHome.path());
        LeftoversVM vm;
        LeftoversView* view = page(&vm, dark);
        waitFor([&] { return vm.stage() == LeftoversVM::Stage::empty; });
        save(view, QStringLiteral("empty"), dark);
        delete view;
        // Points the shared roots back at the sample; otherwise the next block would scan the
        // empty tree and wait for results in vain.
        platform::Roots::setHome(root + QStringLiteral("/home"));
        platform::Roots::setSystemRoot(root + QStringLiteral("/sys"));
    }
    {  // The global scan's results, sized, with a focused group and a selection.
        LeftoversVM vm;
        LeftoversView* view = page(&vm, dark);
        // The results stage alone is not enough: the picture also needs the groups sorted by size.
        waitFor([&] { return vm.stage() == LeftoversVM::Stage::results && vm.sortKey() == SortKey::size; });
        // Kept as a list of its own, so changing the focus and selection in the loop cannot
        // disturb what is being iterated.
        const QList<LeftoverGroup> groups = vm.visibleGroups();
        for (const LeftoverGroup& g : groups) {
            if (g.appName == QLatin1String("Studio")) {
                vm.setFocusedGroupID(g.id);
                // Nothing is selected after a global scan, so this selects the whole group;
                // toggling its first item then takes one out and leaves the group's box mixed.
                vm.toggleGroup(g);
                vm.toggleItem(g.items.first().url);  // partly selected
            }
        }
        view->groupList()->hoverRow(1);
        view->detail()->files()->hoverRow(0);
        save(view, QStringLiteral("results"), dark);

        // Relies on the partial selection made above, since the sheet reviews the selected files.
        view->deleteSelected();
        // If no dialog came up, the review picture is left out and the other pictures are still
        // made.
        if (auto sheets = view->window()->findChildren<QDialog*>(); !sheets.isEmpty()) {
            QDialog* sheet = sheets.front();
            waitFor([&] { return sheet->isVisible(); }, 5000);
            save(sheet, QStringLiteral("review-sheet"), dark);
            sheet->close();
            QApplication::processEvents();
        }

        vm.setFocusedGroupID(std::nullopt);
        // Row -1 is no row, which takes the hover off the list.
        view->groupList()->hoverRow(-1);
        save(view, QStringLiteral("results-no-group"), dark);

        view->searchBar()->open();
        view->searchBar()->setText(QStringLiteral("nimbus"));
        // Gives the opened search bar and the filter 450 ms, and save adds its own 150.
        settle(450);
        save(view, QStringLiteral("results-filtered"), dark);
        // The long-named group does not match "nimbus", so the query has to go before the loop
        // below looks through the visible groups.
        view->searchBar()->setText(QString());
        view->searchBar()->collapse();

        // The smallest page with an 11 pt desktop font, a long name focused.
        for (const LeftoverGroup& g : vm.visibleGroups())
            if (g.appName.startsWith(QLatin1String("AnExtra")))
                vm.setFocusedGroupID(g.id);
        // The view goes but the view model stays: the next page shows the same results and focus,
        // built from the start with the new font and size.
        delete view;
        const QFont before = QApplication::font();
        QFont small = before;
        small.setPointSizeF(11);
        QApplication::setFont(small);
        LeftoversView* minimum = page(&vm, dark, true, QSize(800, 600));
        minimum->detail()->files()->hoverRow(0);
        save(minimum, QStringLiteral("results-minimum-11pt"), dark);
        delete minimum;
        // The font belongs to the whole application; left at 11 pt it would change the window
        // pictures below and the next palette's.
        QApplication::setFont(before);
    }
    {  // The Applications page in the main window, and Leftovers opened from it.
        MainWindow window;
        window.setPalette(paletteFor(dark));
        window.resize(1200, 760);
        window.show();
        window.contentView()->selectSection(SidebarItem::applications);
        settle(600);
        save(&window, QStringLiteral("hub"), dark);
        window.resize(1200, 680);
        settle(300);
        save(&window, QStringLiteral("hub-minimum"), dark);
        // Looked up by type inside the window; without it the click is skipped and the last
        // picture shows whatever section is open.
        auto* hub = window.contentView()->findChild<ApplicationsView*>();
        if (hub)
            hub->card(QStringLiteral("leftovers"))->click();
        // The click has to open the page and its scan has to get under way, so this wait is the
        // longest.
        settle(1500);
        save(&window, QStringLiteral("in-window"), dark);
        // Done while the window still exists, with time after it for pending events before the
        // window is destroyed.
        DockedSidebarController::hideAll(false);
        settle(600);
    }
}

}  // namespace

int main(int argc, char** argv) {
    parts.emplace(argc, argv, QStringList{QStringLiteral("light"), QStringLiteral("dark")});
    tw::gallery::FixedRoot fixture{parts->root(QStringLiteral("leftovers"))};
    root = fixture.path();
    // Set before the program object is built, so anything that reads HOME from there on finds the
    // sample home and not the user's.
    qputenv("HOME", QFile::encodeName(root + QStringLiteral("/home")));
    const tw::gallery::Program program(argc, argv, QStringLiteral("leftovers-gallery"));
    out = program.out;
    installBundledSymbols();
    // Both roots must be in place before the first view appears, because appearing starts a scan
    // of them.
    platform::Roots::setHome(root + QStringLiteral("/home"));
    platform::Roots::setSystemRoot(root + QStringLiteral("/sys"));
    platform::Defaults::resetForTesting();
    makeSample();
    // A few installed applications, so the uninstall card has its chart.
    for (const char* app : {"Writer", "Mailbox", "Sketch Pad", "Clock"})
        write(QStringLiteral("sys/Applications/%1.app/Contents/Info.plist").arg(app),
              "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleIdentifier</key><string>org.zeta." +
                  QByteArray(app).replace(' ', '-') + "</string></dict></plist>");
    // Light comes first, as false. A palette that was not asked for is skipped, so the two can be
    // rendered by separate runs.
    for (bool dark : {false, true})
        if (parts->has(dark ? QStringLiteral("dark") : QStringLiteral("light")))
            renderAll(dark);
    return 0;
}
