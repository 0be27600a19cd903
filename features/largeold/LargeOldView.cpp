/*
 * Shows the finder's page as a stack of four screens, landing, scanning, results and empty, with a
 * filter sidebar beside the results. Clicks and keys are passed to the LargeOldVM, whose signals
 * call the update methods that bring the widgets in line again. The rows are drawn from shown_, a
 * snapshot of the model's visible list that updateList swaps as a whole, so row numbers, keys and
 * file positions are looked up in the same list. Checks, focus and search hits are read from the
 * model each time a row is asked for. Ticked files go to a review sheet, which reports the removed
 * paths back to the model.
 */
#include "features/largeold/LargeOldView.h"

#include "deletion/DeletionSheetViewModel.h"
#include "deletion/SelectionBar.h"
#include "scan/picker/TWRootPicker.h"
#include "ui/FileIcons.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/KeyCatcher.h"
#include "ui/KitTheme.h"
#include "ui/PageScaffold.h"
#include "ui/PagePieces.h"
#include "ui/SearchBar.h"
#include "ui/SheetChrome.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/TextFold.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

using ui::results::ResultRow;
using ui::results::SidebarRow;

namespace {

// A row's key is its file id in decimal; rowOfKey parses it back, so both must keep the same
// format.
QString keyOf(quint64 id) { return QString::number(id); }

// The enum's number serves as the sidebar row's id: the click handler casts it back to a
// FilterKind.
QString kindId(FilterKind kind) { return QString::number(static_cast<int>(kind)); }

}  // namespace

// ---- sidebar ------------------------------------------------------------------------

FilterSidebar::FilterSidebar(LargeOldVM* vm, QWidget* parent)
    : QWidget(parent), vm_(vm), list_(new ui::results::ResultsSidebar(this)) {
    list_->setFixedWidth(sidebarWidth);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(list_);
    setFixedWidth(sidebarWidth);
    connect(list_, &ui::results::ResultsSidebar::rowClicked, this, [this](const QString& id) {
        pick(static_cast<FilterKind>(id.toInt()));
    });
    // No totals are remembered yet, so this first call builds the rows instead of stopping at the
    // comparison.
    rebuild(vm_->visibleList()->totals);
}

void FilterSidebar::pick(FilterKind kind) {
    vm_->setSelectedKind(kind);
    // Comes after the new kind is set, so that the focus is matched against the list of that kind
    // and not the one being left.
    vm_->syncFocus();
}

// The totals cover every file, not just the visible ones, so picking another filter or sort leaves
// them equal and only moves the active mark. Dropping files from the model changes them, and the
// rows are then built anew.
void FilterSidebar::rebuild(const std::array<qint64, kFilterKindCount>& totals) {
    // The same totals show the same rows: only the active one may change.
    // (A row is never deleted while its own click is being handled.)
    if (totals_ && *totals_ == totals) {
        list_->setActiveId(kindId(vm_->selectedKind()));
        return;
    }
    totals_ = totals;
    list_->clear();
    shown_.clear();
    auto addRows = [&](std::initializer_list<FilterKind> kinds) {
        for (FilterKind k : kinds) {
            // The kind's number is used as the index, so the enum's values must follow the order
            // the totals are made in (allFilterKinds).
            const qint64 bytes = totals[static_cast<int>(k)];
            // A kind without a single byte gets no row, which holds for "all" too. The captions
            // are added regardless, so a group can stand empty.
            if (bytes < 1)
                continue;
            SidebarRow* row = list_->addRow(kindId(k), title(k));
            row->setTrailingText(formatByteCount(bytes));
            // Kept in step with the rows, in the same order: cleared with them and extended only
            // for a kind that got one.
            shown_.append(k);
        }
    };
    addRows({FilterKind::all});
    list_->addCaption(QStringLiteral("By type"));
    addRows({FilterKind::kindArchives, FilterKind::kindVideos, FilterKind::kindOthers});
    list_->addCaption(QStringLiteral("By size"));
    addRows({FilterKind::sizeHuge, FilterKind::sizeMedium, FilterKind::sizeSmall});
    list_->addCaption(QStringLiteral("By date"));
    addRows({FilterKind::dateWeek, FilterKind::dateMonth, FilterKind::date6m, FilterKind::dateYear,
             FilterKind::dateOlder});
    list_->setActiveId(kindId(vm_->selectedKind()));
    // Wider than usual only when a large font would cut a title.
    int needed = 0;
    for (SidebarRow* row : list_->rows())
        needed = std::max(needed, row->sizeHint().width());
    // Room for the scroll bar is counted even while none shows. With a widest row of 260 and a
    // scroll bar of 14, for instance, 260 + 24 + 14 = 298 is wanted, and it is used only if it
    // exceeds sidebarWidth.
    const int width = std::max(sidebarWidth, needed + 24 + list_->verticalScrollBar()->sizeHint().width());
    list_->setFixedWidth(width);
    setFixedWidth(width);
}

