/*
 * Builds the junk page's widgets and keeps them in step with one JunkCleanupVM, which holds the
 * state. User input goes to the view model; its signals come back to the refresh functions, which
 * read the state afresh and write it into the widgets. Rows arrive through showList, at once for a
 * short list and later for a long one, so code that reads listModel_ may see the former rows for a
 * while. Sizes that stream in are gathered by a timer. Removal leaves through presentReview, whose
 * callbacks prune, resize or measure again the items concerned.
 */
#include "features/junk/JunkCleanupView.h"

#include "deletion/DeletionSheetView.h"
#include "deletion/SelectionBar.h"
#include "features/junk/JunkPopoverContent.h"
#include "features/junk/JunkRows.h"
#include "platform/Workspace.h"
#include "ui/BulkSelectMenu.h"
#include "ui/Checkbox.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/ListKeys.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/ReadingOrder.h"
#include "ui/Sound.h"
#include "ui/Popover.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace junk;

namespace {

// Plain text format makes the label show its text literally: Qt's automatic detection could
// otherwise take a name or path with angle brackets for rich text.
QLabel* textLabel(const QString& text, const QFont& font, bool secondary, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setTextFormat(Qt::PlainText);
    if (secondary)
        ui::setSecondaryText(l);
    return l;
}

// Text in the secondary colour, at most two lines, cut at the tail.
class AdviceLabel final : public QLabel {
public:
    // Expanding across, the label takes the width left over in the header next to the Select menu;
    // its font is scaled from the parent's.
    explicit AdviceLabel(QWidget* parent) : QLabel(parent) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        setFont(ui::scaledFont(parent, 10));
    }
    // The height depends on the width the label has now. Before the first layout that may be tiny,
    // so at least 200 is assumed. An empty text still gets the height of one line.
    QSize sizeHint() const override {
        const int h = qCeil(ui::wrappedTextHeight(text(), font(), std::max(width(), 200), 2));
        return QSize(200, std::max(h, fontMetrics().height()));
    }
    // Room for two lines even when the text needs one, so the header keeps its height as the
    // advice changes: with a font height of 13 the minimum is 28.
    QSize minimumSizeHint() const override { return QSize(80, fontMetrics().height() * 2 + 2); }

protected:
    // Draws the text itself rather than through QLabel, which has no limit of two lines. The block
    // is centred vertically: in a label 40 high, a text 26 high starts at 7.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setPen(ui::KitTheme::of(this).secondary);
        const qreal h = ui::wrappedTextHeight(text(), font(), width(), 2);
        const QRectF r(0, (height() - h) / 2, width(), h);
        ui::paintWrappedText(&p, r, text(), font(), 2, Qt::AlignLeft);
    }
};

// A sidebar row: the whole rectangle takes clicks and shows the hover look.
class SidebarRow final : public ui::HoverHighlightRow {
public:
    // The symbol may be empty, as it is for the All row; the title then starts at the left margin
    // with no gap for an icon. The total starts out empty and is filled by refreshSidebar.
    SidebarRow(const QString& symbol, const QString& title, bool headline, std::function<void()> action,
               QWidget* parent)
        : ui::HoverHighlightRow(HoverHighlight{false, false, 8}, parent), action_(std::move(action)) {
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(8);
        if (!symbol.isEmpty()) {
            auto* icon = new ui::SymbolView(symbol, 16, this);
            row->addWidget(icon);
        }
        title_ = textLabel(title, headline ? ui::kitFont(this, 0, QFont::DemiBold) : ui::kitFont(this), false, this);
        row->addWidget(title_, 1);
        // A screen reader hears the row by its category as the arrows reach it.
        setAccessibleName(title);
        total_ = textLabel(QString(), ui::scaledFont(this, 10), true, this);
        row->addWidget(total_);
    }
    QString title() const { return title_->text(); }
    QString total() const { return total_->text(); }
    void setTotal(const QString& t) { total_->setText(t); }
    // The keyboard's way to the action: the list keys set up in buildResults call it for Return
    // and Space.
    void trigger() {
        if (action_)
            action_();
    }

protected:
    // Acts on release, and only inside the row, so a press can be taken back by dragging off it.
    // The action may lead refreshSidebar to retire this very row, which is why nothing follows the
    // call.
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && action_)
            action_();
    }

private:
    std::function<void()> action_;
    QLabel* title_;
    QLabel* total_;
};

// The header of the detail pane on the window colour at 0.92.
class PaneHeader final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), ui::withOpacity(ui::KitTheme::of(this).windowBackground, 0.92));
    }
};

// The top bar: Back at the leading edge, search and sort at the trailing
// edge, and the title with the refresh button centred over the whole bar.
class TopBar final : public QWidget {
public:
    // Only the leading and trailing widgets go into the row layout. The centre becomes a plain
    // child placed by hand, because a layout would centre it in the space between the two, and
    // that shifts when they differ in width.
    TopBar(QWidget* leading, QWidget* trailing, QWidget* centre, QWidget* parent)
        : QWidget(parent), centre_(centre) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(leading);
        row->addStretch(1);
        row->addWidget(trailing);
        centre_->setParent(this);
        // Left to right: Back, the title's refresh button, search and sort.
        ui::setReadingParts(this, QWidgetList{leading, centre, trailing});
    }
    // The layout knows nothing of the centre, so its height is taken in here; without this a title
    // taller than the buttons would be cut off. The width leaves the centre out.
    QSize sizeHint() const override {
        const QSize s = QWidget::sizeHint();
        return QSize(s.width(), std::max(s.height(), centre_->sizeHint().height()));
    }
    QSize minimumSizeHint() const override {
        const QSize s = QWidget::minimumSizeHint();
        return QSize(s.width(), std::max(s.height(), centre_->sizeHint().height()));
    }

