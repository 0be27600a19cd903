/*
 * Builds the sheet in which a person reviews items to remove, watches the run and reads its
 * outcome. The view model owns the items, the choices and the phase (review, removing, finished);
 * the row model maps list rows to item indexes, the delegate paints from both, and the view turns
 * clicks and keys into view model calls and its signals into repaints. present() puts the view in
 * a dialog that closes only on the view's word. On closing, a finished run hands its done items to
 * onFinalized_. A separate startup-style step, recoverSetAsideItems(), reports what an interrupted
 * removal left renamed.
 */
#include "deletion/DeletionSheetView.h"

#include "ui/Announce.h"
#include "platform/DetachedJobs.h"
#include "ui/WindowSheets.h"
#include "ui/ListKeys.h"

#include "ui/Checkbox.h"
#include "ui/FileIcons.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/InUseMark.h"
#include "ui/KitTheme.h"
#include "ui/PlainText.h"
#include "ui/Popover.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"
#include "ui/ThumbnailView.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QScrollBar>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

using VM = DeletionSheetViewModel;

namespace {

// Lengths in device-independent pixels. The sheet's size is fixed, so the rows share a fixed width
// and only their height follows the fonts. kSizeWidth is a constant and not measured, so every
// row's name and path end at the same place.
constexpr int kSheetWidth = 700;
constexpr int kSheetHeight = 500;
constexpr int kStateSide = 18;
constexpr int kThumbSide = 32;
constexpr int kSizeWidth = 80;
constexpr int kRevealSide = 20;

// The tick's colour once the run has finished; while it still runs, paintState() draws ticks in
// the theme's accent instead.
QColor greenFor(bool dark) { return dark ? QColor(48, 209, 88) : QColor(52, 199, 89); }

// Paths that do not survive the trip to text are not handed to anything that
// opens files by text (thumbnails): a mangled name could be another file.
QString textPathOrEmpty(const QByteArray& path) {
    // The name is decoded and encoded again, and counts as usable only when the bytes come back
    // identical. On a UTF-8 system a name holding a stray byte such as 0xFF fails this test and
    // yields an empty string, on which paint() falls back to the type's icon.
    const QString text = QFile::decodeName(path);
    return QFile::encodeName(text) == path ? text : QString();
}

// Plain text is forced because QLabel otherwise guesses the format, and a text that looks like
// markup would be rendered as such.
QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(parent).secondary);
    l->setPalette(pal);
    return l;
}

// The parts of one row, in the cell's coordinates.
struct RowGeometry {
    // thumb, name, path, size and reveal all lie inside block, and reveal also covers the right
    // end of name. Whoever tests a point must therefore try reveal before block, as handleClick()
    // does.
    QRectF state;
    QRectF block;
    QRectF thumb;
    QRectF name;
    QRectF path;
    QRectF size;
    QRectF reveal;
};

// Made anew from the widget for each use and never kept, so a changed font takes effect at the
// next paint or hit test without anything to invalidate.
struct RowFonts {
    QFont body, caption, subheadline;
    explicit RowFonts(const QWidget* w)
        : body(ui::kitFont(w)), caption(ui::scaledFont(w, 10)), subheadline(ui::scaledFont(w, 11)) {}
    // The two text lines with their gap of 2, but never less than the thumbnail. With a body of 17
    // and a caption of 13 this is max(32, 32) = 32; with 20 and 14 it is 36, and the row grows by
    // 4.
    int contentHeight() const {
        return std::max(kThumbSide, QFontMetrics(body).height() + 2 + QFontMetrics(caption).height());
    }
    // The 16 is the block's inner margin of 8 above and below, the 4 the outer margin of 2 above
    // and below. Both must match the adjustments in rowGeometry(), or the content no longer fits
    // its row: content of 32 makes a row of 52.
    int rowHeight() const { return contentHeight() + 16 + 4; }
};

// The one source of a row's layout, for painting, hit tests and the popover's anchor alike, so a
// click lands on what is drawn. For a cell of 660 by 52 at the origin with content of 32: state
// spans x 2 to 20, block 28 to 658, thumb 36 to 68, name and path 76 to 562, size 570 to 650, and
// reveal 542 to 562.
RowGeometry rowGeometry(const QRect& cell, const RowFonts& fonts) {
    RowGeometry g;
    const QRectF r = QRectF(cell).adjusted(2, 2, -2, -2);  // the list's padding and half the row spacing
    g.state = QRectF(r.left(), r.center().y() - kStateSide / 2.0 + 1, kStateSide, kStateSide);
    g.block = QRectF(g.state.right() + 8, r.top(), r.right() - g.state.right() - 8, r.height());
    const QRectF content = g.block.adjusted(8, 8, -8, -8);
    g.thumb = QRectF(content.left(), content.center().y() - kThumbSide / 2.0, kThumbSide, kThumbSide);
    g.size = QRectF(content.right() - kSizeWidth, content.top(), kSizeWidth, content.height());
    const qreal textLeft = g.thumb.right() + 8;
    const qreal textRight = g.size.left() - 8;
    const qreal nameHeight = QFontMetrics(fonts.body).height();
    const qreal pathHeight = QFontMetrics(fonts.caption).height();
    // Centres name and path as a pair around the content's middle, so they stay level with the
    // thumbnail when the fonts make the row taller than 32.
    const qreal top = content.center().y() - (nameHeight + 2 + pathHeight) / 2;
    g.reveal = QRectF(textRight - kRevealSide, top + (nameHeight - kRevealSide) / 2, kRevealSide, kRevealSide);
    g.name = QRectF(textLeft, top, textRight - textLeft, nameHeight);
    g.path = QRectF(textLeft, top + nameHeight + 2, textRight - textLeft, pathHeight);
    return g;
}

