/*
 * Draws the plug-ins page and turns clicks into calls on PluginManagerVM, which holds the state
 * and does the scanning, sorting and sizing. Changes come back as signals, and the update methods
 * then read the view model again and fill the widgets. visible_ is the page's copy of the shown
 * list: the row source, the key lookups and the details popover work from it, and updateList()
 * replaces it. Rows are named by a key made from the plug-in's id, so a click still finds its
 * plug-in after the list has moved. Deleting hands copies of the state to the review sheet, and
 * the paths it removed go back to the view model.
 */
#include "features/plugins/PluginManagerView.h"

#include "pages/ModulePageContext.h"
#include "deletion/ReviewSheet.h"
#include "deletion/SelectionBar.h"
#include "platform/Workspace.h"
#include "ui/FileIcons.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/PlainText.h"
#include "ui/Popover.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/Sound.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ResultsSidebar.h"

#include <QDialog>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

using ui::results::ResultRow;

namespace {

// Badge ids carried by the rows. The badgeClicked handler and openSystemInfo() compare against the
// system one; a click on the orphan badge does nothing here.
const QString kOrphanBadge = QStringLiteral("orphan");
const QString kSystemBadge = QStringLiteral("system");
const QString kShield = QStringLiteral("shield.lefthalf.filled");

// The row key of a plug-in. rowOfKey() turns it back with QUuid::fromString, which also reads the
// form without braces.
QString keyOf(const QUuid& id) { return id.toString(QUuid::WithoutBraces); }

// The orange of the orphan marks, a touch lighter on dark backgrounds.
QColor orange(const ui::KitTheme& theme) { return theme.dark ? QColor(255, 159, 10) : QColor(255, 149, 0); }

// A path on at most two lines: broken after a folder, the rest cut in the middle.
class PathLabel final : public QLabel {
public:
    explicit PathLabel(QWidget* parent = nullptr) : QLabel(parent) {
        // Ignored lets the layout make the label narrower than its text, so a long path cannot
        // widen the popover; the height follows from heightForWidth().
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    // The text is kept in full_ and not given to QLabel, whose own text() stays empty; read it
    // back with fullText(). updateGeometry() is needed because the new text may take another
    // number of lines.
    void setFullText(const QString& text) {
        full_ = text;
        setToolTip(ui::plainToolTip(text));
        updateGeometry();
        update();
    }
    QString fullText() const { return full_; }
    QSize sizeHint() const override {
        return QSize(fontMetrics().horizontalAdvance(full_), fontMetrics().height() * kLines);
    }
    QSize minimumSizeHint() const override { return QSize(0, fontMetrics().height()); }
    // One line when the whole text fits, else two. With a line height of 14 and a text 300 wide, a
    // width of 400 gives 14 and a width of 250 gives 28.
    int heightForWidth(int w) const override { return fontMetrics().height() * (fits(w) ? 1 : kLines); }
    bool hasHeightForWidth() const override { return true; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const Qt::Alignment align = alignment();
        const QString full = singleLine(full_);
        if (fits(width())) {
            // fits() measures full_, while the text drawn is what singleLine() made of it; eliding
            // covers the case where the two differ in width.
            p.drawText(rect(), align, fontMetrics().elidedText(full, Qt::ElideMiddle, width()));
            return;
        }
        // As much of the start as fills the first line, broken after a
        // "/" or a blank where there is one, the rest cut in the middle.
        const QFontMetrics fm = fontMetrics();
        // Grows the first line one character at a time: cut ends as the length of the longest
        // start that still fits the width.
        int cut = 0;
        while (cut < full.size() && fm.horizontalAdvance(full.left(cut + 1)) <= width())
            ++cut;
        // Looks back from the last character that fits. For "/Library/Audio/Plug-Ins" with cut at
        // 12, the search starts at index 11 and finds the slash at 8, so cut becomes 9:
        // "/Library/" goes on the first line and "Audio/Plug-Ins" on the second.
        const int slash = int(std::max(full.lastIndexOf(QLatin1Char('/'), cut - 1), full.lastIndexOf(QLatin1Char(' '), cut - 1)));
        // A slash at index 0 does not count, or the first line of an absolute path could hold
        // nothing but that slash. The text is then broken in mid-word, where the width ends.
        if (slash > 0)
            cut = slash + 1;
        const QString first = full.left(cut), rest = full.mid(cut);
        const int h = fm.height();
        p.drawText(QRect(0, 0, width(), h), align, first);
        p.drawText(QRect(0, h, width(), h), align, fm.elidedText(rest, Qt::ElideMiddle, width()));
    }

private:
    static constexpr int kLines = 2;
    bool fits(int w) const { return fontMetrics().horizontalAdvance(full_) <= w; }
    QString full_;
};

// Shows the symbol alone, so the tool tip and the accessible name carry the meaning. The accent
// colour is read from the parent's theme once, when the button is made.
ui::HoverButton* shieldButton(QWidget* parent) {
    auto* b = new ui::HoverButton(HoverButtonVisualPreset::none, QString(), parent);
    b->setSymbol(kShield);
    b->setTitleShown(false);
    b->setToolTip(QStringLiteral("System plug-in"));
    b->setAccessibleName(QStringLiteral("System plug-in"));
    b->setFixedSize(18, 18);
    QPalette pal = b->palette();
    pal.setColor(QPalette::ButtonText, ui::KitTheme::of(parent).accent);
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(parent).accent);
    b->setPalette(pal);
    return b;
}

// The popover deletes itself after it closes, through deleteLater, so it still exists while its
// closed signal is being handled. Callers keep the pointer to close an earlier popover before
// opening the next.
ui::Popover* openSystemInfoPopover(QWidget* anchor, const QRect& rect, int width) {
    auto* popover = new ui::Popover(new SystemPluginInfoPopover(width), ui::Popover::ArrowEdge::None, anchor);
    QObject::connect(popover, &ui::Popover::closed, popover, &QObject::deleteLater);
    popover->showFor(anchor, rect);
    return popover;
}

}  // namespace