protected:
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        place();
    }
    void showEvent(QShowEvent* e) override {
        QWidget::showEvent(e);
        place();
    }
    // No layout manages the centre within the bar, so when its size hint changes it has to be
    // placed again here; resizing and showing cover the other cases.
    bool event(QEvent* e) override {
        if (e->type() == QEvent::LayoutRequest)
            place();
        return QWidget::event(e);
    }

private:
    // Centres on the whole bar: in a bar 1000 wide, a centre 140 wide starts at 430. It is raised
    // so that it stays on top where a narrow bar makes it overlap its neighbours.
    void place() {
        const QSize s = centre_->sizeHint();
        centre_->setGeometry((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
        centre_->raise();
    }
    QWidget* centre_;
};

// The categories whose rows open a details popover when tapped. For the others handleRowTap only
// moves the focus and closes a popover that is still open.
bool opensPopover(JunkCategory c) {
    return c == JunkCategory::xcodeJunk || c == JunkCategory::languages || c == JunkCategory::browserCache;
}

}  // namespace

// Both view models are children of the view, so they live as long as it does. They are made before
// any page because the builders read vm_, for the sort order and the places looked at.
JunkCleanupView::JunkCleanupView(std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), onBack_(std::move(onBack)), vm_(new JunkCleanupVM(this)), popVM_(new JunkDetailVM(this)) {
    setObjectName(QStringLiteral("JunkCleanupView"));
    sizeRefresh_ = new QTimer(this);
    // Single shot, and scheduleSizeRefresh leaves a running timer alone, so a burst of sizes ends
    // in one refresh.
    sizeRefresh_->setSingleShot(true);
    // Sizes stream in while the sizing runs; the list, totals and selection
    // bar follow a few times a second rather than on every size.
    sizeRefresh_->setInterval(150);
    connect(sizeRefresh_, &QTimer::timeout, this, [this] {
        refreshList();
        refreshSidebar();
        refreshBottom();
        refreshProgress();
    });

    // Every page and bar is built before the first connection and refresh. The refresh functions
    // reach across them: refreshStage, for one, touches the scan page's progress bar as well as
    // the top bar's search, refresh button and dots.
    stages_ = new ui::ScreenStack(this);
    stages_->add(Shown::accessCard, buildAccessCard());
    stages_->add(Shown::scanning, buildScanningView());
    stages_->add(Shown::results, buildResults());
    stages_->add(Shown::nothingFound, buildNothingFound());
    top_ = buildTopBar();
    bottom_ = new SelectionBar(BarModule::junkFiles, true, [this] { openDeletionSheet(); }, this);

    PageScaffold::fill(this, top_, stages_, bottom_);
    setMinimumSize(800, 600);

    // The list and the sidebar follow the items; a stage change on its own
    // (a cancel, the last item ignored) changes neither.
    connect(vm_, &JunkCleanupVM::stageChanged, this, [this] {
        refreshStage();
        refreshBottom();
    });
    // Authorization alone can switch the page: during landing and scanning it decides between the
    // access card and the progress page.
    connect(vm_, &JunkCleanupVM::rootAuthorizedChanged, this, &JunkCleanupView::refreshStage);
    connect(vm_, &JunkCleanupVM::progressChanged, this, &JunkCleanupView::refreshProgress);
    // The focus and stage are settled before the rows are asked for. The selection bar comes last
    // because its visibility depends on whether the search left rows; for a long list showList
    // updates it again.
    connect(vm_, &JunkCleanupVM::queryChanged, this, [this] {
        ui::showQuery(search_, *vm_);
        vm_->refreshFocusAndStage();
        refreshList();
        refreshBottom();
    });
    // A new order shows the same rows, so neither the sidebar nor the selection bar needs a
    // refresh here.
    connect(vm_, &JunkCleanupVM::sortChanged, this, [this] {
        ui::showSortOrder(sort_, *vm_);
        vm_->refreshFocusAndStage();
        refreshList();
    });
    // The popover and its entries belong to a row of the node just left, so they go first. The
    // header is refreshed here as well as in showList: the advice depends on the node alone and
    // should not wait for a long list's rows.
    connect(vm_, &JunkCleanupVM::leftSelectionChanged, this, [this] {
        vm_->refreshFocusAndStage();
        closePopover();
        popVM_->setEntries({});
        refreshList();
        refreshSidebar();
        refreshHeader();
        refreshBottom();
    });
    connect(vm_, &JunkCleanupVM::itemsChanged, this, [this] {
        refreshList();
        refreshSidebar();
        refreshBottom();
    });
    // A selection change leaves the set of rows and their order as they are, so the rows are only
    // redrawn; asking for a new list would filter and sort for nothing.
    connect(vm_, &JunkCleanupVM::selectionChanged, this, [this] {
        refreshRows();
        refreshHeader();
        refreshBottom();
    });
    connect(vm_, &JunkCleanupVM::focusChanged, this, &JunkCleanupView::refreshRows);
    connect(vm_, &JunkCleanupVM::sizesChanged, this, &JunkCleanupView::scheduleSizeRefresh);
    connect(vm_, &JunkCleanupVM::detailsChanged, this, &JunkCleanupView::scheduleSizeRefresh);

    // Signals tell only of changes, so the initial state is drawn by hand. The list comes before
    // the selection bar, which looks at the rows in the model.
    refreshStage();
    refreshProgress();
    refreshList();
    refreshSidebar();
    refreshBottom();
}

// The popover is closed while the members still exist: the handler of its closed signal uses
// popover_ and popoverItemID_, which are gone by the time the base class destroys the child
// widgets.
JunkCleanupView::~JunkCleanupView() { closePopover(); }

// ---- building -------------------------------------------------------------------

