/*
 * Builds a window with a section list on the left, a stack of section pages on the right and a
 * status line below them, and answers the requests held by a CommandCenter. One static section
 * table feeds the sidebar rows, the pages and the module lookup, so the same index means the same
 * section in all three. The sidebar's current row holds the selection, and the page stack follows
 * it. Requests are read from the CommandCenter, shown and then reset there; the window keeps a
 * reference to that object, which must outlive it.
 */
#include "app/window/SectionsWindow.h"

#include "app/shell/CommandCenter.h"
#include "assets/icons/Icons.h"

#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// The same blue as the rgb(10,132,255) and rgba(10,132,255,0.16) written out in the style sheets
// below; change them together.
QColor accent() { return QColor(0x0a, 0x84, 0xff); }

QWidget* moduleTile(BarModule module, QWidget* parent) {
    auto* tile = new QFrame(parent);
    tile->setObjectName(QStringLiteral("moduleTile"));
    // The object name in the selector limits the border and background to the frame. Without it
    // the rule would also apply to the labels inside, since style sheets pass down to child
    // widgets.
    tile->setStyleSheet(QStringLiteral("#moduleTile { background: palette(base); border: 1px solid palette(mid);"
                                       " border-radius: 10px; }"));
    tile->setMinimumHeight(64);
    auto* row = new QHBoxLayout(tile);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(12);
    auto* icon = new QLabel(tile);
    icon->setPixmap(tw::icons::symbolPixmap(module.symbolName(), QSize(26, 26), accent(), tile->devicePixelRatioF()));
    // A fixed width makes the titles start at the same distance from the edge in each tile,
    // whatever the shape of the symbol.
    icon->setFixedSize(30, 30);
    icon->setAlignment(Qt::AlignCenter);
    auto* title = new QLabel(module.title(), tile);
    QFont f = title->font();
    // Sized relative to the default font, so the title follows the application's font setting.
    f.setPointSizeF(f.pointSizeF() + 1);
    f.setWeight(QFont::DemiBold);
    title->setFont(f);
    row->addWidget(icon);
    row->addWidget(title, 1);
    tile->setToolTip(module.title());
    return tile;
}

}  // namespace

// The order matters. Overview must stay first, because the tile loop in buildPage starts at index
// 1 and sectionOf falls back to 0. Its empty module list is what tells buildPage to draw section
// tiles instead of module tiles.
const QList<SectionsWindow::Section>& SectionsWindow::sections() {
    using M = BarModule;
    // Built on the first call and kept until the program ends, so callers may hold the returned
    // reference.
    static const QList<Section> all{
        {QStringLiteral("Overview"), QStringLiteral("rectangle.grid.2x2"),
         QStringLiteral("Your Mac at a glance: device, storage, memory and recent cleanups."), {}},
        {QStringLiteral("Cleanup"), QStringLiteral("eraser"),
         QStringLiteral("Remove junk, cached mail attachments, update caches and the Trash."),
         {M::junkFiles, M::mailAttachments, M::trash, M::systemUpdateCache}},
        {QStringLiteral("Optimize"), QStringLiteral("wand.and.stars"),
         QStringLiteral("Choose what starts with your Mac."), {M::startupItems}},
        {QStringLiteral("Privacy"), QStringLiteral("eye.slash"),
         QStringLiteral("Clear traces, strip photo metadata, shred files and lock files away."),
         {M::recentItems, M::browser, M::photoMetadata, M::fileShredder, M::vaults}},
        {QStringLiteral("Applications"), QStringLiteral("app"),
         QStringLiteral("Uninstall apps, clean their leftovers and keep them up to date."),
         {M::uninstallApps, M::leftovers, M::updater, M::pluginManager, M::installers}},
        {QStringLiteral("Files"), QStringLiteral("folder"),
         QStringLiteral("Find what takes up space: large, old, duplicate and similar files."),
         {M::spaceAnalyzer, M::largeOldFiles, M::duplicateFinder, M::similarPhotos, M::downloads, M::screenshots}},
    };
    return all;
}

// Gives the index of the first section that lists the module: leftovers is under Applications, so
// the result is 4.
int SectionsWindow::sectionOf(BarModule module) {
    const auto& all = sections();
    for (int i = 0; i < all.size(); ++i)
        if (all[i].modules.contains(module))
            return i;
    // A module that no section lists leads to Overview.
    return 0;
}

