#include "features/uninstaller/UninstallerView.h"

#include "pages/ModulePageContext.h"
#include "deletion/ReviewSheet.h"
#include "deletion/SelectionBar.h"
#include "features/uninstaller/UninstallAppList.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/ListKeys.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/Sound.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace {

// A sidebar row: a node's title and its count, or "All Applications".
class SidebarRow final : public QAbstractButton {
public:
    SidebarRow(UninstallLeftNode node, bool headline, UninstallerVM* vm, QWidget* parent)
        : QAbstractButton(parent), node_(node), headline_(headline), vm_(vm) {
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(title(node));
        // The categories are one Tab stop (see buildResults).
        setFocusPolicy(Qt::NoFocus);
        if (isVendor())
            setObjectName(QStringLiteral("vendor:") + title(node));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(this, &QAbstractButton::clicked, this, [this] { vm_->setLeftSelection(node_); });
    }
    UninstallLeftNode node() const { return node_; }
    bool isVendor() const {
        using N = UninstallLeftNode;
        for (N n : {N::vendorApple, N::vendorAdobe, N::vendorGoogle, N::vendorMicrosoft, N::vendorQuelvo, N::vendorOther})
            if (n == node_)
                return true;
        return false;
    }
    int count() const { return node_ == UninstallLeftNode::all ? int(vm_->apps().size()) : vm_->nodeCount(node_); }

    QSize sizeHint() const override {
        return QSize(200, QFontMetrics(titleFont()).height() + 14);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ui::KitTheme theme = ui::KitTheme::of(this);
        HoverHighlight look;
        look.isActive = vm_->leftSelection() == node_;
        look.cornerRadius = 8;
        look.paint(&p, QRectF(rect()), theme, underMouse());
        const QRect inner = rect().adjusted(10, 0, -10, 0);
        const QString number = QString::number(count());
        const QFont countFont = ui::scaledFont(this, 13);
        const int countWidth = QFontMetrics(countFont).horizontalAdvance(number);
        p.setFont(countFont);
        p.setPen(theme.secondary);
        p.drawText(inner, Qt::AlignRight | Qt::AlignVCenter, number);
        p.setFont(titleFont());
        p.setPen(theme.primary);
        const QRect titleRect = inner.adjusted(0, 0, -countWidth - 8, 0);
        p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(titleFont()).elidedText(singleLine(title(node_)), Qt::ElideRight, titleRect.width()));
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::HoverEnter || e->type() == QEvent::HoverLeave)
            update();
        return QAbstractButton::event(e);
    }

private:
    QFont titleFont() const { return ui::scaledFont(this, 13, headline_ ? QFont::DemiBold : QFont::Normal); }

    UninstallLeftNode node_;
    bool headline_;
    UninstallerVM* vm_;
};

}  // namespace

// --- page ---------------------------------------------------------------------

UninstallerView::UninstallerView(UninstallerVM* vm, UninstallerViewOptions options, QWidget* parent)
    : QWidget(parent), vm_(vm), options_(std::move(options)) {
    setObjectName(QStringLiteral("uninstallerPage"));
    header_ = buildHeader();
    stages_ = new QStackedWidget(this);
    stages_->addWidget(buildAccessPrompt());
    stages_->addWidget(buildLoading());
    stages_->addWidget(buildResults());
    stages_->addWidget(buildEmpty());
    footer_ = buildFooter();

    PageScaffold::fill(this, header_, stages_, footer_);

    connect(vm_, &UninstallerVM::stageChanged, this, &UninstallerView::syncStage);
    connect(vm_, &UninstallerVM::accessChanged, this, &UninstallerView::syncStage);
    connect(vm_, &UninstallerVM::scanProgressChanged, this, &UninstallerView::syncProgress);
    connect(vm_, &UninstallerVM::lazyProgressChanged, this, &UninstallerView::syncProgress);
    for (auto signal : {&UninstallerVM::selectionChanged, &UninstallerVM::detailsChanged, &UninstallerVM::listChanged,
                        &UninstallerVM::summaryChanged})
        connect(vm_, signal, this, &UninstallerView::syncFooter);
    for (auto signal : {&UninstallerVM::listChanged, &UninstallerVM::selectionChanged,
                        &UninstallerVM::leftSelectionChanged, &UninstallerVM::detailsChanged,
                        &UninstallerVM::summaryChanged})
        connect(vm_, signal, this, &UninstallerView::refreshSidebarCounts);
    connect(vm_, &UninstallerVM::listChanged, this, [this] {
        ui::showQuery(search_, *vm_);
        ui::showSortOrder(sort_, *vm_);
    });
    syncStage();
    refreshSidebarCounts();
    syncProgress();
    syncFooter();
}

