/*
 * Shows where disk space goes, from choosing a root, through scan progress, to a sunburst chart
 * beside a tickable list of the focused folder. The view model holds the stage, tree, focus and
 * selection; its signals drive the update methods, which copy that state into the widgets. Clicks
 * and keys go the other way: the list and chart call page methods, which ask the view model to
 * change, and the resulting signals redraw. Rows are bare node indexes into the view model's tree,
 * so code checks that the tree still contains a node before reading it.
 */
#include "features/space/SpaceAnalyzerView.h"
#include "ui/Announce.h"

#include "deletion/SelectionBar.h"
#include "scan/picker/TWRootPicker.h"
#include "ui/Accessibility.h"
#include "ui/Breadcrumbs.h"
#include "ui/BulkSelectMenu.h"
#include "ui/Checkbox.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/InUseMark.h"
#include "ui/KitTheme.h"
#include "ui/ListKeys.h"
#include "ui/PagePieces.h"
#include "ui/PageScaffold.h"
#include "ui/SheetChrome.h"
#include "ui/Sound.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <utility>

using space::kNoNode;
using NodeIndex = std::uint32_t;

// --- the list ------------------------------------------------------------------

class SpaceListModel final : public QAbstractListModel {
public:
    // Holds node indexes and reads names, sizes and tick states from the view model whenever a
    // view asks, so a change of selection needs a refresh() and no new rows.
    SpaceListModel(SpaceAnalyzerView* page, QObject* parent) : QAbstractListModel(parent), page_(page) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : int(rows_.size());
    }
    // The rows are painted by the delegate; a screen reader reads each one
    // by its name, whether it is a folder, and its size, ticked or not
    // where it can be chosen, and why not where it cannot.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        if (!index.isValid())
            return Qt::NoItemFlags;
        // A row becomes checkable once the view model calls its node deletable. No row is
        // selectable: ticks live in the view model, not in the view's selection.
        SpaceAnalyzerVM* vm = page_->vm();
        const NodeIndex n = nodeAt(index.row());
        return vm && n != kNoNode && vm->isDeletable(n) ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable
                                                        : Qt::ItemIsEnabled;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= int(rows_.size()))
            return {};
        const NodeIndex n = rows_[index.row()];
        // The display role carries the raw node index, not text, and is answered before the tree
        // is looked at. The name is drawn by the delegate and spoken through the accessible text
        // below.
        if (role == Qt::DisplayRole)
            return QVariant::fromValue(n);
        SpaceAnalyzerVM* vm = page_->vm();
        const space::SizeTree* tree = vm ? vm->scanTreeFull().get() : nullptr;
        // The rows can outlast the nodes they name, for instance when the tree is gone or
        // replaced, so a node the tree does not contain yields no data.
        if (!tree || !tree->contains(n))
            return {};
        switch (role) {
        case Qt::AccessibleTextRole: {
            QStringList figures;
            if (!tree->isFile(n))
                figures << QStringLiteral("folder");
            figures << formatByteCount(tree->size(n));
            // The reason is spoken once the answer on deletability is known. While it is pending
            // the row falls through to the in-use mark, so nobody hears a refusal that has not
            // been given.
            if (!vm->isDeletable(n) && vm->isDeletabilityKnown(n))
                figures << vm->notDeletableReason(n);
            else if (const platform::FilesInUse::Use use = vm->inUseOf(n); use != platform::FilesInUse::Use::none)
                figures << platform::FilesInUse::reason(use);
            return ui::spokenRow(tree->name(n), figures, ui::rowTickOf(data(index, Qt::CheckStateRole)));
        }
        case Qt::CheckStateRole: {
            // An empty value, unlike Unchecked, means there is no tick box at all. The accessible
            // text above reads this same role, so what is spoken and what is exposed agree.
            if (!vm->isDeletable(n))
                return {};
            // Here 1 is fully ticked, 2 partly ticked and anything else unticked. The number from
            // selectionMenuState() uses 1 and 2 the other way round, so the two must not be mixed.
            const int state = vm->selectionState(n);
            return state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked;
        }
        default:
            return {};
        }
    }
    void setRows(std::vector<NodeIndex> rows) {
        // Setting the same rows again repaints them without a model reset. A reset would make the
        // view forget its current index, and with it the place of a keyboard user.
        if (rows == rows_) {
            refresh();
            return;
        }
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
    }
    // Announces every row as changed, for when ticks, sizes, colours or deletability moved but the
    // rows did not. An empty list is skipped because it has no first or last index to name.
    void refresh() {
        if (!rows_.empty())
            emit dataChanged(index(0), index(int(rows_.size()) - 1));
    }
    // Accepts any row number, including the -1 that an invalid index gives, and answers kNoNode
    // outside the list. The mouse code relies on this and passes indexAt(...).row() on unchecked.
    NodeIndex nodeAt(int row) const { return row >= 0 && row < int(rows_.size()) ? rows_[row] : kNoNode; }
    const std::vector<NodeIndex>& rows() const { return rows_; }

private:
    SpaceAnalyzerView* page_;
    std::vector<NodeIndex> rows_;
};

// The rows: checkbox (or the protected-item symbol), the arc's colour dot,
// the name with the reveal button under the pointer, and the size.
class SpaceItemList final : public QListView {
public:
    SpaceItemList(SpaceAnalyzerView* page, QWidget* parent) : QListView(parent), page_(page) {
        // Without tracking, Qt sends move events only while a button is held, and rows would not
        // light up under a resting hand.
        setMouseTracking(true);
        setSelectionMode(QAbstractItemView::NoSelection);
        setFrameShape(QFrame::NoFrame);
        // Lets the view measure one row and use that height for the rest. It holds because the
        // delegate's sizeHint() returns kRowHeight for every index.
        setUniformItemSizes(true);
        setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
    }

    static constexpr int kRowHeight = 36;
    static constexpr int kBox = 18;

