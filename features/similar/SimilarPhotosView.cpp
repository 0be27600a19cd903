/*
 * Drives the whole page for finding look-alike photos: it turns clicks and keys into calls on the
 * model, and turns the model's change signals into widget updates. Actions don't touch the
 * widgets' state directly, apart from scrolling; they change the model, and the slots connected in
 * the constructor read the new values back. The lists draw from two cached vectors, the visible
 * groups and the photos of the shown group, so a cache has to be replaced together with its list.
 * The build functions must run before the first update call, because the updates use the widgets
 * they create. Deletion works on a snapshot of the selection and reports removed paths back to the
 * model.
 */
#include "features/similar/SimilarPhotosView.h"
#include "ui/Announce.h"

#include "deletion/DeletionSheetViewModel.h"
#include "deletion/SelectionBar.h"
#include "ui/results/GroupRows.h"
#include "platform/MainThread.h"
#include "platform/Workspace.h"
#include "scan/picker/TWRootPicker.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/KeyCatcher.h"
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/SearchBar.h"
#include "ui/SheetChrome.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"
#include "ui/ThumbnailView.h"
#include "ui/results/ResultsList.h"

#include <QDialog>
#include <QEasingCurve>
#include <QFile>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include <cmath>

using Stage = SimilarPhotosVM::Stage;
using Pane = SimilarPhotosVM::Pane;

namespace {

// The preview's layer: a faint rounded surface under the picture.
class PreviewFrame final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The theme is read on each paint, so no colour is stored that could go stale. The radius of
    // 10 equals the preview's own corner radius set in buildResults.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(ui::withOpacity(ui::KitTheme::of(this).primary, 0.04));
        p.drawPath(ui::roundedRect(QRectF(rect()), 10));
    }
};

}  // namespace

// ---- level chip ------------------------------------------------------------------------------

SimilarityLevelChip::SimilarityLevelChip(SimilarityLevel level, QWidget* parent)
    : QAbstractButton(parent), level_(level) {
    // The text must be set before the accessible name below, which is read back from it; sizeHint
    // and paintEvent measure and draw the same text.
    setText(similarityLevelLabel(level));
    setCursor(Qt::PointingHandCursor);
    // A Tab stop: Space and Return pick the level as a click does.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(text());
}

// updateLevel calls this on all the chips at each level change, so the early return keeps chips
// whose state did not change from repainting.
void SimilarityLevelChip::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    update();
}

// The widths are left margin 8, symbol 10, gap 6, the text, and right margin 8. A text 40 wide
// gives 72; a font 14 high gives a height of 22. paintEvent uses the same numbers, so change both
// together or the label gets clipped.
QSize SimilarityLevelChip::sizeHint() const {
    const QFontMetrics fm(ui::scaledFont(this, 11));
    return {8 + 10 + 6 + fm.horizontalAdvance(text()) + 8, std::max(10, fm.height()) + 8};
}

void SimilarityLevelChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    p.setPen(Qt::NoPen);
    p.setBrush(selected_ ? ui::withOpacity(theme.accent, 0.15) : ui::withOpacity(theme.primary, 0.06));
    p.drawPath(ui::roundedRect(QRectF(rect()), 6));
    // Centred vertically: in a chip 22 high the 10-high symbol starts at y = 6.
    const QRectF symbol(8, (height() - 10) / 2.0, 10, 10);
    ui::Symbols::paint(&p, selected_ ? QStringLiteral("circle.inset.filled") : QStringLiteral("circle"), symbol,
                       theme.primary, ui::Symbols::Weight::Semibold);
    p.setPen(theme.primary);
    p.setFont(ui::scaledFont(this, 11));
    // The symbol ends at x = 18, so the text starts at 24 and gets the width minus 32. At the
    // hinted width of 72 that leaves 40, just what sizeHint measured for the label.
    p.drawText(QRectF(symbol.right() + 6, 0, width() - symbol.right() - 6 - 8, height()),
               Qt::AlignLeft | Qt::AlignVCenter, text());
    if (ui::showsFocusRing(this))
        ui::paintFocusRing(&p, QRectF(rect()), 7, theme);
}

// ---- dot loading bar -------------------------------------------------------------------------

