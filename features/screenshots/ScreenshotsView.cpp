/*
 * Shows the screenshots manager as one page: a top bar, a stack of four screens and a selection
 * bar, all driven by ScreenshotsVM. User actions write to the model, and its signals call the
 * update methods here, which read the state back and set the widgets. The list and the grid read
 * rows from the model through the same source, so only the layout, an open preview and a few flags
 * live in the view. Folder choice, deletion, the location write and its failure message go through
 * options_, which gets defaults where the caller gave none.
 */
#include "features/screenshots/ScreenshotsView.h"
#include "platform/WorkPool.h"
#include "ui/WindowSheets.h"

#include "deletion/SelectionBar.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/Popover.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QFileDialog>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QThreadPool>
#include <QVBoxLayout>

using ui::results::ResultRow;
using ui::results::SidebarRow;

namespace {

// The text key the rows carry in place of the id. QUuid::fromString reads this form back, which is
// how clicks and toggles find their item again.
QString keyOf(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

// Runs a modal folder dialog and returns only once it closes. A cancelled dialog gives no value,
// so callers can leave their state alone. An empty startIn leaves the starting folder to the
// dialog.
std::optional<QString> askForFolder(QWidget* page, const QString& startIn) {
    QFileDialog dialog(page);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly, true);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    if (!startIn.isEmpty())
        dialog.setDirectory(startIn);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    // selectedFiles() returns a temporary list; the path is copied into the result before that
    // list goes.
    return dialog.selectedFiles().constFirst();
}

}  // namespace

// A null vm makes the view create its own model as its child, which then goes with the view. A
// model passed in keeps its owner and must outlive the page's use of it.
ScreenshotsView::ScreenshotsView(ScreenshotsVM* vm, Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), vm_(vm ? vm : new ScreenshotsVM(ScreenshotsServices::standard(), this)) {
    handlers_ = new ScreenshotsChangeHandlers(vm_, this);
    // The defaults are filled in before any widget is built, so the actions can call these four
    // without a check. onBack and playScanSound get no default and are tested where they are used.
    if (!options_.chooseFolder)
        options_.chooseFolder = &askForFolder;
    if (!options_.presentDeletion)
        options_.presentDeletion =
            deletion::sheetPresenter<ScreenshotsView, QList<ScreenshotDeletionTarget>>(BarModule::screenshots);
    if (!options_.writeLocation)
        options_.writeLocation = [this](const QString& folder, std::function<void(bool)> done) {
            // The domain waits for its file lock: never on the GUI thread.
            const QPointer<ScreenshotsView> self(this);
            // The setting and the desktop are read here and copied into the task, so the worker
            // reads neither the model nor the view.
            const screenshots::LocationSetting setting = vm_->locationSetting();
            const screenshots::ScreenshotDesktop desktop = screenshots::ScreenshotDesktop::current();
            platform::workPool()->start([folder, done, self, setting, desktop] {
                const bool ok = screenshots::writeScreenshotLocation(setting, desktop, folder);
                // The result returns to the GUI thread before the view is looked at. The post has
                // no context object, so the QPointer decides: if the page has gone meanwhile, done
                // is not called.
                platform::MainThread::post(nullptr, [self, done, ok] {
                    if (self)
                        done(ok);
                });
            });
        };
    if (!options_.reportLocationFailure)
        options_.reportLocationFailure = [](QWidget* page) {
            // The box is on the heap and deletes itself when closed, since this function does not
            // wait for an answer.
            auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Screenshot Manager"),
                                        QStringLiteral("Could not change the screenshot location."), QMessageBox::Ok,
                                        page);
            box->setAttribute(Qt::WA_DeleteOnClose);
            ui::presentInWindow(page, box);
        };

    // The screens are built before the signals are connected and before the first updates below,
    // because those slots use the widgets without null checks.
    stack_ = new ui::ScreenStack;
    stack_->add(Screen::landing, buildLanding());
    stack_->add(Screen::scanning, buildScanning());
    stack_->add(Screen::empty, buildEmpty());
    stack_->add(Screen::results, buildResults());
    selectionBar_ = new SelectionBar(BarModule::screenshots, true, [this] { openDeleteSheet(); });
    PageScaffold::fill(this, buildTopBar(), stack_, selectionBar_);
    setMinimumSize(800, 600);

    connect(vm_, &ScreenshotsVM::stageChanged, this, &ScreenshotsView::updateStage);
    connect(vm_, &ScreenshotsVM::progressChanged, this, &ScreenshotsView::updateProgress);
    connect(vm_, &ScreenshotsVM::rootURLChanged, this, &ScreenshotsView::updateFolderLine);
    connect(vm_, &ScreenshotsVM::itemsChanged, this, &ScreenshotsView::updateSidebar);
    connect(vm_, &ScreenshotsVM::leftSelectionChanged, this,
            [this] { sidebar_->setActiveId(screenshotNodeId(vm_->leftSelection())); });
    connect(vm_, &ScreenshotsVM::visibleItemsChanged, this, &ScreenshotsView::updateVisibleList);
    // A change of the selection alters the check marks and the totals in the bar, but not which
    // rows are listed, so the models are not reset.
    connect(vm_, &ScreenshotsVM::selectionChanged, this, [this] {
        refreshRows();
        updateSelectionSummary();
    });
    connect(vm_, &ScreenshotsVM::focusChanged, this, &ScreenshotsView::refreshRows);
    // A measured size shows in three places: the row's own text, the totals of the sidebar nodes
    // and the size of the selection.
    connect(vm_, &ScreenshotsVM::sizesChanged, this, [this] {
        refreshRows();
        updateSidebar();
        updateSelectionSummary();
    });
    connect(vm_, &ScreenshotsVM::queryChanged, this, [this] {
        ui::showQuery(search_, *vm_);
        // The arrows and the space bar belong to the search field while it holds text.
        list_->setArrowKeysEnabled(vm_->query().isEmpty());
        grid_->setArrowKeysEnabled(vm_->query().isEmpty());
    });
    for (auto signal : {&ScreenshotsVM::sortKeyChanged, &ScreenshotsVM::ascendingChanged})
        connect(vm_, signal, this, [this] { ui::showSortOrder(sort_, *vm_); });

    // Signals report only later changes, so the present state is pulled once here. A model passed
    // in may already hold results from an earlier page. The sidebar uses the direct form, so its
    // totals are there without waiting for another turn of the event loop.
    updateStage();
    updateProgress();
    updateFolderLine();
    updateSidebarNow();
    updateVisibleList();
}

