/*
 * Builds the Trash page and keeps its widgets in step with a TrashCleanupVM. The build functions
 * make the widgets once, and the constructor then ties each view model signal to an update
 * function that reads the current state back and pushes it into them. User actions go the other
 * way: clicks call setters on the view model, and the page redraws only when a signal answers.
 * List rows are not stored here but made on request from visibleItems(), and they are named by
 * entry id, so a key is resolved again each time it is used. The first scan starts when the page
 * is first shown, not when it is built.
 */
#include "features/trash/TrashCleanupView.h"

#include "deletion/ReviewSheet.h"
#include "deletion/SelectionBar.h"
#include "platform/FullDiskAccess.h"
#include "platform/MainThread.h"
#include "platform/WorkPool.h"
#include "ui/FileIcons.h"
#include "ui/GradientDivider.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PageScaffold.h"
#include "ui/PagePieces.h"
#include "ui/PlainText.h"
#include "ui/SearchBar.h"
#include "ui/SettingsLinks.h"
#include "ui/SheetChrome.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"
#include "ui/results/ChipsBar.h"
#include "ui/results/ResultsHeader.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cmath>

using ui::results::ResultRow;

using ui::MiddleElidedLabel;
using ui::SymbolView;
using ui::centredColumn;

namespace {

// The list knows an entry by this string. QUuid::fromString reads the form without braces, so
// entryForKey() and the model's indexOfKey can turn a key back into the id.
QString keyOf(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

}  // namespace

TrashCleanupView::TrashCleanupView(Options options, TrashCleanupServices services, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    // The view model comes first because the build functions below already read it: buildTopBar()
    // asks for the sort key and direction. Being a child of the page, it is deleted with it.
    vm_ = new TrashCleanupVM(std::move(services), this);
    handlers_ = new TrashCleanupChangeHandlers(vm_, this);

    // The screens are built before any signal is connected, since the update functions use the
    // widget pointers these calls fill in without checking them for null.
    stack_ = new ui::ScreenStack;
    stack_->add(Screen::scanning, buildScanningView());
    stack_->add(Screen::fullDiskAccessPrompt, buildPrompt());
    stack_->add(Screen::empty, buildEmptyState());
    stack_->add(Screen::results, buildResultsLayout());

    selectionBar_ = new SelectionBar(BarModule::trash, true, [this] { openDeletionSheet(); });
    // buildTopBar() runs inside this call and sets searchSort_ and refreshButton_, which
    // updateStage() needs at the end of the constructor.
    PageScaffold::fill(this, buildTopBar(), stack_, selectionBar_);
    setMinimumSize(800, 600);
    // Every row draws a file-type icon: the theme is read while the page has
    // nothing else to do, not on the turn that paints the first results. Its
    // first draw would load every image decoder plugin on the GUI thread, ten
    // milliseconds and more: a worker loads them first.
    platform::workPool()->start([] {
        ui::prepareIconDrawing();
        // Neither lambda captures the page, so closing it while the worker still runs leaves no
        // dangling pointer behind.
        platform::MainThread::post(nullptr, [] { ui::prepareIconTheme(); });
    });

    // A new scan brings a new set of entries, so the texts cached for the previous ones are
    // dropped as it starts rather than kept until the cache fills.
    connect(vm_, &TrashCleanupVM::stageChanged, this, [this] {
        if (vm_->stage() == TrashCleanupVM::Stage::scanning)
            dateTexts_.clear();
        updateStage();
    });
    // Access is part of the choice of screen: in the landing and empty stages screen() also reads
    // rootAuthorized(), so the screen can change while the stage stays the same.
    connect(vm_, &TrashCleanupVM::accessChanged, this, &TrashCleanupView::updateStage);
    connect(vm_, &TrashCleanupVM::progressChanged, this, &TrashCleanupView::updateProgress);
    connect(vm_, &TrashCleanupVM::domainsChanged, this, &TrashCleanupView::rebuildSidebar);
    // New byte totals only change the text at the end of the sidebar rows, so the rows are kept
    // and not rebuilt.
    connect(vm_, &TrashCleanupVM::leftBytesChanged, this, &TrashCleanupView::updateSidebarState);
    // The chosen location decides both which sidebar row is active and whether the right pane
    // shows the list or the access prompt.
    connect(vm_, &TrashCleanupVM::leftSelectionChanged, this, [this] {
        updateSidebarState();
        updateRightPane();
    });
    connect(vm_, &TrashCleanupVM::itemsChanged, this, &TrashCleanupView::updateRightPane);
    connect(vm_, &TrashCleanupVM::visibleItemsChanged, this, &TrashCleanupView::updateVisibleList);
    connect(vm_, &TrashCleanupVM::chipCountsChanged, this, &TrashCleanupView::updateChips);
    connect(vm_, &TrashCleanupVM::fileCategoryChanged, this, &TrashCleanupView::updateChips);
    // A changed selection shows in three places: the row checkboxes, the header checkbox and the
    // selection bar.
    connect(vm_, &TrashCleanupVM::selectionChanged, this, [this] {
        updateRows();
        updateSelectionSummary();
    });
    // Focus only changes which row is active, so the counts and totals are left alone.
    connect(vm_, &TrashCleanupVM::focusChanged, this, &TrashCleanupView::updateRows);
    // A size that lands changes its row's text and, when the entry is selected, the byte total in
    // the selection bar.
    connect(vm_, &TrashCleanupVM::sizesChanged, this, [this] {
        updateRows();
        updateSelectionSummary();
    });
    connect(vm_, &TrashCleanupVM::previewChanged, this, &TrashCleanupView::updatePreview);
    connect(vm_, &TrashCleanupVM::queryChanged, this, [this] { ui::showQuery(search_, *vm_); });

    // The signals report changes only, so the starting state is put into the widgets by hand. No
    // scan is running yet; showEvent() asks for the first one.
    updateStage();
    updateProgress();
    updateSelectionSummary();
}

TrashCleanupView::~TrashCleanupView() = default;

QWidget* TrashCleanupView::buildTopBar() {
    const ui::ModulePageHeader h = ui::makeModulePageHeader(QStringLiteral("Trash Bin"), vm_->sortKey(), vm_->isAscending(),
                                                            [this] { goBack(); });
    searchSort_ = h.searchAndSort;
    search_ = h.searchBar;
    sort_ = h.sortMenu;
    refreshButton_ = h.refreshButton;
    ui::driveSearchAndSort(search_, sort_, vm_);
    // The loop works because both signals have the same signature and so share one member pointer
    // type. A signal with other parameters would need its own connect.
    for (auto signal : {&TrashCleanupVM::sortKeyChanged, &TrashCleanupVM::ascendingChanged})
        connect(vm_, signal, this, [this] { ui::showSortOrder(sort_, *vm_); });
    connect(refreshButton_, &QAbstractButton::clicked, this, &TrashCleanupView::refresh);
    topBar_ = h.row;
    return topBar_;
}

QWidget* TrashCleanupView::buildScanningView() {
    auto* w = new ui::ScanProgressColumn(QStringLiteral("Analyzing Trash\u2026"));
    progressBar_ = w->bar();
    // The range matches progressPercent(), which gives whole percents.
    progressBar_->setRange(0, 100);
    scanningPath_ = w->path();
    w->addCancelButton([this] { cancelScanning(); });
    return w;
}

// Called twice, for the full-page prompt and for the one in the right pane, so two sets of these
// widgets exist, with the same object names. That is why no member keeps a pointer to anything
// made here.
QWidget* TrashCleanupView::buildPrompt() {
    // Fixed at compile time for the platform. It picks the heading, the message and the button
    // label together, so the advice about System Settings is shown only where the system has such
    // a grant, and the advice about folder owners and permissions elsewhere.
    constexpr bool hasGrant = platform::FullDiskAccess::systemHasGrant();
    QVBoxLayout* column = nullptr;
    QWidget* w = centredColumn(12, column);
    column->addStretch(1);
    column->addWidget(new SymbolView(QStringLiteral("externaldrive.badge.checkmark"), 44, w), 0, Qt::AlignHCenter);
    auto* heading = new QLabel(hasGrant ? QStringLiteral("Full Disk Access Required")
                                        : QStringLiteral("This Trash Location Cannot Be Read"),
                               w);
    heading->setFont(ui::kitFont(this, 0, QFont::DemiBold));
    column->addWidget(heading, 0, Qt::AlignHCenter);
    const QString message =
        hasGrant ? QStringLiteral(
                       "Tarnwick needs Full Disk Access to read the system Trash. Without it, some Trash locations may "
                       "appear empty.\n\nThis access is used only for local scanning on this computer. Tarnwick does "
                       "not upload, share, or modify your files, and you can revoke this permission at any time in "
                       "System Settings.\n\nEnable Full Disk Access for Tarnwick in System Settings \u2192 Privacy & "
                       "Security \u2192 Full Disk Access, then quit and reopen Tarnwick and try again.")
                 : QStringLiteral(
                       "Your account cannot read this Trash location, so what it holds cannot be listed: its folder "
                       "belongs to another user, or its permissions keep your account out.\n\nThe folder's owner can "
                       "empty it, or let your account read it by changing the folder's owner or permissions (for "
                       "example with chown or chmod). Then refresh to try again.");
    auto* body = new ui::WrappingLabel(message, w);
    body->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    body->setMaximumWidth(560);
    body->setMinimumWrapWidth(360);
    body->fixToWidth(560);
    body->setTextFormat(Qt::PlainText);
    ui::setSecondaryText(body);
    column->addWidget(body, 0, Qt::AlignHCenter);
    // The button is offered only where the desktop has the settings to open.
    const QString missing = ui::missingSettingsPanelReason(platform::SettingsPanel::fullDiskAccess);
    if (missing.isEmpty()) {
        auto* open = new ui::HoverButton(HoverButtonVisualPreset::accent,
                                         hasGrant ? QStringLiteral("Open Full Disk Access Settings")
                                                  : QStringLiteral("Open Privacy Settings"),
                                         w);
        open->setObjectName(QStringLiteral("openAccessSettings"));
        connect(open, &QAbstractButton::clicked, open,
                [open] { ui::openSettingsPanel(open, platform::SettingsPanel::fullDiskAccess); });
        // Return runs the prompt's button while the prompt is on screen.
        ui::clickOnReturn(w, open);
        column->addWidget(open, 0, Qt::AlignHCenter);
    } else {
        // With no settings panel to open, the text saying why takes the place of the button.
        auto* reason = new ui::WrappingLabel(missing, w);
        reason->setObjectName(QStringLiteral("noAccessSettings"));
        reason->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        reason->setMaximumWidth(560);
        reason->setMinimumWrapWidth(360);
        reason->fixToWidth(560);
        reason->setTextFormat(Qt::PlainText);
        reason->setFont(ui::kitFont(this, -1));
        ui::setSecondaryText(reason);
        column->addWidget(reason, 0, Qt::AlignHCenter);
    }
    column->addStretch(1);
    return w;
}

QWidget* TrashCleanupView::buildEmptyState() {
    return ui::emptyStateColumn(
        QStringLiteral("checkmark.seal"), QStringLiteral("Nothing in Trash"), ui::kitFont(this),
        ui::rescanButton([this] { refresh(); }));
}

QWidget* TrashCleanupView::buildResultsLayout() {
    auto* w = new QWidget;
    sidebar_ = new ui::results::ResultsSidebar(w);
    // The id "all" is the one rebuildSidebar() gives the first row. Other ids are compared with
    // the current domains, and one that matches none leaves the selection as it is.
    connect(sidebar_, &ui::results::ResultsSidebar::rowClicked, this, [this](const QString& id) {
        if (id == QLatin1String("all"))
            selectNode(TrashLeftNode::all());
        else
            for (const auto& d : vm_->leftDomains())
                if (d.node.id() == id)
                    selectNode(d.node);
    });
    QHBoxLayout* row = ui::results::sidebarRow(w, sidebar_);

    // Holds two pages, the list and the access prompt. The sidebar stays usable beside the prompt,
    // so a location that cannot be read does not block the others.
    rightPane_ = new QStackedWidget(w);
    row->addWidget(rightPane_, 1);

    rightList_ = new QWidget;
    auto* column = new QVBoxLayout(rightList_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    chips_ = new ui::results::ChipsBar(rightList_);
    // Chips carry the category's raw value as their id, as set in updateChips(). An id that maps
    // to no category is ignored.
    connect(chips_, &ui::results::ChipsBar::chipClicked, this, [this](const QString& id) {
        if (auto c = trashFileCategoryFromRawValue(id))
            vm_->setFileCategory(*c);
    });
    chipsDivider_ = new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, rightList_);
    header_ = new ui::results::ResultsHeader(
        QStringLiteral("Items currently in the system Trash."),
        {SelectMenuCheckbox::Item(QStringLiteral("Select All"), [this] { vm_->selectAllVisible(); }),
         SelectMenuCheckbox::Item(QStringLiteral("Deselect All"), [this] { vm_->clearSelection(); })},
        rightList_);
    list_ = new ui::results::ResultsListView;
    // Each re-sort by a landed folder size places the rows again.
    list_->placeRowsInBatches();
    listStack_ = new ui::results::ListOrEmpty(list_, QStringLiteral("No matches"), rightList_);

    ui::results::ResultsSource source;
    // The model counts rows in int while the list's size is a qsizetype, hence the cast.
    source.count = [this] { return static_cast<int>(vm_->visibleItems().size()); };
    // A row is put together from the view model's state at the moment it is asked for. Nothing but
    // the date text is cached on this side, so after a change of selection, focus or size it is
    // enough to have the rows read again.
    source.row = [this](int i) {
        const TrashEntry& e = vm_->visibleItems().at(i);
        ResultRow r;
        r.key = keyOf(e.id);
        r.path = e.path();
        r.name = e.displayName;
        r.subline = e.subline();
        r.dateText = dateTextOf(e);
        r.sizeText = vm_->sizeText(e);
        r.checked = vm_->isSelected(e.id);
        r.active = vm_->focusedID() == e.id;
        ui::results::markInUse(r, e.inUse);
        return r;
    };
    // The reverse lookup of keyOf(), so that the model can find where an entry stands now after a
    // sort or a filter change.
    source.indexOfKey = [this](const QString& key) { return vm_->visibleIndexOf(QUuid::fromString(key)); };
    model_ = new ui::results::ResultsListModel(source, this);
    list_->setResultsModel(model_);
    ui::results::ResultsListLayout layout;
    layout.dateWidth = 160;
    layout.sizeWidth = 110;
    list_->setResultsLayout(layout);
    // The handler takes the key and drops the row number: the key still means the same entry if
    // the order has changed in between.
    connect(list_, &ui::results::ResultsListView::rowClicked, this,
            [this](int, const QString& key) { rowClicked(key); });
    // If the entry is no longer visible the lookup gives null and the toggle is dropped.
    connect(list_, &ui::results::ResultsListView::checkToggled, this, [this](int, const QString& key, bool on) {
        if (const TrashEntry* e = entryForKey(key))
            vm_->setSelected(e->id, on);
    });
    // The page asks for sizes as rows come into view, not for the whole list at once. The results
    // come back through sizesChanged, which redraws the rows.
    connect(list_, &ui::results::ResultsListView::rowsAppeared, this, [this](const QStringList& keys) {
        for (const QString& key : keys)
            if (const TrashEntry* e = entryForKey(key))
                vm_->ensureSize(*e);
    });
    // The list does not keep the closed state to itself: clearing the URL in the view model leads
    // back through previewChanged to updatePreview(), so the two agree.
    connect(list_, &ui::results::ResultsListView::previewDismissed, this,
            [this] { vm_->setPreviewURL(std::nullopt); });

    column->addWidget(chips_);
    column->addWidget(chipsDivider_);
    column->addWidget(header_);
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, rightList_));
    // The stretch of 1 gives all spare height to the list; the bars above keep their own height.
    column->addWidget(listStack_, 1);

    QVBoxLayout* promptColumn = nullptr;
    rightPrompt_ = centredColumn(12, promptColumn);
    // A second prompt, separate from the one in the screen stack, because a widget can have only
    // one parent.
    promptColumn->addWidget(buildPrompt());
    rightPane_->addWidget(rightList_);
    rightPane_->addWidget(rightPrompt_);
    return w;
}