QWidget* JunkCleanupView::buildTopBar() {
    auto* back = new BackButton(QStringLiteral("Back"), [this] {
        if (onBack_)
            onBack_();
    });
    auto* leading = new QWidget(this);
    auto* l = new QHBoxLayout(leading);
    l->setContentsMargins(0, 0, 12, 0);
    l->addWidget(back);

    const ui::SearchAndSort trailing = ui::makeSearchAndSort(vm_->sortKey(), vm_->isAscending(), 12);
    searchSort_ = trailing.widget;
    search_ = trailing.searchBar;
    sort_ = trailing.sortMenu;
    ui::driveSearchAndSort(search_, sort_, vm_);

    // Made without a parent; the TopBar constructor adopts it.
    auto* centre = new QWidget;
    auto* column = new QVBoxLayout(centre);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    titleRow->addWidget(textLabel(QStringLiteral("Junk Files"), ui::kitFont(this, 0, QFont::DemiBold), false, centre));
    refresh_ = new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), centre);
    refresh_->setSymbol(QStringLiteral("arrow.clockwise"));
    refresh_->setToolTip(QStringLiteral("Scan again"));
    connect(refresh_, &QAbstractButton::clicked, this, &JunkCleanupView::rescan);
    titleRow->addWidget(refresh_);
    column->addLayout(titleRow);
    dots_ = new DotProgress20(centre);
    column->addWidget(dots_, 0, Qt::AlignHCenter);
    // A nested layout is stretched over the full width of its column unless it is aligned; this
    // keeps the title and the refresh button together in the middle.
    column->setAlignment(titleRow, Qt::AlignHCenter);

    return new TopBar(leading, searchSort_, centre, this);
}