// Closes the preview while list_ and the grid still exist; Qt deletes the child widgets only after
// this body has run.
ScreenshotsView::~ScreenshotsView() { closePreview(); }

// ---- building -------------------------------------------------------------------------

QWidget* ScreenshotsView::buildTopBar() {
    const ui::FileToolHeader h =
        ui::makeFileToolHeader(QStringLiteral("Screenshot Manager"), [this] { goBack(); }, [this] { askStartOver(); },
                               8, 12, vm_->sortKey(), vm_->isAscending(), vm_->query());
    startOver_ = h.startOver;
    trailing_ = h.trailing.widget;
    search_ = h.trailing.searchBar;
    sort_ = h.trailing.sortMenu;
    // The header was built with the model's current sort and query; this call ties the two
    // controls to the model, and the constructor's connections bring the model's changes back to
    // them.
    ui::driveSearchAndSort(search_, sort_, vm_);
    layoutButton_ = ui::results::addGridOrListSwitch(trailing_, layoutMode_ == ScreenshotsLayoutMode::list,
                                                     [this] { toggleLayout(); });
    return h.row;
}

// Two blocks of fixed width stand in one column: the folder to scan with the scan button, held in
// the middle by stretches, and the system setting at the bottom.
QWidget* ScreenshotsView::buildLanding() {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->addStretch(1);

    auto* folderBlock = new QWidget(w);
    folderBlock->setFixedWidth(520);
    auto* block = new QVBoxLayout(folderBlock);
    block->setSizeConstraint(QLayout::SetMinimumSize);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(12);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    folderIcon_ = new QLabel(folderBlock);
    folderPath_ = new ui::MiddleElidedLabel(folderBlock);
    folderPath_->setFont(ui::kitFont(this, -1));
    auto* choose = new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), folderBlock);
    choose->setTitleShown(false);
    choose->setSymbol(QStringLiteral("folder"));
    choose->setToolTip(QStringLiteral("Choose screenshot folder"));
    connect(choose, &QAbstractButton::clicked, this, &ScreenshotsView::chooseScreenshotFolder);
    line->addStretch(1);
    line->addWidget(folderIcon_);
    line->addWidget(folderPath_, 1);
    line->addWidget(choose);
    line->addStretch(1);
    block->addLayout(line);
    auto* note = new ui::WrappingLabel(
        QStringLiteral("If this is not your screenshot save location, please choose the correct folder."), folderBlock);
    // setFixedWidth has already resized the block, so width() gives 520 here, before a layout has
    // run.
    note->setMinimumWrapWidth(folderBlock->width());
    note->setAlignment(Qt::AlignCenter);
    note->setFont(ui::scaledFont(this, 10));
    ui::setSecondaryText(note);
    block->addWidget(note);
    column->addWidget(folderBlock, 0, Qt::AlignHCenter);

    auto* scanButton = new ui::ActionButton(HoverButtonVisualPreset::accent, QStringLiteral("Scan Screenshots"),
                                            [this] { scan(); }, w);
    column->addSpacing(18);
    column->addWidget(scanButton, 0, Qt::AlignHCenter);
    // Return on this screen starts the scan, as a click on the button does.
    ui::clickOnReturn(w, scanButton);
    column->addStretch(1);

    auto* locationBlock = new QWidget(w);
    locationBlock->setFixedWidth(520);
    auto* location = new QVBoxLayout(locationBlock);
    // A centred block is asked for its height at the page's width, not its
    // own: its minimum holds the note wrapped at its own width and the button.
    location->setSizeConstraint(QLayout::SetMinimumSize);
    location->setContentsMargins(0, 0, 0, 20);
    location->setSpacing(6);
    auto* locationNote = new ui::WrappingLabel(QStringLiteral("To change where the system saves new screenshots, choose "
                                                             "a folder and Tarnwick will update the system setting."),
                                              locationBlock);
    locationNote->setMinimumWrapWidth(locationBlock->width());
    locationNote->setAlignment(Qt::AlignCenter);
    locationNote->setFont(ui::scaledFont(this, 10));
    ui::setSecondaryText(locationNote);
    auto* change = new ui::ActionButton(HoverButtonVisualPreset::standard,
                                        QStringLiteral("Change System Screenshot Location\u2026"),
                                        [this] { changeScreenshotLocation(); }, locationBlock);
    change->setFont(ui::scaledFont(this, 10));
    location->addWidget(locationNote);
    location->addWidget(change, 0, Qt::AlignHCenter);
    column->addWidget(locationBlock, 0, Qt::AlignHCenter);
    // Where no desktop setting holds the location (GNOME's tool saves to a
    // fixed folder), there is nothing to change: the control is left out.
    locationBlock->setVisible(vm_->locationSetting() != screenshots::LocationSetting::none);
    locationBlock_ = locationBlock;
    return w;
}

