// Renders the downloads manager to PNG: the landing and progress screens,
// the empty state, results with Chrome profiles in the sidebar, chips, a
// selection and the preview (light, dark, and at the minimum size with an
// 11-point font), "No matches", and the Files hub full size and reduced.
#include "pages/DockedSidebarController.h"
#include "pages/ModuleHost.h"
#include "features/downloads/DownloadsView.h"
#include "features/files/FilesView.h"
#include "tests/common/Gate.h"
#include "tests/ui/gallery/KitPages.h"
#include "ui/KitTheme.h"
#include "ui/Cards.h"
#include "ui/Popover.h"
#include "ui/results/ChipsBar.h"
#include "ui/results/ResultsList.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QPdfWriter>

#include <condition_variable>
#include <map>
#include <mutex>

using tw::gallery::paletteFor;

namespace {

using tw::gallery::applyLook;
using tw::gallery::savePage;
using tw::gallery::settle;
using tw::gallery::waitFor;
using tw::gallery::writeFile;

// Paints a 900 by 600 gradient and saves it at the path. The folder is made first because
// QImage::save does not create missing ones, and the age is set last because saving gives the file
// a fresh modification time.
void image(const QString& path, QColor a, QColor b, qint64 daysAgo) {
    const QImage img = tw::gallery::gradientPicture(QSize(900, 600), a, b, QPointF(600, 260), 110);
    QDir().mkpath(QFileInfo(path).absolutePath());
    img.save(path);
    tw::gallery::setAge(path, daysAgo);
}

// Writes a small PDF with the title near its top, then sets its age.
void pdf(const QString& path, const QString& title, qint64 daysAgo) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        // The inner block matters: at its end the painter goes first, which finishes the document,
        // and then the writer closes the file. Setting the age before that would be undone by the
        // last bytes written.
        QPdfWriter writer(path);
        QPainter p(&writer);
        p.setFont(QFont(QStringLiteral("Sans"), 28));
        // Units are the writer's own, 1200 to the inch by default, so the title is centred in a
        // band about 1.7 inches high across the page.
        p.drawText(QRect(0, 0, writer.width(), 2000), Qt::AlignCenter, title);
    }
    tw::gallery::setAge(path, daysAgo);
}

// A home folder with a filled Downloads folder, plus the table that says where each file came
// from. The files and the table must agree, and services() copies the table, so fill() has to run
// before services() is called.
struct Sample {
    tw::gallery::FixedRoot root{QStringLiteral("downloads")};
    // Keyed by the last part of the path alone, so two files of one name in different folders
    // would share an entry.
    QHash<QString, DetectedSource> sources;
    QString home() const { return root.path(); }
    QString dl(const QString& name) const { return root.path() + "/Downloads/" + name; }

    // Writes the file and records its source under the bare name: "Design Assets/Brand Kit v3.zip"
    // is stored as "Brand Kit v3.zip", which is what the lookup in services() asks for.
    void add(const QString& name, const QByteArray& data, qint64 days, const DetectedSource& source) {
        writeFile(dl(name), data, days);
        sources.insert(QFileInfo(name).fileName(), source);
    }

