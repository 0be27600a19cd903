#include "features/leftovers/LeftoversView.h"

#include "app/window/ModulePages.h"
#include "deletion/DeletionSheetView.h"
#include "deletion/SelectionBar.h"
#include "features/leftovers/LeftoverPanes.h"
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
#include <QVBoxLayout>

#include <cmath>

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
    stages_->addWidget(buildRootPrompt());
    stages_->addWidget(buildScanning());
    stages_->addWidget(buildEmpty());
    stages_->addWidget(buildResults());
    footer_ = new SelectionBar(BarModule::leftovers, /*permanentlyDelete=*/true, [this] { deleteSelected(); }, this);

    PageScaffold::fill(this, header, stages_, footer_);

    connect(vm_, &LeftoversVM::stageChanged, this, &LeftoversView::syncStage);
    connect(vm_, &LeftoversVM::scanModeChanged, this, &LeftoversView::syncStage);
    connect(vm_, &LeftoversVM::progressChanged, this, &LeftoversView::syncProgress);
    for (auto signal : {&LeftoversVM::selectionChanged, &LeftoversVM::sizesChanged, &LeftoversVM::listChanged})
        connect(vm_, signal, this, &LeftoversView::syncFooter);
    connect(vm_, &LeftoversVM::listChanged, this, [this] {
        ui::showQuery(search_, *vm_);
        ui::showSortOrder(sort_, *vm_);
    });
    syncStage();
    syncProgress();
    syncFooter();
}

QWidget* LeftoversView::buildHeader() {
    const ui::TitleWithRefresh center = ui::makeTitleWithRefresh(tr("Leftovers"));
    refresh_ = center.refresh;
    refresh_->setObjectName(QStringLiteral("refreshButton"));
    connect(refresh_, &QAbstractButton::clicked, this, &LeftoversView::refresh);

    auto* bar = new ui::CentredHeaderRow(center.widget, this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* back = new BackButton(tr("Back"), [this] { goBack(); }, bar);
    row->addWidget(back, 0, Qt::AlignVCenter);
    row->addSpacing(12);
    row->addStretch(1);
    search_ = new SearchBar(bar);
    row->addWidget(search_, 0, Qt::AlignVCenter);
    SortMenuConfig config;
    config.title = tr("Sort by");
    config.availableKeys = {SortKey::name, SortKey::size};
    config.keyTitles = {{SortKey::name, tr("Name")}, {SortKey::size, tr("Size")}};
    sort_ = new SortMenuButton(vm_->sortKey(), vm_->isAscending(), config, bar);
    ui::driveSearchAndSort(search_, sort_, vm_);
    row->addWidget(sort_, 0, Qt::AlignVCenter);
    return bar;
}

QWidget* LeftoversView::buildRootPrompt() {
    QVBoxLayout* column = nullptr;
    QWidget* page = ui::stageColumn(12, column, this);
    page->setObjectName(QStringLiteral("rootPrompt"));
    column->addWidget(new ui::SymbolView(QStringLiteral("externaldrive.badge.checkmark"), 44, page), 0, Qt::AlignHCenter);
    column->addWidget(ui::centredWrappedText(tr("Full Disk Access Required"), ui::scaledFont(page, 13, QFont::DemiBold), page), 0,
                      Qt::AlignHCenter);
    // Word joiners keep each folder path on one line.
    QString message = tr("Please grant access to the root directory “/” to allow scanning of ~/Library, /Library, "
                         "and other system locations.");
    message.replace(QStringLiteral("~/Library"), QStringLiteral("~/\u2060Library"));
    message.replace(QStringLiteral(" /Library"), QStringLiteral(" /\u2060Library"));
    column->addWidget(ui::centredWrappedText(message, ui::scaledFont(page, 13), page, true), 0, Qt::AlignHCenter);
    auto* grant = new ui::ActionButton(HoverButtonVisualPreset::standard, tr("Grant Root Access…"),
                                       [this] { checkRootAccessAndScan(); }, page);
    grant->setObjectName(QStringLiteral("grantButton"));
    column->addWidget(grant, 0, Qt::AlignHCenter);
    ui::clickOnReturn(page, grant, /*keypadEnterToo=*/true);
    page->setFocusPolicy(Qt::StrongFocus);
    return page;
}

QWidget* LeftoversView::buildScanning() {
    QVBoxLayout* column = nullptr;
    QWidget* page = ui::stageColumn(12, column, this);
    page->setObjectName(QStringLiteral("scanning"));
    column->addWidget(ui::centredWrappedText(tr("Finding Leftovers…"), ui::scaledFont(page, 13), page), 0, Qt::AlignHCenter);
    bar_ = new QProgressBar(page);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(480);
    bar_->setMaximumHeight(8);
    column->addWidget(bar_, 0, Qt::AlignHCenter);
    auto* path = new ui::MiddleElidedLabel(page);
    path->setFont(ui::scaledFont(page, 10));
    path->setFixedWidth(480);
    path->setFixedHeight(QFontMetrics(path->font()).height());
    ui::setSecondaryText(path);
    path_ = path;
    column->addWidget(path_, 0, Qt::AlignHCenter);
    return page;
}

QWidget* LeftoversView::buildEmpty() {
    QVBoxLayout* column = nullptr;
    QWidget* page = ui::stageColumn(8, column, this);
    page->setObjectName(QStringLiteral("empty"));
    column->addWidget(new ui::SymbolView(QStringLiteral("checkmark.seal"), 44, page), 0, Qt::AlignHCenter);
    column->addWidget(ui::centredWrappedText(tr("No leftovers found"), ui::scaledFont(page, 13), page, true), 0, Qt::AlignHCenter);
    auto* again = new ui::ActionButton(HoverButtonVisualPreset::accent, tr("Rescan"), [this] { rescan(); }, page);
    again->setObjectName(QStringLiteral("rescanButton"));
    column->addWidget(again, 0, Qt::AlignHCenter);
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
    row->addWidget(detail_, 1);
    return page;
}

LeftoversView::~LeftoversView() {
    if (liveVM_)
        liveVM_->stopSizing();
}

LeftoversView::Screen LeftoversView::currentScreen() const { return static_cast<Screen>(stages_->currentIndex()); }

void LeftoversView::syncStage() {
    using Stage = LeftoversVM::Stage;
    const Stage stage = vm_->stage();
    Screen screen = Screen::results;
    if (stage == Stage::landing || stage == Stage::scanning)
        screen = vm_->isServingTargets() || rootAuthorized_ ? Screen::scanning : Screen::rootPrompt;
    else if (stage == Stage::empty)
        screen = Screen::empty;
    stages_->setCurrentIndex(int(screen));
    const bool results = stage == Stage::results;
    search_->setVisible(results);
    sort_->setVisible(results);
    footer_->setVisible(results);
    refresh_->setEnabled(stage != Stage::scanning);
    syncProgress();
    if (screen == Screen::rootPrompt)
        stages_->currentWidget()->setFocus();
}

void LeftoversView::syncProgress() {
    bar_->setValue(int(std::lround(std::clamp(vm_->progress(), 0.0, 1.0) * 1000)));
    static_cast<ui::MiddleElidedLabel*>(path_)->setFullText(vm_->currentPath());
}

void LeftoversView::syncFooter() { footer_->setSelection(vm_->selectedCount(), vm_->selectedBytes()); }

void LeftoversView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    if (vm_->stage() != LeftoversVM::Stage::landing || vm_->isServingTargets())
        return;  // a hand-over's scan is started by the window
    checkRootAccessAndScan();
}

