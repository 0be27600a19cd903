/*
 * Builds the Leftovers page and keeps it in step with its view model. The model owns the scan
 * stage, progress, lists and selection; the page turns model signals into calls of syncStage,
 * syncProgress and syncFooter, which read the model afresh, and clicks into model operations.
 * Showing the page asks for root access and starts a global scan only while the model is at
 * landing and serves no handed-over targets. Deleting goes through a presenter that later reports
 * the removed paths, and these are applied to the model, not to the page.
 */
#include "features/leftovers/LeftoversView.h"

#include "pages/ModulePageContext.h"
#include "deletion/ReviewSheet.h"
#include "deletion/SelectionBar.h"
#include "features/leftovers/LeftoverPanes.h"
#include "features/leftovers/engine/LeftoverScans.h"
#include "platform/Roots.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/Sound.h"
#include "ui/StandardButtons.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

// The model must not be null: the header already reads its sort order while it is built. Callbacks
// left empty in the options get their defaults here, except onBack, which goBack() tests, and
// presentDeletion, which deleteSelected() fills on first use.
LeftoversView::LeftoversView(LeftoversVM* vm, LeftoversViewOptions options, QWidget* parent)
    : QWidget(parent), vm_(vm), liveVM_(vm), options_(std::move(options)) {
    setObjectName(QStringLiteral("leftoversPage"));
    if (!options_.ensureRootAccess)
        options_.ensureRootAccess = [] {
            return DirectoryAccessManager::shared().ensureAccess(platform::Roots::systemRoot()).granted;
        };
    if (!options_.playScanSound)
        options_.playScanSound = [] { playSound(SoundCue::scanStarted); };

    QWidget* header = buildHeader();
    stages_ = new QStackedWidget(this);
    // The pages go in in the order of the Screen enum: rootPrompt is 0, scanning 1, empty 2,
    // results 3. syncStage() and currentScreen() cast between index and enum, so a new page must
    // be added at the same place in both.
    stages_->addWidget(buildRootPrompt());
    stages_->addWidget(buildScanning());
    stages_->addWidget(buildEmpty());
    stages_->addWidget(buildResults());
    footer_ = new SelectionBar(BarModule::leftovers, /*permanentlyDelete=*/true, [this] { deleteSelected(); }, this);

    // Above the results or the empty page: why no Flatpak data is listed.
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    flatpakNote_ = new QLabel(content);
    flatpakNote_->setObjectName(QStringLiteral("flatpakAwayNote"));
    flatpakNote_->setTextFormat(Qt::PlainText);
    flatpakNote_->setWordWrap(true);
    flatpakNote_->setAlignment(Qt::AlignHCenter);
    flatpakNote_->setContentsMargins(20, 8, 20, 8);
    flatpakNote_->setFont(ui::scaledFont(flatpakNote_, 12));
    ui::setSecondaryText(flatpakNote_);
    flatpakNote_->hide();
    column->addWidget(flatpakNote_);
    column->addWidget(stages_, 1);

    PageScaffold::fill(this, header, content, footer_);

    connect(vm_, &LeftoversVM::stageChanged, this, &LeftoversView::syncStage);
    connect(vm_, &LeftoversVM::scanModeChanged, this, &LeftoversView::syncStage);
    connect(vm_, &LeftoversVM::progressChanged, this, &LeftoversView::syncProgress);
    for (auto signal : {&LeftoversVM::selectionChanged, &LeftoversVM::sizesChanged, &LeftoversVM::listChanged})
        connect(vm_, signal, this, &LeftoversView::syncFooter);
    // The list can change by other ways than the header's controls, so the query and sort order
    // are written back into them from the model.
    connect(vm_, &LeftoversVM::listChanged, this, [this] {
        ui::showQuery(search_, *vm_);
        ui::showSortOrder(sort_, *vm_);
    });
    // Signals only tell of later changes, and the model may already be scanning or hold results
    // from an earlier page. These calls bring the page to the present state, and need the header,
    // stages, note and footer to exist.
    syncStage();
    syncProgress();
    syncFooter();
}

