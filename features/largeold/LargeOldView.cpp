#include "features/largeold/LargeOldView.h"

#include "deletion/DeletionSheetView.h"
#include "deletion/DeletionSheetViewModel.h"
#include "deletion/SelectionBar.h"
#include "scan/picker/TWRootPicker.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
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

QString keyOf(quint64 id) { return QString::number(id); }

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
    rebuild();
}

void FilterSidebar::pick(FilterKind kind) {
    vm_->setSelectedKind(kind);
    vm_->syncFocus();
}

void FilterSidebar::rebuild() {
    const auto totals = vm_->kindTotals();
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
            const qint64 bytes = totals[static_cast<int>(k)];
            if (bytes < 1)
                continue;
            SidebarRow* row = list_->addRow(kindId(k), title(k));
            row->setTrailingText(formatByteCount(bytes));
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
    const int width = std::max(sidebarWidth, needed + 24 + list_->verticalScrollBar()->sizeHint().width());
    list_->setFixedWidth(width);
    setFixedWidth(width);
}

// ---- page -----------------------------------------------------------------------------

LargeOldView::LargeOldView(LargeOldVM* vm, Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), vm_(vm ? vm : new LargeOldVM(LargeOldServices::standard(), this)) {
    if (!options_.presentDeletion)
        options_.presentDeletion = &LargeOldView::presentDeletionSheet;

    stack_ = new QStackedWidget;
    landing_ = buildLanding();
    scanning_ = buildScanning();
    results_ = buildResults();
    empty_ = buildEmpty();
    for (QWidget* w : {landing_, scanning_, results_, empty_})
        stack_->addWidget(w);

    selectionBar_ = new SelectionBar(BarModule::largeOldFiles, true, [this] { openDeletionReview(); });
    auto* bottom = new QWidget;
    auto* bottomLayout = new QVBoxLayout(bottom);
    bottomLayout->setContentsMargins(0, 0, 0, 0);
    bottomLayout->addWidget(selectionBar_);

    PageScaffold::Options o;
    o.minWidth = 800;
    o.minHeight = 600;
    o.horizontalPadding = 12;
    o.verticalPadding = 10;
    auto* scaffold = new PageScaffold(buildHeader(), stack_, bottom, o, this);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(scaffold);
    setMinimumSize(800, 600);

    connect(vm_, &LargeOldVM::stageChanged, this, &LargeOldView::updateStage);
    connect(vm_, &LargeOldVM::progressChanged, this, &LargeOldView::updateProgress);
    connect(vm_, &LargeOldVM::listChanged, this, &LargeOldView::updateList);
    connect(vm_, &LargeOldVM::selectionChanged, this, &LargeOldView::updateSelection);
    connect(vm_, &LargeOldVM::focusChanged, this, [this] { model_->refresh(); });
    connect(vm_, &LargeOldVM::previewChanged, this, &LargeOldView::updatePreview);
    connect(vm_, &LargeOldVM::queryChanged, this, [this] {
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

    updateList();
    updateStage();
    updateProgress();
    updateSelection();
}

LargeOldView::~LargeOldView() { ageRefresh_.cancel(); }

QWidget* LargeOldView::buildHeader() {
    backRow_ = new QWidget;
    auto* leading = new QHBoxLayout(backRow_);
    leading->setContentsMargins(0, 0, 0, 0);
    leading->setSpacing(12);
    leading->addWidget(new BackButton(QStringLiteral("Back"), [this] { goBack(); }));
    auto* startOver = new StartoverButton(QStringLiteral("Start Over"), [this] {
        const QPointer<LargeOldView> self(this);
        auto confirm = [self] {
            if (self)
                self->startOver();
        };
        if (options_.confirmStartOver) {
            options_.confirmStartOver(this, confirm);
            return;
        }
        auto dialog = std::make_shared<QPointer<QDialog>>();
        auto close = [dialog] {
            if (*dialog)
                (*dialog)->close();
        };
        *dialog = ui::presentSheet(this, new StartOverConfirmSheet(close, [close, confirm] {
                                       close();
                                       confirm();
                                   }));
    });
    startOverButton_ = startOver;
    leading->addWidget(startOver);

    searchSort_ = new QWidget;
    auto* trailing = new QHBoxLayout(searchSort_);
    trailing->setContentsMargins(12, 0, 0, 0);
    trailing->setSpacing(8);
    search_ = new SearchBar;
    search_->setText(vm_->query());
    sort_ = new SortMenuButton(vm_->sortKey(), vm_->isAscending(), SortMenuConfig());
    trailing->addWidget(search_);
    trailing->addWidget(sort_);
    connect(search_, &SearchBar::textChanged, vm_, &LargeOldVM::setQuery);
    connect(sort_, &SortMenuButton::sortKeyChanged, vm_, &LargeOldVM::setSortKey);
    connect(sort_, &SortMenuButton::ascendingChanged, vm_, &LargeOldVM::setAscending);

    auto* title = new QLabel(QStringLiteral("Large & Old Files Finder"));
    title->setFont(ui::kitFont(this, 0, QFont::DemiBold));
    return new ui::CentredHeaderRow(backRow_, searchSort_, title);
}

QWidget* LargeOldView::buildLanding() {
    QVBoxLayout* column = nullptr;
    QWidget* w = ui::centredColumn(16, column);
    picker_ = new TWRootPicker(
        TWRootPicker::Binding{[this] { return vm_->rootChoice(); },
                              [this](const TWRootChoice& c) { vm_->setRootChoice(c); }},
        QStringLiteral("LargeOldRoot"), false, w);
    column->addWidget(picker_, 0, Qt::AlignHCenter);
    column->addWidget(new ScanButton(QStringLiteral("Scan"), [this] { startScan(); }, w), 0, Qt::AlignHCenter);
    return w;
}

QWidget* LargeOldView::buildScanning() {
    auto* w = new ui::ScanProgressColumn(QStringLiteral("Finding large or old files\u2026"));
    progressBar_ = w->bar();
    progressBar_->setRange(0, 1000);
    scanningPath_ = w->path();
    w->column()->addWidget(new CancelButton(QStringLiteral("Cancel"), [this] { vm_->cancelScan(); }, w), 0,
                           Qt::AlignHCenter);
    return w;
}

QWidget* LargeOldView::buildEmpty() {
    QVBoxLayout* column = nullptr;
    QWidget* w = ui::centredColumn(8, column);
    column->addWidget(new ui::SymbolView(QStringLiteral("checkmark.seal"), 44, w), 0, Qt::AlignHCenter);
    auto* text = new QLabel(QStringLiteral("No large or old files found"), w);
    text->setFont(ui::kitFont(this));
    ui::setSecondaryText(text);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addWidget(new BackButton(QStringLiteral("Back"), [this] { vm_->setStage(LargeOldVM::Stage::landing); }, w),
                      0, Qt::AlignHCenter);
    return w;
}

QWidget* LargeOldView::buildResults() {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sidebar_ = new FilterSidebar(vm_, w);
    row->addWidget(sidebar_);
    row->addWidget(new GradientDivider(GradientDivider::Orientation::vertical, 1, std::nullopt, w));

    listStack_ = new QStackedWidget(w);
    list_ = new ui::results::ResultsListView(listStack_);
    noMatches_ = new ui::results::EmptyResultsView(QStringLiteral("No matches"), listStack_);
    listStack_->addWidget(list_);
    listStack_->addWidget(noMatches_);

    ui::results::ResultsSource source;
    source.count = [this] { return int(visible_.size()); };
    source.row = [this](int i) {
        ResultRow r;
        if (i < 0 || std::size_t(i) >= visible_.size() || visible_[i] >= vm_->files().size())
            return r;
        const LargeOldFile& f = vm_->files()[visible_[i]];
        r.key = keyOf(f.id);
        r.path = QFile::decodeName(f.path);
        r.name = f.name;
        r.subline = f.folder;
        r.dateText = formatDate(f.mtime());
        r.sizeText = formatByteCount(f.size);
        r.checked = vm_->isSelected(f.id);
        r.active = vm_->focusedURL() == f.path;
        r.nameHits = ui::highlightRanges(f.name, vm_->query());
        r.sublineHits = ui::highlightRanges(f.folder, vm_->query());
        return r;
    };
    source.indexOfKey = [this](const QString& key) { return rowOfKey(key); };
    model_ = new ui::results::ResultsListModel(source, this);
    list_->setResultsModel(model_);
    ui::results::ResultsListLayout layout;
    layout.dateWidth = 120;
    layout.sizeWidth = 120;
    layout.showIgnore = true;
    layout.nameElide = Qt::ElideMiddle;
    // The column shows dates without times.
    layout.dateSample = formatDate(QDateTime(QDate(2026, 9, 30), QTime(12, 0)));
    list_->setResultsLayout(layout);
    list_->setArrowKeysEnabled(vm_->query().isEmpty());
    connect(list_, &ui::results::ResultsListView::rowClicked, this, [this](int row, const QString&) { clickRow(row); });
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
    return Screen::landing;
}

void LargeOldView::updateStage() {
    switch (screen()) {
    case Screen::landing: stack_->setCurrentWidget(landing_); break;
    case Screen::scanning: stack_->setCurrentWidget(scanning_); break;
    case Screen::results: stack_->setCurrentWidget(results_); break;
    case Screen::empty: stack_->setCurrentWidget(empty_); break;
    }
    const bool results = screen() == Screen::results;
    searchSort_->setVisible(results);
    startOverButton_->setVisible(results);
    selectionBar_->setVisible(results);
    if (results)
        focusFirstRowIfNone();
}

void LargeOldView::updateProgress() {
    const auto& p = vm_->progress();
    progressBar_->setValue(int(std::clamp(p.percentComplete, 0.0, 1.0) * 1000));
    scanningPath_->setFullText(QFile::decodeName(p.currentPath));
}

void LargeOldView::updateList() {
    visible_ = vm_->visibleFiles();
    rowOfId_.clear();
    rowOfId_.reserve(int(visible_.size()));
    for (std::size_t i = 0; i < visible_.size(); ++i)
        rowOfId_.insert(vm_->files()[visible_[i]].id, int(i));
    model_->reset();
    listStack_->setCurrentWidget(visible_.empty() ? static_cast<QWidget*>(noMatches_) : list_);
    // Under a date filter the list changes with the clock: shown again when a
    // file's age moves it to another class.
    ageRefresh_.cancel();
    if (const auto at = vm_->visibleListChangesAt()) {
        const double seconds = std::max<qint64>(0, *at - platform::Clock::current().wallNow().toMSecsSinceEpoch()) / 1000.0;
        ageRefresh_ = platform::MainThread::after(seconds + 0.05, this, [this] { updateList(); });
    }
    // The arrow keys and Space go to the list while there is no search,
    // unless the person is typing in the search field.
    if (screen() == Screen::results && vm_->query().isEmpty() && isVisible() && !search_->field()->hasFocus())
        list_->setFocus(Qt::OtherFocusReason);
    sidebar_->rebuild();
    updateSelection();
    updatePreview();
}

void LargeOldView::updateSelection() {
    model_->refresh();
    selectionBar_->setSelection(vm_->sel().size(), vm_->selectedBytes());
}

void LargeOldView::updatePreview() {
    std::optional<QString> key;
    if (const auto& url = vm_->previewURL())
        for (std::uint32_t i : visible_)
            if (vm_->files()[i].path == *url) {
                key = keyOf(vm_->files()[i].id);
                break;
            }
    list_->setPreviewKey(key);
}

void LargeOldView::onInputsChanged() {
    if (vm_->stage() == LargeOldVM::Stage::results)
        vm_->syncFocus();
}

void LargeOldView::focusFirstRowIfNone() {
    if (vm_->focusedURL() || visible_.empty())
        return;
    vm_->setFocus(vm_->files()[visible_.front()].path, 0);
}

int LargeOldView::rowOfKey(const QString& key) const {
    bool ok = false;
    const quint64 id = key.toULongLong(&ok);
    return ok ? rowOfId_.value(id, -1) : -1;
}

const LargeOldFile* LargeOldView::fileForKey(const QString& key) const {
    const int row = rowOfKey(key);
    if (row < 0)
        return nullptr;
    return &vm_->files()[visible_[row]];
}

void LargeOldView::scrollToFocus() {
    const int i = vm_->fileIndex();
    if (i >= 0 && std::size_t(i) < visible_.size())
        list_->scrollToKey(keyOf(vm_->files()[visible_[i]].id));
}

// ---- actions -----------------------------------------------------------------------------

void LargeOldView::goBack() {
    if (vm_->stage() != LargeOldVM::Stage::results)
        vm_->cancelScan();
    if (options_.onBack)
        options_.onBack();
}

void LargeOldView::startScan() {
    if (options_.playScanSound)
        options_.playScanSound();
    vm_->scan();
}

void LargeOldView::startOver() { vm_->startOver(); }

void LargeOldView::moveFocusUp() {
    const auto visible = vm_->visibleFiles();
    const int i = vm_->fileIndex();
    if (visible.empty() || i <= 0 || std::size_t(i) > visible.size())
        return;
    vm_->setFocus(vm_->files()[visible[i - 1]].path, i - 1);
    scrollToFocus();
}

void LargeOldView::moveFocusDown() {
    const auto visible = vm_->visibleFiles();
    const int i = vm_->fileIndex();
    if (visible.empty() || i < 0 || std::size_t(i) + 1 >= visible.size())
        return;
    vm_->setFocus(vm_->files()[visible[i + 1]].path, i + 1);
    scrollToFocus();
}

void LargeOldView::toggleFocusedSelection() {
    const auto visible = vm_->visibleFiles();
    const int i = vm_->fileIndex();
    if (i < 0 || std::size_t(i) >= visible.size())
        return;
    const quint64 id = vm_->files()[visible[i]].id;
    vm_->setSelected(id, !vm_->isSelected(id));
}

void LargeOldView::clickRow(int row) {
    if (row < 0 || std::size_t(row) >= visible_.size())
        return;
    const LargeOldFile file = vm_->files()[visible_[row]];
    vm_->setFocus(file.path, row);
    scrollToFocus();
    vm_->togglePreview(file);
}

bool LargeOldView::listShowsNoMatches() const { return listStack_->currentWidget() == noMatches_; }

void LargeOldView::openDeletionReview() {
    const std::vector<LargeOldFile> files = vm_->selectedFiles();
    if (files.empty())
        return;
    sheetOpen_ = true;
    const QPointer<LargeOldView> self(this);
    options_.presentDeletion(
        this, files,
        [self](const QList<QByteArray>& done) {
            if (self)
                self->vm_->finishDeletion(done);
        },
        [self] {
            if (self)
                self->sheetOpen_ = false;
        });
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
        if (f.mtimeMs)
            seen.mtimeSeconds = *f.mtimeMs / 1000;  // the scan keeps whole seconds
        inits.append({FileURL::fromPath(f.path), f.name, QFile::decodeName(f.path), f.size, seen});
    }
    return inits;
}

void LargeOldView::presentDeletionSheet(LargeOldView* page, const std::vector<LargeOldFile>& files,
                                        std::function<void(const QList<QByteArray>& doneURLs)> onFinalized,
                                        std::function<void()> onClose) {
    auto model = DeletionSheetViewModel::create(BarModule::largeOldFiles, deletionItems(files), true);
    page->deleteVM_ = model;
    // Only this review's model is let go, never one a later review put there.
    const QPointer<LargeOldView> self(page);
    const std::weak_ptr<DeletionSheetViewModel> mine = model;
    auto drop = [self, mine] {
        if (self && self->deleteVM_ && self->deleteVM_ == mine.lock())
            self->deleteVM_.reset();
    };
    QDialog* sheet = DeletionSheetView::present(
        page, std::move(model),
        [drop, onClose = std::move(onClose)] {
            drop();
            if (onClose)
                onClose();
        },
        [onFinalized = std::move(onFinalized)](const QList<DeletionSheetViewModel::Item>& done) {
            QList<QByteArray> urls;
            urls.reserve(done.size());
            for (const DeletionSheetViewModel::Item& item : done)
                urls.append(item.url.path());
            // Harmless when it comes twice: the second finds nothing to remove.
            if (onFinalized)
                onFinalized(urls);
        });
    sheet->setMinimumSize(720, 520);
}

void LargeOldView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The minimum size or the clock may have moved while the page was away.
    updateList();
    if (vm_->stage() == LargeOldVM::Stage::results)
        focusFirstRowIfNone();
}

QObject* makeLargeOldVM(QObject* owner) { return new LargeOldVM(LargeOldServices::standard(), owner); }

QWidget* buildLargeOldPage(const ModulePageContext& context, std::function<void()> playScanSound) {
    LargeOldView::Options options;
    options.onBack = context.onBack;
    options.playScanSound = std::move(playScanSound);
    return new LargeOldView(qobject_cast<LargeOldVM*>(context.viewModel), std::move(options));
}
