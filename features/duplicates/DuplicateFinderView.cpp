/*
 * Builds the duplicate finder's page and keeps its widgets in step with a DuplicateFinderVM.
 * Clicks, keys and buttons call the model; its signals then run the update functions, which read
 * the state back and repaint, so the handlers seldom touch the lists themselves. Two snapshots
 * stand behind the rows, visible_ for the groups and files_ for the shown group's files, and row
 * numbers index into them, so a snapshot and its list have to change together. Marked files leave
 * through the deletion sheet, whose removed paths go back to the model.
 */
#include "features/duplicates/DuplicateFinderView.h"

#include "deletion/DeletionSheetViewModel.h"
#include "deletion/SelectionBar.h"
#include "ui/results/GroupRows.h"
#include "features/duplicates/DuplicatePreview.h"
#include "platform/Workspace.h"
#include "scan/picker/TWRootPicker.h"
#include "ui/FileIcons.h"
#include "ui/Helpers.h"
#include "ui/KeyCatcher.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/SearchBar.h"
#include "ui/SheetChrome.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/results/ResultsList.h"

#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

using Stage = DuplicateFinderVM::Stage;
using Pane = DuplicateFinderVM::Pane;

// A null vm gives the page a model of its own, owned as its child. The order below matters: the
// screens, header and bar set the widget members that the signal handlers and the first updates
// dereference.
DuplicateFinderView::DuplicateFinderView(DuplicateFinderVM* vm, Options options, QWidget* parent)
    : QWidget(parent), vm_(vm ? vm : new DuplicateFinderVM(DuplicateFinderServices::standard(), this)),
      options_(std::move(options)) {
    // Fills in only the callbacks the caller left empty. revealFile() calls options_.reveal
    // without a check and relies on this; onBack and playScanSound may stay empty and are tested
    // where they are called.
    if (!options_.presentDeletion)
        options_.presentDeletion = deletion::modelSheetPresenter<DuplicateFinderView>(QSize(720, 520));
    if (!options_.reveal)
        options_.reveal = [](const QByteArray& path) {
            platform::Workspace::shared().revealInFileManager(QFile::decodeName(path));
        };

    // Screens are registered under the model's own Stage values, so updateStage() can pass the
    // stage straight through.
    stack_ = new ui::ScreenStack;
    stack_->add(Stage::landing, buildLanding());
    stack_->add(Stage::scanning, buildScanning());
    stack_->add(Stage::empty, buildEmpty());
    stack_->add(Stage::results, buildResults());

    selectionBar_ = new SelectionBar(BarModule::duplicateFinder, true, [this] { openDeletionReview(); });
    // buildHeader() runs here and sets search_, sort_, searchSort_ and startOverButton_, which
    // updateStage() and the handlers below need.
    PageScaffold::fill(this, buildHeader(), stack_, selectionBar_);
    setMinimumSize(800, 600);
    // Rows and the preview draw file-type icons: the theme is read while the
    // page has nothing else to do, not on the turn that shows the results.
    ui::prepareIconTheme();

    // With this page as the context, the connections end when it is destroyed, even if a model
    // handed in lives on.
    connect(vm_, &DuplicateFinderVM::stageChanged, this, &DuplicateFinderView::updateStage);
    connect(vm_, &DuplicateFinderVM::progressChanged, this, &DuplicateFinderView::updateProgress);
    connect(vm_, &DuplicateFinderVM::groupsChanged, this, &DuplicateFinderView::updateLists);
    // Writes the order back to the menu, so that a change made by the model, such as the reset in
    // startOver(), shows there too.
    connect(vm_, &DuplicateFinderVM::sortChanged, this, [this] {
        sort_->setSortKey(vm_->sortKey());
        sort_->setAscending(vm_->isAscending());
        updateLists();
    });
    connect(vm_, &DuplicateFinderVM::queryChanged, this, [this] {
        // Text that came from the search bar already matches and is not written back into it; only
        // a query changed elsewhere is.
        if (search_->text() != vm_->query())
            search_->setText(vm_->query());
        updateLists();
    });
    // Marks change the counts in the group rows and the checks in the file rows, not which rows
    // exist, so a refresh is enough.
    connect(vm_, &DuplicateFinderVM::selectionChanged, this, [this] {
        updateSelection();
        updateRows();
    });
    // A new focus can mean another shown group, so files_ is renewed before the rows are redrawn
    // from it.
    connect(vm_, &DuplicateFinderVM::focusChanged, this, [this] {
        updateFiles();
        updateRows();
        updateCatchers();
    });
    connect(vm_, &DuplicateFinderVM::rootChoiceChanged, this, [this] { picker_->refresh(); });

    // Signals tell only of later changes. A model handed in may already hold results, so the page
    // reads its state once here.
    updateStage();
    updateProgress();
    updateLists();
}