DotLoadingBar::DotLoadingBar(int dotCount, QWidget* parent)
    : QWidget(parent), dotCount_(std::max(0, dotCount)), wave_(new QVariantAnimation(this)) {
    // One period is the 0.8 s ease up and the 0.8 s ease back.
    wave_->setStartValue(0.0);
    // The end value and the duration describe the same time, so the animated value is simply
    // seconds into the period. Changing one without the other would alter the wave's speed.
    wave_->setEndValue(1.6);
    wave_->setDuration(1600);
    // Loops until hideEvent stops it.
    wave_->setLoopCount(-1);
    // The value itself is not passed on: paintEvent reads it from the animation, so one repaint
    // per step is enough for all the dots.
    connect(wave_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Dots are 4 wide at full size and sit 8 apart, with no gap after the last: 20 dots need 156.
// Without dots the formula gives -4, which is raised to 0.
QSize DotLoadingBar::sizeHint() const { return {std::max(0, dotCount_ * 8 - 4), 8}; }

// The timer runs just while the bar is shown, so callers start and stop the wave with setVisible
// alone. A start after a stop begins again at 0.
void DotLoadingBar::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    animate_ = true;
    wave_->start();
}

void DotLoadingBar::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    animate_ = false;
    wave_->stop();
}

// Each dot's scale lies between 0.5 and 1, a radius of 1 to 2 pixels. While not animating, the
// dots all stay at half size.
void DotLoadingBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::withOpacity(ui::KitTheme::of(this).primary, 0.2));
    const double t = wave_->currentValue().toDouble();
    // Static, so the curve is built once and shared by later paints and other bars.
    static const QEasingCurve ease(QEasingCurve::InOutQuad);
    for (int i = 0; i < dotCount_; ++i) {
        double scale = 0.5;
        if (animate_) {
            // Dot i starts 0.03 s after dot i - 1, so a wave runs along the bar.
            const double local = std::fmod(std::max(0.0, t - i * 0.03) + 1.6, 1.6);
            // Folds the period into a rise and a fall. At t = 0.4 dot 0 has up = 0.5, which the
            // curve leaves at 0.5, so its scale is 0.75. At t = 1.2 it is at 0.5 again on the way
            // down. A dot whose delay has not passed yet has local = 0 and stays at half size.
            const double up = local <= 0.8 ? local / 0.8 : (1.6 - local) / 0.8;
            scale = 0.5 + 0.5 * ease.valueForProgress(up);
        }
        // The centre is 2 in from the dot's slot, so the first full-size dot touches the left edge
        // instead of being cut off.
        const QPointF c(i * 8 + 2, height() / 2.0);
        p.drawEllipse(c, 2 * scale, 2 * scale);
    }
}

// ---- page ------------------------------------------------------------------------------------

