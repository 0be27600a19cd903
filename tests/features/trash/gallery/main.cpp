// Renders the Trash page to PNG: the Full Disk Access prompt, a scan in
// progress, the empty state, locations that share a name, results with chips
// and a preview (light, dark, and at the minimum size with an 11-point font,
// there with the top of the list too), the review sheet over the results and
// a 10,000-row list.
#include "deletion/DeletionSheetView.h"
#include "features/trash/TrashCleanupView.h"
#include "platform/Roots.h"
#include "platform/Volumes.h"
#include "tests/features/trash/TrashFakes.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/results/ResultsList.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QScrollBar>
#include <QTextStream>

#include <atomic>

#include <sys/stat.h>
#include <unistd.h>

using namespace tw::test::trash;

namespace {

using tw::gallery::paletteFor;
using tw::gallery::savePage;
using tw::gallery::settle;

void image(const QString& path, QColor a, QColor b, int w = 1200, int h = 800) {
    // The point and the last length scale with the picture: at 1200 by 800 they are (780, 360) and
    // 144. The path's extension chooses the image format.
    tw::gallery::gradientPicture(QSize(w, h), a, b, QPointF(w * 0.65, h * 0.45), h * 0.18).save(path);
}

void file(const QString& path, const QByteArray& data) { tw::gallery::writeFile(path, data); }

// The gallery's clock, run a second ahead at each entry the scan makes. The
// scan reports its progress at most every so often by this clock, so it
// reports every entry, and a screen held at an entry shows the one before it
// whatever the machine's speed.
class EntryClock final : public platform::Clock {
public:
    // Each entry adds one second, so after 42 entries this reads 42 seconds ahead of the system
    // clock.
    double now() const override { return system_.now() + double(steps.load()); }
    // Fixed, so text worked out from the date is the same in each run.
    QDateTime wallNow() const override { return tw::gallery::GalleryClock::fixedNow; }
    // Delays run on the system clock in real time; the seconds added in now() do not shorten them.
    void schedule(double delaySeconds, std::function<void()> fn, platform::Cancellable handle) override {
        system_.schedule(delaySeconds, std::move(fn), std::move(handle));
    }
    // Atomic because the scan's worker raises it while other threads may read the time.
    std::atomic<int> steps{0};

private:
    platform::SystemClock system_;
};

// A home Trash with varied entries, a volume Trash and a provider's Trash.
void fillSample(const QString& home, const QString& system) {
    const QString t = home + "/.Trash/";
    QDir().mkpath(t);
    image(t + "Sonnenuntergang am Meer.jpg", QColor(0x2b, 0x3a, 0x8c), QColor(0xf2, 0x8c, 0x38));
    image(t + "Screenshot 2026-01-12 at 09.41.07.png", QColor(0x30, 0x90, 0x70), QColor(0xe0, 0xf0, 0xd0), 900, 600);
    image(t + "Katze.webp", QColor(0x80, 0x40, 0x90), QColor(0xf0, 0xd0, 0xe0), 600, 600);
    {
        // The block ends the painter first and then the writer, in reverse order of declaration,
        // which completes the PDF before anything reads it.
        QPdfWriter pdf(t + "Rechnung 2025-11.pdf");
        QPainter p(&pdf);
        p.setFont(QFont(QStringLiteral("Sans"), 28));
        p.drawText(QRect(0, 0, pdf.width(), 2000), Qt::AlignCenter, QStringLiteral("Rechnung"));
    }
    file(t + "notes about caf\u00e9.txt", "Shopping list\n- coffee\n- bread\n- oranges\n");
    file(t + "config.yaml", "name: sample\nitems:\n  - one\n  - two\n");
    file(t + "Project backup.zip", QByteArray(180000, 'z'));
    file(t + "Installer 2.4.dmg", QByteArray(900000, 'd'));
    file(t + "Podcast episode 12.mp3", QByteArray(420000, 'm'));
    file(t + "Old Drafts/draft 1.txt", QByteArray(30000, 'a'));
    file(t + "Old Drafts/draft 2.txt", QByteArray(50000, 'b'));
    file(t + "Tarnwick Helper.app/Contents/Info.plist", QByteArray(2000, 'p'));
    file(t + "Tarnwick Helper.app/Contents/MacOS/helper", QByteArray(260000, 'x'));
    file(t + "a very long file name that keeps going and going to show how a row cuts it.txt", "x");
    // A download thrown away before it finished.
    file(t + "Aufnahme Konzert.mp4.part", QByteArray(640000, 'm'));
    ::symlink("/usr/share", QFile::encodeName(t + "Link to shared files").constData());
    const QString uid = QString::number(::getuid());
    // A volume's Trash has one folder per user, named by the numeric user id, so the path is built
    // from the id this process runs under.
    const QString vol = system + "/Volumes/Archiv/.Trashes/" + uid + "/";
    file(vol + "Filmschnitt.mov", QByteArray(1500000, 'v'));
    image(vol + "Urlaub 2024.png", QColor(0x10, 0x60, 0x90), QColor(0x90, 0xd0, 0xf0), 800, 500);
    file(home + "/Library/CloudStorage/Dropbox/.dropbox.cache/old.docx", QByteArray(64000, 'w'));
    file(home + "/Library/CloudStorage/Dropbox/Trash/Shared notes.docx", QByteArray(64000, 'w'));
}

TrashCleanupView* page(const Fake& f, QSize size = QSize(1100, 700)) {
    auto* v = new TrashCleanupView(TrashCleanupView::Options(), f.services());
    v->resize(size);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("trash-gallery"));
    const QString& out = program.out;
    QApplication::setPalette(paletteFor(false));
    const QFont baseFont = QApplication::font();

