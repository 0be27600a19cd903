/*
 * Lays out the clipboard history browser and the button that offers the retention choices. The
 * popover keeps no records itself: clicks, typed text and arrow keys go to the store, and the
 * store's signals come back through syncFromStore, which refills the grid and restyles the tabs. A
 * changed selection has its own signal, so it needs no refill. While shown, the widget filters the
 * key presses of the whole application, so switching that on and off has to stay paired. Clearing
 * goes through a replaceable confirmer, whose answer may come later.
 */
#include "features/clipboard/ClipboardHistoryPopover.h"

#include "features/clipboard/ClipboardGrid.h"
#include "features/clipboard/ClipboardHistoryStore.h"
#include "platform/EarlierLayout.h"
#include "platform/MainThread.h"
#include "ui/Alerts.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/SearchBar.h"

#include <QApplication>
#include <QBoxLayout>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

using clipboard::ClipboardRetentionOption;

namespace {

// Over the popover's window when it shows, else alone; on Cancel, as it
// clears the history.
void defaultConfirmClear(QWidget* opener, std::function<void(bool)> done) {
    // The promise about favourites is carried out by ClipboardHistoryStore::clearHistory, which
    // hands the favourite ids to the disk removal as the ones to spare.
    ui::askInAlert(opener,
                   {QStringLiteral("Clear Clipboard History?"),
                    QStringLiteral("This will remove all clipboard history.\nItems in Favorites will be kept."),
                    QStringLiteral("Clear")},
                   std::move(done));
}

}  // namespace

// The store is held by reference, so it must outlive the popover. onClose may be empty and is
// tested before each call.
ClipboardHistoryPopover::ClipboardHistoryPopover(ClipboardHistoryStore& store, std::function<void()> onClose,
                                                 int margin, int tileSize, int spacing, QWidget* parent)
    : QWidget(parent), store_(store), onClose_(std::move(onClose)), margin_(margin), tileSize_(tileSize),
      confirmClear_(defaultConfirmClear) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    auto* header = new QWidget(this);
    // 28 for the controls plus the 12 above and 12 below from the row's margins; the two belong
    // together.
    header->setFixedHeight(28 + 24);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    title_ = new QLabel(QStringLiteral("Clipboard History"), header);
    title_->setFont(ui::systemFont(13, QFont::DemiBold));
    title_->setMinimumWidth(40);
    row->addWidget(title_, 0);
    row->addStretch(1);
    search_ = new SearchBar(header);
    // Filled before textChanged is connected further down, so putting the store's query back into
    // the field does not reset the page.
    search_->setText(store_.searchText());
    row->addWidget(search_);
    auto* tabRow = new QHBoxLayout;
    tabRow->setSpacing(8);
    const QString tabTitles[2] = {QStringLiteral("Clipboard"), QStringLiteral("Favorites")};
    for (int i = 0; i < 2; ++i) {
        tabs_[i] = new ui::HoverButton(HoverButtonVisualPreset::standard, tabTitles[i], header);
        tabRow->addWidget(tabs_[i]);
        const auto tab = i == 0 ? ClipboardHistoryStore::Tab::clipboard : ClipboardHistoryStore::Tab::favorites;
        // setTab also drops the selection and returns to the first page, even when this tab is
        // already the current one.
        connect(tabs_[i], &QAbstractButton::clicked, this, [this, tab] { store_.setTab(tab); });
    }
    row->addLayout(tabRow);
    row->addStretch(1);
    clear_ = new ui::HoverButton(HoverButtonVisualPreset::standard, QStringLiteral("Clear"), header);
    connect(clear_, &QAbstractButton::clicked, this, &ClipboardHistoryPopover::requestClear);
    row->addWidget(clear_);
    close_ = new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), header);
    close_->setSymbol(QStringLiteral("xmark"));
    close_->setTitleShown(false);
    connect(close_, &QAbstractButton::clicked, this, [this] {
        if (onClose_)
            onClose_();
    });
    row->addWidget(close_);
    column->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: rgba(128,128,128,0.35);"));
    column->addWidget(divider);
    // Said while an earlier history sits aside, so it is not taken for lost.
    keptAside_ = new QLabel(platform::EarlierLayout::keptAsideNote(
                                QStringLiteral("The clipboard history"), platform::EarlierLayout::keptAsideClipboardHistory()),
                            this);
    // Plain text keeps a "<" in the note from being read as markup; selectable, so the place it
    // names can be copied.
    keptAside_->setTextFormat(Qt::PlainText);
    keptAside_->setWordWrap(true);
    keptAside_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    keptAside_->setContentsMargins(12, 0, 12, 0);
    keptAside_->setVisible(!keptAside_->text().isEmpty());
    column->addWidget(keptAside_);

    ClipboardGrid::Actions actions;
    actions.isFavorite = [this](const QUuid& id) { return store_.isFavorite(id); };
    actions.toggleFavorite = [this](const QUuid& id) { store_.toggleFavorite(id); };
    actions.select = [this](const QUuid& id) { store_.setSelectedID(id); };
    actions.onCopy = [this](const QUuid& id) { copy(id); };
    actions.onNearEndAppear = [this](std::optional<QUuid> id) { store_.loadMoreIfNeeded(id); };
    grid_ = new ClipboardGrid(tileSize, spacing, std::move(actions), this);
    column->addWidget(grid_);

    connect(search_, &SearchBar::textChanged, this, [this](const QString& text) {
        // The order matters: setSearchText only stores the query, and resetPage then filters the
        // list with it.
        store_.setSearchText(text);
        store_.resetPage();
    });
    connect(&store_, &ClipboardHistoryStore::changed, this, &ClipboardHistoryPopover::syncFromStore);
    connect(&store_, &ClipboardHistoryStore::selectionChanged, this,
            [this] { grid_->setSelectedID(store_.selectedID()); });
    // The store may have loaded its list before these connections existed, so its present state is
    // fetched once by hand.
    syncFromStore();
    applyGeometry();
}

