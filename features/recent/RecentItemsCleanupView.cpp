/*
 * Builds the recent-items cleanup page and the modal sheet that runs a clearing. The page keeps
 * the scan and selection state in its view model: clicks call the view model, its signals come
 * back, and the panes are redrawn from what it then holds. The left pane picks a category, which
 * decides the rows of the right list. Removal takes a snapshot on the GUI thread, lets the sheet
 * run it on a pool thread, and applies the outcome back on the GUI thread before the sheet closes.
 * Widgets are touched on the GUI thread only.
 */
#include "features/recent/RecentItemsCleanupView.h"
#include "ui/Announce.h"
#include "platform/WorkPool.h"
#include "ui/WindowSheets.h"

#include "platform/MainThread.h"
#include "platform/Workspace.h"
#include "ui/Cards.h"
#include "ui/Checkbox.h"
#include "ui/GradientDivider.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/ListKeys.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/Sound.h"
#include "ui/StandardButtons.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QAccessible>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QThreadPool>
#include <QVBoxLayout>

#include <memory>

using ui::results::ResultRow;
using ui::results::SidebarRow;

namespace {

// The row layout has no spacing, so this width and the one-pixel divider are exactly what
// rightPaneWidthFor() subtracts from the page width.
constexpr int leftPaneWidth = 280;
constexpr int minimumRightPane = 440;

// Row keys are the bare UUID text. checkToggled() parses the same text back into a QUuid, so both
// ends must agree on the form.
QString keyOf(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

// Trailing slashes are dropped first, so "/a/b/" gives "b". The size check stops at a lone "/",
// whose last section is empty, and then the path itself is returned instead of an empty title.
QString lastComponent(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const QString last = p.section(QLatin1Char('/'), -1);
    return last.isEmpty() ? p : last;
}

// "/a/b" gives "/a". A slash at index 0, as in "/a", and no slash at all (index -1) both give "/",
// so the result is never empty.
QString parentPath(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QStringLiteral("/");
    return path.left(slash);
}

}  // namespace

// ---- clearing sheet ---------------------------------------------------------

RecentDeletionSheet::RecentDeletionSheet(int totalCount, std::function<void()> work, std::function<void()> finished,
                                         QWidget* parent)
    : QDialog(parent), work_(std::move(work)), finished_(std::move(finished)) {
    // Only widgets are built here; the work starts when the sheet is shown, so constructing a
    // sheet clears nothing.
    setWindowTitle(QStringLiteral("Clearing Recent Items"));
    setMinimumSize(380, 160);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* title = new QLabel(QStringLiteral("Clearing Recent Items\u2026"), this);
    title->setFont(ui::kitFont(title, 0, QFont::DemiBold));
    column->addWidget(title);
    auto* count = new QLabel(countText(totalCount), this);
    ui::setSecondaryText(count);
    column->addWidget(count);
    bar_ = new QProgressBar(this);
    // A thousand steps let setProgress() map a fraction onto the integer bar: 0.1 becomes 100 and
    // 1.0 fills it.
    bar_->setRange(0, 1000);
    bar_->setValue(0);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(320);
    column->addWidget(bar_);
    column->addStretch(1);
}

// Only exactly 1 takes the singular: 1 gives "Deleting 1 item", while 0 and 2 give "Deleting 0
// items" and "Deleting 2 items".
QString RecentDeletionSheet::countText(int totalCount) {
    return QStringLiteral("Deleting %1 item%2").arg(totalCount).arg(totalCount == 1 ? QString() : QStringLiteral("s"));
}

void RecentDeletionSheet::setProgress(double value) {
    progress_ = value;
    bar_->setValue(int(value * 1000));
}

void RecentDeletionSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    start();
}