SimilarPhotosView::SimilarPhotosView(SimilarPhotosVM* vm, Options options, QWidget* parent)
    : QWidget(parent), vm_(vm ? vm : new SimilarPhotosVM(SimilarPhotosServices::standard(), this)),
      options_(std::move(options)) {
    // After these two defaults presentDeletion and reveal can be called without a check. onBack
    // and playScanSound may stay empty and are tested where they are used.
    if (!options_.presentDeletion)
        options_.presentDeletion = deletion::modelSheetPresenter<SimilarPhotosView>(QSize(720, 520));
    if (!options_.reveal)
        options_.reveal = [](const QByteArray& path) {
            platform::Workspace::shared().revealInFileManager(QFile::decodeName(path));
        };

    // The screens are built up front and stay alive, so the update functions can write to a screen
    // that is not showing, such as the progress bar during the results.
    stack_ = new ui::ScreenStack;
    stack_->add(Stage::landing, buildLanding());
    stack_->add(Stage::scanning, buildScanning());
    stack_->add(Stage::empty, buildEmpty());
    stack_->add(Stage::results, buildResults());
    stack_->add(Stage::failed, buildFailed());

    selectionBar_ = new SelectionBar(BarModule::similarPhotos, true, [this] { openDeletionReview(); });
    // The photos left out are named above whatever the scan shows.
    auto* body = new QWidget;
    auto* bodyColumn = new QVBoxLayout(body);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(0);
    leftOutNote_ = new QLabel(body);
    leftOutNote_->setWordWrap(true);
    leftOutNote_->setContentsMargins(16, 6, 16, 0);
    ui::setSecondaryText(leftOutNote_);
    leftOutNote_->hide();
    bodyColumn->addWidget(leftOutNote_);
    bodyColumn->addWidget(stack_, 1);
    // buildHeader sets the Start Over, search and sort pointers, so this has to come before the
    // connections and the first updateStage.
    PageScaffold::fill(this, buildHeader(), body, selectionBar_);
    setMinimumSize(800, 600);

    // The left-out note depends on both the stage and the left-out photos, so both signals run the
    // same update.
    connect(vm_, &SimilarPhotosVM::stageChanged, this, &SimilarPhotosView::updateStage);
    connect(vm_, &SimilarPhotosVM::leftOutChanged, this, &SimilarPhotosView::updateStage);
    connect(vm_, &SimilarPhotosVM::progressChanged, this, &SimilarPhotosView::updateProgress);
    connect(vm_, &SimilarPhotosVM::rebucketChanged, this, &SimilarPhotosView::updateProgress);
    connect(vm_, &SimilarPhotosVM::groupsChanged, this, &SimilarPhotosView::updateLists);
    connect(vm_, &SimilarPhotosVM::levelChanged, this, &SimilarPhotosView::updateLevel);
    // A change of the search or the order re-finds the place after the
    // current event, on the values current then.
    connect(vm_, &SimilarPhotosVM::sortChanged, this, [this] {
        ui::showSortOrder(sort_, *vm_);
        updateLists();
        reconcileLater();
    });
    connect(vm_, &SimilarPhotosVM::queryChanged, this, [this] {
        ui::showQuery(search_, *vm_);
        updateLists();
        reconcileLater();
    });
    // A new selection changes check marks and counts but not which rows exist, so the rows are
    // refreshed and the lists are not rebuilt.
    connect(vm_, &SimilarPhotosVM::selectionChanged, this, [this] {
        updateSelection();
        updateRows();
    });
    // A focus change can also mean another group is shown, so the photo list is filled before the
    // rows are refreshed.
    connect(vm_, &SimilarPhotosVM::focusChanged, this, [this] {
        updatePhotos();
        updateRows();
        updateCatchers();
    });
    connect(vm_, &SimilarPhotosVM::rootChoiceChanged, this, [this] { picker_->refresh(); });

    // Signals report later changes only. A model that already holds results from an earlier
    // opening needs these calls to appear at once. updateLists also covers the photos, the
    // selection bar and the key catchers.
    updateStage();
    updateProgress();
    updateLevel();
    updateLists();
}

SimilarPhotosView::~SimilarPhotosView() = default;

// ---- building --------------------------------------------------------------------------------

QWidget* SimilarPhotosView::buildHeader() {
    // The header starts with the model's current order and search text, which can outlive an
    // earlier page. The pieces are kept so that updateStage can hide them outside the results.
    const ui::FileToolHeader h =
        ui::makeFileToolHeader(QStringLiteral("Similar Photos Finder"), [this] { goBack(); },
                               [this] { confirmStartOver(); }, 8, 12, vm_->sortKey(), vm_->isAscending(), vm_->query());
    startOverButton_ = h.startOver;
    searchSort_ = h.trailing.widget;
    search_ = h.trailing.searchBar;
    sort_ = h.trailing.sortMenu;
    ui::driveSearchAndSort(search_, sort_, vm_);
    return h.row;
}

QWidget* SimilarPhotosView::buildLanding() {
    picker_ = new TWRootPicker(TWRootPicker::bindingTo(vm_), QStringLiteral("SimilarPhotosRoot"), false);
    return rootPickerLanding(picker_, [this] { scan(); },
                             QStringLiteral("Detect visually similar or duplicate photos to clean up libraries."));
}

QWidget* SimilarPhotosView::buildScanning() {
    auto* column = new ui::ScanProgressColumn(QStringLiteral("Finding similar photos\u2026"));
    progressBar_ = column->bar();
    // A thousand steps for a progress of 0 to 1; updateProgress scales by the same number.
    progressBar_->setRange(0, 1000);
    status_ = column->path();
    column->addCancelButton([this] { vm_->reset(); });
    return column;
}

QWidget* SimilarPhotosView::buildEmpty() {
    return ui::emptyStateColumn(QStringLiteral("checkmark.seal"), QStringLiteral("No similar photos found"),
                                ui::kitFont(this), ui::startOverButton([this] { emptyBack(); }));
}