DuplicateFinderView::~DuplicateFinderView() = default;

// ---- building ------------------------------------------------------------------------

QWidget* DuplicateFinderView::buildHeader() {
    const ui::FileToolHeader h =
        ui::makeFileToolHeader(QStringLiteral("Duplicate Files Finder"), [this] { goBack(); },
                               [this] { confirmStartOver(); }, 8, 12, vm_->sortKey(), vm_->isAscending());
    startOverButton_ = h.startOver;
    searchSort_ = h.trailing.widget;
    search_ = h.trailing.searchBar;
    sort_ = h.trailing.sortMenu;
    // The way back, from the model to these two widgets, is in the constructor's queryChanged and
    // sortChanged handlers.
    ui::driveSearchAndSort(search_, sort_, vm_);
    return h.row;
}

QWidget* DuplicateFinderView::buildLanding() {
    picker_ = new TWRootPicker(TWRootPicker::bindingTo(vm_), QStringLiteral("DupFinderRoot"), false);
    return rootPickerLanding(picker_, [this] { scan(); },
                             QStringLiteral("Find and remove duplicate files to free up disk space."));
}

QWidget* DuplicateFinderView::buildScanning() {
    auto* column = new ui::ScanProgressColumn(QStringLiteral("Finding duplicates\u2026"));
    progressBar_ = column->bar();
    // The bar counts in thousandths, the scale updateProgress() multiplies by.
    progressBar_->setRange(0, 1000);
    progressPath_ = column->path();
    column->addCancelButton([this] { vm_->cancelScan(); });
    return column;
}

// The button sets only the stage: unlike the header's start over, it asks no question and does not
// call the model's startOver().
QWidget* DuplicateFinderView::buildEmpty() {
    // Back to the picker without leaving the page.
    return ui::emptyStateColumn(QStringLiteral("checkmark.seal"), QStringLiteral("No duplicates found"),
                                ui::kitFont(this),
                                ui::startOverButton([this] { vm_->setStage(Stage::landing); }));
}