// The order of steps matters: the sidebar and the pages must exist before they are connected, and
// the status label must exist before handleRequests runs at the end, since that call may select a
// section and write the status at once.
SectionsWindow::SectionsWindow(CommandCenter& commands, QWidget* parent) : QWidget(parent), commands_(commands) {
    setWindowTitle(QStringLiteral("Tarnwick"));
    setWindowIcon(tw::icons::symbolIcon(QStringLiteral("TarnwickLogo"), accent()));
    setMinimumSize(960, 600);
    resize(1040, 640);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* side = new QFrame(this);
    side->setObjectName(QStringLiteral("sidebar"));
    side->setFixedWidth(220);
    side->setStyleSheet(QStringLiteral("#sidebar { background: palette(window); border-right: 1px solid palette(mid); }"));
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(12, 18, 12, 12);
    sideColumn->setSpacing(10);
    auto* brand = new QLabel(QStringLiteral("Tarnwick"), side);
    QFont bf = brand->font();
    bf.setPointSizeF(bf.pointSizeF() + 5);
    bf.setWeight(QFont::Bold);
    brand->setFont(bf);
    brand->setContentsMargins(8, 0, 0, 6);
    sideColumn->addWidget(brand);

    sidebar_ = new QListWidget(side);
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setIconSize(QSize(18, 18));
    sidebar_->setSpacing(2);
    sidebar_->setStyleSheet(QStringLiteral(
        "QListWidget { background: transparent; outline: 0; }"
        "QListWidget::item { padding: 7px 8px; border-radius: 7px; }"
        "QListWidget::item:selected { background: rgba(10,132,255,0.16); color: palette(text); }"));
    // Rows are added in table order, so a row number is a section index. The list takes ownership
    // of each item.
    for (const Section& s : sections())
        sidebar_->addItem(new QListWidgetItem(tw::icons::symbolIcon(s.symbol), s.title));
    sideColumn->addWidget(sidebar_, 1);
    root->addWidget(side);

    auto* right = new QVBoxLayout;
    right->setContentsMargins(0, 0, 0, 0);
    right->setSpacing(0);
    pages_ = new QStackedWidget(this);
    // Same order as the sidebar rows, as the row number is used directly as the page index.
    for (const Section& s : sections())
        pages_->addWidget(buildPage(s));
    right->addWidget(pages_, 1);

    auto* bar = new QFrame(this);
    bar->setObjectName(QStringLiteral("statusBar"));
    bar->setStyleSheet(QStringLiteral("#statusBar { border-top: 1px solid palette(mid); }"));
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(24, 8, 24, 8);
    status_ = new QLabel(QStringLiteral("No requests yet."), bar);
    status_->setObjectName(QStringLiteral("requestStatus"));
    // The status borrows the palette's placeholder colour, which keeps it subdued in both light
    // and dark themes.
    QPalette sp = status_->palette();
    sp.setColor(QPalette::WindowText, sp.color(QPalette::PlaceholderText));
    status_->setPalette(sp);
    barRow->addWidget(status_, 1);
    right->addWidget(bar);
    root->addLayout(right, 1);

    // This link runs one way: changing the stack directly would leave the sidebar on the old row,
    // so a section change has to go through the sidebar.
    connect(sidebar_, &QListWidget::currentRowChanged, pages_, &QStackedWidget::setCurrentIndex);
    // Without a current row, currentSection() would return -1.
    sidebar_->setCurrentRow(0);

    // The four signals share one slot, which checks every kind of request itself and so doesn't
    // need to know which signal called it.
    connect(&commands_, &CommandCenter::pendingOpenModuleChanged, this, &SectionsWindow::handleRequests);
    connect(&commands_, &CommandCenter::openSettingsChanged, this, &SectionsWindow::handleRequests);
    connect(&commands_, &CommandCenter::openAboutChanged, this, &SectionsWindow::handleRequests);
    connect(&commands_, &CommandCenter::requestScanLeftoversChanged, this, &SectionsWindow::handleRequests);
    // Requests that came before the window existed wait in the mailbox.
    handleRequests();
}