    int hoveredRow() const { return hovered_; }
    QRect rowRect(int row) const { return visualRect(model()->index(row, 0)); }
    // The rectangles from here to revealRect() serve both painting and hit testing, so a change
    // moves the drawing and its click area together. For a row at the origin, 36 high, the centre
    // is y 17 and the box covers x 2 to 19 and y 8 to 25.
    QRect checkboxRect(int row) const {
        const QRect r = rowRect(row);
        return QRect(r.left() + 2, r.center().y() - kBox / 2, kBox, kBox);
    }
    QRect bodyRect(int row) const {
        // The body is the highlighted part right of the box. A row 300 wide at x 0 shrinks to x 2
        // and width 292, then gives up 18 + 8 for the box and its gap, leaving a body at x 28 and
        // width 266.
        const QRect r = rowRect(row).adjusted(2, 2, -6, -2);
        return QRect(r.left() + kBox + 8, r.top(), r.width() - kBox - 8, r.height());
    }
    QRect sizeRect(int row) const {
        const QRect b = bodyRect(row);
        const NodeIndex n = nodeAt(row);
        const space::SizeTree* t = tree();
        const QString text = n == kNoNode || !t || !t->contains(n) ? QString() : formatByteCount(t->size(n));
        // The column is as wide as this row's own size text, so the reveal button and the room for
        // the name shift from row to row. The 2 extra pixels keep the text from being cut by its
        // own measure.
        const int w = QFontMetrics(subheadline()).horizontalAdvance(text) + 2;
        return QRect(b.right() - 8 - w, b.top(), w, b.height());
    }
    QRect revealRect(int row) const {
        const QRect s = sizeRect(row);
        // A 20 pixel square whose left edge lies 28 pixels before the size text, which leaves a
        // gap of 8 between the two.
        return QRect(s.left() - 8 - 20, s.center().y() - 10, 20, 20);
    }
    NodeIndex nodeAt(int row) const {
        auto* m = static_cast<SpaceListModel*>(model());
        return m ? m->nodeAt(row) : kNoNode;
    }
    QFont subheadline() const { return ui::kitFont(this, -1); }
    const space::SizeTree* tree() const {
        SpaceAnalyzerVM* vm = page_->vm();
        return vm ? vm->scanTreeFull().get() : nullptr;
    }

    // Draws one row from the view model's present state and keeps none of its own. Called by the
    // delegate, which saves and restores the painter around it, so pens and fonts may be left
    // changed here.
    void paintRow(QPainter* p, int row, const QRect& cell) const {
        SpaceAnalyzerVM* vm = page_->vm();
        const NodeIndex n = nodeAt(row);
        if (!vm || n == kNoNode || !tree() || !tree()->contains(n))
            return;
        const ui::KitTheme theme = ui::KitTheme::of(this);
        const bool deletable = vm->isDeletable(n);
        const int state = vm->selectionState(n);
        const bool hovering = row == hovered_;
        // The helpers place things by visualRect(); the shift by the cell's top moves them to
        // where the delegate was told to paint. When the two agree the shift is 0.
        const QRect body = bodyRect(row).translated(0, cell.top() - rowRect(row).top());
        HoverHighlight{state == 1, false, 8}.paint(p, body, theme, hovering);
        const QRect box = checkboxRect(row).translated(0, cell.top() - rowRect(row).top());
        if (deletable) {
            CustomCheckbox::paint(p, box, state == 1, state == 2, 5, false, theme);
        } else {
            // A file in use shows its own mark; what the guard keeps, the info symbol.
            const platform::FilesInUse::Use use = vm->inUseOf(n);
            ui::Symbols::paint(p, use != platform::FilesInUse::Use::none ? ui::inUseSymbol(use) : QStringLiteral("info.circle"),
                               QRectF(box).adjusted(1, 1, -1, -1), theme.secondary);
        }
        const QColor dot = vm->nodeDotColor(n, page_->sunburstColorMap(), theme.secondary);
        p->setPen(Qt::NoPen);
        p->setBrush(dot);
        const QRectF dotRect(body.left() + 8, body.center().y() - 3.5, 8, 8);
        p->drawEllipse(dotRect);
        const QRect sizeR = sizeRect(row).translated(0, cell.top() - rowRect(row).top());
        p->setFont(subheadline());
        p->setPen(theme.primary);
        p->drawText(sizeR, Qt::AlignVCenter | Qt::AlignRight, formatByteCount(tree()->size(n)));
        // The button needs a hovered row and a node with a file URL. mouseReleaseEvent() tests the
        // same two conditions, so an undrawn button cannot be clicked.
        const bool showReveal = hovering && vm->nodeFileURL(n).has_value();
        const QRect revealR = revealRect(row).translated(0, cell.top() - rowRect(row).top());
        const int nameLeft = int(dotRect.right()) + 8;
        // While the button shows, the name ends before it rather than before the size, so a long
        // name is shortened further under the pointer.
        const int nameRight = (showReveal ? revealR.left() : sizeR.left()) - 8;
        p->setFont(font());
        p->setPen(theme.primary);
        // A file in use, or a download left behind, says so after its name;
        // the name gives way first, down to a third of the room.
        const platform::FilesInUse::Use use = vm->inUseOf(n);
        const QString mark = ui::inUseMark(use);
        const int room = std::max(0, nameRight - nameLeft);
        const int markWidth = mark.isEmpty() ? 0 : QFontMetrics(subheadline()).horizontalAdvance(mark) + 12;
        // With a room of 150 and a mark needing 120, the rest would be 30, so the name gets the
        // floor of 150 / 3 = 50. With a room of 300 it gets 180 and the mark fits whole.
        const int nameRoom = mark.isEmpty() ? room : std::max(room / 3, room - markWidth);
        const QString name = fontMetrics().elidedText(singleLine(tree()->name(n)), Qt::ElideRight, nameRoom);
        p->drawText(QRect(nameLeft, body.top(), nameRoom, body.height()), Qt::AlignVCenter | Qt::AlignLeft, name);
        if (!mark.isEmpty()) {
            // The mark starts after the name as drawn, not after the room reserved for it, so a
            // short name has its mark close by. Whatever room remains bounds the mark, which is
            // elided in turn and never gets a negative width.
            const int markLeft = nameLeft + fontMetrics().horizontalAdvance(name) + 12;
            const int markRoom = std::max(0, nameLeft + room - markLeft);
            p->setFont(subheadline());
            p->setPen(ui::inUseMarkColour(use, theme));
            p->drawText(QRect(markLeft, body.top(), markRoom, body.height()), Qt::AlignVCenter | Qt::AlignLeft,
                        QFontMetrics(subheadline()).elidedText(mark, Qt::ElideRight, markRoom));
        }
        if (showReveal) {
            // The pointer is asked for its position at paint time, because hovered_ tells the row
            // and not whether the pointer is over the button.
            if (revealR.contains(mapFromGlobal(QCursor::pos())))
                HoverHighlight{false, false, 5}.paint(p, revealR, theme, true);
            ui::Symbols::paint(p, QStringLiteral("magnifyingglass"), QRectF(revealR).adjusted(4, 4, -4, -4),
                               theme.secondary);
        }
    }

protected:
    void mouseMoveEvent(QMouseEvent* e) override {
        setHovered(indexAt(e->position().toPoint()).row());
        // Repaints on every move, even within one row: setHovered() returns early when the row is
        // the same, yet the highlight of the reveal button depends on the exact position.
        viewport()->update();
        QListView::mouseMoveEvent(e);
    }
    void leaveEvent(QEvent* e) override {
        setHovered(-1);
        QListView::leaveEvent(e);
    }
    void keyPressEvent(QKeyEvent* e) override {
        // Backspace and Alt+Up go back to the folder that holds the one shown,
        // as the breadcrumb does.
        const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
        // The keypad flag was removed above because Qt sets it for arrow keys on some platforms,
        // and Alt+Up would then not compare equal to Alt alone.
        if ((e->key() == Qt::Key_Backspace && mods == Qt::NoModifier) ||
            (e->key() == Qt::Key_Up && mods == Qt::AltModifier)) {
            e->accept();
            // A held key goes up one folder and no further. The repeats are still accepted, so
            // they do not travel on to the list or its parents.
            if (!e->isAutoRepeat())
                page_->goUp();
            return;
        }
        QListView::keyPressEvent(e);
    }
    // A click acts on the row its press and its release both fell on. The
    // second click of a double click acts on nothing: its first click opened
    // a folder, and what lies under the pointer now is a row of that folder
    // the person never saw.
    void mousePressEvent(QMouseEvent* e) override {
        e->accept();
        // The node is remembered rather than the row number: if the list is replaced between press
        // and release, the same position holds another node and the click comes to nothing. A
        // press of another button, or on empty space, stores kNoNode. The base class is not
        // called, so it changes no current row.
        pressed_ = e->button() == Qt::LeftButton ? nodeAt(indexAt(e->position().toPoint()).row()) : kNoNode;
    }
    void mouseDoubleClickEvent(QMouseEvent* e) override {
        e->accept();
        pressed_ = kNoNode;
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton)
            return;
        const QPoint pos = e->position().toPoint();
        const int row = indexAt(pos).row();
        const NodeIndex n = nodeAt(row);
        // Taking the pressed node out as it is compared means one press serves one release at
        // most. The release after a double click finds kNoNode here and stops.
        if (n == kNoNode || std::exchange(pressed_, kNoNode) != n)
            return;
        SpaceAnalyzerVM* vm = page_->vm();
        // The smaller targets are tried before the row as a whole. On a row that cannot be deleted
        // the box area is no target, so a click on its symbol counts as a click on the row.
        if (vm && vm->isDeletable(n) && checkboxRect(row).contains(pos)) {
            page_->checkboxClicked(n);
        } else if (row == hovered_ && vm && vm->nodeFileURL(n) && revealRect(row).contains(pos)) {
            page_->revealNode(n);
        } else {
            // The keys go on from the row clicked (Space ticks it).
            if (ui::ListKeys* keys = ui::ListKeys::of(this))
                keys->setCurrent(row);
            page_->rowClicked(n);
        }
    }
    bool viewportEvent(QEvent* e) override {
        // Tool tips are answered here by position, since one row has several zones with different
        // texts. Returning true keeps the base class from asking the model for a tip, and hiding
        // the old one stops it lingering over another zone.
        if (e->type() == QEvent::ToolTip) {
            auto* help = static_cast<QHelpEvent*>(e);
            const int row = indexAt(help->pos()).row();
            const NodeIndex n = nodeAt(row);
            SpaceAnalyzerVM* vm = page_->vm();
            if (n != kNoNode && vm && !vm->isDeletable(n) && checkboxRect(row).contains(help->pos())) {
                QToolTip::showText(help->globalPos(), vm->notDeletableReason(n), viewport());
                return true;
            }
            if (n != kNoNode && row == hovered_ && revealRect(row).contains(help->pos())) {
                QToolTip::showText(help->globalPos(), ui::revealInFileManagerText(), viewport());
                return true;
            }
            QToolTip::hideText();
            return true;
        }
        return QListView::viewportEvent(e);
    }