// ---- page -----------------------------------------------------------------------------

LargeOldView::LargeOldView(LargeOldVM* vm, Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), vm_(vm ? vm : new LargeOldVM(LargeOldServices::standard(), this)),
      shown_(vm_->visibleList()) {
    // Without a presenter from the caller the real review sheet is used; openDeletionReview hands
    // the option on without testing it for empty.
    if (!options_.presentDeletion)
        options_.presentDeletion = &LargeOldView::presentDeletionSheet;

    // The screens are built before anything is connected, as the builders fill in picker_,
    // progressBar_, list_, model_ and the other pointers the update methods use without a null
    // check.
    stack_ = new ui::ScreenStack;
    stack_->add(Screen::landing, buildLanding());
    stack_->add(Screen::scanning, buildScanning());
    stack_->add(Screen::results, buildResults());
    stack_->add(Screen::empty, buildEmpty());

    selectionBar_ = new SelectionBar(BarModule::largeOldFiles, true, [this] { openDeletionReview(); });
    PageScaffold::fill(this, buildHeader(), stack_, selectionBar_);
    setMinimumSize(800, 600);
    // Every row draws a file-type icon: the theme is read while the page has
    // nothing else to do, not on the turn that paints the first results.
    ui::prepareIconTheme();

    connect(vm_, &LargeOldVM::stageChanged, this, &LargeOldView::updateStage);
    connect(vm_, &LargeOldVM::progressChanged, this, &LargeOldView::updateProgress);
    connect(vm_, &LargeOldVM::listChanged, this, &LargeOldView::updateList);
    connect(vm_, &LargeOldVM::visibleChanged, this, &LargeOldView::updateList);
    connect(vm_, &LargeOldVM::selectionChanged, this, &LargeOldView::updateSelection);
    // Which row is active is worked out when the row is read, so reading the rows again is enough
    // and the list itself stays.
    connect(vm_, &LargeOldVM::focusChanged, this, [this] { model_->refresh(); });
    connect(vm_, &LargeOldVM::previewChanged, this, &LargeOldView::updatePreview);
    connect(vm_, &LargeOldVM::queryChanged, this, [this] {
        // A query that came from the field equals its text already, and the field being typed in
        // is left alone.
        if (search_->text() != vm_->query())
            search_->setText(vm_->query());
        // A search set from elsewhere shows in an open field.
        if (!vm_->query().isEmpty() && !search_->isExpanded())
            search_->open();
        // Up, Down and Space belong to the search field while it holds text.
        list_->setArrowKeysEnabled(vm_->query().isEmpty());
        onInputsChanged();
    });
    connect(vm_, &LargeOldVM::sortChanged, this, [this] {
        sort_->setSortKey(vm_->sortKey());
        sort_->setAscending(vm_->isAscending());
        onInputsChanged();
    });
    connect(vm_, &LargeOldVM::kindChanged, this, [this] {
        sidebar_->list()->setActiveId(kindId(vm_->selectedKind()));
        onInputsChanged();
    });
    connect(vm_, &LargeOldVM::rootChoiceChanged, this, [this] { picker_->refresh(); });

    // The model may have been in use before this page was made, and its earlier signals were not
    // heard, so its present state is fetched here. The list comes first because updateStage may
    // focus the first row of shown_.
    updateList();
    updateStage();
    updateProgress();
    updateSelection();
}

// A refresh waiting for a file to change its age class is called off before the page goes.
LargeOldView::~LargeOldView() { ageRefresh_.cancel(); }

QWidget* LargeOldView::buildHeader() {
    auto askStartOver = [this] {
        ui::askToStartOver(this, startOverDialog_, options_.confirmStartOver, &LargeOldView::startOver);
    };
    // The sort and the query are taken from the model, so a page made for a model with results
    // starts with the settings those results are shown under.
    const ui::FileToolHeader h =
        ui::makeFileToolHeader(QStringLiteral("Large & Old Files Finder"), [this] { goBack(); }, askStartOver, 12, 0,
                               vm_->sortKey(), vm_->isAscending(), vm_->query());
    startOverButton_ = h.startOver;
    searchSort_ = h.trailing.widget;
    search_ = h.trailing.searchBar;
    sort_ = h.trailing.sortMenu;
    ui::driveSearchAndSort(search_, sort_, vm_);
    return h.row;
}