// A filled circle with a white tick ("checkmark.circle.fill") or a white
// "i" ("info.circle.fill"), drawn here so they read at 18 points.
void paintBadge(QPainter* p, const QRectF& r, const QColor& fill, bool tick) {
    // Pen, brush and the antialiasing hint are changed below; the save and restore keep them from
    // reaching what the caller paints next.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    const qreal w = r.width();
    // Line widths scale with the badge but have a floor, so that the mark stays legible when
    // small. At 18 points the line is 18 * 0.11 = 1.98 wide, at the popover's 22 points 2.42;
    // below about 13.6 points the floor of 1.5 takes over.
    QPen pen(Qt::white, std::max<qreal>(1.5, w * 0.11), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p->setPen(pen);
    p->setBrush(Qt::NoBrush);
    if (tick) {
        QPainterPath path;
        path.moveTo(r.left() + w * 0.28, r.top() + w * 0.52);
        path.lineTo(r.left() + w * 0.44, r.top() + w * 0.67);
        path.lineTo(r.left() + w * 0.72, r.top() + w * 0.36);
        p->drawPath(path);
    } else {
        p->drawLine(QPointF(r.center().x(), r.top() + w * 0.45), QPointF(r.center().x(), r.top() + w * 0.74));
        p->setPen(Qt::NoPen);
        p->setBrush(Qt::white);
        const qreal dot = std::max<qreal>(1.6, w * 0.12);
        p->drawEllipse(QPointF(r.center().x(), r.top() + w * 0.29), dot / 2 + 0.3, dot / 2 + 0.3);
    }
    p->restore();
}

// Asked both when painting the magnifying glass and when a click falls on it, so the glass reacts
// exactly where it can be seen. In the other cases the click falls through to the row's block.
bool showsReveal(VM::Phase phase, const VM::Item& item) {
    return phase == VM::Phase::review || item.state == VM::ItemState::failed;
}

}  // namespace

// --- rows ----------------------------------------------------------------

class DeletionRowModel final : public QAbstractListModel {
public:
    // Two kinds of index meet in this class: a row is a place in the list as shown, an item index
    // a place in vm_.items(). order_ leads from row to item and rows_ back, and both are changed
    // only by setOrder().
    DeletionRowModel(const DeletionSheetViewModel& vm, QObject* parent) : QAbstractListModel(parent), vm_(vm) {}
    int rowCount(const QModelIndex& parent = QModelIndex()) const override {
        return parent.isValid() ? 0 : static_cast<int>(order_.size());
    }
    // The rows are painted by the delegate; a screen reader reads each one
    // as a ticked or unticked item: its name, its folder and its size, and
    // after the run what became of it.
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Rows are never selectable. The tick is offered only in review and only for a file whose
        // use does not forbid choosing it, the same condition under which data() gives a check
        // state; the two have to agree for a screen reader.
        if (!index.isValid())
            return Qt::NoItemFlags;
        const int itemIndex = order_.value(index.row(), -1);
        const bool inUse = itemIndex >= 0 && itemIndex < vm_.items().size() &&
                           platform::FilesInUse::refusesChoice(vm_.items().at(itemIndex).inUse);
        return vm_.phase() == VM::Phase::review && !inUse ? Qt::ItemIsEnabled | Qt::ItemIsUserCheckable
                                                          : Qt::ItemIsEnabled;
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= order_.size())
            return {};
        const int itemIndex = order_.at(index.row());
        switch (role) {
        // The delegate receives the item index alone and looks the item up itself, so no item is
        // copied into a QVariant for each painted row.
        case Qt::UserRole:
            return itemIndex;
        case Qt::AccessibleTextRole:
            return itemIndex >= 0 && itemIndex < vm_.items().size() ? heard(vm_.items().at(itemIndex)) : QVariant();
        case Qt::ToolTipRole:
            // Why a file in use cannot be chosen (or a download left behind
            // is no download in progress), where the person asks.
            if (itemIndex < 0 || itemIndex >= vm_.items().size())
                return {};
            return platform::FilesInUse::reason(vm_.items().at(itemIndex).inUse);
        case Qt::CheckStateRole:
            if (vm_.phase() != VM::Phase::review || itemIndex < 0 || itemIndex >= vm_.items().size() ||
                platform::FilesInUse::refusesChoice(vm_.items().at(itemIndex).inUse))
                return {};
            return vm_.items().at(itemIndex).selected ? Qt::Checked : Qt::Unchecked;
        default:
            return {};
        }
    }
    // The order must hold each item index from 0 to n-1 exactly once, since rows_ has one place
    // per row and is indexed by item. The order {2, 0, 1} gives rows_ {1, 2, 0}: item 0 sits in
    // row 1, item 1 in row 2, item 2 in row 0. The model reset around it makes the list drop what
    // it remembers of the old rows.
    void setOrder(QList<int> order) {
        beginResetModel();
        order_ = std::move(order);
        rows_.assign(order_.size(), -1);
        for (int row = 0; row < order_.size(); ++row)
            rows_[order_.at(row)] = row;
        endResetModel();
    }
    // -1 for an index outside the current order. That can be met when the items have changed and
    // the new order has not been set yet, so callers test for it.
    int rowOf(int itemIndex) const {
        return itemIndex >= 0 && itemIndex < int(rows_.size()) ? rows_[itemIndex] : -1;
    }
    const QList<int>& order() const { return order_; }
    int itemAt(int row) const { return row >= 0 && row < order_.size() ? order_.at(row) : -1; }
    // Takes an item index, while refreshRow() takes a row. Mixing them up would redraw the wrong
    // line without any error, as both are plain ints.
    void refreshItem(int itemIndex) {
        const int row = rowOf(itemIndex);
        if (row >= 0)
            emit dataChanged(index(row), index(row));
    }
    void refreshRow(int row) {
        if (row >= 0 && row < order_.size())
            emit dataChanged(index(row), index(row));
    }

private:
    // Built on request from the item's present state, so it needs no update when a run goes on.
    // Items that are pending or being removed get no ending, which leaves the plain description to
    // be read.
    QString heard(const VM::Item& item) const {
        QString text = QObject::tr("%1, in %2, %3")
                           .arg(singleLine(item.name), item.url.deletingLastPathComponent().displayPath(),
                                item.sizeKnown ? formatByteCount(item.size) : QObject::tr("size not known yet"));
        if (item.inUse != platform::FilesInUse::Use::none)
            text += QStringLiteral(", ") + platform::FilesInUse::reason(item.inUse);
        switch (item.state) {
        case VM::ItemState::done:
            text += QObject::tr(", removed");
            break;
        case VM::ItemState::failed:
            text += QObject::tr(", could not be removed");
            break;
        case VM::ItemState::deleting:
        case VM::ItemState::pending:
            break;
        }
        return text;
    }

    // Held by reference and read at each request; the sheet that creates this model also holds the
    // view model.
    const DeletionSheetViewModel& vm_;
    QList<int> order_;
    std::vector<int> rows_;  // item index -> row, so a changed item finds its row at once
};

class DeletionRowDelegate final : public QStyledItemDelegate {
public:
    DeletionRowDelegate(const DeletionSheetViewModel& vm, QListView* list)
        : QStyledItemDelegate(list), vm_(vm), list_(list), thumbnails_(QSizeF(kThumbSide, kThumbSide), nullptr, this) {
        // The whole viewport is repainted, since the loader knows nothing of the order the rows
        // are shown in. Only visible rows are painted, so this costs the same for a short list as
        // for a long one.
        connect(&thumbnails_, &ThumbnailRowLoader::rowChanged, list, [list] { list->viewport()->update(); });
    }