private:
    void setHovered(int row) {
        // Reports go out on a change of row only, so the highlight delay in handleRowHover() is
        // not restarted by every small movement.
        if (row == hovered_)
            return;
        // The old node is looked up before hovered_ changes, and its leaving is reported before
        // the new row's entering. The page thus clears the old highlight first and then starts the
        // delay for the new one.
        const NodeIndex old = nodeAt(hovered_);
        hovered_ = row;
        if (old != kNoNode)
            page_->handleRowHover(old, false);
        const NodeIndex now = nodeAt(row);
        if (now != kNoNode)
            page_->handleRowHover(now, true);
        viewport()->update();
    }

    SpaceAnalyzerView* page_;
    int hovered_ = -1;
    NodeIndex pressed_ = kNoNode;  // the row the left button went down on
};

namespace {

class SpaceRowDelegate final : public QStyledItemDelegate {
public:
    explicit SpaceRowDelegate(SpaceItemList* list) : QStyledItemDelegate(list), list_(list) {}
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // paintRow() changes pen, brush and font and restores none of them; without this pair they
        // would leak into the next row.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        list_->paintRow(p, index.row(), option.rect);
        p->restore();
    }
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        return QSize(100, SpaceItemList::kRowHeight);
    }

private:
    SpaceItemList* list_;
};

// The results area: the chart column (the square chart centred in it) and the
// list column beside it.
class AnalysisArea final : public QWidget {
public:
    AnalysisArea(QWidget* chartColumn, QWidget* listColumn, QWidget* parent = nullptr)
        : QWidget(parent), chart_(chartColumn), list_(listColumn) {
        // Both columns become direct children without a layout. Their places come from
        // resizeEvent() alone, so a child added later must be placed there too.
        chart_->setParent(this);
        list_->setParent(this);
    }

    // Where the chart column goes in an area of this size (the chart fills it).
    static QRect chartColumnRect(QSize area) {
        // The square takes the smaller of the column's width and the area's height. For an area of
        // 1000 by 500 the column is 600 wide and the side 500, so the chart sits at x 50, y 0.
        // Static, so chartSizeAtResults() can work it out before the area has been shown.
        const int side = std::max(0, std::min(chartWidth(area.width()), area.height()));
        return QRect(left(area.width()) + (chartWidth(area.width()) - side) / 2, (area.height() - side) / 2, side,
                     side);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        chart_->setGeometry(chartColumnRect(size()));
        list_->setGeometry(left(width()) + chartWidth(width()) + 12, 0, listWidth(width()), height());
    }

private:
    // Three fifths of the width, at least 320: 1000 gives 600, and 500 gives 320 instead of 300.
    static int chartWidth(int w) { return std::max(int(0.6 * w), 320); }
    // The list takes what the chart and the spacing leave, at least 260.
    static int listWidth(int w) { return std::max(w - chartWidth(w) - 12, 260); }
    // Zero while everything fits. Once the two minimums need more than the width, the content is
    // centred and overflows on both sides: at 500 it needs 320 + 12 + 260 = 592, so it starts at
    // -46.
    static int left(int w) { return std::min(0, (w - (chartWidth(w) + 12 + listWidth(w))) / 2); }