QWidget* UninstallerView::buildHeader() {
    const ui::TitleWithRefresh center = ui::makeTitleWithRefresh(tr("Uninstall Apps"), 6);
    refresh_ = center.refresh;
    refresh_->setToolTip(tr("Rescan"));
    refresh_->setAccessibleName(tr("Rescan"));
    connect(refresh_, &QAbstractButton::clicked, this, [this] { vm_->refreshAccessAndScan(true); });
    dots_ = new ui::TenDotProgressView(30);
    auto* fade = new QGraphicsOpacityEffect(dots_);
    fade->setOpacity(0.3);
    dots_->setGraphicsEffect(fade);

    const ui::BackSearchSortRow h = ui::makeBackSearchSortRow(
        center.widget,
        [this] {
            if (options_.onBack)
                options_.onBack();
        },
        0, vm_->sortKey(), vm_->isAscending(), SortMenuConfig(), this);
    h.row->setBelowCentre(dots_, 14);
    search_ = h.searchBar;
    sort_ = h.sortMenu;
    ui::driveSearchAndSort(search_, sort_, vm_);
    return h.row;
}

QWidget* UninstallerView::buildAccessPrompt() {
    // Word joiners keep each folder path on one line.
    QString message = tr("Please grant access to the root directory “/” to scan /Applications, "
                         "/System/Applications, /Library, and other related folders.");
    message.replace(QStringLiteral("/System/Applications"), QStringLiteral("/\u2060System/\u2060Applications"));
    auto* grant = new ui::ActionButton(HoverButtonVisualPreset::standard, tr("Grant Root Access…"),
                                       [this] { vm_->refreshAccessAndScan(true); }, nullptr);
    QWidget* page = ui::stageAccessPrompt(tr("Disk Access Required to Scan Applications"), message, grant, this);
    page->setObjectName(QStringLiteral("accessPrompt"));
    return page;
}

QWidget* UninstallerView::buildLoading() {
    const ui::StageProgress stage = ui::stageProgress(tr("Loading installed applications…"), 100, this);
    stage.page->setObjectName(QStringLiteral("loading"));
    scanBar_ = stage.bar;
    scanPath_ = stage.path;
    return stage.page;
}

QString UninstallerView::emptyExplanation() {
    return tr("This page looks for application bundles (.app) in /Applications, /System/Applications and "
              "~/Applications. Programs installed from the system's packages or with Flatpak are not listed here.");
}

QWidget* UninstallerView::buildEmpty() {
    auto* rescan = new ui::ActionButton(HoverButtonVisualPreset::accent, tr("Rescan"), [this] {
        playSound(SoundCue::scanStarted);
        vm_->startScan();
    }, nullptr);
    QVBoxLayout* column = nullptr;
    QWidget* page = ui::stageColumn(12, column, this);
    page->setObjectName(QStringLiteral("empty"));
    column->addWidget(new ui::SymbolView(QStringLiteral("checkmark.seal"), 44, page), 0, Qt::AlignHCenter);
    column->addWidget(ui::centredWrappedText(tr("No applications found"), ui::scaledFont(page, 13), page, true), 0,
                      Qt::AlignHCenter);
    // An empty list on a desktop full of programs needs saying what is looked for.
    QLabel* what = ui::centredWrappedText(emptyExplanation(), ui::scaledFont(page, 11), page, true);
    what->setObjectName(QStringLiteral("whatIsListed"));
    column->addWidget(what, 0, Qt::AlignHCenter);
    rescan->setParent(page);
    column->addWidget(rescan, 0, Qt::AlignHCenter);
    return page;
}