    {  // Full Disk Access prompt
        Fake f;
        // ensureAccess now answers that access was not granted, which keeps the page on its
        // prompt; no domains or listings are needed.
        f.rootGranted = false;
        std::unique_ptr<TrashCleanupView> v(page(f));
        v->show();
        settle(v.get());
        savePage(v.get(), out + "/trash-prompt.png");
    }
    {  // scanning, stopped part way through
        Fake f;
        f.domains = {diskDomain("/Users/me/.Trash")};
        QList<QByteArray> names;
        for (int i = 0; i < 100; ++i)
            names << "Vacation photo " + QByteArray::number(i) + ".jpg";
        f.listings.insert("/Users/me/.Trash", names);
        auto gate = std::make_shared<Gate>();
        auto counter = std::make_shared<std::atomic<int>>(0);
        static EntryClock clock;  // outlives the scan's worker, which holds it
        platform::Clock::setCurrent(&clock);
        TrashCleanupServices s = f.services();
        auto make = s.makeEntry;
        s.makeEntry = [make, gate, counter](const QByteArray& url, const TrashDomain& d) {
            ++clock.steps;
            // The 42nd entry stops here, with 41 of 100 already made. The clock has been moved on
            // before the stop, so the step for this entry is already in it.
            if (++*counter == 42)
                gate->wait();
            return make(url, d);
        };
        // Built here and not by page(), which takes its services straight from the Fake and would
        // lose the wrapped makeEntry.
        std::unique_ptr<TrashCleanupView> v(new TrashCleanupView(TrashCleanupView::Options(), s));
        v->resize(1100, 700);
        v->show();
        // The picture is taken only after the worker has reached the gate, so the progress shown
        // does not depend on its speed.
        gate->waitEntered();
        settle(v.get());
        savePage(v.get(), out + "/trash-scanning.png");
        // The worker must be let go and the scan seen to end before the clock is changed and the
        // view destroyed.
        gate->release();
        waitFor([&] { return v->vm()->stage() != TrashCleanupVM::Stage::scanning; });
        tw::gallery::useGalleryClock();
    }
    {  // nothing in Trash
        Fake f;
        f.domains = {diskDomain("/Users/me/.Trash")};
        // The entry is needed although it is empty: without it the listing would fail with ENOENT
        // instead of finding nothing.
        f.listings.insert("/Users/me/.Trash", QList<QByteArray>{});
        std::unique_ptr<TrashCleanupView> v(page(f));
        v->show();
        waitFor([&] { return v->vm()->stage() == TrashCleanupVM::Stage::empty; });
        settle(v.get());
        savePage(v.get(), out + "/trash-empty.png");
    }

