// Renders the photo metadata page to PNG: the landing screen, the scan in
// progress, the results as a grid (light and dark, and at the minimum size
// with an 11-point font) and as a list, the detail popover, the removal
// confirmation and the progress of a run with failures.
#include "../MediaFixtures.h"
#include "features/photometadata/PhotoMetaSheets.h"
#include "features/photometadata/PhotoMetadataView.h"
#include "platform/DetachedJobs.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/Gate.h"
#include "ui/HoverButton.h"
#include "ui/Popover.h"
#include "ui/Symbols.h"
#include "assets/icons/Icons.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

using namespace photometa;
using tw::gallery::applyLook;
using tw::gallery::paletteFor;
using tw::gallery::savePage;
using tw::gallery::settle;
using tw::gallery::waitFor;

namespace {

struct Sample {
    tw::gallery::FixedRoot root{QStringLiteral("photometadata")};
    QString folder() const { return root.path() + QStringLiteral("/Bilder"); }
    void fill() {
        phototest::ImageMeta full;
        phototest::ImageMeta noPlace;
        noPlace.gps = false;
        phototest::ImageMeta softwareOnly;
        softwareOnly.gps = softwareOnly.iptc = false;
        softwareOnly.make = softwareOnly.model = "";
        const std::pair<const char*, phototest::ImageMeta> files[] = {
            {"Reise/Paris Ω.jpg", full},         {"Reise/Lisboa à noite.jpg", full},
            {"Familie/Geburtstag Jürgen.jpg", noPlace}, {"Scans/Brief für Jürgen.jpg", softwareOnly},
            {"Reise/Strand.jpg", full},         {"Familie/Garten.jpg", noPlace}};
        for (const auto& [name, meta] : files) {
            const QString path = folder() + QLatin1Char('/') + QString::fromUtf8(name);
            QDir().mkpath(QFileInfo(path).absolutePath());
            phototest::writeFile(path, phototest::jpegWithMetadata(meta));
        }
    }
};

struct Shots {
    std::unique_ptr<PhotoMetadataVM> vm;
    std::unique_ptr<PhotoMetadataView> view;
    QList<QPointer<QWidget>> sheets;

