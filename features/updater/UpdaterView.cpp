/*
 * Shows the updater model as a page with a progress screen, an empty screen and a results screen
 * holding a list beside the details. The view keeps no copy of the updates: user input goes to the
 * model's setters and actions, and the model's signals make the view rebuild the parts concerned
 * from it. Rows and details are thrown away and created anew at each change, so state that must
 * last belongs in the model. The functions at the end create the model and the page separately,
 * which lets a model outlive its page.
 */
#include "features/updater/UpdaterView.h"
#include "ui/Announce.h"

#include "features/updater/RemoteImageView.h"
#include "ui/Cards.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/ListKeys.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/PlainText.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The list and the smallest detail pane take 300 + 420 = 720, which fits within the page's minimum
// width of 800 with the divider.
constexpr int kListWidth = 300;
constexpr int kMinDetailWidth = 420;

QPixmap roundedIcon(const QImage& icon, int side, qreal radius, qreal dpr) {
    // Sized in device pixels: side 32 at a ratio of 2 gives 64 by 64. With the ratio set before
    // painting, the drawing below stays in logical units.
    QPixmap out(QSize(side, side) * dpr);
    out.setDevicePixelRatio(dpr);
    out.fill(Qt::transparent);
    if (icon.isNull())
        return out;  // an empty image of the same size
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), radius, radius);
    // The clip must be set before the image is drawn, as it only affects later painting. The image
    // is stretched to the square whatever its proportions.
    p.setClipPath(clip);
    p.drawImage(QRectF(0, 0, side, side), icon);
    return out;
}

// Gives, for example, "Version 1.0 → 1.2"; the rows and the detail header share it.
QString versionLine(const UpdateItem& u) {
    return QStringLiteral("Version ") + u.currentVersion + QStringLiteral(" \u2192 ") + u.newVersion;
}

// One row of the list: icon, name, versions; the kit's hover highlight.
class UpdateRow final : public QWidget {
public:
    UpdateRow(const UpdateItem& item, bool active, std::function<void()> onClick, QWidget* parent)
        : QWidget(parent), onClick_(std::move(onClick)) {
        // Fixed for the life of the row: a change of focus shows because the list is rebuilt with
        // new rows.
        highlight_.isActive = active;
        highlight_.cornerRadius = 6;
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(10);
        auto* icon = new QLabel(this);
        icon->setFixedSize(32, 32);
        icon->setPixmap(roundedIcon(item.icon, 32, 6, devicePixelRatioF()));
        row->addWidget(icon);
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        auto* name = new QLabel(singleLine(item.name), this);
        // The name comes from the application, so plain text keeps anything like markup in it from
        // being interpreted.
        name->setTextFormat(Qt::PlainText);
        name->setFont(ui::kitFont(this));
        auto* versions = new QLabel(versionLine(item), this);
        versions->setTextFormat(Qt::PlainText);
        versions->setFont(ui::kitFont(this, -2));
        ui::setSecondaryText(versions);
        column->addWidget(name);
        column->addWidget(versions);
        row->addLayout(column, 1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        highlight_.paint(&p, QRectF(rect()).adjusted(2, 1, -2, -1), ui::KitTheme::of(this), hovering_);
    }
    void enterEvent(QEnterEvent*) override {
        hovering_ = true;
        update();
    }
    void leaveEvent(QEvent*) override {
        hovering_ = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        // Acts on release inside the row, so dragging off it cancels the click. The callback can
        // rebuild the list and retire this very row, so nothing may follow that relies on the row
        // still being in the list.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()) && onClick_)
            onClick_();
    }

private:
    HoverHighlight highlight_;
    bool hovering_ = false;
    std::function<void()> onClick_;
};

}  // namespace

// The list's keys ask this page for its rows: they go before the page's
// own parts do, since closing the window the page is in still sends them
// the focus events of its children.
UpdaterView::~UpdaterView() { delete listKeys_; }