QWidget* SimilarPhotosView::buildFailed() {
    // Filled in by emptyStateColumn, so that the message and the button can be added under the
    // title.
    QVBoxLayout* column = nullptr;
    QWidget* screen = ui::emptyStateColumn(QStringLiteral("exclamationmark.triangle"),
                                           QStringLiteral("Photos could not be compared"), ui::kitFont(this), column);
    // Starts empty; updateStage puts the model's failure text here.
    failureText_ = ui::centredWrappedText(QString(), ui::kitFont(this), screen, true);
    column->addWidget(failureText_, 0, Qt::AlignHCenter);
    column->addWidget(ui::startOverButton([this] { emptyBack(); }), 0, Qt::AlignHCenter);
    return screen;
}

QWidget* SimilarPhotosView::buildResults() {
    auto* panes = new QWidget;
    auto* row = new QHBoxLayout(panes);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);

    // Levels and groups.
    auto* left = new QWidget(panes);
    left->setFixedWidth(300);
    auto* lc = new QVBoxLayout(left);
    lc->setContentsMargins(0, 0, 0, 0);
    lc->setSpacing(8);
    auto* chipRow = new QHBoxLayout;
    chipRow->setSpacing(10);
    // The 3 matches the size of chips_, which updateLevel and levelChip walk without a null check.
    // Each slot must therefore be filled here.
    for (size_t i = 0; i < 3; ++i) {
        const SimilarityLevel level = allSimilarityLevels()[i];
        chips_[i] = new SimilarityLevelChip(level, left);
        // The click does not mark the chip. It sets the model's level, and levelChanged then marks
        // the right chip through updateLevel, so a level set elsewhere shows the same way.
        connect(chips_[i], &QAbstractButton::clicked, this, [this, level] { chooseLevel(level); });
        chipRow->addWidget(chips_[i]);
    }
    chipRow->addStretch(1);
    lc->addLayout(chipRow);
    dots_ = new DotLoadingBar(20, left);
    dots_->hide();
    lc->addWidget(dots_);
    lc->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, left));
    // The callbacks step to the previous and the next group, and scroll only when the step reports
    // true. The last callback is empty because groups have nothing to toggle from the keyboard
    // here.
    leftCatcher_ = new ArrowKeyCatcher(
        false,
        [this] {
            if (vm_->groupStep(-1))
                scrollToCurrentGroup();
        },
        [this] {
            if (vm_->groupStep(+1))
                scrollToCurrentGroup();
        },
        [] {}, left);
    // The model holds no rows of its own: it reads visible_ by index through these callbacks. If
    // visible_ were replaced without a reload, the list would ask for old indexes, and at() throws
    // on one past the end.
    groupModel_ = new grouprows::RowModel(
        [this] { return int(visible_.size()); }, [this](int i) { return visible_.at(size_t(i)).id(); },
        [this](int i) {
            const PhotoGroup& g = visible_.at(size_t(i));
            return grouprows::groupRow(g.id(), g.items, g.totalBytes(), vm_->selectedCountIn(g),
                                       vm_->current() && vm_->current()->id() == g.id(), QStringLiteral("Group"));
        },
        this);
    groupList_ = new grouprows::RowList(grouprows::RowKind::group, groupModel_, left);
    groupList_->setEmptyGroupSymbol(QStringLiteral("photo"));
    lc->addWidget(leftCatcher_);
    lc->addWidget(groupList_, 1);
    connect(groupList_, &grouprows::RowList::rowClicked, this, [this](int, const QString& id) { clickGroup(id); });
    // Entering a row makes its pane the active one in the model; the photo list does the same for
    // the right pane.
    connect(groupList_, &grouprows::RowList::rowEntered, this, [this](int, const QString& id) {
        vm_->setActivePane(Pane::left);
        hoverGroupID_ = id;
    });
    connect(groupList_, &grouprows::RowList::rowLeft, this, [this](int, const QString& id) {
        // Clears only its own id. If the pointer moves from row A to row B and B's enter arrives
        // before A's leave, B stays recorded.
        if (hoverGroupID_ == id)
            hoverGroupID_.clear();
    });
    connect(groupList_, &grouprows::RowList::ignoreRequested, this, [this](const QString& id) {
        // After the confirmation's own event, as the row's task would.
        platform::MainThread::post(this, [this, id] { ignoreGroupWithId(id); });
    });

    // Preview and photos, or "No matches".
    rightStack_ = new QStackedWidget(panes);
    noMatches_ = new ui::results::EmptyResultsView(QStringLiteral("No matches"));
    rightPane_ = new QWidget;
    auto* rc = new QVBoxLayout(rightPane_);
    rc->setContentsMargins(0, 0, 0, 0);
    rc->setSpacing(8);
    previewBox_ = new PreviewFrame(rightPane_);
    previewBox_->setObjectName(QStringLiteral("similarPreviewBox"));
    // The preview's 240 plus the 8 above and below it. The fixed height keeps the photo list from
    // moving when the picture changes.
    previewBox_->setFixedHeight(240 + 16);
    auto* pb = new QHBoxLayout(previewBox_);
    pb->setContentsMargins(8, 8, 8, 8);
    preview_ = new ThumbnailView(QString(), QSizeF(360, 240), previewBox_);
    preview_->setMode(ThumbnailView::Mode::fit);
    preview_->setCornerRadius(10);
    preview_->setShowsProgress(true);
    preview_->setFixedSize(360, 240);
    // Equal stretches on both sides keep the fixed-width picture in the middle.
    pb->addStretch(1);
    pb->addWidget(preview_);
    pb->addStretch(1);
    // Unlike the group pane's catcher, this one has a toggle callback, which acts on the model's
    // photo and scrolls to it if something changed.
    rightCatcher_ = new ArrowKeyCatcher(
        false,
        [this] {
            if (vm_->photoStep(-1))
                scrollToFocusedPhoto();
        },
        [this] {
            if (vm_->photoStep(+1))
                scrollToFocusedPhoto();
        },
        [this] {
            if (vm_->photoToggle())
                scrollToFocusedPhoto();
        },
        rightPane_);
    // Rows are identified by a key made from the path. The row signals below turn that key back
    // into the path, since the page's actions look photos up by path.
    photoModel_ = new grouprows::RowModel(
        [this] { return int(photos_.size()); }, [this](int i) { return grouprows::fileKey(photos_.at(size_t(i)).path); },
        [this](int i) {
            const PhotoNode& f = photos_.at(size_t(i));
            grouprows::RowData r = grouprows::fileRow(f, vm_->isSelected(f), vm_->focusedURL() == f.path);
            // The in-use state comes from the model, not from the photo, so it is added to the row
            // afterwards.
            r.inUse = vm_->inUseOf(f);
            return r;
        },
        this);
    photoList_ = new grouprows::RowList(grouprows::RowKind::file, photoModel_, rightPane_);
    rc->addWidget(previewBox_);
    rc->addWidget(rightCatcher_);
    rc->addWidget(photoList_, 1);
    connect(photoList_, &grouprows::RowList::rowClicked, this,
            [this](int, const QString& key) { clickPhoto(grouprows::pathOfFileKey(key)); });
    connect(photoList_, &grouprows::RowList::checkToggled, this,
            [this](int, const QString& key) { togglePhoto(grouprows::pathOfFileKey(key)); });
    connect(photoList_, &grouprows::RowList::rowEntered, this, [this] { vm_->setActivePane(Pane::right); });
    connect(photoList_, &grouprows::RowList::ignoreRequested, this, [this](const QString& key) {
        // Taken out before posting, so the later call depends on the path alone. By then the photo
        // may have left the list, in which case ignorePhotoAt does nothing.
        const QByteArray path = grouprows::pathOfFileKey(key);
        platform::MainThread::post(this, [this, path] { ignorePhotoAt(path); });
    });
    connect(photoList_, &grouprows::RowList::revealRequested, this,
            [this](const QString& key) { revealPhoto(grouprows::pathOfFileKey(key)); });
    rightStack_->addWidget(rightPane_);
    rightStack_->addWidget(noMatches_);

    row->addWidget(left);
    row->addWidget(rightStack_, 1);
    return panes;
}