// Within the results stage a second stack switches between the two panes and the "No matches"
// text; updateLists() picks the page.
QWidget* DuplicateFinderView::buildResults() {
    resultsStack_ = new QStackedWidget;
    noMatches_ = new ui::results::EmptyResultsView(QStringLiteral("No matches"));
    panes_ = new QWidget;
    auto* row = new QHBoxLayout(panes_);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);

    // Groups pane.
    auto* left = new QWidget(panes_);
    left->setFixedWidth(300);
    auto* lc = new QVBoxLayout(left);
    lc->setContentsMargins(0, 0, 0, 0);
    lc->setSpacing(8);
    // The handlers return whether the focus moved, so a key press that moves nothing does not
    // scroll the list.
    leftCatcher_ = new ArrowKeyCatcher(
        false,
        [this] {
            if (vm_->keyUpLeft())
                scrollToCurrentGroup();
        },
        [this] {
            if (vm_->keyDownLeft())
                scrollToCurrentGroup();
        },
        [] {}, left);  // Space is swallowed in the groups pane
    // The row model holds no groups itself: each callback looks into visible_ by row number.
    // Replacing visible_ therefore has to be followed by a reload, as updateLists() does, or the
    // list could ask for a row past the new end.
    groupModel_ = new grouprows::RowModel(
        [this] { return int(visible_->size()); }, [this](int i) { return visible_->at(size_t(i)).key; },
        [this](int i) {
            const DupGroup& g = visible_->at(size_t(i));
            // The current group is matched by key because the model keeps it as a separate copy,
            // not as an element of visible_.
            return grouprows::groupRow(g.key, g.files, g.totalBytes, vm_->selectedCountIn(g),
                                       vm_->currentGroup() && vm_->currentGroup()->key == g.key, QStringLiteral("-"));
        },
        this);
    groupList_ = new grouprows::RowList(grouprows::RowKind::group, groupModel_, left);
    lc->addWidget(leftCatcher_);
    lc->addWidget(groupList_, 1);
    connect(groupList_, &grouprows::RowList::rowClicked, this, [this](int, const QString& key) { clickGroup(key); });
    // Hovering a row is enough to move the arrow keys to its pane; no click is needed.
    connect(groupList_, &grouprows::RowList::rowEntered, this, [this](int, const QString& key) {
        hoverGroupID_ = key;
        vm_->setActivePane(Pane::left);
    });
    // Clears the hover only if this row still holds it. If the pointer goes from A to B and B's
    // enter arrives before A's leave, the late leave of A must not wipe B.
    connect(groupList_, &grouprows::RowList::rowLeft, this, [this](int, const QString& key) {
        if (hoverGroupID_ == key)
            hoverGroupID_.clear();
    });
    connect(groupList_, &grouprows::RowList::ignoreRequested, this, &DuplicateFinderView::ignoreGroupWithKey);

    // Files pane: the preview above the files of the shown group.
    auto* right = new QWidget(panes_);
    auto* rc = new QVBoxLayout(right);
    rc->setContentsMargins(0, 0, 0, 0);
    rc->setSpacing(8);
    preview_ = new DuplicatePreviewBox(right);
    rightCatcher_ = new ArrowKeyCatcher(
        false,
        [this] {
            if (vm_->keyUpRight())
                scrollToFocusedFile();
        },
        [this] {
            if (vm_->keyDownRight())
                scrollToFocusedFile();
        },
        [this] { vm_->keyToggleRight(); }, right);
    // Rows are keyed by fileKey() of the path, and the click, ignore and reveal handlers below
    // turn the key back with pathOfFileKey().
    fileModel_ = new grouprows::RowModel(
        [this] { return int(files_.size()); }, [this](int i) { return grouprows::fileKey(files_.at(size_t(i)).path); },
        [this](int i) {
            const DupNode& f = files_.at(size_t(i));
            // With no focused file the optional is empty and equals no path, so no row is drawn as
            // focused.
            grouprows::RowData r = grouprows::fileRow(f, vm_->isSelected(f), vm_->focusedURL() == f.path);
            r.inUse = vm_->inUseOf(f);
            return r;
        },
        this);
    fileList_ = new grouprows::RowList(grouprows::RowKind::file, fileModel_, right);
    rc->addWidget(preview_);
    rc->addWidget(rightCatcher_);
    rc->addWidget(fileList_, 1);
    connect(fileList_, &grouprows::RowList::rowClicked, this,
            [this](int, const QString& key) { clickFile(grouprows::pathOfFileKey(key)); });
    connect(fileList_, &grouprows::RowList::checkToggled, this, [this](int row, const QString&) {
        // The sign is tested before the cast, since -1 as size_t would be a huge index. The new
        // state is the opposite of the model's mark, not of what the widget draws, and the model
        // may refuse it for a file in use.
        if (row >= 0 && size_t(row) < files_.size())
            vm_->setSelected(files_[size_t(row)], !vm_->isSelected(files_[size_t(row)]));
    });
    connect(fileList_, &grouprows::RowList::rowEntered, this, [this] { vm_->setActivePane(Pane::right); });
    connect(fileList_, &grouprows::RowList::ignoreRequested, this,
            [this](const QString& key) { ignoreFileAt(grouprows::pathOfFileKey(key)); });
    connect(fileList_, &grouprows::RowList::revealRequested, this,
            [this](const QString& key) { revealFile(grouprows::pathOfFileKey(key)); });

    row->addWidget(left);
    row->addWidget(right, 1);
    resultsStack_->addWidget(panes_);
    resultsStack_->addWidget(noMatches_);
    return resultsStack_;
}