    QWidget* chart_;
    QWidget* list_;
};

}  // namespace

// --- HoverExitCatcher ------------------------------------------------------------

HoverExitCatcher::HoverExitCatcher(QWidget* watched, std::function<void()> onExit)
    : QObject(watched), onExit_(std::move(onExit)) {
    // The filter is a child of the widget it watches, so it is deleted with that widget and the
    // caller need not keep it.
    watched->installEventFilter(this);
}

// Runs the callback on Leave and then passes the event on, so the watched widget still handles its
// own leaving.
bool HoverExitCatcher::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Leave && onExit_)
        onExit_();
    return QObject::eventFilter(watched, event);
}

// --- the page --------------------------------------------------------------------

SpaceAnalyzerView::SpaceAnalyzerView(SpaceAnalyzerVM* vm, Options options, QWidget* parent)
    : QWidget(parent), vm_(vm), options_(std::move(options)) {
    // The pages are built before any signal is connected, because the update methods use their
    // widgets without checking for null.
    stack_ = new QStackedWidget;
    landing_ = buildLanding();
    progressPage_ = buildProgress();
    results_ = buildResults();
    stack_->addWidget(landing_);
    stack_->addWidget(progressPage_);
    stack_->addWidget(results_);

    selectionBar_ = new SelectionBar(BarModule::spaceAnalyzer, true, [this] { openDeletionReview(); });
    bottom_ = new QWidget;
    auto* bl = new QVBoxLayout(bottom_);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->addWidget(selectionBar_);

    PageScaffold::fill(this, buildHeader(), stack_, bottom_);
    setMinimumSize(800, 600);

    // The rows name nodes of the view model's tree: they go with it.
    // The model names the connection: when the page goes first, its children (the model among them) may be gone before the view model they hold.
    connect(vm_, &QObject::destroyed, model_, [model = model_] { model->setRows({}); });
    connect(vm_, &SpaceAnalyzerVM::stageChanged, this, &SpaceAnalyzerView::updateStage);
    connect(vm_, &SpaceAnalyzerVM::progressChanged, this, &SpaceAnalyzerView::updateProgress);
    connect(vm_, &SpaceAnalyzerVM::treeChanged, this, &SpaceAnalyzerView::updateTree);
    // A focus set while the chart has no tree is dropped here; updateTree() hands over the focused
    // id when a tree arrives.
    connect(vm_, &SpaceAnalyzerVM::focusChanged, this, [this] {
        if (chart_->tree())
            chart_->setExternalFocusID(vm_->focusedID());
    });
    connect(vm_, &SpaceAnalyzerVM::listChanged, this, [this] {
        updateList();
        updateBreadcrumbs();
        updateSelection();
    });
    connect(vm_, &SpaceAnalyzerVM::breadcrumbChanged, this, &SpaceAnalyzerView::updateBreadcrumbs);
    connect(vm_, &SpaceAnalyzerVM::selectionChanged, this, &SpaceAnalyzerView::updateSelection);
    // Rows get their checkboxes, and the header its state, as the guard answers.
    connect(vm_, &SpaceAnalyzerVM::deletabilityChanged, this, &SpaceAnalyzerView::updateSelection);
    connect(vm_, &SpaceAnalyzerVM::sizesChanged, this, [this] {
        // Removed items vanish from the chart at once rather than at its next
        // focus change.
        chart_->scheduleLayout();
        model_->refresh();
        chart_->update();
    });

    // Signals report changes from now on, so the state the view model already has is copied over
    // once by hand. It may have been made before this page and be at any stage.
    updateTree();
    updateStage();
    updateProgress();
    updateList();
    updateBreadcrumbs();
    updateSelection();
}

SpaceAnalyzerView::~SpaceAnalyzerView() {
    // The delayed highlight would reach for the chart, so it is cancelled before the page's parts
    // are taken down.
    arcHoverTask_.cancel();
    // The page is leaving the window for good: the run and its results end.
    // The view model may already be gone (it belongs to the window).
    if (vm_)
        vm_->reset();
}

QWidget* SpaceAnalyzerView::buildHeader() {
    auto* leading = new QWidget;
    auto* ll = new QHBoxLayout(leading);
    ll->setContentsMargins(0, 0, 0, 0);
    ll->setSpacing(8);
    auto* back = new BackButton(QStringLiteral("Back"), [this] { goBack(); });
    auto* startOver = new StartoverButton(QStringLiteral("Start Over"), [this] { requestStartOver(); });
    ll->addWidget(back);
    ll->addWidget(startOver);
    back_ = back;
    startOver_ = startOver;

    selectionMenu_ = new SelectMenuCheckbox(
        QStringLiteral("Selection"), SelectMenuCheckbox::VisualState::none,
        {SelectMenuCheckbox::Item(QStringLiteral("Select All"), [this] { if (vm_) vm_->selectAllVisible(); }),
         SelectMenuCheckbox::Item(QStringLiteral("Deselect All"), [this] { if (vm_) vm_->deselectAllShown(); })},
        Qt::AlignTrailing, 8, 10, 6);

    auto* title = new QLabel(QStringLiteral("Space Analyzer"));
    title->setFont(ui::kitFont(this, 0, QFont::DemiBold));
    ui::CentredHeaderRow::Options headerOptions;
    headerOptions.leadingGap = 0;
    headerOptions.centreTakesMouse = false;
    header_ = new ui::CentredHeaderRow(leading, selectionMenu_, title, headerOptions);
    return header_;
}

QWidget* SpaceAnalyzerView::buildLanding() {
    // The picker reads and writes the root choice through these two functions, so the view model
    // stays the one place that holds it. Without a view model it reads no choice and writes
    // nothing.
    picker_ = new TWRootPicker(
        TWRootPicker::Binding{[this] { return vm_ ? vm_->rootChoice() : std::nullopt; },
                              [this](const TWRootChoice& c) {
                                  if (vm_)
                                      vm_->setRootChoice(c);
                              }},
        QStringLiteral("SpaceAnalyzerRoot"), false);
    return rootPickerLanding(picker_, [this] { scan(); },
                             QStringLiteral("Visualize disk usage by folders and file types to find space hogs."));
}