// ---- dots ------------------------------------------------------------------


// ---- system plug-in explanation ---------------------------------------------

QString SystemPluginInfoPopover::message() {
    // One text for both the visible label and the accessible description, so what is read aloud
    // cannot drift from what is shown.
    return QStringLiteral(
        "This plug-in is part of the system or an Apple app. Removing it may affect system stability or built-in "
        "features. Tarnwick only lists it for reference and does not recommend deleting it.");
}

SystemPluginInfoPopover::SystemPluginInfoPopover(int width, QWidget* parent) : QWidget(parent) {
    // Nothing in it acts: it is heard whole as it opens.
    setAccessibleName(QStringLiteral("System Plug-in"));
    setAccessibleDescription(message());
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto* heading = new QWidget(this);
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(new ui::SymbolView(kShield, 22, heading));
    auto* title = new QLabel(QStringLiteral("System Plug-in"), heading);
    title->setFont(ui::kitFont(this, 0, QFont::DemiBold));
    row->addWidget(title);
    row->addStretch(1);
    column->addWidget(heading);
    auto* text = new QLabel(message(), this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    text->setFont(ui::scaledFont(this, 12));
    // Matters for the wider of the two uses: 300 less the margins of 16 on each side leaves 268,
    // which is capped at 260. At a width of 260 the margins already leave just 228.
    text->setMaximumWidth(260);
    ui::setSecondaryText(text);
    column->addWidget(text, 0, Qt::AlignHCenter);
    column->addStretch(0);
}

// ---- detail popover ----------------------------------------------------------

PluginDetailPopover::PluginDetailPopover(PluginManagerVM* vm, PluginItem item, QWidget* parent)
    : QWidget(parent), vm_(vm), item_(std::move(item)) {
    // The facts below are read from item_ once, here. Later changes in the view model reach the
    // popover through updateSize() alone, so the rest stays as it was when the popover opened.
    setAccessibleName(item_.name);
    setMinimumSize(520, 360);
    setMaximumWidth(800);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(26, 26, 26, 26);
    column->setSpacing(12);

    auto* header = new QVBoxLayout;
    header->setSpacing(8);
    header->addWidget(new FileIconView1(item_.path(), 56, 12, this), 0, Qt::AlignHCenter);
    auto* name = new QLabel(item_.name, this);
    // Names come from disk and may hold something that looks like markup; as plain text it is
    // shown literally. The host name and the fact values are treated the same way.
    name->setTextFormat(Qt::PlainText);
    name->setFont(ui::scaledFont(this, 15, QFont::Bold));
    name->setWordWrap(true);
    name->setAlignment(Qt::AlignHCenter);
    header->addWidget(name);
    auto* facts = new QHBoxLayout;
    facts->setSpacing(8);
    facts->addStretch(1);
    auto* kind = new QLabel(rawValue(item_.kind), this);
    kind->setFont(ui::scaledFont(this, 11));
    ui::setSecondaryText(kind);
    facts->addWidget(kind);
    if (item_.hostAppName) {
        auto* host = new QLabel(*item_.hostAppName, this);
        host->setTextFormat(Qt::PlainText);
        host->setFont(ui::scaledFont(this, 11));
        ui::setSecondaryText(host);
        facts->addWidget(host);
    }
    // systemButton_ is made for system plug-ins only, which is why openSystemInfo() tests it
    // before use.
    if (item_.isSystem) {
        systemButton_ = shieldButton(this);
        connect(systemButton_, &QAbstractButton::clicked, this, &PluginDetailPopover::openSystemInfo);
        facts->addWidget(systemButton_);
    }
    facts->addStretch(1);
    header->addLayout(facts);
    // The note's existence is itself the answer of showsOrphanNote(), so it must not be created
    // hidden for other plug-ins.
    if (item_.isOrphan) {
        orphanNote_ = new QLabel(
            QStringLiteral("This plug-in appears to be orphaned and may belong to an app that is no longer installed."),
            this);
        orphanNote_->setWordWrap(true);
        orphanNote_->setAlignment(Qt::AlignHCenter);
        orphanNote_->setFont(ui::scaledFont(this, 10));
        QPalette pal = orphanNote_->palette();
        pal.setColor(QPalette::WindowText, orange(theme));
        orphanNote_->setPalette(pal);
        header->addWidget(orphanNote_);
    }
    column->addLayout(header);
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, this));

    auto* grid = new QVBoxLayout;
    grid->setSpacing(4);
    // Adds one "label, value" line and records the label, so factLabels() gives the labels in the
    // order shown. It sets the font and colour of the value too, whatever widget is passed in.
    auto addFact = [&](const QString& label, QWidget* value) {
        auto* row = new QHBoxLayout;
        row->setSpacing(6);
        auto* l = new QLabel(label, this);
        l->setFont(ui::kitFont(this, 0, QFont::DemiBold));
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(l, 0, Qt::AlignTop);
        value->setFont(ui::scaledFont(this, 10));
        ui::setSecondaryText(value);
        row->addWidget(value, 1);
        grid->addLayout(row);
        labels_ << label;
    };
    auto plain = [this](const QString& text) {
        auto* l = new QLabel(text, this);
        l->setTextFormat(Qt::PlainText);
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    auto* path = new PathLabel(this);
    path->setFullText(item_.path());
    path_ = path;
    addFact(QStringLiteral("Path:"), path);
    // Left empty here; updateSize() at the end of the constructor fills it in.
    size_ = plain(QString());
    addFact(QStringLiteral("Size:"), size_);
    // Optional facts get no line at all when they are unknown: a plug-in with neither a host id
    // nor a date shows just "Path:" and "Size:".
    if (item_.hostBundleID)
        addFact(QStringLiteral("Host Bundle ID:"), plain(*item_.hostBundleID));
    if (item_.modifiedAt)
        addFact(QStringLiteral("Last Modified:"), plain(formatDate(item_.modifiedAt)));
    column->addLayout(grid);
    auto* revealRow = new QHBoxLayout;
    revealRow->setContentsMargins(0, 6, 0, 0);
    revealRow->addStretch(1);
    auto* reveal = new ui::HoverButton(HoverButtonVisualPreset::standard, ui::revealInFileManagerText(), this);
    reveal->setSymbol(QStringLiteral("magnifyingglass"));
    // Copied into the click handler, which then needs nothing from the popover itself.
    const QString target = item_.path();
    connect(reveal, &QAbstractButton::clicked, this,
            [target] { platform::Workspace::shared().revealInFileManager(target); });
    revealRow->addWidget(reveal);
    revealRow->addStretch(1);
    column->addLayout(revealRow);
    column->addStretch(0);

    // The first size is written directly, since sizingChanged reports later changes only and may
    // not come again once sizing is over.
    updateSize();
    if (vm_)
        connect(vm_, &PluginManagerVM::sizingChanged, this, &PluginDetailPopover::updateSize);
}