// ---- state to widgets ----------------------------------------------------------------

DuplicateFinderView::Screen DuplicateFinderView::screen() const {
    // Splits the results stage in two: when the search leaves no visible group it reports
    // noMatches, while Stage::empty stays a stage of its own. It reads visible_, so it answers for
    // the last updateLists().
    switch (vm_->stage()) {
    case Stage::landing: return Screen::landing;
    case Stage::scanning: return Screen::scanning;
    case Stage::empty: return Screen::empty;
    case Stage::results: return visible_->empty() ? Screen::noMatches : Screen::results;
    }
    return Screen::landing;
}

// The start over button, the search and sort controls and the selection bar belong to the results
// stage alone. The key catchers depend on the stage as well, so they are updated along with it.
void DuplicateFinderView::updateStage() {
    stack_->show(vm_->stage());
    const bool results = vm_->stage() == Stage::results;
    startOverButton_->setVisible(results);
    searchSort_->setVisible(results);
    selectionBar_->setVisible(results);
    updateCatchers();
}

void DuplicateFinderView::updateProgress() {
    const auto& p = vm_->progress();
    // percentComplete is a fraction despite its name: 0.4567 becomes 456 of 1000, and a value such
    // as 1.2 is held at 1000.
    ui::setProgressValue(progressBar_, int(std::clamp(p.percentComplete, 0.0, 1.0) * 1000));
    progressPath_->setFullText(QFile::decodeName(p.currentPath));
}

// visible_ is replaced first because the reload reads it through the row model. The shared pointer
// keeps this list alive even after the model has made a newer one. The rest follows because
// groups, search and order also decide the shown group, the selected total and whether the key
// catchers may be active.
void DuplicateFinderView::updateLists() {
    visible_ = vm_->visibleList();
    groupList_->reload();
    resultsStack_->setCurrentWidget(visible_->empty() ? static_cast<QWidget*>(noMatches_) : panes_);
    updateFiles();
    updateSelection();
    updateCatchers();
}

// Empty when the model has no group to show, which clears the files pane.
std::vector<DupNode> DuplicateFinderView::shownFiles() const {
    const std::optional<DupGroup> g = vm_->shownGroup();
    return g ? vm_->sortedFiles(g->files) : std::vector<DupNode>();
}

void DuplicateFinderView::updateFiles() {
    grouprows::showFiles(fileList_, files_, shownFiles());
    preview_->setPath(vm_->previewURL(vm_->shownGroup()));
}

// Redraws rows whose content changed; a change in which groups are listed goes through
// updateLists() instead.
void DuplicateFinderView::updateRows() {
    groupList_->refresh();
    fileList_->refresh();
}

void DuplicateFinderView::updateSelection() { selectionBar_->setSelection(vm_->sel().size(), vm_->selectedBytes()); }

// At most one catcher is active, since the model has a single active pane. Any search text turns
// both off: with "img" typed, neither pane takes the arrow keys or Space.
void DuplicateFinderView::updateCatchers() {
    const bool results = vm_->stage() == Stage::results;
    leftCatcher_->setActive(results && vm_->leftKeysActive());
    rightCatcher_->setActive(results && vm_->rightKeysActive());
}

void DuplicateFinderView::scrollToCurrentGroup() {
    if (vm_->currentGroup())
        groupList_->scrollToKey(vm_->currentGroup()->key);
}

void DuplicateFinderView::scrollToFocusedFile() {
    // The key has to be built with fileKey(), as in the row model, for the list to find the row.
    if (vm_->focusedURL())
        fileList_->scrollToKey(grouprows::fileKey(*vm_->focusedURL()));
}

// ---- actions -------------------------------------------------------------------------

