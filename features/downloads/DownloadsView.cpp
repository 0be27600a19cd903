/*
 * Shows the downloads page over a DownloadsVM and turns clicks and keys into calls on it. Control
 * runs in a loop: a widget calls the model, the model raises a signal, and the connected slot
 * reads the model again and redraws its part of the page. The results list pulls its rows by index
 * from the model's visible list through callbacks, so it has to be reset whenever that list is
 * replaced. All widgets are built before the signals are connected, and one full redraw follows.
 * Showing the page while the model is still at the landing stage starts the scan.
 */
#include "features/downloads/DownloadsView.h"

#include "deletion/SelectionBar.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PageScaffold.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/results/ChipsBar.h"
#include "ui/PagePieces.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

using ui::results::ResultRow;
using ui::results::SidebarRow;

namespace {

// The text form of an id that names a row in the list. QUuid::fromString reads this form without
// braces back to the same id, which the list's slots and itemForKey rely on.
QString keyOf(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

QString dateText(const DownloadItem& item) { return formatDate(item.date()); }

}  // namespace

// A model passed in stays with its owner and may outlive the page. With null, the view makes one
// as its own child, so it is deleted with the view.
DownloadsView::DownloadsView(DownloadsVM* vm, Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), vm_(vm ? vm : new DownloadsVM(DownloadsServices::standard(), this)) {
    // Without these handlers a typed query or a new sort order would change the model's setting
    // but not start the computation of a new visible list.
    handlers_ = new DownloadsChangeHandlers(vm_, this);

    stack_ = new ui::ScreenStack;
    stack_->add(Screen::landing, buildLanding());
    stack_->add(Screen::scanning, buildScanningView());
    stack_->add(Screen::empty, buildEmptyState());
    stack_->add(Screen::results, buildResultsLayout());

    // A presenter given in the options wins; the standard sheet is filled in only when there is
    // none, so openDeletionReview always has one to pass on.
    if (!options_.presentDeletion)
        options_.presentDeletion =
            deletion::sheetPresenter<DownloadsView, QList<DownloadDeletionTarget>>(BarModule::downloads);
    selectionBar_ = new SelectionBar(BarModule::downloads, true, [this] { openDeletionReview(); });
    PageScaffold::fill(this, buildTopBar(), stack_, selectionBar_);
    setMinimumSize(800, 600);

    // Connected only after every builder has run, because the slots use the widgets without
    // testing them for null.
    connect(vm_, &DownloadsVM::stageChanged, this, &DownloadsView::updateStage);
    connect(vm_, &DownloadsVM::progressChanged, this, &DownloadsView::updateProgress);
    // One summary feeds both: its totals decide which sidebar rows exist, its category counts
    // which chips.
    connect(vm_, &DownloadsVM::summaryChanged, this, [this] {
        rebuildSidebar();
        updateChips();
    });
    // Choosing a node only moves the highlight here. The list follows later, when the recomputed
    // visible list is announced by visibleItemsChanged.
    connect(vm_, &DownloadsVM::leftSelectionChanged, this,
            [this] { sidebar_->setActiveId(vm_->leftSelection().id()); });
    connect(vm_, &DownloadsVM::visibleItemsChanged, this, &DownloadsView::updateVisibleList);
    connect(vm_, &DownloadsVM::fileCategoryChanged, this, &DownloadsView::updateChips);
    // Check marks are not stored in the widgets: a refresh makes the rows read isSelected again.
    connect(vm_, &DownloadsVM::selectionChanged, this, [this] {
        model_->refresh();
        updateSelectionSummary();
    });
    connect(vm_, &DownloadsVM::focusChanged, this, [this] { model_->refresh(); });
    // A measured size replaces the item's own in the row's text, so the rows and the selected
    // total are both read again.
    connect(vm_, &DownloadsVM::sizesChanged, this, [this] {
        model_->refresh();
        updateSelectionSummary();
    });
    connect(vm_, &DownloadsVM::previewChanged, this, &DownloadsView::updatePreview);
    connect(vm_, &DownloadsVM::queryChanged, this, [this] {
        ui::showQuery(search_, *vm_);
        // The arrow and space keys belong to the search field while it holds text.
        list_->setArrowKeysEnabled(vm_->query().isEmpty());
    });

    // The model may already hold a finished scan, and no signal repeats what happened before the
    // connections were made. These calls draw that state once.
    updateStage();
    updateProgress();
    rebuildSidebar();
    updateChips();
    updateVisibleList();
}

DownloadsView::~DownloadsView() = default;

QWidget* DownloadsView::buildTopBar() {
    auto* back = new BackButton(QStringLiteral("Back"), [this] { goBack(); });

    // The field and menu start from the model's values, so a page built over a model in use shows
    // the query and order already in force.
    const ui::SearchAndSort trailing = ui::makeSearchAndSort(vm_->sortKey(), vm_->isAscending(), 0, vm_->query());
    searchSort_ = trailing.widget;
    search_ = trailing.searchBar;
    sort_ = trailing.sortMenu;
    ui::driveSearchAndSort(search_, sort_, vm_);
    // Either signal redraws the whole sort order, since the menu shows the key and the direction
    // together.
    for (auto signal : {&DownloadsVM::sortKeyChanged, &DownloadsVM::ascendingChanged})
        connect(vm_, signal, this, [this] { ui::showSortOrder(sort_, *vm_); });

    const ui::TitleWithRefresh centre = ui::makeTitleWithRefresh(QStringLiteral("Downloads Manager"));
    refreshButton_ = centre.refresh;
    connect(refreshButton_, &QAbstractButton::clicked, this, &DownloadsView::refresh);
    return new ui::CentredHeaderRow(back, searchSort_, centre.widget);
}

QWidget* DownloadsView::buildLanding() {
    QVBoxLayout* column = nullptr;
    QWidget* w = ui::centredColumn(10, column);
    auto* spinner = new QProgressBar(w);
    // A minimum and maximum of 0 make QProgressBar a busy indicator with no percentage; the amount
    // of work is not known yet.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedWidth(160);
    auto* text = new QLabel(QStringLiteral("Preparing to analyze Downloads"), w);
    text->setFont(ui::scaledFont(this, 10));
    ui::setSecondaryText(text);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    return w;
}

QWidget* DownloadsView::buildScanningView() {
    auto* w = new ui::ScanProgressColumn(QStringLiteral("Analyzing Downloads\u2026"));
    progressBar_ = w->bar();
    // The model's progress runs from 0 to 1, the bar in thousandths; updateProgress does the
    // scaling and must use the same 1000.
    progressBar_->setRange(0, 1000);
    scanningPath_ = w->path();
    w->addCancelButton([this] { vm_->cancelScan(); });
    return w;
}

QWidget* DownloadsView::buildEmptyState() {
    return ui::emptyStateColumn(
        QStringLiteral("tray"), QStringLiteral("No downloads found"), ui::kitFont(this),
        ui::rescanButton([this] { refresh(); }));
}

QWidget* DownloadsView::buildResultsLayout() {
    auto* w = new QWidget;
    sidebar_ = new ui::results::ResultsSidebar(w);
    connect(sidebar_, &ui::results::ResultsSidebar::rowClicked, this, [this](const QString& id) {
        if (const auto node = nodeForRowId(id))
            selectNode(*node);
    });
    QHBoxLayout* row = ui::results::sidebarRow(w, sidebar_);

    auto* right = new QWidget(w);
    auto* column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    chips_ = new ui::results::ChipsBar(right);
    // Chip ids are the raw values updateChips wrote. An id that names no category is ignored.
    connect(chips_, &ui::results::ChipsBar::chipClicked, this, [this](const QString& id) {
        if (auto c = fileCategoryFromRawValue(id))
            vm_->setFileCategory(*c);
    });
    list_ = new ui::results::ResultsListView;
    listStack_ = new ui::results::ListOrEmpty(list_, QStringLiteral("No matches"), right);

    // The callbacks read the model's live list on each call and keep no copy. A row number is
    // therefore good only for the list it was counted in, and updateVisibleList resets the list
    // model after each change.
    ui::results::ResultsSource source;
    source.count = [this] { return static_cast<int>(vm_->visibleItems().size()); };
    source.row = [this](int i) {
        const DownloadItem& item = vm_->visibleItems().at(i);
        ResultRow r;
        r.key = keyOf(item.id);
        r.path = item.path();
        r.name = item.name;
        r.subline = DownloadsVM::sourceLine(item);
        r.dateText = dateText(item);
        r.sizeText = vm_->sizeText(item);
        r.checked = vm_->isSelected(item.id);
        // Compared by id and not by row number, so the highlight stays with its item when the list
        // is sorted anew. With no focus the optional is empty and equals no id.
        r.active = vm_->focusedID() == item.id;
        // Kept out of every selection; the mark says why.
        ui::results::markInUse(r, item.inUse);
        return r;
    };
    source.indexOfKey = [this](const QString& key) {
        return vm_->visibleIndexOf(QUuid::fromString(key));
    };
    model_ = new ui::results::ResultsListModel(source, this);
    list_->setResultsModel(model_);
    ui::results::ResultsListLayout layout;
    layout.dateWidth = 120;
    layout.sizeWidth = 120;
    list_->setResultsLayout(layout);
    // The widths set above are those columnWidths gives a wide list; a list narrower than 640 gets
    // its smaller pair.
    list_->setColumnWidthsForWidth(&DownloadsView::columnWidths);
    // Needed besides the queryChanged slot, because a query the model held before the page was
    // built raises no signal.
    list_->setArrowKeysEnabled(vm_->query().isEmpty());
    // The key is used and the row number dropped, so a click still finds its item if the rows have
    // moved.
    connect(list_, &ui::results::ResultsListView::rowClicked, this,
            [this](int, const QString& key) { focusRow(QUuid::fromString(key)); });
    connect(list_, &ui::results::ResultsListView::checkToggled, this, [this](int, const QString& key, bool on) {
        vm_->setSelected(QUuid::fromString(key), on);
    });
    // Sizes are requested only for rows that come into view, which spares measuring packages
    // nobody looks at. A key whose item has left the visible list is skipped.
    connect(list_, &ui::results::ResultsListView::rowsAppeared, this, [this](const QStringList& keys) {
        for (const QString& key : keys)
            if (const DownloadItem* item = itemForKey(key))
                vm_->ensureSize(*item);
    });
    connect(list_, &ui::results::ResultsListView::previewDismissed, this, [this] { vm_->setPreviewURL(std::nullopt); });
    connect(list_, &ui::results::ResultsListView::upPressed, this, &DownloadsView::moveFocusUp);
    connect(list_, &ui::results::ResultsListView::downPressed, this, &DownloadsView::moveFocusDown);
    connect(list_, &ui::results::ResultsListView::togglePressed, this, &DownloadsView::toggleFocusedSelection);

    column->addWidget(chips_);
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, right));
    column->addWidget(listStack_, 1);
    row->addWidget(right, 1);
    return w;
}