    {  // volumes that share a name, each with the place it is at
        platform::Roots::setHome(QStringLiteral("/home/ann"));
        Fake f;
        const QList<std::pair<QString, QString>> places{{"Home", "/"},
                                                        {"Backup", "/media/ann/Backup"},
                                                        {"Backup", "/mnt/Backup"},
                                                        {"Home", "/media/ann/Home"},
                                                        {"Backup", "/mnt/external-disks/usb-left/Backup"},
                                                        {"Backup", "/mnt/external-disks/usb-right/Backup"},
                                                        {"Fotos", "/media/alexandra.mustermann/Fotos"},
                                                        {"Fotos", "/run/media/alexandra.mustermann/Fotos"}};
        for (const auto& [name, mount] : places) {
            // The root mount uses the Trash in the home folder; another mount has its own, such as
            // /mnt/Backup/.Trash-1000/files for /mnt/Backup.
            const QByteArray files = mount == QLatin1String("/") ? QByteArray("/home/ann/.local/share/Trash/files")
                                                                 : QFile::encodeName(mount) + "/.Trash-1000/files";
            f.domains << TrashDomain::disk(name, mount, files);
            const QByteArray url = files + "/report " + QFile::encodeName(name) + ".pdf";
            // The listing holds bare names while entries are keyed by full path, so the folder and
            // one slash are cut off, leaving for example "report Backup.pdf".
            f.listings.insert(files, QList<QByteArray>{url.mid(files.size() + 1)});
            f.entries.insert(url, entry(url, TrashFileCategory::documents, 120000, 1767225600));
        }
        std::unique_ptr<TrashCleanupView> v(page(f));
        v->show();
        // One item for each place above: four named Backup, two Home and two Fotos. The number
        // must change along with the table, or this wait runs out.
        waitFor([&] { return v->vm()->visibleItems().size() == 8; });
        settle(v.get());
        savePage(v.get(), out + "/trash-same-names.png");
    }

    // Results from a real sample home.
    tw::gallery::FixedRoot root{QStringLiteral("trash")};
    const QString home = root.path() + "/home", system = root.path() + "/system";
    fillSample(home, system);
    // Done after the files are written, since creating them sets their times and those of their
    // folders.
    tw::gallery::dateTree(root.path(), 0);
    // Set before the standard services are asked for, so the scan works on the sample tree and not
    // on the real home.
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(system);
    using tw::gallery::Variant;
    // Only the last variant has a point size other than 0, which also asks for the extra picture
    // of the list's top further down.
    for (const Variant& variant : {Variant{"trash-results", false, QSize(1100, 700), 0},
                                   Variant{"trash-results-dark", true, QSize(1100, 700), 0},
                                   Variant{"trash-results-min-11pt", false, QSize(800, 600), 11}}) {
        tw::gallery::applyLook(variant.dark, variant.pointSize, baseFont);
        TrashCleanupServices s = TrashCleanupServices::standard();
        // Grants access at once, so no prompt stands between the page and its results.
        s.ensureAccess = [](const QString& folder) { return TrashCleanupServices::Access{true, folder}; };
        // An entry is dated by the last change of its file's attributes, which
        // the sample cannot set (making it is such a change): each is dated
        // as the sample's files are, by the gallery clock.
        s.makeEntry = [make = s.makeEntry](const QByteArray& url, const TrashDomain& domain) {
            TrashEntry entry = make(url, domain);
            if (entry.date)
                entry.date = tw::gallery::GalleryClock::fixedNow.addSecs(-3600);
            return entry;
        };
        TrashCleanupView::Options options;
        options.presentDeletion = &TrashCleanupView::presentDeletionSheet;
        std::unique_ptr<TrashCleanupView> v(new TrashCleanupView(options, s));
        v->setPalette(paletteFor(variant.dark));
        v->resize(variant.size);
        v->show();
        TrashCleanupVM* vm = v->vm();
        waitFor([&] { return vm->stage() == TrashCleanupVM::Stage::results && !vm->visibleItems().isEmpty(); });
        waitFor([&] { return vm->sizingSet().isEmpty(); });
        vm->setSortKey(SortKey::name);
        vm->setAscending(true);
        // The list is ordered apart from the setters, so the new order is awaited through its
        // first row, the very long name that starts with a small a; "Aufnahme" has a capital and
        // does not match.
        waitFor([&] { return vm->visibleItems().front().displayName.startsWith(QLatin1Char('a')); });
        // Rows are ticked by position in the name order just reached, and the bound skips
        // positions a shorter list does not have.
        for (int i : {1, 4, 5})
            if (i < vm->visibleItems().size())
                vm->setSelected(vm->visibleItems()[i].id, true);
        settle(v.get(), 20);
        // Open the preview of the photo.
        for (const TrashEntry& e : vm->visibleItems())
            if (e.displayName.startsWith(QLatin1String("Sonnen"))) {
                vm->setFocusedID(e.id);
                // The row is scrolled into view and given time to settle before the preview is
                // asked for, as the preview belongs to that row.
                v->resultsList()->scrollToKey(e.id.toString(QUuid::WithoutBraces));
                settle(v.get(), 4);
                vm->requestPreview(e);
                break;
            }
        settle(v.get(), 30);
        QList<QWidget*> popups;
        if (auto* pop = v->resultsList()->previewPopover())
            popups << pop;
        savePage(v.get(), out + "/" + variant.name + ".png", popups);

        // The review sheet over the page, hanging from its top edge.
        vm->setPreviewURL(std::nullopt);
        settle(v.get(), 4);
        v->openDeletionSheet();
        // The sheet is looked up as a child of the view; if none opened, its picture is skipped
        // and the run goes on.
        auto* sheet = v->findChild<QDialog*>();
        if (sheet) {
            sheet->setPalette(paletteFor(variant.dark));
            settle(sheet, 20);
            // The dialog is a window of its own and is missing from the grab of the page, so it is
            // painted on here over a shade of black, about 35 percent in dark (90 of 255) and 20
            // in light.
            QPixmap composed = v->grab();
            QPainter painter(&composed);
            painter.fillRect(composed.rect(), QColor(0, 0, 0, variant.dark ? 90 : 50));
            painter.drawPixmap((composed.width() - sheet->width()) / 2, 0, sheet->grab());
            painter.end();
            const QString file = out + "/" + variant.name + "-sheet.png";
            composed.save(file);
            QTextStream(stdout) << file << Qt::endl;
            // Closed through its own button handler, so the sheet is gone before the next picture.
            if (auto* view = sheet->findChild<DeletionSheetView*>())
                view->closeFromButton();
        }
        if (variant.pointSize != 0) {
            // The top of the list, where the download thrown away before it
            // finished says so.
            vm->setPreviewURL(std::nullopt);
            v->resultsList()->scrollToKey(vm->visibleItems().front().id.toString(QUuid::WithoutBraces));
            settle(v.get(), 10);
            savePage(v.get(), out + "/" + variant.name + "-top.png");
        }
        if (variant.name == QLatin1String("trash-results")) {
            vm->setPreviewURL(std::nullopt);
            vm->setFileCategory(TrashFileCategory::images);
            settle(v.get(), 10);
            savePage(v.get(), out + "/trash-results-images.png");
        }
    }
    // Undoes the last variant, which left the application with the 11-point font.
    QApplication::setFont(baseFont);
    QApplication::setPalette(paletteFor(false));