// Without a model the page creates one as its own child, which then goes with the page. A model
// passed in is not reparented.
UpdaterView::UpdaterView(UpdaterVM* vm, Options options, QWidget* parent)
    : QWidget(parent), vm_(vm ? vm : new UpdaterVM(this)), options_(std::move(options)) {
    // Every screen and bar is built before the signals are connected, since the update functions
    // use their widgets without checking for null.
    stack_ = new ui::ScreenStack;
    stack_->add(Screen::progress, buildProgress());
    stack_->add(Screen::empty, buildEmpty());
    stack_->add(Screen::results, buildResults());
    PageScaffold::fill(this, buildTopBar(), stack_, buildBottomBar());
    setMinimumSize(800, 600);

    connect(vm_, &UpdaterVM::stageChanged, this, &UpdaterView::updateStage);
    connect(vm_, &UpdaterVM::progressChanged, this, &UpdaterView::updateProgress);
    // Fired by new finds, by the final sort and by loaded details, so the detail pane is redrawn
    // as well as the list.
    connect(vm_, &UpdaterVM::updatesChanged, this, [this] {
        rebuildList();
        rebuildDetail();
        updateBottomBar();
    });
    // The details stay as they are: the focused update does not depend on the search or the sort.
    connect(vm_, &UpdaterVM::queryChanged, this, [this] {
        ui::showQuery(search_, *vm_);
        rebuildList();
    });
    connect(vm_, &UpdaterVM::sortChanged, this, [this] {
        ui::showSortOrder(sort_, *vm_);
        rebuildList();
    });
    // Covers a focus set by the model too, such as the first update found, whose details then load
    // without a click. What is loaded comes back through updatesChanged.
    connect(vm_, &UpdaterVM::focusedIDChanged, this, [this] {
        rebuildList();
        rebuildDetail();
        updateBottomBar();
        if (const auto id = vm_->focusedID())
            vm_->loadDetails(*id);
    });
    // The model may be in the middle of a scan or already hold results, and sent its signals
    // before this page existed, so everything is drawn once by hand.
    updateStage();
    updateProgress();
    rebuildList();
    rebuildDetail();
    updateBottomBar();
}

void UpdaterView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only a model that has not scanned yet starts by itself; returning to a page with results
    // keeps them.
    if (vm_->stage() == UpdaterVM::Stage::landing)
        vm_->refreshAccessAndScan();
}

QWidget* UpdaterView::buildTopBar() {
    auto* back = new BackButton(QStringLiteral("Back"), [this] {
        if (options_.onBack)
            options_.onBack();
    });
    // Seeded from the model, so a page opened on an existing model shows its current search and
    // sort.
    const ui::SearchAndSort trailing = ui::makeSearchAndSort(vm_->sortKey(), vm_->isAscending(), 0, vm_->query());
    searchSort_ = trailing.widget;
    search_ = trailing.searchBar;
    sort_ = trailing.sortMenu;
    ui::driveSearchAndSort(search_, sort_, vm_);
    const ui::TitleWithRefresh centre = ui::makeTitleWithRefresh(QStringLiteral("App Updates"));
    refresh_ = centre.refresh;
    connect(refresh_, &QAbstractButton::clicked, this, &UpdaterView::rescan);
    return new ui::CentredHeaderRow(back, searchSort_, centre.widget);
}

QWidget* UpdaterView::buildProgress() {
    auto* w = new ui::ScanProgressColumn(QStringLiteral("Checking for updates\u2026"));
    progress_ = w->bar();
    // Matches the model's percentage, which runs from 0 to 100.
    progress_->setRange(0, 100);
    progress_->setFixedWidth(480);
    path_ = w->path();
    path_->setFixedWidth(480);
    return w;
}