QWidget* JunkCleanupView::buildAccessCard() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(new ui::SymbolView(QStringLiteral("externaldrive.badge.checkmark"), 44, page), 0, Qt::AlignHCenter);
    column->addWidget(textLabel(QStringLiteral("Folder Access Required"), ui::kitFont(page, 0, QFont::DemiBold), false, page),
                      0, Qt::AlignHCenter);
    auto* text = new ui::WrappingLabel(QStringLiteral("Please grant access to required folders (Caches/Logs/Xcode)."), page);
    text->setFont(ui::kitFont(page));
    ui::setSecondaryText(text);
    text->setAlignment(Qt::AlignHCenter);
    text->setMaximumWidth(560);
    // The smaller of 560 and the text's width on one line plus 4: a text 340 wide asks for 344,
    // one of 600 stays at 560. It is measured after setFont, since the metrics depend on the font.
    text->setMinimumWrapWidth(std::min(560, text->fontMetrics().horizontalAdvance(text->text()) + 4));
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto* start = new ui::HoverButton(HoverButtonVisualPreset::ok, QStringLiteral("Start Authorization\u2026"), page);
    // Takes the same way in as the first showing of the page, so a user who returns to the card
    // can start again from here.
    connect(start, &QAbstractButton::clicked, this, [this] {
        clickSound();
        vm_->onAppear();
    });
    // Return starts it while the card is on screen.
    ui::clickOnReturn(page, start);
    column->addWidget(start, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* JunkCleanupView::buildScanningView() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(12);
    column->addStretch(1);
    column->addWidget(textLabel(QStringLiteral("Finding junk files\u2026"), ui::kitFont(page), false, page), 0,
                      Qt::AlignHCenter);
    scanProgress_ = new QProgressBar(page);
    scanProgress_->setRange(0, 100);
    scanProgress_->setTextVisible(false);
    scanProgress_->setFixedWidth(480);
    column->addWidget(scanProgress_, 0, Qt::AlignHCenter);
    // The width is fixed because the text changes all through the scan: refreshProgress shortens
    // each path to this width, and the centred label does not jump about.
    scanPath_ = textLabel(QString(), ui::scaledFont(page, 10), true, page);
    scanPath_->setFixedWidth(480);
    scanPath_->setAlignment(Qt::AlignHCenter);
    column->addWidget(scanPath_, 0, Qt::AlignHCenter);
    column->addWidget(new CancelButton(QStringLiteral("Cancel"), [this] { cancelScan(); }, page), 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* JunkCleanupView::buildNothingFound() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(8);
    column->addStretch(1);
    column->addWidget(new ui::SymbolView(QStringLiteral("checkmark.seal"), 44, page), 0, Qt::AlignHCenter);
    column->addWidget(textLabel(QStringLiteral("Nothing to clean"), ui::kitFont(page), true, page), 0, Qt::AlignHCenter);
    // The text is read once, as the page is built, and is not refreshed later.
    auto* places = new ui::WrappingLabel(vm_->placesLookedAt(), page);
    places->setFont(ui::scaledFont(page, 11));
    ui::setSecondaryText(places);
    places->setAlignment(Qt::AlignHCenter);
    // The list is long: wrapped at a known width, so every place shows.
    places->fixToWidth(560);
    column->addWidget(places, 0, Qt::AlignHCenter);
    column->addWidget(ui::rescanButton([this] { rescan(); }, page), 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* JunkCleanupView::buildResults() {
    auto* page = new QWidget(this);
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* scroll = new QScrollArea(page);
    scroll->setFixedWidth(300);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The categories are one Tab stop: the arrows move among the rows,
    // Return (or Space) shows the current one as a click does.
    scroll->setObjectName(QStringLiteral("junkCategories"));
    ui::ListKeys::WidgetRows keys;
    // The rows are gathered on every call because refreshSidebar replaces them when the categories
    // change. The Categories caption sits in the same list; the cast drops it, so the arrows skip
    // it.
    keys.rows = [this] {
        QList<QWidget*> rows;
        for (QWidget* w : std::as_const(sidebarRows_))
            if (dynamic_cast<SidebarRow*>(w))
                rows << w;
        return rows;
    };
    // The static cast relies on keys.rows handing out nothing but SidebarRow objects; a new kind
    // of row there would need a check here.
    keys.activate = [](QWidget* row) { static_cast<SidebarRow*>(row)->trigger(); };
    keys.toggle = keys.activate;
    ui::ListKeys::forWidgetRows(scroll, std::move(keys));
    scroll->setAccessibleName(tr("Categories"));
    auto* sidebar = new QWidget(scroll);
    sidebar->setAutoFillBackground(true);
    // The scroll area's content fills its background with the Window role, so the Base colour is
    // put into that role to give the sidebar the look of a list.
    QPalette pal = sidebar->palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Base));
    sidebar->setPalette(pal);
    sidebarColumn_ = new QVBoxLayout(sidebar);
    sidebarColumn_->setContentsMargins(12, 12, 12, 12);
    sidebarColumn_->setSpacing(12);
    // This stretch stays the last entry of the column and holds the rows at the top;
    // refreshSidebar inserts each row just before it.
    sidebarColumn_->addStretch(1);
    scroll->setWidget(sidebar);
    row->addWidget(scroll);
    row->addWidget(new GradientDivider(GradientDivider::Orientation::vertical, 1, std::nullopt, page));
    row->addWidget(buildDetailPane(), 1);
    return page;
}

QWidget* JunkCleanupView::buildDetailPane() {
    auto* pane = new QWidget(this);
    auto* column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    paneStack_ = new QStackedWidget(pane);

    auto* listPage = new QWidget(paneStack_);
    auto* listColumn = new QVBoxLayout(listPage);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* header = new PaneHeader(listPage);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(6, 6, 6, 6);
    headerRow->setSpacing(12);
    selectMenu_ = new SelectMenuCheckbox(
        QStringLiteral("Select"), SelectMenuCheckbox::VisualState::none,
        QList<SelectMenuCheckbox::Item>{{QStringLiteral("Select All"), [this] { vm_->selectAllVisible(); }},
                                        {QStringLiteral("Deselect All"), [this] { vm_->deselectAllVisible(); }}},
        Qt::AlignLeading, 8, 10, 6, header);
    headerRow->addWidget(selectMenu_);
    advice_ = new AdviceLabel(header);
    headerRow->addWidget(advice_, 1);
    listColumn->addWidget(header);
    listColumn->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, listPage));

    // The model and the delegate are owned by the list and read from vm_. The list is told where
    // the checkbox lies by the same delegate function that defines it, so what is drawn and what
    // takes clicks agree.
    list_ = new JunkHoverListView(listPage);
    listModel_ = new JunkItemListModel(vm_, list_);
    list_->setModel(listModel_);
    list_->setItemDelegate(new JunkRowDelegate(vm_, list_));
    list_->setCheckboxRect([](const QRect& r) { return JunkRowDelegate::checkboxRect(r); });
    listColumn->addWidget(list_, 1);

    // The row's reveal and ignore buttons, laid over the hovered row.
    rowActions_ = new QWidget;
    auto* actions = new QHBoxLayout(rowActions_);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(8);
    // The buttons are one shared set for all rows, so the item is looked up at the moment of the
    // click by the row the strip was last laid over; a row that has gone gives null and the click
    // does nothing.
    auto* reveal = new RevealButton([this] {
        if (const JunkItem* i = listModel_->itemAt(actionsRow_))
            revealItem(*i);
    });
    reveal->setObjectName(QStringLiteral("reveal"));
    auto* ignore = new IgnoreButton(true, [this] {
        if (const JunkItem* i = listModel_->itemAt(actionsRow_)) {
            // A copy, because ignoring removes the item: the view model makes a new list, the
            // model takes new rows, and the list that i points into may be freed while ignoreItem
            // still runs.
            const JunkItem item = *i;
            ignoreItem(item);
        }
    });
    ignore->setObjectName(QStringLiteral("ignore"));
    actions->addWidget(reveal);
    actions->addWidget(ignore);
    // The callbacks give the strip's place within a row, prepare it for the row it moves to, and
    // report whether the ignore button has its confirmation open.
    list_->setRowActions(
        rowActions_,
        [this](const QRect& rowRect, int) {
            return JunkRowDelegate::actionsRect(rowRect, list_, rowActions_->sizeHint());
        },
        [this, reveal](int row) {
            // Remembered first, as both buttons find their item through it.
            actionsRow_ = row;
            const JunkItem* i = listModel_->itemAt(row);
            // An item without a location (a language group) has nothing to reveal.
            reveal->setVisible(i && i->url);
            // Hiding or showing the reveal button changes the strip's width, and the place worked
            // out from its size hint has to match.
            rowActions_->adjustSize();
        },
        [ignore] { return ignore->confirmation() != nullptr; });
    // A row may outlive its item for a moment (a long list's new rows are on
    // their way): such a row takes no clicks.
    connect(list_, &JunkHoverListView::rowClicked, this, [this](int row) {
        if (const JunkItem* i = listModel_->itemAt(row); i && vm_->item(i->id)) {
            // Copied for the same reason as in the ignore button: the tap changes the view model,
            // whose signals may replace the rows this pointer leads into.
            const JunkItem item = *i;
            handleRowTap(item);
        }
    });
    connect(list_, &JunkHoverListView::checkboxClicked, this, [this](int row) {
        if (const JunkItem* i = listModel_->itemAt(row); i && vm_->item(i->id)) {
            const JunkItem item = *i;
            // The three states become two flags: off is false and false, on is true and false,
            // mixed is true and true. The checkbox's own rule then decides what a click makes of
            // them, so rows behave like other checkboxes.
            const JunkCleanupVM::SelectionState s = vm_->selectionState(item);
            vm_->setItemSelected(item, CustomCheckbox::nextValue(s != JunkCleanupVM::SelectionState::off,
                                                                 s == JunkCleanupVM::SelectionState::mixed));
        }
    });
    // Has to be the first page added: showList returns to it as widget(0).
    paneStack_->addWidget(listPage);

    noItems_ = new QWidget(paneStack_);
    auto* empty = new QVBoxLayout(noItems_);
    empty->setSpacing(8);
    empty->addStretch(1);
    empty->addWidget(new ui::SymbolView(QStringLiteral("magnifyingglass"), 44, noItems_), 0, Qt::AlignHCenter);
    empty->addWidget(textLabel(QStringLiteral("No items"), ui::kitFont(noItems_), true, noItems_), 0, Qt::AlignHCenter);
    empty->addStretch(1);
    paneStack_->addWidget(noItems_);
    column->addWidget(paneStack_, 1);
    return pane;
}