    int hoveredRow = -1;
    int spinnerStep = 0;

    // The height depends on the fonts alone and never on the item. setUniformItemSizes(true)
    // relies on that: a height that differed by row would put the rows in wrong places.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), RowFonts(list_).rowHeight());
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const int itemIndex = index.data(Qt::UserRole).toInt();
        // The view model's list can be shorter than the order still set here; such a row stays
        // blank until the next resort().
        if (itemIndex < 0 || itemIndex >= vm_.items().size())
            return;
        const VM::Item& item = vm_.items().at(itemIndex);
        const VM::Phase phase = vm_.phase();
        const ui::KitTheme theme = ui::KitTheme::of(list_);
        const RowFonts fonts(list_);
        const RowGeometry g = rowGeometry(option.rect, fonts);
        const bool hovering = index.row() == hoveredRow;

        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        paintState(p, g.state, phase, item, theme);
        // Painted before the thumbnail and the texts, so the highlight lies beneath them. It
        // covers the block only and leaves the checkbox or badge outside.
        HoverHighlight{false, false, 8}.paint(p, g.block, theme, hovering);

        const QString textPath = textPathOrEmpty(item.url.path());
        // paint() is const in Qt's interface while imageFor() is not, hence the cast. Until there
        // is a picture the image is null and the type's icon takes its place; rowChanged later
        // brings the repaint.
        const QImage thumb = textPath.isEmpty() ? QImage()
                                                : const_cast<ThumbnailRowLoader&>(thumbnails_).imageFor(
                                                      item.id.toString(), textPath);
        if (!thumb.isNull()) {
            ThumbnailView::paint(*p, g.thumb, thumb, ThumbnailView::Mode::fit, 6);
        } else if (item.iconFacts) {
            // From the facts the review read off this thread. The icon
            // depends on the facts alone, so rows of one type share one
            // picture, kept in the process's bounded pixmap cache (rows are
            // painted again while a removal runs). Until the review has read
            // them the place stays empty.
            const qreal ratio = list_->devicePixelRatioF();
            // The key holds the pixel ratio too, so a window moved from a screen at ratio 1 to one
            // at 2 gets a sharp picture of its own and not the smaller one stretched. The prefix
            // keeps these entries apart from others in the cache, which the whole process shares.
            const QString key = QStringLiteral("tw-sheet-icon/%1/%2/%3")
                                    .arg(int(item.iconFacts->kind))
                                    .arg(ratio)
                                    .arg(item.iconFacts->mimeName);
            QPixmap icon;
            if (!QPixmapCache::find(key, &icon)) {
                icon = ui::workspaceIcon(*item.iconFacts).pixmap(QSize(kThumbSide, kThumbSide), ratio);
                QPixmapCache::insert(key, icon);
            }
            p->drawPixmap(g.thumb.toRect(), icon);
        }

        const bool reveal = hovering && showsReveal(phase, item);
        // With the magnifying glass shown, the name ends 4 before it and is elided to fit. In a
        // cell 660 wide its right edge moves from 562 to 538 while the pointer is over the row.
        QRectF nameRect = g.name;
        if (reveal)
            nameRect.setRight(g.reveal.left() - 4);
        p->setPen(theme.primary);
        p->setFont(fonts.body);
        p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(fonts.body).elidedText(singleLine(item.name), Qt::ElideRight, int(nameRect.width())));
        if (reveal)
            ui::Symbols::paint(p, QStringLiteral("magnifyingglass"), g.reveal.adjusted(3, 3, -3, -3), theme.secondary);

        p->setPen(theme.secondary);
        p->setFont(fonts.caption);
        // The folder alone is shown, as the line above already has the item's name.
        const QString folder = item.url.deletingLastPathComponent().displayPath();
        QRectF pathRect = g.path;
        if (const QString shown = ui::inUseMarkPrefix(item.inUse); !shown.isEmpty()) {
            p->setPen(ui::inUseMarkColour(item.inUse, theme));
            p->drawText(pathRect, Qt::AlignLeft | Qt::AlignVCenter, shown);
            pathRect.setLeft(pathRect.left() + QFontMetrics(fonts.caption).horizontalAdvance(shown));
            p->setPen(theme.secondary);
        }
        p->drawText(pathRect, Qt::AlignLeft | Qt::AlignVCenter,
                    pathForRow(folder, QFontMetrics(fonts.caption), int(pathRect.width())));

        p->setPen(theme.primary);
        p->setFont(fonts.subheadline);
        // An ellipsis stands for a size that is not measured yet, so that it cannot be mistaken
        // for an item of 0 bytes.
        p->drawText(g.size, Qt::AlignRight | Qt::AlignVCenter, item.sizeKnown ? formatByteCount(item.size) : QStringLiteral("\u2026"));
        p->restore();
    }

private:
    void paintState(QPainter* p, const QRectF& r, VM::Phase phase, const VM::Item& item, const ui::KitTheme& theme) const {
        if (phase == VM::Phase::review) {
            // A file in use is no choice: its mark stands in for the box.
            if (platform::FilesInUse::refusesChoice(item.inUse))
                ui::Symbols::paint(p, ui::inUseSymbol(item.inUse), r.adjusted(1, 1, -1, -1), theme.secondary);
            else
                CustomCheckbox::paint(p, r, item.selected, false, 5, false, theme);
            return;
        }
        switch (item.state) {
        case VM::ItemState::failed:
            paintBadge(p, r, theme.dangerRed(), false);
            return;
        case VM::ItemState::done:
            paintBadge(p, r, phase == VM::Phase::finished ? greenFor(theme.dark) : theme.accent, true);
            return;
        case VM::ItemState::deleting:
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise, so the negative
            // start turns the arc clockwise. Each step is 30 degrees: step 3 starts at -3 * 30 *
            // 16 = -1440, a quarter turn. An item still marked as being removed when no run is
            // under way falls through to the empty ring of a waiting one.
            if (phase == VM::Phase::removing) {
                // A small spinning arc, 0.6 of the frame.
                const qreal side = r.width() * 0.6;
                const QRectF arc(r.center().x() - side / 2, r.center().y() - side / 2, side, side);
                p->setPen(QPen(theme.secondary, 2, Qt::SolidLine, Qt::RoundCap));
                p->drawArc(arc, -spinnerStep * 30 * 16, 270 * 16);
                return;
            }
            [[fallthrough]];
        case VM::ItemState::pending:
            p->setPen(QPen(theme.secondary, 2));
            p->setBrush(Qt::NoBrush);
            p->drawEllipse(r.adjusted(1, 1, -1, -1));
            return;
        }
    }

    const DeletionSheetViewModel& vm_;
    QListView* list_;
    ThumbnailRowLoader thumbnails_;
};

