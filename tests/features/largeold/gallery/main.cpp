// Renders the large and old files finder to PNG: the landing and scanning
// stages, results with the filter sidebar (light, dark, and at the minimum
// size with an 11-point font, light and dark), a search with its highlights,
// the preview popover of an image, a PDF and a text file, "No matches", and
// the empty stage. The sample home holds real files (large ones mostly
// holes) found by the real scan service.
#include "tests/common/FixedRoot.h"
#include "features/largeold/LargeOldView.h"
#include "platform/Defaults.h"
#include "platform/WorkPool.h"
#include "scan/DirectoryAccessManager.h"
#include "tests/ui/gallery/KitPages.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/results/PreviewPane.h"
#include "ui/results/ResultsList.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QThreadPool>

#include <cmath>

using tw::gallery::paletteFor;

namespace {

constexpr qint64 MiB = 1024 * 1024;

using tw::gallery::applyLook;
using tw::gallery::savePage;
using tw::gallery::settle;
using tw::gallery::waitFor;

void age(const QString& path, qint64 daysAgo) { tw::gallery::setAge(path, daysAgo); }

// A file of `size` bytes whose first block is written and the rest a hole.
void big(const QString& path, qint64 size, qint64 daysAgo, const QByteArray& head = QByteArray(4096, 'x')) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(head);
    f.resize(std::max<qint64>(size, head.size()));
    f.close();
    age(path, daysAgo);
}

// Four seconds of a 440 Hz tone.
QByteArray wav() {
    const int rate = 22050, frames = 4 * rate;
    QByteArray data;
    for (int i = 0; i < frames; ++i) {
        const qint16 v = qint16(9000 * std::sin(2 * M_PI * 440 * i / rate));
        data.append(reinterpret_cast<const char*>(&v), 2);
    }
    auto le32 = [](quint32 v) { return QByteArray(reinterpret_cast<const char*>(&v), 4); };
    auto le16 = [](quint16 v) { return QByteArray(reinterpret_cast<const char*>(&v), 2); };
    return "RIFF" + le32(36 + data.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) + le32(rate) +
           le32(rate * 2) + le16(2) + le16(16) + "data" + le32(data.size()) + data;
}

QByteArray pngBytes(QColor a, QColor b) {
    return tw::gallery::pngBytes(tw::gallery::gradientPicture(QSize(900, 600), a, b, QPointF(620, 250), 120, 150));
}

void pdf(const QString& path, const QString& title, qint64 daysAgo) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    {
        QPdfWriter writer(path);
        QPainter p(&writer);
        p.setFont(QFont(QStringLiteral("Sans"), 28));
        p.drawText(QRect(0, 0, writer.width(), 2400), Qt::AlignCenter, title);
        p.setFont(QFont(QStringLiteral("Sans"), 10));
        for (int i = 0; i < 40; ++i)
            p.drawText(QRect(600, 2600 + i * 260, writer.width() - 1200, 240), Qt::AlignLeft,
                       QStringLiteral("Line %1 of the annual figures, with totals and notes.").arg(i + 1));
    }
    // Padded past the minimum size with zero bytes (white space to a PDF
    // reader), then the pointer to the cross-reference table again where a
    // reader looks for it, at the end: without it every reader rebuilds the
    // table by reading all 64 MiB.
    QFile f(path);
    f.open(QIODevice::ReadWrite);
    const QByteArray written = f.readAll();
    const qsizetype start = written.lastIndexOf("startxref");
    const QByteArray tail = written.mid(start, written.indexOf("%%EOF", start) + 5 - start) + '\n';
    f.resize(64 * MiB - tail.size());
    f.seek(f.size());
    f.write(tail);
    f.close();
    age(path, daysAgo);
}

struct Sample {
    explicit Sample(const QString& name) : root(name) {}
    tw::gallery::FixedRoot root;
    QString home() const { return root.path() + "/home/alex"; }
    QString at(const QString& rel) const { return home() + "/" + rel; }