QString PluginDetailPopover::sizeText() const { return size_->text(); }
QStringList PluginDetailPopover::factLabels() const { return labels_; }
// The cast relies on the constructor having stored a PathLabel in path_. QLabel::text() would be
// empty here.
QString PluginDetailPopover::pathText() const { return static_cast<PathLabel*>(path_)->fullText(); }
bool PluginDetailPopover::showsOrphanNote() const { return orphanNote_ != nullptr; }

// Prefers the view model's size, which takes account of its size cache. Without a view model the
// item's own size is used, with a negative value shown as 0.
void PluginDetailPopover::updateSize() {
    size_->setText(formatByteCount(vm_ ? vm_->effectiveSize(item_) : std::max<qint64>(item_.size, 0)));
}

// Closes an explanation that is still open first, so repeated clicks do not stack popovers.
void PluginDetailPopover::openSystemInfo() {
    if (systemInfo_)
        systemInfo_->close();
    if (systemButton_)
        systemInfo_ = openSystemInfoPopover(systemButton_, QRect(), 260);
}

// Keeps the hint inside the limits set in the constructor: a layout asking for 480 by 300 gives
// 520 by 360, and one asking for 900 wide gives 800.
QSize PluginDetailPopover::sizeHint() const {
    const QSize s = QWidget::sizeHint();
    return QSize(std::clamp(s.width(), 520, 800), std::max(s.height(), 360));
}