// --- the failure popover --------------------------------------------------

namespace {

// A failure because of a file in use leads with its reason: the person has
// nothing to remove by hand while a program still writes there.
QWidget* failedDeletionPopover(const QString& reason, bool inUse, std::function<void()> onOpenFinder) {
    // Made without a parent: the caller hands it to a Popover. The reason is placed in one of
    // three ways: as the main text when the file was in use, in small print below the general text
    // for other failures, and nowhere when it is empty.
    auto* w = new QWidget;
    w->setFixedWidth(320);
    auto* column = new QVBoxLayout(w);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addStretch();
    auto* icon = new QLabel(w);
    const ui::KitTheme theme = ui::KitTheme::of(w);
    const qreal dpr = w->devicePixelRatioF();
    // The pixmap is made in physical pixels, 44 by 44 at a ratio of 2, and then told its ratio, so
    // the painter below can work in 22 by 22 units and the badge stays sharp.
    QPixmap badge(QSize(22, 22) * dpr);
    badge.setDevicePixelRatio(dpr);
    badge.fill(Qt::transparent);
    {
        // The painter lives in a block of its own so that it has ended before the label is given
        // the pixmap.
        QPainter painter(&badge);
        paintBadge(&painter, QRectF(0, 0, 22, 22), theme.dangerRed(), false);
    }
    icon->setPixmap(badge);
    heading->addWidget(icon);
    auto* title = new QLabel(QObject::tr("Unable to remove this item"), w);
    title->setFont(ui::kitFont(w, 0, QFont::DemiBold));
    heading->addWidget(title);
    heading->addStretch();
    column->addLayout(heading);

    // The popover's width less its two side margins: 320 - 32 = 288. The wrapping labels are fixed
    // to it so that their height is known before the popover is placed.
    const int textWidth = 320 - 2 * 16;
    const bool reasonLeads = inUse && !reason.isEmpty();
    auto* explanation = new ui::WrappingLabel(
        reasonLeads ? reason
                    : QObject::tr("Due to system restrictions or other issues, this item could not be removed by the "
                                  "app. Please open the file manager and remove it manually."),
        w);
    explanation->setFont(ui::scaledFont(w, 12));
    explanation->setAlignment(Qt::AlignHCenter);
    QPalette pal = explanation->palette();
    pal.setColor(QPalette::WindowText, theme.secondary);
    explanation->setPalette(pal);
    explanation->fixToWidth(textWidth);
    column->addWidget(explanation);

    if (!reason.isEmpty() && !reasonLeads) {
        // What the system answered, so the person knows what to look for.
        auto* detail = new ui::WrappingLabel(reason, w);
        detail->setFont(ui::scaledFont(w, 10));
        detail->setAlignment(Qt::AlignHCenter);
        detail->setPalette(pal);
        detail->fixToWidth(textWidth);
        column->addWidget(detail);
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* open = new ui::HoverButton(HoverButtonVisualPreset::standard, QObject::tr("Open in File Manager"), w);
    open->setSymbol(QStringLiteral("folder"));
    QObject::connect(open, &QAbstractButton::clicked, w, [onOpenFinder] { onOpenFinder(); });
    buttons->addWidget(open);
    buttons->addStretch();
    column->addLayout(buttons);
    // The popover opens with the focus on its one control, named, and is
    // heard by its title around it (a popover takes its content's name).
    w->setFocusProxy(open);
    w->setAccessibleName(title->text());
    return w;
}

// The sheet's window: it closes only through the sheet's own actions, or by
// the window's close button when no removal runs.
class DeletionSheetDialog final : public QDialog {
public:
    DeletionSheetDialog(QWidget* parent, DeletionSheetView* view) : QDialog(parent, Qt::Sheet), view_(view) {}
    ~DeletionSheetDialog() override {
        // Destroyed while shown: its window is going away with the page in
        // it, and the hide that follows must reach nothing of the page.
        if (view_)
            view_->forgetPage();
    }

protected:
    // A spontaneous event comes from the window system, that is from the window's close button; a
    // close() made by the sheet arrives here as not spontaneous. The first kind is refused and
    // passed to the view, which calls close() in turn unless a removal runs.
    void closeEvent(QCloseEvent* event) override {
        if (event->spontaneous() && view_) {
            // The sheet closes itself afterwards when it allows it.
            event->ignore();
            view_->windowCloseRequested();
            return;
        }
        // QDialog::closeEvent() calls reject() on a visible dialog. The flag is up for just that
        // call, so the override of reject() below lets this one through and drops the others.
        closing_ = true;
        QDialog::closeEvent(event);
        closing_ = false;
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            // Escape is the close button's while it shows (nothing runs).
            event->accept();
            // A held Escape sends repeated presses; only the first acts. The repeats are accepted
            // all the same, so they do not travel on to a parent widget.
            if (!event->isAutoRepeat())
                ui::leaveSheetByKeyboard(this);
            return;
        }
        QDialog::keyPressEvent(event);
    }
    void reject() override {
        // Only a close the sheet itself asked for, never the dialog's own
        // Escape handling.
        if (closing_)
            QDialog::reject();
    }

private:
    // Guarded, since the view is a child with a lifetime of its own and may be destroyed before
    // the dialog.
    QPointer<DeletionSheetView> view_;
    bool closing_ = false;
};

}  // namespace

// --- the sheet -----------------------------------------------------------