// ---- state to widgets ------------------------------------------------------------------------

QWidget* SimilarPhotosView::currentScreen() const { return stack_->currentWidget(); }

bool SimilarPhotosView::showsNoMatches() const { return rightStack_->currentWidget() == noMatches_; }

// Returns null when no chip has the level.
SimilarityLevelChip* SimilarPhotosView::levelChip(SimilarityLevel level) const {
    for (SimilarityLevelChip* chip : chips_)
        if (chip->level() == level)
            return chip;
    return nullptr;
}

// Decides what belongs to each stage. Start Over, search, sort and the selection bar appear in the
// results only.
void SimilarPhotosView::updateStage() {
    stack_->show(vm_->stage());
    const bool results = vm_->stage() == Stage::results;
    ui::setStatusText(failureText_, vm_->failure());
    const QString leftOut = similarLeftOutText(vm_->leftOut());
    leftOutNote_->setText(leftOut);
    // Hidden when there is nothing to name, and also while choosing, scanning or after a failure,
    // even if the text is not empty.
    leftOutNote_->setVisible(!leftOut.isEmpty() && (results || vm_->stage() == Stage::empty));
    startOverButton_->setVisible(results);
    searchSort_->setVisible(results);
    selectionBar_->setVisible(results);
    // updateProgress repeats this test, because the stage and the regrouping state change through
    // different signals and either can come last.
    dots_->setVisible(results && vm_->isRebucketing());
    updateCatchers();
}