QSize PluginDetailPopover::minimumSizeHint() const { return QSize(520, 360); }

// ---- page ---------------------------------------------------------------------

PluginManagerView::PluginManagerView(PluginManagerVM* vm, Options options, QWidget* parent)
    : QWidget(parent), vm_(vm), options_(std::move(options)) {
    // All four screens are built up front, and updateStage() merely switches between them. The
    // update methods can therefore write to widgets of a screen that is not showing.
    stack_ = new ui::ScreenStack;
    stack_->add(Screen::scanning, buildScanningView());
    stack_->add(Screen::results, buildResults());
    stack_->add(Screen::empty, buildEndView(QStringLiteral("checkmark.seal"), QStringLiteral("No plug-ins found"), false, 8,
                                            emptyExplanation()));
    stack_->add(Screen::cancelled, buildEndView(QStringLiteral("xmark.circle"), QStringLiteral("Scan cancelled"), true, 12));

    selectionBar_ = new SelectionBar(BarModule::pluginManager, true, [this] { deleteSelection(); });
    PageScaffold::fill(this, buildTopBar(), stack_, selectionBar_);
    setMinimumSize(800, 600);

    // Connected after every widget exists, because the update methods use the widgets without
    // testing for null.
    connect(vm_, &PluginManagerVM::stageChanged, this, &PluginManagerView::updateStage);
    connect(vm_, &PluginManagerVM::progressChanged, this, &PluginManagerView::updateProgress);
    connect(vm_, &PluginManagerVM::shownChanged, this, &PluginManagerView::updateList);
    // A changed selection moves both the check marks in the rows and the totals in the bar. For a
    // long selection the totals may land later, with selectionTotalsChanged.
    connect(vm_, &PluginManagerVM::selectionChanged, this, [this] {
        updateRows();
        updateSelection();
    });
    connect(vm_, &PluginManagerVM::selectionTotalsChanged, this, &PluginManagerView::updateSelection);
    connect(vm_, &PluginManagerVM::focusChanged, this, &PluginManagerView::updateRows);
    connect(vm_, &PluginManagerVM::sizingChanged, this, &PluginManagerView::updateSizing);
    connect(vm_, &PluginManagerVM::leftSelectionChanged, this, &PluginManagerView::updateSidebar);
    connect(vm_, &PluginManagerVM::queryChanged, this, [this] { ui::showQuery(search_, *vm_); });
    connect(vm_, &PluginManagerVM::sortChanged, this, [this] { ui::showSortOrder(sort_, *vm_); });

    // The view model can outlive a page and may already hold results, which no signal will
    // announce again; the page therefore reads the whole state once. The list goes first, so that
    // visible_ is filled before the results screen is shown.
    updateList();
    updateStage();
    updateProgress();
}

PluginManagerView::~PluginManagerView() = default;

QWidget* PluginManagerView::buildTopBar() {
    ui::ModulePageHeader header =
        ui::makeModulePageHeader(QStringLiteral("Plug-ins Manager"), vm_->sortKey(), vm_->isAscending(),
                                 [this] { goBack(); }, 12);
    searchSort_ = header.searchAndSort;
    search_ = header.searchBar;
    sort_ = header.sortMenu;
    refresh_ = header.refreshButton;
    ui::driveSearchAndSort(search_, sort_, vm_);
    connect(refresh_, &QAbstractButton::clicked, this, &PluginManagerView::rescan);

    // The sizing dots lie over the bar, just under the title, and take no clicks.
    topBar_ = header.row;
    dots_ = new ui::TenDotProgressView(30);
    // updateSizing() fetches this effect back through graphicsEffect() and fades the dots with it,
    // which leaves their visibility to follow the stage alone.
    dots_->setGraphicsEffect(new QGraphicsOpacityEffect(dots_));
    header.row->setBelowCentre(dots_, 14);
    return topBar_;
}