QWidget* SpaceAnalyzerView::buildProgress() {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setSpacing(12);
    column->setAlignment(Qt::AlignCenter);
    auto* heading = new QLabel(QStringLiteral("Analyzing storage\u2026"));
    heading->setFont(ui::kitFont(this));
    heading->setAlignment(Qt::AlignCenter);
    progressBar_ = new QProgressBar;
    // A thousand steps, matched by the factor in updateProgress(); change both together.
    progressBar_->setRange(0, 1000);
    progressBar_->setTextVisible(false);
    progressBar_->setFixedWidth(480);
    auto* phase = new ui::MiddleElidedLabel;
    phase->setFullTextToolTip(false);
    phase->setFont(ui::kitFont(this, -2));
    phase->setFixedWidth(480);
    // Width and height are fixed so that the paths rushing by during a scan, long or empty, do not
    // move the Cancel button below.
    phase->setFixedHeight(QFontMetrics(phase->font()).height() + 2);
    ui::setSecondaryText(phase);
    phase_ = phase;
    auto* cancel = new CancelButton(QStringLiteral("Cancel"), [this] { this->cancel(); });
    column->addWidget(heading, 0, Qt::AlignHCenter);
    column->addWidget(progressBar_, 0, Qt::AlignHCenter);
    column->addSpacing(4);
    column->addWidget(phase, 0, Qt::AlignHCenter);
    column->addWidget(cancel, 0, Qt::AlignHCenter);
    return w;
}

QWidget* SpaceAnalyzerView::buildResults() {
    auto* w = new QWidget;
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    breadcrumbs_ = new HoverExpandableBreadcrumbView(BreadcrumbConfig());
    // The bar reports a position, which is looked up in shownCrumbs_. That works because
    // updateBreadcrumbs() fills the bar from that list in the same order; the bounds check covers
    // a position with no crumb behind it.
    breadcrumbs_->onTap = [this](int index) {
        if (index >= 0 && index < shownCrumbs_.size())
            handleCrumbTap(shownCrumbs_[index]);
    };
    auto* crumbRow = new QWidget;
    auto* cr = new QHBoxLayout(crumbRow);
    cr->setContentsMargins(4, 0, 4, 0);
    cr->addWidget(breadcrumbs_, 1);
    column->addWidget(crumbRow);
    // What the scan could not read is said, not left out silently.
    skippedNote_ = new QLabel(w);
    skippedNote_->setObjectName(QStringLiteral("skippedFolders"));
    skippedNote_->setTextFormat(Qt::PlainText);
    skippedNote_->setWordWrap(true);
    skippedNote_->setContentsMargins(8, 0, 8, 0);
    skippedNote_->setFont(ui::scaledFont(skippedNote_, 11));
    ui::setSecondaryText(skippedNote_);
    skippedNote_->hide();
    column->addWidget(skippedNote_);

    auto* chartColumn = new QWidget;
    auto* cc = new QStackedWidget(chartColumn);
    auto* ccl = new QVBoxLayout(chartColumn);
    ccl->setContentsMargins(0, 0, 0, 0);
    ccl->addWidget(cc);
    chart_ = new SunburstView;
    spinner_ = new QProgressBar;
    // A range from 0 to 0 makes a QProgressBar show a busy animation instead of a share done.
    static_cast<QProgressBar*>(spinner_)->setRange(0, 0);
    static_cast<QProgressBar*>(spinner_)->setTextVisible(false);
    auto* spinnerHolder = new QWidget;
    auto* sh = new QVBoxLayout(spinnerHolder);
    sh->addWidget(spinner_, 0, Qt::AlignCenter);
    spinner_->setFixedWidth(120);
    cc->addWidget(spinnerHolder);
    cc->addWidget(chart_);
    // From here on spinner_ means the holder, not the bar: updateTree() makes it the stack's
    // current widget, and that must be a direct page of the stack. The casts to QProgressBar above
    // are valid only before this line.
    spinner_ = spinnerHolder;
    // Tells the view model when the pointer leaves the chart, so the hover it reported does not
    // outlive the pointer's stay.
    new HoverExitCatcher(chart_, [this] {
        if (vm_)
            vm_->clearHover();
    });

    chart_->onFocusChange = [this](const space::ChartNode& node) {
        if (vm_)
            vm_->focusFromChart(node);
    };
    // Three cases: no node ends the hover, an Others arc lists its gathered members, since it
    // stands for several nodes, and an ordinary arc is stored and then settled. The epoch is read
    // after the id has been stored.
    chart_->onStableHover = [this](std::optional<space::ChartNode> node) {
        if (!vm_)
            return;
        if (!node) {
            vm_->clearHover();
        } else if (node->isOthers) {
            vm_->showOthers(node->parent, node->othersMembers.get());
        } else {
            vm_->setHoveredIDRaw(node->id);
            vm_->settleHover(node->id, vm_->hoverEpoch());
        }
    };
    chart_->onColorMapUpdate = [this](const QHash<QUuid, QColor>& map) {
        // The dots in the rows take their colours from this map through the page, so the list is
        // repainted whenever the chart colours its arcs anew.
        colorMap_ = map;
        model_->refresh();
    };

    auto* listColumn = new QWidget;
    auto* lc = new QVBoxLayout(listColumn);
    lc->setContentsMargins(0, 0, 0, 0);
    lc->setSpacing(8);
    list_ = new SpaceItemList(this, listColumn);
    // Model and delegate are children of the list and go with it; the page keeps model_ as a plain
    // way to reach it.
    model_ = new SpaceListModel(this, list_);
    list_->setModel(model_);
    list_->setItemDelegate(new SpaceRowDelegate(list_));
    // One Tab stop: the arrows move among the rows, Space ticks one, Return
    // opens a folder (its first row current), as a click.
    ui::ListKeys::forItemView(
        list_,
        [this](int row) {
            const NodeIndex n = list_->nodeAt(row);
            if (n != kNoNode)
                checkboxClicked(n);
        },
        [this](int row) {
            const NodeIndex n = list_->nodeAt(row);
            if (n == kNoNode)
                return;
            // Asked before the click, which may replace the rows. A file leaves the list as it is,
            // so the current row moves to the top only for a folder.
            const bool folder = vm_ && vm_->scanTreeFull() && vm_->scanTreeFull()->contains(n) &&
                                !vm_->scanTreeFull()->isFile(n);
            rowClicked(n);
            if (folder)
                ui::ListKeys::of(list_)->setCurrent(0);
        });
    lc->addWidget(list_, 1);
    showMore_ = new ui::HoverButton(HoverButtonVisualPreset::standard);
    connect(showMore_, &QAbstractButton::clicked, this, [this] {
        if (vm_)
            vm_->showMore();
    });
    lc->addWidget(showMore_, 0, Qt::AlignHCenter);

    area_ = new AnalysisArea(chartColumn, listColumn);
    column->addWidget(area_, 1);
    return w;
}

