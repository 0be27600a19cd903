// Renders the junk page for review, on a throw-away sample home and system
// root filled with junk of every category.
#include "app/shell/AppSymbols.h"
#include "deletion/CleanupHistoryBar.h"
#include "deletion/DeletionHistoryVM.h"
#include "deletion/DeletionSheetView.h"
#include "features/junk/JunkCleanupView.h"
#include "features/junk/JunkPopoverContent.h"
#include "features/junk/JunkRows.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "tests/features/junk/JunkSampleTree.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/SearchBar.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QPainter>

#include <filesystem>

using namespace junk;

namespace {

using tw::gallery::console;
using tw::gallery::paletteFor;

// Called after a change to the page, so that queued events and work waiting for the main thread
// have run before the next picture is taken.
void settle() { tw::gallery::pump(5, 0, /*drainMainThread=*/true); }

void save(const QImage& image, const QString& file) { tw::gallery::savePng(image, file); }

void save(QWidget* w, const QString& file) { save(tw::gallery::grabStill(w).toImage(), file); }

// visualRect() answers in the viewport's coordinates, so the pointer is moved over the viewport
// and not over the list widget around it. The row must exist and be laid out already.
void hoverRow(JunkHoverListView* list, int row) {
    tw::gallery::moveMouse(list->viewport(), list->visualRect(list->model()->index(row, 0)).center());
}

}  // namespace

