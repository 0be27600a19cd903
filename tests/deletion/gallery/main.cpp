// Renders the deletion sheet (review, removing, finished with its failure
// popover), the selection bar and the cleanup history bar with its popover to
// <output>/<page>-<light|dark>[-11pt].png, on a sample home in a temporary
// folder.
#include "tests/common/FixedRoot.h"
#include "deletion/CleanupHistoryBar.h"
#include "deletion/DeletionHistory.h"
#include "deletion/DeletionHistoryVM.h"
#include "deletion/DeletionSheetView.h"
#include "deletion/SelectionBar.h"
#include "platform/Defaults.h"
#include "platform/Roots.h"
#include "tests/common/GalleryShots.h"
#include "tests/ui/gallery/KitPages.h"
#include "ui/Popover.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QListView>
#include <QStyleFactory>
#include <QTextStream>
#include <QThread>

#include <atomic>
#include <functional>

using VM = DeletionSheetViewModel;
using namespace gallery::kit;

namespace {

// Spins the event loop for the whole time given, with no early way out. It serves the waits that
// have no condition to test; where there is one, pumpUntil returns as soon as it holds.
void pump(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The condition is tested before the first events are handled, so one that already holds returns
// at once. False means the limit ran out; the page builders here don't look at it and draw the
// state reached by then.
bool pumpUntil(const std::function<bool()>& done, int limitMs = 10000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// A sample home with caches, logs and a few pictures.
struct SampleHome {
    // Declared before home, whose initializer reads dir.path(): members are initialized in the
    // order of their declaration.
    tw::gallery::FixedRoot dir{QStringLiteral("deletion")};
    QString home = dir.path() + QStringLiteral("/Users/ann");

    // Makes the missing parent folders and writes the file anew, so calling it again for the same
    // path leaves just the bytes of the last call.
    QString file(const QString& relative, int bytes = 10) {
        const QString p = home + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(QByteArray(bytes, 'x'));
        return p;
    }
    // A real image, so that there is something to decode for a thumbnail. QImage::save takes the
    // format from the suffix, here .png or .jpg.
    QString picture(const QString& relative, QColor color) {
        const QString p = home + QLatin1Char('/') + relative;
        QDir().mkpath(QFileInfo(p).absolutePath());
        QImage image(160, 120, QImage::Format_RGB32);
        image.fill(color);
        image.save(p);
        return p;
    }
    // The folder gets one 10-byte file, so that removing it has something to walk through.
    QString folder(const QString& relative) {
        const QString p = home + QLatin1Char('/') + relative;
        QDir().mkpath(p);
        file(relative + QStringLiteral("/inner.bin"));
        return p;
    }

    // Writes the samples to disk and describes them for the sheet. The order is part of the
    // contract: reviewSheet picks row 3 and removingSheet swaps rows 0, 1, 2 and 6 by index.
    QList<VM::DeletionItemInit> items() {
        struct Sample {
            QString path;
            qint64 size;
        };
        // The sizes are stated, not measured: the first folder holds 10 bytes on disk but is
        // handed over as 3,482,120,192. That gives large figures without filling the disk.
        const QList<Sample> samples = {
            {folder(QStringLiteral("Library/Developer/Xcode/DerivedData/Tarnwick-abcdefghijklmnop")), 3'482'120'192},
            {folder(QStringLiteral("Library/Caches/com.example.Browser")), 812'645'376},
            {picture(QStringLiteral("Desktop/Screenshot 2026-01-05 at 10.42.17.png"), QColor(90, 140, 220)), 2'457'600},
            {file(QStringLiteral("Library/Logs/DiagnosticReports/Tarnwick_2026-01-05-104217_a-very-long-"
                                 "machine-name-that-does-not-fit.crash")),
             184'320},
            {picture(QStringLiteral("Downloads/holiday photo (edited).jpg"), QColor(230, 150, 60)), 6'291'456},
            {folder(QStringLiteral("Library/Caches/Homebrew/downloads")), 1'073'741'824},
            {file(QStringLiteral("Library/Logs/install.log")), 52'224},
        };
        QList<VM::DeletionItemInit> out;
        for (const Sample& s : samples)
            out.append({FileURL::fromLocalFile(s.path), QFileInfo(s.path).fileName(), s.path, s.size});
        return out;
    }
};

// build runs once for each font and palette, and main deletes the widget it returns. It must
// therefore return a new widget on each call.
struct Page {
    QString name;
    std::function<QWidget*(bool dark)> build;
};

// Draws the sheet in whatever state the view model has reached; bringing it there is the caller's
// part. With the popover asked for, it is opened on the first failed item, and the callback
// returns it as a further widget for the picture.
QWidget* sheetPage(const std::shared_ptr<VM>& vm, bool withPopover) {
    auto* view = new DeletionSheetView(vm, [] {}, [](const QList<VM::Item>&) {});
    return composite(view, [withPopover](QWidget* live) -> QList<QWidget*> {
        pump(400);  // thumbnails arrive
        auto* sheet = static_cast<DeletionSheetView*>(live);
        if (!withPopover)
            return {};
        // Without a failed item no popover is opened, and the list returned below is then empty
        // unless the view already has one.
        if (auto first = DeletionSheetView::firstFailedID(sheet->viewModel()))
            sheet->showFailurePopover(*first);
        pump(50);
        return sheet->failurePopover() ? QList<QWidget*>{sheet->failurePopover()} : QList<QWidget*>{};
    }, false);
}

QWidget* reviewSheet(SampleHome& sample) {
    auto vm = VM::create(BarModule::junkFiles, sample.items(), true);
    // Row 3 is the crash report with the overlong name, so the deselected row is also the one
    // whose text has to be cut or wrapped.
    vm->toggleItem(vm->items().at(3).id);  // one row deselected
    return sheetPage(vm, false);
}

// The review of downloads: one still being downloaded (written within the
// hour), one left behind 90 days ago that nobody writes, and a finished one.
QWidget* downloadsReviewSheet(SampleHome& sample) {
    const QString running = sample.file(QStringLiteral("Downloads/Konzert Mitschnitt.mp4.part"), 4096);
    const QString left = sample.file(QStringLiteral("Downloads/debian-12.9.0-amd64-netinst.iso.part"), 4096);
    const QString done = sample.file(QStringLiteral("Downloads/Rechnung 2026-044.pdf"), 10);
    // The ages are set after the files are written, as writing would give them a new modification
    // time.
    tw::gallery::setAge(running, 0);
    tw::gallery::setAge(left, 90);
    QList<VM::DeletionItemInit> items;
    // The sizes are spelled as qint64 so that the three pairs have one type; a braced list in a
    // range-for cannot mix types.
    for (const auto& [path, size] : {std::pair{running, qint64(734'003'200)}, std::pair{left, qint64(412'090'368)},
                                     std::pair{done, qint64(182'272)}})
        items.append({FileURL::fromLocalFile(path), QFileInfo(path).fileName(), path, size});
    auto vm = VM::create(BarModule::downloads, items, true);
    // Drawn only once the review has been read, since this page is about what that reading finds
    // out about the unfinished downloads.
    pumpUntil([&] { return vm->isReviewRead(); });
    return sheetPage(vm, false);
}

// Stops a real removal halfway, draws the sheet, then lets the removal run to its end. The order
// at the end matters: page drawn, hold released, run finished, hook cleared.
QWidget* removingSheet(SampleHome& sample) {
    // The third removal (the largest folder) holds in its walk while the page
    // is drawn; the two before it are done.
    std::atomic<bool> release{false};
    ItemRemoval::setListedHookForTesting([&](const QByteArray&) {
        // Spins until the page is drawn. The flag is atomic because it is set by the thread that
        // draws while the removal waits here.
        while (!release)
            QThread::yieldCurrentThread();
    });
    // The swaps put two plain files first and the large folder third: row 0 becomes the
    // screenshot, row 1 install.log and row 2 the DerivedData folder. Row 6 gets the browser
    // cache.
    QList<VM::DeletionItemInit> items = sample.items();
    std::swap(items[0], items[2]);
    std::swap(items[1], items[6]);
    auto vm = VM::create(BarModule::largeOldFiles, items, true);
    vm->startDeletion();
    pumpUntil([&] { return vm->items().at(2).state == VM::ItemState::deleting; });
    QWidget* page = sheetPage(vm, false);
    release = true;
    // The run must be over before returning: the hook refers to the local flag, and main empties
    // the sample home before the next page.
    pumpUntil([&] { return vm->phase() == VM::Phase::finished; });
    ItemRemoval::setListedHookForTesting({});
    return page;
}

// Runs the removal to its end on the seven samples and two protected items, which become rows 7
// and 8, then shows the sheet with its failure popover.
QWidget* finishedSheet(SampleHome& sample) {
    QList<VM::DeletionItemInit> items = sample.items();
    // Two that cannot be removed: both protected.
    sample.file(QStringLiteral(".zshrc"), 4);
    items.append({FileURL::fromLocalFile(sample.home + QStringLiteral("/.zshrc")), QStringLiteral(".zshrc"), QString(),
                  4'096});
    QDir().mkpath(sample.home + QStringLiteral("/Documents"));
    items.append({FileURL::fromLocalFile(sample.home + QStringLiteral("/Documents")), QStringLiteral("Documents"),
                  QString(), 24'117'248});
    auto vm = VM::create(BarModule::junkFiles, items, true);
    vm->startDeletion();
    pumpUntil([&] { return vm->phase() == VM::Phase::finished; });
    return sheetPage(vm, true);
}

// The parameter is there to fit Page::build; main sets the palette itself, so the bars don't
// depend on it.
QWidget* selectionBars(bool) {
    QVBoxLayout* column = nullptr;
    QWidget* w = page(QStringLiteral("Selection bar: none, 3 (permanent), 1 (to the Trash)"), column);
    w->setFixedWidth(560);
    struct Case {
        qint64 count, bytes;
        bool permanently;
    };
    // 1536 bytes are 1.5 KiB and 4,831,838,208 are 4.5 GiB, so both sizes need a decimal place in
    // binary units.
    for (const Case& c : {Case{0, 0, true}, Case{3, 1536, true}, Case{1, 4'831'838'208, false}}) {
        auto* bar = new SelectionBar(BarModule::junkFiles, c.permanently, [] {}, w);
        bar->setSelection(c.count, c.bytes);
        column->addWidget(bar);
    }
    auto* narrow = new SelectionBar(BarModule::junkFiles, true, [] {}, w);
    narrow->setSelection(12'345, 987'654'321'000);
    // The width is taken after the selection is set, so that the hint can account for the long
    // count and size.
    narrow->setFixedWidth(narrow->minimumSizeHint().width());
    column->addWidget(caption(QStringLiteral("At its minimum width"), w));
    column->addWidget(narrow);
    return still(w);
}

void fillHistory() {
    const QDateTime now = platform::Clock::current().wallNow();
    auto run = [&](BarModule module, int daysAgo, QList<QPair<QString, qint64>> done, qint64 failed,
                   bool permanently = true) {
        DeletionHistoryRecord r;
        r.id = QUuid::createUuid();
        // Goes back the days and as many hours again, so the runs fall at different times of day:
        // 5 gives 5 days and 5 hours, 12 gives 12 days and 12 hours, and 0 is now.
        r.createdAt = referenceSecondsFromDate(now.addDays(-daysAgo).addSecs(-3600 * daysAgo));
        r.module = module;
        r.permanentlyDelete = permanently;
        for (const auto& [path, size] : done) {
            r.doneFiles.insert(FileURL::fromLocalFile(path), size);
            r.totalDoneBytes += size;
        }
        // The failed bytes are put on a single made-up path; with 0 the record has no failures at
        // all.
        if (failed > 0) {
            r.failedFiles.insert(FileURL::fromLocalFile(QStringLiteral("/Users/ann/Library/Caches/locked.db")), failed);
            r.totalFailedBytes = failed;
        }
        DeletionHistoryStore::append(r);
    };
    run(BarModule::duplicateFinder, 30, {{QStringLiteral("/Users/ann/Pictures/IMG_0001 copy.jpg"), 4'194'304}}, 0);
    run(BarModule::fileShredder, 12, {{QStringLiteral("/Users/ann/Documents/old taxes 2019.pdf"), 1'258'291}}, 0);
    // Moved to the Trash: nothing freed yet.
    run(BarModule::largeOldFiles, 5,
        {{QStringLiteral("/Users/ann/VMs/debian-12 \u00e9t\u00e9.img"), 4'294'967'296},
         {QStringLiteral("/Users/ann/Movies/Urlaub.mov"), 652'214'272}},
        0, false);
    // The one run with a failure: 5,368,691,712 bytes done in four entries and 73,400,320 failed.
    // Appended last, as the runs go in from oldest to newest.
    run(BarModule::junkFiles, 0,
        {{QStringLiteral("/Users/ann/Library/Developer/Xcode/DerivedData/Tarnwick-abcdefghijklmnop"), 3'482'120'192},
         {QStringLiteral("/Users/ann/Library/Caches/com.example.Browser"), 812'645'376},
         {QStringLiteral("/Users/ann/Library/Caches/Homebrew/downloads"), 1'073'741'824},
         {QStringLiteral("/Users/ann/Library/Logs/DiagnosticReports/Tarnwick_2026-01-05-104217_a-very-long-machine-"
                         "name-that-does-not-fit.crash"),
          184'320}},
        73'400'320);
    QApplication::processEvents();
}

QWidget* historyPage(bool withRecords) {
    // The defaults live as long as main, and this page is built once per font and palette. Without
    // clearing them, every further build would add another four runs, and the empty page would
    // show them too.
    platform::Defaults::group().remove(QLatin1String(DeletionHistoryStore::key));
    platform::Defaults::group().remove(QLatin1String(DeletionAggregateStore::key));
    if (withRecords)
        fillHistory();
    // The view model is shared between the pages, so it must read the store again after the
    // clearing and filling above.
    DeletionHistoryVM::shared().reload();
    auto* w = new QWidget;
    w->setFixedSize(760, withRecords ? 640 : 620);
    auto* bar = new CleanupHistoryBar(DeletionHistoryVM::shared(), w);
    bar->adjustSize();
    bar->move(24, 24);
    return composite(w, [bar, withRecords](QWidget*) -> QList<QWidget*> {
        bar->openPopover();
        // findChild looks only below the widget it is called on, so the case where the content is
        // itself the history popover is tried separately.
        auto* content = bar->popover()->content()->findChild<CleanupHistoryPopover*>();
        if (!content)
            content = qobject_cast<CleanupHistoryPopover*>(bar->popover()->content());
        if (withRecords && content && !content->rows().isEmpty())
            content->rows().front()->setExpanded(true);
        pump(50);
        // Expanding a row can change the popover's height, so it is placed again once the events
        // of the change have been handled.
        bar->popover()->reposition();
        pump(20);
        return {bar->popover()};
    }, false);
}

}  // namespace

int main(int argc, char** argv) {
    // Set before QApplication is constructed, which is when Qt picks its platform plugin. A value
    // already in the environment wins, so the gallery can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tw::test::useOwnNotificationChannel();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    QDir().mkpath(out);
    QTextStream console(stdout);
    noAnimations();
    QApplication::setCursorFlashTime(0);
    tw::gallery::useGalleryClock();

    SampleHome sample;
    platform::Roots::setHome(sample.home);
    // Both defaults are handed over by address, so they are locals of main and outlive the pages
    // that read them.
    platform::MemoryDefaults group(QStringLiteral("group.com.quelvo.Tarnwick"));
    platform::Defaults::setGroupSuiteForTesting(&group);
    platform::MemoryDefaults standard(QStringLiteral("com.quelvo.Tarnwick"));
    platform::Defaults::setStandardForTesting(&standard);
    // No sound from the gallery.
    group.set(QStringLiteral("settings.general.playSounds"), false);

    const QList<Page> pages = {
        {QStringLiteral("sheet-review"), [&](bool) { return reviewSheet(sample); }},
        {QStringLiteral("sheet-review-downloads"), [&](bool) { return downloadsReviewSheet(sample); }},
        {QStringLiteral("sheet-removing"), [&](bool) { return removingSheet(sample); }},
        {QStringLiteral("sheet-finished"), [&](bool) { return finishedSheet(sample); }},
        {QStringLiteral("selection-bar"), selectionBars},
        {QStringLiteral("history"), [](bool) { return historyPage(true); }},
        {QStringLiteral("history-empty"), [](bool) { return historyPage(false); }},
    };
    const QFont defaultFont = QApplication::font();
    // Seven pages in two fonts and two palettes give 28 pictures. The first round uses the default
    // font, the second the same font at 11 points.
    for (const bool small : {false, true}) {
        QFont f = defaultFont;
        if (small)
            f.setPointSizeF(11);
        QApplication::setFont(f);
        for (const Page& p : pages) {
            for (const bool dark : {false, true}) {
                // Each page removes from a fresh sample.
                QDir(sample.home).removeRecursively();
                QDir().mkpath(sample.home);
                // Set for the application before the page is built, so that widgets and pictures
                // made while building already see it; the finished widget gets it again below.
                QApplication::setPalette(paletteFor(dark));
                QWidget* w = p.build(dark);
                w->setPalette(paletteFor(dark));
                w->setAutoFillBackground(true);
                w->resize(w->sizeHint().expandedTo(w->minimumSizeHint()));
                w->show();
                QApplication::processEvents();
                // For example sheet-review-dark-11pt.png; the default font adds no suffix.
                const QString file = out + QLatin1Char('/') + p.name + (dark ? "-dark" : "-light") +
                                     (small ? "-11pt" : "") + ".png";
                w->grab().save(file);
                console << file << Qt::endl;
                delete w;
            }
        }
    }
    return 0;
}