// ---- refreshing -------------------------------------------------------------------

JunkCleanupView::Shown JunkCleanupView::shown() const {
    // Landing with access already granted shows the scanning page, so the access card does not
    // flash up before the scan begins. The switch has no default, which lets a compiler warn when
    // a new stage is not handled.
    switch (vm_->stage()) {
    case JunkCleanupVM::Stage::landing:
    case JunkCleanupVM::Stage::scanning:
        return vm_->rootAuthorized() ? Shown::scanning : Shown::accessCard;
    case JunkCleanupVM::Stage::results: return Shown::results;
    case JunkCleanupVM::Stage::empty: return Shown::nothingFound;
    }
    return Shown::accessCard;
}

void JunkCleanupView::refreshStage() {
    // The rows' icons are read while the scan runs, not on the turn that
    // paints the first results.
    if (vm_->stage() == JunkCleanupVM::Stage::scanning)
        prepareJunkIcons(list_);
    stages_->show(shown());
    const bool results = vm_->stage() == JunkCleanupVM::Stage::results;
    searchSort_->setVisible(results);
    // Disabled during a scan, so this button cannot start a second one on top of it.
    refresh_->setEnabled(vm_->stage() != JunkCleanupVM::Stage::scanning);
    // A popover belongs to a row of the results and must not hang over another page.
    if (!results)
        closePopover();
    refreshProgress();
}

void JunkCleanupView::refreshProgress() {
    ui::setProgressValue(scanProgress_, vm_->progress());
    // The path is brought to one line first, then cut in the middle, so that both its beginning
    // and the file's name stay readable.
    scanPath_->setText(
        scanPath_->fontMetrics().elidedText(singleLine(vm_->currentPath()), Qt::ElideMiddle, scanPath_->width()));
    const double sizing = vm_->sizingProgress();
    dots_->setProgress(sizing);
    // The dots show only over results and go once 99 percent is reached: 0.98 still shows them,
    // 0.99 does not.
    dots_->setVisible(vm_->stage() == JunkCleanupVM::Stage::results && sizing < 0.99);
    // The title keeps its place whether or not the dots show.
    QSizePolicy policy = dots_->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    dots_->setSizePolicy(policy);
}

// For a short list showList has run by the time this returns, so a caller may go straight on to
// refreshBottom. For a long one the former rows stay in the model until the answer comes.
void JunkCleanupView::refreshList() {
    // A long list is filtered and sorted on a worker; its rows come later.
    vm_->requestVisibleRows([this](JunkCleanupVM::VisibleRows visible) { showList(std::move(visible)); });
}

void JunkCleanupView::showList(JunkCleanupVM::VisibleRows visible) {
    // Read before the rows are moved into the model in the next steps; visible is not to be used
    // after that.
    const bool any = !visible.rows.empty();
    const bool settle = vm_->listsOnWorker();
    listModel_->setRows(std::move(visible));
    paneStack_->setCurrentWidget(any ? paneStack_->widget(0) : noItems_);
    if (settle)
        vm_->settleFocus(listModel_->rows());
    // Gives the first row the focus when nothing has it. The rows must not be empty, since front()
    // is read, and outside the results stage no focus is set.
    if (any && !vm_->focusedID() && vm_->stage() == JunkCleanupVM::Stage::results)
        vm_->setFocusedID(listModel_->rows().front()->id);
    // The pointer may now lie over another item without having moved, so the hovered row and its
    // buttons are worked out again.
    list_->refreshHover();
    refreshHeader();
    // The selection bar waits for the rows when they come from a worker.
    if (settle)
        refreshBottom();
}

void JunkCleanupView::refreshRows() {
    listModel_->refreshAll();
    list_->viewport()->update();
}

void JunkCleanupView::refreshHeader() {
    const std::vector<const JunkItem*>& visible = listModel_->rows();
    // Only rows in view count, so a selected item hidden by the search does not affect the menu.
    // With 5 rows of which 2 are in selectedIDs(), the state is made from 5 and 2; with no rows,
    // from 0 and 0.
    qint64 k = 0;
    for (const JunkItem* i : visible)
        if (vm_->selectedIDs().contains(i->id))
            ++k;
    selectMenu_->setState(SelectMenuCheckbox::visualState(static_cast<qint64>(visible.size()), k));
    advice_->setText(adviceText(vm_->leftSelection()));
    advice_->updateGeometry();
    advice_->update();
}