DeletionSheetView::DeletionSheetView(std::shared_ptr<DeletionSheetViewModel> vm, std::function<void()> onClose,
                                     FinalizedAction onFinalized, QWidget* parent)
    : QWidget(parent), vm_(std::move(vm)), onClose_(std::move(onClose)), onFinalized_(std::move(onFinalized)) {
    setFixedSize(kSheetWidth, kSheetHeight);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 10);
    auto* x = new xButton([this] { closeFromButton(); }, this);
    x->setToolTip(tr("Close"));
    closeButton_ = x;
    QSizePolicy keep = x->sizePolicy();
    keep.setRetainSizeWhenHidden(true);  // the title stays where it is
    x->setSizePolicy(keep);
    header->addWidget(x);
    header->addStretch();
    title_ = new QLabel(this);
    title_->setFont(ui::scaledFont(this, 15, QFont::DemiBold));
    header->addWidget(title_);
    header->addStretch();
    // Balances the close button so the title sits in the middle.
    header->addSpacing(x->sizeHint().width());
    column->addLayout(header);
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, this));

    list_ = new QListView(this);
    list_->setAccessibleName(tr("Items to remove"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    // One Tab stop: Space is a click on the current row's checkbox (or its
    // failure badge), Return a click on the row.
    ui::ListKeys::forItemView(
        list_, [this](int row) { clickRow(row, RowPart::stateControl); },
        [this](int row) { clickRow(row, RowPart::block); });
    // Without tracking, the viewport gets move events only while a mouse button is down, and no
    // row would show its hover.
    list_->setMouseTracking(true);
    // Lets the list measure one row and use its height for all. Otherwise every layout would ask
    // for the size of each item, which a long list would make felt.
    list_->setUniformItemSizes(true);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The rows sit on the sheet's own background.
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    model_ = new DeletionRowModel(*vm_, list_);
    delegate_ = new DeletionRowDelegate(*vm_, list_);
    list_->setModel(model_);
    // The list does not take ownership of a delegate or a model; both live as long as the list
    // because they were created as its children.
    list_->setItemDelegate(delegate_);
    list_->viewport()->installEventFilter(this);
    column->addWidget(list_, 1);

    auto* lower = new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, this);
    column->addWidget(lower);
    column->addSpacing(10);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    trashChoice_ = new QWidget(this);
    auto* choiceRow = new QHBoxLayout(trashChoice_);
    choiceRow->setContentsMargins(0, 0, 0, 0);
    choiceRow->setSpacing(6);
    // The box states the opposite of the view model's flag: ticked means moving to the Trash, so
    // permanentlyDelete is false. The same inversion stands in the isOnChanged handler below and
    // in refreshChrome(), and the three must be changed together.
    trashBox_ = new CustomCheckbox(!vm_->permanentlyDelete(), false, 14, 4, false, trashChoice_);
    trashBox_->setAccessibleName(tr("Move to Trash instead"));
    choiceRow->addWidget(trashBox_);
    auto* choiceLabel = secondaryLabel(tr("Move to Trash instead"), ui::scaledFont(this, 12), trashChoice_);
    // A plain label takes no clicks, so eventFilter() catches them and passes them to the box. It
    // finds the label by the object name set below; renaming one without the other makes the text
    // dead to the mouse.
    choiceLabel->installEventFilter(this);
    choiceLabel->setObjectName(QStringLiteral("trashChoiceLabel"));
    choiceRow->addWidget(choiceLabel);
    connect(trashBox_, &CustomCheckbox::isOnChanged, this, [this](bool on) { vm_->setPermanentlyDelete(!on); });
    footer->addWidget(trashChoice_);
    footer->addStretch();
    summary_ = secondaryLabel(QString(), ui::scaledFont(this, 12), this);
    footer->addWidget(summary_);
    footer->addStretch();
    actionButton_ = new ui::HoverButton(HoverButtonVisualPreset::danger, tr("Delete"), this);
    connect(actionButton_, &QAbstractButton::clicked, this, [this] { triggerActionButton(); });
    footer->addWidget(actionButton_);
    column->addLayout(footer);

    // Return and the keypad's Enter are separate keys to Qt, hence two shortcuts. They work
    // wherever the focus is within the sheet, but act only once the run is finished: in review
    // Return must not start a removal, and during a run it must not cancel it.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* shortcut = new QShortcut(key, this);
        shortcut->setContext(Qt::WidgetWithChildrenShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (vm_->phase() == VM::Phase::finished)
                triggerActionButton();
        });
    }

    // A run's changes are drawn once a frame: a repaint pace, not a timed rule.
    runRefresh_ = new QTimer(this);
    runRefresh_->setSingleShot(true);
    runRefresh_->setInterval(16);
    connect(runRefresh_, &QTimer::timeout, this, [this] {
        list_->viewport()->update();
        refreshChrome();
        updateSpinner();
    });

    spinner_ = new QTimer(this);
    spinner_->setInterval(80);
    connect(spinner_, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees make a full circle, so the count wraps without a jump. At 80
        // ms a step one turn takes 960 ms.
        delegate_->spinnerStep = (delegate_->spinnerStep + 1) % 12;
        list_->viewport()->update();
    });

    // Each connection has this or a child of it as its context, so Qt drops them with the sheet
    // even when the shared view model lives on.
    DeletionSheetViewModel* model = vm_.get();
    connect(model, &VM::phaseChanged, this, &DeletionSheetView::onPhaseChanged);
    connect(model, &VM::itemsReset, this, [this] { resort(); });
    connect(model, &VM::itemChanged, this, &DeletionSheetView::onItemChanged);
    connect(model, &VM::itemsChanged, this, &DeletionSheetView::onItemsChanged);
    connect(model, &VM::flagsChanged, this, &DeletionSheetView::refreshChrome);
    // The review's reading brings icons and marks but no new order, so drawing the rows again is
    // enough.
    connect(model, &VM::reviewRead, list_->viewport(), qOverload<>(&QWidget::update));
    // In review, sizes that have just arrived may change the order the rows are shown in; later on
    // only the texts and the button are brought up to date.
    connect(model, &VM::sizesMeasured, this, [this] {
        if (vm_->phase() == VM::Phase::review)
            resort();
        else
            refreshChrome();
    });
    // No signal has been received for what the view model already holds, so the first state is
    // fetched by hand. This also serves a view model that is past its review when the sheet is
    // made.
    resort();
    refreshChrome();
    updateCheckTimer();
}

DeletionSheetView::~DeletionSheetView() {
    checkTimer_.cancel();
    if (popover_)
        popover_->deleteLater();
}

// The dialog deletes itself when it closes, and the view with it as its child. A caller that keeps
// the returned pointer has to guard it, for instance with a QPointer.
QDialog* DeletionSheetView::present(QWidget* parent, std::shared_ptr<DeletionSheetViewModel> vm,
                                   std::function<void()> onClose, FinalizedAction onFinalized) {
    auto* view = new DeletionSheetView(std::move(vm), std::move(onClose), std::move(onFinalized));
    auto* dialog = new DeletionSheetDialog(parent ? parent->window() : nullptr, view);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    view->setParent(dialog);
    // The constructor's own call ran before the view had a dialog for a parent, so it could not
    // set the sheet's accessible name and description. This one, before the sheet is shown, does.
    view->refreshChrome();
    ui::presentInWindow(parent, dialog);
    return dialog;
}