QWidget* ScreenshotsView::buildScanning() {
    auto* w = new ui::ScanProgressColumn(QStringLiteral("Analyzing screenshots\u2026"));
    progressBar_ = w->bar();
    // The bar counts in thousandths, because QProgressBar takes whole numbers while the model
    // reports a fraction. updateProgress must scale by the same 1000.
    progressBar_->setRange(0, 1000);
    scanningPath_ = w->path();
    w->addCancelButton([this] { cancelScan(); });
    return w;
}

QWidget* ScreenshotsView::buildEmpty() {
    QVBoxLayout* column = nullptr;
    QWidget* w = ui::emptyStateColumn(QStringLiteral("photo.on.rectangle.angled"), QStringLiteral("No screenshots found"),
                                      ui::kitFont(this), column, nullptr);
    // An empty page says where it looked: a desktop's tool may save
    // elsewhere, under names of its own.
    lookedIn_ = static_cast<ui::WrappingLabel*>(ui::centredWrappedText(QString(), ui::scaledFont(w, 11), w, true));
    lookedIn_->setObjectName(QStringLiteral("lookedIn"));
    column->addWidget(lookedIn_, 0, Qt::AlignHCenter);
    // Goes straight to the landing screen without a question, unlike the top bar's button: there
    // are no results here to lose.
    auto* again = new StartoverButton(QStringLiteral("Start Over"), [this] { vm_->setStage(ScreenshotsVM::Stage::landing); });
    again->setParent(w);
    column->addWidget(again, 0, Qt::AlignHCenter);
    return w;
}