// Pages come in two forms below the same heading: a section with modules shows a tile for each,
// and one without shows a button for each of the other sections.
QWidget* SectionsWindow::buildPage(const Section& section) {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(32, 28, 32, 20);
    column->setSpacing(6);
    auto* title = new QLabel(section.title, page);
    QFont tf = title->font();
    tf.setPointSizeF(tf.pointSizeF() + 9);
    tf.setWeight(QFont::Bold);
    title->setFont(tf);
    auto* summary = new QLabel(section.summary, page);
    summary->setWordWrap(true);
    QPalette sp = summary->palette();
    sp.setColor(QPalette::WindowText, sp.color(QPalette::PlaceholderText));
    summary->setPalette(sp);
    column->addWidget(title);
    column->addWidget(summary);
    column->addSpacing(18);

    if (section.modules.isEmpty()) {
        // The dashboard comes later; until then the overview leads to the sections.
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(14);
        const auto& all = sections();
        // Index 0 is Overview itself, which needs no button to its own page.
        for (int i = 1; i < all.size(); ++i) {
            auto* tile = new QPushButton(page);
            tile->setObjectName(QStringLiteral("sectionTile"));
            tile->setCursor(Qt::PointingHandCursor);
            tile->setIcon(tw::icons::symbolIcon(all[i].symbol, accent()));
            tile->setIconSize(QSize(26, 26));
            // The count goes on a second line, with the singular for one: "Cleanup" gets "4 tools"
            // and "Optimize" gets "1 tool".
            const int n = all[i].modules.size();
            tile->setText(all[i].title + QStringLiteral("\n") + QString::number(n) +
                          (n == 1 ? QStringLiteral(" tool") : QStringLiteral(" tools")));
            tile->setMinimumHeight(72);
            tile->setStyleSheet(QStringLiteral(
                "#sectionTile { text-align: left; padding: 10px 14px; background: palette(base);"
                " border: 1px solid palette(mid); border-radius: 10px; font-weight: 600; }"
                "#sectionTile:hover { border-color: rgb(10,132,255); }"));
            // `i` is captured by value, so each button keeps its own section index after the loop
            // ends.
            connect(tile, &QPushButton::clicked, this, [this, i] { selectSection(i); });
            // Three to a row, with the index shifted by one for the skipped Overview: Cleanup (1)
            // lands in row 0, column 0 and Files (5) in row 1, column 1.
            grid->addWidget(tile, (i - 1) / 3, (i - 1) % 3);
        }
        for (int c = 0; c < 3; ++c)
            grid->setColumnStretch(c, 1);
        column->addLayout(grid);
    } else {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(14);
        // Tiles run three to a row in the table's order, so the five of Privacy make one full row
        // and a second row of two.
        for (int i = 0; i < section.modules.size(); ++i)
            grid->addWidget(moduleTile(section.modules[i], page), i / 3, i % 3);
        // All three columns stretch, even empty ones, so the lone tile on Optimize takes about a
        // third of the width.
        for (int c = 0; c < 3; ++c)
            grid->setColumnStretch(c, 1);
        column->addLayout(grid);
    }
    // Spare height goes below the grid, which keeps the tiles at the top.
    column->addStretch(1);
    return page;
}

int SectionsWindow::currentSection() const { return sidebar_->currentRow(); }

// Setting the row moves the highlight, currentSection() and, through the connection, the visible
// page together.
void SectionsWindow::selectSection(int index) { sidebar_->setCurrentRow(index); }

QString SectionsWindow::statusText() const { return status_->text(); }

// Replaces the previous text, so only the latest request stays visible.
void SectionsWindow::showRequest(const QString& what) { status_->setText(QStringLiteral("Requested: ") + what); }

// Handles all that is waiting, not just one request, and resets each so that a later call doesn't
// show it again. When several wait, the last block to run decides the status: with a pending
// module and a leftovers scan, the window ends on Applications with "Requested: Scan Leftovers".
void SectionsWindow::handleRequests() {
    // `module` is a copy, so it doesn't depend on the mailbox value that is reset below.
    if (const auto module = commands_.pendingOpenModule()) {
        selectSection(sectionOf(*module));
        showRequest(module->title());
        commands_.setPendingOpenModule(std::nullopt);
    }
    if (commands_.openSettings()) {
        showRequest(QStringLiteral("Settings"));
        commands_.setOpenSettings(false);
    }
    if (commands_.openAbout()) {
        showRequest(QStringLiteral("About Tarnwick"));
        commands_.setOpenAbout(false);
    }
    if (commands_.requestScanLeftovers()) {
        // Selects the section that lists the leftovers module, found through the table so that
        // moving the module there needs no change here.
        selectSection(sectionOf(BarModule::leftovers));
        showRequest(QStringLiteral("Scan Leftovers"));
        commands_.setRequestScanLeftovers(false);
    }
}

// The base class decides first, and closed() is sent only if the event is still accepted. Qt hides
// the window after this handler returns, so receivers of closed() run while it is still shown.
void SectionsWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}