QWidget* UninstallerView::buildResults() {
    auto* page = new QWidget(this);
    page->setObjectName(QStringLiteral("results"));
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* scroll = new QScrollArea(page);
    scroll->setFixedWidth(300);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setBackgroundRole(QPalette::Base);  // the control background
    scroll->setAutoFillBackground(true);
    sidebar_ = new QWidget(scroll);
    sidebar_->setObjectName(QStringLiteral("uninstallerSidebar"));
    auto* column = new QVBoxLayout(sidebar_);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(2);
    auto caption = [&](const QString& text) {
        column->addSpacing(10);
        auto* l = new QLabel(text, sidebar_);
        l->setTextFormat(Qt::PlainText);
        l->setFont(ui::scaledFont(sidebar_, 10));
        l->setContentsMargins(10, 0, 0, 2);
        ui::setSecondaryText(l);
        column->addWidget(l);
    };
    using N = UninstallLeftNode;
    column->addWidget(new SidebarRow(N::all, true, vm_, sidebar_));
    for (N node : {N::allUnused, N::allSelected})
        column->addWidget(new SidebarRow(node, false, vm_, sidebar_));
    caption(title(N::stores));
    for (N node : {N::storesAppStore, N::storesOther})
        column->addWidget(new SidebarRow(node, false, vm_, sidebar_));
    caption(title(N::vendors));
    for (N node : {N::vendorApple, N::vendorAdobe, N::vendorGoogle, N::vendorMicrosoft, N::vendorQuelvo, N::vendorOther})
        column->addWidget(new SidebarRow(node, false, vm_, sidebar_));
    column->addStretch(1);
    scroll->setWidget(sidebar_);
    row->addWidget(scroll);
    // The categories are one Tab stop, as every list: the arrows move among
    // the ones shown, Return (or Space) shows the current one.
    ui::ListKeys::WidgetRows keys;
    keys.rows = [this] {
        QList<QWidget*> rows;
        for (QWidget* w : sidebar_->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (dynamic_cast<SidebarRow*>(w) && !w->isHidden())
                rows << w;
        return rows;
    };
    keys.activate = [](QWidget* row) { static_cast<SidebarRow*>(row)->click(); };
    keys.toggle = keys.activate;
    ui::ListKeys::forWidgetRows(scroll, std::move(keys));
    scroll->setAccessibleName(QStringLiteral("Categories"));
    row->addWidget(new GradientDivider(GradientDivider::Orientation::vertical, 1, std::nullopt, page));

    list_ = new UninstallAppListView(vm_, page);
    row->addWidget(list_, 1);
    return page;
}

SelectionBar* UninstallerView::buildFooter() {
    return new SelectionBar(BarModule::uninstallApps, /*permanentlyDelete=*/true, [this] { deleteSelection(); }, this);
}

void UninstallerView::deleteSelection() {
    const QPointer<UninstallerVM> vm(vm_);
    auto finalized = [vm](const QList<QByteArray>& done) {
        if (vm)
            vm->applyDeletedPaths(done);
    };
    const qsizetype bound = vm_->deletionTargetBound();
    if (bound > DeletionSheetViewModel::kListOnWorkerItems) {
        // A long selection's targets are made from a snapshot on the sheet's
        // worker.
        deletion::presentReviewSheet(this, BarModule::uninstallApps, bound, vm_->deletionTargetsMaker(), finalized, {},
                                     deletion::ReviewSheetOptions::keeping(this, &deleteVM_));
        return;
    }
    const auto items = vm_->deletionTargets();
    if (items.isEmpty())
        return;
    deletion::presentReviewSheet(this, BarModule::uninstallApps, items, finalized, {},
                                 deletion::ReviewSheetOptions::keeping(this, &deleteVM_));
}

UninstallerView::Screen UninstallerView::currentScreen() const {
    return static_cast<Screen>(stages_->currentIndex());
}

void UninstallerView::syncStage() {
    using Stage = UninstallerVM::Stage;
    const Stage stage = vm_->stage();
    Screen screen = Screen::results;
    if (stage == Stage::landing || stage == Stage::scanning)
        screen = vm_->hasRootAccess() ? Screen::loading : Screen::accessPrompt;
    else if (stage == Stage::empty)
        screen = Screen::empty;
    stages_->setCurrentIndex(int(screen));
    const bool results = stage == Stage::results;
    search_->setVisible(results);
    sort_->setVisible(results);
    refresh_->setVisible(stage == Stage::scanning || results);
    footer_->setVisible(results);
    syncProgress();
    if (screen == Screen::accessPrompt)
        stages_->currentWidget()->setFocus();
}

void UninstallerView::syncProgress() {
    scanBar_->setValue(int(std::lround(std::clamp(vm_->scanPercent(), 0.0, 100.0))));
    static_cast<ui::MiddleElidedLabel*>(scanPath_)->setFullText(vm_->currentPath());
    dots_->setProgress(vm_->lazyPercent());
    dots_->setVisible(vm_->stage() == UninstallerVM::Stage::results && vm_->isLazySizing());
}

void UninstallerView::syncFooter() {
    footer_->setSelection(vm_->selectedItemCount(), vm_->selectedTotalBytes());
}

void UninstallerView::refreshSidebarCounts() {
    for (QWidget* w : sidebar_->findChildren<QWidget*>()) {
        auto* row = dynamic_cast<SidebarRow*>(w);
        if (!row)
            continue;
        // A vendor none of the applications comes from is no way to filter
        // the list (the one chosen stays, so the choice never vanishes).
        if (row->isVendor())
            row->setVisible(row->count() > 0 || vm_->leftSelection() == row->node());
        row->update();
    }
}

void UninstallerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!event->spontaneous())
        vm_->screenShown();
}

QObject* makeUninstallerVM(QObject* owner) {
    return new UninstallerVM(owner);
}

QWidget* buildUninstallerPage(const ModulePageContext& context) {
    auto* vm = qobject_cast<UninstallerVM*>(context.viewModel);
    UninstallerViewOptions options;
    options.onBack = context.onBack;
    if (vm)
        return new UninstallerView(vm, std::move(options));
    // No view model from the window: the page keeps its own.
    auto* holder = new QObject;
    auto* page = new UninstallerView(new UninstallerVM(holder), std::move(options));
    holder->setParent(page);
    return page;
}