QWidget* LargeOldView::buildLanding() {
    picker_ = new TWRootPicker(TWRootPicker::bindingTo(vm_), QStringLiteral("LargeOldRoot"), false);
    return rootPickerLanding(picker_, [this] { startScan(); },
                             QStringLiteral("Locate large files and long-unopened items for cleanup."));
}

QWidget* LargeOldView::buildScanning() {
    auto* w = new ui::ScanProgressColumn(QStringLiteral("Finding large or old files\u2026"));
    progressBar_ = w->bar();
    // The thousand steps belong to the factor in updateProgress; change both together.
    progressBar_->setRange(0, 1000);
    scanningPath_ = w->path();
    w->addCancelButton([this] { vm_->cancelScan(); });
    return w;
}

QWidget* LargeOldView::buildEmpty() {
    // This button goes straight to the landing stage, as there are no results to lose. The
    // header's own start over button, shown only with results, asks first and then resets the
    // model.
    return ui::emptyStateColumn(
        QStringLiteral("checkmark.seal"), QStringLiteral("No large or old files found"), ui::kitFont(this),
        ui::startOverButton([this] { vm_->setStage(LargeOldVM::Stage::landing); }));
}

QWidget* LargeOldView::buildResults() {
    auto* w = new QWidget;
    sidebar_ = new FilterSidebar(vm_, w);
    QHBoxLayout* row = ui::results::sidebarRow(w, sidebar_);

    list_ = new ui::results::ResultsListView;
    listStack_ = new ui::results::ListOrEmpty(list_, QStringLiteral("No matches"), w);

    // The callbacks read shown_ when they are called and keep no list of their own. After shown_
    // is replaced the model therefore needs a reset, or it would go on with the old row count.
    ui::results::ResultsSource source;
    source.count = [this] { return int(shown_->rows.size()); };
    source.row = [this](int i) {
        ResultRow r;
        // A row outside the list gives a blank row instead of reading past the end.
        if (i < 0 || std::size_t(i) >= shown_->rows.size())
            return r;
        // Two steps lead to the file: the row gives a position, the position gives the file. With
        // rows {7, 2, 5}, row 1 shows files[2].
        const LargeOldFile& f = (*shown_->files)[shown_->rows[i]];
        r.key = keyOf(f.id);
        // The model holds paths as raw bytes, and a name with an invalid encoding may not survive
        // decoding. This text is for the row; actions find the file by its key.
        r.path = QFile::decodeName(f.path);
        r.name = f.name;
        r.subline = f.folder();
        r.dateText = formatDate(f.mtime());
        r.sizeText = formatByteCount(f.size);
        r.checked = vm_->isSelected(f.id);
        // The focus is held as a path. With no focus the optional is empty and equals no path, so
        // no row is active.
        r.active = vm_->focusedURL() == f.path;
        // The hits follow the current query, even while the rows are still those of the previous
        // search because a long list is being worked out.
        r.nameHits = ui::highlightRanges(f.name, vm_->query());
        r.sublineHits = ui::highlightRanges(f.folder(), vm_->query());
        ui::results::markInUse(r, f.inUse);
        return r;
    };
    source.indexOfKey = [this](const QString& key) { return rowOfKey(key); };
    model_ = new ui::results::ResultsListModel(source, this);
    list_->setResultsModel(model_);
    ui::results::ResultsListLayout layout;
    layout.dateWidth = 120;
    layout.sizeWidth = 120;
    layout.showIgnore = true;
    // Cutting in the middle keeps both the start of a long name and its extension in sight.
    layout.nameElide = Qt::ElideMiddle;
    // The column shows dates without times.
    layout.dateSample = formatDate(QDateTime(QDate(2026, 9, 30), QTime(12, 0)));
    list_->setResultsLayout(layout);
    list_->placeRowsInBatches();
    list_->setArrowKeysEnabled(vm_->query().isEmpty());
    connect(list_, &ui::results::ResultsListView::rowClicked, this, [this](int row, const QString&) { clickRow(row); });
    // The file is found by key and not by the row number that comes along; a key that is no longer
    // listed finds nothing and the click is dropped.
    connect(list_, &ui::results::ResultsListView::checkToggled, this, [this](int, const QString& key, bool on) {
        if (const LargeOldFile* f = fileForKey(key))
            vm_->setSelected(f->id, on);
    });
    connect(list_, &ui::results::ResultsListView::ignoreClicked, this, [this](int, const QString& key) {
        if (const LargeOldFile* f = fileForKey(key))
            vm_->ignore(*f);
    });
    connect(list_, &ui::results::ResultsListView::previewDismissed, this, [this] { vm_->setPreviewURL(std::nullopt); });
    connect(list_, &ui::results::ResultsListView::upPressed, this, &LargeOldView::moveFocusUp);
    connect(list_, &ui::results::ResultsListView::downPressed, this, &LargeOldView::moveFocusDown);
    connect(list_, &ui::results::ResultsListView::togglePressed, this, &LargeOldView::toggleFocusedSelection);
    // Return shows the focused file's preview, as a click on it does.
    connect(list_, &ui::results::ResultsListView::activatePressed, this, [this] {
        const auto list = vm_->visibleList();
        // A step of 0 asks for the focused row itself. clickRow then checks the number against
        // shown_ before using it.
        if (const auto at = ui::results::steppedRow(vm_->fileIndex(), 0, qsizetype(list->rows.size())))
            clickRow(int(*at));
    });
    row->addWidget(listStack_, 1);
    return w;
}