QAbstractButton* DeletionSheetView::closeButton() const { return closeButton_; }

// In the viewport's coordinates, as mouse positions are, and for the present scroll position. The
// rectangle is rounded outwards to whole pixels.
QRect DeletionSheetView::rowPartRect(int row, RowPart part) const {
    const RowGeometry g = rowGeometry(list_->visualRect(model_->index(row)), RowFonts(list_));
    switch (part) {
    case RowPart::stateControl:
        return g.state.toAlignedRect();
    case RowPart::reveal:
        return g.reveal.toAlignedRect();
    case RowPart::block:
        return g.block.toAlignedRect();
    }
    return {};
}

QString DeletionSheetView::titleText() const { return title_->text(); }

QString DeletionSheetView::summaryLabelText() const { return summary_->text(); }

QList<int> DeletionSheetView::sortedIndexes(const DeletionSheetViewModel& vm) {
    return VM::orderOf(vm.sortKeys(), vm.phase() == VM::Phase::finished);
}

// First in the view model's own list, which need not be the topmost failed row on screen, as the
// rows are shown in displayOrder().
std::optional<QUuid> DeletionSheetView::firstFailedID(const DeletionSheetViewModel& vm) {
    for (const VM::Item& item : vm.items()) {
        if (item.state == VM::ItemState::failed)
            return item.id;
    }
    return std::nullopt;
}

// The popover points at a place in the list, and after a new order another item may sit there, so
// it is closed first. For the same reason the hovered row is forgotten; the next mouse move finds
// it again.
void DeletionSheetView::resort() {
    if (popover_)
        popover_->close();
    // The model keeps its order as the items change (made on its worker for
    // a long list): nothing is sorted here. A run that keeps every item
    // keeps the order too: the rows are drawn again, not laid out again.
    if (vm_->displayOrder() != model_->order())
        model_->setOrder(vm_->displayOrder());
    else
        list_->viewport()->update();
    hoveredRow_ = -1;
    delegate_->hoveredRow = -1;
    refreshChrome();
}

// Sets every text, button and visibility from the view model's state and keeps nothing between
// calls, so it may be called at any time and as often as needed. A new piece of the header or
// footer that depends on the phase belongs here.
void DeletionSheetView::refreshChrome() {
    const VM::Phase phase = vm_->phase();
    title_->setText(vm_->phaseTitle());
    summary_->setText(vm_->summaryText());
    // Heard by its title and the module whose items it removes, with what
    // is chosen.
    if (auto* dialog = qobject_cast<QDialog*>(parentWidget())) {
        ui::nameSheet(dialog, vm_->phaseTitle(), vm_->module().title());
        // Compared before it is set, since this runs about once a frame during a removal and a
        // screen reader should not be sent a change that is none.
        if (dialog->accessibleDescription() != vm_->summaryText())
            dialog->setAccessibleDescription(vm_->summaryText());
    }
    closeButton_->setVisible(vm_->showCloseButton());
    trashChoice_->setVisible(vm_->offersTrashChoice());
    trashBox_->setOn(!vm_->permanentlyDelete());
    switch (phase) {
    case VM::Phase::review:
        actionButton_->setPreset(HoverButtonVisualPreset::danger);
        actionButton_->setText(tr("Delete"));
        actionButton_->setSymbol(vm_->permanentlyDelete() ? QStringLiteral("trash.slash") : QStringLiteral("trash"));
        // triggerActionButton() makes the same test before it starts a run. The two must stay
        // alike, or the button looks usable and does nothing.
        actionButton_->setEnabled(vm_->countedTotals().first > 0);
        break;
    case VM::Phase::removing:
        actionButton_->setPreset(HoverButtonVisualPreset::filledGray);
        actionButton_->setText(CancelButton::defaultTitle());
        actionButton_->setSymbol(QString());
        // Once a cancel is asked for, the button stays disabled until the phase changes, so it
        // cannot be asked for twice.
        actionButton_->setEnabled(!vm_->isCancelling());
        break;
    case VM::Phase::finished:
        actionButton_->setPreset(HoverButtonVisualPreset::ok);
        actionButton_->setText(DoneButton::defaultTitle());
        actionButton_->setSymbol(QString());
        actionButton_->setEnabled(true);
        break;
    }
    // Delete is never where the sheet opens, nor Return's.
    ui::markDestructive(actionButton_, phase == VM::Phase::review);
    // Done says what the run came to whenever the focus reaches it.
    if (const QString outcome = vm_->outcomeText(); actionButton_->accessibleDescription() != outcome)
        actionButton_->setAccessibleDescription(outcome);
    // The captions differ in width, so the footer is told to measure the button again.
    actionButton_->updateGeometry();
}

// A frame still waiting from the run is dropped, as resort() repaints everything now. resort()
// also closes an open popover, so it has to come before the failure popover below is shown and not
// after it.
void DeletionSheetView::onPhaseChanged() {
    runRefresh_->stop();
    resort();
    updateCheckTimer();
    updateSpinner();
    if (vm_->phase() != VM::Phase::finished)
        return;
    // Only the first failed item of the model's list opens its popover by
    // itself, once.
    const std::optional<QUuid> first = firstFailedID(*vm_);
    if (!first || autoShownFailed_.contains(*first)) {
        tellOutcome();
        return;
    }
    // Noted before the popover opens, so another change to the finished phase with the same first
    // failure does not open it again.
    autoShownFailed_.insert(*first);
    // Put off to the next turn of the event loop, when the slots for this phase change have run
    // and the list has its new rows to anchor to. The id is captured, not an index, since the
    // order may change meanwhile, and the timer is dropped if the sheet is destroyed first.
    QTimer::singleShot(0, this, [this, id = *first] {
        if (isVisible())
            showFailurePopover(id);
        // After the popover's control is told as the focus: what a screen
        // reader says of a new focus cuts short what it was saying.
        tellOutcome();
    });
}

void DeletionSheetView::tellOutcome() {
    if (outcomeTold_)
        return;
    // Set before the focus moves and the text is spoken, so a phase change set off by either
    // cannot have the outcome told twice.
    outcomeTold_ = true;
    // The phase button, now Done, reads the line (refreshChrome); the
    // focus sits on it unless a failure's popover holds it.
    if (!(popover_ && popover_->isVisible()) && isVisible() && actionButton_->focusPolicy() != Qt::NoFocus &&
        focusWidget() != actionButton_)
        actionButton_->setFocus(Qt::OtherFocusReason);
    ui::announce(this, vm_->outcomeText());
}

