// Renders the system update cache page to PNG: the access card, a scan in
// progress, a stalled scan, "Nothing to clean", the results (light, dark,
// and at the minimum size with an 11-point font), a search without matches
// and the busy row of the hand-over.
#include "deletion/DeletionSheetView.h"
#include "features/updatecache/SystemUpdateCacheView.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/results/ResultsList.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tw::gallery::paletteFor;
using tw::gallery::settle;
using tw::gallery::waitFor;

// Writes a sample tree to disk, points the platform roots at it, then brings a fresh page into
// each state and saves a picture of it. A state is reached by replacing services, by calling the
// page's model directly, or by letting the real jobs run to their end. Roots, clock, font and
// palette belong to the whole process, so the roots are set before the first page, and each block
// that changes one of the others puts it back. Every picture needs a settle first, so that pending
// events have been handled.
void save(QWidget* page, const QString& file) { tw::gallery::savePng(tw::gallery::grabStill(page), file); }

// Writes real bytes, so the sizes that the page measures and shows come from the disk.
void sized(const QString& path, qint64 bytes) { tw::gallery::writeFile(path, QByteArray(bytes, 'u')); }

// A system root and home with every kind the module finds.
void fillSample(const QString& home, const QString& system) {
    const QString updates = system + "/Library/Updates/";
    sized(updates + "041-91233/macOS Sequoia 15.4.1 Update.pkg", 2400000);
    sized(updates + "041-91233/BridgeOSUpdateCustomer.pkg", 380000);
    sized(updates + "062-08812/Safari18.4SequoiaAuto.pkg", 910000);
    sized(updates + "index.plist", 12000);
    sized(updates + "ProductMetadata.plist", 4000);
    const QString su = home + "/Library/Caches/com.apple.SoftwareUpdate/";
    sized(su + "Downloads/XProtectPlistConfigData_10_15.pkg", 140000);
    sized(su + "Cache.db", 90000);
    const QString store = home + "/Library/Caches/com.apple.appstore/";
    sized(store + "1176895641/Spark.pkg", 1200000);
    sized(store + "497799835/Xcode 16.3.xip", 3400000);
    sized(store + "Cache.db", 60000);
    const QString residue = system + "/macOS Install Data/";
    sized(residue + "UpdateBundle/Payload.aar", 1800000);
    sized(residue + "Locked Files/InstallInfo.plist", 3000);
    // Too long for a row on purpose, to bring out the cutting of names.
    sized(residue + "a very long name of an installer leftover that goes on and on to show how a row cuts it.dmg", 5000);
    const QString swlogs = system + "/Library/Logs/SoftwareUpdate/";
    sized(swlogs + "SoftwareUpdate.log", 22000);
    sized(swlogs + "SUAssistant.log", 9000);
    const QString log = system + "/private/var/log/";
    // The files are written below private/var, while the scan asks for var/log, so the link joins
    // the two. Its target is relative and therefore stays inside the sample instead of leading to
    // the machine's own folder.
    QDir().mkpath(log);
    ::symlink("private/var", QFile::encodeName(system + "/var").constData());
    const char* logs[] = {"install.log", "install.log.0.gz", "install.log.1.gz", "install.log.2.gz"};
    for (int i = 0; i < 4; ++i) {
        // Sizes fall from 50000 in steps of 9000 to 23000, so the four rows can be told apart.
        sized(log + logs[i], 50000 - i * 9000);
        // Each log is 86400 seconds, one day, older than the one before, which makes install.log
        // the newest. Fixed dates also keep the order the same from run to run.
        const timespec times[2] = {{1767225600 - i * 86400, 0}, {1767225600 - i * 86400, 0}};
        ::utimensat(AT_FDCWD, QFile::encodeName(log + logs[i]).constData(), times, 0);
    }
    // Not an install log name, so it must not show up in the pictures.
    sized(log + "system.log", 1000);
    const QString tmp = system + "/private/var/folders/zz/zyxvpxvq6csfxvn_n0000000000000/";
    QDir().mkpath(tmp + "T");
    // Lies beside T, not in it: the scan looks in the folder above the temporary directory.
    sized(tmp + "com.apple.appstore/MASTemporaryDownload.pkg", 700000);
}