QWidget* UpdaterView::buildEmpty() {
    QVBoxLayout* column = nullptr;
    QWidget* w = ui::centredColumn(8, column);
    emptySymbol_ = new ui::SymbolView(QStringLiteral("checkmark.seal"), 44, w);
    column->addWidget(emptySymbol_, 0, Qt::AlignHCenter);
    emptyMessage_ = new QLabel(QStringLiteral("All up to date"), w);
    emptyMessage_->setTextFormat(Qt::PlainText);
    emptyMessage_->setFont(ui::kitFont(this));
    ui::setSecondaryText(emptyMessage_);
    column->addWidget(emptyMessage_, 0, Qt::AlignHCenter);
    // The reason changes with each scan: a plain label of fixed width wraps
    // it to whatever height it needs.
    emptyDetail_ = new QLabel(w);
    emptyDetail_->setFont(ui::kitFont(this));
    ui::setSecondaryText(emptyDetail_);
    emptyDetail_->setTextFormat(Qt::PlainText);
    emptyDetail_->setWordWrap(true);
    emptyDetail_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    emptyDetail_->setFixedWidth(480);
    // Stays hidden until updateEmpty has a reason to show, so the plain "All up to date" has no
    // gap below it.
    emptyDetail_->hide();
    column->addWidget(emptyDetail_, 0, Qt::AlignHCenter);
    // What the check came to: said as it shows, reached by Tab.
    ui::makeStatusLine(emptyMessage_, emptyDetail_);
    emptyAction_ = new ui::ActionButton(HoverButtonVisualPreset::accent, QStringLiteral("Rescan"), [this] { rescan(); }, w);
    column->addWidget(emptyAction_, 0, Qt::AlignHCenter);
    return w;
}

namespace {

// Used by both the empty screen and the bottom bar, so the two word it alike.
QString uncheckedText(int n) {
    return n == 1 ? QStringLiteral("Couldn't check 1 app.") : QStringLiteral("Couldn't check %1 apps.").arg(n);
}

}  // namespace

void UpdaterView::updateEmpty() {
    // "All up to date" is said only of a scan that checked every application.
    const int unchecked = vm_->uncheckedCount();
    QString symbol = QStringLiteral("checkmark.seal"), message = QStringLiteral("All up to date"), detail;
    QString action = QStringLiteral("Rescan");
    // Must be tested first: with nothing found the unchecked count is 0 as well, and the page
    // would claim that all is up to date.
    if (vm_->scannedCount() == 0) {
        symbol = QStringLiteral("app.dashed");
        message = QStringLiteral("No applications to check on this computer.");
        // A desktop full of programs has none of the kind checked here: say which.
        // Word joiners keep the folders whole where the line wraps.
        detail = QStringLiteral("This page looks only for application bundles (.app) in /\u2060Applications, "
                                "/\u2060System/\u2060Applications and ~/\u2060Applications. Programs installed from the "
                                "system\u2019s packages or with Flatpak are not checked here.");
    } else if (unchecked > 0) {
        // Twelve found and ten checked gives "Couldn't check 2 apps.". An empty failure text means
        // that no check failed with a reason, which leaves the ones that ran out of time.
        symbol = QStringLiteral("exclamationmark.triangle.fill");
        message = uncheckedText(unchecked);
        detail = vm_->checkFailure().isEmpty() ? QStringLiteral("The checks did not finish in time.") : vm_->checkFailure();
        action = QStringLiteral("Try Again");
    }
    // Also runs during a scan, with counts that are not final; the empty screen is not up then,
    // and the finish calls this again.
    emptySymbol_->setSymbol(symbol);
    emptyDetail_->setText(detail);
    emptyDetail_->setVisible(!detail.isEmpty());
    ui::setStatusText(emptyMessage_, message);
    emptyAction_->setText(action);
}