QWidget* PluginManagerView::buildScanningView() {
    auto* column = new ui::ScanProgressColumn(QStringLiteral("Finding plug-ins\u2026"));
    progressBar_ = column->bar();
    // The same range to which updateProgress() clamps the percentage.
    progressBar_->setRange(0, 100);
    scanningPath_ = column->path();
    column->addCancelButton([this] { cancelScan(); });
    return column;
}

QString PluginManagerView::emptyExplanation() {
    // The word joiner after each slash keeps "~/Library" and "/Library" from being broken at the
    // slash when the text wraps.
    return QStringLiteral("This page looks for plug-in bundles (.plugin, .bundle, .component, .vst, .vst3, "
                          ".qlgenerator, .mdimporter, .prefpane) in the plug-in folders of ~/\u2060Library and "
                          "/\u2060Library and in the apps\u2019 containers. Linux\u2019s own plug-ins (GStreamer, LV2, "
                          "desktop thumbnailers) are not listed here.");
}

// Builds both end screens, the empty and the cancelled one, each with its own Rescan button. With
// headline set the text is semi-bold in the normal colour, else it is secondary text; an empty
// detail adds no paragraph.
QWidget* PluginManagerView::buildEndView(const QString& symbol, const QString& text, bool headline, int spacing,
                                         const QString& detail) {
    QVBoxLayout* column = nullptr;
    QWidget* w = ui::centredColumn(spacing, column);
    column->addWidget(new ui::SymbolView(symbol, 44, w), 0, Qt::AlignHCenter);
    auto* label = new QLabel(text, w);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::kitFont(this, 0, headline ? QFont::DemiBold : QFont::Normal));
    if (!headline)
        ui::setSecondaryText(label);
    column->addWidget(label, 0, Qt::AlignHCenter);
    if (!detail.isEmpty()) {
        // An empty list on a desktop full of plug-ins needs saying what is looked for.
        QLabel* what = ui::centredWrappedText(detail, ui::kitFont(this), w, true);
        what->setObjectName(QStringLiteral("whatIsListed"));
        column->addWidget(what, 0, Qt::AlignHCenter);
    }
    auto* rescan = new ui::HoverButton(HoverButtonVisualPreset::accent, QStringLiteral("Rescan"), w);
    connect(rescan, &QAbstractButton::clicked, this, &PluginManagerView::rescan);
    column->addWidget(rescan, 0, Qt::AlignHCenter);
    return w;
}