// Builds the sidebar, the list and the grid. Both views send their clicks, checks and keys to the
// same handlers, so a change in behaviour made there holds for both layouts.
QWidget* ScreenshotsView::buildResults() {
    auto* w = new QWidget;
    sidebar_ = new ui::results::ResultsSidebar(w);
    sidebar_->setFixedWidth(260);
    connect(sidebar_, &ui::results::ResultsSidebar::rowClicked, this, [this](const QString& id) {
        // An id that names no node is ignored and the filter stays as it is.
        if (const auto node = screenshotNodeFromId(id))
            vm_->setLeftSelection(*node);
    });
    buildSidebarRows();
    QHBoxLayout* row = ui::results::sidebarRow(w, sidebar_);

    // The source copies no list: each call reads the model's visible items at that moment. When
    // that list is replaced, both list models must be reset, which updateVisibleList does;
    // otherwise their row numbers would refer to the old list.
    ui::results::ResultsSource source;
    source.count = [this] { return int(vm_->visibleItems().size()); };
    source.row = [this](int i) {
        const ScreenshotItem& item = vm_->visibleItems().at(i);
        ResultRow r;
        r.key = keyOf(item.id);
        r.path = item.path();
        r.name = item.name;
        r.subline = item.dirPath;
        r.dateText = formatDate(item.date);
        r.sizeText = vm_->sizeText(item);
        r.checked = vm_->isSelected(item.id);
        // The focus is an optional id. With no focus the comparison is false for every row.
        r.active = vm_->focusedID() == item.id;
        ui::results::markInUse(r, item.inUse);
        return r;
    };
    // Gives -1 for a key that is no longer listed, such as an item the filter has just hidden.
    source.indexOfKey = [this](const QString& key) { return vm_->visibleIndexOf(QUuid::fromString(key)); };
    listModel_ = new ui::results::ResultsListModel(source, this);
    // A second model over the same source, so that each view has its own.
    gridModel_ = new ui::results::ResultsListModel(source, this);

    list_ = new ui::results::ResultsListView;
    list_->setResultsModel(listModel_);
    ui::results::ResultsListLayout layout;
    layout.dateWidth = 160;
    layout.sizeWidth = 120;
    layout.thumbnailSide = 48;
    layout.nameElide = Qt::ElideRight;
    list_->setResultsLayout(layout);
    // Called with a key and not an item, so the item is looked up when the content is made. One
    // that has left the visible list gets no preview.
    list_->setPreviewContentFactory([this](const QString& key) -> QWidget* {
        const ScreenshotItem* item = itemForKey(key);
        return item ? new ScreenshotPreview(*item) : nullptr;
    });

    grid_ = new ScreenshotGridView;
    grid_->setResultsModel(gridModel_);

    list_->setArrowKeysEnabled(vm_->query().isEmpty());
    grid_->setArrowKeysEnabled(vm_->query().isEmpty());

    connect(list_, &ui::results::ResultsListView::rowClicked, this,
            [this](int, const QString& key) {
                const QUuid id = QUuid::fromString(key);
                focusItem(id);
                showPreview(id);
            });
    connect(grid_, &ScreenshotGridView::cellClicked, this,
            [this](int, const QString& key) {
                // The focus comes first because it may scroll the cell into view; showPreview then
                // places the popover by the cell's rectangle, which has to be read after that
                // scroll.
                const QUuid id = QUuid::fromString(key);
                focusItem(id);
                showPreview(id);
            });
    auto toggled = [this](int, const QString& key, bool on) { vm_->setSelected(QUuid::fromString(key), on); };
    connect(list_, &ui::results::ResultsListView::checkToggled, this, toggled);
    connect(grid_, &ScreenshotGridView::checkToggled, this, toggled);
    // Sizes are requested only for rows that have come into view, so a long list is not measured
    // all at once. Keys whose items have gone from the list are skipped.
    auto appeared = [this](const QStringList& keys) {
        for (const QString& key : keys)
            if (const ScreenshotItem* item = itemForKey(key))
                vm_->ensureSize(*item);
    };
    connect(list_, &ui::results::ResultsListView::rowsAppeared, this, appeared);
    connect(grid_, &ScreenshotGridView::rowsAppeared, this, appeared);
    connect(list_, &ui::results::ResultsListView::upPressed, this, &ScreenshotsView::moveFocusUp);
    connect(list_, &ui::results::ResultsListView::downPressed, this, &ScreenshotsView::moveFocusDown);
    connect(list_, &ui::results::ResultsListView::togglePressed, this, &ScreenshotsView::toggleFocusedSelection);
    connect(grid_, &ScreenshotGridView::upPressed, this, &ScreenshotsView::moveFocusUp);
    connect(grid_, &ScreenshotGridView::downPressed, this, &ScreenshotsView::moveFocusDown);
    connect(grid_, &ScreenshotGridView::togglePressed, this, &ScreenshotsView::toggleFocusedSelection);
    // Return shows the focused item's preview, as a click on it does.
    auto previewFocused = [this] {
        const auto& list = vm_->visibleItems();
        // Works from the index and not from the focused id. The index starts at 0 with no id set,
        // so Return on a fresh list previews its first item. The range check covers an empty list
        // and an index left over from a longer one.
        const int at = vm_->focusedIndex();
        if (at >= 0 && at < list.size())
            showPreview(list.at(at).id);
    };
    connect(list_, &ui::results::ResultsListView::activatePressed, this, previewFocused);
    connect(grid_, &ScreenshotGridView::activatePressed, this, previewFocused);

    views_ = ui::results::gridOrListColumn(grid_, list_, w);
    row->addWidget(views_.column, 1);
    return w;
}

