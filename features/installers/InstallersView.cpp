/*
 * Shows the installers finder as four screens in a stack (landing, scanning, empty, results) and
 * keeps no results of its own. Control runs in a loop: clicks, keys and the search and sort fields
 * call the view model, the view model signals a change, and the handlers connected in the
 * constructor read its state back into the widgets. Rows are built on request from the visible
 * list by index, while events from rows come back as keys. Deletion works from a snapshot of rows
 * and selection, and the paths it reports done return to the view model. The free functions at the
 * end create the model and the page for the host.
 */
#include "features/installers/InstallersView.h"

#include "deletion/DeletionSheetViewModel.h"
#include "deletion/SelectionBar.h"
#include "scan/picker/TWRootPicker.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/SearchBar.h"
#include "ui/SheetChrome.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace installers {

using ui::results::ResultRow;
using ui::results::SidebarRow;

namespace {

// The key is parsed back with QUuid::fromString when a row reports an event, so both directions
// must keep a form that function accepts.
QString keyOf(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

// The folder that holds the file, as the row's second line.
QString folderText(const InstallerItem& item) { return QFile::decodeName(item.parentPath()); }

}  // namespace

// A null vm gets a model of its own, parented to the view; a given one stays with its owner and
// can outlive the page. All widgets are built before the connections, because the handlers use the
// sidebar, list model, picker and selection bar without null checks.
InstallersView::InstallersView(InstallersVM* vm, Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), vm_(vm ? vm : new InstallersVM(InstallersServices::standard(), this)) {
    handlers_ = new InstallersChangeHandlers(vm_, this);
    // A presenter passed in the options wins; the standard sheet is only the fallback.
    if (!options_.presentDeletion)
        options_.presentDeletion =
            deletion::sheetPresenter<InstallersView, InstallerDeletionTargets>(BarModule::installers);

    stack_ = new ui::ScreenStack;
    stack_->add(Screen::landing, buildLanding());
    stack_->add(Screen::scanning, buildScanning());
    stack_->add(Screen::empty, buildEmpty());
    stack_->add(Screen::results, buildResults());

    selectionBar_ = new SelectionBar(BarModule::installers, true, [this] { openDeleteSheet(); });
    PageScaffold::fill(this, buildTopBar(), stack_, selectionBar_);
    setMinimumSize(800, 600);

    connect(vm_, &InstallersVM::stageChanged, this, &InstallersView::updateStage);
    connect(vm_, &InstallersVM::progressChanged, this, &InstallersView::updateProgress);
    connect(vm_, &InstallersVM::itemsChanged, this, [this] {
        rebuildSidebar();
        updateList();
    });
    // The highlight follows the model rather than the click, since the node can also change
    // without one, as when its total falls to 0 and the selection goes back to "all".
    connect(vm_, &InstallersVM::leftSelectionChanged, this, [this] {
        sidebar_->setActiveId(title(vm_->leftSelection()));
        updateList();
    });
    connect(vm_, &InstallersVM::sortChanged, this, [this] {
        sort_->setSortKey(vm_->sortKey());
        sort_->setAscending(vm_->isAscending());
        updateList();
    });
    connect(vm_, &InstallersVM::queryChanged, this, [this] {
        // Text typed in the field has already reached the model, so the field is written only when
        // the two differ.
        if (search_->text() != vm_->query())
            search_->setText(vm_->query());
        // The arrow and space keys belong to the search field while it holds text.
        list_->setArrowKeysEnabled(vm_->query().isEmpty());
        updateList();
    });
    // A change of selection moves no rows, so repainting them is enough; the bar needs the new
    // count and bytes.
    connect(vm_, &InstallersVM::selectionChanged, this, [this] {
        model_->refresh();
        updateSelectionSummary();
    });
    connect(vm_, &InstallersVM::focusChanged, this, [this] { model_->refresh(); });
    connect(vm_, &InstallersVM::sizesChanged, this, [this] {
        // Sizes move rows only while the list is ordered by size.
        if (vm_->sortKey() == SortKey::size)
            model_->reset();
        else
            model_->refresh();
        // Sidebar totals and the selected bytes count measured sizes, so both go stale with each
        // batch of answers.
        rebuildSidebar();
        updateSelectionSummary();
    });
    connect(vm_, &InstallersVM::rootChoiceChanged, this, [this] { picker_->refresh(); });
    connect(vm_, &InstallersVM::visibleChanged, this, &InstallersView::updateList);

    // Signals report changes only, and the given model may already hold results or a running scan,
    // so the first state is read here by hand.
    updateStage();
    updateProgress();
    rebuildSidebar();
    updateList();
}

InstallersView::~InstallersView() = default;

QWidget* InstallersView::buildTopBar() {
    const ui::FileToolHeader h =
        ui::makeFileToolHeader(QStringLiteral("Installers"), [this] { goBack(); }, [this] { askStartOver(); }, 0, 12,
                               vm_->sortKey(), vm_->isAscending(), vm_->query());
    startOverButton_ = h.startOver;
    searchSort_ = h.trailing.widget;
    search_ = h.trailing.searchBar;
    sort_ = h.trailing.sortMenu;
    // The header keeps its height on the pages without search and sort.
    QSizePolicy keep = searchSort_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    searchSort_->setSizePolicy(keep);
    ui::driveSearchAndSort(search_, sort_, vm_);
    return h.row;
}

QWidget* InstallersView::buildLanding() {
    picker_ = new TWRootPicker(TWRootPicker::bindingTo(vm_), QStringLiteral("InstallersRoot"), false);
    return rootPickerLanding(picker_, [this] { scan(); },
                             QStringLiteral("Locate large or old installers and optionally remove them to free space."));
}

QWidget* InstallersView::buildScanning() {
    auto* w = new ui::ScanProgressColumn(QStringLiteral("Finding installers\u2026"));
    progressBar_ = w->bar();
    // The bar counts in thousandths; updateProgress scales the fraction to match this range.
    progressBar_->setRange(0, 1000);
    scanningPath_ = w->path();
    w->addCancelButton([this] { vm_->cancelScanAndReset(); });
    return w;
}

QWidget* InstallersView::buildEmpty() {
    // Nothing to lose here, so no question first.
    return ui::emptyStateColumn(
        QStringLiteral("checkmark.seal"), QStringLiteral("No installers found"), ui::kitFont(this),
        ui::startOverButton([this] { vm_->setStage(InstallersVM::Stage::landing); }));
}

QWidget* InstallersView::buildResults() {
    auto* w = new QWidget;
    sidebar_ = new ui::results::ResultsSidebar(w);
    // Sidebar rows use the node's title as their id, so it is turned back into a node here; a
    // title that names none is ignored.
    connect(sidebar_, &ui::results::ResultsSidebar::rowClicked, this, [this](const QString& id) {
        if (const auto node = installerLeftNodeFromTitle(id))
            vm_->setLeftSelection(*node);
    });
    QHBoxLayout* row = ui::results::sidebarRow(w, sidebar_);

    list_ = new ui::results::ResultsListView;
    list_->placeRowsInBatches();
    listStack_ = new ui::results::ListOrEmpty(list_, QStringLiteral("No matches"), w);

    // The callbacks read the model's current visible list each time and copy nothing ahead. An
    // index is therefore good only for the list as it stands, and at() throws for one past its
    // end.
    ui::results::ResultsSource source;
    source.count = [this] { return int(vm_->visibleItems().size()); };
    source.row = [this](int i) {
        const InstallerItem& item = *vm_->visibleItems().at(i);
        ResultRow r;
        r.key = keyOf(item.id);
        r.path = item.path();
        r.name = item.name;
        r.subline = folderText(item);
        r.dateText = formatDate(item.effectiveDate());
        r.sizeText = vm_->sizeText(item);
        r.checked = vm_->isSelected(item.id);
        // With no focus the optional is empty and equals no id, so no row is drawn active.
        r.active = vm_->focusedID() == item.id;
        ui::results::markInUse(r, item.inUse);
        return r;
    };
    source.indexOfKey = [this](const QString& key) { return vm_->visibleIndexOf(QUuid::fromString(key)); };
    model_ = new ui::results::ResultsListModel(source, this);
    list_->setResultsModel(model_);
    ui::results::ResultsListLayout layout;
    layout.dateWidth = 160;
    layout.sizeWidth = 120;
    list_->setResultsLayout(layout);
    list_->setColumnWidthsForWidth(&InstallersView::columnWidths);
    // The same rule as in the queryChanged handler, applied now because the model may already
    // carry a search text when the page is built.
    list_->setArrowKeysEnabled(vm_->query().isEmpty());
    connect(list_, &ui::results::ResultsListView::rowClicked, this,
            [this](int, const QString& key) { focusRow(QUuid::fromString(key)); });
    connect(list_, &ui::results::ResultsListView::checkToggled, this,
            [this](int, const QString& key, bool on) { vm_->setSelected(QUuid::fromString(key), on); });
    // Rows are passed on by key, not index: a probed archive without an installer leaves the list,
    // which shifts the rows after it.
    connect(list_, &ui::results::ResultsListView::rowsAppeared, this, [this](const QStringList& keys) {
        for (const QString& key : keys)
            vm_->rowAppeared(QUuid::fromString(key));
    });
    // The focus has to move first, as scrollToFocus reads the new focus from the model.
    connect(list_, &ui::results::ResultsListView::upPressed, this, [this] {
        vm_->moveFocusUp();
        scrollToFocus();
    });
    connect(list_, &ui::results::ResultsListView::downPressed, this, [this] {
        vm_->moveFocusDown();
        scrollToFocus();
    });
    connect(list_, &ui::results::ResultsListView::togglePressed, this, [this] { vm_->toggleFocusedSelection(); });
    row->addWidget(listStack_, 1);
    return w;
}

// ---- state to widgets -----------------------------------------------------------

InstallersView::Screen InstallersView::screen() const {
    switch (vm_->stage()) {
    case InstallersVM::Stage::landing: return Screen::landing;
    case InstallersVM::Stage::scanning: return Screen::scanning;
    case InstallersVM::Stage::results: return Screen::results;
    case InstallersVM::Stage::empty: return Screen::empty;
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn when a new stage is not handled.
    return Screen::landing;
}

void InstallersView::updateStage() {
    stack_->show(screen());
    const bool results = vm_->stage() == InstallersVM::Stage::results;
    searchSort_->setVisible(results);
    startOverButton_->setVisible(results);
    selectionBar_->setVisible(results);
    // Entering the results gives the arrow and space keys a row to start from, without disturbing
    // a focus already set.
    if (results)
        vm_->focusFirstIfNone();
}

void InstallersView::updateProgress() {
    const TWScanService::ProgressInfo& p = vm_->progress();
    // The fraction is clamped before scaling, so 0.4567 gives 456 and 1.2 gives 1000, the end of
    // the bar's range.
    progressBar_->setValue(int(std::clamp(p.percentComplete, 0.0, 1.0) * 1000));
    scanningPath_->setFullText(QFile::decodeName(p.currentPath));
}

// Lists "all" plus each node with a non-zero total, in a fixed order: not needed, the reasons,
// then the types. Rows are rebuilt only when that set of nodes changes; totals and the highlight
// are written on every call.
void InstallersView::rebuildSidebar() {
    using N = InstallerLeftNode;
    auto shown = [this](N node) { return vm_->bytesFor(node) != 0; };
    QList<N> nodes{N::all};
    if (shown(N::notNeeded))
        nodes << N::notNeeded;
    for (N node : {N::reasonInstalled, N::reasonOlderDup, N::reasonExactDup})
        if (shown(node))
            nodes << node;
    const QList<N> types{N::typeDiskImage, N::typePackage, N::typeArchive, N::typeOther};
    for (N node : types)
        if (shown(node))
            nodes << node;

    // Sizes arrive row by row: while the same nodes show, only totals change.
    if (nodes != sidebarNodes_) {
        sidebar_->clear();
        sidebarNodes_ = nodes;
        bool captioned = false;
        // The caption goes in once, before the first type that shows. With all, package and other,
        // it lands before package and is not repeated for other.
        for (N node : nodes) {
            if (types.contains(node) && !captioned) {
                sidebar_->addCaption(title(N::byType), 4);
                captioned = true;
            }
            const bool top = node == N::all || node == N::notNeeded;
            sidebar_->addRow(title(node), title(node), top ? SidebarRow::Emphasis::headline : SidebarRow::Emphasis::body, 0);
        }
    }
    // Every node here has a row, because sidebarNodes_ now equals nodes. Only "all" can have a
    // total of 0, and it then shows no figure.
    for (N node : nodes) {
        const qint64 total = vm_->bytesFor(node);
        sidebar_->row(title(node))->setTrailingText(total != 0 ? std::optional(formatByteCount(total)) : std::nullopt);
    }
    // Set again after a rebuild, since clear() dropped the rows that carried the highlight.
    sidebar_->setActiveId(title(vm_->leftSelection()));
}

bool InstallersView::listShowsNoMatches() const { return listStack_->showsEmpty(); }

void InstallersView::updateList() {
    // A long list keeps its rows until the one asked for arrives: a change
    // of sort or search places nothing before that, and a new order of the
    // same rows is only painted again.
    const bool shown = !vm_->visibleItems().empty();
    // Read after visibleItems(), which may work out a short list on the spot and replace the shown
    // one; read earlier, the number could belong to the previous rows.
    const quint64 generation = vm_->shownGeneration();
    // Picks the cheapest update that is still right. shownOrderOnly() describes just the last
    // replacement, so reordering is allowed only when exactly one was missed: placed 4 and now 5
    // with the same rows reorders, while placed 4 and now 6 resets. The first call has no placed
    // generation and resets too.
    if (generation == placedGeneration_)
        model_->refresh();
    else if (placedGeneration_ && generation == *placedGeneration_ + 1 && vm_->shownOrderOnly())
        model_->reorder();
    else
        model_->reset();
    placedGeneration_ = generation;
    listStack_->showList(shown);
    updateSelectionSummary();
}

void InstallersView::updateSelectionSummary() {
    selectionBar_->setSelection(vm_->selectedIDs().size(), vm_->selectedBytes());
}

void InstallersView::scrollToFocus() {
    if (const auto id = vm_->focusedID())
        list_->scrollToKey(keyOf(*id));
}

// ---- actions ------------------------------------------------------------------------

void InstallersView::goBack() {
    // The scan is stopped and the model reset before the host is told, so the page is not left
    // with a walk running.
    vm_->cancelScanAndReset();
    if (options_.onBack)
        options_.onBack();
}

void InstallersView::scan() {
    if (options_.playScanSound)
        options_.playScanSound();
    vm_->startScan();
}

QDialog* InstallersView::startOverSheet() const { return startOver_.data(); }

void InstallersView::askStartOver() {
    ui::askToStartOver(this, startOver_, [this] { vm_->confirmStartOver(); });
}

void InstallersView::confirmStartOver() {
    // Closes a question still on screen before resetting, so it cannot be answered for results
    // that are gone.
    if (startOver_)
        startOver_->close();
    vm_->confirmStartOver();
}

// The key may belong to a row that has since left the visible list; a negative index then leaves
// the focus as it was. Id and index are set together so that they name the same row.
void InstallersView::focusRow(const QUuid& id) {
    const int i = vm_->visibleIndexOf(id);
    if (i < 0)
        return;
    vm_->setFocus(id, i);
    scrollToFocus();
}

QList<InstallerDeletionTarget> InstallersView::deletionTargets() const {
    return InstallerDeletionTargets(vm_->selectionSnapshot()).list();
}

void InstallersView::openDeleteSheet() {
    // The sheet may report one run twice: removing is idempotent.
    deletion::openReview(this, sheetState_, options_.presentDeletion, InstallerDeletionTargets(vm_->selectionSnapshot()),
                         &InstallersView::finishDeletion);
}

// The snapshot becomes shared and immutable, so copies of the targets share one set of rows.
// Moving it keeps the row pointers valid, because they point into the item vector held by its own
// shared pointer.
InstallerDeletionTargets::InstallerDeletionTargets(InstallersVM::SelectionSnapshot snapshot)
    : snapshot_(std::make_shared<const InstallersVM::SelectionSnapshot>(std::move(snapshot))) {}

// Walks the visible rows in list order and keeps the selected ones, so a selected item hidden by
// the search or the node is not a target: with five selected and three of them visible, three come
// out.
QList<InstallerDeletionTarget> InstallerDeletionTargets::list() const {
    const InstallersVM::SelectionSnapshot& s = *snapshot_;
    QList<InstallerDeletionTarget> out;
    out.reserve(size());
    for (const InstallerItem* item : s.rows) {
        if (!s.selected.contains(item->id))
            continue;
        // What the scan recorded is passed along only for an item with an identity. Size and time
        // are then added where known: a listed size of 0 counts, a negative one means unknown and
        // stays empty. The time is cut to whole seconds.
        std::optional<ItemRemoval::Seen> seen;
        if (item->identity) {
            seen = ItemRemoval::Seen{item->identity, std::nullopt, std::nullopt};
            if (item->size >= 0)
                seen->size = item->size;
            if (item->modifiedAt)
                seen->mtimeSeconds = item->modifiedAt->toSecsSinceEpoch();
        }
        // This size comes from sizeOf, which can use a measured value, while seen->size holds
        // strictly the listed one; the two may differ.
        out.append({item->url, item->name, item->path(), s.sizeOf(*item), seen});
    }
    return out;
}

QList<DeletionSheetViewModel::DeletionItemInit> deletionItemInits(const InstallerDeletionTargets& targets) {
    return deletion::deletionItemInits(targets.list());
}

// For a long list the removal runs on a worker, so the rows can still be there when this returns;
// itemsChanged or visibleChanged updates the page later.
void InstallersView::finishDeletion(const QList<QByteArray>& doneURLs) { vm_->removeDeletedItems(doneURLs); }

// Returns the date width, then the size width. A list 720 wide gets 160 and 120, one 719 wide gets
// 100 and 84.
std::pair<int, int> InstallersView::columnWidths(int listWidth) {
    if (listWidth >= 720)
        return {160, 120};
    return {100, 84};
}

}  // namespace installers

QObject* makeInstallersVM(QObject* owner) {
    return new installers::InstallersVM(installers::InstallersServices::standard(), owner);
}

// The cast gives null when the context holds no InstallersVM, and the view then creates its own.
// With a model from makeInstallersVM, results belong to that model's owner and not to the page.
QWidget* buildInstallersPage(const ModulePageContext& context, std::function<void()> playScanSound) {
    installers::InstallersView::Options options;
    options.onBack = context.onBack;
    options.playScanSound = std::move(playScanSound);
    return new installers::InstallersView(qobject_cast<installers::InstallersVM*>(context.viewModel),
                                          std::move(options));
}