QWidget* LeftoversView::buildHeader() {
    const ui::TitleWithRefresh center = ui::makeTitleWithRefresh(tr("Leftovers"));
    refresh_ = center.refresh;
    refresh_->setObjectName(QStringLiteral("refreshButton"));
    connect(refresh_, &QAbstractButton::clicked, this, &LeftoversView::refresh);

    SortMenuConfig config;
    config.availableKeys = {SortKey::name, SortKey::size};
    config.keyTitles = {{SortKey::name, tr("Name")}, {SortKey::size, tr("Size")}};
    const ui::BackSearchSortRow h = ui::makeBackSearchSortRow(center.widget, [this] { goBack(); }, 12, vm_->sortKey(),
                                                              vm_->isAscending(), config, this);
    search_ = h.searchBar;
    sort_ = h.sortMenu;
    ui::driveSearchAndSort(search_, sort_, vm_);
    return h.row;
}

QWidget* LeftoversView::buildRootPrompt() {
    // Word joiners keep each folder path on one line.
    QString message = tr("Please grant access to the root directory “/” to allow scanning of ~/Library, /Library, "
                         "and other system locations.");
    // The replacements work on the translated text; a translation without these exact path
    // spellings is left as it is. The space in the second pattern limits it to the path that
    // stands alone.
    message.replace(QStringLiteral("~/Library"), QStringLiteral("~/\u2060Library"));
    message.replace(QStringLiteral(" /Library"), QStringLiteral(" /\u2060Library"));
    auto* grant = new ui::ActionButton(HoverButtonVisualPreset::standard, tr("Grant Root Access…"),
                                       [this] { checkRootAccessAndScan(); }, nullptr);
    grant->setObjectName(QStringLiteral("grantButton"));
    QWidget* page = ui::stageAccessPrompt(tr("Full Disk Access Required"), message, grant, this);
    page->setObjectName(QStringLiteral("rootPrompt"));
    return page;
}

QWidget* LeftoversView::buildScanning() {
    // The 1000 steps are the scale syncProgress() uses for the bar; change both together.
    const ui::StageProgress stage = ui::stageProgress(tr("Finding Leftovers…"), 1000, this);
    stage.page->setObjectName(QStringLiteral("scanning"));
    bar_ = stage.bar;
    path_ = stage.path;
    return stage.page;
}

QWidget* LeftoversView::buildEmpty() {
    QVBoxLayout* column = nullptr;
    QWidget* page = ui::stageColumn(8, column, this);
    page->setObjectName(QStringLiteral("empty"));
    column->addWidget(new ui::SymbolView(QStringLiteral("checkmark.seal"), 44, page), 0, Qt::AlignHCenter);
    column->addWidget(ui::centredWrappedText(tr("No leftovers found"), ui::scaledFont(page, 13), page, true), 0,
                      Qt::AlignHCenter);
    // An empty list beside a removed program's folders needs saying what is
    // looked for, and what not.
    QLabel* what = ui::centredWrappedText(leftoverPlacesText(platform::Roots::home()), ui::scaledFont(page, 11), page, true);
    what->setObjectName(QStringLiteral("whatIsLookedFor"));
    column->addWidget(what, 0, Qt::AlignHCenter);
    QWidget* rescanButton = ui::rescanButton([this] { rescan(); });
    rescanButton->setParent(page);
    column->addWidget(rescanButton, 0, Qt::AlignHCenter);
    return page;
}

QWidget* LeftoversView::buildResults() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("results"));
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    groups_ = new LeftoverGroupListView(vm_, page);
    groups_->setFixedWidth(300);
    row->addWidget(groups_);
    row->addWidget(new GradientDivider(GradientDivider::Orientation::vertical, 1, std::nullopt, page));
    detail_ = new LeftoverDetailPane(vm_, page);
    // The stretch gives the detail pane all width beyond the group list's fixed 300 and the
    // divider.
    row->addWidget(detail_, 1);
    return page;
}