QWidget* UpdaterView::buildResults() {
    auto* w = new QWidget;
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    listScroll_ = new QScrollArea(w);
    listScroll_->setFixedWidth(kListWidth);
    listScroll_->setFrameShape(QFrame::NoFrame);
    listScroll_->setWidgetResizable(true);
    listScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listBody_ = new QWidget;
    listLayout_ = new QVBoxLayout(listBody_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(0);
    // The stretch keeps a short list at the top. It is always the last item: rows are inserted
    // before it and rebuildList leaves it in place.
    listLayout_->addStretch(1);
    listScroll_->setWidget(listBody_);
    // The list is one Tab stop; the arrows choose the update shown beside it.
    ui::ListKeys::WidgetRows keys;
    // Goes by rows_ rather than the layout's count, which includes the stretch. While the list is
    // being refilled an index may have no row yet and gives null.
    keys.rows = [this] {
        QList<QWidget*> out;
        for (int at = 0; at < rows_; ++at) {
            QLayoutItem* item = listLayout_->itemAt(at);
            out << (item ? item->widget() : nullptr);
        }
        return out;
    };
    keys.margin = 0;
    listKeys_ = ui::ListKeys::forWidgetRows(listScroll_, std::move(keys));
    listScroll_->setAccessibleName(tr("Updates"));
    // The position maps to an update because the rows are made from the same visibleUpdates()
    // order. The comparison with the focused id stops the loop in which rebuildList sets the
    // current row and that would choose it again.
    connect(listKeys_, &ui::ListKeys::currentChanged, this, [this](int at) {
        const QList<UpdateItem> visible = vm_->visibleUpdates();
        if (at >= 0 && at < visible.size() && vm_->focusedID() != visible[at].id)
            clickRow(visible[at].id);
    });
    row->addWidget(listScroll_);
    row->addWidget(new GradientDivider(GradientDivider::Orientation::vertical));

    detail_ = new QWidget(w);
    detail_->setMinimumWidth(kMinDetailWidth);
    detailLayout_ = new QVBoxLayout(detail_);
    detailLayout_->setContentsMargins(12, 12, 12, 12);
    detailLayout_->setSpacing(16);
    row->addWidget(detail_, 1);
    return w;
}

QWidget* UpdaterView::buildBottomBar() {
    bottom_ = new QWidget;
    auto* outer = new QHBoxLayout(bottom_);
    outer->setContentsMargins(0, 0, 0, 0);
    // An inner row, so that updateStage can hide the contents while the bar itself stays in the
    // page.
    bottomRow_ = new QWidget(bottom_);
    auto* row = new QHBoxLayout(bottomRow_);
    row->setContentsMargins(12, 8, 12, 8);
    row->addWidget(new FavoriteButton(BarModule::updater, bottomRow_));
    row->addStretch(1);
    count_ = new QLabel(bottomRow_);
    ui::setSecondaryText(count_);
    row->addWidget(count_);
    row->addStretch(1);
    action_ = new ui::HoverButton(HoverButtonVisualPreset::ok, QString(), bottomRow_);
    action_->setSymbol(QStringLiteral("arrow.down.circle.fill"));
    connect(action_, &QAbstractButton::clicked, this, [this] {
        // Looked up at the click, not when the button is made, so it acts on the update focused at
        // that moment.
        if (const auto item = vm_->focusedItem())
            vm_->performAction(*item);
    });
    row->addWidget(action_);
    outer->addWidget(bottomRow_);
    return bottom_;
}

void UpdaterView::rescan() {
    // Leaves the scanning stage first, since startScan does nothing while that stage is set. This
    // is what lets a refresh restart a scan in progress.
    vm_->setStage(UpdaterVM::Stage::landing);
    if (options_.playRefreshSound)
        options_.playRefreshSound();
    vm_->refreshAccessAndScan();
}

void UpdaterView::clickRow(const QUuid& id) {
    vm_->setFocusedID(id);
    // Called here as well so that a click on the row already in focus asks again for details still
    // missing.
    vm_->loadDetails(id);
}

UpdaterView::Screen UpdaterView::screen() const {
    switch (vm_->stage()) {
    case UpdaterVM::Stage::results: return Screen::results;
    case UpdaterVM::Stage::empty: return Screen::empty;
    // Landing and scanning share the progress screen, so it is also what shows before access has
    // been granted.
    default: return Screen::progress;
    }
}

void UpdaterView::updateStage() {
    // The texts are set before the switch, so the empty screen never appears with those of an
    // earlier scan's stage.
    updateEmpty();
    stack_->show(screen());
    const bool results = screen() == Screen::results;
    // Search, sort and the bottom row only make sense with a list, so they go with the results
    // screen.
    searchSort_->setVisible(results);
    bottomRow_->setVisible(results);
    updateBottomBar();
}

void UpdaterView::updateProgress() {
    // The cast drops any fraction, so the bar reaches 100 only when the model does.
    progress_->setValue(int(vm_->scanPercent()));
    path_->setFullText(vm_->currentPath());
    // The counts of unchecked applications settle with the progress.
    updateEmpty();
    updateBottomBar();
}

void UpdaterView::rebuildList() {
    // Stops at one item, the stretch at the end. Deletion is deferred because a row's own click
    // can lead here while its handler is still running.
    while (listLayout_->count() > 1) {
        QLayoutItem* item = listLayout_->takeAt(0);
        if (QWidget* w = item->widget()) {
            // Out of the layout but alive until the loop runs again: hidden
            // now, so it never shows through the new content.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const QList<UpdateItem> visible = vm_->visibleUpdates();
    rows_ = int(visible.size());
    int index = 0;
    // Stays -1 when nothing is focused or the search hides the focused row; the keyboard's
    // position is then left alone.
    int focused = -1;
    for (const UpdateItem& u : visible) {
        const QUuid id = u.id;
        if (vm_->focusedID() == id)
            focused = index;
        auto* row = new UpdateRow(u, vm_->focusedID() == id, [this, id] { clickRow(id); }, listBody_);
        // With index counting up from 0, each row lands after the previous one and before the
        // stretch.
        listLayout_->insertWidget(index++, row);
    }
    // The keyboard's row is the update shown, its ring on the new row.
    if (listKeys_ && focused >= 0)
        listKeys_->setCurrent(focused);
}

void UpdaterView::rebuildDetail() {
    // Unlike the list, this layout has no lasting stretch, so it is emptied completely.
    while (QLayoutItem* item = detailLayout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Out of the layout but alive until the loop runs again: hidden
            // now, so it never shows through the new content.
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    // These labels are about to be deleted; cleared now, the accessors below return an empty text
    // instead of reading a dead widget.
    notes_ = nullptr;
    detailPlaceholder_ = nullptr;
    screenshotArea_ = false;
    // A copy held for the whole function, so the reference taken from it below stays valid
    // whatever happens to the model's list.
    const auto focused = vm_->focusedItem();
    if (!focused) {
        QVBoxLayout* column = nullptr;
        QWidget* empty = ui::emptyStateColumn(QStringLiteral("arrow.down.app"), QStringLiteral("Select an app on the left"),
                                              ui::kitFont(this), column, detail_);
        // Any label serves as a fallback; the one carrying the message is preferred, as the column
        // may hold others.
        detailPlaceholder_ = empty->findChild<QLabel*>();
        for (QLabel* l : empty->findChildren<QLabel*>())
            if (l->text() == QStringLiteral("Select an app on the left"))
                detailPlaceholder_ = l;
        detailLayout_->addWidget(empty, 1);
        return;
    }
    const UpdateItem& u = *focused;

    // Header.
    auto* header = new QWidget(detail_);
    auto* hc = new QVBoxLayout(header);
    hc->setContentsMargins(0, 16, 0, 0);
    hc->setSpacing(8);
    // The notes give up height first; the header never overlaps itself.
    hc->setSizeConstraint(QLayout::SetMinimumSize);
    auto* icon = new QLabel(header);
    icon->setFixedSize(72, 72);
    icon->setPixmap(roundedIcon(u.icon, 72, 16, devicePixelRatioF()));
    hc->addWidget(icon, 0, Qt::AlignHCenter);
    auto* name = new QLabel(u.name, header);
    name->setTextFormat(Qt::PlainText);
    name->setFont(ui::kitFont(this, 4, QFont::Bold));
    name->setAlignment(Qt::AlignHCenter);
    name->setWordWrap(true);
    hc->addWidget(name);
    auto* versions = new QLabel(versionLine(u), header);
    versions->setTextFormat(Qt::PlainText);
    versions->setFont(ui::kitFont(this, 0, QFont::Bold));
    versions->setAlignment(Qt::AlignHCenter);
    ui::setSecondaryText(versions);
    hc->addWidget(versions);
    // Only facts that are known get a caption, and without any the row is left out instead of
    // adding an empty gap.
    QStringList captions;
    if (u.source == UpdateSource::appStore)
        captions << QStringLiteral("App Store");
    if (u.releaseDate)
        captions << QLocale().toString(u.releaseDate->toLocalTime(), QLocale::ShortFormat);
    if (u.downloadSize)
        captions << formatByteCount(*u.downloadSize);
    if (!captions.isEmpty()) {
        auto* capRow = new QWidget(header);
        auto* cl = new QHBoxLayout(capRow);
        cl->setContentsMargins(0, 0, 0, 0);
        cl->setSpacing(10);
        cl->addStretch(1);
        for (const QString& c : captions) {
            auto* l = new QLabel(c, capRow);
            l->setTextFormat(Qt::PlainText);
            l->setFont(ui::kitFont(this, -2));
            ui::setSecondaryText(l);
            cl->addWidget(l);
        }
        cl->addStretch(1);
        hc->addWidget(capRow);
    }
    detailLayout_->addWidget(header);

    // Screenshots, for store updates only.
    if (u.source == UpdateSource::appStore) {
        screenshotArea_ = true;
        // The first build for a store update usually comes before its screenshots; their arrival
        // sends updatesChanged and builds this area again.
        if (u.screenshotURLs.isEmpty()) {
            auto* loading = new QLabel(QStringLiteral("Loading screenshots\u2026"), detail_);
            loading->setFont(ui::kitFont(this, -2));
            ui::setSecondaryText(loading);
            detailLayout_->addWidget(loading);
        } else {
            auto* scroll = new QScrollArea(detail_);
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // The images are 150 high and the strip's margins add 4 above and 4 below, which
            // leaves 14 of the 172 over.
            scroll->setFixedHeight(150 + 8 + 14);
            auto* strip = new QWidget;
            auto* sl = new QHBoxLayout(strip);
            sl->setContentsMargins(0, 4, 0, 4);
            sl->setSpacing(10);
            for (const QUrl& url : u.screenshotURLs) {
                auto* image = new RemoteImageView(url, strip);
                image->setFixedSize(240, 150);
                sl->addWidget(image);
            }
            // Set once the strip is filled: this area does not resize its widget, so the strip
            // takes its size from the contents it has at this point.
            scroll->setWidget(strip);
            detailLayout_->addWidget(scroll);
        }
    }

    detailLayout_->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, detail_));

    // Release notes.
    auto* whatsNew = new QLabel(QStringLiteral("What\u2019s New"), detail_);
    whatsNew->setFont(ui::kitFont(this, 1, QFont::DemiBold));
    detailLayout_->addWidget(whatsNew);
    auto* scroll = new QScrollArea(detail_);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // Created without a parent; the scroll area takes ownership in setWidget below.
    notes_ = new QLabel;
    notes_->setWordWrap(true);
    notes_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Notes can come from a feed or a web page, so they are shown as literal text and not as rich
    // text.
    notes_->setTextFormat(Qt::PlainText);
    notes_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notes_->setContentsMargins(8, 8, 8, 8);
    // Only website updates say outright that there are no notes; the other sources show the
    // loading text until a value arrives.
    if (u.whatsNew && !u.whatsNew->isEmpty())
        notes_->setText(*u.whatsNew);
    else
        notes_->setText(u.source == UpdateSource::website ? QStringLiteral("No release notes available.")
                                                          : QStringLiteral("Loading\u2026"));
    notesSecondary_ = !u.whatsNew.has_value();
    if (notesSecondary_)
        ui::setSecondaryText(notes_);
    scroll->setWidget(notes_);
    // The notes take all the height left over, and longer ones scroll.
    detailLayout_->addWidget(scroll, 1);
}

void UpdaterView::updateBottomBar() {
    // Counts all updates, not just those the search leaves visible. With 3 updates and 2
    // applications unchecked, a finished scan reads "3 updates available · Couldn't check 2
    // apps.".
    const int n = int(vm_->updates().size());
    QString count = QStringLiteral("%1 updates available").arg(n);
    // Shown once the scan has finished: while it runs, every check is
    // still pending.
    if (vm_->scanPercent() >= 100 && vm_->uncheckedCount() > 0)
        count += QStringLiteral(" \u00b7 ") + uncheckedText(vm_->uncheckedCount());
    count_->setText(count);
    // The reason for the first failure is held back until the finish, like the count beside it.
    count_->setToolTip(vm_->scanPercent() >= 100 ? ui::plainToolTip(vm_->checkFailure()) : QString());
    const auto focused = vm_->focusedItem();
    action_->setVisible(focused.has_value());
    if (focused) {
        // Each text has to match what performAction does for the same source.
        switch (focused->source) {
        case UpdateSource::appStore: action_->setText(QStringLiteral("Open in App Store")); break;
        case UpdateSource::updateFeed: action_->setText(QStringLiteral("Open app to update")); break;
        case UpdateSource::website: action_->setText(QStringLiteral("Open website")); break;
        }
    }
}

int UpdaterView::rowCount() const { return rows_; }
QString UpdaterView::countText() const { return count_->text(); }
QString UpdaterView::emptyMessage() const { return emptyMessage_->text(); }
// Asks whether the label itself was hidden, not whether it is on screen, so the answer holds while
// another screen is showing.
QString UpdaterView::emptyDetail() const { return emptyDetail_->isVisibleTo(emptyDetail_->parentWidget()) ? emptyDetail_->text() : QString(); }
QString UpdaterView::emptyActionTitle() const { return emptyAction_->text(); }
// Measured against the row for the same reason: a hidden bottom row does not make the title empty.
QString UpdaterView::actionTitle() const { return action_->isVisibleTo(bottomRow_) ? action_->text() : QString(); }
QString UpdaterView::notesText() const { return notes_ ? notes_->text() : QString(); }
bool UpdaterView::notesAreSecondary() const { return notesSecondary_; }
bool UpdaterView::showsScreenshotArea() const { return screenshotArea_; }
QString UpdaterView::detailPlaceholder() const { return detailPlaceholder_ ? detailPlaceholder_->text() : QString(); }
QWidget* UpdaterView::listPane() const { return listScroll_; }

// The owner becomes the parent and deletes the model. Pages given this model only borrow it, so
// its results outlast them.
QObject* makeUpdaterVM(QObject* owner) { return new UpdaterVM(owner); }

QWidget* buildUpdaterPage(const ModulePageContext& context, std::function<void()> playRefreshSound) {
    UpdaterView::Options options;
    options.onBack = context.onBack;
    options.playRefreshSound = std::move(playRefreshSound);
    // The cast gives null for a missing view model or one of another type, and the page then makes
    // its own. The page has no parent yet: the caller takes it over.
    return new UpdaterView(qobject_cast<UpdaterVM*>(context.viewModel), options);
}