void JunkCleanupView::refreshSidebar() {
    const QHash<JunkCategory, JunkCleanupVM::CategoryTotal> totals = vm_->categoryTotals();
    QList<JunkLeftNode> nodes{JunkLeftNode::all()};
    // Categories without items get no row. The order follows allJunkCategories, so the comparison
    // with the former nodes does not depend on the order of the hash.
    for (JunkCategory c : allJunkCategories)
        if (totals.value(c).items > 0)
            nodes << JunkLeftNode::cat(c);
    // Rows are rebuilt only when the categories shown change; a row may be
    // the one whose click got here, so old rows leave on a later turn.
    if (nodes != sidebarNodes_) {
        for (QWidget* w : std::as_const(sidebarRows_)) {
            // The old row leaves the column and is hidden at once, because deleteLater keeps it
            // alive until control is back in the event loop and it would otherwise stand among the
            // new rows.
            sidebarColumn_->removeWidget(w);
            w->hide();
            w->deleteLater();
        }
        sidebarRows_.clear();
        sidebarNodes_ = nodes;
        QWidget* host = sidebarColumn_->parentWidget();
        auto addRow = [this](QWidget* w) {
            // Inserts before the closing stretch: with the stretch alone the count is 1 and the
            // first row goes to 0, the next one to 1.
            sidebarColumn_->insertWidget(sidebarColumn_->count() - 1, w);
            sidebarRows_ << w;
        };
        for (const JunkLeftNode& node : std::as_const(nodes)) {
            // The node is captured by value, since the action outlives this loop and its local
            // list.
            addRow(new SidebarRow(node.isAll() ? QString() : symbolName(*node.category), node.title(), node.isAll(),
                                  [this, node] { vm_->setLeftSelection(node); }, host));
            if (node.isAll()) {
                auto* caption = textLabel(QStringLiteral("Categories"), ui::scaledFont(this, 10), true, host);
                caption->setContentsMargins(0, 8, 0, 0);
                // The caption joins sidebarRows_ so that it is cleared along with the rows, but it
                // has no entry in sidebarNodes_; the loop below depends on that.
                addRow(caption);
            }
        }
    }
    // Counts nodes, not widgets. With the rows All, caption, userCache and the nodes All,
    // userCache, the caption is skipped without advancing, so the third widget is matched with
    // node 1.
    int i = 0;
    for (QWidget* w : std::as_const(sidebarRows_)) {
        auto* row = dynamic_cast<SidebarRow*>(w);
        if (!row)
            continue;
        const JunkLeftNode& node = sidebarNodes_[i++];
        row->setActive(vm_->leftSelection() == node);
        // All shows the sum of the categories, so 300 and 200 bytes give 500. The other rows read
        // their own entry.
        qint64 bytes = 0;
        if (node.isAll())
            for (const JunkCleanupVM::CategoryTotal& t : totals)
                bytes += t.bytes;
        else
            bytes = totals.value(*node.category).bytes;
        row->setTotal(formatByteCount(bytes));
    }
}

void JunkCleanupView::refreshBottom() {
    const bool show = vm_->stage() == JunkCleanupVM::Stage::results && !listModel_->rows().empty();
    bottom_->setVisible(show);
    // The numbers follow on the next turn: one change of the view model
    // comes as several signals, and the totals walk the whole selection.
    if (show && !summaryPending_) {
        // Further calls before the timer fires change only the visibility, so one turn asks for
        // the totals once. The flag is cleared before the request, so a change that comes later
        // can ask again.
        summaryPending_ = true;
        QTimer::singleShot(0, this, [this] {
            summaryPending_ = false;
            vm_->requestSelectionTotals(
                [this](JunkCleanupVM::SelectionTotals totals) { bottom_->setSelection(totals.count, totals.bytes); });
        });
    }
}

void JunkCleanupView::scheduleSizeRefresh() {
    // A running timer is not restarted, for otherwise sizes arriving faster than the interval
    // would put the refresh off for as long as they came. Changes at 0, 50 and 100 ms give one
    // refresh at about 150 ms.
    if (!sizeRefresh_->isActive())
        sizeRefresh_->start();
}

// Does at once what the timer would do. Stopping it first spares a second, needless pass; a long
// list's rows may still arrive after this returns.
void JunkCleanupView::flushRefresh() {
    sizeRefresh_->stop();
    refreshList();
    refreshSidebar();
    refreshBottom();
    refreshProgress();
}

bool JunkCleanupView::showsNoItems() const { return paneStack_->currentWidget() == noItems_; }

QStringList JunkCleanupView::sidebarTitles() const {
    QStringList out;
    for (QWidget* w : sidebarRows_)
        if (auto* row = dynamic_cast<SidebarRow*>(w))
            out << row->title();
    return out;
}

// Finds the row by its title, passing over the caption. A category without items has no row and
// gives an empty string.
QString JunkCleanupView::sidebarTotal(const JunkLeftNode& node) const {
    for (QWidget* w : sidebarRows_)
        if (auto* row = dynamic_cast<SidebarRow*>(w); row && row->title() == node.title())
            return row->total();
    return QString();
}

// ---- actions ------------------------------------------------------------------

void JunkCleanupView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A page shown again after a scan has begun keeps its state; only the landing stage starts
    // anything.
    if (vm_->stage() != JunkCleanupVM::Stage::landing)
        return;
    // After the show: the access check may open a folder dialog.
    QTimer::singleShot(0, this, [this] {
        // Checked again because the page may have been hidden, or a scan started, between the show
        // and this turn.
        if (isVisible() && vm_->stage() == JunkCleanupVM::Stage::landing)
            vm_->onAppear();
    });
}

void JunkCleanupView::clickSound() { playSound(SoundCue::scanStarted); }

void JunkCleanupView::rescan() {
    clickSound();
    // One home directory serves both steps, so the access question and the scan concern the same
    // places. The question comes before the scan that needs the folders.
    const QByteArray home = vm_->realHomeDirectory();
    accessibleJunkRoots(home);  // asks for access where needed; the answer is not used here
    vm_->startScan(home);
}

// Changes no widget itself: the page moves on when the view model reports a new stage.
void JunkCleanupView::cancelScan() { vm_->cancelScan(); }

void JunkCleanupView::openDeletionSheet() {
    // A long selection's targets are gathered on a worker; the review opens
    // when they come.
    vm_->requestDeletionItems([this](QList<JunkDeletionTarget> targets) { presentReview(std::move(targets)); });
}