// After the run this is also how a failed item found to be gone reaches the screen: its state is
// no longer failed, the order changes with it, and resort() moves the row. When it was the last
// one to check, updateCheckTimer() ends the ticking.
void DeletionSheetView::onItemChanged(int index) {
    if (vm_->phase() == VM::Phase::removing) {
        // Two changes an item while a run goes through the list: drawn once
        // a frame, not once a change.
        scheduleRunRefresh();
        return;
    }
    // After the run the order changes only with a state; otherwise only
    // the row is drawn again.
    if (vm_->phase() == VM::Phase::finished && vm_->items().value(index).state != VM::ItemState::failed &&
        vm_->displayOrder() != model_->order())
        resort();
    else
        model_->refreshItem(index);
    refreshChrome();
    updateSpinner();
    if (!vm_->hasFailedItemsToCheck())
        updateCheckTimer();
}

void DeletionSheetView::onItemsChanged() {
    if (vm_->phase() == VM::Phase::removing) {
        scheduleRunRefresh();
        return;
    }
    // A long list's new order comes apart from its sizes, made on a worker.
    if (vm_->displayOrder() != model_->order())
        resort();
    else
        list_->viewport()->update();
    refreshChrome();
    updateSpinner();
    if (!vm_->hasFailedItemsToCheck())
        updateCheckTimer();
}

// A timer already running is left alone. Starting it again would push its end back by 16 ms with
// each change, and a run whose changes come faster than that would not be drawn until it paused.
// As it is, 200 changes within one interval cost one repaint.
void DeletionSheetView::scheduleRunRefresh() {
    if (!runRefresh_->isActive())
        runRefresh_->start();
}

// Turns only while an item is being removed and the system allows animations. A running timer is
// not started again, which would begin its 80 ms anew and make the arc stutter when calls come
// often.
void DeletionSheetView::updateSpinner() {
    const bool spinning = vm_->phase() == VM::Phase::removing && ui::animationsEnabled() && vm_->isRemovingAnItem();
    if (spinning && !spinner_->isActive())
        spinner_->start();
    else if (!spinning)
        spinner_->stop();
}

// Brings the ticking in line with the present state, so it can be called after any change. It runs
// only after the run and only while failed items are left to check; a chain already going is kept,
// so there are never two.
void DeletionSheetView::updateCheckTimer() {
    if (vm_->phase() != VM::Phase::finished || !vm_->hasFailedItemsToCheck()) {
        checkTimer_.cancel();
        checkTimer_ = platform::Cancellable();
        return;
    }
    if (!isCheckTimerRunning())
        scheduleTick();
}

// Each tick arms the next one only after its own recheck has been made, so a slow recheck delays
// the next tick and does not let ticks pile up.
void DeletionSheetView::scheduleTick() {
    checkTimer_ = platform::MainThread::after(1.0, this, [this] {
        vm_->recheckFailedItems();
        if (vm_->hasFailedItemsToCheck())
            scheduleTick();
        else
            checkTimer_ = platform::Cancellable();
    });
}

// One button, three meanings: start, cancel, close. It acts on the phase of the moment and not on
// the caption, which also serves the Return shortcut.
void DeletionSheetView::triggerActionButton() {
    switch (vm_->phase()) {
    case VM::Phase::review:
        if (vm_->countedTotals().first > 0)
            vm_->startDeletion();
        break;
    case VM::Phase::removing:
        vm_->cancelDeletion();
        break;
    case VM::Phase::finished:
        closeFromButton();
        break;
    }
}

// Refused during a run, so the sheet cannot vanish with a removal under way, and after a first
// close, as closing_ is not lowered again. The order matters: the done items are handed over
// first, then onClose_ runs, and the dialog is closed last.
void DeletionSheetView::closeFromButton() {
    if (vm_->phase() == VM::Phase::removing || closing_)
        return;
    closing_ = true;
    if (vm_->phase() == VM::Phase::finished)
        finalize();
    // onClose_ is the page's code and may destroy the sheet. No member is touched after it until
    // the guard shows that the sheet still exists.
    QPointer<DeletionSheetView> self(this);
    if (onClose_)
        onClose_();
    if (!self)
        return;
    // The sheet's own dialog, which sits inside the page's window; never the
    // window itself.
    QWidget* w = qobject_cast<QDialog*>(parentWidget()) ? parentWidget() : window();
    if (w != this || isWindow())
        w->close();
}

bool DeletionSheetView::windowCloseRequested() {
    if (vm_->phase() == VM::Phase::removing)
        return false;
    closeFromButton();
    return true;
}

// finalize() and closeFromButton() both test their callback before calling it, so emptying them is
// all it takes: the hide that follows still runs but no longer calls out of the sheet.
void DeletionSheetView::forgetPage() {
    onClose_ = nullptr;
    onFinalized_ = nullptr;
}

void DeletionSheetView::finalize() {
    if (onFinalized_)
        onFinalized_(vm_->doneItems());
}

void DeletionSheetView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;  // minimized, not gone
    // Nobody can see the result of a recheck while the sheet is hidden, so the ticking stops here.
    checkTimer_.cancel();
    checkTimer_ = platform::Cancellable();
    if (popover_)
        popover_->close();
    // Hidden with the window it sits in (which may be going away with the
    // page in it): the sheet is still open and finishes when it is closed.
    if (QWidget* sheet = parentWidget(); sheet && !sheet->isWindow() && !sheet->isHidden())
        return;
    // Also covers a sheet that is hidden without closeFromButton(), so a finished run's done items
    // reach the page then too.
    if (vm_->phase() == VM::Phase::finished)
        finalize();
}

// Rows take their colours and fonts from the list at each paint, so a repaint is enough to follow
// a new theme.
void DeletionSheetView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (list_ && (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange))
        list_->viewport()->update();
}

// The row is kept twice, here for handleClick() and in the delegate for paint(), and both are set
// together. The old and the new row are redrawn; -1, meaning no row, is passed over by
// refreshRow() and itemAt().
void DeletionSheetView::setHoveredRow(int row) {
    if (row == hoveredRow_)
        return;
    const int old = hoveredRow_;
    hoveredRow_ = row;
    delegate_->hoveredRow = row;
    model_->refreshRow(old);
    model_->refreshRow(row);
    const int itemIndex = model_->itemAt(row);
    // Pointing at a failed item has it checked at once, without waiting for the next tick, as the
    // person may just have removed it by hand.
    if (itemIndex >= 0 && vm_->items().at(itemIndex).state == VM::ItemState::failed)
        vm_->checkItemDeleted(vm_->items().at(itemIndex).id);
}