// A widget destroyed while still shown no longer reaches this class's hideEvent, so the
// application filter is taken off here. It does nothing when the filter is already off.
ClipboardHistoryPopover::~ClipboardHistoryPopover() { setArrowKeysCaught(false); }

QSize ClipboardHistoryPopover::columnSize(const QRect& visible, int margin) {
    // A 1440 × 875 frame with a margin of 14 gives 1412 × 655. A small or empty frame gives the
    // floor of 720 × 420, which may be larger than the screen.
    return {std::max(visible.width() - 2 * margin, 720), std::max(visible.height() - 220, 420)};
}

void ClipboardHistoryPopover::applyGeometry() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize column = columnSize(screen ? screen->availableGeometry() : QRect(), margin_);
    // The 24 is the layout's own margin of 12 on both sides. The width is fixed while the height
    // is only capped, so a column of 1412 × 655 makes the popover 1436 wide and at most 679 high.
    setFixedWidth(column.width() + 24);
    setMaximumHeight(column.height() + 24);
}

void ClipboardHistoryPopover::syncFromStore() {
    // Items first, so that a newly listed record has its tile by the time it is selected.
    grid_->setItems(store_.displayedMetas());
    grid_->setSelectedID(store_.selectedID());
    syncTabs();
}

void ClipboardHistoryPopover::syncTabs() {
    const int current = store_.tab() == ClipboardHistoryStore::Tab::clipboard ? 0 : 1;
    for (int i = 0; i < 2; ++i) {
        // Both tabs get a complete style from the present theme each time, so the tab that was
        // current loses its fill without being tracked.
        auto style = HoverHighlightButtonStyle::forPreset(HoverButtonVisualPreset::standard, ui::KitTheme::of(this));
        if (i == current)
            style.normalFill = ui::withOpacity(ui::KitTheme::of(this).primary, 0.06);
        else
            style.normalFill = Qt::transparent;
        style.padding = QMargins(10, 4, 10, 4);
        tabs_[i]->setCustomStyle(style);
    }
}

void ClipboardHistoryPopover::requestClear() {
    if (clearing_)
        return;
    // The answer may arrive after the popover is gone, hence the guarded pointer. clearing_ is
    // tested again in the answer because two alerts could be open before either is confirmed.
    QPointer<ClipboardHistoryPopover> self(this);
    confirmClear_(isVisible() ? clear_ : nullptr, [self](bool confirmed) {
        if (!self || !confirmed || self->clearing_)
            return;
        self->clearing_ = true;
        self->clear_->setText(QStringLiteral("Clearing…"));
        self->clear_->setEnabled(false);
        self->store_.clearHistory();
        // The label comes back after a fixed second, not when the disk removal ends; until then
        // clearing_ turns further requests away.
        platform::MainThread::after(1.0, self, [self] {
            self->clearing_ = false;
            self->clear_->setText(QStringLiteral("Clear"));
            self->clear_->setEnabled(true);
        });
    });
}

void ClipboardHistoryPopover::copy(const QUuid& id) {
    store_.copyToPasteboard(id);
    // Closing is put off briefly, so it happens after the tile's handler that called this has
    // returned.
    platform::MainThread::after(0.05, this, [this] {
        if (onClose_)
            onClose_();
    });
}

void ClipboardHistoryPopover::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyGeometry();
    // Each opening starts on the first page with nothing selected; the tab and the search text
    // stay as they were.
    store_.resetPage();
    setArrowKeysCaught(true);
}

void ClipboardHistoryPopover::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    setArrowKeysCaught(false);
}

void ClipboardHistoryPopover::setArrowKeysCaught(bool caught) {
    // Acting only on a change keeps one installation matched by one removal, however often show,
    // hide and the destructor call this.
    if (caught == catchingKeys_ || !qApp)
        return;
    catchingKeys_ = caught;
    // Application-wide while shown: the arrows move the tile selection even
    // from the search field.
    if (caught)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool ClipboardHistoryPopover::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress && catchingKeys_) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            const bool left = key == Qt::Key_Left;
            // The selection moves after this key event has been dealt with, not inside the filter.
            // Returning true ends the event here, so the caret in the search field does not move
            // with it.
            platform::MainThread::post(this, [this, left] { store_.moveSelection(left); });
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- retention menu ----------------------------------------------------

RetentionMenuButton::RetentionMenuButton(ClipboardRetentionOption current,
                                         std::function<void(ClipboardRetentionOption)> onPick, QWidget* parent)
    : QWidget(parent), current_(current), onPick_(std::move(onPick)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 8, 0, 8);
    box->setSpacing(6);
    button_ = new ui::HoverButton(HoverButtonVisualPreset::standard, QStringLiteral("Enable Clipboard History"), this);
    button_->setFont(ui::systemFont(13, QFont::DemiBold));
    box->addWidget(button_, 0, Qt::AlignHCenter);
    connect(button_, &QAbstractButton::clicked, this, [this] {
        QMenu* menu = buildMenu();
        // Every click builds a new menu owned by this widget; without this they would pile up
        // until the widget itself is destroyed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(button_->mapToGlobal(QPoint(0, button_->height() + 2)));
    });
}

QMenu* RetentionMenuButton::buildMenu() {
    auto* menu = new QMenu(this);
    for (ClipboardRetentionOption option : clipboard::allRetentionOptions) {
        QAction* action = menu->addAction(clipboard::retentionTitle(option));
        connect(action, &QAction::triggered, this, [this, option] {
            if (onPick_)
                onPick_(option);
        });
    }
    return menu;
}