namespace {

// What the page had not measured of the targets it hands over: each one's
// place in the list and its path.
using Unmeasured = std::vector<std::pair<qsizetype, QByteArray>>;

// The sheet's rows for the targets, and the targets the sheet measures.
// Touches nothing of the page: a long list's rows are made on the sheet's
// worker.
QList<DeletionSheetViewModel::DeletionItemInit> reviewInits(const QList<JunkDeletionTarget>& targets,
                                                             Unmeasured& unmeasured) {
    QList<DeletionSheetViewModel::DeletionItemInit> inits;
    inits.reserve(targets.size());
    for (const JunkDeletionTarget& t : targets) {
        // The row is appended further down, so the size of the list at this point is the place it
        // will have. With sizes known, unknown, known, the one entry recorded has place 1.
        if (!t.size)
            unmeasured.emplace_back(inits.size(), t.path);
        DeletionSheetViewModel::DeletionItemInit init{FileURL::fromPath(t.path), t.name, t.displayPath,
                                                      t.size.value_or(0)};
        // The 0 given above for an unknown size is only a filler; this flag tells it from a target
        // that really measured 0 bytes.
        init.sizeToMeasure = !t.size;
        init.seen = t.seen;
        inits.append(init);
    }
    return inits;
}

// The sizes the sheet measured for those targets. Its rows keep the targets'
// order, so each is read at its place; should the sheet have dropped a
// repeated path, the rest are found by path.
QHash<QByteArray, qint64> reviewedSizes(const QList<DeletionSheetViewModel::Item>& rows, const Unmeasured& unmeasured) {
    QHash<QByteArray, qint64> sizes;
    sizes.reserve(static_cast<qsizetype>(unmeasured.size()));
    QHash<QByteArray, qsizetype> byPath;
    for (const auto& [at, path] : unmeasured) {
        qsizetype row = at;
        // The place is trusted only if the path there matches. For targets a, a, b with the repeat
        // dropped, b was noted at 2 but the sheet has just two rows, so it is looked up by path
        // and found at 1.
        if (row >= rows.size() || rows.at(row).url.path() != path) {
            // An empty map means it has not been filled yet. It is built at most once, and not at
            // all in the usual case where every place matches.
            if (byPath.isEmpty())
                for (qsizetype i = 0; i < rows.size(); ++i)
                    byPath.insert(rows.at(i).url.path(), i);
            row = byPath.value(path, -1);
        }
        // Left out are paths the sheet no longer lists, which give -1, and rows it could not size;
        // storing those would put a wrong size on the page.
        if (row >= 0 && rows.at(row).sizeKnown)
            sizes.insert(path, rows.at(row).size);
    }
    return sizes;
}

}  // namespace

void JunkCleanupView::presentReview(QList<JunkDeletionTarget> targets) {
    // With nothing to remove no sheet opens.
    if (targets.isEmpty())
        return;
    // Taken now, because the targets are moved into makeItems before the length is needed.
    const qsizetype count = targets.size();
    // Filled where the rows are made, before the sheet can measure anything:
    // the sizes it measures come back to the GUI thread after that.
    auto unmeasured = std::make_shared<Unmeasured>();
    // Meant to run once: each run appends to the shared unmeasured list, so a second one would
    // enter every place twice. Both branches below call it or hand it over a single time.
    auto makeItems = [targets = std::move(targets), unmeasured] { return reviewInits(targets, *unmeasured); };
    // A long list's rows are made on the sheet's worker while the sheet
    // shows, and the targets are let go there.
    deleteVM_ = count > DeletionSheetViewModel::kListOnWorkerItems
                    ? DeletionSheetViewModel::createOnWorker(BarModule::junkFiles, std::move(makeItems), true)
                    : DeletionSheetViewModel::create(BarModule::junkFiles, makeItems(), true);
    // The callbacks below are handed to the sheet and may run after this page is gone; each checks
    // this pointer before touching it.
    QPointer<JunkCleanupView> self(this);
    // What the sheet measured becomes the rows' sizes here too, so the
    // selection total and the sheet's agree. Sizes of an older scan are not
    // taken: the scan's generation must be the same.
    connect(deleteVM_.get(), &DeletionSheetViewModel::sizesMeasured, this,
            [self, sheet = std::weak_ptr<DeletionSheetViewModel>(deleteVM_), generation = vm_->generation(),
             unmeasured] {
                // The sheet's view model is held weakly, since a shared pointer kept inside a
                // connection of that same object would keep it alive for good.
                const std::shared_ptr<DeletionSheetViewModel> vm = sheet.lock();
                if (!self || !vm || self->vm_->generation() != generation || unmeasured->empty())
                    return;
                // Read here, by place: a worker holding the sheet's rows
                // would make the sheet's next change copy them all.
                self->vm_->storeReviewedSizes(reviewedSizes(vm->items(), *unmeasured));
            });
    // Gives up the page's share of the sheet's view model once the sheet closes.
    auto onClose = [self] {
        if (self)
            self->deleteVM_.reset();
    };
    auto onFinalized = [self, sheet = std::weak_ptr<DeletionSheetViewModel>(deleteVM_)](
                           const QList<DeletionSheetViewModel::Item>& done) {
        if (!self)
            return;
        // What was removed leaves the page first; the failed rows are then looked for among the
        // items that remain.
        self->handleDeletionFinished(done);
        // A folder that kept a file in use (or failed part of the way for
        // another reason) may be smaller now: its row shows what remains.
        if (const std::shared_ptr<DeletionSheetViewModel> vm = sheet.lock()) {
            QList<QByteArray> partly;
            for (const DeletionSheetViewModel::Item& item : vm->items())
                if (item.state == DeletionSheetViewModel::ItemState::failed)
                    partly << item.url.path();
            self->vm_->remeasurePartlyRemoved(partly);
        }
    };
    // When set, this function takes the place of the real sheet. Mind the order of the callbacks:
    // here onFinalized comes before onClose, while DeletionSheetView::present takes them the other
    // way round.
    if (presentDeletion_) {
        presentDeletion_(this, deleteVM_, onFinalized, onClose);
        return;
    }
    sheet_ = DeletionSheetView::present(this, deleteVM_, onClose, onFinalized);
}

