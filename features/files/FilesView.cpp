/*
 * Builds the hub page of six cards and ties each card to its file tool. The order of tools() rules
 * the page: it fills cards_, decides which card lands in which row, and is what card() searches. A
 * click goes to openTool, which takes the tool's docked controller from the host and gives the
 * tool's presenter a builder for the page. Apart from that, installHideHandlers gives each
 * controller a handler that asks the tool for its stage when the card hides and stops it if
 * stopsOnHide says so.
 */
#include "features/files/FilesView.h"

#include "pages/DockedSidebarController.h"
#include "pages/ModulePresenters.h"
#include "pages/ModuleHost.h"
#include "ui/AfterFirstPaint.h"
#include "ui/Cards.h"
#include "ui/KitTheme.h"
#include "ui/ScaledPage.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The pointers refer to string literals, so a copy owns nothing and stays valid for good.
struct CardText {
    const char* symbol;
    const char* title;
    const char* subtitle;
};

// A tool without a card gets empty strings, not null pointers, so the result can always be
// converted to text.
CardText cardText(BarModule tool) {
    switch (tool.value()) {
    case BarModule::spaceAnalyzer:
        return {"chart.pie", "Space Analyzer", "Visualize disk usage by folders and file types to find space hogs."};
    case BarModule::largeOldFiles:
        return {"doc.text.magnifyingglass", "Large & Old Files Finder",
                "Locate large files and long-unopened items for cleanup."};
    case BarModule::duplicateFinder:
        return {"square.on.square", "Duplicate Files Finder", "Find and remove duplicate files to free up disk space."};
    case BarModule::similarPhotos:
        return {"photo.on.rectangle", "Similar Photos Finder",
                "Detect visually similar or duplicate photos to clean up libraries."};
    case BarModule::downloads:
        return {"tray.and.arrow.down", "Downloads Manager", "Review and clean up downloaded files."};
    case BarModule::screenshots:
        return {"camera.viewfinder", "Screenshot Manager", "Organize screenshots and screen recordings in one place."};
    default: return {"", "", ""};
    }
}

using Presenter = void (*)(DockedSidebarController*, const DockedSidebarController::ContentBuilder&);

// Null for a tool that has no page here; openTool tests for it. A new card needs an entry here, in
// cardText and in tools().
Presenter presenterFor(BarModule tool) {
    switch (tool.value()) {
    case BarModule::spaceAnalyzer: return &presentSpaceAnalyzerInMainWindow;
    case BarModule::largeOldFiles: return &presentLargeOldInMainWindow;
    case BarModule::duplicateFinder: return &presentDuplicateFinderInMainWindow;
    case BarModule::similarPhotos: return &presentSimilarPhotosInMainWindow;
    case BarModule::downloads: return &presentDownloadsInMainWindow;
    case BarModule::screenshots: return &presentScreenshotsInMainWindow;
    default: return nullptr;
    }
}

