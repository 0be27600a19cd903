/*
 * Shows the photo metadata page and keeps its widgets in step with the model. User actions go to
 * the model or to the removal flow, and their change signals come back to slots here that redraw
 * rows, counts, the sidebar and the current screen. Grid and list are two views of the same
 * visible items, with separate row models over one shared source. The builders must run before the
 * signals are connected, because the slots use the widgets without checking them. One presented id
 * in the model drives the detail popover in both layouts, and the page reopens or closes the
 * popover to match it.
 */
#include "features/photometadata/PhotoMetadataView.h"

#include "features/photometadata/PhotoMetaSheets.h"
#include "platform/MainThread.h"
#include "platform/Workspace.h"
#include "scan/picker/TWRootPicker.h"
#include "ui/Cards.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/Popover.h"
#include "ui/SearchBar.h"
#include "ui/SheetChrome.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/WindowSheets.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

#include <algorithm>

using ui::results::ResultRow;
using ui::results::SidebarRow;

namespace photometa {

namespace {

// There is no default case, so a compiler that checks switches can point out a node added without
// a title. The empty string is for a value outside the enum.
QString nodeTitle(PhotoMetaLeftNode node) {
    switch (node) {
    case PhotoMetaLeftNode::all: return QStringLiteral("All Photos");
    case PhotoMetaLeftNode::cleaned: return QStringLiteral("Cleaned");
    case PhotoMetaLeftNode::images: return QStringLiteral("Photos");
    case PhotoMetaLeftNode::videos: return QStringLiteral("Videos");
    case PhotoMetaLeftNode::withLocation: return QStringLiteral("With Location");
    case PhotoMetaLeftNode::withDevice: return QStringLiteral("With Device");
    case PhotoMetaLeftNode::withDateTaken: return QStringLiteral("With Date Taken");
    case PhotoMetaLeftNode::withSoftware: return QStringLiteral("With Software");
    case PhotoMetaLeftNode::withAuthor: return QStringLiteral("With Author");
    }
    return QString();
}

// These are the nodes nodeFromId can find. A node with a sidebar row but no entry here would show
// up, yet clicking it would do nothing.
constexpr PhotoMetaLeftNode kAllNodes[] = {
    PhotoMetaLeftNode::all,          PhotoMetaLeftNode::cleaned,       PhotoMetaLeftNode::images,
    PhotoMetaLeftNode::videos,       PhotoMetaLeftNode::withLocation,  PhotoMetaLeftNode::withDevice,
    PhotoMetaLeftNode::withDateTaken, PhotoMetaLeftNode::withSoftware, PhotoMetaLeftNode::withAuthor};

// Reverses leftNodeId by trying each node in turn. An unknown id gives nullopt, and the click
// handler then leaves the filter as it is.
std::optional<PhotoMetaLeftNode> nodeFromId(const QString& id) {
    for (PhotoMetaLeftNode node : kAllNodes)
        if (leftNodeId(node) == id)
            return node;
    return std::nullopt;
}

// A missing size shows as a dash, while a known size of zero is still formatted as a byte count.
QString sizeText(const PhotoMetaItem& item) {
    return item.sizeBytes ? formatByteCount(*item.sizeBytes) : QStringLiteral("\u2014");
}

// What the row's badges say: the place and the device, as symbols with the texts as tips.
QList<ui::results::RowBadge> metadataBadges(const PhotoMetaItem& item) {
    QList<ui::results::RowBadge> badges;
    if (item.flags.contains(MetadataFlags::location))
        badges.append({QStringLiteral("location"), QStringLiteral("location.fill"), QColor(), false,
                       item.locationDisplayText(), false});
    if (item.flags.contains(MetadataFlags::device))
        badges.append({QStringLiteral("device"), QStringLiteral("camera"), QColor(), false, item.deviceDisplayText(),
                       false});
    return badges;
}

// Hides by opacity, so the widget keeps its place in the layout and its neighbours do not shift.
// The effect is made on the first call and reused later; the widget owns it. A fully faded widget
// still takes clicks, so a button must be disabled as well.
void setFaded(QWidget* widget, bool faded) {
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(faded ? 0.0 : 1.0);
}

}  // namespace

// Without a model from the caller, the page makes one as its own child, and that model goes when
// the page goes.
PhotoMetadataView::PhotoMetadataView(PhotoMetadataVM* vm, Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), vm_(vm ? vm : new PhotoMetadataVM({}, this)) {
    flow_ = new MetadataRemovalFlow(vm_, options_.removal, this);
    // Filled in here because openRemoveConfirm and showProgressSheet call it without checking for
    // an empty function.
    if (!options_.presentSheet)
        options_.presentSheet = [](QWidget* page, QWidget* sheet) { return ui::presentSheet(page, sheet); };

    stack_ = new ui::ScreenStack;
    stack_->add(Screen::landing, buildLanding());
    stack_->add(Screen::scanning, buildScanning());
    stack_->add(Screen::empty, buildEmpty());
    stack_->add(Screen::results, buildResults());
    // C++ does not fix the order in which these arguments are evaluated, so neither bar's builder
    // may rely on widgets the other one makes.
    PageScaffold::fill(this, buildTopBar(), stack_, buildSelectionBar());
    setMinimumSize(800, 600);

    connect(vm_, &PhotoMetadataVM::stageChanged, this, &PhotoMetadataView::updateStage);
    connect(vm_, &PhotoMetadataVM::progressChanged, this, &PhotoMetadataView::updateProgress);
    connect(vm_, &PhotoMetadataVM::rootChoiceChanged, this, [this] { picker_->refresh(); });
    connect(vm_, &PhotoMetadataVM::visibleItemsChanged, this, &PhotoMetadataView::updateVisibleList);
    // A tick changes what rows show but not which rows exist, so the rows are refreshed, not
    // reset.
    connect(vm_, &PhotoMetadataVM::selectionChanged, this, [this] {
        refreshRows();
        updateSelection();
    });
    connect(vm_, &PhotoMetadataVM::focusChanged, this, &PhotoMetadataView::refreshRows);
    // The signal's item id is dropped here: one item's details refresh both row models, not just
    // its own row.
    connect(vm_, &PhotoMetadataVM::itemDetailsChanged, this, &PhotoMetadataView::refreshRows);
    connect(vm_, &PhotoMetadataVM::assetMediaPathChanged, this, &PhotoMetadataView::refreshRows);
    connect(vm_, &PhotoMetadataVM::presentedIDChanged, this, &PhotoMetadataView::updatePresented);
    // The whole sidebar is rebuilt because the Cleaned row exists only while there are cleaned
    // ids.
    connect(vm_, &PhotoMetadataVM::cleanedIDsChanged, this, &PhotoMetadataView::buildSidebarRows);
    connect(vm_, &PhotoMetadataVM::leftSelectionChanged, this, [this] {
        sidebar_->setActiveId(leftNodeId(vm_->leftSelection()));
        vm_->rebuildVisibleItems();
    });
    // Every input of the list rebuilds it.
    connect(vm_, &PhotoMetadataVM::queryChanged, this, [this] {
        ui::showQuery(search_, *vm_);
        vm_->rebuildVisibleItems();
    });
    // Both signals have the same signature, so one loop can connect them to the same handler.
    for (auto signal : {&PhotoMetadataVM::sortKeyChanged, &PhotoMetadataVM::ascendingChanged})
        connect(vm_, signal, this, [this] {
            ui::showSortOrder(sort_, *vm_);
            vm_->rebuildVisibleItems();
        });
    connect(vm_, &PhotoMetadataVM::itemsChanged, this, &PhotoMetadataView::onItemsChanged);
    connect(flow_, &MetadataRemovalFlow::progressVMChanged, this, &PhotoMetadataView::showProgressSheet);

    // A model passed in may already be scanning or showing results, and no signal will repeat
    // that, so the widgets are filled once by hand.
    buildSidebarRows();
    updateStage();
    updateProgress();
    updateVisibleList();
}

// Closes the popover while this class's members still exist. The child widgets are deleted later,
// in QWidget's destructor, when a closing handler that reads those members would be too late.
PhotoMetadataView::~PhotoMetadataView() { closePopover(); }

// ---- building -------------------------------------------------------------------------------

QWidget* PhotoMetadataView::buildTopBar() {
    // The sort key, direction and query come from the model, so a page built over a model already
    // in use opens with its current values.
    const ui::FileToolHeader h =
        ui::makeFileToolHeader(QStringLiteral("Remove Photo Metadata"), [this] { goBack(); },
                               [this] { askStartOver(); }, 8, 12, vm_->sortKey(), vm_->isAscending(), vm_->query());
    startOver_ = h.startOver;
    trailing_ = h.trailing.widget;
    search_ = h.trailing.searchBar;
    sort_ = h.trailing.sortMenu;
    ui::driveSearchAndSort(search_, sort_, vm_);
    layoutButton_ = ui::results::addGridOrListSwitch(trailing_, layoutMode_ == PhotoMetaLayoutMode::list,
                                                     [this] { toggleLayout(); });
    return h.row;
}

QWidget* PhotoMetadataView::buildLanding() {
    picker_ = new TWRootPicker(TWRootPicker::bindingTo(vm_), QStringLiteral("PhotoMetadataRoot"), true);
    return rootPickerLanding(
        picker_, [this] { scan(); },
        QStringLiteral("Scan photos and videos that contain sensitive metadata (location, device info, etc.)."));
}

QWidget* PhotoMetadataView::buildScanning() {
    auto* w = new ui::ScanProgressColumn(QStringLiteral("Analyzing metadata\u2026"));
    progressBar_ = w->bar();
    // The bar counts in thousandths, matching the factor in updateProgress: a progress of 0.375
    // becomes 375.
    progressBar_->setRange(0, 1000);
    scanningPath_ = w->path();
    // Cancelling uses the same model reset as leaving the page through goBack.
    w->addCancelButton([this] { vm_->reset(); });
    return w;
}

QWidget* PhotoMetadataView::buildEmpty() {
    // Sets the stage directly instead of going through askStartOver. The top bar's own button is
    // hidden on this screen, since updateStage shows it for results only.
    return ui::emptyStateColumn(QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("No items found"),
                                ui::kitFont(this),
                                ui::startOverButton([this] { vm_->setStage(PhotoMetadataVM::Stage::landing); }));
}

QWidget* PhotoMetadataView::buildResults() {
    auto* w = new QWidget;
    sidebar_ = new ui::results::ResultsSidebar(w);
    sidebar_->setFixedWidth(260);
    // A click changes only the model's filter. The highlight and the new list follow from
    // leftSelectionChanged, so a filter set from elsewhere looks the same.
    connect(sidebar_, &ui::results::ResultsSidebar::rowClicked, this, [this](const QString& id) {
        if (const auto node = nodeFromId(id))
            vm_->setLeftSelection(*node);
    });
    QHBoxLayout* row = ui::results::sidebarRow(w, sidebar_);

    // Builds a row afresh from the visible list at each request, so nothing here needs updating
    // when an item changes. The index must be below the count that the source reports, since at()
    // throws beyond it.
    auto rowOf = [this](int i, bool grid) {
        const PhotoMetaItem& item = vm_->visibleItems().at(size_t(i));
        ResultRow r;
        r.key = item.id;
        r.path = mediaPathOf(item);
        r.revealable = item.ref.isFile();
        r.name = item.name;
        // Grid cells carry no badges, so their second line holds the place and device. List rows
        // have badges and use that line for the folder; without a folder, a file leaves it blank
        // and a library asset shows "Photos Library".
        if (grid)
            r.subline = item.locationDeviceSummary();
        else
            r.subline = item.dirPath ? *item.dirPath
                                     : (item.ref.isFile() ? QString() : QStringLiteral("Photos Library"));
        r.dateText = formatDate(item.dateTaken);
        r.sizeText = sizeText(item);
        r.checked = vm_->isSelected(item.id);
        // An empty optional equals no id, so no row is active when nothing has the focus.
        r.active = vm_->focusedID() == item.id;
        if (!grid)
            r.badges = metadataBadges(item);
        ui::results::markInUse(r, item.inUse);
        return r;
    };
    ui::results::ResultsSource listSource;
    listSource.count = [this] { return int(vm_->visibleItems().size()); };
    listSource.indexOfKey = [this](const QString& key) { return vm_->visibleIndexOf(key); };
    // Copied before either row function is set, so both sources share the count and key lookup and
    // differ only in how a row is filled.
    ui::results::ResultsSource gridSource = listSource;
    listSource.row = [rowOf](int i) { return rowOf(i, false); };
    gridSource.row = [rowOf](int i) { return rowOf(i, true); };
    listModel_ = new ui::results::ResultsListModel(listSource, this);
    gridModel_ = new ui::results::ResultsListModel(gridSource, this);

    list_ = new ui::results::ResultsListView;
    list_->setResultsModel(listModel_);
    ui::results::ResultsListLayout layout;
    layout.dateWidth = 100;
    layout.sizeWidth = 80;
    layout.thumbnailSide = 48;
    layout.nameElide = Qt::ElideRight;
    list_->setResultsLayout(layout);
    // The key may have left the visible list by the time a preview is wanted; the null result then
    // stands for no content.
    list_->setPreviewContentFactory([this](const QString& key) -> QWidget* {
        const PhotoMetaItem* item = itemForKey(key);
        return item ? new PhotoMetaDetailPopover(*item, mediaPathOf(*item)) : nullptr;
    });
    connect(list_, &ui::results::ResultsListView::previewDismissed, this, [this] {
        // Closed by the person: only this item's presentation ends.
        if (vm_->presentedID() == popoverID_)
            vm_->setPresentedID(std::nullopt);
    });

    grid_ = new PhotoMetaGridView;
    grid_->setResultsModel(gridModel_);

    // The focus comes first because focusItem scrolls the item into view, and the grid popover is
    // then placed against the cell's position after that scroll.
    auto clicked = [this](int, const QString& key) {
        focusItem(key);
        vm_->setPresentedID(key);
    };
    connect(list_, &ui::results::ResultsListView::rowClicked, this, clicked);
    connect(grid_, &PhotoMetaGridView::cellClicked, this, clicked);
    // The tick is a request to the model, which can refuse it; rows read their state back through
    // isSelected.
    auto toggled = [this](int, const QString& key, bool on) { vm_->setSelected(key, on); };
    connect(list_, &ui::results::ResultsListView::checkToggled, this, toggled);
    connect(grid_, &PhotoMetaGridView::checkToggled, this, toggled);
    // Details and media paths are asked for as rows come into view, so a long list does not load
    // everything at once.
    auto appeared = [this](const QStringList& keys) {
        for (const QString& key : keys)
            if (const PhotoMetaItem* item = itemForKey(key)) {
                // A copy, because the pointer leads into the model's own list, and a change to
                // that list during the first call would leave it stale for the lines below.
                const PhotoMetaItem copy = *item;
                vm_->ensureAssetDetails(copy);
                // A file already carries its path. An asset needs a lookup, whose result arrives
                // through assetMediaPathChanged and refreshes the rows.
                if (!copy.ref.isFile())
                    vm_->ensureAssetMediaPath(copy.id);
            }
    };
    connect(list_, &ui::results::ResultsListView::rowsAppeared, this, appeared);
    connect(grid_, &PhotoMetaGridView::rowsAppeared, this, appeared);

    views_ = ui::results::gridOrListColumn(grid_, list_, w);
    row->addWidget(views_.column, 1);
    return w;
}

// The widgets are direct children of the bar, which is how updateStage finds them to show or hide.
// A widget nested deeper would follow its parent instead.
QWidget* PhotoMetadataView::buildSelectionBar() {
    selectionBar_ = new QWidget;
    auto* row = new QHBoxLayout(selectionBar_);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new FavoriteButton(BarModule::photoMetadata, selectionBar_));
    row->addStretch(1);
    selectedCount_ = new QLabel(selectionBar_);
    selectedCount_->setFont(ui::kitFont(this, 0, QFont::DemiBold));
    row->addWidget(selectedCount_);
    row->addStretch(1);
    clean_ = new ui::HoverButton(HoverButtonVisualPreset::danger, QStringLiteral("Clean Metadata"), selectionBar_);
    clean_->setSymbol(QStringLiteral("tag.slash"));
    QFont bold = clean_->font();
    bold.setBold(true);
    clean_->setFont(bold);
    connect(clean_, &QAbstractButton::clicked, this, &PhotoMetadataView::openRemoveConfirm);
    row->addWidget(clean_);
    return selectionBar_;
}