// Exits with 1 if in some round the results never arrived, a wanted group was missing or the
// review sheet did not open. A failure is counted and the run goes on, so the other pictures are
// still made.
int main(int argc, char** argv) {
    // These names must match the ones put together in the loop below, such as "dark" plus "-11pt";
    // a round whose name was not asked for is skipped.
    const tw::gallery::Parts parts(argc, argv, {QStringLiteral("light"), QStringLiteral("light-11pt"),
                                                QStringLiteral("dark"), QStringLiteral("dark-11pt")});
    tw::gallery::FixedRoot root{parts.root(QStringLiteral("junk"))};
    const QString home = root.path() + QStringLiteral("/home");
    const QString emptyHome = root.path() + QStringLiteral("/empty-home");
    const QString system = root.path() + QStringLiteral("/system");
    QDir().mkpath(home);
    QDir().mkpath(emptyHome);
    // Whatever reads HOME from here on, in this process or a child, gets the sample home and not
    // that of the user running the program.
    qputenv("HOME", QFile::encodeName(home));
    const tw::gallery::Program program(argc, argv, QStringLiteral("junk-screens"));
    const QString& out = program.out;
    // Fixed, so that numbers and dates formatted with the default locale look the same on every
    // machine.
    QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    platform::Roots::setSystemRoot(system);
    installBundledSymbols();
    // Kept before the loop changes the application font: each round starts from this one, so an
    // 11-point round does not carry over into the next scheme.
    const QFont baseFont = QApplication::font();
    int failures = 0;

    for (bool dark : {false, true}) {
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QApplication::setPalette(paletteFor(dark));
        // 0 keeps the base font's own size and gives "min" in the file names; 11 sets that many
        // points and gives "11pt".
        for (int fontPoints : {0, 11}) {
            if (!parts.has(fontPoints ? scheme + QStringLiteral("-11pt") : scheme))
                continue;
            QFont f = baseFont;
            if (fontPoints)
                f.setPointSize(fontPoints);
            QApplication::setFont(f);
            const QString size = fontPoints ? QStringLiteral("11pt") : QStringLiteral("min");
            // Every round starts from the same sample (the last one removed some of it).
            std::error_code ec;
            // The overload with an error code does not throw, and a folder that is not there yet,
            // as in the first round, is no error.
            std::filesystem::remove_all(QFile::encodeName(home).toStdString(), ec);
            std::filesystem::remove_all(QFile::encodeName(system).toStdString(), ec);
            QDir().mkpath(home);
            QDir().mkpath(platform::Roots::preferencesFolder());
            junksample::fillEveryCategory(home, system);
            // For example "results" in the light round at the base size gives
            // junk-results-light-min.png. All four values go into one arg() call, so a "%2" inside
            // the output path is not taken for a place marker.
            auto name = [&](const QString& what) { return QStringLiteral("%1/junk-%2-%3-%4.png").arg(out, what, scheme, size); };

            // The folder-access card: nothing is readable and access is refused.
            platform::Roots::setHome(home);
            {
                JunkCleanupView page;
                page.resize(800, 600);
                // The page goes through show and layout as usual but no window appears on the
                // screen.
                page.setAttribute(Qt::WA_DontShowOnScreen);
                page.show();
                save(&page, name(QStringLiteral("access")));
            }

            JunkCleanupView page;
            page.resize(fontPoints ? 1000 : 800, fontPoints ? 680 : 600);
            page.setAttribute(Qt::WA_DontShowOnScreen);
            page.show();
            JunkCleanupVM* vm = page.vm();
            // Scanning, part way.
            if (vm->stage() == JunkCleanupVM::Stage::landing)
                vm->onAppear();
            // Progress is reported by hand, so the picture shows a scan under way however far the
            // real one has come.
            for (int i = 0; i < 1400; ++i)
                vm->reportScanProgress(QFile::encodeName(home) + "/Library/Caches/com.example.Editor/blob");
            save(&page, name(QStringLiteral("scanning")));

            // Both conditions are needed: the results stage can be reached while work is still
            // running that would change the picture. On a timeout the rest of the round is
            // skipped.
            if (!tw::gallery::waitFor([&] { return vm->stage() == JunkCleanupVM::Stage::results && vm->isIdle(); })) {
                console() << "results never arrived" << Qt::endl;
                ++failures;
                continue;
            }
            page.flushRefresh();
            settle();
            save(&page, name(QStringLiteral("results")));

            // One category, a group partly selected, a row under the pointer.
            vm->setLeftSelection(JunkLeftNode::cat(JunkCategory::xcodeJunk));
            const JunkItem* derived = nullptr;
            // Without a match the partial selection is left out here; the popover loop below looks
            // for the same title and counts the failure. With several matches the last one wins.
            for (const JunkItem& i : vm->items())
                if (i.displayName == QLatin1String("Derived Data"))
                    derived = &i;
            if (derived) {
                // Copied first, because the pointer leads into the model's own list and the next
                // call changes the model.
                const JunkItem d = *derived;
                // Takes the group's first target out of the selection. The group is partly
                // selected only if another of its targets stays selected.
                vm->setTargetSelected(d, vm->popoverTargets().value(d.id).value(0), false);
            }
            page.flushRefresh();
            settle();
            hoverRow(page.itemList(), 1);
            save(&page, name(QStringLiteral("results-xcode")));

            // The detail popover of each kind of group.
            for (const char* title : {"Derived Data", "Simulators (by device)", "German (de)", "Chrome"}) {
                const JunkItem* item = nullptr;
                for (const JunkItem& i : vm->items())
                    if (i.displayName == QLatin1String(title))
                        item = &i;
                if (!item) {
                    console() << "missing " << title << Qt::endl;
                    ++failures;
                    continue;
                }
                // A copy again, since the selection change and the event handling below come
                // between finding the item and using it.
                const JunkItem copy = *item;
                // The list was narrowed to one category above; the groups opened here belong to
                // several, so all are shown again before a row is tapped.
                vm->setLeftSelection(JunkLeftNode::all());
                page.flushRefresh();
                settle();
                page.handleRowTap(copy);
                tw::gallery::waitFor([&] { return vm->isIdle(); });
                settle();
                // Rows measure themselves when first drawn; draw, then wait.
                if (JunkPopoverContent* content = page.popoverContent())
                    content->grab();
                tw::gallery::waitFor([&] { return vm->isIdle(); });
                settle();
                // The first word in lower case: "Simulators (by device)" gives "simulators" and
                // the file name part "popover-simulators". Titles added to the list need different
                // first words, or one picture overwrites another.
                QString tag = QString::fromLatin1(title).section(QLatin1Char(' '), 0, 0).toLower();
                // Asked for again instead of kept from above, as events handled in between could
                // have closed the popover.
                if (JunkPopoverContent* content = page.popoverContent())
                    save(content, name(QStringLiteral("popover-") + tag));
                if (ui::Popover* pop = page.popover())
                    pop->close();
                settle();
            }

            // The default selection reviewed in the shared sheet, removed, and
            // the run in the cleanup history.
            vm->setLeftSelection(JunkLeftNode::all());
            page.flushRefresh();
            settle();
            save(&page, name(QStringLiteral("before-review")));
            page.openDeletionSheet();
            settle();
            if (QDialog* sheet = page.deletionSheet()) {
                // The sheet measures the chosen items on its worker ("…" until then).
                tw::gallery::waitFor([&] { return page.deleteVM() && page.deleteVM()->countedSizesKnown(); });
                // The sizes come first and the stillness second: the last size to arrive can still
                // change the sheet's layout.
                tw::gallery::settleUntilStill(sheet);
                save(sheet, name(QStringLiteral("review")));
                // This runs on the sample tree, and the pictures after it show its outcome: the
                // finished sheet, the page with less in it and the history bar.
                page.deleteVM()->startDeletion();
                // The model is checked for null at each poll, because events are handled while
                // waiting and the sheet may go away meanwhile.
                tw::gallery::waitFor([&] { return page.deleteVM() && page.deleteVM()->phase() == DeletionSheetViewModel::Phase::finished; });
                settle();
                save(sheet, name(QStringLiteral("review-finished")));
                if (auto* view = sheet->findChild<DeletionSheetView*>())
                    view->triggerActionButton();
                settle();
            } else {
                console() << "no review sheet" << Qt::endl;
                ++failures;
            }
            // What is left is measured again on workers: wait for the last size.
            tw::gallery::waitFor([&] { return vm->isIdle(); });
            page.flushRefresh();
            settle();
            tw::gallery::settleUntilStill(&page);
            save(&page, name(QStringLiteral("after-removal")));
            {
                // The history model is shared by all rounds, so it has to read again to include
                // the run just made; the bar is built on it afterwards.
                DeletionHistoryVM::shared().reload();
                CleanupHistoryBar bar(DeletionHistoryVM::shared());
                bar.setAttribute(Qt::WA_DontShowOnScreen);
                bar.show();
                // The bar stands alone with no layout around it to give it a size, so it takes the
                // one it asks for.
                bar.resize(bar.sizeHint());
                settle();
                save(&bar, name(QStringLiteral("history-bar")));
            }

            // A search that matches nothing.
            page.searchBar()->open();
            page.searchBar()->setText(QStringLiteral("nothing like this"));
            // Set on the model as well as in the bar, so the picture does not depend on when the
            // bar passes its text on.
            vm->setQuery(QStringLiteral("nothing like this"));
            settle();
            save(&page, name(QStringLiteral("no-items")));
            vm->setQuery(QString());

            // Nothing found.
            platform::Roots::setHome(emptyHome);
            {
                JunkCleanupView empty;
                empty.resize(800, 600);
                empty.setAttribute(Qt::WA_DontShowOnScreen);
                empty.show();
                // Must be in place before rescan(). It keeps the current environment but looks for
                // applications under the empty home, so programs installed on this machine add
                // nothing to the list.
                empty.vm()->setEnvironmentProvider([&](const QByteArray& h) {
                    JunkScanEnvironment env = JunkScanEnvironment::current(h);
                    env.applicationsFolder = QFile::encodeName(emptyHome + QStringLiteral("/Applications"));
                    return env;
                });
                const QString oldSystem = platform::Roots::systemRoot();
                // The sample system root holds junk too, so it is swapped for the empty home
                // during this scan. It is put back only after the scanning stage has ended or the
                // wait has given up.
                platform::Roots::setSystemRoot(emptyHome);
                empty.rescan();
                tw::gallery::waitFor([&] { return empty.vm()->stage() != JunkCleanupVM::Stage::scanning; });
                platform::Roots::setSystemRoot(oldSystem);
                settle();
                save(&empty, name(QStringLiteral("nothing-found")));
            }
            // The next round asks for the preferences folder before it sets the home itself, so
            // the sample home has to be back by then.
            platform::Roots::setHome(home);
        }
    }
    QApplication::setFont(baseFont);
    return failures == 0 ? 0 : 1;
}
