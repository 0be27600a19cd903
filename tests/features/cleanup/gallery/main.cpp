// Renders the Cleanup hub (full and reduced size), its purgeable card
// hovered and during a run, and every screen of the mail attachments page,
// light and dark, and with an 11-point font.
#include "pages/DockedSidebarController.h"
#include "features/cleanup/CleanupView.h"
#include "features/cleanup/MailAttachmentsCleanupView.h"
#include "features/cleanup/PurgeableOptimizeCard.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/results/ResultsList.h"
#include "tests/ui/gallery/KitPages.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <vector>

namespace {

using tw::gallery::paletteFor;

using tw::gallery::savePage;

// Hides the shared helper of the same name, so that calls here also deliver what is queued for the
// main thread before a picture is taken.
void settle(QWidget* w, int rounds = 8) { tw::gallery::settle(w, rounds, /*drainMainThread=*/true); }

// Makes the parent folders first, because saving does not. Qt picks the image format from the
// file's suffix, so .jpg and .png names both give real pictures that the preview can show.
void image(const QString& path, QColor a, QColor b) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    tw::gallery::gradientPicture(QSize(900, 600), a, b).save(path);
}

// The content is only a run of the letter x. Name and size are real, but a .pdf made here has no
// page to show.
void file(const QString& path, qint64 bytes) { tw::gallery::writeFile(path, QByteArray(bytes, 'x')); }

// The least a CleanupView needs around it: one module has a card, the others get null, and opening
// a module does nothing.
class FakeHost final : public ModuleHost {
public:
    DockedSidebarController sysUpdate;
    DockedSidebarController* card(BarModule m) const override {
        // The interface returns a mutable pointer from a const method. The cast is legal because
        // the host itself is created non-const.
        return m == BarModule::systemUpdateCache ? const_cast<DockedSidebarController*>(&sysUpdate) : nullptr;
    }
    DockedSidebarController* extraCard(ExtraCard) const override { return nullptr; }
    QObject* viewModel(BarModule) const override { return nullptr; }
    QWidget* buildModulePage(BarModule m, DockedSidebarController*) const override { return new QLabel(m.title()); }
    void openModule(BarModule) override {}
};

// A start-up disk of 494 GB with 120 GB free and 38 GB purgeable.
PurgeableServices sampleDisk() {
    PurgeableServices s;
    s.measure = [] {
        platform::VolumeCapacity c;
        c.totalSize = 494'000'000'000;
        c.available = 120'400'000'000;
        // This figure includes the free space, so the purgeable part is 158.7 - 120.4 = 38.3 GB.
        c.availableForImportantUsage = 158'700'000'000;
        return c;
    };
    // The work is dropped and never called, so nothing can finish the batch.
    s.runOffMain = [](std::function<void()>) {};  // a run that stays in its first batch
    // Hands out no sink, so the gallery cannot fill the disk of the machine it runs on.
    s.openScratch = [] { return std::unique_ptr<PurgeScratchSink>(); };
    return s;
}

MailAttachmentsServices mailServices(const QString& home, std::function<MailRootStatus()> status) {
    // Starts from the standard services and replaces only home, roots and dates; the walk over the
    // files stays the real one unless the caller changes it.
    MailAttachmentsServices s = MailAttachmentsServices::standard();
    s.homeFolder = [home] { return home; };
    s.resolveRoots = [status](const QString&) { return status(); };
    s.fileDates = [](const QByteArray& p) {
        // The date follows from the path and not from the time the file was written. The hash
        // modulo 90 gives 0 to 89, taken off as days of 86400000 ms, so the files differ in age.
        const qint64 base = 1767225600000LL - (qHash(p) % 90) * 86400000LL;
        return MailFileDates{base, base + 4000};
    };
    return s;
}