// The space analyzer's picture: rings of a disk-usage chart, drawn once.
const QImage& spaceAnalyzerPicture() {
    // The initialiser runs at the first call, and later calls return the same image.
    static const QImage image = [] {
        const int side = 640;
        QImage img(side, side, QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(side / 2.0, side / 2.0);
        const QList<QColor> colours{QColor(0x3b, 0x82, 0xf6), QColor(0x8b, 0x5c, 0xf6), QColor(0xec, 0x48, 0x99),
                                    QColor(0xf5, 0x9e, 0x0b), QColor(0x10, 0xb9, 0x81), QColor(0x06, 0xb6, 0xd4)};
        // Each ring lists its segments as shares of a full turn, and each list adds up to 1. A
        // list with another sum would leave a gap or overlap its own start.
        const QList<QList<double>> rings{{0.34, 0.22, 0.18, 0.14, 0.12},
                                         {0.2, 0.14, 0.1, 0.12, 0.08, 0.1, 0.06, 0.08, 0.12},
                                         {0.12, 0.1, 0.08, 0.06, 0.1, 0.05, 0.09, 0.07, 0.06, 0.08, 0.1, 0.09}};
        // Each ring is 78 thick and begins where the last one ended: the outer radii are 148, 226
        // and 304, which fit in the half side of 320.
        double inner = 70;
        for (int r = 0; r < rings.size(); ++r) {
            const double outer = inner + 78;
            // Qt counts degrees anticlockwise from three o'clock, so 90 is the top and a negative
            // sweep runs clockwise. The first share, 0.34, spans 122.4 degrees, from 90 to -32.4.
            double start = 90;
            for (int i = 0; i < rings[r].size(); ++i) {
                const double span = rings[r][i] * 360;
                QPainterPath path;
                const QRectF o(c.x() - outer, c.y() - outer, 2 * outer, 2 * outer);
                const QRectF in(c.x() - inner, c.y() - inner, 2 * inner, 2 * inner);
                // A segment runs clockwise along the outer arc, then back along the inner one;
                // arcTo adds the straight side between them and closeSubpath the other.
                path.arcMoveTo(o, start);
                path.arcTo(o, start, -span);
                path.arcTo(in, start - span, span);
                path.closeSubpath();
                // Adding the ring's number shifts the palette, so segments with the same index
                // differ in colour from ring to ring. lighter(100) changes nothing; the outer
                // rings use 118 and 136.
                QColor col = colours[(i + r) % colours.size()];
                col = col.lighter(100 + 18 * r);
                p.fillPath(path, col);
                p.strokePath(path, QPen(Qt::white, 3));
                start -= span;
            }
            inner = outer;
        }
        return img;
    }();
    return image;
}

// The label of the space analyzer's card: it covers the whole card face, with
// the faint picture at the trailing side behind the card's icon, title and
// subtitle, clipped to the card's rounded shape.
class SpaceAnalyzerCardLabel final : public QWidget {
public:
    explicit SpaceAnalyzerCardLabel(qreal cornerRadius, QWidget* parent = nullptr)
        : QWidget(parent), radius_(cornerRadius) {
        // The label covers the whole card, so without this it would take the clicks meant for the
        // button beneath it.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        const CardText t = cardText(BarModule::spaceAnalyzer);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 16, 16, 16);
        layout->addWidget(new CardInnerContent(QString::fromLatin1(t.symbol), QString::fromUtf8(t.title),
                                               QString::fromUtf8(t.subtitle), this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        // 320 wide, filling its frame, 4 to the right and 30 down of the trailing edge.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QPainterPath face;
        face.addRoundedRect(QRectF(rect()), radius_, radius_);
        // The picture is larger than a low card and passes its trailing edge, so the clip is what
        // keeps the rounded corners clean.
        p.setClipPath(face);
        p.setOpacity(0.18);
        const int w = 320;
        // On a card of 800 by 120 the picture starts at x 484 and y -70: it ends 4 past the right
        // edge and reaches 130 below the card.
        const QRect target(width() - w + 4, (height() - w) / 2 + 30, w, w);
        p.drawImage(target, spaceAnalyzerPicture());
    }

private:
    qreal radius_;
};

ui::SectionCardButton* makeCard(BarModule tool, QWidget* parent) {
    const SectionCardButtonStyle style;
    ui::SectionCardButton* card;
    if (tool == BarModule::spaceAnalyzer) {
        card = new ui::SectionCardButton(style, parent);
        card->setFace(new SpaceAnalyzerCardLabel(style.theme.cornerRadius, card));
        // This card is built without a title, so its accessible name is given here; the other form
        // receives the title in its constructor.
        card->setAccessibleName(QString::fromUtf8(cardText(tool).title));
    } else {
        const CardText t = cardText(tool);
        card = new ui::SectionCardButton(QString::fromLatin1(t.symbol), QString::fromUtf8(t.title),
                                         QString::fromUtf8(t.subtitle), style, parent);
    }
    card->setObjectName(QStringLiteral("filesCard.") + tool.rawValue());
    return card;
}

}  // namespace

const std::array<BarModule, 6>& FilesView::tools() {
    // The constructor relies on this order: the first tool gets a row of its own, the next four
    // fill two rows, and the last shares its row with a filler.
    static const std::array<BarModule, 6> list{BarModule::spaceAnalyzer, BarModule::largeOldFiles,
                                               BarModule::duplicateFinder, BarModule::similarPhotos,
                                               BarModule::downloads,     BarModule::screenshots};
    return list;
}

FilesView::FilesView(ModuleHost& host, qreal targetWidth, qreal targetHeight, QWidget* parent)
    : QWidget(parent), host_(host) {
    setObjectName(QStringLiteral("filesHub"));
    // The design: the title and four rows of cards.
    QVBoxLayout* column = nullptr;
    // column is set by this call, and the rows below are added to it.
    QWidget* content = ui::makeHubColumn(QStringLiteral("Files"), column);

    for (int i = 0; i < 6; ++i)
        cards_[size_t(i)] = makeCard(tools()[size_t(i)], content);
    for (size_t i = 0; i < cards_.size(); ++i) {
        const BarModule tool = tools()[i];
        // The tool is captured by value because the loop variable is gone by the time of a click.
        connect(cards_[i], &QAbstractButton::clicked, this, [this, tool] { openTool(tool); });
        cards_[i]->setMinimumWidth(0);
    }
    // Must follow the loop, which sets every minimum width to 0.
    cards_[0]->setMinimumWidth(800);
    column->addWidget(cards_[0]);
    ui::addHubCardRow(column, cards_[1], cards_[2]);
    ui::addHubCardRow(column, cards_[3], cards_[4]);
    // An empty partner for the sixth card, as tall as that card's size hint, so that the last row
    // is made of two widgets like the others.
    auto* filler = new QWidget(content);
    filler->setFixedHeight(cards_[5]->sizeHint().height());
    filler->setAccessibleName(QString());
    filler->setFocusPolicy(Qt::NoFocus);
    ui::addHubCardRow(column, cards_[5], filler);
    column->addStretch(1);

    scaled_ = ui::ScaledPage::fill(this, content, QSizeF(targetWidth, targetHeight));

    // showEvent installs the handlers too. Whichever comes first does the work, and the flag makes
    // the other call do nothing.
    ui::whenWindowShown(this, [this] { installHideHandlers(); });
}

bool FilesView::stopsOnHide(BarModule tool, FileToolStage stage) {
    switch (tool.value()) {
    case BarModule::spaceAnalyzer:
    case BarModule::largeOldFiles:
    case BarModule::duplicateFinder:
    case BarModule::similarPhotos:
        // Written as an exclusion: a stage added to FileToolStage later would stop these four
        // tools, but not the two below.
        return stage != FileToolStage::results && stage != FileToolStage::landing;
    case BarModule::downloads:
    case BarModule::screenshots: return stage == FileToolStage::scanning;
    default: return false;
    }
}

void FilesView::installHideHandlers() {
    if (didTriggerInitialScan_)
        return;
    // Set before the loop, so a tool whose card is missing at this moment is skipped and not tried
    // again.
    didTriggerInitialScan_ = true;
    for (BarModule tool : tools()) {
        DockedSidebarController* card = host_.card(tool);
        if (!card)
            continue;
        // The handler may outlive the view model. The QPointer is null by then, the cast of null
        // gives null, and nothing is stopped. The cast also passes over a model that has no
        // FileToolControl.
        const QPointer<QObject> model(host_.viewModel(tool));
        card->onHide = [tool, model] {
            auto* control = dynamic_cast<FileToolControl*>(model.data());
            if (control && stopsOnHide(tool, control->fileToolStage()))
                control->stopForHiddenCard();
        };
    }
}

void FilesView::openTool(BarModule tool) {
    DockedSidebarController* card = host_.card(tool);
    const Presenter present = presenterFor(tool);
    if (!card || !present)
        return;
    // The builder captures the host and the card but not this page, so it does not depend on the
    // page staying alive. The host must outlive it.
    ModuleHost* host = &host_;
    // The page's Back hides the card towards where it was shown (the host's
    // pages are built with that close action).
    present(card, [host, tool, card] { return host->buildModulePage(tool, card); });
}

ui::SectionCardButton* FilesView::card(BarModule tool) const {
    // Relies on cards_ having the order of tools(); a tool that has no card gives null.
    for (size_t i = 0; i < tools().size(); ++i)
        if (tools()[i] == tool)
            return cards_[i];
    return nullptr;
}

void FilesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    installHideHandlers();
}

QWidget* buildFilesHub(ModuleHost& host) { return new FilesView(host); }