void SimilarPhotosView::updateProgress() {
    // Rounded to the nearest step: 0.4567 gives 457.
    progressBar_->setValue(int(std::lround(vm_->overallProgress() * 1000)));
    // While grouping, the fixed text replaces the path of the current file.
    if (vm_->isRebucketing()) {
        status_->setFullText(tr("Grouping similar photos\u2026"));
    } else {
        status_->setFullText(QFile::decodeName(vm_->progress().currentPath));
    }
    dots_->setVisible(vm_->stage() == Stage::results && vm_->isRebucketing());
}

void SimilarPhotosView::updateLevel() {
    for (SimilarityLevelChip* chip : chips_)
        chip->setSelected(chip->level() == vm_->level());
}

// The cache is replaced first, because the reload reads its rows from it. An empty list swaps the
// preview and photos for "No matches".
void SimilarPhotosView::updateLists() {
    visible_ = vm_->visibleGroups();
    groupList_->reload();
    rightStack_->setCurrentWidget(visible_.empty() ? static_cast<QWidget*>(noMatches_) : rightPane_);
    updatePhotos();
    updateSelection();
    updateCatchers();
}

// Without a shown group the photo list is emptied.
void SimilarPhotosView::updatePhotos() {
    const std::optional<PhotoGroup> g = vm_->shownGroup();
    grouprows::showFiles(photoList_, photos_, g ? vm_->orderedItems(*g) : std::vector<PhotoNode>());
    const std::optional<QByteArray> preview = vm_->previewURL(g);
    // The path is compared first, so the preview is not set again each time the list is updated
    // for another reason.
    if (preview != previewPath_) {
        previewPath_ = preview;
        // No preview keeps a clear area of the same size, so the list stays put.
        preview_->setPath(preview ? QFile::decodeName(*preview) : QString());
    }
}

// Re-reads the state of the existing rows. The preview is checked here too, because a selection
// change comes through this function without updatePhotos.
void SimilarPhotosView::updateRows() {
    groupList_->refresh();
    photoList_->refresh();
    const std::optional<QByteArray> preview = vm_->previewURL(vm_->shownGroup());
    if (preview != previewPath_) {
        previewPath_ = preview;
        preview_->setPath(preview ? QFile::decodeName(*preview) : QString());
    }
}

void SimilarPhotosView::updateSelection() {
    selectionBar_->setSelection(vm_->sel().size(), vm_->selectedBytes());
}

// Outside the results both catchers are off, so arrow keys cannot step through lists that are not
// on screen.
void SimilarPhotosView::updateCatchers() {
    const bool results = vm_->stage() == Stage::results;
    leftCatcher_->setActive(results && vm_->leftKeysActive());
    rightCatcher_->setActive(results && vm_->rightKeysActive());
}

void SimilarPhotosView::reconcileLater() {
    // The posted call holds a guarded pointer to the model and nothing of the page, so it does
    // nothing if the model has gone and does not need the page to be alive.
    QPointer<SimilarPhotosVM> vm = vm_;
    platform::MainThread::post(vm_, [vm] {
        if (vm)
            vm->reconcileSelection();
    });
}

void SimilarPhotosView::scrollToCurrentGroup() {
    if (vm_->current())
        groupList_->scrollToKey(vm_->current()->id());
}

void SimilarPhotosView::scrollToFocusedPhoto() {
    if (vm_->focusedURL())
        photoList_->scrollToKey(grouprows::fileKey(*vm_->focusedURL()));
}

// ---- actions ---------------------------------------------------------------------------------

void SimilarPhotosView::scan() {
    if (options_.playScanSound)
        options_.playScanSound();
    vm_->startScan();
}