    void fill() {
        big(at("Movies/Holiday in Lisbon 2025.mov"), 2600 * MiB, 200);
        big(at("Movies/Screen Recording 2026-03-04.mov"), 820 * MiB, 12);
        big(at("Movies/Caf\u00e9 Tour.mp4"), 350 * MiB, 3);
        big(at("Movies/Old Camcorder Tapes/Tape 03.avi"), 1400 * MiB, 2100);
        big(at("Downloads/ubuntu-24.04-desktop-amd64.iso"), 5800 * MiB, 410);
        big(at("Downloads/Xcode_15.dmg"), 3100 * MiB, 95);
        big(at("Downloads/Project Archive.zip"), 240 * MiB, 40);
        big(at("Downloads/Tool Installer.pkg"), 96 * MiB, 1);
        pdf(at("Documents/Annual Report 2025.pdf"), QStringLiteral("Annual Report 2025"), 150);
        // Text as far as the preview reads: a log is text throughout (a run of
        // zero bytes would be laid out as one line, slowly).
        QByteArray log;
        for (int i = 0; log.size() < ui::results::PreviewPane::textCap; ++i)
            log += "2026-01-" + QByteArray::number(10 + i % 20) + " 10:00:0" + QByteArray::number(i % 10) +
                   " sync: uploaded chunk " + QByteArray::number(i) + " of the photo library backup\n";
        big(at("Documents/backup-sync.log"), 130 * MiB, 6, log);
        big(at("Music/Live at the Hall (Straße 7).wav"), 75 * MiB, 700, wav());
        big(at("Pictures/Panorama \uC11C\uC6B8.png"), 88 * MiB, 20, pngBytes(QColor(0x2b, 0x3a, 0x8c), QColor(0xf2, 0x8c, 0x38)));
        big(at("Pictures/Scans/Family Album.tiff"), 210 * MiB, 380);
        big(at("VirtualMachines/Debian.vdi"), 9800 * MiB, 31);
        big(at("Developer/core-dump"), 512 * MiB, 0);
        // Too small to be listed, and hidden.
        QDir().mkpath(at("Documents"));
        QFile small(at("Documents/notes.txt"));
        small.open(QIODevice::WriteOnly);
        small.write("notes");
        big(at(".cache/blob.bin"), 900 * MiB, 2);
    }
};

// A source over the real scan service whose progress can be held (for the
// scanning picture).
LargeOldServices services(const QString& root, std::shared_ptr<LargeOldScanSource> source) {
    LargeOldServices s;
    s.resolveRoot = [root](const TWRootChoice&) { return std::optional<QString>(root); };
    s.source = std::move(source);
    s.now = [] { return platform::Clock::current().wallNow(); };
    s.runInBackground = [](std::function<void()> t) { platform::workPool()->start(std::move(t)); };
    return s;
}

class HeldSource final : public LargeOldScanSource {
public:
    void scan(const QString&, std::function<qint64()>, QObject*, Progress progress, Done) override {
        progress({18342, 2210, 48 * 1024 * MiB, "/Users/alex/Library/Containers/com.example.Mail/Data/Attachments/2025",
                  0.42});
    }
    void requestCancel() override {}
    int markDeleted(const QList<QByteArray>&) override { return 0; }
};

}  // namespace