// --- updates ---------------------------------------------------------------------

void SpaceAnalyzerView::updateStage() {
    if (!vm_)
        return;
    const SpaceAnalyzerVM::Stage stage = vm_->stage();
    const bool results = stage == SpaceAnalyzerVM::Stage::results;
    // The keyboard was on the progress page (its Cancel): it goes on at the
    // results, not at whatever Qt finds after the Cancel that hides.
    QWidget* focus = QApplication::focusWidget();
    // Worked out before the stack switches pages. Hiding the progress page makes Qt move the
    // focus, after which nobody could tell that it had been there.
    const bool focusOnProgress = results && focus && stack_->currentWidget() == progressPage_ &&
                                 progressPage_->isAncestorOf(focus);
    // The ring returns if the focus shows it now or if the scan was started with it showing, as
    // scan() noted.
    const bool ring = focusOnProgress && (scanByKeyboard_ || ui::showsFocusRing(focus));
    switch (stage) {
    case SpaceAnalyzerVM::Stage::landing:
        stack_->setCurrentWidget(landing_);
        break;
    case SpaceAnalyzerVM::Stage::scanning:
    case SpaceAnalyzerVM::Stage::building:
        stack_->setCurrentWidget(progressPage_);
        break;
    case SpaceAnalyzerVM::Stage::results:
        // What the scan left out is said as the results show, and is a stop
        // of its own for Tab.
        skippedNote_->setVisible(!vm_->skippedFolders().isEmpty());
        ui::setStatusText(skippedNote_, vm_->skippedFolders());
        stack_->setCurrentWidget(results_);
        break;
    }
    // Start Over, the selection menu and the deletion bar act on results, so they are hidden at
    // the other stages. chartSizeAtResults() allows for the bar being hidden.
    startOver_->setVisible(results);
    selectionMenu_->setVisible(results);
    bottom_->setVisible(results);
    updateProgress();
    // Last, because a widget can take the focus only once its page shows. If the whole page is
    // hidden, the focus is left where it is.
    if (focusOnProgress && list_->isVisible())
        list_->setFocus(ring ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
}

QString SpaceAnalyzerView::phaseLine() const {
    if (!vm_)
        return {};
    // Once the scan is over the last path read says nothing more, so a fixed line takes its place.
    // The path is kept as raw bytes and decoded from the file system's encoding for display.
    if (vm_->stage() == SpaceAnalyzerVM::Stage::building)
        return QStringLiteral("Preparing results\u2026");
    return QFile::decodeName(vm_->progress().currentPath);
}

void SpaceAnalyzerView::updateProgress() {
    if (!vm_)
        return;
    // A displayed progress of 0.4257 becomes step 426 of 1000; rounding lets values just short of
    // 1 reach the end.
    progressBar_->setValue(int(std::lround(vm_->displayedProgress() * 1000)));
    static_cast<ui::MiddleElidedLabel*>(phase_)->setFullText(phaseLine());
}

void SpaceAnalyzerView::updateTree() {
    if (!vm_)
        return;
    // The cast holds because buildResults() added the chart straight to this stack. Wrapping the
    // chart in another widget would make it wrong.
    auto* holder = static_cast<QStackedWidget*>(chart_->parentWidget());
    if (vm_->treeRoot()) {
        // The focus goes in before the tree, so the chart knows its centre when it receives the
        // tree. The layout prepared by the worker is taken from the view model and passed along
        // with it.
        chart_->setExternalFocusID(vm_->focusedID());
        chart_->setTree(vm_->treeRoot(), vm_->usedFraction(), vm_->takePreparedLayout());
        holder->setCurrentWidget(chart_);
    } else {
        // Without a tree the colours go too, since they belong to arcs no longer drawn, and the
        // spinner stands in for the chart.
        chart_->setTree(nullptr, std::nullopt);
        colorMap_.clear();
        holder->setCurrentWidget(spinner_);
    }
    // The remembered hovers name nodes of the earlier tree, so they are dropped in either case.
    chartHoverID_.reset();
    listHoverID_.reset();
    chart_->setExternalHoverID(std::nullopt);
}

void SpaceAnalyzerView::updateList() {
    if (!vm_)
        return;
    model_->setRows(vm_->listItems());
    const QString more = showMoreTitle();
    showMore_->setVisible(!more.isEmpty());
    showMore_->setText(more);
}

QString SpaceAnalyzerView::showMoreTitle() const {
    // A special list (a file alone, an Others list) is shown whole.
    if (!vm_ || vm_->specialList())
        return {};
    const NodeIndex n = vm_->hoveredOrFocusedNode();
    if (n == kNoNode)
        return {};
    // With 130 entries and a limit of 100, the title offers 30, or listStep if that is smaller. An
    // empty title hides the button in updateList().
    const int total = vm_->listCount(n);
    if (vm_->listLimit() >= total)
        return {};
    return QStringLiteral("Show More (%1)").arg(std::min(total - vm_->listLimit(), SpaceAnalyzerVM::listStep));
}

QList<SpaceAnalyzerView::Crumb> SpaceAnalyzerView::crumbs() const {
    // Builds the path from the root down to the target. An empty list means there is no tree or no
    // node to show, and callers treat it as nothing to go back to.
    QList<Crumb> out;
    if (!vm_ || !vm_->treeRoot() || !vm_->scanTreeFull())
        return out;
    const space::SizeTree& tree = *vm_->scanTreeFull();
    const NodeIndex target = breadcrumbTargetNode();
    if (target == kNoNode)
        return out;
    std::vector<NodeIndex> chain;
    // Climbs from the target by parents, then reads the chain backwards: for b inside a, it
    // collects b, a, root and yields root, a, b. It stops at the root or at a node without a
    // parent.
    for (NodeIndex k = target; k != kNoNode; k = tree.parent(k)) {
        chain.push_back(k);
        if (k == space::SizeTree::root())
            break;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Crumb c;
        c.id = tree.id(*it);
        c.node = *it;
        // The first crumb is the root and takes the view model's display name, which can differ
        // from the name stored in the tree.
        c.displayName = out.isEmpty() ? vm_->rootDisplayName() : tree.name(*it);
        out.append(c);
    }
    // A tail adds one more crumb for the same node as the target, for a list that is no folder of
    // its own. isLabel marks it, so that it is not followed as a place to go.
    if (vm_->breadcrumbTail()) {
        Crumb c;
        // One identity per labelled node, so the bar keeps its measured width.
        c.id = tree.id(target);
        c.displayName = *vm_->breadcrumbTail();
        c.node = target;
        c.isLabel = true;
        out.append(c);
    }
    return out;
}

NodeIndex SpaceAnalyzerView::breadcrumbTargetNode() const {
    if (!vm_ || !vm_->scanTreeFull())
        return kNoNode;
    // An explicit target wins if the tree still has it. An id the tree no longer knows falls back
    // to the hovered or focused node.
    if (vm_->breadcrumbTargetID()) {
        const NodeIndex n = vm_->scanTreeFull()->indexOf(*vm_->breadcrumbTargetID());
        if (n != kNoNode)
            return n;
    }
    return vm_->hoveredOrFocusedNode();
}

bool SpaceAnalyzerView::isTailCrumb(const Crumb& crumb) const {
    if (!vm_ || !vm_->scanTreeFull())
        return false;
    if (!vm_->breadcrumbTargetID())
        return vm_->hoveredOrFocusedNode() == crumb.node;
    return vm_->scanTreeFull()->id(crumb.node) == *vm_->breadcrumbTargetID();
}

void SpaceAnalyzerView::updateBreadcrumbs() {
    shownCrumbs_ = crumbs();
    // The trailing label keeps one identity per node so the bar keeps its
    // measured width while the pointer moves.
    QList<HoverExpandableBreadcrumbView::Crumb> items;
    for (const Crumb& c : shownCrumbs_) {
        // The label shares its id with the folder before it, and the bar would see two items with
        // one identity. Mixing a constant into the hash gives the label an id of its own that
        // stays the same for the same node.
        const QUuid id = c.isLabel ? HoverExpandableBreadcrumbView::uuidFromHash(qHash(c.id.toString()) ^ 0x0F7E) : c.id;
        items.append({id, c.displayName, isTailCrumb(c)});
    }
    breadcrumbs_->setItems(items);
    // The list is heard as the folder it shows.
    const QString name = shownCrumbs_.isEmpty() ? QStringLiteral("Contents")
                                                : QStringLiteral("Contents of %1").arg(shownCrumbs_.constLast().displayName);
    // Set only when it differs, because this runs at every hover and focus change and a screen
    // reader may be told of each new name.
    if (list_->accessibleName() != name)
        list_->setAccessibleName(name);
}

void SpaceAnalyzerView::updateSelection() {
    if (!vm_)
        return;
    selectionBar_->setSelection(vm_->selection().size(), vm_->selectedBytes());
    // Here 2 means everything and 1 means a part, the reverse of selectionState() for a single
    // row.
    const int state = vm_->selectionMenuState();
    selectionMenu_->setState(state == 2   ? SelectMenuCheckbox::VisualState::all
                             : state == 1 ? SelectMenuCheckbox::VisualState::partial
                                          : SelectMenuCheckbox::VisualState::none);
    // The ticks are read from the view model at paint time, so the rows need this to show a change
    // made from the menu, the keys or the chart.
    model_->refresh();
}

// --- actions ---------------------------------------------------------------------

void SpaceAnalyzerView::goBack() {
    // Outside the results a running scan ends; at the results they stay.
    if (vm_ && vm_->stage() != SpaceAnalyzerVM::Stage::results)
        vm_->reset();
    // Called after the reset, so the run has been told to end before the caller moves away from
    // the page.
    if (options_.onBack)
        options_.onBack();
}

void SpaceAnalyzerView::scan() {
    // The stack hands the focus on to the progress page without the ring: a
    // scan started from the keyboard shows it again at the results.
    QWidget* focus = QApplication::focusWidget();
    // Read before the scan starts, since the stage change hides the landing page and takes the
    // focus with it. updateStage() uses it when the results arrive.
    scanByKeyboard_ = focus && ui::showsFocusRing(focus);
    if (options_.playScanSound)
        options_.playScanSound();
    else
        playSound(SoundCue::scanStarted);
    if (vm_) {
        // The size goes first, so the worker that builds the tree can lay the chart out for it
        // from the start.
        tellChartSize();
        vm_->startScan();
    }
}

QSize SpaceAnalyzerView::chartSizeAtResults() {
    // Finds the size the chart will have at the results while another page is still showing. Once
    // the results are visible, the chart's own size is the answer.
    if (results_->isVisible())
        return chart_->size();
    // A hidden page is laid out only when it shows: the results are laid out
    // here at the size the stack will give them, less the selection bar that
    // shows with them (the header keeps its height).
    QRect page = stack_->contentsRect();
    // With a stack 700 high and a bar asking for 60, the results will get 640. If the bar already
    // shows, the stack has shrunk for it and nothing is taken off.
    if (bottom_->isHidden())
        page.setHeight(std::max(0, page.height() - bottom_->sizeHint().height()));
    results_->setGeometry(page);
    // The layout is forced to run now so that area_ gets its size. Qt holds back resize events for
    // hidden widgets, so the chart itself may still have an old size; the rectangle is therefore
    // computed from the area.
    results_->layout()->invalidate();
    results_->layout()->activate();
    return AnalysisArea::chartColumnRect(area_->size()).size();
}

void SpaceAnalyzerView::tellChartSize() {
    if (!vm_)
        return;
    const QSize size = chartSizeAtResults();
    // The pixel ratio goes along with the size, which is in device-independent pixels.
    vm_->setChartSize(size.width(), size.height(), chart_->geometryOptions(), chart_->devicePixelRatioF());
}

void SpaceAnalyzerView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Resized while a scan runs: the tree's worker lays the chart out for
    // the new size.
    if (vm_ && vm_->stage() == SpaceAnalyzerVM::Stage::scanning)
        tellChartSize();
}