void SimilarPhotosView::goBack() {
    // Results stay for the next opening; anything else starts afresh.
    if (vm_->stage() != Stage::results)
        vm_->reset();
    // Called after the reset, so the callback finds the model already in its final state.
    if (options_.onBack)
        options_.onBack();
}

void SimilarPhotosView::confirmStartOver() {
    ui::askToStartOver(this, startOverDialog_, [this] { startOver(); });
}

void SimilarPhotosView::startOver() { vm_->startOverReset(); }

// Only moves the stage back to the picker, unlike startOver, which goes through the model's
// startOverReset. The empty and the failure screens both use it.
void SimilarPhotosView::emptyBack() { vm_->setStage(Stage::landing); }

void SimilarPhotosView::chooseLevel(SimilarityLevel level) { vm_->setLevel(level); }

// Finds the row by id, because the model wants the group together with its place in the list. An
// id that is no longer listed changes only the active pane.
void SimilarPhotosView::clickGroup(const QString& id) {
    vm_->setActivePane(Pane::left);
    for (size_t i = 0; i < visible_.size(); ++i)
        if (visible_[i].id() == id) {
            // A copy, since the model may signal new groups during the call, and updateLists would
            // then replace visible_ and leave a reference dangling. For the same reason the loop
            // returns right after the call instead of going on.
            const PhotoGroup group = visible_[i];
            vm_->selectGroup(group, int(i));
            scrollToCurrentGroup();
            return;
        }
}

void SimilarPhotosView::clickPhoto(const QByteArray& path) {
    for (size_t i = 0; i < photos_.size(); ++i)
        if (photos_[i].path == path) {
            // The index is the photo's place in the order shown, since photos_ holds the list as
            // displayed.
            vm_->photoClick(path, int(i));
            scrollToFocusedPhoto();
            return;
        }
}

void SimilarPhotosView::togglePhoto(const QByteArray& path) {
    for (const PhotoNode& p : photos_)
        if (p.path == path) {
            // Copied for the same reason as in clickGroup: photos_ can be refilled while the model
            // handles the change.
            const PhotoNode photo = p;
            vm_->setSelected(photo, !vm_->isSelected(photo));
            return;
        }
}

void SimilarPhotosView::ignorePhotoAt(const QByteArray& path) {
    for (const PhotoNode& p : photos_)
        if (p.path == path) {
            const PhotoNode photo = p;
            vm_->ignoreItem(photo);
            return;
        }
}

void SimilarPhotosView::ignoreGroupWithId(const QString& id) {
    for (const PhotoGroup& g : visible_)
        if (g.id() == id) {
            // Ignoring changes which groups are visible, so a reference into visible_ must not be
            // handed over here.
            const PhotoGroup group = g;
            vm_->ignoreGroup(group);
            return;
        }
}

void SimilarPhotosView::revealPhoto(const QByteArray& path) { options_.reveal(path); }

// deleteVM_ doubles as the mark of an open sheet, so a second press while it is set does nothing.
void SimilarPhotosView::openDeletionReview() {
    // An empty selection opens the sheet too, with nothing in it.
    if (deleteVM_)
        return;
    // A long selection is turned into the sheet's items (sorted by path) and
    // its list on the sheet's worker while the sheet shows.
    const QSet<PhotoNode> chosen = vm_->sel();
    // The maker lambda owns its copy of the selection, so the worker does not read the model's set
    // and later changes to the selection don't reach the open sheet. The count is passed
    // separately, so it is known before the items are made.
    deletion::openModelReview(this, &deleteVM_,
                              deletion::makeReviewModel(BarModule::similarPhotos, chosen.size(),
                                                        [chosen] { return similarDeletionItems(chosen); }),
                              options_.presentDeletion, &SimilarPhotosView::finishDeletion);
}

// Can run several times for one sheet, each time with the paths removed so far or since, so the
// model must accept repeated calls.
void SimilarPhotosView::finishDeletion(const QList<QByteArray>& doneURLs) { vm_->handleDeleted(doneURLs); }

// A context without a model of the right type makes the cast null, and the page then creates its
// own, which lives only as long as the page. Deletion and reveal are left empty to get the
// constructor's defaults.
QWidget* buildSimilarPhotosPage(const ModulePageContext& context, std::function<void()> playScanSound) {
    SimilarPhotosView::Options options;
    options.onBack = context.onBack;
    options.playScanSound = std::move(playScanSound);
    return new SimilarPhotosView(qobject_cast<SimilarPhotosVM*>(context.viewModel), std::move(options));
}