// ---- state to widgets -----------------------------------------------------------

DownloadsView::Screen DownloadsView::screen() const {
    switch (vm_->stage()) {
    case DownloadsVM::Stage::landing: return Screen::landing;
    case DownloadsVM::Stage::scanning: return Screen::scanning;
    case DownloadsVM::Stage::results: return Screen::results;
    case DownloadsVM::Stage::empty: return Screen::empty;
    }
    // Reached only for a value outside the enum. As the switch has no default label, compilers can
    // warn when a stage is added and not handled.
    return Screen::landing;
}

// Search, sort and the selection bar act on a list, so they show only with results. Refresh is
// disabled during a scan, so the button cannot start another on top of it.
void DownloadsView::updateStage() {
    stack_->show(screen());
    const bool results = vm_->stage() == DownloadsVM::Stage::results;
    searchSort_->setVisible(results);
    selectionBar_->setVisible(results);
    refreshButton_->setEnabled(vm_->stage() != DownloadsVM::Stage::scanning);
}

void DownloadsView::updateProgress() {
    // Clamped first, then cut to whole thousandths: 0.4567 becomes 456, and 1.2 becomes 1000
    // instead of leaving the bar's range.
    ui::setProgressValue(progressBar_, int(std::clamp(vm_->progress(), 0.0, 1.0) * 1000));
    scanningPath_->setFullText(vm_->currentPath().isEmpty() ? QStringLiteral("Preparing to analyze Downloads\u2026")
                                                            : vm_->currentPath());
}