// ---- state to widgets ---------------------------------------------------------------------

ScreenshotsView::Screen ScreenshotsView::screen() const {
    // There is no default case, so a compiler that checks switches can point out a new stage left
    // unmapped. The return after it covers a value outside the enum.
    switch (vm_->stage()) {
    case ScreenshotsVM::Stage::landing: return Screen::landing;
    case ScreenshotsVM::Stage::scanning: return Screen::scanning;
    case ScreenshotsVM::Stage::results: return Screen::results;
    case ScreenshotsVM::Stage::empty: return Screen::empty;
    }
    return Screen::landing;
}

// Runs on every change of stage. The folder text is set before the screen is shown, so the empty
// page appears with the last scan's text already in place; with no text the label is hidden.
void ScreenshotsView::updateStage() {
    lookedIn_->setText(vm_->lookedIn());
    lookedIn_->fixToWidth(480);  // its height follows the new text
    lookedIn_->setVisible(!vm_->lookedIn().isEmpty());
    stack_->show(screen());
    const bool results = vm_->stage() == ScreenshotsVM::Stage::results;
    trailing_->setVisible(results);
    startOver_->setVisible(results);
    selectionBar_->setVisible(results);
    // The grid's preview is a popover of its own, not part of the stacked screen, so switching the
    // screen would not take it away.
    if (!results)
        closePreview();
}

void ScreenshotsView::updateProgress() {
    // Out of range values are clamped and the fraction is cut off, not rounded: 0.4375 gives 437
    // and 1.2 gives 1000. An empty path means no file has been reported yet, and the line then
    // says it is preparing.
    progressBar_->setValue(int(std::clamp(vm_->progress(), 0.0, 1.0) * 1000));
    scanningPath_->setFullText(vm_->currentPath().isEmpty() ? QStringLiteral("Preparing to analyze screenshots\u2026")
                                                            : vm_->currentPath());
}

