// Thumbnails: row sizes (fit and fill) for a photo, a portrait image, a PDF,
// a text file, a folder and a FIFO named like an image; a large preview; a
// view still loading; and a painted list that loads through the row loader.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGridLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QListView>
#include <QPainter>
#include <QPdfWriter>
#include <QStandardItemModel>
#include <QStyledItemDelegate>

#include <sys/stat.h>

#include "tests/common/FixedRoot.h"
#include "tests/ui/gallery/Gallery.h"
#include "ui/KitTheme.h"
#include "ui/ThumbnailGate.h"
#include "ui/ThumbnailProvider.h"
#include "ui/ThumbnailView.h"

namespace {

// Builds a page of thumbnails from sample files that are written to disk once and reused by each
// later build of the page. Single views load their file themselves, one view hangs on a provider
// whose gate is full, and a list paints its rows from images held by a row loader. After showing
// the page, the builder runs the event loop itself until the images are in or a time limit passes,
// since the page is grabbed soon after it is returned. The loading view gets its spinner only
// after those waits.
QLabel* caption(const QString& text, QWidget* parent) {
    QLabel* l = gallery::caption(text, parent, 11);
    l->setAlignment(Qt::AlignHCenter);
    return l;
}

// Writes the sample files when constructed. The root directory is declared first, so it exists
// before the paths are filled in and is destroyed after them.
struct Samples {
    tw::gallery::FixedRoot dir{QStringLiteral("kit-thumbnails")};
    QString photo, portrait, pdf, text, folder, fifo;

    Samples() {
        const QString root = dir.path();
        QImage sunset(1200, 800, QImage::Format_RGB32);
        {
            // The inner block ends the painter before the image is saved; an image should not be
            // read while a painter is still active on it.
            QPainter p(&sunset);
            QLinearGradient sky(0, 0, 0, 800);
            sky.setColorAt(0, QColor(0x2b, 0x3a, 0x8c));
            sky.setColorAt(0.55, QColor(0xf2, 0x8c, 0x38));
            sky.setColorAt(1, QColor(0x3b, 0x1f, 0x2b));
            p.fillRect(sunset.rect(), sky);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(QColor(0xff, 0xd8, 0x6b));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QPointF(760, 470), 110, 110);
            p.setBrush(QColor(0x1d, 0x13, 0x20));
            p.drawRect(0, 560, 1200, 240);
        }
        photo = root + "/Sonnenuntergang.jpg";
        sunset.save(photo, "JPG", 90);

        QImage tall(600, 900, QImage::Format_ARGB32);
        {
            QPainter p(&tall);
            QLinearGradient g(0, 0, 600, 900);
            g.setColorAt(0, QColor(0x3f, 0xa7, 0x7a));
            g.setColorAt(1, QColor(0x1b, 0x4f, 0x72));
            p.fillRect(tall.rect(), g);
            p.setPen(QPen(QColor(255, 255, 255, 180), 18));
            p.drawLine(80, 820, 300, 300);
            p.drawLine(300, 300, 520, 820);
        }
        portrait = root + "/Berg.png";
        tall.save(portrait);

        pdf = root + "/Rechnung.pdf";
        {
            // The painter is declared after the writer and so is destroyed first, which ends the
            // document. The PDF is complete on disk when this block closes, before a view opens
            // it.
            QPdfWriter writer(pdf);
            writer.setPageSize(QPageSize(QPageSize::A4));
            QPainter p(&writer);
            const int w = writer.width();
            p.fillRect(QRect(0, 0, w, writer.height() / 9), QColor(0x1f, 0x6f, 0xd1));
            QFont f = p.font();
            f.setPointSize(28);
            p.setFont(f);
            p.drawText(QRect(w / 12, writer.height() / 7, w, writer.height() / 10), "Invoice 2026-0042");
            // Twelve grey bars stand for lines of text. Every third one is shorter: bars 0 and 1
            // span 9/12 of the page width, bar 2 spans 5/12, and so on.
            for (int i = 0; i < 12; ++i)
                p.fillRect(QRect(w / 12, writer.height() / 4 + i * writer.height() / 28, w * (i % 3 == 2 ? 5 : 9) / 12,
                                 writer.height() / 80),
                           QColor(0x88, 0x88, 0x88));
        }
        text = root + "/Notizen.txt";
        // The file is closed, and its bytes flushed, when the constructor ends.
        QFile t(text);
        if (t.open(QIODevice::WriteOnly))
            t.write("hello");
        folder = root + "/Album";
        QDir().mkpath(folder);
        // A pipe with an image's name: opening it for reading in the ordinary blocking way would
        // wait for a writer that never comes, so the thumbnail code has to look at the file type
        // and not only at the extension.
        fifo = root + "/x.jpg";
        ::mkfifo(QFile::encodeName(fifo).constData(), 0644);
    }
};