int main(int argc, char** argv) {
    // The landing, scanning and empty stages with the previews on their own,
    // then the results in each look.
    const tw::gallery::Parts parts(argc, argv,
                                   {QStringLiteral("stages"), QStringLiteral("light"), QStringLiteral("dark"),
                                    QStringLiteral("light-minimum-11pt"), QStringLiteral("dark-minimum-11pt")});
    const tw::gallery::Program program(argc, argv, QStringLiteral("largeold-gallery"));
    const QString& out = program.out;
    const QFont baseFont = QApplication::font();
    applyLook(false, 0, baseFont);
    platform::MemoryDefaults group(QStringLiteral("gallery"));
    platform::Defaults::setGroupSuiteForTesting(&group);

    Sample sample(parts.root(QStringLiteral("largeold")));
    sample.fill();
    TWScanService service;
    auto real = std::make_shared<ScanServiceLargeOldSource>(service);

    if (parts.has(QStringLiteral("stages"))) {  // landing and scanning
        LargeOldVM vm(services(sample.home(), std::make_shared<HeldSource>()));
        LargeOldView v(&vm);
        v.resize(1100, 700);
        v.show();
        settle(&v);
        savePage(&v, out + "/largeold-landing.png");
        v.startScan();
        settle(&v);
        savePage(&v, out + "/largeold-scanning.png");
    }
    if (parts.has(QStringLiteral("stages"))) {  // nothing found
        tw::gallery::FixedRoot empty{parts.root(QStringLiteral("largeold-empty"))};
        LargeOldVM vm(services(empty.path(), real));
        LargeOldView v(&vm);
        v.resize(1100, 700);
        v.show();
        v.startScan();
        waitFor([&] { return vm.stage() == LargeOldVM::Stage::empty; });
        settle(&v);
        savePage(&v, out + "/largeold-empty.png");
    }

    using tw::gallery::Variant;
    for (const Variant& variant : {Variant{"largeold-results", false, QSize(1100, 720), 0},
                                   Variant{"largeold-results-dark", true, QSize(1100, 720), 0},
                                   Variant{"largeold-results-min-11pt", false, QSize(800, 600), 11},
                                   Variant{"largeold-results-min-11pt-dark", true, QSize(800, 600), 11}}) {
        if (!parts.has(QString::fromLatin1(variant.dark ? "dark" : "light") +
                       QString::fromLatin1(variant.pointSize > 0 ? "-minimum-11pt" : "")))
            continue;
        applyLook(variant.dark, variant.pointSize, baseFont);
        LargeOldVM vm(services(sample.home(), real));
        LargeOldView v(&vm);
        v.setPalette(paletteFor(variant.dark));
        v.resize(variant.size);
        v.show();
        v.startScan();
        waitFor([&] { return vm.stage() == LargeOldVM::Stage::results; });
        const auto visible = vm.visibleFiles();
        for (int i : {1, 4})
            vm.setSelected(vm.files()[visible[i]].id, true);
        settle(&v, 20);
        tw::gallery::settleUntilStill(&v);
        savePage(&v, out + "/" + variant.name + ".png");

        // The preview popover of an image, a PDF and a text file.
        for (const QString& name : {QStringLiteral("Panorama \uC11C\uC6B8.png"), QStringLiteral("Annual Report 2025.pdf"),
                                    QStringLiteral("backup-sync.log")}) {
            const auto list = vm.visibleFiles();
            for (std::size_t i = 0; i < list.size(); ++i)
                if (vm.files()[list[i]].name == name) {
                    v.clickRow(int(i));
                    break;
                }
            settle(&v, 10);
            platform::workPool()->waitForDone(5000);
            settle(&v, 40);
            tw::gallery::settleUntilStill(&v);
            QList<QWidget*> popups;
            if (auto* pop = v.resultsList()->previewPopover())
                popups << pop;
            const QString suffix = name.endsWith(".png") ? "image" : name.endsWith(".pdf") ? "pdf" : "text";
            if (variant.pointSize == 0 || suffix == "image")
                savePage(&v, out + "/" + variant.name + "-preview-" + suffix + ".png", popups);
            vm.setPreviewURL(std::nullopt);
        }

        // A search with its highlights, by name and by folder, under "Videos".
        vm.setSelectedKind(FilterKind::kindVideos);
        vm.setQuery(QStringLiteral("cafe"));
        settle(&v, 10);
        tw::gallery::settleUntilStill(&v);
        savePage(&v, out + "/" + variant.name + "-search.png");
        vm.setSelectedKind(FilterKind::all);
        vm.setQuery(QStringLiteral("movie"));
        settle(&v, 10);
        tw::gallery::settleUntilStill(&v);
        savePage(&v, out + "/" + variant.name + "-search-folder.png");
        if (!variant.dark && variant.pointSize == 0) {
            vm.setQuery(QStringLiteral("nothing like this"));
            settle(&v, 10);
            savePage(&v, out + "/largeold-no-matches.png");
            vm.setQuery(QString());
            vm.setSelectedKind(FilterKind::dateOlder);
            vm.setSortKey(SortKey::date);
            settle(&v, 10);
            savePage(&v, out + "/largeold-older-by-date.png");
        }
    }
    // The preview on its own: a sound with its controls, and a file of no
    // known type.
    for (bool dark : {false, true}) {
        if (!parts.has(QStringLiteral("stages")))
            break;
        applyLook(dark, 0, baseFont);
        QWidget row;
        row.setPalette(paletteFor(dark));
        row.setAutoFillBackground(true);
        auto* l = new QHBoxLayout(&row);
        l->setContentsMargins(12, 12, 12, 12);
        l->setSpacing(12);
        auto* audio = new ui::results::PreviewPane(sample.at("Music/Live at the Hall (Straße 7).wav"), QSize(520, 360));
        auto* info = new ui::results::PreviewPane(sample.at("VirtualMachines/Debian.vdi"), QSize(520, 360));
        l->addWidget(audio);
        l->addWidget(info);
        row.show();
        waitFor([&] { return audio->isLoaded() && info->isLoaded(); });
        settle(&row, 20);
        savePage(&row, out + (dark ? "/largeold-preview-audio-dark.png" : "/largeold-preview-audio.png"));
    }
    platform::Defaults::setGroupSuiteForTesting(nullptr);
    return 0;
}