// Runs work_ on the pool, then finished_ on the GUI thread, then closes the sheet. The bar shows
// two points only, 0.1 at the start and 1.0 at the end, because the work reports nothing in
// between.
void RecentDeletionSheet::start() {
    // A widget can receive more than one show event; without this flag a second one would queue
    // the same clearing again.
    if (isDeleting_)
        return;
    isDeleting_ = true;
    setProgress(0.1);
    QPointer<RecentDeletionSheet> self(this);
    // The worker calls its own copy of the function, so it does not reach into the sheet, which
    // may be destroyed while the task is still running.
    auto work = work_;
    platform::workPool()->start([self, work] {
        if (work)
            work();
        platform::MainThread::post(self, [self] {
            if (!self)
                return;
            // The outcome has to be applied before done() emits finished(), because the page reads
            // the clearing message in answer to that signal.
            if (self->finished_)
                self->finished_();
            self->setProgress(1.0);
            playSound(SoundCue::removalFinished);
            // The short delay leaves the full bar visible before the sheet closes. The sheet can
            // disappear in the meantime, hence the second check of the guarded pointer.
            platform::MainThread::after(0.4, self, [self] {
                if (self)
                    self->done(QDialog::Accepted);
            });
        });
    });
}

// ---- page --------------------------------------------------------------------

RecentItemsCleanupView::RecentItemsCleanupView(Options options, RecentItemsServices services, QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    // The view model comes first: the top bar reads its sort key and direction while being built,
    // and the connections below need it.
    vm_ = new RecentItemsCleanupVM(std::move(services), this);

    // The screens are registered under their stage, which is how updateStage() finds them. Landing
    // gets no screen of its own.
    stack_ = new ui::ScreenStack;
    {
        const ui::StageProgress p = ui::stageProgress(QStringLiteral("Scanning Recent Items\u2026 "), 0, nullptr);
        progressScreen_ = p.page;
        progressPath_ = p.path;
        stack_->add(RecentItemsCleanupVM::Stage::scanning, progressScreen_);
    }
    emptyScreen_ = ui::stageEmpty(QStringLiteral("Nothing to clean"), 8,
                                  ui::rescanButton([this] { rescan(); }),
                                  nullptr);
    stack_->add(RecentItemsCleanupVM::Stage::empty, emptyScreen_);
    resultsScreen_ = buildResults();
    stack_->add(RecentItemsCleanupVM::Stage::results, resultsScreen_);

    // The bars are built as arguments of this call, and C++ leaves their order open, so neither
    // builder may rely on the other. Both must have run before updateStage() and
    // updateSelection(), which use their widgets.
    PageScaffold::fill(this, buildTopBar(), stack_, buildBottomBar());
    setMinimumSize(800, 600);

    connect(vm_, &RecentItemsCleanupVM::stageChanged, this, &RecentItemsCleanupView::updateStage);
    // The cast is unchecked and depends on ui::stageProgress() handing back a MiddleElidedLabel as
    // its path widget.
    connect(vm_, &RecentItemsCleanupVM::progressChanged, this,
            [this] { static_cast<ui::MiddleElidedLabel*>(progressPath_)->setFullText(vm_->currentPath()); });
    connect(vm_, &RecentItemsCleanupVM::itemsChanged, this, [this] {
        rebuildLeftPane();
        updateRightPane();
        updateStage();
    });
    connect(vm_, &RecentItemsCleanupVM::leftSelectionChanged, this, [this] {
        updateLeftState();
        updateRightPane();
    });
    connect(vm_, &RecentItemsCleanupVM::selectionChanged, this, &RecentItemsCleanupView::updateSelection);
    // Search and order affect only the application rows on the left, so the right pane is left
    // alone. The search field and sort button are also set from the view model, which keeps them
    // right when the change did not start in them.
    for (auto signal : {&RecentItemsCleanupVM::queryChanged, &RecentItemsCleanupVM::sortKeyChanged,
                        &RecentItemsCleanupVM::ascendingChanged})
        connect(vm_, signal, this, [this] {
            ui::showQuery(search_, *vm_);
            ui::showSortOrder(sort_, *vm_);
            rebuildLeftPane();
        });
    // No signal has fired yet, so the first state is drawn by hand.
    updateStage();
    rebuildLeftPane();
    updateSelection();
}

RecentItemsCleanupView::~RecentItemsCleanupView() = default;