Samples& samples() {
    // Made on the first call and kept until the program exits, so the light and the dark build of
    // the page show the same files.
    static Samples s;
    return s;
}

// A provider whose gate is always full, to show the loading state.
ThumbnailProvider& stalledProvider() {
    // The gate is declared before the provider that uses it. Statics are destroyed in reverse
    // order, so the gate outlives the provider.
    static ThumbnailGate gate;
    // The initialiser of a static runs once, so the slots are taken a single time however often
    // this function is called. Nothing here gives a slot back, which keeps later requests waiting.
    static bool filled = [] {
        for (int i = 0; i < ThumbnailGate::maxConcurrent; ++i)
            gate.acquire([] {});
        return true;
    }();
    Q_UNUSED(filled);
    static ThumbnailProvider provider(gate);
    return provider;
}

// A list row: thumbnail, name, kind; painted, so thousands of rows stay cheap.
class FileRowDelegate final : public QStyledItemDelegate {
public:
    FileRowDelegate(ThumbnailRowLoader* loader, QObject* parent) : QStyledItemDelegate(parent), loader_(loader) {}

    // The fixed height of 40 holds a 28 pixel thumbnail with 6 pixels above and below. The list's
    // fixed height relies on it: six rows make 240.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {200, 40}; }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString path = index.data(Qt::UserRole).toString();
        const QRectF r = option.rect;
        const ui::KitTheme t = ui::KitTheme::of(option.palette);
        const bool dark = t.dark;
        if (index.row() % 2)
            p->fillRect(r, dark ? QColor(255, 255, 255, 8) : QColor(0, 0, 0, 8));
        const QRectF thumb(r.left() + 10, r.top() + 6, 28, 28);
        // Asked again at every paint, with the path as both arguments. While the result is null
        // the placeholder is drawn; the loader's rowChanged signal later repaints the viewport,
        // and this call then finds the image.
        const QImage image = loader_->imageFor(path, path);
        if (image.isNull())
            ThumbnailView::paintPlaceholder(*p, thumb, QImage());
        else
            ThumbnailView::paint(*p, thumb, image, ThumbnailView::Mode::fill, 6);
        // The two lines as one block, centred on the thumbnail.
        const QFont nameFont = ui::systemFont(13), kindFont = ui::systemFont(11);
        const qreal nameH = QFontMetricsF(nameFont).height(), kindH = QFontMetricsF(kindFont).height();
        // Centres name, one pixel gap and kind as one block. With line heights of 16 and 14 the
        // block is 31 high; the thumbnail's centre lies 20 below the row's top, so the text starts
        // 4.5 below it.
        const qreal top = thumb.center().y() - (nameH + 1 + kindH) / 2;
        p->setFont(nameFont);
        p->setPen(ui::KitTheme::label(dark));
        // Text starts 48 from the left, clear of the thumbnail that ends at 38. The width less 60
        // leaves 12 free at the right.
        p->drawText(QRectF(r.left() + 48, top, r.width() - 60, nameH), Qt::AlignLeft | Qt::AlignVCenter,
                    QFileInfo(path).fileName());
        p->setFont(kindFont);
        p->setPen(t.secondary);
        p->drawText(QRectF(r.left() + 48, top + nameH + 1, r.width() - 60, kindH), Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(Qt::UserRole + 1).toString());
    }

private:
    // Not owned: the loader is a child of the list, as this delegate is.
    ThumbnailRowLoader* loader_;
};