// Writes the files the scan is to find. The folders must agree with the list in main(), or the
// results page stays without them. The names bring in spaces, brackets, accents and a dash, to
// show how rows cope with them.
void fillMail(const QString& home) {
    const QString a = home + "/Library/Containers/com.apple.mail/Data/Library/Mail Downloads/";
    image(a + "5E2C1A9B/Urlaubsfotos Mallorca.jpg", QColor(0x20, 0x60, 0xa0), QColor(0xf0, 0xc0, 0x60));
    file(a + "7F1D22C0/Quarterly report Q3 2026.pdf", 2'400'000);
    file(a + "7F1D22C0/Vertrag_unterschrieben.docx", 380'000);
    file(a + "A19B/Invitation.ics", 4'000);
    const QString m = home + "/Library/Mail/Downloads/";
    file(m + "Presentation final v3 (really final).key", 12'800'000);
    const QString o = home + "/Library/Group Containers/UBF8T346G9.Office/Outlook/Outlook Temp/";
    file(o + "Budget 2027.xlsx", 910'000);
    image(o + "Screenshot 2026-11-02 at 10.14.22.png", QColor(0x30, 0x90, 0x70), QColor(0xe0, 0xf0, 0xd0));
    const QString sp = home + "/Library/Containers/com.readdle.smartemail-mac/Data/Library/Caches/Attachments/";
    file(sp + "41/boarding-pass.pdf", 160'000);
    const QString t = home + "/Library/Thunderbird/Profiles/x7kq.default-release/";
    file(t + "Mail/Local Folders/Inbox", 50'000);
    file(t + "attachments/Résumé – Ana Souza.pdf", 220'000);
}

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Parts parts(argc, argv, {QStringLiteral("light"), QStringLiteral("dark"), QStringLiteral("11pt")});
    const tw::gallery::Program program(argc, argv, QStringLiteral("cleanup-gallery"));
    const QString& out = program.out;
    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    // Set before a view exists, so that no view starts on the user's own settings. The object
    // lives until main() ends and so outlives the views.
    platform::Defaults::setGroupSuiteForTesting(&group);
    // Taken before the first look is applied, so each variant starts from the same font and the
    // last line can put it back.
    const QFont baseFont = QApplication::font();

    struct Variant {
        QString part;
        QString suffix;
        bool dark;
        qreal pointSize;
    };
    // Keeps the variants asked for on the command line. The light one has an empty suffix, which
    // gives hub.png beside hub-dark.png and hub-11pt.png.
    std::vector<Variant> variants;
    for (const Variant& v : {Variant{"light", "", false, 0}, Variant{"dark", "-dark", true, 0}, Variant{"11pt", "-11pt", false, 11}})
        if (parts.has(v.part))
            variants.push_back(v);
    const auto apply = [&](const Variant& v) {
        tw::gallery::applyLook(v.dark, v.pointSize, baseFont);
    };

    // ---- the hub --------------------------------------------------------------
    for (const Variant& v : variants) {
        apply(v);
        // Outlives both hubs that are built on it, since each is deleted at the end of its round.
        FakeHost host;
        for (const QSize size : {QSize(1000, 640), QSize(700, 470)}) {
            auto* hub = new CleanupView(host, sampleDisk());
            hub->setPalette(paletteFor(v.dark));
            hub->resize(size);
            hub->show();
            settle(hub);
            const QString name = size.width() == 1000 ? "hub" : "hub-reduced";
            savePage(hub, out + "/" + name + v.suffix + ".png");
            // The hover and run pictures are taken at full size only; the reduced hub gets a
            // single picture.
            if (size.width() == 1000) {
                PurgeableOptimizeCard* card = hub->purgeableCard();
                card->setHovering(true);
                card->hoverSegment(1);
                settle(hub);
                savePage(hub, out + "/hub-purgeable-hover" + v.suffix + ".png");
                card->vm()->freeUp();
                // The run stands still in its first batch, so the 42 percent in the picture come
                // from this line. The hover is cleared next, so that the picture shows the run
                // alone.
                card->vm()->setProgressAtLeast(0.42);
                card->hoverSegment(std::nullopt);
                settle(hub);
                savePage(hub, out + "/hub-purgeable-running" + v.suffix + ".png");
            }
            delete hub;
        }
    }

    // ---- the mail page --------------------------------------------------------
    tw::gallery::FixedRoot root{parts.root(QStringLiteral("cleanup"))};
    const QString home = root.path() + "/home";
    QDir().mkpath(home);
    // Must come before the first page that scans, since the real walk reads these files from disk.
    fillMail(home);
    // The order matters: the scanning picture below takes folders[4] for its paths. That last root
    // is the whole Profiles folder, one level above the profile that fillMail() writes.
    const QStringList folders{
        home + "/Library/Containers/com.apple.mail/Data/Library/Mail Downloads",
        home + "/Library/Mail/Downloads",
        home + "/Library/Group Containers/UBF8T346G9.Office/Outlook/Outlook Temp",
        home + "/Library/Containers/com.readdle.smartemail-mac/Data/Library/Caches/Attachments",
        home + "/Library/Thunderbird/Profiles",
    };
    // Builds an unshown page for a given root status; the caller shows it and deletes it. An empty
    // walk tests as false and leaves the standard one in place.
    const auto mailPage = [&](MailRootStatus status, QSize size = QSize(1000, 680),
                              std::function<void(std::function<void()>)> walk = {}) {
        MailAttachmentsServices s = mailServices(home, [status] { return status; });
        if (walk)
            s.runWalk = std::move(walk);
        MailAttachmentsCleanupView::Options o;
        // Keeps the gallery silent when a page starts its work.
        o.playStartSound = [] {};
        auto* p = new MailAttachmentsCleanupView(o, s);
        p->resize(size);
        return p;
    };
    for (const Variant& v : variants) {
        apply(v);
        // Only the 11-point variant has a size above 0, so only it is drawn at 800 by 600, where
        // larger text is short of room.
        const QSize size = v.pointSize > 0 ? QSize(800, 600) : QSize(1000, 680);
        {  // the access card
            auto* p = mailPage(MailRootStatus::needAuthorization(), size);
            p->show();
            settle(p);
            savePage(p, out + "/mail-access" + v.suffix + ".png");
            delete p;
        }
        {  // scanning part way
            // The walk never calls the work it is given, so the page stays in its scanning state.
            auto* p = mailPage(MailRootStatus::ready(folders), size, [](std::function<void()>) {});
            p->show();
            settle(p);
            // Feeds in the progress that the walk would have reported. The paths are mere strings;
            // no such files exist.
            for (int i = 0; i < 140; ++i)
                p->vm()->recordProgress(folders[4] + "/x7kq.default-release/attachments/file " + QString::number(i) +
                                        ".pdf");
            settle(p);
            savePage(p, out + "/mail-scanning" + v.suffix + ".png");
            delete p;
        }
        {  // no attachment folders
            auto* p = mailPage(MailRootStatus::noneFound(), size);
            p->show();
            settle(p);
            savePage(p, out + "/mail-none-found" + v.suffix + ".png");
            delete p;
        }
        {  // nothing to clean
            // A separate root whose only mail folder is empty. The folder is found but holds
            // nothing, unlike the case above, where no folder is found at all.
            tw::gallery::FixedRoot empty{parts.root(QStringLiteral("cleanup-empty"))};
            QDir().mkpath(empty.path() + "/Library/Mail/Downloads");
            auto* p = mailPage(MailRootStatus::ready({empty.path() + "/Library/Mail/Downloads"}), size);
            p->show();
            // The real walk runs here, so the page gets more rounds than the default 8.
            settle(p, 12);
            savePage(p, out + "/mail-nothing" + v.suffix + ".png");
            delete p;
        }
        {  // results with a hovered row and the preview of a photo
            auto* p = mailPage(MailRootStatus::ready(folders), size);
            p->show();
            settle(p, 20);
            MailAttachmentsVM* vm = p->vm();
            // Rows 0, 2 and 3 are ticked and row 1 is left for the mouse, so one picture shows
            // ticked and hovered rows side by side. The size check covers a shorter list.
            for (int i : {0, 2, 3})
                if (i < vm->visibleItems().size())
                    vm->setSelected(vm->visibleItems()[i].id, true);
            settle(p, 10);
            auto* list = p->resultsList();
            // The row's rectangle is known only once the list is laid out, so this has to follow
            // the settling above.
            tw::gallery::moveMouse(list->viewport(), list->visualRect(list->model()->index(1, 0)).center());
            settle(p);
            savePage(p, out + "/mail-results" + v.suffix + ".png");
            for (const AttachmentItem& i : vm->visibleItems())
                if (i.displayName.startsWith(QLatin1String("Urlaub")))
                    p->rowClicked(i.id);
            settle(p, 30);
            QList<QWidget*> popups;
            // The preview is handed to savePage() separately from the page. Without an open
            // preview the list stays empty and the page is saved alone.
            if (auto* pop = list->previewPopover())
                popups << pop;
            savePage(p, out + "/mail-preview" + v.suffix + ".png", popups);
            // Closed before the filters change, because the next picture is of the page alone.
            vm->setPreviewURL(std::nullopt);
            vm->setLeftSelection(MailLeftNode::client(MailClient::thunderbird));
            // Matches no file name, so the page shows its state for filters without a hit, not the
            // one for an empty scan.
            vm->setQuery(QStringLiteral("no such attachment"));
            settle(p);
            savePage(p, out + "/mail-no-items" + v.suffix + ".png");
            delete p;
        }
    }
    QApplication::setFont(baseFont);
    return 0;
}
