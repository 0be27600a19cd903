/*
 * Shows the mail attachments page and keeps its widgets in step with a MailAttachmentsVM that it
 * creates and parents. Clicks and typing go to the model; the model's signals come back to the
 * update methods, which write the widgets. visible_ and rowOfKey_ are a snapshot of the model's
 * visible items taken in updateList, and the rows, key lookups and preview read that snapshot, so
 * it has to be rebuilt when the items, the filter or the order change. The model must exist before
 * the widgets, and the widgets before the first update call. A scan is requested when the page is
 * shown in the landing stage; deletion runs through a review sheet that hands the removed paths
 * back.
 */
#include "features/cleanup/MailAttachmentsCleanupView.h"
#include "ui/Announce.h"

#include "deletion/SelectionBar.h"
#include "ui/Sound.h"

#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"
#include "ui/results/ResultsHeader.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>

using ui::results::ResultRow;

namespace {

using ui::centredColumn;
using ui::setSecondaryText;
using ui::SymbolView;

// Row keys are the id's text without braces. The rows, rowOfKey_ and the preview key have to share
// this one form, because lookups compare the strings.
QString keyOf(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

// "/a/b.pdf" gives "/a". A slash at index 0 and no slash at all (-1) both give "/", so "/b.pdf"
// does not get an empty folder line.
QString folderOf(const QString& path) {
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

}  // namespace

// Chosen by root status, not by stage: the empty screen is reached both when no folders exist and
// when a scan of existing folders kept nothing, and the status tells the two apart.
MailEmptyStateInfo mailEmptyStateInfo(const MailRootStatus& status) {
    switch (status.kind) {
    case MailRootStatus::Kind::noneFound:
        return {QStringLiteral("envelope.badge"), QStringLiteral("No mail attachment folders found"),
                // What is read is said: a mail account set up here never adds a folder.
                QStringLiteral("This page looks for the attachment folders that Apple Mail, Outlook, Spark and "
                               "Thunderbird keep in ~/\u2060Library. The folders of Thunderbird and Evolution on "
                               "this computer are not read."),
                QStringLiteral("Rescan")};
    case MailRootStatus::Kind::needAuthorization:
        return {QStringLiteral("lock.badge.checkmark"), QStringLiteral("Folder access required"),
                QStringLiteral("To scan attachment caches, please grant access to the mail clients\u2019 attachment "
                               "folders (for example, Apple Mail \u201cMail Downloads\u201d)."),
                QStringLiteral("Start Authorization\u2026")};
    // A ready root gets here after a scan that kept nothing, or once the last item was deleted or
    // ignored. There is no default label, so a compiler can warn when a new kind is not handled.
    case MailRootStatus::Kind::unknown:
    case MailRootStatus::Kind::ready:
        break;
    }
    return {QStringLiteral("checkmark.seal"), QStringLiteral("Nothing to clean"),
            QStringLiteral("No unmodified cached attachment copies were found. New caches may appear after you open more "
                           "attachments in your mail client."),
            QStringLiteral("Rescan")};
}

QString mailClientSymbol(MailClient client) {
    switch (client) {
    case MailClient::appleMail: return QStringLiteral("envelope");
    case MailClient::outlook: return QStringLiteral("paperplane");
    case MailClient::thunderbird: return QStringLiteral("bird");
    case MailClient::spark: return QStringLiteral("bolt");
    }
    // Each client returns above; this covers a value outside the enum.
    return {};
}

QString mailDateText(const AttachmentItem& item) {
    if (item.modified)
        return formatDate(*item.modified);
    if (item.created)
        return formatDate(*item.created);
    return QStringLiteral("\u2014");
}

// A missing entry means not measured yet. A stored 0 is a result and is formatted like any other
// size.
QString mailSizeText(const AttachmentItem& item, const QHash<QUuid, qint64>& sizes) {
    const auto it = sizes.constFind(item.id);
    return it == sizes.constEnd() ? QStringLiteral("\u2026") : formatByteCount(*it);
}

MailAttachmentsCleanupView::MailAttachmentsCleanupView(Options options, MailAttachmentsServices services,
                                                       QWidget* parent)
    : QWidget(parent), options_(std::move(options)) {
    // Empty hooks get their defaults before the model is made, because the services passed to it
    // borrow the start sound settled here.
    if (!options_.playStartSound)
        options_.playStartSound = [] { playSound(SoundCue::scanStarted); };
    if (!options_.presentDeletion)
        options_.presentDeletion = presentMailDeletionSheet;
    if (!services.playStartSound)
        services.playStartSound = options_.playStartSound;
    // Made before any build method runs: the top bar reads the sort order from it and the access
    // card's button connects to it. As a child of the page it is destroyed with the page.
    vm_ = new MailAttachmentsVM(std::move(services), this);

    stack_ = new ui::ScreenStack;
    stack_->add(Screen::accessCard, buildAccessCard());
    stack_->add(Screen::scanning, buildScanningView());
    // Kept because updateStage searches this widget for its rescan button.
    emptyState_ = stack_->add(Screen::empty, buildEmptyState());
    stack_->add(Screen::results, buildResults());

    selectionBar_ = new SelectionBar(BarModule::mailAttachments, true, [this] { openDeletionSheet(); });
    PageScaffold::fill(this, buildTopBar(), stack_, selectionBar_);
    setMinimumSize(800, 600);

    // Stage and root status both decide the screen. A request can change the status while the
    // stage stays at landing, so the status signal has to lead to the same method.
    connect(vm_, &MailAttachmentsVM::stageChanged, this, &MailAttachmentsCleanupView::updateStage);
    connect(vm_, &MailAttachmentsVM::rootStatusChanged, this, &MailAttachmentsCleanupView::updateStage);
    connect(vm_, &MailAttachmentsVM::progressChanged, this, &MailAttachmentsCleanupView::updateProgress);
    // The list is rebuilt first because requestVisibleSizes walks visible_; in the other order the
    // sizes of the previous rows would be asked for.
    connect(vm_, &MailAttachmentsVM::itemsChanged, this, [this] {
        updateList();
        requestVisibleSizes();
    });
    connect(vm_, &MailAttachmentsVM::sizesChanged, this, [this] {
        // Sizes land one by one: the list, the sidebar and the bar follow once
        // per turn of the event loop.
        if (sizesQueued_)
            return;
        // 30 sizes that land before the queue is served post a single call. The flag is cleared
        // first thing in that call, so a size landing while the update runs queues another round
        // and is not lost.
        sizesQueued_ = true;
        // With the page as context object, Qt drops the queued call if the page is destroyed
        // first.
        QMetaObject::invokeMethod(this, [this] {
            sizesQueued_ = false;
            // Sizes move rows only in the size order.
            if (vm_->sortKey() == SortKey::size)
                updateList();
            else
                updateRows();
            // The client totals and the selected byte count are sums over the size cache, so they
            // change with a new size even when no row moves.
            updateSidebar();
            updateSelection();
        }, Qt::QueuedConnection);
    });
    // A tick changes neither which items are listed nor their order, so the snapshot stays and the
    // rows are only refreshed.
    connect(vm_, &MailAttachmentsVM::selectionChanged, this, [this] {
        updateRows();
        updateSelection();
    });
    connect(vm_, &MailAttachmentsVM::focusChanged, this, &MailAttachmentsCleanupView::updateRows);
    connect(vm_, &MailAttachmentsVM::previewChanged, this, &MailAttachmentsCleanupView::updatePreview);
    // A change of the search, the order or the node re-places the focus.
    // While a scan runs these are reset by the scan itself and the list is
    // not shown, so nothing moves the stage then.
    const auto refocus = [this] {
        // The snapshot comes first: ensureFocus may emit focusChanged, whose slot redraws the rows
        // from visible_.
        updateList();
        if (vm_->stage() != MailAttachmentsVM::Stage::scanning)
            vm_->ensureFocus();
    };
    // The query can change without typing, as when a new scan clears it, so the search bar is
    // given the model's value too.
    connect(vm_, &MailAttachmentsVM::queryChanged, this, [this, refocus] {
        ui::showQuery(search_, *vm_);
        refocus();
    });
    connect(vm_, &MailAttachmentsVM::orderChanged, this, [this, refocus] {
        ui::showSortOrder(sort_, *vm_);
        refocus();
    });
    connect(vm_, &MailAttachmentsVM::leftSelectionChanged, this, [this, refocus] {
        updateSidebar();
        refocus();
        // Has to follow refocus, which has just put the new node's items into visible_.
        requestVisibleSizes();
    });

    // The connections report later changes only, so the starting state is painted once by hand.
    updateStage();
    updateProgress();
    updateList();
}

MailAttachmentsCleanupView::~MailAttachmentsCleanupView() = default;

QWidget* MailAttachmentsCleanupView::buildTopBar() {
    ui::ModulePageHeader h = ui::makeModulePageHeader(QStringLiteral("Mail Attachments Cache"), vm_->sortKey(),
                                                      vm_->isAscending(), [this] { goBack(); }, 12);
    searchSort_ = h.searchAndSort;
    search_ = h.searchBar;
    sort_ = h.sortMenu;
    refreshButton_ = h.refreshButton;
    // This hands the controls and the model to the shared helper. The way back, from the model to
    // the controls, is connected in the constructor.
    ui::driveSearchAndSort(search_, sort_, vm_);
    connect(refreshButton_, &QAbstractButton::clicked, this, &MailAttachmentsCleanupView::restart);
    return h.row;
}

QWidget* MailAttachmentsCleanupView::buildAccessCard() {
    QVBoxLayout* column = nullptr;
    QWidget* w = centredColumn(12, column);
    column->addWidget(new SymbolView(QStringLiteral("externaldrive.badge.checkmark"), 44, w), 0, Qt::AlignHCenter);
    auto* heading = new QLabel(QStringLiteral("Folder Access Required to Scan Email Attachments"), w);
    heading->setFont(ui::kitFont(this, 0, QFont::DemiBold));
    column->addWidget(heading, 0, Qt::AlignHCenter);
    auto* body = new ui::WrappingLabel(
        QStringLiteral("Please grant access to each mail client\u2019s attachment folder (e.g., Apple Mail\u2019s "
                       "\u201cMail Downloads\u201d)."),
        w);
    body->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    body->setMaximumWidth(560);
    body->setMinimumWrapWidth(360);
    body->fixToWidth(560);
    setSecondaryText(body);
    column->addWidget(body, 0, Qt::AlignHCenter);
    auto* start = new ui::HoverButton(HoverButtonVisualPreset::accent, QStringLiteral("Start Authorization\u2026"), w);
    start->setObjectName(QStringLiteral("startAuthorization"));
    // Connected to requestScan and not to restart, so the page adds no cue of its own here; the
    // model plays one once the roots turn out to be ready.
    connect(start, &QAbstractButton::clicked, vm_, &MailAttachmentsVM::requestScan);
    ui::clickOnReturn(w, start);
    column->addWidget(start, 0, Qt::AlignHCenter);
    return w;
}

QWidget* MailAttachmentsCleanupView::buildScanningView() {
    auto* w = new ui::ScanProgressColumn(QStringLiteral("Finding mail attachments\u2026"));
    progressBar_ = w->bar();
    // The bar counts in thousandths: a fraction of 0.25 is shown as 250.
    progressBar_->setRange(0, 1000);
    // Held as a QLabel but cast back to MiddleElidedLabel in updateProgress, so it has to be one.
    scanningPath_ = w->path();
    return w;
}

QWidget* MailAttachmentsCleanupView::buildEmptyState() {
    QVBoxLayout* column = nullptr;
    QWidget* w = centredColumn(10, column);
    // A starting symbol; updateStage sets the symbol, title and message for the current status.
    // The member is a plain QWidget that is cast back to SymbolView there, so no other widget type
    // may be stored in it.
    emptySymbol_ = new SymbolView(QStringLiteral("checkmark.seal"), 44, w);
    column->addWidget(emptySymbol_, 0, Qt::AlignHCenter);
    emptyTitle_ = new QLabel(w);
    emptyTitle_->setFont(ui::kitFont(this, 0, QFont::DemiBold));
    column->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    // Left without text or fixed width, because updateStage sets both each time the message
    // changes.
    auto* message = new ui::WrappingLabel(QString(), w);
    message->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    message->setMaximumWidth(560);
    message->setMinimumWrapWidth(360);
    setSecondaryText(message);
    emptyMessage_ = message;
    column->addWidget(message, 0, Qt::AlignHCenter);
    // Why nothing is listed: said as it shows, reached by Tab.
    ui::makeStatusLine(emptyTitle_, message);
    // updateStage finds this button by the object name rescanButton, so it must stay below the
    // returned widget under that name.
    auto* again = ui::rescanButton([this] { restart(); }, w);
    column->addWidget(again, 0, Qt::AlignHCenter);
    return w;
}

// Builds the sidebar, the bulk-select header and the list. Rows are not pushed into the list: it
// asks for them through the callbacks of a ResultsSource.
QWidget* MailAttachmentsCleanupView::buildResults() {
    auto* w = new QWidget;
    sidebar_ = new ui::results::ResultsSidebar(w);
    // An id that names no client selects the all node, which is how the "All Items" row works.
    // Client rows depend on node.id() being the client's raw value.
    connect(sidebar_, &ui::results::ResultsSidebar::rowClicked, this, [this](const QString& id) {
        if (const auto client = mailClientFromRawValue(id))
            vm_->setLeftSelection(MailLeftNode::client(*client));
        else
            vm_->setLeftSelection(MailLeftNode::all());
    });
    QHBoxLayout* row = ui::results::sidebarRow(w, sidebar_);

    listArea_ = new QWidget;
    auto* column = new QVBoxLayout(listArea_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Both bulk actions work on the visible items. Ticks on items hidden by the search or
    // belonging to another client stay as they are.
    header_ = new ui::results::ResultsHeader(
        QStringLiteral("These files are unmodified cached copies created by mail clients when you open attachments. "
                       "Deleting them won\u2019t affect your emails \u2014 they can be safely re-downloaded anytime."),
        {SelectMenuCheckbox::Item(QStringLiteral("Select All"), [this] { vm_->selectAllVisible(); }),
         SelectMenuCheckbox::Item(QStringLiteral("Deselect All"), [this] { vm_->deselectAllVisible(); })},
        // Wrapped, never cut: the note's second half says why deleting is safe.
        ui::results::ResultsHeader::CaptionLayout::wrappedLeading, 720, listArea_);
    list_ = new ui::results::ResultsListView(listArea_);
    // The callbacks read visible_ and the model at the time of the call. The list model therefore
    // needs a reset after visible_ is replaced, and a refresh after a tick, focus or size change.
    ui::results::ResultsSource source;
    source.count = [this] { return int(visible_.size()); };
    source.row = [this](int i) {
        const AttachmentItem& item = visible_.at(i);
        ResultRow r;
        r.key = keyOf(item.id);
        r.path = item.path;
        r.name = item.displayName;
        r.subline = folderOf(item.path);
        r.dateText = mailDateText(item);
        r.sizeText = mailSizeText(item, vm_->sizeCache());
        r.checked = vm_->isSelected(item.id);
        // An empty focusedID() compares unequal to any id, so without a focus no row is active.
        r.active = vm_->focusedID() == item.id;
        return r;
    };
    // -1 stands for a key that is not in the current snapshot.
    source.indexOfKey = [this](const QString& key) { return rowOfKey_.value(key, -1); };
    model_ = new ui::results::ResultsListModel(source, this);
    list_->setResultsModel(model_);
    ui::results::ResultsListLayout layout;
    layout.dateWidth = 120;
    layout.sizeWidth = 120;
    layout.showIgnore = true;
    layout.dateSample = QStringLiteral("30 Sep 2026");
    list_->setResultsLayout(layout);
    // The handlers ignore the row number and look the key up again, so a signal about a row that
    // has meanwhile left the list does nothing.
    connect(list_, &ui::results::ResultsListView::rowClicked, this, [this](int, const QString& key) {
        if (const AttachmentItem* i = visibleItem(key))
            rowClicked(i->id);
    });
    connect(list_, &ui::results::ResultsListView::checkToggled, this, [this](int, const QString& key, bool on) {
        if (const AttachmentItem* i = visibleItem(key))
            vm_->setSelected(i->id, on);
    });
    connect(list_, &ui::results::ResultsListView::rowsAppeared, this, [this](const QStringList& keys) {
        for (const QString& key : keys)
            if (const AttachmentItem* i = visibleItem(key))
                vm_->ensureSize(*i);
    });
    connect(list_, &ui::results::ResultsListView::ignoreClicked, this, [this](int, const QString& key) {
        const AttachmentItem* i = visibleItem(key);
        if (!i)
            return;
        // The answer can come after the list was rebuilt or the page closed. The closure therefore
        // holds a guarded pointer and its own copy of the path, not the item pointer, which leads
        // into visible_.
        const QPointer<MailAttachmentsVM> vm(vm_);
        IgnoreButton::askToIgnore(this, [vm, path = i->path] {
            if (vm)
                vm->ignore(path);
        });
    });
    // The model has to forget the preview too, or the next updatePreview would put it back.
    connect(list_, &ui::results::ResultsListView::previewDismissed, this, [this] { vm_->setPreviewURL(std::nullopt); });
    column->addWidget(header_);
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, listArea_));
    column->addWidget(list_, 1);
    // The header lies inside listArea_ and the sidebar does not, so a search without a hit takes
    // the header away with the list but leaves the clients selectable.
    listStack_ = new ui::results::ListOrEmpty(listArea_, QStringLiteral("No items"), w);
    row->addWidget(listStack_, 1);
    return w;
}

// ---- state to widgets -----------------------------------------------------------

MailAttachmentsCleanupView::Screen MailAttachmentsCleanupView::screen() const {
    // Worked out afresh on each call and not stored, so the screen cannot fall out of step with
    // the stage and the root status.
    switch (vm_->stage()) {
    case MailAttachmentsVM::Stage::landing:
        switch (vm_->rootStatus().kind) {
        case MailRootStatus::Kind::unknown:
        case MailRootStatus::Kind::needAuthorization: return Screen::accessCard;
        case MailRootStatus::Kind::noneFound: return Screen::empty;
        // Happens while requestScan has announced the roots but not yet moved the stage, and after
        // a cancelled scan. The scanning screen here avoids a flash of the access card.
        case MailRootStatus::Kind::ready: return Screen::scanning;
        }
        break;
    case MailAttachmentsVM::Stage::scanning: return Screen::scanning;
    case MailAttachmentsVM::Stage::results: return Screen::results;
    case MailAttachmentsVM::Stage::empty: return Screen::empty;
    }
    // The known values have returned by now; this is for a value outside the enums.
    return Screen::accessCard;
}

void MailAttachmentsCleanupView::updateStage() {
    stack_->show(screen());
    const MailEmptyStateInfo info = mailEmptyStateInfo(vm_->rootStatus());
    static_cast<SymbolView*>(emptySymbol_)->setSymbol(info.symbol);
    emptyMessage_->setText(info.message);
    static_cast<ui::WrappingLabel*>(emptyMessage_)->fixToWidth(560);
    ui::setStatusText(emptyTitle_, info.title);
    // The action title shows up only here, as a description for assistive tools; the button's
    // visible text is not touched.
    emptyState_->findChild<QAbstractButton*>(QStringLiteral("rescanButton"))->setAccessibleDescription(info.actionTitle);
    const bool results = vm_->stage() == MailAttachmentsVM::Stage::results;
    searchSort_->setVisible(results);
    // startScan ignores a request while a scan runs, so an enabled button would play the cue and
    // start nothing.
    refreshButton_->setEnabled(vm_->stage() != MailAttachmentsVM::Stage::scanning);
    // The first focus and the selection bar's visibility depend on the stage, so the list state
    // follows each stage change.
    updateList();
}

void MailAttachmentsCleanupView::updateProgress() {
    // While scanning the model stops at 0.999, so the bar waits at 999 of 1000 until the scan is
    // finished.
    progressBar_->setValue(int(vm_->progressFraction() * 1000));
    static_cast<ui::MiddleElidedLabel*>(scanningPath_)->setFullText(vm_->currentPath());
}

void MailAttachmentsCleanupView::updateSidebar() {
    // Rebuilt from nothing each time, because the set of client rows depends on which clients have
    // items.
    sidebar_->clear();
    auto* all = sidebar_->addRow(QStringLiteral("All Items"), QStringLiteral("All Items"),
                                 ui::results::SidebarRow::Emphasis::headline);
    // Sizes not measured yet count as 0, so the totals grow while sizes arrive.
    all->setTrailingText(formatByteCount(vm_->nodeSize(MailLeftNode::all())));
    sidebar_->addCaption(QStringLiteral("Clients"), 8);
    for (MailClient c : allMailClients) {
        const MailLeftNode node = MailLeftNode::client(c);
        // The count ignores the search, so typing a query does not make clients disappear from the
        // sidebar.
        if (vm_->nodeCount(node) == 0)
            continue;
        auto* row = sidebar_->addRow(node.id(), rawValue(c));
        row->setSymbol(mailClientSymbol(c));
        row->setTrailingText(formatByteCount(vm_->nodeSize(node)));
    }
    // The rows are new, so the active one is marked again. If the selected client has no items
    // left, no row carries its id.
    sidebar_->setActiveId(vm_->leftSelection().id());
}

// Takes a new snapshot of the visible items and brings everything drawn from it into line.
void MailAttachmentsCleanupView::updateList() {
    visible_ = vm_->visibleItems();
    rowOfKey_.clear();
    rowOfKey_.reserve(visible_.size());
    for (qsizetype i = 0; i < visible_.size(); ++i)
        rowOfKey_.insert(keyOf(visible_.at(i).id), int(i));
    // Reset only after visible_ and rowOfKey_ both describe the new list, since the source
    // callbacks read them.
    model_->reset();
    listStack_->showList(!visible_.isEmpty());
    // The first visible row takes the focus when the list first shows.
    if (!visible_.isEmpty() && !vm_->focusedID() && vm_->stage() == MailAttachmentsVM::Stage::results)
        vm_->setFocusedID(visible_.first().id);
    updateSidebar();
    updateSelection();
    updatePreview();
}

// For changes inside the rows, such as a tick, the focus or a size. A change of items, filter or
// order needs updateList.
void MailAttachmentsCleanupView::updateRows() { model_->refresh(); }

void MailAttachmentsCleanupView::updateSelection() {
    // The header's checkbox looks at visible rows only, while the bar covers the whole selection.
    // With 10 visible rows, 2 of them ticked, and 3 more ticked items hidden by the search, the
    // header gets 10 and 2 and the bar gets 5.
    qint64 selectedVisible = 0;
    for (const AttachmentItem& i : visible_)
        if (vm_->isSelected(i.id))
            ++selectedVisible;
    header_->setState(SelectMenuCheckbox::visualState(qint64(visible_.size()), selectedVisible));
    selectionBar_->setSelection(vm_->selectedIDs().size(), vm_->selectedBytes());
    selectionBar_->setVisible(vm_->stage() == MailAttachmentsVM::Stage::results && !visible_.isEmpty());
}

void MailAttachmentsCleanupView::updatePreview() {
    // The model keeps the preview as a path but the list wants a row key, so the path is looked up
    // among the visible items. Without a preview the key is cleared.
    const auto url = vm_->previewURL();
    list_->setPreviewKey(url ? ui::results::firstKey(
                                   visible_, [&](const AttachmentItem& i) { return i.path == *url; },
                                   [](const AttachmentItem& i) { return keyOf(i.id); })
                             : std::nullopt);
}

void MailAttachmentsCleanupView::requestVisibleSizes() {
    // Signals sent at the start of a scan lead here too and must not start any measuring.
    // finishScan sets the results stage before it emits itemsChanged, so newly found items do
    // pass.
    if (vm_->stage() != MailAttachmentsVM::Stage::results)
        return;
    for (const AttachmentItem& i : visible_)
        vm_->ensureSize(i);
}

// Null when the key is not listed. The pointer leads into visible_ and holds until the next
// updateList, so copy what has to outlive a rebuild.
const AttachmentItem* MailAttachmentsCleanupView::visibleItem(const QString& key) const {
    const int row = rowOfKey_.value(key, -1);
    return row < 0 || row >= visible_.size() ? nullptr : &visible_.at(row);
}

bool MailAttachmentsCleanupView::listShowsNoItems() const { return listStack_->showsEmpty(); }

QWidget* MailAttachmentsCleanupView::selectionBar() const { return selectionBar_; }

QString MailAttachmentsCleanupView::selectionSummary() const {
    return selectionBar_->countText() + selectionBar_->bytesText();
}

// ---- actions ----------------------------------------------------------------

void MailAttachmentsCleanupView::goBack() {
    // The scan is stopped before control goes to the host, which may hide the page. A running scan
    // falls back to landing, so the next show event starts it again.
    vm_->cancelScan();
    if (options_.onBack)
        options_.onBack();
}

void MailAttachmentsCleanupView::restart() {
    if (options_.playStartSound)
        options_.playStartSound();
    // This resolves the roots anew, so folders that appeared or access that was granted since the
    // last scan are taken into account.
    vm_->requestScan();
}

void MailAttachmentsCleanupView::rowClicked(const QUuid& id) {
    const auto it = std::find_if(visible_.begin(), visible_.end(), [&](const AttachmentItem& i) { return i.id == id; });
    if (it == visible_.end())
        return;
    // A copy, because the calls below emit signals, and both the iterator and the id argument may
    // refer into visible_.
    const AttachmentItem item = *it;
    vm_->setFocusedID(item.id);
    vm_->showPreview(item);
    list_->scrollToKey(keyOf(item.id));
}

void MailAttachmentsCleanupView::openDeletionSheet() {
    // Covers the whole selection, including ticked items that the search or the chosen client
    // hides at the moment.
    const QList<MailDeletionItem> items = vm_->deletionItems();
    if (items.isEmpty())
        return;
    // Whichever presenter is set, the shared sheet or one from the options, the removed paths come
    // back through handleDeletionFinished.
    deletion::openReview(this, sheetState_, options_.presentDeletion, items,
                         &MailAttachmentsCleanupView::handleDeletionFinished);
}

// Only paths reported as removed leave the list; items that could not be deleted stay listed and
// selected.
void MailAttachmentsCleanupView::handleDeletionFinished(const QStringList& doneURLs) { vm_->removeDeleted(doneURLs); }

// Scanning begins on show and not in the constructor, so building the page reads no mail folders.
// A page that already has results, or an empty outcome, is not scanned again when it is shown
// later.
void MailAttachmentsCleanupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (vm_->stage() == MailAttachmentsVM::Stage::landing)
        vm_->requestScan();
}

void presentMailDeletionSheet(QWidget* page, const QList<MailDeletionItem>& items,
                              std::function<void(const QStringList& doneURLs)> onFinalized,
                              std::function<void()> onClose) {
    // Translates between the page and the shared sheet. The sheet reports removed files as raw
    // name bytes, which are decoded here because the model compares text paths. onFinalized must
    // hold a callable, as it is called unchecked.
    deletion::presentReviewSheet(page, BarModule::mailAttachments, deletion::deletionItemInits(items),
                                 [onFinalized = std::move(onFinalized)](const QList<QByteArray>& done) {
                                     QStringList paths;
                                     for (const QByteArray& path : done)
                                         paths << QFile::decodeName(path);
                                     onFinalized(paths);
                                 },
                                 std::move(onClose));
}

// The page is returned without a parent, so the caller has to take it over. An empty
// playStartSound is replaced by the default cue in the constructor.
QWidget* buildMailAttachmentsCleanupPage(const ModulePageContext& context, std::function<void()> playStartSound) {
    MailAttachmentsCleanupView::Options options;
    options.onBack = context.onBack;
    options.playStartSound = std::move(playStartSound);
    return new MailAttachmentsCleanupView(std::move(options));
}