QWidget* buildPage(bool) {
    Samples& s = samples();
    auto* page = new QWidget;
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(24, 20, 24, 20);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(6);
    auto* title = new QLabel(QStringLiteral("Thumbnails"), page);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::DemiBold);
    titleFont.setPointSizeF(titleFont.pointSizeF() + 1);
    title->setFont(titleFont);
    // A column span of -1 reaches the grid's last column, however many files are added below.
    grid->addWidget(title, 0, 0, 1, -1, Qt::AlignLeft);
    auto* rowsCaption = caption("Rows, 48 pt: fit above, fill below", page);
    grid->addWidget(rowsCaption, 1, 0, 1, -1, Qt::AlignLeft);
    constexpr int firstRow = 2;

    QList<ThumbnailView*> views;
    const QList<QPair<QString, QString>> files{{s.photo, "Photo"}, {s.portrait, "Portrait PNG"}, {s.pdf, "PDF"},
                                               {s.text, "Text"},   {s.folder, "Folder"},         {s.fifo, "FIFO x.jpg"}};
    int col = 0;
    // Each file takes one column: fit in grid row 2, fill in row 3 and the caption in row 4. Row 5
    // is left as a gap and row 6 holds the large views and the list.
    for (const auto& [file, label] : files) {
        auto* fit = new ThumbnailView(file, QSizeF(48, 48), page);
        auto* fill = new ThumbnailView(file, QSizeF(48, 48), page);
        fill->setMode(ThumbnailView::Mode::fill);
        views << fit << fill;
        grid->addWidget(fit, firstRow, col, Qt::AlignHCenter);
        grid->addWidget(fill, firstRow + 1, col, Qt::AlignHCenter);
        grid->addWidget(caption(label, page), firstRow + 2, col, Qt::AlignHCenter);
        ++col;
    }
    grid->setRowMinimumHeight(firstRow + 3, 12);

    auto* preview = new ThumbnailView(s.photo, QSizeF(360, 240), page);
    preview->setCornerRadius(10);
    preview->setShowsProgress(true);
    views << preview;
    // Not added to the views that are waited for: its provider never gets a free slot, so waiting
    // for it would use up the whole time limit.
    auto* loading = new ThumbnailView(s.portrait, QSizeF(200, 240), page, &stalledProvider());
    loading->setCornerRadius(10);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(18);
    auto* left = new QVBoxLayout;
    left->addWidget(preview);
    left->addWidget(caption("Preview 360 \u00d7 240", page));
    auto* middle = new QVBoxLayout;
    middle->addWidget(loading);
    middle->addWidget(caption("Loading", page));
    bottom->addLayout(left);
    bottom->addLayout(middle);

    auto* model = new QStandardItemModel(page);
    const QStringList kinds{"JPEG image \u2014 210 KB", "PNG image \u2014 48 KB", "PDF document \u2014 12 KB",
                            "Plain text \u2014 5 bytes", "Folder", "Named pipe"};
    // Files and kinds are matched by position, so a new file needs a kind at the same index, and
    // the list's height for six rows has to grow with it.
    for (int i = 0; i < files.size(); ++i) {
        auto* item = new QStandardItem;
        item->setData(files[i].first, Qt::UserRole);
        item->setData(kinds[i], Qt::UserRole + 1);
        model->appendRow(item);
    }
    auto* list = new QListView(page);
    auto* loader = new ThumbnailRowLoader(QSizeF(28, 28), nullptr, list);
    list->setItemDelegate(new FileRowDelegate(loader, list));
    list->setModel(model);
    list->setFrameShape(QFrame::NoFrame);
    list->setFixedSize(300, 6 * 40);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The delegate paints on the viewport, so that is the widget to update. The whole viewport is
    // repainted, whichever row changed.
    QObject::connect(loader, &ThumbnailRowLoader::rowChanged, list->viewport(), qOverload<>(&QWidget::update));
    auto* right = new QVBoxLayout;
    right->addWidget(list);
    right->addWidget(caption("Painted list rows", page));
    bottom->addLayout(right);
    bottom->addStretch(1);
    grid->addLayout(bottom, firstRow + 4, 0, 1, col + 1);

    // Let the thumbnails arrive before the gallery grabs the page.
    page->show();
    QElapsedTimer timer;
    timer.start();
    // True while at least one view has no image yet. The loop below gives up after five seconds,
    // so a file that yields no image delays the page but cannot hang it.
    auto pending = [&] {
        for (auto* v : views)
            if (v->image().isNull())
                return true;
        return false;
    };
    while (pending() && timer.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Then the list's rows, and the fade-in of every image.
    const qint64 settle = timer.elapsed() + 500;
    while (timer.elapsed() < settle)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    // The spinner turns a spoke on each tick of its timer, so however long the
    // waits above took would show. Asked for only now, after the view started
    // loading, it is drawn at its first spoke and never turns.
    loading->setShowsProgress(true);
    return page;
}

}  // namespace

TW_GALLERY_PAGE("thumbnails", buildPage);