// Quotes each path and picks the singular or plural sentence: for /a and /b, the plural one with
// “/a”, “/b” in place of %1. The sentences are kept whole, so that a translation can inflect each
// by itself.
QString LeftoversView::flatpakAwayNote(const QStringList& away) {
    if (away.isEmpty())
        return {};
    QStringList quoted;
    for (const QString& path : away)
        quoted << QStringLiteral("\u201c") + path + QStringLiteral("\u201d");
    if (away.size() == 1)
        return tr("The Flatpak installation %1 is not available, so the data of its apps cannot be told from that "
                  "of removed ones: no Flatpak app data is listed. Connect its storage, or let its settings be read, "
                  "and scan again.")
            .arg(quoted.first());
    return tr("The Flatpak installations %1 are not available, so the data of their apps cannot be told from that "
              "of removed ones: no Flatpak app data is listed. Connect their storage, or let their settings be "
              "read, and scan again.")
        .arg(quoted.join(QStringLiteral(", ")));
}

LeftoversView::~LeftoversView() {
    // The guarded pointer is tested because vm_ would dangle if the model was destroyed first.
    if (liveVM_)
        liveVM_->stopSizing();
}

LeftoversView::Screen LeftoversView::currentScreen() const { return static_cast<Screen>(stages_->currentIndex()); }

// Derives what is visible from the model's stage and the last access answer, so it may be called
// at any time and repeatedly.
void LeftoversView::syncStage() {
    using Stage = LeftoversVM::Stage;
    const Stage stage = vm_->stage();
    Screen screen = Screen::results;
    // Landing shares the scanning screen once access is granted or targets are served, so the
    // prompt does not flash up before a scan starts. With neither, even a running scan shows the
    // prompt.
    if (stage == Stage::landing || stage == Stage::scanning)
        screen = vm_->isServingTargets() || rootAuthorized_ ? Screen::scanning : Screen::rootPrompt;
    else if (stage == Stage::empty)
        screen = Screen::empty;
    stages_->setCurrentIndex(int(screen));
    const bool results = stage == Stage::results;
    search_->setVisible(results);
    sort_->setVisible(results);
    footer_->setVisible(results);
    const QStringList away = vm_->flatpakInstallationsAway();
    flatpakNote_->setText(flatpakAwayNote(away));
    // During landing or scanning the note stays hidden even when installations are away.
    flatpakNote_->setVisible(!away.isEmpty() && (results || stage == Stage::empty));
    refresh_->setEnabled(stage != Stage::scanning);
    syncProgress();
    if (screen == Screen::rootPrompt)
        stages_->currentWidget()->setFocus();
    if (screen == Screen::scanning)
        paintRowsAhead();
}

void LeftoversView::paintRowsAhead() {
    // Sets the flag and reads its old value in one step, so later stage changes in the same scan,
    // or a second scan, schedule nothing.
    if (std::exchange(rowsPaintedAhead_, true))
        return;
    // While the scan runs, one list at a time and clear of the page's own
    // first paint: the first paint of the results then finds the rows' fonts
    // loaded and their usual glyphs drawn once. A scan over by then has
    // painted real rows already.
    constexpr int kAfterFirstPaintMs = 200, kBetweenListsMs = 50;
    // The list is the timer's context object: if it is destroyed with the page, the call is
    // dropped and the captured page pointer is not used.
    QTimer::singleShot(kAfterFirstPaintMs, groups_, [this] {
        if (!liveVM_ || liveVM_->stage() != LeftoversVM::Stage::scanning)
            return;
        groups_->paintSampleRowAhead();
        QTimer::singleShot(kBetweenListsMs, detail_->files(), [this] {
            // Asked again, as the scan may have ended between the two lists.
            if (liveVM_ && liveVM_->stage() == LeftoversVM::Stage::scanning)
                detail_->files()->paintSampleRowAhead();
        });
    });
}