void DuplicateFinderView::scan() {
    // The sound goes with the request, not with the start of the scan: the model may hold a scan
    // back until the engine has been told of earlier deletions.
    vm_->startScan();
    if (options_.playScanSound)
        options_.playScanSound();
}

void DuplicateFinderView::goBack() {
    // Finished results are left in the model, so a page opened on the same model later can show
    // them again. In the other stages going back gives up the scan.
    if (vm_->stage() != Stage::results)
        vm_->cancelScan();
    if (options_.onBack)
        options_.onBack();
}

void DuplicateFinderView::confirmStartOver() {
    ui::askToStartOver(this, startOverDialog_, [this] { startOver(); });
}

// Playback ends before the model drops the groups that the previewed file belongs to.
void DuplicateFinderView::startOver() {
    preview_->stop();
    vm_->startOver();
}

void DuplicateFinderView::clickGroup(const QString& key) {
    vm_->setActivePane(Pane::left);
    vm_->clickGroup(key);
    // Needs the model's new current group, so it comes after the model's clickGroup().
    scrollToCurrentGroup();
    preview_->stop();
}

void DuplicateFinderView::clickFile(const QByteArray& path) {
    vm_->clickFile(path);
    scrollToFocusedFile();
}

void DuplicateFinderView::ignoreFileAt(const QByteArray& path) {
    for (const DupNode& f : files_)
        if (f.path == path) {
            // Copied because ignoring changes the groups, and the signals that follow can replace
            // files_ and leave f dangling. The loop returns at once for the same reason and must
            // not go on to the next element.
            const DupNode node = f;
            vm_->ignoreFile(node);
            // Stops playback only for the ignored file; another file that is playing goes on.
            if (preview_->playingPath() == path)
                preview_->stop();
            return;
        }
}

void DuplicateFinderView::ignoreGroupWithKey(const QString& key) {
    for (const DupGroup& g : *visible_)
        if (g.key == key) {
            // Copied for the same reason as in ignoreFileAt(): updateLists() may let go of the
            // list that g lives in.
            const DupGroup group = g;
            vm_->ignoreGroup(group);
            return;
        }
}

void DuplicateFinderView::revealFile(const QByteArray& path) { options_.reveal(path); }

void DuplicateFinderView::openDeletionReview() {
    // A set deleteVM_ stands for a review already open, so a second press does not open another
    // one.
    if (vm_->sel().isEmpty() || deleteVM_)
        return;
    // A long selection is turned into the sheet's items (sorted by path) and
    // its list on the sheet's worker while the sheet shows. Sorting the
    // marked files by path and making the sheet's rows cost about 20 µs a
    // file on the GUI thread: past a few hundred that is more than a frame.
    constexpr qsizetype listOnWorkerItems = 256;
    // The sheet works on a copy of the marks taken now. The lambda may run on the sheet's worker,
    // where the model's own set must not be read, and marks changed later do not alter the items
    // under review.
    const QSet<DupNode> chosen = vm_->sel();
    deletion::openModelReview(this, &deleteVM_,
                              deletion::makeReviewModel(
                                  BarModule::duplicateFinder, chosen.size(),
                                  [chosen] { return deletionItemsFromNodes(chosen); }, listOnWorkerItems),
                              options_.presentDeletion, &DuplicateFinderView::finishDeletion);
}

// Passes on only the paths reported as done, so a file that could not be removed is not among
// those the model drops.
void DuplicateFinderView::finishDeletion(const QList<QByteArray>& doneURLs) { vm_->applyDeletion(doneURLs); }

// The cast gives null for a missing view model or one of another type, and the page then creates
// its own. The page is returned without a parent, so the caller has to take ownership.
QWidget* buildDuplicateFinderPage(const ModulePageContext& context, std::function<void()> playScanSound) {
    DuplicateFinderView::Options options;
    options.onBack = context.onBack;
    options.playScanSound = std::move(playScanSound);
    return new DuplicateFinderView(qobject_cast<DuplicateFinderVM*>(context.viewModel), std::move(options));
}