// The label asks for its text width plus 4, but at most 520 - 32 - 24 - 40 = 424. A path 300 wide
// gets 304; one 600 wide gets 424 and is cut in the middle.
void ScreenshotsView::updateFolderLine() {
    folderPath_->setFullText(vm_->rootURL());
    // The path takes the room it needs, cut in the middle past the block's width.
    folderPath_->setMinimumWidth(
        std::min(folderPath_->fontMetrics().horizontalAdvance(vm_->rootURL()) + 4, 520 - 2 * 16 - 3 * 8 - 40));
    const ui::KitTheme theme = ui::KitTheme::of(palette());
    folderIcon_->setPixmap(ui::Symbols::icon(QStringLiteral("folder"), theme.accent, 16).pixmap(16, 16));
}

QString ScreenshotsView::folderLineText() const { return folderPath_->fullText(); }

// Each row's id comes from screenshotNodeId, so a click can be turned back into a node and
// updateSidebarNow can find the row. The order on screen is set here, not by
// allScreenshotLeftNodes; a new node has to be added in both places to get a row and a total.
void ScreenshotsView::buildSidebarRows() {
    auto add = [this](ScreenshotLeftNode node) {
        sidebar_->addRow(screenshotNodeId(node), screenshotNodeTitle(node),
                         node == ScreenshotLeftNode::all ? SidebarRow::Emphasis::headline : SidebarRow::Emphasis::body);
    };
    add(ScreenshotLeftNode::all);
    sidebar_->addCaption(QStringLiteral("By Type"), 4);
    add(ScreenshotLeftNode::images);
    add(ScreenshotLeftNode::videos);
    sidebar_->addCaption(QStringLiteral("By Date"), 4);
    for (ScreenshotLeftNode node : {ScreenshotLeftNode::within1Week, ScreenshotLeftNode::weekToMonth,
                                    ScreenshotLeftNode::monthTo6Months, ScreenshotLeftNode::sixToTwelveMonths,
                                    ScreenshotLeftNode::olderThan1Year})
        add(node);
}

void ScreenshotsView::updateSidebar() {
    // Sizes land one by one: the totals are worked out once per turn.
    if (sidebarQueued_)
        return;
    sidebarQueued_ = true;
    platform::MainThread::post(this, [this] {
        // Cleared before the update runs, so a request made during it queues another pass and is
        // not lost. Until then, further requests join the one already waiting.
        sidebarQueued_ = false;
        updateSidebarNow();
    });
}

void ScreenshotsView::updateSidebarNow() {
    for (ScreenshotLeftNode node : allScreenshotLeftNodes) {
        // A node whose total is 0 shows no number at all, not a zero.
        const qint64 total = vm_->sizeOfNode(node);
        if (SidebarRow* row = sidebar_->row(screenshotNodeId(node)))
            row->setTrailingText(total != 0 ? std::optional(formatByteCount(total)) : std::nullopt);
    }
    sidebar_->setActiveId(screenshotNodeId(vm_->leftSelection()));
}

bool ScreenshotsView::listShowsNoMatches() const { return views_.listOrEmpty->showsEmpty(); }

void ScreenshotsView::updateVisibleList() {
    // A new order of the list (sizes landing, a page shown again) keeps an
    // open preview while its item is still listed, as the list keeps its own
    // across a reset; it closes when the item goes.
    const int previewRow = gridPreview_ && gridPreviewID_ ? vm_->visibleIndexOf(*gridPreviewID_) : -1;
    // The row was looked up in the new list, so -1 means the previewed item is no longer there.
    if (gridPreview_ && previewRow < 0)
        closePreview();
    // Both models are reset, the hidden one too, so toggleLayout can switch views without loading
    // anything.
    listModel_->reset();
    gridModel_->reset();
    views_.listOrEmpty->showList(!vm_->visibleItems().isEmpty());
    ui::results::showGridOrList(views_, layoutMode_ == ScreenshotsLayoutMode::list);
    // Comes after the resets, since the item may have moved: if it went from row 2 to row 5, the
    // popover must now point at the cell of row 5.
    if (gridPreview_ && previewRow >= 0)
        gridPreview_->showFor(grid_->viewport(), grid_->cellRect(previewRow));
    updateSelectionSummary();
}