// ---- state to widgets --------------------------------------------------------------------

LargeOldView::Screen LargeOldView::screen() const {
    switch (vm_->stage()) {
    case LargeOldVM::Stage::landing: return Screen::landing;
    case LargeOldVM::Stage::scanning: return Screen::scanning;
    case LargeOldVM::Stage::results: return Screen::results;
    case LargeOldVM::Stage::empty: return Screen::empty;
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can point
    // out a stage added without a screen.
    return Screen::landing;
}

void LargeOldView::updateStage() {
    stack_->show(screen());
    const bool results = screen() == Screen::results;
    searchSort_->setVisible(results);
    startOverButton_->setVisible(results);
    selectionBar_->setVisible(results);
    if (results)
        focusFirstRowIfNone();
}

void LargeOldView::updateProgress() {
    const auto& p = vm_->progress();
    // The fraction is held to 0 to 1 and then cut to whole steps: 0.4237 becomes 423, and 1.2
    // becomes 1000.
    progressBar_->setValue(int(std::clamp(p.percentComplete, 0.0, 1.0) * 1000));
    scanningPath_->setFullText(QFile::decodeName(p.currentPath));
}

void LargeOldView::updateList() {
    // A long list is worked out on a worker: the rows shown stay until it
    // comes (visibleChanged), with the files they point into.
    shown_ = vm_->visibleList();
    // Must follow the swap of shown_, since the source answers from it.
    model_->reset();
    // A new result whose list is still on its way shows an empty list, not
    // "No matches" for a moment; a new search of the same files keeps what
    // is shown until its list comes.
    const bool newFilesOnTheirWay = shown_->files.get() != &vm_->files() && !vm_->isListSettled();
    // Say 5000 new files arrive while an empty list of the old files is shown: the two file lists
    // differ and the answer is pending, so an empty list appears. If the answer then has no rows,
    // the file lists are the same and "No matches" takes its place.
    listStack_->showList(!shown_->rows.empty() || newFilesOnTheirWay);
    // Under a date filter the list changes with the clock: shown again when a
    // file's age moves it to another class.
    ageRefresh_.cancel();
    if (const auto at = vm_->visibleListChangesAt()) {
        // A moment already past counts as 0, so the delay is never negative. The extra 0.05
        // seconds lets the timer fire just after the change: 90000 ms ahead gives 90.05 seconds.
        // Each refresh sets the next timer, and the old one is cancelled first, so one at most is
        // waiting.
        const double seconds = std::max<qint64>(0, *at - platform::Clock::current().wallNow().toMSecsSinceEpoch()) / 1000.0;
        ageRefresh_ = platform::MainThread::after(seconds + 0.05, this, [this] { updateList(); });
    }
    // The arrow keys and Space go to the list while there is no search, but
    // a refresh never takes the focus from a control in sight (the search
    // field, a filter, a button the person reached by Tab).
    if (screen() == Screen::results && vm_->query().isEmpty() && isVisible() && !ui::focusOnControlInSight(list_))
        list_->setFocus(Qt::OtherFocusReason);
    // Taken from the same snapshot as the rows, so sidebar and list agree while a newer list is
    // being worked out.
    sidebar_->rebuild(shown_->totals);
    updateSelection();
    // The rows have been replaced, so the preview's key has to be looked up again in the new list.
    updatePreview();
}

void LargeOldView::updateSelection() {
    // The check marks are read from the model's selection, so the rows are read again while their
    // order stays.
    model_->refresh();
    selectionBar_->setSelection(vm_->sel().size(), vm_->selectedBytes());
}

void LargeOldView::updatePreview() {
    const auto& url = vm_->previewURL();
    const std::vector<LargeOldFile>& files = *shown_->files;
    // The preview is held as a path and the list wants a key, so the first shown row with that
    // path supplies it. A file the filter or search hides has no row, and the preview key is then
    // cleared.
    const std::optional<QString> key = url ? ui::results::firstKey(
                                                 shown_->rows, [&](std::uint32_t i) { return files[i].path == *url; },
                                                 [&](std::uint32_t i) { return keyOf(files[i].id); })
                                           : std::nullopt;
    list_->setPreviewKey(key);
    // Rows are placed a batch per turn: a preview beside a row not placed
    // yet is placed again on a later turn, once its row is (a bounded wait:
    // each turn places a batch).
    const int row = key ? rowOfKey(*key) : -1;
    if (row >= 0 && list_->isVisible() && !list_->visualRect(model_->index(row)).isValid() &&
        previewWaits_ < 1000) {
        // Counts turns waited in a row. It goes back to 0 once the row is placed, when there is no
        // row to wait for, when the list is hidden, or after 1000 turns, when waiting is given up.
        ++previewWaits_;
        platform::MainThread::post(this, [this] { updatePreview(); });
        return;
    }
    previewWaits_ = 0;
}

void LargeOldView::onInputsChanged() {
    // A query, sort or filter changed in another stage, with no results on screen, leaves the
    // focus as it is.
    if (vm_->stage() == LargeOldVM::Stage::results)
        vm_->syncFocus();
}

void LargeOldView::focusFirstRowIfNone() {
    // A focus already set is kept, even if its file is not among the rows now.
    if (vm_->focusedURL() || shown_->rows.empty())
        return;
    // The path and the row number must name the same file: the rows mark the active one by path,
    // while the arrow keys count from the number.
    vm_->setFocus((*shown_->files)[shown_->rows.front()].path, 0);
}

int LargeOldView::rowOfKey(const QString& key) const {
    bool ok = false;
    const quint64 id = key.toULongLong(&ok);
    // A key that is not a number parses as 0, so ok is what keeps it from being looked up as an
    // id. An id filtered out of the list gives -1 as well.
    return ok ? shown_->rowOfId.value(id, -1) : -1;
}

const LargeOldFile* LargeOldView::fileForKey(const QString& key) const {
    const int row = rowOfKey(key);
    if (row < 0)
        return nullptr;
    // Points into the files shown_ holds. Use it at once and do not store it: the next updateList
    // may let that list go.
    return &(*shown_->files)[shown_->rows[row]];
}

void LargeOldView::scrollToFocus() {
    const int i = vm_->fileIndex();
    // The index comes from the model and may belong to a list longer than the one shown, hence the
    // check against shown_.
    if (i >= 0 && std::size_t(i) < shown_->rows.size())
        list_->scrollToKey(keyOf((*shown_->files)[shown_->rows[i]].id));
}

// ---- actions -----------------------------------------------------------------------------

void LargeOldView::goBack() {
    // Results are kept for the return to the page. In the other stages the cancel raises the run
    // number, so the outcome of a scan still under way is not applied later.
    if (vm_->stage() != LargeOldVM::Stage::results)
        vm_->cancelScan();
    if (options_.onBack)
        options_.onBack();
}

void LargeOldView::startScan() {
    // The sound is optional, and calling an empty std::function would throw.
    if (options_.playScanSound)
        options_.playScanSound();
    vm_->scan();
}

void LargeOldView::startOver() { vm_->startOver(); }

void LargeOldView::moveFocusUp() { moveFocusBy(-1); }

void LargeOldView::moveFocusDown() { moveFocusBy(1); }

void LargeOldView::moveFocusBy(int step) {
    // Held for the whole call: the path given to setFocus is a reference into this list, which
    // must not vanish while the model's signals are handled.
    const auto list = vm_->visibleList();
    if (const auto to = ui::results::steppedRow(vm_->fileIndex(), step, qsizetype(list->rows.size()))) {
        vm_->setFocus((*list->files)[list->rows[std::size_t(*to)]].path, *to);
        // Reads the index the model has just been given, so it has to come after setFocus.
        scrollToFocus();
    }
}

void LargeOldView::toggleFocusedSelection() {
    const auto list = vm_->visibleList();
    // The step of 0 gives the focused row without moving; with no such row, nothing is toggled.
    if (const auto at = ui::results::steppedRow(vm_->fileIndex(), 0, qsizetype(list->rows.size()))) {
        const quint64 id = (*list->files)[list->rows[std::size_t(*at)]].id;
        vm_->setSelected(id, !vm_->isSelected(id));
    }
}

void LargeOldView::clickRow(int row) {
    if (row < 0 || std::size_t(row) >= shown_->rows.size())
        return;
    // A copy, so the file is still there for togglePreview whatever the calls in between do to
    // shown_.
    const LargeOldFile file = (*shown_->files)[shown_->rows[row]];
    vm_->setFocus(file.path, row);
    scrollToFocus();
    vm_->togglePreview(file);
}

bool LargeOldView::listShowsNoMatches() const { return listStack_->showsEmpty(); }

void LargeOldView::openDeletionReview() {
    // The files are copied out of the model, so the review works on a fixed set even if the list
    // changes while the sheet is open.
    const std::vector<LargeOldFile> files = vm_->selectedFiles();
    if (files.empty())
        return;
    // Harmless when a run is reported twice: the second finds nothing to remove.
    deletion::openReview(this, sheetState_, options_.presentDeletion, files,
                         [](LargeOldView* page, const QList<QByteArray>& done) { page->vm_->finishDeletion(done); });
}

QList<DeletionSheetViewModel::DeletionItemInit> LargeOldView::deletionItems(const std::vector<LargeOldFile>& files) {
    QList<DeletionSheetViewModel::DeletionItemInit> inits;
    inits.reserve(int(files.size()));
    for (const LargeOldFile& f : files) {
        // The file was chosen for its size and age as the scan found them: one
        // written to since (put to use again) is not removed.
        ItemRemoval::Seen seen;
        seen.identity = f.identity;
        seen.size = f.size;
        // Dividing drops the milliseconds: 1700000000123 becomes 1700000000. A file without a
        // known time leaves the field unset, and only its identity and size are recorded.
        if (f.mtimeMs)
            seen.mtimeSeconds = *f.mtimeMs / 1000;  // the scan keeps whole seconds
        // The URL is made from the path's own bytes, while the decoded path is text that may not
        // turn back into the same bytes.
        inits.append({FileURL::fromPath(f.path), f.name, QFile::decodeName(f.path), f.size, seen});
    }
    return inits;
}

// Has no page of its own to work on and takes it as an argument, which lets it stand in as the
// default for options_.presentDeletion.
void LargeOldView::presentDeletionSheet(LargeOldView* page, const std::vector<LargeOldFile>& files,
                                        std::function<void(const QList<QByteArray>& doneURLs)> onFinalized,
                                        std::function<void()> onClose) {
    deletion::presentReviewSheet(page, BarModule::largeOldFiles, deletionItems(files), std::move(onFinalized),
                                 std::move(onClose),
                                 deletion::ReviewSheetOptions::keeping(page, &page->deleteVM_, QSize(720, 520)));
}

void LargeOldView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The minimum size or the clock may have moved while the page was away.
    updateList();
    // If the rows were still being worked out when the stage changed, no row could be focused
    // then; showing the page is another chance.
    if (vm_->stage() == LargeOldVM::Stage::results)
        focusFirstRowIfNone();
}

// The model belongs to the given owner and not to a page, so its results can outlive the page that
// shows them.
QObject* makeLargeOldVM(QObject* owner) { return new LargeOldVM(LargeOldServices::standard(), owner); }

QWidget* buildLargeOldPage(const ModulePageContext& context, std::function<void()> playScanSound) {
    LargeOldView::Options options;
    options.onBack = context.onBack;
    options.playScanSound = std::move(playScanSound);
    // The cast gives null when the context holds no LargeOldVM; the page then makes a model of its
    // own, which goes when the page does.
    return new LargeOldView(qobject_cast<LargeOldVM*>(context.viewModel), std::move(options));
}