    Shots(const QString& folder, std::function<void(int)> beforeEach = {}) {
        PhotoMetadataServices s = PhotoMetadataServices::standard();
        s.beforeEach = std::move(beforeEach);
        vm = std::make_unique<PhotoMetadataVM>(s);
        vm->setRootChoice(TWRootChoice::folder(folder));
        PhotoMetadataView::Options o;
        o.presentSheet = [this](QWidget*, QWidget* sheet) -> QDialog* {
            sheets << sheet;
            return nullptr;
        };
        o.removal.openFolder = [](const QByteArray&) {};
        o.removal.playFinishedSound = [] {};
        o.removal.processItem = [](const PhotoMetaItem& item, const RemovalParameters&) -> std::optional<QString> {
            if (item.name.startsWith(QStringLiteral("G")))
                return QStringLiteral("Cannot read image.");
            return std::nullopt;
        };
        view = std::make_unique<PhotoMetadataView>(vm.get(), o);
    }
    ~Shots() {
        for (auto& s : sheets)
            delete s.data();
    }
};

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("photometadata-gallery"));
    const QString& out = program.out;
    ui::Symbols::setProvider([](const QString& name) {
        if (ui::Symbols::isDrawn(name) || !tw::icons::hasSymbol(name))
            return QIcon();
        return tw::icons::symbolIcon(name, QColor(Qt::black));
    });
    const QFont baseFont = QApplication::font();
    applyLook(false, 0, baseFont);
    Sample sample;
    sample.fill();

    {  // landing
        Shots s(sample.folder());
        s.view->resize(1000, 680);
        s.view->show();
        settle(s.view.get());
        savePage(s.view.get(), out + "/photometadata-landing.png");
    }
    {  // scanning, held at the first file
        auto gate = std::make_shared<tw::test::Gate>();
        Shots s(sample.folder(), [gate](int counter) {
            if (counter == 0)
                gate->wait();
        });
        s.view->resize(1000, 680);
        s.view->show();
        s.view->scan();
        gate->waitEntered();
        settle(s.view.get());
        savePage(s.view.get(), out + "/photometadata-scanning.png");
        gate->release();
        waitFor([&] { return s.vm->stage() != PhotoMetadataVM::Stage::scanning; });
    }

    // A photo another program still writes: marked, and never ticked.
    const tw::test::HeldOpen download(QFile::encodeName(sample.folder() + QStringLiteral("/Reise/Strand.jpg")));
    using tw::gallery::Variant;
    for (const Variant& variant : {Variant{"photometadata-grid", false, QSize(1100, 720), 0},
                                   Variant{"photometadata-grid-dark", true, QSize(1100, 720), 0},
                                   Variant{"photometadata-grid-min-11pt", false, QSize(800, 600), 11}}) {
        applyLook(variant.dark, variant.pointSize, baseFont);
        Shots s(sample.folder());
        s.view->setPalette(paletteFor(variant.dark));
        s.view->resize(variant.size);
        s.view->show();
        s.view->scan();
        waitFor([&] {
            return s.vm->stage() == PhotoMetadataVM::Stage::results && s.vm->visibleItems().size() >= 3 &&
                   s.vm->visibleItems().size() == s.vm->items().size();
        });
        if (s.vm->visibleItems().size() < 3) {
            tw::gallery::console() << "the sample was not listed: stage " << int(s.vm->stage()) << " items " << s.vm->items().size() << " visible " << s.vm->visibleItems().size() << Qt::endl;
            return 1;
        }
        for (int i : {1, 2})
            s.vm->setSelected(s.vm->visibleItems()[size_t(i)].id, true);
        settle(s.view.get(), 30);
        savePage(s.view.get(), out + "/" + variant.name + ".png");
        if (variant.dark || variant.pointSize)
            continue;

        // The detail of a located photo.
        const QString first = s.vm->visibleItems()[0].id;
        s.view->focusItem(first);
        s.vm->setPresentedID(first);
        settle(s.view.get(), 30);
        QList<QWidget*> popups;
        if (PhotoMetaDetailPopover* popover = s.view->openPopover())
            popups << popover->window();
        savePage(s.view.get(), out + "/photometadata-popover.png", popups);
        s.vm->setPresentedID(std::nullopt);

        // The list.
        s.view->toggleLayout();
        settle(s.view.get(), 30);
        savePage(s.view.get(), out + "/photometadata-list.png");

        // The confirmation, then the progress of a run with a failure.
        for (const auto& item : s.vm->items())
            s.vm->setSelected(item.id, true);
        s.view->openRemoveConfirm();
        if (QWidget* confirm = s.view->confirmSheet()) {
            confirm->setPalette(s.view->palette());
            confirm->show();
            settle(confirm, 10);
            savePage(confirm, out + "/photometadata-confirm.png");
            static_cast<RemoveMetadataConfirmSheet*>(confirm)->removeButton()->click();
        }
        if (auto* progress = qobject_cast<MetadataRemovalProgressSheet*>(s.view->progressSheet())) {
            progress->show();
            waitFor([&] { return progress->doneButton()->isVisibleTo(progress); });
            progress->setShowFailedList(true);
            settle(progress, 10);
            savePage(progress, out + "/photometadata-progress-failures.png");
        }
        // A run held at its first item.
        MetadataRemovalProgressVM working;
        working.setDetail(QStringLiteral("Lisboa à noite.jpg"));
        working.setProgress(0.34);
        MetadataRemovalProgressSheet sheet(&working, [] {});
        sheet.show();
        settle(&sheet, 10);
        savePage(&sheet, out + "/photometadata-progress-working.png");
    }
    applyLook(false, 0, baseFont);
    platform::waitForDetachedJobs(10);
    tw::gallery::console() << "photo metadata gallery written to " << out << Qt::endl;
    return 0;
}