// Builds the rows from nothing and refills nodeOfRow_ with them, so a click's row id leads back to
// its node. "All" is always listed, while the fixed groups need a total other than 0. The named
// browsers and messengers come straight from the summary without that test, so one with a total of
// 0 keeps its row but shows no size.
void DownloadsView::rebuildSidebar() {
    using Node = DownloadLeftNode;
    sidebar_->clear();
    nodeOfRow_.clear();
    auto add = [this](const Node& node, const QString& title, SidebarRow::Emphasis emphasis, int indent) {
        SidebarRow* row = sidebar_->addRow(node.id(), title, emphasis, indent);
        const qint64 total = vm_->totalSizeForNode(node);
        row->setTrailingText(total != 0 ? std::optional(formatByteCount(total)) : std::nullopt);
        nodeOfRow_.insert(node.id(), node);
    };
    auto addNode = [&](const Node& node, int indent = 0) {
        add(node, vm_->leftNodeTitle(node), SidebarRow::Emphasis::body, indent);
    };
    auto shown = [this](const Node& node) { return vm_->totalSizeForNode(node) != 0; };

    add(Node::all(), vm_->leftNodeTitle(Node::all()), SidebarRow::Emphasis::headline, 0);
    // The profile rows are nested in this test: when Chrome's total is 0, neither the group nor a
    // profile under it appears.
    if (shown(Node::chromeAll())) {
        addNode(Node::chromeAll());
        for (const QString& dir : vm_->chromeProfileDirs())
            add(Node::chromeProfile(dir), vm_->chromeProfileName(dir), SidebarRow::Emphasis::body, 1);
    }
    if (shown(Node::safari()))
        addNode(Node::safari());
    for (const QString& name : vm_->browserNames())
        addNode(Node::browser(name));
    if (shown(Node::slack()))
        addNode(Node::slack());
    for (const QString& name : vm_->messengerNames())
        addNode(Node::messenger(name));
    if (shown(Node::otherApps())) {
        addNode(Node::otherApps());
        for (const QString& name : vm_->topOtherApps())
            addNode(Node::otherAppName(name), 1);
    }
    if (shown(Node::unknown()))
        addNode(Node::unknown());
    // Clearing the rows dropped the highlighted one, and a rebuild raises no leftSelectionChanged,
    // so the highlight is set again here.
    sidebar_->setActiveId(vm_->leftSelection().id());
}