// ---- state to widgets -------------------------------------------------------

TrashCleanupView::Screen TrashCleanupView::screen() const {
    // A stage alone does not settle the screen. Without access to the root Trash, "empty" may only
    // mean that nothing could be read, so the access prompt is shown instead of "Nothing in
    // Trash"; the landing stage follows the same rule.
    switch (vm_->stage()) {
    case TrashCleanupVM::Stage::landing:
        return vm_->rootAuthorized() ? Screen::scanning : Screen::fullDiskAccessPrompt;
    case TrashCleanupVM::Stage::scanning:
        return Screen::scanning;
    case TrashCleanupVM::Stage::results:
        return Screen::results;
    case TrashCleanupVM::Stage::empty:
        return vm_->rootAuthorized() ? Screen::empty : Screen::fullDiskAccessPrompt;
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // that checks enum switches can point out a newly added stage.
    return Screen::scanning;
}

void TrashCleanupView::updateStage() {
    // Each widget shown or hidden lays the whole window out at once (the
    // results' first showing did it three times, a few milliseconds each):
    // the page's layout is held while they change, then laid out once.
    QLayout* pageLayout = layout();
    // Remembers whether the layout was enabled, so that a layout somebody else has already
    // switched off is not switched on again at the end.
    const bool held = pageLayout && pageLayout->isEnabled();
    if (held)
        pageLayout->setEnabled(false);
    stack_->show(screen());
    const bool results = vm_->stage() == TrashCleanupVM::Stage::results;
    searchSort_->setVisible(results);
    selectionBar_->setVisible(results);
    // Disabled during a scan, so the button cannot ask for a second one while the first still
    // runs.
    refreshButton_->setEnabled(vm_->stage() != TrashCleanupVM::Stage::scanning);
    updateRightPane();
    if (held) {
        // Enabling has to come before activate(), because QLayout::activate() does nothing on a
        // disabled layout.
        pageLayout->setEnabled(true);
        pageLayout->activate();
    }
}

// Expects a fraction from 0 to 1. For example 0.125 becomes 12.5 and rounds to 13, 0.004 rounds to
// 0 and is raised to 1, and 1.2 becomes 120 and is cut to 100. The bar is therefore never quite
// empty on the scanning screen.
int TrashCleanupView::progressPercent(double progress) {
    const double scaled = std::round(progress * 100);  // halves away from zero
    return static_cast<int>(std::clamp(scaled, 1.0, 100.0));
}

void TrashCleanupView::updateProgress() {
    // The path line below shows "Preparing…" as long as the scan has not named a path. Its cast is
    // unchecked, so buildScanningView() must keep storing a MiddleElidedLabel in scanningPath_.
    progressBar_->setValue(progressPercent(vm_->progress()));
    static_cast<MiddleElidedLabel*>(scanningPath_)
        ->setFullText(vm_->currentPath().isEmpty() ? QStringLiteral("Preparing\u2026") : vm_->currentPath());
}

void TrashCleanupView::rebuildSidebar() {
    // Clearing also loses the active mark and the byte totals, so updateSidebarState() has to
    // follow once the new rows are in place. The right pane is checked as well, since access to
    // the chosen location may differ under the new domains.
    sidebar_->clear();
    sidebar_->addRow(QStringLiteral("all"), QStringLiteral("All Items"), ui::results::SidebarRow::Emphasis::headline);
    sidebar_->addCaption(QStringLiteral("Trash Locations"), 8);
    for (const auto& d : vm_->leftDomains()) {
        // A long place is cut in its middle: two places of one name differ
        // at their start or their end. The whole title stays at hand.
        ui::results::SidebarRow* row = sidebar_->addRow(d.node.id(), d.title);
        row->setElideMode(Qt::ElideMiddle);
        row->setToolTip(ui::plainToolTip(d.title));
    }
    updateSidebarState();
    updateRightPane();
}

// Looks each row up by id and skips those that are absent, so it can run before rebuildSidebar()
// has added them.
void TrashCleanupView::updateSidebarState() {
    sidebar_->setActiveId(vm_->leftSelection().id());
    if (auto* all = sidebar_->row(QStringLiteral("all")))
        all->setTrailingText(vm_->leftBytesText(TrashLeftNode::all()));
    for (const auto& d : vm_->leftDomains())
        if (auto* r = sidebar_->row(d.node.id()))
            r->setTrailingText(vm_->leftBytesText(d.node));
}

// Offers a chip only for categories that hold something, and always for "all". A category missing
// from the counts is read as 0, so one with 3 entries gets a chip and one with none does not.
void TrashCleanupView::updateChips() {
    QList<ui::results::ChipsBar::Chip> chips;
    for (TrashFileCategory c : allTrashFileCategories)
        if (c == TrashFileCategory::all || vm_->chipCounts().value(c, 0) > 0)
            chips.append({rawValue(c), chipTitle(c)});
    chips_->setChips(chips);
    chips_->setSelectedId(rawValue(vm_->fileCategory()));
    const bool shown = chipsBarShown();
    chips_->setVisible(shown);
    chipsDivider_->setVisible(shown);
}

bool TrashCleanupView::chipsBarShown() const {
    // Hidden only when "all" is chosen and nothing is visible. Under any other category the bar
    // stays even with an empty list, because it is the way back to "all".
    return !(vm_->fileCategory() == TrashFileCategory::all && vm_->visibleItems().isEmpty());
}

void TrashCleanupView::updateRightPane() {
    rightPane_->setCurrentWidget(vm_->selectionNeedsAccess() ? rightPrompt_ : rightList_);
}

bool TrashCleanupView::rightPaneShowsPrompt() const { return rightPane_->currentWidget() == rightPrompt_; }

bool TrashCleanupView::listShowsNoMatches() const { return listStack_->showsEmpty(); }

// Runs after each change of the visible entries. The model is brought up to date first; the chips,
// the counts and the preview key all depend on the same visible list and are refreshed after it.
void TrashCleanupView::updateVisibleList() {
    const auto& visible = vm_->visibleItems();
    // A new order of the same entries (each folder size landing in a sort by
    // size) keeps every row in its place.
    if (vm_->visibleOrderOnly())
        model_->reorder();
    else
        model_->reset();
    listStack_->showList(!visible.isEmpty());
    updateChips();
    updateSelectionSummary();
    // The preview key is looked up among the visible entries, so an entry that was filtered out
    // loses its preview key here and one that came back regains it.
    updatePreview();
}

// For changes in what rows show, not in which rows there are or their order; those go through
// updateVisibleList().
void TrashCleanupView::updateRows() { model_->refresh(); }

void TrashCleanupView::updateSelectionSummary() {
    // The header compares the checked visible rows with those that can be chosen, not with all
    // visible ones: with 10 rows of which 8 can be chosen, checking those 8 compares 8 with 8. The
    // selection bar is given the size of the whole set of selected ids instead.
    header_->setState(
        SelectMenuCheckbox::visualState(qint64(vm_->choosableVisibleCount()), qint64(vm_->selectedVisibleCount())));
    selectionBar_->setSelection(vm_->selectedIDs().size(), vm_->selectedBytes());
}

// The view model names the preview by URL and the list by row key, so the first visible entry with
// that URL is looked up. With no preview, the list is given no key.
void TrashCleanupView::updatePreview() {
    const auto url = vm_->previewURL();
    list_->setPreviewKey(url ? ui::results::firstKey(
                                   vm_->visibleItems(), [&](const TrashEntry& e) { return e.url == *url; },
                                   [](const TrashEntry& e) { return keyOf(e.id); })
                             : std::nullopt);
}

// The pointer leads into visibleItems() and is good only until that list changes. Callers use it
// at once or copy the entry. Null means the key is not among the visible entries.
const TrashEntry* TrashCleanupView::entryForKey(const QString& key) const {
    const int row = vm_->visibleIndexOf(QUuid::fromString(key));
    if (row < 0 || row >= vm_->visibleItems().size())
        return nullptr;
    return &vm_->visibleItems().at(row);
}

// The reference points into the hash and can be lost at the next insert or clear, so it has to be
// copied before another call; the row source does so by assigning it to the row.
const QString& TrashCleanupView::dateTextOf(const TrashEntry& entry) {
    if (const auto it = dateTexts_.constFind(entry.id); it != dateTexts_.cend())
        return *it;
    // No single entry is aged out: when 4096 texts are kept and a new id comes, all are dropped
    // and the hash starts again with one. Texts still needed are simply formatted once more.
    if (dateTexts_.size() >= kDateTextsKept)
        dateTexts_.clear();
    return *dateTexts_.insert(entry.id, TrashCleanupVM::dateText(entry));
}

// ---- actions ----------------------------------------------------------------

void TrashCleanupView::rowClicked(const QString& key) {
    const TrashEntry* e = entryForKey(key);
    if (!e)
        return;
    // Copied because setFocusedID() sends signals, and a handler that changes the visible list
    // would leave the pointer dangling before requestPreview() uses it.
    const TrashEntry entry = *e;
    vm_->setFocusedID(entry.id);
    vm_->requestPreview(entry);
    list_->scrollToKey(key);
}

void TrashCleanupView::goBack() {
    // A running scan is stopped before leaving, so it does not go on for a page the user has left.
    if (vm_->stage() == TrashCleanupVM::Stage::scanning)
        vm_->cancelScan();
    // The default Options carry no callbacks, so each one is checked before it is called.
    if (options_.onBack)
        options_.onBack();
}

// The stage is checked because a click can still arrive when the scan has already ended; it then
// does nothing.
void TrashCleanupView::cancelScanning() {
    if (vm_->stage() == TrashCleanupVM::Stage::scanning)
        vm_->cancelScan();
}

// Serves the refresh button and the rescan button of the empty state. The automatic scan in
// showEvent() goes straight to the view model, so it makes no sound.
void TrashCleanupView::refresh() {
    if (options_.playRefreshSound)
        options_.playRefreshSound();
    vm_->startScan();
}

void TrashCleanupView::selectNode(const TrashLeftNode& node) { vm_->setLeftSelection(node); }

// The selection is taken at the moment of the call, and sheetState_ records the open sheet for
// isDeletionSheetOpen(). The presenter comes from the options, and finishDeletionSheet() is handed
// over as the member that receives the removed paths.
void TrashCleanupView::openDeletionSheet() {
    deletion::openReview(this, sheetState_, options_.presentDeletion, vm_->deletionSelection(),
                         &TrashCleanupView::finishDeletionSheet);
}

// The view model learns of the removed paths before the state is marked closed, so during that
// update isDeletionSheetOpen() still gives its earlier answer.
void TrashCleanupView::finishDeletionSheet(const QList<QByteArray>& doneURLs) {
    vm_->handleDeletionFinished(doneURLs);
    sheetState_.markClosed();
}

// The row-making lambda holds its own copy of the items, because it runs on a worker while the
// page's selection may change. The address of deleteVM_ is passed along so that the page shares
// ownership of the sheet's model.
void TrashCleanupView::presentDeletionSheet(TrashCleanupView* page, const TrashDeletionTargets& items,
                                            std::function<void(const QList<QByteArray>&)> onFinalized,
                                            std::function<void()> onClose) {
    // A long selection's rows are made from the snapshot on the sheet's worker.
    deletion::presentReviewSheet(page, BarModule::trash, items.size(), [items] { return deletionItemInits(items); },
                                 std::move(onFinalized), std::move(onClose),
                                 deletion::ReviewSheetOptions::keeping(page, &page->deleteVM_, QSize(720, 520)));
}

void TrashCleanupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the landing stage starts a scan, so hiding the page and showing it again with results
    // on screen keeps those results.
    if (vm_->stage() == TrashCleanupVM::Stage::landing)
        vm_->refreshAccessAndScan();
}

// Leaves the services at their standard set and gives the page no parent, so the caller has to
// place it in a parent or delete it.
QWidget* buildTrashCleanupPage(const ModulePageContext& context, std::function<void()> playRefreshSound) {
    TrashCleanupView::Options options;
    options.onBack = context.onBack;
    options.playRefreshSound = std::move(playRefreshSound);
    options.presentDeletion = &TrashCleanupView::presentDeletionSheet;
    return new TrashCleanupView(std::move(options));
}