void SpaceAnalyzerView::cancel() {
    if (vm_)
        vm_->reset();
}

void SpaceAnalyzerView::requestStartOver() {
    // Asks first, because starting over throws the results away. The work is done in
    // confirmStartOver(), which closes the sheet before it resets.
    ui::askToStartOver(this, startOverSheet_, [this] { confirmStartOver(); });
}

void SpaceAnalyzerView::confirmStartOver() {
    if (startOverSheet_)
        startOverSheet_->close();
    if (vm_)
        vm_->reset();
}

void SpaceAnalyzerView::openDeletionReview() {
    if (!vm_)
        return;
    const QList<DeletionSheetViewModel::DeletionItemInit> items = vm_->deletionItems();
    // Nothing ticked opens no sheet. This comes before sheetState_.open(), whose closing function
    // has to be handed on to the presenter.
    if (items.isEmpty())
        return;
    std::function<void()> closed = sheetState_.open();
    // The sheet may report after the page has gone; the guarded pointer is then null and the
    // report is dropped.
    const QPointer<SpaceAnalyzerView> self(this);
    DeletionPresenter present = options_.presentDeletion ? options_.presentDeletion : &presentDeletionSheet;
    present(
        this, items,
        [self](const QList<FileURL>& done) {
            if (self)
                self->finishDeletion(done);
        },
        std::move(closed));
}

