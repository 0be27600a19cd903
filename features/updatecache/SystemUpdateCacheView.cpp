/*
 * Shows the model's four stages, landing, scanning, results and empty, as one page and passes the
 * user's actions back to it. Model signals drive the update methods, which read the model again
 * and push its state into the widgets; clicks go the other way, into model calls that raise those
 * signals. The results list draws from shown_, a copy of the visible items, with rowOfKey_ mapping
 * row keys to positions in it, and both are replaced together before the list model is reset.
 * Deleting takes two steps: the model prepares the selected items, and its deletionReady signal
 * then opens the sheet, whose finished paths go back to the model for removal.
 */
#include "features/updatecache/SystemUpdateCacheView.h"

#include "deletion/SelectionBar.h"
#include "ui/GradientDivider.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/Sound.h"
#include "ui/StandardButtons.h"
#include "ui/results/ResultsHeader.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

using ui::MiddleElidedLabel;
using ui::SymbolView;
using ui::results::ResultRow;
using Stage = SystemUpdateCacheVM::Stage;

namespace {

// The text form of an id, used as the row key. Rows and rowOfKey_ must both go through here, or a
// clicked key would not be found again.
QString keyOf(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

const QString kAdvice = QStringLiteral(
    "These are cached update/installer/log files. Deleting them won\u2019t break the system \u2014 the system can "
    "re-download what it needs. If you're unsure, keep logs unchecked.");

}  // namespace

SystemUpdateCacheView::SystemUpdateCacheView(Options options, SystemUpdateCacheServices services, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    // Created before any builder runs, because the top bar reads the sort order from it at once.
    // As a child of the page it is deleted with the page.
    vm_ = new SystemUpdateCacheVM(std::move(services), this);

    stack_ = new ui::ScreenStack;
    accessCard_ = stack_->add(Stage::landing, buildAccessCard());
    scanningView_ = stack_->add(Stage::scanning, buildScanningView());
    emptyView_ = stack_->add(Stage::empty, buildEmptyView());
    results_ = stack_->add(Stage::results, buildResultsView());

    // C++ leaves the evaluation order of these arguments open, so buildTopBar and buildBottom must
    // not depend on each other's widgets.
    PageScaffold::fill(this, buildTopBar(), stack_, buildBottom());
    setMinimumSize(800, 600);

    // Connected only after all widgets exist, since the slots use them without null checks.
    connect(vm_, &SystemUpdateCacheVM::stageChanged, this, &SystemUpdateCacheView::updateStage);
    // A stall changes two things at once: the refresh button becomes usable and the scanning title
    // changes.
    connect(vm_, &SystemUpdateCacheVM::stalledChanged, this, [this] {
        updateStage();
        updateProgress();
    });
    connect(vm_, &SystemUpdateCacheVM::progressChanged, this, &SystemUpdateCacheView::updateProgress);
    connect(vm_, &SystemUpdateCacheVM::visibleItemsChanged, this, &SystemUpdateCacheView::updateVisibleList);
    connect(vm_, &SystemUpdateCacheVM::itemsChanged, this, &SystemUpdateCacheView::updateSidebar);
    // One measured size can add a sidebar row, change a list row's text and alter the selected
    // total, so all three are refreshed.
    connect(vm_, &SystemUpdateCacheVM::sizesChanged, this, [this] {
        updateSidebar();
        updateRows();
        updateSelection();
    });
    connect(vm_, &SystemUpdateCacheVM::selectionChanged, this, [this] {
        updateRows();
        updateSelection();
    });
    connect(vm_, &SystemUpdateCacheVM::focusChanged, this, &SystemUpdateCacheView::updateRows);
    connect(vm_, &SystemUpdateCacheVM::preparingDeletionChanged, this, &SystemUpdateCacheView::updateBottom);
    connect(vm_, &SystemUpdateCacheVM::deletionReady, this, &SystemUpdateCacheView::presentSheet);
    // The list's focus follows every change of what it shows.
    for (auto signal : {&SystemUpdateCacheVM::queryChanged, &SystemUpdateCacheVM::sortKeyChanged,
                        &SystemUpdateCacheVM::ascendingChanged, &SystemUpdateCacheVM::leftSelectionChanged})
        connect(vm_, signal, this, [this] {
            // The landing and scanning stages show no list, so there is no focus to move.
            if (vm_->stage() == Stage::results || vm_->stage() == Stage::empty)
                vm_->ensureFocus();
        });
    connect(vm_, &SystemUpdateCacheVM::leftSelectionChanged, this, &SystemUpdateCacheView::updateSidebar);
    connect(vm_, &SystemUpdateCacheVM::queryChanged, this, [this] { ui::showQuery(search_, *vm_); });

    // Signals report only changes, so the starting state has to be pulled once by hand.
    updateStage();
    updateProgress();
    updateSidebar();
    updateVisibleList();
}

SystemUpdateCacheView::~SystemUpdateCacheView() = default;

QWidget* SystemUpdateCacheView::buildTopBar() {
    const ui::ModulePageHeader h = ui::makeModulePageHeader(QStringLiteral("System Update Cache"), vm_->sortKey(), vm_->isAscending(),
                                                            [this] { goBack(); }, 12);
    searchSort_ = h.searchAndSort;
    search_ = h.searchBar;
    sort_ = h.sortMenu;
    refreshButton_ = h.refreshButton;
    ui::driveSearchAndSort(search_, sort_, vm_);
    // Carries the model's sort order back to the menu, so a change made elsewhere shows there too.
    for (auto signal : {&SystemUpdateCacheVM::sortKeyChanged, &SystemUpdateCacheVM::ascendingChanged})
        connect(vm_, signal, this, [this] { ui::showSortOrder(sort_, *vm_); });
    connect(refreshButton_, &QAbstractButton::clicked, this, &SystemUpdateCacheView::refresh);
    return h.row;
}

QWidget* SystemUpdateCacheView::buildAccessCard() {
    QVBoxLayout* column = nullptr;
    QWidget* w = ui::centredColumn(16, column);
    column->addStretch(1);
    column->addWidget(new SymbolView(QStringLiteral("externaldrive.badge.checkmark"), 44, w), 0, Qt::AlignHCenter);
    auto* heading = new QLabel(QStringLiteral("Disk Access Required"), w);
    heading->setFont(ui::kitFont(this, 0, QFont::DemiBold));
    column->addWidget(heading, 0, Qt::AlignHCenter);
    auto* body = new ui::WrappingLabel(
        QStringLiteral("Grant access to the root directory \u201c/\u201d to scan update caches and install logs."), w);
    body->setTextFormat(Qt::PlainText);
    body->setFont(ui::scaledFont(this, 10));
    body->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    body->setMaximumWidth(520);
    body->setMinimumWrapWidth(360);
    ui::setSecondaryText(body);
    column->addWidget(body, 0, Qt::AlignHCenter);
    auto* grant = new ui::HoverButton(HoverButtonVisualPreset::accent, QStringLiteral("Grant Root Access\u2026"), w);
    connect(grant, &QAbstractButton::clicked, this, &SystemUpdateCacheView::grantAccess);
    // Return runs the card's button while the card is on screen.
    ui::clickOnReturn(w, grant);
    column->addWidget(grant, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return w;
}

QWidget* SystemUpdateCacheView::buildScanningView() {
    auto* w = new ui::ScanProgressColumn;
    scanningTitle_ = w->title();
    progressBar_ = w->bar();
    // The bar counts in thousandths; updateProgress scales the model's fraction to match this
    // range.
    progressBar_->setRange(0, 1000);
    scanningPath_ = w->path();
    return w;
}

QWidget* SystemUpdateCacheView::buildEmptyView() {
    return ui::emptyStateColumn(QStringLiteral("checkmark.seal"), QStringLiteral("Nothing to clean"), ui::kitFont(this),
                                ui::rescanButton([this] { startOver(); }));
}

QWidget* SystemUpdateCacheView::buildResultsView() {
    auto* w = new QWidget;
    sidebar_ = new ui::results::ResultsSidebar(w);
    // An id that stands for no node gives an empty optional, and the click is ignored.
    connect(sidebar_, &ui::results::ResultsSidebar::rowClicked, this, [this](const QString& id) {
        if (const auto node = suLeftNodeFromID(id))
            selectNode(*node);
    });
    QHBoxLayout* row = ui::results::sidebarRow(w, sidebar_);

    listColumn_ = new QWidget;
    auto* column = new QVBoxLayout(listColumn_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new ui::results::ResultsHeader(
        kAdvice,
        {SelectMenuCheckbox::Item(QStringLiteral("Select All"), [this] { vm_->selectAllVisible(); }),
         SelectMenuCheckbox::Item(QStringLiteral("Deselect All"), [this] { vm_->deselectAllVisible(); })},
        ui::results::ResultsHeader::CaptionLayout::wrappedLeading, 720, listColumn_);
    list_ = new ui::results::ResultsListView(listColumn_);

    ui::results::ResultsSource source;
    // The list reads the page's copy of the visible items: the model's own
    // list may already be newer than the rows the list view knows of.
    source.count = [this] { return static_cast<int>(shown_.size()); };
    // Path and name come from the shown_ copy, while size text, check mark and focus are read from
    // the model at the time of the call. That is why updateRows can get by with a refresh instead
    // of a reset. The index must lie within shown_.
    source.row = [this](int i) {
        const UpdateTarget& t = shown_.at(i);
        ResultRow r;
        r.key = keyOf(t.id);
        r.path = t.pathString();
        r.name = t.fileName();
        r.subline = t.parentPath();
        r.sizeText = vm_->sizeText(t);
        r.checked = vm_->isSelected(t.id);
        // With nothing focused the optional is empty and compares unequal to every id, so no row
        // is active.
        r.active = vm_->focusedID() == t.id;
        return r;
    };
    source.indexOfKey = [this](const QString& key) { return rowOfKey_.value(key, -1); };
    model_ = new ui::results::ResultsListModel(source, this);
    list_->setResultsModel(model_);
    ui::results::ResultsListLayout layout;
    layout.showsDate = false;
    layout.sizeWidth = 120;
    list_->setResultsLayout(layout);
    connect(list_, &ui::results::ResultsListView::rowClicked, this,
            [this](int, const QString& key) { rowClicked(key); });
    // The key is looked up again rather than kept as a pointer, so a toggle for a row that has
    // left the list does nothing.
    connect(list_, &ui::results::ResultsListView::checkToggled, this, [this](int, const QString& key, bool on) {
        if (const UpdateTarget* t = visibleItemForKey(key))
            vm_->setSelected(t->id, on);
    });
    // Covers rows that requestVisibleSizes does not ask for, such as those brought in by a changed
    // search, which is not part of its key.
    connect(list_, &ui::results::ResultsListView::rowsAppeared, this, [this](const QStringList& keys) {
        for (const QString& key : keys)
            if (const UpdateTarget* t = visibleItemForKey(key))
                vm_->ensureSize(*t);
    });

    column->addWidget(header_);
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, listColumn_));
    column->addWidget(list_, 1);
    // Swaps the whole list column, header included, for a short text when the search or node
    // leaves no rows. This is separate from the empty stage.
    listPane_ = new ui::results::ListOrEmpty(listColumn_, QStringLiteral("No items"), w);
    row->addWidget(listPane_, 1);
    return w;
}

QWidget* SystemUpdateCacheView::buildBottom() {
    bottom_ = new QWidget;
    auto* column = new QVBoxLayout(bottom_);
    column->setContentsMargins(0, 0, 0, 0);
    selectionBar_ = new SelectionBar(BarModule::systemUpdateCache, true, [this] { deleteSelection(); }, bottom_);
    preparing_ = new QWidget(bottom_);
    auto* row = new QHBoxLayout(preparing_);
    row->setContentsMargins(0, 0, 0, 0);
    auto* busy = new QProgressBar(preparing_);
    // An equal minimum and maximum of 0 makes Qt show a busy indicator without a percentage.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(120);
    auto* text = new QLabel(QStringLiteral("Measuring the selected items\u2026"), preparing_);
    text->setFont(ui::kitFont(this));
    row->addWidget(busy);
    row->addWidget(text);
    row->addStretch(1);
    row->addWidget(new CancelButton(QStringLiteral("Cancel"), [this] { vm_->cancelPreparingDeletion(); }, preparing_));
    column->addWidget(selectionBar_);
    column->addWidget(preparing_);
    // The height is fixed to the taller of the two, so swapping the selection bar for the busy row
    // does not shift the page: hints of 52 and 30 give 52 for both.
    bottom_->setFixedHeight(std::max(selectionBar_->sizeHint().height(), preparing_->sizeHint().height()));
    return bottom_;
}

// ---- state to widgets -------------------------------------------------------

QWidget* SystemUpdateCacheView::currentStageView() const { return stack_->currentWidget(); }

void SystemUpdateCacheView::updateStage() {
    stack_->show(vm_->stage());
    searchSort_->setVisible(vm_->stage() == Stage::results);
    // A stalled scan may be replaced by a new one.
    refreshButton_->setEnabled(vm_->stage() != Stage::scanning || vm_->isStalled());
    // The bottom bar and the size requests both depend on the stage. Passing through here on
    // leaving the results also clears the record of sizes asked for.
    updateBottom();
    requestVisibleSizes();
}

void SystemUpdateCacheView::updateProgress() {
    scanningTitle_->setText(vm_->isStalled() ? QStringLiteral("Still scanning\u2026")
                                             : QStringLiteral("Finding system update files\u2026"));
    // Rounded to the nearest step: a fraction of 0.4375 gives 437.5 and shows as 438.
    progressBar_->setValue(int(std::lround(vm_->progressFraction() * 1000)));
    scanningPath_->setFullText(vm_->currentPath());
}

QString SystemUpdateCacheView::scanningPathText() const { return scanningPath_->fullText(); }

void SystemUpdateCacheView::updateSidebar() {
    // Rows come and go with their sizes: the column is rebuilt only when the
    // listed nodes change.
    QStringList listed{nodeID(SUCLeftNode::all)};
    // A kind without a size text is left out, while the row for all items is listed in every case.
    for (SUCLeftNode n : suKindNodes)
        if (vm_->nodeSizeText(n))
            listed.append(nodeID(n));
    const QString layoutKey = listed.join(QLatin1Char('|'));
    if (layoutKey != sidebarLayoutKey_) {
        sidebarLayoutKey_ = layoutKey;
        sidebar_->clear();
        sidebar_->addRow(nodeID(SUCLeftNode::all), QStringLiteral("All Items"),
                         ui::results::SidebarRow::Emphasis::headline);
        sidebar_->addCaption(QStringLiteral("Categories"), 8);
        // The kind is dereferenced unchecked, so suKindNodes may hold only nodes for which
        // kindOfNode gives a value.
        for (SUCLeftNode n : suKindNodes)
            if (listed.contains(nodeID(n)))
                sidebar_->addRow(nodeID(n), rawValue(*kindOfNode(n)));
    }
    // Texts are set on every call, since sizes can change while the set of rows stays the same.
    // The ids were made by nodeID above, and suLeftNodeFromID must be able to turn each one back.
    for (const QString& id : listed)
        if (auto* r = sidebar_->row(id))
            r->setTrailingText(vm_->nodeSizeText(*suLeftNodeFromID(id)));
    // Done last, so that the mark lands on the rows just rebuilt.
    sidebar_->setActiveId(nodeID(vm_->leftSelection()));
}

// Takes over the model's current visible list. The copy and the key index must both be complete
// before the reset, because the list model reads its rows through them. With three items the keys
// map to 0, 1 and 2.
void SystemUpdateCacheView::updateVisibleList() {
    rowOfKey_.clear();
    shown_ = vm_->visibleItems();
    const auto& visible = shown_;
    rowOfKey_.reserve(visible.size());
    for (qsizetype i = 0; i < visible.size(); ++i)
        rowOfKey_.insert(keyOf(visible.at(i).id), static_cast<int>(i));
    model_->reset();
    listPane_->showList(!visible.isEmpty());
    // Gives the first row the focus when none is set. It comes after the reset because the focus
    // signal refreshes the rows.
    if (!visible.isEmpty() && !vm_->focusedID() && vm_->stage() == Stage::results)
        vm_->setFocusedID(visible.front().id);
    updateSelection();
    updateBottom();
    requestVisibleSizes();
}

// Asks for the sizes of all visible items, but once per pair of node and item count, as it is
// called on every stage and list change. With 40 items under one node the first call asks and the
// next returns early; after 3 are removed the count is 37 and it asks again.
void SystemUpdateCacheView::requestVisibleSizes() {
    if (vm_->stage() != Stage::results) {
        // Forgetting the pair outside the results lets a later scan with the same node and count
        // ask anew.
        sizesAskedFor_.reset();
        return;
    }
    // When the results are first shown, and whenever the node or the number
    // of items changes.
    const std::pair<SUCLeftNode, qsizetype> key{vm_->leftSelection(), vm_->items().size()};
    if (sizesAskedFor_ == key)
        return;
    sizesAskedFor_ = key;
    // A copy, not a reference: the model's list is a cache that can be recomputed, and the loop
    // must keep to one list whatever ensureSize sets off.
    const QList<UpdateTarget> visible = vm_->visibleItems();
    for (const UpdateTarget& t : visible)
        vm_->ensureSize(t);
}

void SystemUpdateCacheView::updateRows() { model_->refresh(); }

// The header's check box reflects only visible items, while the bar counts the whole selection,
// including items hidden by the search or node. With 5 visible, 2 of them selected and 3 more
// selected but hidden, the header gets 5 and 2, and the bar 5.
void SystemUpdateCacheView::updateSelection() {
    const auto& visible = vm_->visibleItems();
    qint64 selectedVisible = 0;
    for (const UpdateTarget& t : visible)
        if (vm_->isSelected(t.id))
            ++selectedVisible;
    header_->setState(SelectMenuCheckbox::visualState(qint64(visible.size()), selectedVisible));
    selectionBar_->setSelection(vm_->selectedIDs().size(), vm_->selectedBytes());
}

void SystemUpdateCacheView::updateBottom() {
    const bool shown = vm_->stage() == Stage::results && !vm_->visibleItems().isEmpty();
    bottom_->setVisible(shown);
    selectionBar_->setVisible(!vm_->isPreparingDeletion());
    preparing_->setVisible(vm_->isPreparingDeletion());
}

// Tests the explicit hidden flag, so the answer does not depend on the page itself being on
// screen.
bool SystemUpdateCacheView::bottomBarShown() const { return !bottom_->isHidden(); }

QWidget* SystemUpdateCacheView::selectionBar() const { return selectionBar_; }

QString SystemUpdateCacheView::selectionSummary() const {
    return selectionBar_->countText() + selectionBar_->bytesText();
}

bool SystemUpdateCacheView::listShowsNoItems() const { return listPane_->showsEmpty(); }

// The pointer leads into shown_ and holds only until updateVisibleList replaces that list; an
// unknown key gives null.
const UpdateTarget* SystemUpdateCacheView::visibleItemForKey(const QString& key) const {
    const int row = rowOfKey_.value(key, -1);
    if (row < 0 || row >= shown_.size())
        return nullptr;
    return &shown_.at(row);
}

// ---- actions ----------------------------------------------------------------

void SystemUpdateCacheView::rowClicked(const QString& key) {
    const UpdateTarget* t = visibleItemForKey(key);
    if (!t)
        return;
    vm_->setFocusedID(t->id);
    list_->scrollToKey(key);
}

void SystemUpdateCacheView::goBack() {
    if (options_.onBack)
        options_.onBack();
}

void SystemUpdateCacheView::refresh() {
    if (options_.playScanSound)
        options_.playScanSound();
    vm_->refresh();
}

void SystemUpdateCacheView::grantAccess() {
    if (options_.playScanSound)
        options_.playScanSound();
    vm_->requestScan();
}

void SystemUpdateCacheView::startOver() {
    if (options_.playScanSound)
        options_.playScanSound();
    vm_->beginScan();
}

void SystemUpdateCacheView::selectNode(SUCLeftNode node) { vm_->setLeftSelection(node); }

// Only starts the preparation. The sheet opens from deletionReady, which may come later if sizes
// must first be measured, so presentSheet checks again for an open sheet.
void SystemUpdateCacheView::deleteSelection() {
    if (isDeletionSheetOpen())
        return;
    vm_->prepareDeletion();
}

void SystemUpdateCacheView::presentSheet(const QList<UpdateDeletionItem>& items) {
    if (items.isEmpty() || isDeletionSheetOpen())
        return;
    // Marks the sheet as open and yields the action that has to run when it closes.
    std::function<void()> onClose = sheetState_.open();
    // The callback may run after the page is gone; the guarded pointer is then null and the report
    // is dropped.
    const QPointer<SystemUpdateCacheView> self(this);
    auto onFinalized = [self](const QList<QByteArray>& done) {
        // The sheet may report the same run twice: removing is idempotent.
        if (self)
            self->vm_->removeDeleted(done);
    };
    // A presenter from the options replaces the built-in sheet and gets the same two callbacks.
    // sheet_ is not set on this path.
    if (options_.presentDeletion) {
        options_.presentDeletion(this, items, onFinalized, onClose);
        return;
    }
    sheet_ = presentDeletionSheet(this, items, onFinalized, onClose);
}

QDialog* presentDeletionSheet(QWidget* page, const QList<UpdateDeletionItem>& items,
                              std::function<void(const QList<QByteArray>& donePaths)> onFinalized,
                              std::function<void()> onClose) {
    return deletion::presentReviewSheet(page, BarModule::systemUpdateCache, deletion::deletionItemInits(items),
                                        std::move(onFinalized), std::move(onClose));
}

// With a presenter from the options there is no sheet_ to look at, so the open mark alone decides
// and lasts until the close action runs.
bool SystemUpdateCacheView::isDeletionSheetOpen() const {
    // A sheet that went away without its close action no longer counts.
    return sheetState_.isOpen() && (options_.presentDeletion || sheet_);
}

// Runs each time the page is shown, so access is asked for again on a later showing while the
// stage is still landing.
void SystemUpdateCacheView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (vm_->stage() == Stage::landing)
        vm_->requestScan();
}

// The page is returned without a parent, so the caller has to take ownership. No presenter is set,
// which leaves deletion to the built-in sheet.
QWidget* buildSystemUpdateCachePage(const ModulePageContext& context) {
    SystemUpdateCacheView::Options options;
    options.onBack = context.onBack;
    options.playScanSound = [] { playSound(SoundCue::scanStarted); };
    return new SystemUpdateCacheView(std::move(options));
}