QDialog* JunkCleanupView::deletionSheet() const { return sheet_.data(); }

void JunkCleanupView::handleDeletionFinished(const QList<DeletionSheetViewModel::Item>& doneItems) {
    // All paths are collected and handed over in one call, so the page's lists are pruned once
    // rather than once per removed row.
    QList<QByteArray> done;
    for (const DeletionSheetViewModel::Item& item : doneItems)
        done << item.url.path();
    vm_->pruneDeletedURLs(done);
}

void JunkCleanupView::handleRowTap(const JunkItem& item) {
    vm_->setFocusedID(item.id);
    // The result is -1 when the item is not among the rows shown; there is then nothing to scroll
    // to, and the popover below gets an empty rectangle to work from.
    const int row = listModel_->rowOf(item.id);
    if (row >= 0)
        list_->scrollTo(listModel_->index(row, 0));
    if (!opensPopover(item.category)) {
        closePopover();
        popVM_->setEntries({});
        return;
    }
    // Has to come before the new item is remembered, because closePopover resets popoverItemID_.
    // It also makes a second tap replace the popover rather than stack another on it.
    closePopover();
    popoverTitle_ = item.displayName;
    popoverItemID_ = item.id;
    // Clears the rows of the item shown before, which would otherwise appear under the new title
    // until this item's details are known.
    popVM_->setEntries({});
    // Only a browser cache whose payload is of the one-level kind asks for a listing here. The
    // payload is optional, so it is tested before its kind is read.
    if (item.category == JunkCategory::browserCache && item.payload &&
        item.payload->kind == JunkPayload::Kind::oneLevel)
        vm_->loadDetails(item.id, item.payload->url);
    // Details already in the cache are shown as the popover opens; without them the entries stay
    // empty for now.
    if (vm_->detailCache().contains(item.id))
        popVM_->setEntries(vm_->detailCache().value(item.id));

    auto* content = new JunkPopoverContent(popoverTitle_, item, vm_, popVM_);
    content->setFixedSize(720, 560);
    auto* popover = new ui::Popover(content, ui::Popover::ArrowEdge::Trailing, this);
    popover_ = popover;
    // Resets the page's state only if this popover is still the current one. When closePopover did
    // the closing, popover_ is already cleared and perhaps set to a newer popover, whose item must
    // not be forgotten.
    connect(popover, &ui::Popover::closed, this, [this, popover] {
        if (popover_ == popover) {
            popoverItemID_.reset();
            popover_.clear();
        }
        popover->deleteLater();
    });
    // Read after the scroll above, so that the anchor is where the row lies now.
    const QRect rowRect = row >= 0 ? list_->visualRect(listModel_->index(row, 0)) : QRect();
    popover->showFor(list_->viewport(), JunkRowDelegate::popoverAnchor(rowRect));
}

void JunkCleanupView::closePopover() {
    popoverItemID_.reset();
    // The member is cleared before close(), so the closed handler sees that this popover is no
    // longer current. That handler may call deleteLater as well; Qt allows repeated calls and
    // deletes the object once.
    if (ui::Popover* p = popover_) {
        popover_.clear();
        p->close();
        p->deleteLater();
    }
}

ui::Popover* JunkCleanupView::popover() const { return popover_.data(); }

// Null when no popover is open or when its content is of another type, so callers have to check.
JunkPopoverContent* JunkCleanupView::popoverContent() const {
    return popover_ ? qobject_cast<JunkPopoverContent*>(popover_->content()) : nullptr;
}

void JunkCleanupView::revealItem(const JunkItem& item) {
    if (item.url)
        platform::Workspace::shared().revealInFileManager(displayText(*item.url));
}

void JunkCleanupView::ignoreItem(const JunkItem& item) {
    // The key is recorded before the item leaves the page. The focus and stage are settled
    // afterwards, as the item may have had the focus or been the last one.
    addJunkIgnoredPath(junkIgnoreKey(item), item.category);
    vm_->removeItem(item);
    vm_->refreshFocusAndStage();
}

QString JunkCleanupView::adviceText(const JunkLeftNode& node) {
    // This test has to come first: the switch below reads the node's category, which is not to be
    // read for All.
    if (node.isAll())
        return QStringLiteral("Select items to remove. Some files will be recreated automatically, and others may be "
                              "needed for troubleshooting.");
    switch (*node.category) {
    case JunkCategory::xcodeJunk:
        return QStringLiteral("Usually safe to remove if you\u2019re not actively building in Xcode. Use Details to "
                              "keep recent projects if needed.");
    case JunkCategory::userCache:
        return QStringLiteral("Usually safe to remove. Apps may take longer to launch the next time while caches are "
                              "rebuilt.");
    case JunkCategory::userLogs:
        return QStringLiteral("Safe to remove in most cases. Keep logs if you\u2019re diagnosing app issues.");
    case JunkCategory::systemCache:
        return QStringLiteral("Remove only when you need space. the system may recreate these files, and some apps may "
                              "rebuild caches on next launch.");
    case JunkCategory::systemLogs:
        return QStringLiteral("Not recommended unless you\u2019re freeing space. Keep logs if you may need to "
                              "troubleshoot system issues.");
    case JunkCategory::languages:
        return QStringLiteral("Remove only languages you don\u2019t use. Use Details to delete per-app language "
                              "resources.");
    case JunkCategory::browserCache:
        return QStringLiteral("Usually safe to remove. Websites may load slower at first and you may need to sign in "
                              "again on some sites.");
    case JunkCategory::iosBackups:
        return QStringLiteral("Remove backups you no longer need. Deleting a backup can\u2019t be undone and may "
                              "affect restores.");
    }
    return QString();
}

// The page is made without a parent, so the caller has to place it in a parent or delete it.
QWidget* buildJunkCleanupPage(const ModulePageContext& context) { return new JunkCleanupView(context.onBack); }