void DownloadsView::updateChips() {
    QList<ui::results::ChipsBar::Chip> chips;
    const auto counts = vm_->categoryCounts();
    // "All" has a chip even with nothing counted. A category missing from the counts reads as 0
    // and gets none: with only "others" counted, the bar holds "all" and "others".
    for (FileCategory c : allFileCategories)
        if (c == FileCategory::all || counts.value(c, 0) > 0)
            chips.append({rawValue(c), chipTitle(c)});
    chips_->setChips(chips);
    chips_->setSelectedId(rawValue(vm_->fileCategory()));
    // The bar may have been laid out while its page was hidden: pin its height.
    chips_->setFixedHeight(chips_->minimumSizeHint().height());
}

bool DownloadsView::listShowsNoMatches() const { return listStack_->showsEmpty(); }

// The reset comes first, so that what follows works on the new rows. The preview is looked up
// again because its item may have been filtered out or have returned.
void DownloadsView::updateVisibleList() {
    model_->reset();
    listStack_->showList(!vm_->visibleItems().isEmpty());
    updateSelectionSummary();
    updatePreview();
}

void DownloadsView::updateSelectionSummary() {
    selectionBar_->setSelection(vm_->selectedIDs().size(), vm_->selectedTotalSize());
}

// The model remembers the preview by url and the list by row key, so the url is translated through
// the first visible item that has it.
void DownloadsView::updatePreview() {
    const auto url = vm_->previewURL();
    list_->setPreviewKey(url ? ui::results::firstKey(
                                   vm_->visibleItems(), [&](const DownloadItem& i) { return i.url == *url; },
                                   [](const DownloadItem& i) { return keyOf(i.id); })
                             : std::nullopt);
}