QWidget* PluginManagerView::buildResults() {
    auto* w = new QWidget;
    sidebar_ = new ui::results::ResultsSidebar(w);
    sidebar_->setFixedWidth(260);
    // A node's id serves as the row's visible text as well as its identity. rowClicked hands that
    // id back, and pluginLeftNodeFromId() turns it into the node again.
    sidebar_->addRow(id(PluginLeftNode::all), id(PluginLeftNode::all), ui::results::SidebarRow::Emphasis::headline);
    sidebar_->addRow(id(PluginLeftNode::orphan), id(PluginLeftNode::orphan));
    sidebar_->addCaption(id(PluginLeftNode::groupsKinds), 4);
    for (PluginLeftNode n : {PluginLeftNode::kindQuickLook, PluginLeftNode::kindSpotlight, PluginLeftNode::kindAppPlugin,
                             PluginLeftNode::kindAppSupport, PluginLeftNode::kindPreferencePane, PluginLeftNode::kindSandbox})
        sidebar_->addRow(id(n), id(n));
    connect(sidebar_, &ui::results::ResultsSidebar::rowClicked, this, [this](const QString& text) {
        // An id that names no node is ignored, so the selection stays as it was.
        if (const auto node = pluginLeftNodeFromId(text))
            vm_->setLeftSelection(*node);
    });
    QHBoxLayout* row = ui::results::sidebarRow(w, sidebar_);

    list_ = new ui::results::ResultsListView(w);
    // The row source copies nothing: its functions read visible_ and the view model at the moment
    // the list asks. A state change therefore needs only a refresh of the model, while a new
    // visible_ needs a reset.
    ui::results::ResultsSource source;
    source.count = [this] { return int(visible_.size()); };
    source.row = [this](int i) {
        const PluginItem& p = visible_.at(i);
        const ui::KitTheme theme = ui::KitTheme::of(list_);
        ResultRow r;
        r.key = keyOf(p.id);
        r.path = p.path();
        r.name = p.name;
        // The host app says more than the location, so the folder is shown only when no host is
        // known.
        r.subline = p.hostAppName ? *p.hostAppName : p.folderPath();
        // In the two lists that mix kinds, the date column shows the kind. Under a single kind
        // that would repeat itself in every row, so the modification date takes its place.
        const bool typeColumn =
            vm_->leftSelection() == PluginLeftNode::all || vm_->leftSelection() == PluginLeftNode::orphan;
        r.dateText = typeColumn ? rawValue(p.kind) : formatDate(p.modifiedAt);
        r.sizeText = formatByteCount(vm_->effectiveSize(p));
        r.checkable = PluginManagerVM::isRemovable(p);
        // The selection may hold ids that are not removable. They show no check mark, in line with
        // the totals, which count removable plug-ins only.
        r.checked = r.checkable && vm_->selectedPluginIDs().contains(p.id);
        // With nothing focused the optional is empty and compares unequal to every id, so no row
        // is active.
        r.active = vm_->focusedPluginID() == p.id;
        if (p.isOrphan)
            r.badges.append({kOrphanBadge, QStringLiteral("personalhotspot.slash"), orange(theme), true,
                             QStringLiteral("Orphan plug-in \u2014 host application is missing."), false});
        if (p.isSystem)
            r.badges.append({kSystemBadge, kShield, theme.accent, false, QStringLiteral("System plug-in"), true});
        return r;
    };
    source.indexOfKey = [this](const QString& key) { return rowOfKey(key); };
    model_ = new ui::results::ResultsListModel(source, this);
    list_->setResultsModel(model_);
    ui::results::ResultsListLayout layout;
    layout.dateWidth = 140;
    layout.sizeWidth = 110;
    layout.monospacedSize = false;
    layout.thumbnailSide = 26;
    list_->setResultsLayout(layout);
    list_->placeRowsInBatches();
    // The details get their own copy of the plug-in, because the pointer into visible_ does not
    // outlast the next list. A key that is no longer shown gives no content.
    list_->setPreviewContentFactory([this](const QString& key) -> QWidget* {
        const PluginItem* p = shownPlugin(key);
        return p ? new PluginDetailPopover(vm_, *p) : nullptr;
    });
    // The row number is left unused: the key is looked up again, so the click cannot land on a
    // plug-in that has since taken that row.
    connect(list_, &ui::results::ResultsListView::rowClicked, this, [this](int, const QString& key) {
        if (const PluginItem* p = shownPlugin(key))
            clickRow(p->id);
    });
    // The new check state passed along is ignored. The view model flips its own selection, and the
    // row follows through selectionChanged.
    connect(list_, &ui::results::ResultsListView::checkToggled, this, [this](int, const QString& key, bool) {
        if (const PluginItem* p = shownPlugin(key))
            vm_->toggleSelection(p->id);
    });
    connect(list_, &ui::results::ResultsListView::badgeClicked, this,
            [this](int, const QString& key, const QString& badge, const QRect& rect) {
                if (badge != kSystemBadge)
                    return;
                if (systemInfo_)
                    systemInfo_->close();
                // The rectangle is in the coordinates of list_, which is also the anchor.
                // openSystemInfo() has to convert to the same coordinates before it emits this
                // signal.
                if (shownPlugin(key))
                    systemInfo_ = openSystemInfoPopover(list_, rect, 300);
            });
    row->addWidget(list_, 1);
    return w;
}

// ---- state to widgets -------------------------------------------------------

PluginManagerView::Screen PluginManagerView::screen() const {
    switch (vm_->stage()) {
    // Landing has no screen of its own, since showEvent() starts a scan as soon as a page in that
    // stage is shown.
    case PluginManagerVM::Stage::landing:
    case PluginManagerVM::Stage::scanning: return Screen::scanning;
    case PluginManagerVM::Stage::results: return Screen::results;
    case PluginManagerVM::Stage::empty: return Screen::empty;
    case PluginManagerVM::Stage::cancelled: return Screen::cancelled;
    }
    return Screen::scanning;
}