// ---- state to widgets -------------------------------------------------------------------------

PhotoMetadataView::Screen PhotoMetadataView::screen() const {
    switch (vm_->stage()) {
    case PhotoMetadataVM::Stage::landing: return Screen::landing;
    case PhotoMetadataVM::Stage::scanning: return Screen::scanning;
    case PhotoMetadataVM::Stage::results: return Screen::results;
    case PhotoMetadataVM::Stage::empty: return Screen::empty;
    }
    return Screen::landing;
}

void PhotoMetadataView::updateStage() {
    stack_->show(screen());
    const bool results = vm_->stage() == PhotoMetadataVM::Stage::results;
    trailing_->setVisible(results);
    startOver_->setVisible(results);
    // The bar keeps its height with nothing in it outside the results.
    for (QWidget* child : selectionBar_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        child->setVisible(results);
    // The presented id stays in the model; only the open popover is closed.
    if (!results)
        closePopover();
    updateSelection();
}

void PhotoMetadataView::updateProgress() {
    // Progress outside 0 to 1 is held to the ends, and the fraction is cut off, not rounded:
    // 0.4567 gives 456.
    progressBar_->setValue(int(std::clamp(vm_->progress(), 0.0, 1.0) * 1000));
    scanningPath_->setFullText(vm_->currentPath().isEmpty() ? QStringLiteral("Preparing\u2026") : vm_->currentPath());
}

void PhotoMetadataView::buildSidebarRows() {
    sidebar_->clear();
    auto add = [this](PhotoMetaLeftNode node) {
        sidebar_->addRow(leftNodeId(node), nodeTitle(node),
                         node == PhotoMetaLeftNode::all ? SidebarRow::Emphasis::headline : SidebarRow::Emphasis::body);
    };
    add(PhotoMetaLeftNode::all);
    sidebarHasCleaned_ = !vm_->cleanedIDs().isEmpty();
    if (sidebarHasCleaned_)
        add(PhotoMetaLeftNode::cleaned);
    sidebar_->addCaption(QStringLiteral("By Type"), 4);
    add(PhotoMetaLeftNode::images);
    add(PhotoMetaLeftNode::videos);
    sidebar_->addCaption(QStringLiteral("By Metadata"), 4);
    for (PhotoMetaLeftNode node : {PhotoMetaLeftNode::withLocation, PhotoMetaLeftNode::withDevice,
                                   PhotoMetaLeftNode::withDateTaken, PhotoMetaLeftNode::withSoftware,
                                   PhotoMetaLeftNode::withAuthor})
        add(node);
    // Clearing the sidebar removed the highlighted row too, so the highlight is set again from the
    // model.
    sidebar_->setActiveId(leftNodeId(vm_->leftSelection()));
}

bool PhotoMetadataView::listShowsNoMatches() const { return views_.listOrEmpty->showsEmpty(); }

void PhotoMetadataView::onItemsChanged() {
    // A filter that showed nothing goes back to everything; one that showed
    // items keeps its place even if the new items leave it empty.
    if (vm_->leftSelection() != PhotoMetaLeftNode::all && visibleWasEmpty_)
        vm_->setLeftSelection(PhotoMetaLeftNode::all);
    // If the filter was just changed, its signal has already asked for a rebuild. The second
    // request does no harm, as only the newest computation is applied.
    vm_->rebuildVisibleItems();
}

void PhotoMetadataView::updateVisibleList() {
    // Kept for onItemsChanged, which runs before the list for the new items is computed and so has
    // to judge by the previous one.
    visibleWasEmpty_ = vm_->visibleItems().empty();
    // A reset, not a refresh, since the number and order of rows may have changed.
    listModel_->reset();
    gridModel_->reset();
    views_.listOrEmpty->showList(!vm_->visibleItems().empty());
    ui::results::showGridOrList(views_, layoutMode_ == PhotoMetaLayoutMode::list);
    updateSelection();
    // An item that was presented but not listed may be listed now. A popover already open for the
    // presented item is left alone.
    updatePresented();
}

void PhotoMetadataView::refreshRows() {
    listModel_->refresh();
    gridModel_->refresh();
    grid_->viewport()->update();
}

void PhotoMetadataView::updateSelection() {
    const qsizetype n = vm_->selectedIDs().size();
    selectedCount_->setText(QStringLiteral("%1 selected").arg(n));
    setFaded(selectedCount_, n == 0);
    // Fading alone would leave an invisible button that still reacts, so it is disabled too when
    // nothing is ticked.
    clean_->setEnabled(n > 0);
    setFaded(clean_, n == 0);
}

const PhotoMetaItem* PhotoMetadataView::itemForKey(const QString& key) const { return vm_->visibleItem(key); }

QString PhotoMetadataView::mediaPathOf(const PhotoMetaItem& item) const {
    // A file's path is stored in its encoded form and decoded here. An asset's path is empty until
    // its lookup is done, so callers must accept an empty result.
    if (const auto* file = std::get_if<PhotoMetaRef::File>(&item.ref.value))
        return QFile::decodeName(file->path);
    return vm_->assetMediaPath(item.id);
}

QString PhotoMetadataView::layoutSymbol() const {
    return ui::results::gridOrListSymbol(layoutMode_ == PhotoMetaLayoutMode::list);
}

PhotoMetaDetailPopover* PhotoMetadataView::openPopover() const {
    return qobject_cast<PhotoMetaDetailPopover*>(ui::results::openPreviewContent(gridPopover_, list_));
}

// The popover follows the model's presented item: at most one is open.
void PhotoMetadataView::updatePresented() {
    const std::optional<QString> id = vm_->presentedID();
    // The remembered id is not enough, because the popover may have been closed since; the content
    // must still be open too.
    if (id && *id == popoverID_ && openPopover())
        return;
    closePopover();
    // On a hidden page nothing opens, but the presented id is kept. When the page is shown again,
    // showEvent asks for a rebuild, and the resulting list update comes back here.
    if (!id || vm_->stage() != PhotoMetadataVM::Stage::results || !isVisible())
        return;
    const PhotoMetaItem* item = itemForKey(*id);
    if (!item)
        return;
    // Set before the preview opens, because the previewDismissed handler compares it with the
    // model's presented id.
    popoverID_ = *id;
    if (layoutMode_ == PhotoMetaLayoutMode::list) {
        list_->setPreviewKey(*id);
        return;
    }
    const int row = vm_->visibleIndexOf(*id);
    auto* popover = new ui::Popover(new PhotoMetaDetailPopover(*item, mediaPathOf(*item)),
                                    ui::Popover::ArrowEdge::Trailing, this);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    gridPopover_ = popover;
    const QString shown = *id;
    // If the person moves from one item to another, the first popover's closing must not clear the
    // second item. The handler therefore acts only if this popover is still the current one and
    // its item is still presented.
    connect(popover, &ui::Popover::closed, this, [this, shown, popover] {
        if (gridPopover_ == popover && vm_->presentedID() == shown)
            vm_->setPresentedID(std::nullopt);
    });
    popover->showFor(grid_->viewport(), grid_->cellRect(row));
}

void PhotoMetadataView::closePopover() {
    // Cleared before closing, so if the list reports a dismissal, its handler finds no match and
    // keeps the presented id. That lets toggleLayout open the same item in the other layout.
    popoverID_.clear();
    ui::results::closePreviews(list_, gridPopover_);
}

// ---- actions ---------------------------------------------------------------------------------

void PhotoMetadataView::goBack() {
    // The model is reset before the callback, and nothing here touches the page after onBack
    // returns.
    vm_->reset();
    if (options_.onBack)
        options_.onBack();
}

void PhotoMetadataView::scan() {
    if (options_.playScanSound)
        options_.playScanSound();
    vm_->startScan();
}

void PhotoMetadataView::askStartOver() {
    ui::askToStartOver(this, startOverSheet_, options_.confirmStartOver,
                       [](PhotoMetadataView* page) { page->vm_->startOver(); });
}

void PhotoMetadataView::toggleLayout() {
    // Closes the popover of the old layout before the mode flips. The last call then opens it
    // again in the new one if an item is still presented.
    closePopover();
    layoutMode_ = layoutMode_ == PhotoMetaLayoutMode::grid ? PhotoMetaLayoutMode::list : PhotoMetaLayoutMode::grid;
    layoutButton_->setSymbol(layoutSymbol());
    ui::results::showGridOrList(views_, layoutMode_ == PhotoMetaLayoutMode::list);
    updatePresented();
}

void PhotoMetadataView::focusItem(const QString& id) {
    const int i = vm_->visibleIndexOf(id);
    // An id that the current filter or search hides changes neither the focus nor the scroll
    // position.
    if (i < 0)
        return;
    vm_->setFocus(id, i);
    if (layoutMode_ == PhotoMetaLayoutMode::grid)
        grid_->scrollToKey(id);
    else
        list_->scrollToKey(id);
}

void PhotoMetadataView::openRemoveConfirm() {
    // With nothing ticked there is nothing to confirm, and a sheet already open keeps a second
    // click from stacking another.
    if (vm_->selectedIDs().isEmpty() || confirmSheet_)
        return;
    const bool library = vm_->rootChoice() == TWRootChoice::photosLibrary();
    // The sheet lies inside the dialog that presents it (a child of the
    // window, not a window of its own): the dialog is what closes.
    auto close = [this] {
        // The dialog is copied and the members cleared before it closes, so anything the closing
        // sets off already sees no confirm sheet.
        const QPointer<QDialog> dialog = confirmDialog_;
        confirmSheet_ = nullptr;
        confirmDialog_ = nullptr;
        if (dialog)
            dialog->close();
    };
    // The sheet gets the addresses of the flow's two options, so the flow must outlive it. What
    // they hold when confirm runs is what the flow can read, which is why nothing is passed to
    // confirm.
    auto* sheet = new RemoveMetadataConfirmSheet(
        int(vm_->selectedIDs().size()), library, &flow_->reencodeVideos, &flow_->createCopies, close,
        [this, close] {
            // The confirm dialog goes first, so a progress sheet raised by the flow does not open
            // on top of it.
            close();
            flow_->confirm();
        });
    confirmSheet_ = sheet;
    confirmDialog_ = options_.presentSheet(this, sheet);
    if (confirmDialog_)
        ui::nameSheet(confirmDialog_, RemoveMetadataConfirmSheet::title());
}

void PhotoMetadataView::showProgressSheet() {
    // Any earlier progress sheet is taken down before a new one is shown. Its dialog is closed if
    // it has one; otherwise the sheet has to be deleted directly.
    if (progressSheet_) {
        const QPointer<QDialog> dialog = progressDialog_;
        QWidget* old = progressSheet_;
        progressSheet_ = nullptr;
        progressDialog_ = nullptr;
        if (dialog)
            dialog->close();
        else
            old->deleteLater();
    }
    MetadataRemovalProgressVM* progress = flow_->progressVM();
    // No progress model means the run is over and its sheet is gone, so only the keyboard focus is
    // left to settle.
    if (!progress) {
        giveFocusBack();
        return;
    }
    // The sheet's callback may fire after the progress model is deleted; the QPointer is then null
    // instead of dangling.
    const QPointer<MetadataRemovalProgressVM> weak(progress);
    auto* sheet = new MetadataRemovalProgressSheet(progress, [this, weak] { flow_->finishRemoval(weak); });
    progressSheet_ = sheet;
    progressDialog_ = options_.presentSheet(this, sheet);
    if (progressDialog_)
        ui::nameSheet(progressDialog_, progress->title());
}

// After a run, the keyboard goes on from the page's own controls: the sheets
// it came through are gone, and so may be the button that opened them.
void PhotoMetadataView::giveFocusBack() {
    QWidget* focus = QApplication::focusWidget();
    // Focus already on a usable control inside the page is left where it is. Focus on the page
    // itself does not count, as the loop below looks for a real control.
    if (focus && focus != this && isAncestorOf(focus) && focus->isVisible() && focus->isEnabled())
        return;
    // Tried in order: the clean button, the layout now shown, then start over. With nothing ticked
    // the clean button is disabled, so the grid or list is next.
    for (QWidget* w : {static_cast<QWidget*>(clean_), layoutMode_ == PhotoMetaLayoutMode::grid
                                                          ? static_cast<QWidget*>(grid_)
                                                          : static_cast<QWidget*>(list_),
                       startOver_}) {
        if (w && w->isVisible() && w->isEnabled()) {
            w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
}

void PhotoMetadataView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Brings the list up to date on return, and through the list update reopens a presented item
    // that could not open while the page was hidden.
    if (vm_->stage() == PhotoMetadataVM::Stage::results)
        vm_->rebuildVisibleItems();
}

// Returned as a plain QObject, so the caller need not know the type; buildPhotoMetadataPage casts
// it back.
QObject* makePhotoMetadataVM(QObject* owner) { return new PhotoMetadataVM(PhotoMetadataServices::standard(), owner); }

QWidget* buildPhotoMetadataPage(const ModulePageContext& context, std::function<void()> playScanSound) {
    PhotoMetadataView::Options options;
    options.onBack = context.onBack;
    options.playScanSound = std::move(playScanSound);
    // If the context holds no model of this type, the cast gives null and the page makes its own.
    return new PhotoMetadataView(qobject_cast<PhotoMetadataVM*>(context.viewModel), std::move(options));
}

}  // namespace photometa