SystemUpdateCacheServices servicesFor(const QString& temporaryDirectory) {
    // Starts from the standard services, so scan, sizing and hand-over run for real unless a block
    // replaces them. Access is granted for every folder, and console lines are dropped.
    SystemUpdateCacheServices s = SystemUpdateCacheServices::standard();
    s.ensureAccess = [](const QString& f) { return std::optional<QString>(f); };
    s.temporaryDirectory = [temporaryDirectory] { return temporaryDirectory; };
    s.printLine = [](const QString&) {};
    return s;
}

std::unique_ptr<SystemUpdateCacheView> page(SystemUpdateCacheServices s, QSize size = QSize(1100, 700)) {
    SystemUpdateCacheView::Options o;
    // The page gets a presenter that does nothing, so a hand-over from it opens no dialog over the
    // picture.
    o.presentDeletion = [](QWidget*, const QList<UpdateDeletionItem>&, auto, auto) {};
    auto v = std::make_unique<SystemUpdateCacheView>(o, std::move(s));
    v->resize(size);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("updatecache-gallery"));
    const QString& out = program.out;
    QApplication::setPalette(paletteFor(false));
    // Kept so that the font can be restored after the variant with 11 points.
    const QFont baseFont = QApplication::font();

    tw::gallery::FixedRoot root{QStringLiteral("updatecache")};
    const QString home = root.path() + "/home", system = root.path() + "/system";
    fillSample(home, system);
    // Must come before the first page, or its scan would look at the real home and system.
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(system);
    const QString temporary = system + "/private/var/folders/zz/zyxvpxvq6csfxvn_n0000000000000/T";

    {  // access refused
        SystemUpdateCacheServices s = servicesFor(temporary);
        // Granting no folder is what brings up the access card.
        s.ensureAccess = [](const QString&) { return std::optional<QString>(); };
        auto v = page(s);
        v->show();
        settle(v.get());
        save(v.get(), out + "/updatecache-access.png");
    }
    {  // scanning part way, then stalled
        platform::TestClock clock;
        // Set before the page is made, so its time comes from the test clock from the start and
        // moves only when told to.
        platform::Clock::setCurrent(&clock);
        SystemUpdateCacheServices s = servicesFor(temporary);
        // Dropping the job leaves the scan open, and the progress below is then fed in by hand.
        s.runScan = [](std::function<void()>) {};  // the pass never ends
        auto v = page(s);
        v->show();
        SystemUpdateCacheVM* vm = v->vm();
        // Every update carries the token of the current scan. Five is the number of roots in the
        // sample, and the two reports that follow leave it at two of five.
        vm->setRootCount(vm->scanToken(), 5);
        vm->advanceProgress(vm->scanToken(), QFile::encodeName(system + "/Library/Updates"));
        vm->advanceProgress(vm->scanToken(), QFile::encodeName(home + "/Library/Caches/com.apple.SoftwareUpdate"));
        settle(v.get());
        save(v.get(), out + "/updatecache-scanning.png");
        // One second past the watchdog's limit, so the stalled state appears without any real
        // waiting.
        clock.advance(SystemUpdateCacheVM::watchdogSeconds + 1);
        settle(v.get());
        save(v.get(), out + "/updatecache-stalled.png");
        // The clock is a local of this block, so the process must let go of it before the block
        // ends.
        platform::Clock::setCurrent(nullptr);
    }
    {  // nothing found
        SystemUpdateCacheServices s = servicesFor(temporary);
        s.runScan = [](std::function<void()>) {};
        auto v = page(s);
        v->show();
        // The sample is full, so a real pass would find items. The scan job is dropped and the
        // pass is ended by hand with empty lists.
        v->vm()->finalize(v->vm()->scanToken(), {}, {}, std::nullopt);
        settle(v.get());
        save(v.get(), out + "/updatecache-empty.png");
    }

    using tw::gallery::Variant;
    for (const Variant& variant : {Variant{"updatecache-results", false, QSize(1100, 700), 0},
                                   Variant{"updatecache-results-dark", true, QSize(1100, 700), 0},
                                   Variant{"updatecache-results-min-11pt", false, QSize(800, 600), 11}}) {
        // The look is set before the page is built, so the page is laid out with the right font
        // from the beginning.
        tw::gallery::applyLook(variant.dark, variant.pointSize, baseFont);
        auto v = page(servicesFor(temporary), variant.size);
        v->setPalette(paletteFor(variant.dark));
        v->show();
        SystemUpdateCacheVM* vm = v->vm();
        // Two waits in this order: sizes are measured after the results appear, and an empty
        // sizing set alone would not show that the scan had ended.
        waitFor([&] { return vm->stage() == SystemUpdateCacheVM::Stage::results; });
        waitFor([&] { return vm->sizingSet().isEmpty(); });
        settle(v.get(), 20);
        save(v.get(), out + "/" + variant.name + ".png");
        // The two extra pictures are taken once, in the light variant.
        if (variant.name == QLatin1String("updatecache-results")) {
            vm->setLeftSelection(SUCLeftNode::kindLogs);
            settle(v.get(), 10);
            save(v.get(), out + "/updatecache-results-logs.png");
            // Goes back to all items first, so the empty list comes from the search and not from
            // the category.
            vm->setLeftSelection(SUCLeftNode::all);
            vm->setQuery(QStringLiteral("no such file"));
            settle(v.get(), 10);
            save(v.get(), out + "/updatecache-no-items.png");
        }
    }
    QApplication::setFont(baseFont);
    QApplication::setPalette(paletteFor(false));

    {  // the hand-over measuring what is not sized yet
        SystemUpdateCacheServices s = servicesFor(temporary);
        // Without size jobs the items stay unmeasured, and without the hand-over job the page
        // stays busy, so the row holds still for the picture.
        s.runSizeJob = [](std::function<void()>) {};
        s.runHandOver = [](std::function<void()>) {};
        auto v = page(s);
        v->show();
        SystemUpdateCacheVM* vm = v->vm();
        // Waits for the results only: the size jobs are dropped, so a wait for the sizing set
        // could not be met.
        waitFor([&] { return vm->stage() == SystemUpdateCacheVM::Stage::results; });
        v->deleteSelection();
        settle(v.get(), 10);
        save(v.get(), out + "/updatecache-preparing.png");
    }
    {  // the review sheet with the selection
        auto v = page(servicesFor(temporary));
        v->show();
        SystemUpdateCacheVM* vm = v->vm();
        waitFor([&] { return vm->stage() == SystemUpdateCacheVM::Stage::results; });
        // The sheet takes its sizes from the cache when it is opened, so measuring has to be
        // finished by then.
        waitFor([&] { return vm->sizingSet().isEmpty(); });
        // Takes at most eight of the items that are both visible and selected, in the order of the
        // list.
        QList<UpdateDeletionItem> items;
        for (const UpdateTarget& t : vm->visibleItems())
            if (vm->isSelected(t.id) && items.size() < 8)
                items.append({t.path, t.fileName(), t.pathString(), vm->sizeCache().value(t.id)});
        // Both callbacks are empty. The QPointer turns null if the dialog is deleted, hence the
        // test before it is closed.
        QPointer<QDialog> sheet = presentDeletionSheet(v.get(), items, [](const QList<QByteArray>&) {}, [] {});
        settle(sheet);
        save(sheet, out + "/updatecache-review-sheet.png");
        if (sheet)
            sheet->close();
    }
    return 0;
}