void PluginManagerView::updateStage() {
    stack_->show(screen());
    const bool results = vm_->stage() == PluginManagerVM::Stage::results;
    searchSort_->setVisible(results);
    refresh_->setVisible(results);
    selectionBar_->setVisible(results);
    // The details belong to a row of the results, so they close when the page leaves that stage,
    // for example on a rescan.
    if (!results)
        list_->setPreviewKey(std::nullopt);
    updateSizing();
}

void PluginManagerView::updateProgress() {
    // Whole percents, cut and not rounded: 99.9 shows as 99, and 103.7 is clamped to 100.
    progressBar_->setValue(int(std::clamp(vm_->scanPercent(), 0.0, 100.0)));
    scanningPath_->setFullText(vm_->currentPath());
}

// The order matters: visible_ is replaced before the model is reset, because the model's source
// reads it, and updatePreview() comes last, because it looks its row up in the new list.
void PluginManagerView::updateList() {
    // The rows and their index come made by the view model (off the GUI
    // thread for a long list).
    visible_ = vm_->shownPlugins();
    model_->reset();
    updateSidebar();
    updateSelection();
    updatePreview();
}

void PluginManagerView::updateRows() { model_->refresh(); }

// Also runs for a new list, as the counts change with it. Nodes without a sidebar row are skipped.
void PluginManagerView::updateSidebar() {
    sidebar_->setActiveId(id(vm_->leftSelection()));
    for (PluginLeftNode n : allPluginLeftNodes)
        if (auto* r = sidebar_->row(id(n)))
            r->setTrailingText(QLocale().toString(vm_->count(n)));
    // The chosen node decides whether the date column shows kinds or dates, so the rows need
    // refreshing even if the same plug-ins stay listed.
    model_->refresh();
}

// Runs again on selectionTotalsChanged, so a count skipped here is shown once the worker has
// finished it.
void PluginManagerView::updateSelection() {
    // A long selection still being counted keeps the bar as it was until
    // the count lands.
    if (!vm_->areTotalsSettled())
        return;
    selectionBar_->setSelection(vm_->selectedRemovableCount(), vm_->selectedRemovableBytes());
}

void PluginManagerView::updateSizing() {
    model_->refresh();
    updateSelection();
    dots_->setProgress(vm_->sizingPercent());
    const bool shown = vm_->stage() == PluginManagerVM::Stage::results;
    dots_->setVisible(shown);
    // The dots stay visible for the whole results stage; only their opacity tells whether sizing
    // runs, 0.3 while it does and 0 otherwise.
    if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(dots_->graphicsEffect()))
        effect->setOpacity(vm_->isSizing() ? 0.3 : 0.0);
}

void PluginManagerView::updatePreview() {
    // The open details follow their row; a row that left the list closes them.
    if (const auto key = list_->previewKey(); key && rowOfKey(*key) < 0)
        list_->setPreviewKey(std::nullopt);
}

// The pointer leads into visible_ and is good only until updateList() replaces that list. Copy the
// item to keep it longer. Null when the key is not shown.
const PluginItem* PluginManagerView::shownPlugin(const QString& key) const {
    const int row = rowOfKey(key);
    return row >= 0 && row < visible_.size() ? &visible_.at(row) : nullptr;
}

// The row number comes from the view model's list, but visible_ can still be the older one until
// shownChanged has been handled. The id at that row is therefore compared too: if the new list has
// the plug-in at row 5 and visible_ holds another one there, the answer is -1. Text that is no
// valid id parses to a null id and gives -1 as well.
int PluginManagerView::rowOfKey(const QString& key) const {
    const QUuid id = QUuid::fromString(key);
    if (id.isNull())
        return -1;
    const int row = vm_->shownRow(id);
    return row >= 0 && row < visible_.size() && visible_.at(row).id == id ? row : -1;
}

// Null both when no details are open and when the open popover holds some other content.
PluginDetailPopover* PluginManagerView::detailPopover() const {
    ui::Popover* p = list_->previewPopover();
    return p ? qobject_cast<PluginDetailPopover*>(p->content()) : nullptr;
}

// ---- actions ------------------------------------------------------------------

void PluginManagerView::clickRow(const QUuid& pluginId) {
    // The row is scrolled into view before its details open, so that they have a visible row to
    // belong to.
    vm_->setFocusedPluginID(pluginId);
    const QString key = keyOf(pluginId);
    list_->scrollToKey(key);
    list_->setPreviewKey(key);
}