void SpaceAnalyzerView::finishDeletion(const QList<FileURL>& doneURLs) {
    // The tree's sizes change in place: not while a worker lays the chart
    // out from them.
    chart_->whenTreeFree([this, doneURLs] {
        if (vm_)
            vm_->applyFinishedDeletion(doneURLs);
    });
}

void SpaceAnalyzerView::presentDeletionSheet(SpaceAnalyzerView* page,
                                             const QList<DeletionSheetViewModel::DeletionItemInit>& items,
                                             std::function<void(const QList<FileURL>&)> onFinalized,
                                             std::function<void()> onClose) {
    deletion::ReviewSheetOptions options;
    options.minimumSize = QSize(720, 520);
    // The stock presenter, used when the options bring none. It has the same signature as a
    // supplied one, and turns the byte paths the sheet reports into FileURLs before passing them
    // on.
    deletion::presentReviewSheet(
        page, BarModule::spaceAnalyzer, items,
        [onFinalized = std::move(onFinalized)](const QList<QByteArray>& done) {
            QList<FileURL> urls;
            urls.reserve(done.size());
            for (const QByteArray& path : done)
                urls.append(FileURL::fromPath(path));
            if (onFinalized)
                onFinalized(urls);
        },
        std::move(onClose), options);
}

void SpaceAnalyzerView::handleCrumbTap(const Crumb& crumb) {
    // The trailing label names a list, not a folder, so tapping it goes nowhere.
    if (!vm_ || crumb.isLabel || !vm_->scanTreeFull())
        return;
    if (crumb.node == space::SizeTree::root())
        vm_->focusRoot();
    else
        vm_->focusListNode(crumb.node);
}

void SpaceAnalyzerView::goUp() {
    // One crumb means the root is shown and there is nothing above it.
    if (!vm_ || shownCrumbs_.size() < 2)
        return;
    // Back to the chip before the last, with the folder just left as the
    // current row there.
    const NodeIndex left = shownCrumbs_.constLast().node;
    handleCrumbTap(shownCrumbs_.at(shownCrumbs_.size() - 2));
    const std::vector<NodeIndex>& rows = model_->rows();
    const auto at = std::find(rows.begin(), rows.end(), left);
    // The folder left may be missing from the rows, for instance beyond the list's limit; the
    // current row is then not touched.
    if (at != rows.end())
        ui::ListKeys::of(list_)->setCurrent(int(at - rows.begin()));
}

// Links the pointer in the list to the arc in the chart. listHoverID_ changes at once, while the
// chart follows after arcHoverDelay, so sweeping across many rows does not flash an arc for each.
void SpaceAnalyzerView::handleRowHover(NodeIndex node, bool hovering) {
    if (!vm_ || !vm_->scanTreeFull() || !vm_->scanTreeFull()->contains(node))
        return;
    const QUuid id = vm_->scanTreeFull()->id(node);
    // Leaving a row after a newer row was entered leaves that row's hover
    // and its pending highlight alone.
    if (!hovering && listHoverID_ != id)
        return;
    if (hovering)
        listHoverID_ = id;
    else
        listHoverID_.reset();
    // Both entering and leaving end the pending highlight, so at most one is waiting at a time.
    arcHoverTask_.cancel();
    if (!hovering) {
        chartHoverID_.reset();
        chart_->setExternalHoverID(std::nullopt);
        return;
    }
    arcHoverTask_ = platform::MainThread::after(arcHoverDelay, this, [this, id] {
        // Checked again when the delay is over: updateTree() clears listHoverID_ without
        // cancelling the task, and the highlight must not name a node of the old tree.
        if (listHoverID_ == id) {
            chartHoverID_ = id;
            chart_->setExternalHoverID(id);
        }
    });
}

void SpaceAnalyzerView::revealNode(NodeIndex node) {
    if (!vm_)
        return;
    // A node without a file URL has nothing to reveal, and the call does nothing.
    if (const std::optional<QByteArray> url = vm_->nodeFileURL(node))
        vm_->backend().reveal(*url);
}

void SpaceAnalyzerView::rowClicked(NodeIndex node) {
    if (!vm_ || !vm_->scanTreeFull() || !vm_->scanTreeFull()->contains(node))
        return;
    // A folder opens. A file is ticked by its check box or Space only: a
    // click on its row may be meant for the row that was there a moment ago.
    if (!vm_->scanTreeFull()->isFile(node))
        vm_->focusListNode(node);
}

void SpaceAnalyzerView::checkboxClicked(NodeIndex node) {
    // Checked here as well as in the mouse code, since Space arrives by way of ListKeys, which
    // knows nothing of deletability.
    if (!vm_ || !vm_->isDeletable(node))
        return;
    const int state = vm_->selectionState(node);
    // The next value is worked out from the state at the moment of the click. The row is not
    // repainted here; selectionChanged leads to updateSelection(), which does it.
    vm_->setSelected(CustomCheckbox::nextValue(state == 1, state == 2), node);
}

std::vector<NodeIndex> SpaceAnalyzerView::shownRows() const { return model_->rows(); }

// --- the window's row --------------------------------------------------------------

QObject* makeSpaceAnalyzerVM(QObject* owner) { return new SpaceAnalyzerVM(space::SpaceScanBackend::standard(), owner); }

QWidget* buildSpaceAnalyzerPage(const ModulePageContext& context) {
    // The window's own view model is used if the context brings one of the right type; otherwise
    // the page gets a new one with the standard constructor.
    auto* vm = qobject_cast<SpaceAnalyzerVM*>(context.viewModel);
    if (!vm)
        vm = new SpaceAnalyzerVM();
    SpaceAnalyzerView::Options options;
    options.onBack = context.onBack;
    auto* page = new SpaceAnalyzerView(vm, std::move(options));
    // A view model made here for want of one in the context becomes the page's child and goes with
    // it. One from the context keeps its owner. As children are deleted after the page's
    // destructor body has run, the reset() there still finds it alive.
    if (!context.viewModel)
        vm->setParent(page);
    return page;
}