    void fill() {
        // "Default" and "Profile 1" are the profile ids. They must match the keys of info_cache
        // written at the end of fill(), and main() selects "Profile 1" by the same id.
        const DetectedSource alex{DownloadSource::chrome("Default"), "Chrome \u2013 Alex"};
        const DetectedSource work{DownloadSource::chrome("Profile 1"), "Chrome \u2013 Work"};
        const DetectedSource safari{DownloadSource::safari(), "Safari"};
        const DetectedSource slack{DownloadSource::slack(), "Slack"};
        const DetectedSource airDrop{DownloadSource::otherApp("AirDrop & Sharing"), "AirDrop & Sharing"};
        const DetectedSource transmission{DownloadSource::otherApp("Transmission"), "Transmission"};
        const DetectedSource preview{DownloadSource::otherApp("Preview"), "Preview"};
        pdf(dl("Quarterly Report 2026.pdf"), QStringLiteral("Quarterly Report"), 1);
        // pdf() and image() only write files, so their sources are entered by hand; a file left
        // out would be reported as Unknown.
        sources.insert("Quarterly Report 2026.pdf", alex);
        add("Holiday Photos.zip", QByteArray(2400000, 'z'), 3, alex);
        add("R\u00e9sum\u00e9 \u2013 Alex Martin.docx", QByteArray(46000, 'd'), 9, alex);
        add("Design Assets/Brand Kit v3.zip", QByteArray(5800000, 'b'), 2, work);
        image(dl("Design Assets/Logo Dark.png"), QColor(0x20, 0x20, 0x40), QColor(0x90, 0x60, 0xf0), 2);
        sources.insert("Logo Dark.png", work);
        pdf(dl("Invoice-2026-044.pdf"), QStringLiteral("Invoice 044"), 14);
        sources.insert("Invoice-2026-044.pdf", work);
        add("Setup Tarnwick 2.4.dmg", QByteArray(9200000, 's'), 5, safari);
        add("Podcast Episode 41.mp3", QByteArray(3100000, 'p'), 21, safari);
        pdf(dl("Team Offsite Agenda.pdf"), QStringLiteral("Offsite Agenda"), 4);
        sources.insert("Team Offsite Agenda.pdf", slack);
        add("Firefox Export.csv", QByteArray(12000, 'c'), 6, {DownloadSource::browser("Firefox"), "Firefox"});
        add("Meeting Notes.txt", "Notes from the weekly sync\n- budget\n- hiring\n", 7,
            {DownloadSource::messenger("Microsoft Teams"), "Microsoft Teams"});
        image(dl("IMG_2041.png"), QColor(0x2b, 0x3a, 0x8c), QColor(0xf2, 0x8c, 0x38), 1);
        sources.insert("IMG_2041.png", airDrop);
        image(dl("IMG_2042.png"), QColor(0x30, 0x90, 0x70), QColor(0xe0, 0xf0, 0xd0), 2);
        sources.insert("IMG_2042.png", airDrop);
        add("ubuntu-24.04-desktop.iso", QByteArray(12000000, 'u'), 40, transmission);
        add("Old Installers/Tool 1.0.pkg", QByteArray(700000, 'k'), 90, transmission);
        pdf(dl("Annotated scan.pdf"), QStringLiteral("Scan"), 60);
        sources.insert("Annotated scan.pdf", preview);
        add("config backup.json", "{\"theme\": \"dark\"}\n", 50, {DownloadSource::unknown(), "Unknown"});
        // A download still running (written within the hour) and one left
        // behind two days ago that nobody writes any more.
        add("Unconfirmed 48213.crdownload", QByteArray(900000, 'c'), 0, alex);
        add("Konzert Mitschnitt.mp4.part", QByteArray(1800000, 'm'), 2, {DownloadSource::browser("Firefox"), "Firefox"});
        add("a very long file name that keeps going and going to show how a row cuts it off.txt", "x", 70,
            {DownloadSource::otherApp("An Application With A Remarkably Long Name For Its Source Line"),
             "An Application With A Remarkably Long Name For Its Source Line"});
        // An application is a folder, so two files are enough to form one. Its source is recorded
        // for the bundle's own name, not for the files inside.
        writeFile(dl("Sample Utility.app/Contents/MacOS/sample"), QByteArray(420000, 0), 11);
        writeFile(dl("Sample Utility.app/Contents/Info.plist"), "<plist/>", 11);
        sources.insert("Sample Utility.app", alex);
        QDir().mkpath(home() + "/Library/Application Support/Google/Chrome");
        writeFile(home() + "/Library/Application Support/Google/Chrome/Local State",
             R"({"profile": {"info_cache": {"Default": {"name": "Alex"}, "Profile 1": {"name": "Work"}}}})", 0);
    }

    // Builds services that read only this sample. The lambdas hold copies of the path and the
    // table instead of a pointer to the sample, so later changes to it do not reach them. If
    // onDescribe is given, it is called with each file's name before its source is returned, which
    // lets a caller hold up a scan.
    DownloadsServices services(std::function<void(const QString&)> onDescribe = {}) const {
        DownloadsServices s;
        const QString h = home();
        s.realHome = [h] { return h; };
        // The sample's own profiles only, never the machine's.
        s.configHome = [h] { return h + QStringLiteral("/.config"); };
        auto table = sources;
        s.detect = [table, onDescribe](const QByteArray& path, ChromeDownloadProfiler*) {
            // Takes what follows the last slash; without a slash, lastIndexOf gives -1 and the
            // whole path is the name.
            const QString name = QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
            if (onDescribe)
                onDescribe(name);
            return table.value(name, DetectedSource{DownloadSource::unknown(), QStringLiteral("Unknown")});
        };
        // Keeps the history copies inside the sample's folder. Callers that replace realHome
        // afterwards still use this folder and the sample's configHome.
        s.history.copyFolder = QFile::encodeName(h + "/copies");
        return s;
    }
};