    {  // 10,000 rows
        Fake f;
        f.domains = {diskDomain("/Users/me/.Trash")};
        QList<QByteArray> names;
        const char* exts[] = {".jpg", ".pdf", ".zip", ".mov", ".txt", "", ".dmg", ".mp3"};
        for (int i = 0; i < 10000; ++i) {
            // Counting from 10000 keeps five digits throughout, from Item 10000 to Item 19999, so
            // text order and number order agree.
            const QByteArray name = "Item " + QByteArray::number(10000 + i) + exts[i % 8];
            names << name;
            const QByteArray url = "/Users/me/.Trash/" + name;
            // Remainder 5 is the empty extension and makes a folder with size -1; the others are
            // files, such as item 8 with 1000 + 8 * 37 = 1296 bytes. Each item is an hour older
            // than the one before.
            TrashEntry e = entry(url, classifyTrashItem(url, std::nullopt, i % 8 == 5), i % 8 == 5 ? -1 : 1000 + i * 37,
                                 1767225600 - i * 3600);
            f.entries.insert(url, e);
        }
        f.listings.insert("/Users/me/.Trash", names);
        f.duSize = 123456789;
        std::unique_ptr<TrashCleanupView> v(page(f));
        v->show();
        waitFor([&] { return v->vm()->visibleItems().size() == 10000; });
        settle(v.get());
        // The maximum is known only once the rows are laid out, hence the settling before; half of
        // it shows the middle of the list.
        v->resultsList()->verticalScrollBar()->setValue(v->resultsList()->verticalScrollBar()->maximum() / 2);
        settle(v.get(), 20);
        savePage(v.get(), out + "/trash-10000.png");
    }
    return 0;
}