// Gives null for a key that is not in the visible list. The pointer leads into the model's list
// and holds only until that list is replaced, so use it at once and do not store it.
const DownloadItem* DownloadsView::itemForKey(const QString& key) const {
    const int row = vm_->visibleIndexOf(QUuid::fromString(key));
    if (row < 0 || row >= vm_->visibleItems().size())
        return nullptr;
    return &vm_->visibleItems().at(row);
}

void DownloadsView::scrollToFocus() {
    if (const auto id = vm_->focusedID())
        list_->scrollToKey(keyOf(*id));
}

// ---- actions ------------------------------------------------------------------------

void DownloadsView::goBack() {
    // Stopped before onBack, so the scan does not run on for a page being left.
    vm_->cancelScan();
    if (options_.onBack)
        options_.onBack();
}

void DownloadsView::refresh() {
    if (options_.playRefreshSound)
        options_.playRefreshSound();
    vm_->startScan();
}

void DownloadsView::selectNode(const DownloadLeftNode& node) { vm_->setLeftSelection(node); }

void DownloadsView::moveFocusUp() { moveFocusBy(-1); }

void DownloadsView::moveFocusDown() { moveFocusBy(1); }

// Moves the focus by step rows; when steppedRow gives no row, as the target for this list, the
// focus stays. Id and row number are set together because the model keeps both.
void DownloadsView::moveFocusBy(int step) {
    const auto& list = vm_->visibleItems();
    if (const auto to = ui::results::steppedRow(vm_->focusedIndex(), step, list.size())) {
        vm_->setFocus(list.at(*to).id, *to);
        scrollToFocus();
    }
}

void DownloadsView::toggleFocusedSelection() {
    const auto& list = vm_->visibleItems();
    // A step of 0 asks for the focused row itself, checked against the present length of the list,
    // which may have shrunk since the focus was set.
    if (const auto at = ui::results::steppedRow(vm_->focusedIndex(), 0, list.size())) {
        const QUuid id = list.at(*at).id;
        // For an item in use the model refuses the selection, so the key leaves it unselected.
        vm_->setSelected(id, !vm_->isSelected(id));
    }
}

void DownloadsView::focusRow(const QUuid& id) {
    const int i = vm_->visibleIndexOf(id);
    if (i < 0)
        return;
    // A copy, not a reference: setFocus and showPreview can raise signals whose slots run before
    // they return, and a reference into the visible list would dangle if the list were replaced
    // meanwhile.
    const DownloadItem item = vm_->visibleItems().at(i);
    vm_->setFocus(item.id, i);
    vm_->showPreview(item);
    scrollToFocus();
}

// The targets are collected at the moment of the press. finishDeletion is handed over to receive
// the urls that are done and passes them to the model.
void DownloadsView::openDeletionReview() {
    deletion::openReview(this, sheetState_, options_.presentDeletion, vm_->deletionTargets(),
                         &DownloadsView::finishDeletion);
}

void DownloadsView::finishDeletion(const QList<QByteArray>& doneURLs) { vm_->handleDeletionFinished(doneURLs); }

// At 640 the two columns take 120 each, 240 together; at 639 they take 100 and 84, which leaves 56
// more for the rest of the row.
std::pair<int, int> DownloadsView::columnWidths(int listWidth) {
    if (listWidth >= 640)
        return {120, 120};
    return {100, 84};
}


// Only the landing stage starts a scan. Coming back to the page later keeps the items and just
// recomputes the visible list.
void DownloadsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (vm_->stage() == DownloadsVM::Stage::landing)
        vm_->startScan();
    else
        vm_->recomputeVisible();
}

// The model belongs to the owner and not to a page, so its items can outlast the page that shows
// them.
QObject* makeDownloadsVM(QObject* owner) { return new DownloadsVM(DownloadsServices::standard(), owner); }

QWidget* buildDownloadsPage(const ModulePageContext& context, std::function<void()> playRefreshSound) {
    DownloadsView::Options options;
    options.onBack = context.onBack;
    options.playRefreshSound = std::move(playRefreshSound);
    // The cast gives null when the context holds no model or one of another type, and the view
    // then makes its own. The page has no parent yet; the caller takes it over.
    return new DownloadsView(qobject_cast<DownloadsVM*>(context.viewModel), std::move(options));
}