// Opens the explanation as a click on the row's badge would, by emitting the list's own signal;
// the handler in buildResults() does the rest. Nothing happens if the plug-in is not shown or has
// no system badge.
void PluginManagerView::openSystemInfo(const QUuid& pluginId) {
    const int row = rowOfKey(keyOf(pluginId));
    if (row < 0)
        return;
    list_->scrollToKey(keyOf(pluginId));
    // Fetched after scrolling, since scrolling moves the badges. The rectangles run parallel to
    // the row's badges, and the loop stops at the shorter of the two lists.
    const QList<QRect> rects = list_->badgeRects(row);
    const ResultRow r = model_->rowAt(row);
    for (qsizetype i = 0; i < r.badges.size() && i < rects.size(); ++i)
        if (r.badges.at(i).id == kSystemBadge) {
            // badgeRects() answers in viewport coordinates, while the handler anchors the popover
            // to list_ itself.
            const QRect inView(list_->viewport()->mapTo(list_, rects.at(i).topLeft()), rects.at(i).size());
            emit list_->badgeClicked(row, r.key, kSystemBadge, inView);
        }
}

// Leaving before there are results cancels the scan; finished results stay in the view model for
// the next visit.
void PluginManagerView::goBack() {
    if (vm_->stage() != PluginManagerVM::Stage::results)
        vm_->setCancelRequested(true);
    if (options_.onBack)
        options_.onBack();
}

// Only raises the request. The screen changes when the view model reports its new stage.
void PluginManagerView::cancelScan() { vm_->setCancelRequested(true); }

void PluginManagerView::rescan() {
    if (options_.playRescanSound)
        options_.playRescanSound();
    else
        playSound(SoundCue::scanStarted);
    // Forced, so a scan that is still running is stopped and replaced instead of blocking the new
    // one.
    vm_->startScan(true);
}

// With three plug-ins selected and none removable, settled totals of 0 stop here, but totals still
// being counted let the sheet open.
void PluginManagerView::deleteSelection() {
    // While a long selection is counted the totals are not whole yet: the
    // sheet's own list decides.
    if (!options_.presentDeletion || vm_->selectedPluginIDs().isEmpty() ||
        (vm_->areTotalsSettled() && vm_->selectedRemovableCount() == 0))
        return;
    // Copies of the list, the selection and the sizes: the sheet's rows are
    // made from them off the GUI thread.
    deletion::openReview(this, sheetState_, options_.presentDeletion, vm_->deletionTargets(),
                         &PluginManagerView::finishDeletionSheet);
}

// The page changes nothing itself: the view model drops the plug-ins, and the new list arrives
// through shownChanged.
void PluginManagerView::finishDeletionSheet(const QList<QByteArray>& doneURLs) { vm_->removeDeleted(doneURLs); }

void PluginManagerView::presentDeletionSheet(PluginManagerView* page, const PluginDeletionTargets& targets,
                                             std::function<void(const QList<QByteArray>&)> onFinalized,
                                             std::function<void()> onClose) {
    // The size is an upper limit, as it counts the whole selection, nested and non-removable
    // plug-ins included. The rows are made later by the function, which holds its own copy of the
    // targets and so does not depend on the page's state.
    deletion::presentReviewSheet(page, BarModule::pluginManager, targets.size(),
                                 [targets] { return deletionItemInits(targets); }, std::move(onFinalized),
                                 std::move(onClose),
                                 deletion::ReviewSheetOptions::keeping(page, &page->deleteVM_, QSize(720, 520)));
}

// Called on every showing, but a scan starts only from the landing stage. Coming back to results,
// or to a cancelled scan, leaves them as they are until Rescan is pressed.
void PluginManagerView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (vm_->stage() == PluginManagerVM::Stage::landing)
        vm_->startScan(false);
}

QObject* makePluginManagerVM(QObject* owner) { return new PluginManagerVM(PluginScanServices::standard(), owner); }

// Uses the view model from the context, or makes one when there is none or it is of another type.
// playRescanSound is left unset, so rescan() plays the standard cue.
QWidget* buildPluginManagerPage(const ModulePageContext& context) {
    auto* vm = qobject_cast<PluginManagerVM*>(context.viewModel);
    if (!vm)
        vm = new PluginManagerVM;  // parented to the page below
    PluginManagerView::Options options;
    options.onBack = context.onBack;
    options.presentDeletion = &PluginManagerView::presentDeletionSheet;
    auto* page = new PluginManagerView(vm, std::move(options));
    // A view model that already has an owner keeps it and can outlive the page. One without a
    // parent goes to the page and is deleted with it.
    if (!vm->parent())
        vm->setParent(page);
    return page;
}