void LeftoversView::syncProgress() {
    // Clamping comes before scaling, so 0.4567 gives 457 and 1.2 gives 1000, never a value past
    // the bar's end.
    ui::setProgressValue(bar_, int(std::lround(std::clamp(vm_->progress(), 0.0, 1.0) * 1000)));
    // The cast is unchecked: path_ must stay the label made by ui::stageProgress, or another
    // MiddleElidedLabel.
    static_cast<ui::MiddleElidedLabel*>(path_)->setFullText(vm_->currentPath());
}

void LeftoversView::syncFooter() { footer_->setSelection(vm_->selectedCount(), vm_->selectedBytes()); }

void LeftoversView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as when a minimized window is
    // restored; they must not ask for access again.
    if (event->spontaneous())
        return;
    if (vm_->stage() != LeftoversVM::Stage::landing || vm_->isServingTargets())
        return;  // a hand-over's scan is started by the window
    checkRootAccessAndScan();
}

// Stores the answer before anything else, as syncStage() chooses between prompt and scanning
// screen by it. A refusal changes nothing in the model and so brings no signal, hence the direct
// syncStage() at the end.
void LeftoversView::checkRootAccessAndScan() {
    rootAuthorized_ = options_.ensureRootAccess();
    if (rootAuthorized_) {
        vm_->returnToLanding();
        vm_->startGlobalScan();
    }
    syncStage();
}

// Repeats the scan in its present mode: a targeted one with the same items, otherwise a global
// one. The guard also covers direct calls, which the disabled button does not stop.
void LeftoversView::refresh() {
    if (vm_->isScanning())
        return;
    options_.playScanSound();
    if (vm_->scanMode().targeted)
        vm_->startTargetedScan(vm_->scanMode().items);
    else
        vm_->startGlobalScan();
}

// Unlike refresh(), this drops a targeted mode first, so the scan from the empty page is a global
// one.
void LeftoversView::rescan() {
    options_.playScanSound();
    vm_->setGlobalMode();
    vm_->startGlobalScan();
}

void LeftoversView::goBack() {
    vm_->setGlobalMode();
    if (options_.onBack)
        options_.onBack();
}

void LeftoversView::deleteSelected() {
    // The targets are copies of the shown list, the selection and the sizes:
    // the sheet's rows are made from them off the GUI thread.
    LeftoverDeletionTargets targets = vm_->deletionTargets();
    if (!options_.presentDeletion) {
        // Captures nothing and takes the page as an argument. The row factory holds its own copy
        // of the targets, so it does not depend on this function's local list.
        options_.presentDeletion = [](LeftoversView* page, const LeftoverDeletionTargets& items,
                                      std::function<void(const QList<QByteArray>&)> onFinalized,
                                      std::function<void()> onClose) {
            deletion::presentReviewSheet(
                page, BarModule::leftovers, items.size(), [items] { return deletionItemInits(items); },
                std::move(onFinalized), std::move(onClose),
                deletion::ReviewSheetOptions::keeping(page, &page->deleteVM_));
        };
    }
    // The callback holds a guarded model pointer in place of the page, and does nothing if the
    // model is gone too.
    const QPointer<LeftoversVM> vm(vm_);
    options_.presentDeletion(
        this, targets,
        // The removed files leave the lists even when the page is gone by then.
        [vm](const QList<QByteArray>& done) {
            if (vm)
                vm->applyDeletedPaths(done);
        },
        {});
}

void LeftoversView::finishDeletion(const QList<FileURL>& done) { vm_->applyDeletion(done); }

// Ignores the owner offered: the shared instance is handed out, so the caller must not delete it.
QObject* makeLeftoversVM(QObject*) { return &LeftoversVM::shared(); }

QWidget* buildLeftoversPage(const ModulePageContext& context) {
    LeftoversVM* vm = qobject_cast<LeftoversVM*>(context.viewModel);
    // The cast gives null both for a missing model and for one of another type; either way the
    // page falls back to the shared model.
    if (!vm)
        vm = &LeftoversVM::shared();
    LeftoversViewOptions options;
    options.onBack = context.onBack;
    // Created without a parent, so the caller has to place it in a layout or otherwise own it.
    return new LeftoversView(vm, std::move(options));
}