QWidget* RecentItemsCleanupView::buildTopBar() {
    auto* back = new BackButton(QStringLiteral("Back"), [this] {
        if (options_.onBack)
            options_.onBack();
    });
    // Search and sort share one container so that updateStage() can hide or show them together.
    searchSort_ = new QWidget;
    auto* row = new QHBoxLayout(searchSort_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    search_ = new SearchBar;
    SortMenuConfig config;
    // The shared sort keys get titles that fit this page: name appears as "App" and size as "Item
    // Count".
    config.availableKeys = {SortKey::name, SortKey::size};
    config.keyTitles = {{SortKey::name, QStringLiteral("App")}, {SortKey::size, QStringLiteral("Item Count")}};
    sort_ = new SortMenuButton(vm_->sortKey(), vm_->isAscending(), config);
    row->addWidget(search_);
    row->addWidget(sort_);
    ui::driveSearchAndSort(search_, sort_, vm_);
    const ui::TitleWithRefresh centre = ui::makeTitleWithRefresh(QStringLiteral("Recent Items Cleanup"));
    connect(centre.refresh, &QAbstractButton::clicked, this, &RecentItemsCleanupView::refresh);
    centre.widget->adjustSize();
    return new ui::CentredHeaderRow(back, searchSort_, centre.widget);
}

QWidget* RecentItemsCleanupView::buildResults() {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    leftScroll_ = new QScrollArea(w);
    leftScroll_->setFixedWidth(leftPaneWidth);
    leftScroll_->setWidgetResizable(true);
    leftScroll_->setFrameShape(QFrame::NoFrame);
    leftScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    leftContent_ = new QWidget;
    leftColumn_ = new QVBoxLayout(leftContent_);
    leftColumn_->setContentsMargins(12, 12, 12, 12);
    leftColumn_->setSpacing(2);
    leftScroll_->setWidget(leftContent_);
    row->addWidget(leftScroll_);
    // The categories are one Tab stop: the arrows move among them, Space
    // ticks the current one, Return shows it. A screen reader hears each as
    // its check box, named by the category.
    ui::ListKeys::WidgetRows keys;
    // The lines are read from the layout on each call, so a rebuilt pane needs no new
    // registration. Headings have no check box and the final stretch has no widget, so both are
    // skipped.
    keys.rows = [this] {
        QList<QWidget*> out;
        for (int i = 0; i < leftColumn_->count(); ++i)
            if (QWidget* line = leftColumn_->itemAt(i)->widget(); line && line->findChild<CustomCheckbox*>())
                out << line;
        return out;
    };
    // The ring and Return belong to the title, Space to the check box.
    keys.ringOn = [](QWidget* line) -> QWidget* { return line->findChild<SidebarRow*>(); };
    // The pointer is used unchecked because the rows function lets through only lines that contain
    // a check box. Going through click() runs the same toggleNode() as the mouse does.
    keys.toggle = [](QWidget* line) { line->findChild<CustomCheckbox*>()->click(); };
    keys.activate = [](QWidget* line) {
        if (auto* title = line->findChild<SidebarRow*>())
            title->click();
    };
    keys.accessible = [](QWidget* line) {
        return QAccessible::queryAccessibleInterface(line->findChild<CustomCheckbox*>());
    };
    ui::ListKeys::forWidgetRows(leftScroll_, std::move(keys));
    leftScroll_->setAccessibleName(QStringLiteral("Categories"));

    row->addWidget(new GradientDivider(GradientDivider::Orientation::vertical, 1, std::nullopt, w));

    rightPane_ = new QStackedWidget(w);
    rightPane_->setMinimumWidth(minimumRightPane);
    entriesPage_ = new QWidget;
    auto* column = new QVBoxLayout(entriesPage_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    list_ = new ui::results::ResultsListView(entriesPage_);
    ui::results::ResultsListLayout layout;
    layout.showsDate = false;
    layout.sizeWidth = 0;
    layout.thumbnailSide = 28;
    layout.nameElide = Qt::ElideMiddle;
    list_->setResultsLayout(layout);
    // The source holds no rows itself; it reads rows_ and the selection whenever it is asked. A
    // change to rows_ therefore needs model_->reset(), while a change of ticks needs only
    // refresh().
    ui::results::ResultsSource source;
    source.count = [this] { return int(rows_.size()); };
    source.row = [this](int i) {
        const Row& r = rows_.at(i);
        ResultRow out;
        out.key = keyOf(r.id);
        out.path = r.path;
        out.name = r.title;
        out.subline = r.subline;
        out.checked = vm_->selectedIDs().contains(r.id);
        return out;
    };
    // A linear search by key; -1 tells the model that the key is no longer in the list.
    source.indexOfKey = [this](const QString& key) {
        for (int i = 0; i < rows_.size(); ++i)
            if (keyOf(rows_.at(i).id) == key)
                return i;
        return -1;
    };
    model_ = new ui::results::ResultsListModel(source, this);
    list_->setResultsModel(model_);
    connect(list_, &ui::results::ResultsListView::checkToggled, this,
            [this](int, const QString& key, bool) { checkToggled(key); });
    // Server rows, and application entries without a URL, carry an empty path and have nothing to
    // reveal.
    connect(list_, &ui::results::ResultsListView::revealed, this, [](const QString& path) {
        if (!path.isEmpty())
            platform::Workspace::shared().revealInFileManager(path);
    });
    column->addWidget(list_, 1);
    auto* note = new QLabel(
        QStringLiteral("Removing items here only clears history. Your files and apps are not deleted."), entriesPage_);
    note->setFont(ui::kitFont(note, -2));
    ui::setSecondaryText(note);
    note->setContentsMargins(12, 6, 12, 6);
    note->setAutoFillBackground(true);
    note_ = note;
    column->addWidget(note_);
    rightPane_->addWidget(entriesPage_);

    // This page is used for an application without entries. An empty system category keeps the
    // list page with its note.
    noEntries_ = new QLabel(QStringLiteral("No recent items for this app."));
    noEntries_->setAlignment(Qt::AlignCenter);
    ui::setSecondaryText(noEntries_);
    rightPane_->addWidget(noEntries_);
    row->addWidget(rightPane_, 1);
    return w;
}

QWidget* RecentItemsCleanupView::buildBottomBar() {
    bottomBar_ = new QWidget;
    auto* row = new QHBoxLayout(bottomBar_);
    row->setContentsMargins(12, 0, 12, 0);
    row->addWidget(new FavoriteButton(BarModule::recentItems, bottomBar_));
    row->addStretch(1);
    messageLabel_ = new QLabel(bottomBar_);
    // With the format fixed to plain text, angle brackets in a message are shown as they are and
    // not read as markup.
    messageLabel_->setTextFormat(Qt::PlainText);
    messageLabel_->setVisible(false);
    row->addWidget(messageLabel_);
    countLabel_ = new QLabel(bottomBar_);
    ui::setSecondaryText(countLabel_);
    row->addWidget(countLabel_);
    row->addStretch(1);
    removeButton_ = new ui::HoverButton(HoverButtonVisualPreset::danger, QStringLiteral("Remove"), bottomBar_);
    removeButton_->setSymbol(QStringLiteral("trash"));
    connect(removeButton_, &QAbstractButton::clicked, this, &RecentItemsCleanupView::removeSelected);
    row->addWidget(removeButton_);
    return bottomBar_;
}

QWidget* RecentItemsCleanupView::currentScreen() const { return stack_->currentWidget(); }

// Gaining access may prompt, so the scan waits until the page is on screen. Showing the page again
// in a later stage keeps the results it already has.
void RecentItemsCleanupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (vm_->stage() == RecentItemsCleanupVM::Stage::landing)
        vm_->refreshAccessAndScan();
}

// The extra 1 is the divider. A width of 800 leaves 800 - 281 = 519; a width of 700 would leave
// 419 and is raised to 440.
int RecentItemsCleanupView::rightPaneWidthFor(int w) { return std::max(w - (leftPaneWidth + 1), minimumRightPane); }

// Unlike rescan(), this goes through the access check again. Going back to landing first makes
// updateStage() show the scanning screen in place of the old results.
void RecentItemsCleanupView::refresh() {
    vm_->setStage(RecentItemsCleanupVM::Stage::landing);
    playSound(SoundCue::scanStarted);
    vm_->refreshAccessAndScan();
}

void RecentItemsCleanupView::rescan() {
    playSound(SoundCue::scanStarted);
    QPointer<RecentItemsCleanupVM> vm(vm_);
    // The scan is posted so that the click on the empty screen's button finishes before the stage
    // changes and that screen is replaced. The guarded pointer covers a page closed in between.
    platform::MainThread::post(this, [vm] {
        if (vm)
            vm->scan();
    });
}

void RecentItemsCleanupView::updateStage() {
    using Stage = RecentItemsCleanupVM::Stage;
    const Stage s = vm_->stage();
    // Landing is shown as scanning, since the stack has no screen registered for it.
    stack_->show(s == Stage::landing ? Stage::scanning : s);
    const bool results = s == Stage::results;
    bottomBar_->setVisible(results);
    // The test uses the unfiltered application items. With the filtered ones, a query without
    // matches would hide the very field needed to change it.
    searchSort_->setVisible(results && !vm_->appSpecificItems().isEmpty());
}

// The rows come in the iteration order of nodeWidgets_, which need not be their order on screen.
QList<SidebarRow*> RecentItemsCleanupView::nodeRows() const {
    QList<SidebarRow*> out;
    for (auto it = nodeWidgets_.cbegin(); it != nodeWidgets_.cend(); ++it)
        out.append(it->second);
    return out;
}

// An unknown identity yields a default pair, so the result is null, for example for an application
// that the current query filters out.
CustomCheckbox* RecentItemsCleanupView::nodeCheckbox(const QString& identity) const {
    return nodeWidgets_.value(identity).first;
}

// The row is stored under the node's identity, which updateLeftState() later uses to find its
// state. The box starts unticked and gets its real state there, so a caller adding rows must run
// it afterwards.
void RecentItemsCleanupView::addNodeRow(const RecentLeftNode& node, const QString& title, const QString& symbol,
                                       const std::optional<QString>& count) {
    auto* line = new QWidget(leftContent_);
    auto* h = new QHBoxLayout(line);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(8);
    auto* box = new CustomCheckbox(false, false, 18, 5, false, line);
    // The list of categories is the stop (see the left pane).
    box->setFocusPolicy(Qt::NoFocus);
    box->setAccessibleName(title);
    // The node is captured by value because the callers pass temporaries that are gone long before
    // a click arrives.
    connect(box, &QAbstractButton::clicked, this, [this, node] { toggleNode(node); });
    auto* label = new SidebarRow(node.identity(), title, SidebarRow::Emphasis::body, 0, line);
    label->setFocusPolicy(Qt::NoFocus);
    label->setSymbol(symbol);
    label->setTrailingText(count);
    // The title only changes which category is shown; ticking is left to the box, so looking at a
    // category never alters the selection.
    connect(label, &QAbstractButton::clicked, this, [this, node] { vm_->setLeftSelection(node); });
    h->addWidget(box);
    h->addWidget(label, 1);
    leftColumn_->addWidget(line);
    nodeWidgets_.insert(node.identity(), {box, label});
}

void RecentItemsCleanupView::rebuildLeftPane() {
    // takeAt() hands the layout item to the caller, so it is deleted here. Its widget is a
    // separate object, and deleteLater() puts off its end until control returns to the event loop.
    while (QLayoutItem* item = leftColumn_->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    // The old widgets are about to be destroyed, so their pointers must leave the map before
    // updateLeftState() walks it.
    nodeWidgets_.clear();
    auto heading = [this](const QString& text, int top) {
        auto* label = new QLabel(text, leftContent_);
        label->setFont(ui::kitFont(label, 0, QFont::DemiBold));
        label->setContentsMargins(0, top, 0, 4);
        leftColumn_->addWidget(label);
    };
    heading(QStringLiteral("System"), 4);
    const struct {
        SystemRecentKind kind;
        const char* title;
        const char* symbol;
    } system[] = {
        {SystemRecentKind::documents, "Recent Documents", "doc.text"},
        {SystemRecentKind::applications, "Recent Applications", "app"},
        {SystemRecentKind::servers, "Recent Servers", "externaldrive.connected.to.line.below"},
    };
    for (const auto& s : system)
        addNodeRow(RecentLeftNode::system(s.kind), QString::fromLatin1(s.title), QString::fromLatin1(s.symbol),
                   QString::number(vm_->systemItems(s.kind).size()));
    // The heading depends on the unfiltered items, so it stays when the query matches no
    // application and only the rows below it vanish.
    if (!vm_->appSpecificItems().isEmpty()) {
        heading(QStringLiteral("Applications"), 8);
        // One representative item stands for an application, and its id becomes the node's
        // identity. The view model has already applied the query and the order.
        for (const RecentItem& rep : vm_->visibleAppNodes())
            addNodeRow(RecentLeftNode::app(rep.id), rep.appName.value_or(QStringLiteral("App")), QStringLiteral("app"),
                       std::nullopt);
    }
    leftColumn_->addStretch(1);
    updateLeftState();
    updateStage();
}

void RecentItemsCleanupView::updateLeftState() {
    const QString active = vm_->leftSelection().identity();
    for (auto it = nodeWidgets_.cbegin(); it != nodeWidgets_.cend(); ++it) {
        it->second->setActive(it.key() == active);
        CustomCheckbox* box = it->first;
        NodeCheckState state;
        bool disabled = false;
        // The map holds only identity strings, so the node is worked out from the key. System
        // identities are compared first; anything else is taken as an application, with its UUID
        // starting after four characters. Changing the form of RecentLeftNode::identity() means
        // changing this too.
        const RecentLeftNode node = [&] {
            for (SystemRecentKind k : allSystemRecentKinds)
                if (RecentLeftNode::system(k).identity() == it.key())
                    return RecentLeftNode::system(k);
            return RecentLeftNode::app(QUuid(it.key().mid(4)));
        }();
        if (const auto kind = node.systemKind()) {
            state = vm_->systemNodeCheckState(*kind);
            disabled = vm_->systemItems(*kind).isEmpty();
        } else if (const auto rep = vm_->item(node.appID())) {
            state = vm_->appNodeCheckState(*rep);
            disabled = vm_->entryCount(*rep) == 0;
        }
        box->setOn(state.on);
        box->setMixed(state.mixed);
        box->setDisabledBox(disabled);
    }
}

// Empty categories are refused by the same tests that disable their boxes in updateLeftState().
void RecentItemsCleanupView::toggleNode(const RecentLeftNode& node) {
    if (const auto kind = node.systemKind()) {
        if (!vm_->systemItems(*kind).isEmpty())
            vm_->toggleSystemNode(*kind);
    } else if (const auto rep = vm_->item(node.appID())) {
        if (vm_->entryCount(*rep) > 0)
            vm_->toggleAppNode(*rep);
    }
    // Runs even when nothing was toggled, so the clicked box ends up showing the view model's
    // state and not one of its own.
    updateLeftState();
}

void RecentItemsCleanupView::updateRightPane() {
    rows_.clear();
    const RecentLeftNode node = vm_->leftSelection();
    if (const auto kind = node.systemKind()) {
        for (const RecentItem& i : vm_->systemItems(*kind)) {
            const bool server = *kind == SystemRecentKind::servers;
            // Servers are named by their rule label and get neither path nor subline. Documents
            // and applications prefer appName and otherwise fall back to the path: "/a/report.txt"
            // is titled "report.txt" with "/a" below it.
            std::optional<QString> name = server ? i.ruleLabel : i.appName;
            Row r;
            r.id = i.id;
            r.path = server ? QString() : i.path;
            // A target that never named a place is shown by its own name.
            if (!name && i.path == QLatin1String("/"))
                name = i.ruleLabel;
            r.title = name.value_or(lastComponent(i.path));
            r.subline = server ? QString() : parentPath(i.path);
            rows_.append(r);
        }
        note_->setVisible(true);
        rightPane_->setCurrentWidget(entriesPage_);
    } else {
        // Entries without a URL get an empty path, which the reveal handler ignores.
        for (const AppRecentEntryRow& e : vm_->entries(node.appID()))
            rows_.append(Row{e.id, e.url.value_or(QString()), e.title, e.subtitle});
        note_->setVisible(false);
        rightPane_->setCurrentWidget(rows_.isEmpty() ? static_cast<QWidget*>(noEntries_) : entriesPage_);
    }
    // The reset comes after rows_ is complete, because the model reads its count and rows straight
    // from it.
    model_->reset();
}

// The row's new tick value is not needed: the view model flips the item, and selectionChanged then
// redraws the list from its selection.
void RecentItemsCleanupView::checkToggled(const QString& key) {
    const QUuid id(key);
    // A row whose item left the list takes no clicks.
    if (!vm_->item(id))
        return;
    vm_->toggleItem(id);
}

void RecentItemsCleanupView::updateSelection() {
    const int n = int(vm_->selectedIDs().size());
    countLabel_->setText(QStringLiteral("%1 selected").arg(n));
    // The count and button are faded out instead of hidden, so they keep their place in the bar
    // and the layout does not jump. The effect is made once per widget, which then owns it, and is
    // reused afterwards.
    for (QWidget* w : {static_cast<QWidget*>(countLabel_), static_cast<QWidget*>(removeButton_)}) {
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(w->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(w);
            w->setGraphicsEffect(effect);
        }
        effect->setOpacity(n == 0 ? 0.0 : 1.0);
    }
    // Zero opacity does not stop a button from taking clicks or focus, so it has to be disabled as
    // well.
    removeButton_->setEnabled(n > 0);
    // A new selection replaces the message left by the previous clearing.
    if (n > 0)
        messageLabel_->setVisible(false);
    model_->refresh();
    updateLeftState();
}

void RecentItemsCleanupView::removeSelected() {
    // While a sheet is open a second press does nothing, so two clearings from this page do not
    // overlap.
    if (vm_->selectedIDs().isEmpty() || sheet_)
        return;
    pendingDeleteCount_ = int(vm_->selectedIDs().size());
    messageLabel_->setVisible(false);
    vm_->dismissClearMessage();
    // The selection, the entries behind it and the engine are taken here, on
    // the GUI thread; the worker only sees this copy.
    auto job = std::make_shared<const RecentItemsCleanupVM::ClearJob>(vm_->prepareClear());
    // The worker fills the outcome before the sheet posts its finishing step, so the two threads
    // never use it at the same time and it needs no lock. Shared ownership keeps job and outcome
    // alive even if the page goes away; the result is then dropped.
    auto outcome = std::make_shared<RecentItemsCleanupVM::ClearOutcome>();
    QPointer<RecentItemsCleanupVM> vm(vm_);
    auto* sheet = new RecentDeletionSheet(
        pendingDeleteCount_, [job, outcome] { *outcome = RecentItemsCleanupVM::runClear(*job); },
        [vm, job, outcome] {
            if (vm)
                vm->applyClearOutcome(*job, *outcome);
        },
        this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // By the time start() calls done(), the outcome has been applied, so the message read here
    // belongs to this clearing.
    connect(sheet, &QDialog::finished, this, &RecentItemsCleanupView::showClearMessage);
    sheet_ = sheet;
    if (options_.presentSheet) {
        options_.presentSheet(sheet);
    } else {
        ui::presentInWindow(this, sheet);
    }
}

// An empty text means there is no failure to report, and the label is hidden.
void RecentItemsCleanupView::showClearMessage() {
    const QString text = vm_->clearMessage();
    messageLabel_->setVisible(!text.isEmpty());
    ui::setStatusText(messageLabel_, text);
}

// Only the back action is taken from the context. With presentSheet left unset, removeSelected()
// presents its sheet in the page's own window. The page is returned without a parent, so the
// caller has to place it.
QWidget* buildRecentItemsCleanupPage(const ModulePageContext& context) {
    RecentItemsCleanupView::Options options;
    options.onBack = context.onBack;
    return new RecentItemsCleanupView(std::move(options));
}