// For changes in what the rows show, such as checks, focus and sizes, while the rows themselves
// stay the same. If the list was replaced, updateVisibleList is needed instead.
void ScreenshotsView::refreshRows() {
    listModel_->refresh();
    gridModel_->refresh();
    grid_->viewport()->update();
}

void ScreenshotsView::updateSelectionSummary() {
    selectionBar_->setSelection(vm_->selectedIDs().size(), vm_->selectedSize());
}

// The pointer leads into the model's own list and holds only until that list is replaced. Use it
// at once; keep the key or the id, not the pointer. Gives null when the key is not in the visible
// list.
const ScreenshotItem* ScreenshotsView::itemForKey(const QString& key) const {
    const int row = vm_->visibleIndexOf(QUuid::fromString(key));
    if (row < 0 || row >= vm_->visibleItems().size())
        return nullptr;
    return &vm_->visibleItems().at(row);
}

QString ScreenshotsView::layoutSymbol() const {
    return ui::results::gridOrListSymbol(layoutMode_ == ScreenshotsLayoutMode::list);
}

// ---- actions ----------------------------------------------------------------------------

void ScreenshotsView::goBack() {
    // The scan is stopped before the page is left, so it does not run on behind another page.
    cancelScan();
    if (options_.onBack)
        options_.onBack();
}

void ScreenshotsView::scan() {
    if (options_.playScanSound)
        options_.playScanSound();
    vm_->startScan();
}

void ScreenshotsView::cancelScan() { vm_->cancelScan(); }

void ScreenshotsView::chooseScreenshotFolder() {
    // No value means the dialog was cancelled, and the current folder stays.
    if (const auto folder = options_.chooseFolder(this, vm_->rootURL()))
        vm_->setRootURL(*folder);
}

void ScreenshotsView::changeScreenshotLocation() {
    // The button is hidden in this case too; the check holds for a call from elsewhere.
    if (vm_->locationSetting() == screenshots::LocationSetting::none)
        return;
    // Starts from no folder, not from rootURL(): the folder to scan and the folder the system
    // saves to are separate choices.
    const auto folder = options_.chooseFolder(this, QString());
    if (!folder)
        return;
    // The answer comes later, from a write on another thread by default, and the page may be
    // closed by then. A writeLocation supplied by the caller need not check for that, so the
    // callback checks for itself.
    const QPointer<ScreenshotsView> self(this);
    const QString chosen = *folder;
    options_.writeLocation(chosen, [self, chosen](bool ok) {
        if (!self)
            return;
        // The folder becomes the one to scan whatever the write said.
        self->vm_->setRootURL(chosen);
        if (!ok)
            self->options_.reportLocationFailure(self);
    });
}

void ScreenshotsView::askStartOver() {
    ui::askToStartOver(this, startOverSheet_, options_.confirmStartOver, &ScreenshotsView::confirmStartOver);
}

// Closes the question if it is still open, then resets the model. No widget is reset here: the
// page follows the signals the model sends.
void ScreenshotsView::confirmStartOver() {
    if (startOverSheet_)
        startOverSheet_->close();
    vm_->reset();
}

// The preview closes first because each layout shows it in its own way, inside the list or as a
// popover over the grid. The mode must flip before layoutSymbol() is called, which reads it. The
// two views scroll separately, so the focused item is then brought into view in the new one.
void ScreenshotsView::toggleLayout() {
    closePreview();
    layoutMode_ = layoutMode_ == ScreenshotsLayoutMode::grid ? ScreenshotsLayoutMode::list : ScreenshotsLayoutMode::grid;
    layoutButton_->setSymbol(layoutSymbol());
    ui::results::showGridOrList(views_, layoutMode_ == ScreenshotsLayoutMode::list);
    scrollToFocus();
}

// The id and its index are set together so that they name the same item. An id outside the visible
// list leaves the focus unchanged.
void ScreenshotsView::focusItem(const QUuid& id) {
    const int i = vm_->visibleIndexOf(id);
    if (i < 0)
        return;
    vm_->setFocus(id, i);
    scrollToFocus();
}