// The least a FilesView needs from its host: one card controller for each tool it lists, and a
// plain label with the module's title as each page. The host owns the controllers and deletes
// them, so it has to outlive the view that uses them.
class GalleryHost final : public ModuleHost {
public:
    GalleryHost() {
        for (BarModule m : FilesView::tools())
            cards_[m.index()] = new DockedSidebarController;
    }
    ~GalleryHost() override {
        for (auto& [i, c] : cards_)
            delete c;
    }
    // at() throws for a module that is not among FilesView::tools(), since only those were given a
    // card.
    DockedSidebarController* card(BarModule m) const override { return cards_.at(m.index()); }
    DockedSidebarController* extraCard(ExtraCard) const override { return nullptr; }
    QObject* viewModel(BarModule) const override { return nullptr; }
    QWidget* buildModulePage(BarModule m, DockedSidebarController*) const override { return new QLabel(m.title()); }
    void openModule(BarModule) override {}

private:
    std::map<int, DockedSidebarController*> cards_;
};

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("downloads-gallery"));
    const QString& out = program.out;
    // Read before the first applyLook and passed to every later one, so an 11-point variant does
    // not become the starting point of the next.
    const QFont baseFont = QApplication::font();
    applyLook(false, 0, baseFont);

    Sample sample;
    sample.fill();

    {  // landing: a model that has not scanned yet
        // The model is declared before the view here and in the scenes below, so the view, which
        // holds a pointer to it, is destroyed first.
        DownloadsVM vm(sample.services());
        DownloadsView v(&vm);
        v.resize(1100, 700);
        v.setAttribute(Qt::WA_DontShowOnScreen);
        settle(&v);
        savePage(&v, out + "/downloads-landing.png");
    }
    {  // scanning, held part way through a folder of 600 photos
        tw::gallery::FixedRoot many{QStringLiteral("downloads-many")};
        // Numbers are padded to three digits, "000" to "599", and photo i is i days old. The gate
        // below waits for "300" by its full name.
        for (int i = 0; i < 600; ++i)
            writeFile(many.path() + QStringLiteral("/Downloads/Vacation 2026/Beach photo %1.jpg").arg(i, 3, 10, QLatin1Char('0')),
                 "x", i);
        // Shared, because the callback is copied along with the services and must keep the gate
        // alive for whoever still holds a copy.
        auto gate = std::make_shared<tw::test::Gate>();
        DownloadsServices s = sample.services([gate](const QString& name) {
            if (name == QLatin1String("Beach photo 300.jpg"))
                gate->wait();
        });
        const QString h = many.path();
        s.realHome = [h] { return h; };
        // With a single worker, no other one can carry on past the photo held at the gate, so the
        // picture shows a steady state.
        s.workers = 1;
        DownloadsVM vm(s);
        DownloadsView v(&vm);
        v.resize(1100, 700);
        v.show();
        gate->waitEntered();
        // The worker standing at the gate does not mean the model has taken in any progress yet,
        // so this is awaited separately.
        waitFor([&] { return vm.progress() > 0; });
        settle(&v);
        savePage(&v, out + "/downloads-scanning.png");
        // Released only after the picture is taken, and the scan is then left to finish before the
        // model and the photo folder go away at the end of the block.
        gate->release();
        waitFor([&] { return vm.stage() != DownloadsVM::Stage::scanning; });
    }
    {  // an empty Downloads folder
        tw::gallery::FixedRoot empty{QStringLiteral("downloads-empty")};
        QDir().mkpath(empty.path() + "/Downloads");
        DownloadsServices s = sample.services();
        const QString h = empty.path();
        s.realHome = [h] { return h; };
        DownloadsVM vm(s);
        DownloadsView v(&vm);
        v.resize(1100, 700);
        v.show();
        waitFor([&] { return vm.stage() == DownloadsVM::Stage::empty; });
        settle(&v);
        savePage(&v, out + "/downloads-empty.png");
    }

    using tw::gallery::Variant;
    for (const Variant& variant : {Variant{"downloads-results", false, QSize(1100, 700), 0},
                                   Variant{"downloads-results-dark", true, QSize(1100, 700), 0},
                                   Variant{"downloads-results-min-11pt", false, QSize(800, 600), 11}}) {
        applyLook(variant.dark, variant.pointSize, baseFont);
        DownloadsVM vm(sample.services());
        DownloadsView v(&vm);
        v.setPalette(paletteFor(variant.dark));
        v.resize(variant.size);
        v.show();
        // The rows are indexed below up to position 3, so the list has to be filled, not just the
        // stage reached.
        waitFor([&] { return vm.stage() == DownloadsVM::Stage::results && !vm.visibleItems().isEmpty(); });
        waitFor([&] { return vm.sizingSet().isEmpty(); });
        for (int i : {1, 3})
            vm.setSelected(vm.visibleItems()[i].id, true);
        // Marks unfinished downloads as well, found by their state because their position depends
        // on the order shown.
        for (const DownloadItem& item : vm.visibleItems())
            if (item.inUse == platform::FilesInUse::Use::unfinished)
                vm.setSelected(item.id, true);
        settle(&v, 20);
        for (const DownloadItem& item : vm.visibleItems())
            if (item.name == QStringLiteral("IMG_2041.png")) {
                v.focusRow(item.id);
                break;
            }
        settle(&v, 30);
        QList<QWidget*> popups;
        // The preview is a widget of its own, so it is handed to savePage beside the view; if none
        // is open, the list stays empty.
        if (auto* pop = v.resultsList()->previewPopover())
            popups << pop;
        savePage(&v, out + "/" + variant.name + ".png", popups);
        // Closes the preview, as the next pictures are saved without popups.
        vm.setPreviewURL(std::nullopt);

        // The Chrome profile "Work" selected, sorted by size.
        vm.setLeftSelection(DownloadLeftNode::chromeProfile("Profile 1"));
        vm.setSortKey(SortKey::size);
        // Three files carry this profile: Brand Kit v3.zip, Logo Dark.png and
        // Invoice-2026-044.pdf. Adding another to the sample means changing this number, or the
        // wait is never met.
        waitFor([&] { return vm.visibleItems().size() == 3; });
        settle(&v, 10);
        // Rows shown for the first time are sized now, and each size that
        // lands rebuilds the sidebar's totals.
        waitFor([&] { return vm.sizingSet().isEmpty(); });
        tw::gallery::settleUntilStill(&v);
        savePage(&v, out + "/" + variant.name + "-profile.png");

        // True for the first variant only, so this picture is made once.
        if (!variant.dark && variant.pointSize == 0) {
            // Back to all sources first, so that the search text alone empties the list.
            vm.setLeftSelection(DownloadLeftNode::all());
            vm.setQuery(QStringLiteral("nothing like this"));
            waitFor([&] { return vm.visibleItems().isEmpty(); });
            settle(&v, 10);
            savePage(&v, out + "/downloads-no-matches.png");
        }
    }

    // The Files hub at full size and reduced, light and dark.
    for (const Variant& variant : {Variant{"files-hub", false, QSize(1100, 720), 0},
                                   Variant{"files-hub-dark", true, QSize(1100, 720), 0},
                                   Variant{"files-hub-reduced-11pt", false, QSize(640, 420), 11}}) {
        applyLook(variant.dark, variant.pointSize, baseFont);
        // Declared before the hub so that it is destroyed after it.
        GalleryHost host;
        FilesView hub(host);
        hub.setPalette(paletteFor(variant.dark));
        hub.setAutoFillBackground(true);
        hub.resize(variant.size);
        hub.show();
        settle(&hub, 10);
        // Only the first variant shows a card under the pointer; the second settle lets that state
        // be drawn before the picture is saved.
        if (variant.name == QLatin1String("files-hub"))
            gallery::kit::hover(hub.card(BarModule::downloads));
        settle(&hub, 10);
        savePage(&hub, out + "/" + variant.name + ".png");
    }
    return 0;
}