// Keys go the way of the mouse, through the middle of the part, so both follow the same rules. The
// middle of the block lies left of the magnifying glass (343 against 542 in a cell 660 wide), so
// Return does not reveal the item by accident.
void DeletionSheetView::clickRow(int row, RowPart part) {
    const QRect r = rowPartRect(row, part);
    if (!r.isEmpty())
        handleClick(r.center());
}

void DeletionSheetView::handleClick(const QPoint& pos) {
    const QModelIndex index = list_->indexAt(pos);
    const int itemIndex = model_->itemAt(index.row());
    if (itemIndex < 0)
        return;
    // A copy, since toggleItem() and the other calls below can change the view model's list, which
    // a reference into it might not survive.
    const VM::Item item = vm_->items().at(itemIndex);
    const RowGeometry g = rowGeometry(list_->visualRect(index), RowFonts(list_));
    // Tested from the most specific part to the widest. In review the state area is the checkbox;
    // afterwards it reacts only on a failed item, and its click ends here without reaching the
    // block.
    if (g.state.contains(pos)) {
        if (vm_->phase() == VM::Phase::review)
            vm_->toggleItem(item.id);
        else if (item.state == VM::ItemState::failed)
            showFailurePopover(item.id);
        return;
    }
    // The hovered row is asked for as well, because the glass is drawn only there; a click at that
    // place in another row belongs to the block.
    if (g.reveal.contains(pos) && index.row() == hoveredRow_ && showsReveal(vm_->phase(), item)) {
        vm_->revealItem(item.id);
        return;
    }
    if (g.block.contains(pos))
        vm_->toggleItem(item.id);
}

// Takes an id because the call may come a turn of the event loop after the item was picked. The
// search finds its present place, and an item that is gone ends the call quietly.
void DeletionSheetView::showFailurePopover(const QUuid& itemID) {
    const int itemIndex = [&] {
        for (int i = 0; i < vm_->items().size(); ++i) {
            if (vm_->items().at(i).id == itemID)
                return i;
        }
        return -1;
    }();
    if (itemIndex < 0)
        return;
    const int row = model_->rowOf(itemIndex);
    if (row < 0)
        return;
    const QModelIndex index = model_->index(row);
    // Scrolled first, because visualRect() below gives the row's place for the present scroll
    // position; measured before, the popover would point at where the row had been.
    list_->scrollTo(index);
    if (popover_)
        popover_->close();
    const VM::Item& item = vm_->items().at(itemIndex);
    // Held weakly, so an open popover does not keep the view model alive; once that is gone, the
    // button does nothing.
    std::weak_ptr<DeletionSheetViewModel> weak = vm_;
    auto* content = failedDeletionPopover(item.failureReason, item.failedInUse, [weak, itemID] {
        if (auto vm = weak.lock())
            vm->revealItem(itemID);
    });
    popover_ = new ui::Popover(content, ui::Popover::ArrowEdge::None, this);
    connect(popover_, &ui::Popover::closed, popover_, &QObject::deleteLater);
    const RowGeometry g = rowGeometry(list_->visualRect(index), RowFonts(list_));
    popover_->showFor(list_->viewport(), g.state.toAlignedRect());
    // Comes last, since the check may find the item gone and lead to a resort(), which closes the
    // popover and can change the item referred to above.
    vm_->checkItemDeleted(itemID);
}

bool DeletionSheetView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == list_->viewport()) {
        switch (event->type()) {
        case QEvent::MouseMove:
            // Between or below the rows indexAt() gives an invalid index, whose row is -1, so the
            // hover ends there as it does on Leave.
            setHoveredRow(list_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint()).row());
            break;
        case QEvent::Leave:
            setHoveredRow(-1);
            break;
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() == Qt::LeftButton)
                handleClick(mouse->position().toPoint());
            // The release is kept from the list, whose own handling could toggle the checkable row
            // a second time. Moves and presses are passed on.
            return true;
        }
        default:
            break;
        }
    } else if (watched->objectName() == QLatin1String("trashChoiceLabel") &&
               event->type() == QEvent::MouseButtonRelease) {
        // Goes through the box's own click, so its signal tells the view model just as if the box
        // had been pressed.
        trashBox_->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// Nothing is shown when there is nothing to report. The recovery works on a detached job, and only
// the message box is made on the GUI thread.
void DeletionSheetView::recoverSetAsideItems(QWidget* window) {
    const QPointer<QWidget> target(window);
    platform::runDetached([target] {
        const QList<ItemRemoval::SetAside> told = ItemRemoval::recoverSetAside();
        if (told.isEmpty())
            return;
        QStringList lines;
        for (const ItemRemoval::SetAside& s : told) {
            // Splits the raw bytes at the last slash, before any decoding. "/a/b/x" gives slash 4,
            // the name "x" and the folder "/a/b"; "/x" gives slash 0, for which left(0) would be
            // empty, so the folder is written as "/".
            const qsizetype slash = s.path.lastIndexOf('/');
            lines << (s.folderMoved
                          ? QStringLiteral("\u201c%1\u201d is now \u201c%2\u201d in the folder that was at "
                                           "\u201c%3\u201d, which has been moved or replaced since")
                                .arg(QFile::decodeName(s.ownPath), QFile::decodeName(s.path.mid(slash + 1)),
                                     QFile::decodeName(slash > 0 ? s.path.left(slash) : QByteArray("/")))
                          : QStringLiteral("\u201c%1\u201d is now \u201c%2\u201d")
                                .arg(QFile::decodeName(s.ownPath), QFile::decodeName(s.path)));
        }
        // The window may have been closed while the job ran, so the guarded pointer is tested
        // again on the GUI thread, where windows are destroyed.
        platform::MainThread::post(target, [target, lines] {
            if (!target)
                return;
            auto* box = new QMessageBox(QMessageBox::Information,
                                        QStringLiteral("Items left aside by an interrupted removal"), QString(),
                                        QMessageBox::Ok, target->window());
            // Set as plain text, since file names may hold characters that a message box would
            // otherwise take for markup.
            ui::setPlainTexts(box, QStringLiteral("A removal was cut short before it finished. These items were "
                                                  "left in place under another name, since their own names "
                                                  "are taken now or their folders moved:\n\n") +
                                       lines.join(QLatin1Char('\n')));
            box->setAttribute(Qt::WA_DeleteOnClose);
            // open() returns at once and does not block the caller, so the box has to free itself
            // when it is closed, which the attribute above sees to.
            box->open();
        });
    });
}