void ScreenshotsView::scrollToFocus() {
    const auto id = vm_->focusedID();
    if (!id)
        return;
    if (layoutMode_ == ScreenshotsLayoutMode::grid)
        grid_->scrollToKey(keyOf(*id));
    else
        list_->scrollToKey(keyOf(*id));
}

void ScreenshotsView::moveFocusUp() { moveFocusBy(-1); }
void ScreenshotsView::moveFocusDown() { moveFocusBy(1); }

// steppedRow works out the new index from the old one and the list's length. When it gives none,
// the focus and the scroll position stay as they are.
void ScreenshotsView::moveFocusBy(int step) {
    const auto& list = vm_->visibleItems();
    if (const auto to = ui::results::steppedRow(vm_->focusedIndex(), step, list.size())) {
        vm_->setFocus(list.at(*to).id, *to);
        scrollToFocus();
    }
}

void ScreenshotsView::toggleFocusedSelection() {
    const auto& list = vm_->visibleItems();
    const int at = vm_->focusedIndex();
    if (at < 0 || at >= list.size())
        return;
    // A copy, because setSelected takes the id by reference and sends signals; a reference into
    // the visible list would depend on that list staying in place meanwhile.
    const QUuid id = list.at(at).id;
    vm_->setSelected(id, !vm_->isSelected(id));
}

// Closes the open preview first, so at most one is shown. In the list, setting the key is enough,
// since the list makes the content through its factory. In the grid, a popover is built here and
// its id is kept, so updateVisibleList can follow the item when the order changes.
void ScreenshotsView::showPreview(const QUuid& id) {
    closePreview();
    const QString key = keyOf(id);
    const ScreenshotItem* item = itemForKey(key);
    if (!item)
        return;
    if (layoutMode_ == ScreenshotsLayoutMode::list) {
        list_->setPreviewKey(key);
        return;
    }
    const int row = vm_->visibleIndexOf(id);
    auto* popover = new ui::Popover(new ScreenshotPreview(*item), ui::Popover::ArrowEdge::None, this);
    // Closing the popover also deletes it, so each preview in the grid is a new one.
    popover->setAttribute(Qt::WA_DeleteOnClose);
    gridPreview_ = popover;
    gridPreviewID_ = id;
    popover->showFor(grid_->viewport(), grid_->cellRect(row));
}

// Covers both kinds of preview. gridPreviewID_ keeps its last value after a close, so it means
// something only while gridPreview_ is set; test the two together.
void ScreenshotsView::closePreview() { ui::results::closePreviews(list_, gridPreview_); }

ScreenshotPreview* ScreenshotsView::openPreview() const {
    return qobject_cast<ScreenshotPreview*>(ui::results::openPreviewContent(gridPreview_, list_));
}

// The targets are taken from the model when the sheet opens. The sheet reports the paths it
// finished with to finalizeDeletion, which hands them to the model; the rows and totals here then
// follow from the model's signals.
void ScreenshotsView::openDeleteSheet() {
    deletion::openReview(this, sheetState_, options_.presentDeletion, vm_->deletionTargets(),
                         &ScreenshotsView::finalizeDeletion);
}

void ScreenshotsView::finalizeDeletion(const QList<QByteArray>& doneURLs) { vm_->applyDeletion(doneURLs); }

void ScreenshotsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The age filters are measured from the present time, so a list worked out before the page was
    // hidden may be out of date when it is shown again. On the other screens no list is visible.
    if (vm_->stage() == ScreenshotsVM::Stage::results)
        vm_->recomputeVisible();
}

// The model belongs to the owner and not to a page, so a page built later over the same model
// finds its folder, results and selection as they were left.
QObject* makeScreenshotsVM(QObject* owner) { return new ScreenshotsVM(ScreenshotsServices::standard(), owner); }

QWidget* buildScreenshotsPage(const ModulePageContext& context, std::function<void()> playScanSound) {
    ScreenshotsView::Options options;
    options.onBack = context.onBack;
    options.playScanSound = std::move(playScanSound);
    // The cast gives null when the context holds no model or one of another type, and the view
    // then creates its own. The page is returned without a parent, so the caller has to take it
    // over.
    return new ScreenshotsView(qobject_cast<ScreenshotsVM*>(context.viewModel), std::move(options));
}