void LeftoversView::checkRootAccessAndScan() {
    rootAuthorized_ = options_.ensureRootAccess();
    if (rootAuthorized_) {
        vm_->returnToLanding();
        vm_->startGlobalScan();
    }
    syncStage();
}

void LeftoversView::refresh() {
    if (vm_->isScanning())
        return;
    options_.playScanSound();
    if (vm_->scanMode().targeted)
        vm_->startTargetedScan(vm_->scanMode().items);
    else
        vm_->startGlobalScan();
}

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
    QList<DeletionSheetViewModel::DeletionItemInit> inits;
    for (const LeftoverGroup& g : vm_->visibleGroups()) {
        for (const LeftoverItem& item : g.items) {
            if (!vm_->selectedURLs().contains(item.url))
                continue;
            const auto cached = vm_->sizeCache().constFind(item.url);
            const qint64 size = cached != vm_->sizeCache().constEnd() ? *cached : std::max<qint64>(item.size, 0);
            inits.append({item.url, QFile::decodeName(item.url.lastPathComponent()), item.url.displayPath(), size});
        }
    }
    deleteVM_ = DeletionSheetViewModel::create(BarModule::leftovers, inits, /*permanent=*/true);
    const QPointer<LeftoversView> self(this);
    const QPointer<LeftoversVM> vm(vm_);
    DeletionSheetView::present(
        this, deleteVM_,
        [self] {
            if (self)
                self->deleteVM_.reset();
        },
        // The removed files leave the lists even when the page is gone by then.
        [vm](const QList<DeletionSheetViewModel::Item>& done) {
            if (!vm)
                return;
            QList<FileURL> urls;
            for (const auto& item : done)
                urls.append(item.url);
            vm->applyDeletion(urls);
        });
}

void LeftoversView::finishDeletion(const QList<FileURL>& done) { vm_->applyDeletion(done); }

QObject* makeLeftoversVM(QObject*) { return &LeftoversVM::shared(); }

QWidget* buildLeftoversPage(const ModulePageContext& context) {
    LeftoversVM* vm = qobject_cast<LeftoversVM*>(context.viewModel);
    if (!vm)
        vm = &LeftoversVM::shared();
    LeftoversViewOptions options;
    options.onBack = context.onBack;
    return new LeftoversView(vm, std::move(options));
}
