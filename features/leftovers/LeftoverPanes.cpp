/*
 * Shows the leftover groups in one list and the files of the focused group in another, both
 * drawing their rows by hand from the state of one shared LeftoversVM. Clicks and the hover
 * buttons call the VM, and its signals come back to reload rows, repaint or switch the detail
 * pane, so the views hold no selection or focus of their own. Both lists remember the hovered row
 * by id and move real button widgets onto it, so painting, hit tests and button placement have to
 * agree on the same rectangles. The file list also reports files as they scroll into view, which
 * asks the VM for their sizes.
 */
#include "features/leftovers/LeftoverPanes.h"

#include "platform/Workspace.h"
#include "ui/Checkbox.h"
#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/PlainText.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"
#include "ui/ThumbnailView.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Sides in pixels. kBox serves both the painted checkbox and its hit test; kButton also sets the
// least height of a file row's name line, so that the hover buttons fit in it.
constexpr int kBox = 18;
constexpr int kButton = 22;

// The families are tried in order and the style hint covers a system that has none of them.
// Without a widget the default font's size is used, unscaled.
QFont monospaced(const QWidget* widget, qreal points) {
    QFont f = widget ? ui::scaledFont(widget, points) : QFont();
    f.setStyleHint(QFont::Monospace);
    f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"), QStringLiteral("monospace")});
    return f;
}

// A one-line label that cuts its text at the end to the width it gets.
class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }
    void setFullText(const QString& text) {
        full_ = text;
        relayout();
    }
    // A width of 1 lets a layout squeeze the label below its text. With QLabel's own hint the text
    // would hold the label open and there would be nothing to cut.
    QSize minimumSizeHint() const override { return QSize(1, QLabel::minimumSizeHint().height()); }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        relayout();
    }

private:
    // Runs for a new text and for each resize, starting from full_ so that a label that grows gets
    // its lost characters back. The tooltip appears when the text was really cut; line breaks
    // flattened by singleLine do not count as a cut.
    void relayout() {
        const QString shown = fontMetrics().elidedText(singleLine(full_), Qt::ElideRight, width());
        setText(shown);
        setToolTip(shown == singleLine(full_) ? QString() : ui::plainToolTip(full_));
    }
    QString full_;
};

// --- group rows ----------------------------------------------------------------------

class GroupRowDelegate final : public QStyledItemDelegate {
public:
    GroupRowDelegate(LeftoverGroupListView* view, LeftoverGroupListModel* model)
        : QStyledItemDelegate(view), view_(view), model_(model) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        const QFontMetrics body(view_ ? ui::scaledFont(view_, 13) : option.font);
        // The paddings add 24 to the text height, so 44 holds up to a 20 pixel font line: 17 gives
        // 41 and stays at 44, while 24 gives 48.
        return QSize(280, std::max(44, body.height() + 2 * 6 + 2 * 2 + 8));
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (const LeftoverGroup* group = model_->at(index.row()))
            paintRow(p, option, group);
    }

    // Kept apart from paint() so that a group that is in no model row, such as the sample, can be
    // painted too.
    void paintRow(QPainter* p, const QStyleOptionViewItem& option, const LeftoverGroup* group) const {
        const LeftoversVM* vm = model_->vm();
        const ui::KitTheme theme = ui::KitTheme::of(option.palette);
        const bool hovering = view_->hoverGroupID() == group->id;
        const auto state = vm->groupSelectionState(*group);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        CustomCheckbox::paint(p, LeftoverGroupListView::checkboxRect(option.rect), state.any, state.mixed, 4, false, theme);
        const QRect content = LeftoverGroupListView::contentRect(option.rect);
        HoverHighlight{vm->focusedGroupID() == group->id, false, 8}.paint(p, QRectF(content), theme, hovering);
        const QRect inner = content.adjusted(8, 0, -8, 0);
        const QRect symbol(inner.left(), inner.center().y() - 13, 28, 28);
        ui::Symbols::paint(p, QStringLiteral("xmark.bin"), QRectF(symbol).adjusted(4, 4, -4, -4), theme.secondary);

        const QFont mono = monospaced(view_, 12);
        const QString sizeText = formatByteCount(vm->groupSize(*group));
        const int sizeWidth = QFontMetrics(mono).horizontalAdvance(sizeText);
        p->setFont(mono);
        p->setPen(theme.secondary);
        // Two pixels wider than the measured text, so rounding does not clip it; the rectangle
        // still ends exactly at inner.right().
        p->drawText(QRect(inner.right() - sizeWidth - 1, inner.top(), sizeWidth + 2, inner.height()),
                    Qt::AlignRight | Qt::AlignVCenter, sizeText);

        const QFont body = ui::scaledFont(view_, 13);
        int nameRight = inner.right() - sizeWidth - 8;
        // While hovered, the name stops 6 pixels before the ignore button. ignoreRect gets the
        // same text width here as in placeRowButtons, which keeps the gap and the real button in
        // step.
        if (hovering)
            nameRight = LeftoverGroupListView::ignoreRect(option.rect, sizeWidth).left() - 6;
        // The name starts 8 clear pixels after the symbol, since QRect's right() is the last pixel
        // inside it. In a very narrow row the width stops at 0 instead of going negative.
        const QRect nameRect(symbol.right() + 9, inner.top(), std::max(0, nameRight - symbol.right() - 9), inner.height());
        p->setFont(body);
        p->setPen(theme.primary);
        p->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(body).elidedText(singleLine(group->appName), Qt::ElideRight, nameRect.width()));
        p->restore();
    }

private:
    LeftoverGroupListView* view_;
    LeftoverGroupListModel* model_;
};

// --- file rows -------------------------------------------------------------------------

struct FileRowLayout {
    QRectF box;
    QRect content, thumbnail, text, size;
    // Splits a row from both ends: box and thumbnail from the left, size text from the right, and
    // the name column takes what remains. A row at 0,0 of 400 by 60 with a size width of 60 gives
    // content from x 28 to 399, thumbnail 34 to 61, size 334 to 393 and text 70 to 323.
    explicit FileRowLayout(const QRect& row, int sizeWidth) {
        box = QRectF(row.left() + 2, row.center().y() + 0.5 - kBox / 2.0, kBox, kBox);
        const int left = int(box.right()) + 8;
        content = QRect(left, row.top() + 2, row.right() - left + 1, row.height() - 4);
        const QRect inner = content.adjusted(6, 4, -6, -4);
        thumbnail = QRect(inner.left(), inner.center().y() - 14, 28, 28);
        size = QRect(inner.right() - sizeWidth + 1, inner.top(), sizeWidth, inner.height());
        text = QRect(thumbnail.right() + 9, inner.top(), std::max(0, size.left() - 10 - thumbnail.right() - 9), inner.height());
    }
};

// Paints a file row in three lines (name, reason, path) and tells the view where that row's
// buttons go. paintRow and buttonRects repeat the same block and top sums, so a change to one
// needs the same change in the other.
class FileRowDelegate final : public QStyledItemDelegate {
public:
    FileRowDelegate(LeftoverFileListView* view, LeftoverFileListModel* model)
        : QStyledItemDelegate(view), view_(view), model_(model) {}

    static int nameHeight(const QWidget* w) { return QFontMetrics(ui::scaledFont(w, 13)).height(); }
    static int smallHeight(const QWidget* w) { return QFontMetrics(ui::scaledFont(w, 10)).height(); }

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        // The name line is at least as tall as a button, so hovering does not change the row
        // height. With a name height of 18 and small lines of 13 the block is 22 + 2 + 26 = 50 and
        // the row 66.
        const int block = std::max({nameHeight(view_), kButton}) + 2 + 2 * smallHeight(view_);
        return QSize(400, std::max(40, block + 8 + 4 + 4));
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (const LeftoverItem* item = model_->at(index.row()))
            paintRow(p, option, item, true);
    }

    // With thumbnail false the loader is not asked at all, which suits a sample whose path is made
    // up.
    void paintRow(QPainter* p, const QStyleOptionViewItem& option, const LeftoverItem* item, bool thumbnail) const {
        const LeftoversVM* vm = model_->vm();
        const ui::KitTheme theme = ui::KitTheme::of(option.palette);
        const bool hovering = view_->hoveredItemID() == item->id;
        const QFont mono = monospaced(view_, 12);
        const QString sizeText = formatByteCount(vm->itemSize(*item));
        // The 2 extra pixels keep the right-aligned size from being clipped; buttonRects adds the
        // same 2, or its text column would differ from the painted one.
        const FileRowLayout l(option.rect, QFontMetrics(mono).horizontalAdvance(sizeText) + 2);
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        CustomCheckbox::paint(p, l.box, vm->selectedURLs().contains(item->url), false, 4, false, theme);
        HoverHighlight{false, false, 8}.paint(p, QRectF(l.content), theme, hovering);
        // A null image leaves the square empty. The view repaints on the loader's rowChanged, and
        // this call then gets another chance to find the picture.
        const QImage thumb = thumbnail ? view_->thumbnails()->imageFor(item->id.toString(), item->url.displayPath()) : QImage();
        if (!thumb.isNull())
            ThumbnailView::paint(*p, QRectF(l.thumbnail), thumb, ThumbnailView::Mode::fit, 6);

        const QFont body = ui::scaledFont(view_, 13);
        const QFont small = ui::scaledFont(view_, 10);
        const int nameLine = std::max(nameHeight(view_), kButton);
        const int block = nameLine + 2 + 2 * smallHeight(view_);
        // Centres the three lines as one block, so a row taller than the block gets its spare
        // space above and below.
        const int top = l.text.center().y() - block / 2 + 1;
        // Hovering takes 2 * (22 + 4) = 52 pixels off the name for the two buttons, so a long name
        // is cut shorter while the pointer is on its row.
        QRect name(l.text.left(), top, l.text.width(), nameLine);
        if (hovering)
            name.setRight(name.right() - 2 * (kButton + 4));
        p->setFont(body);
        p->setPen(theme.primary);
        const QString fileName = singleLine(QFile::decodeName(item->url.lastPathComponent()));
        const QString shown = QFontMetrics(body).elidedText(fileName, Qt::ElideRight, name.width());
        p->drawText(name, Qt::AlignLeft | Qt::AlignVCenter, shown);
        p->setFont(small);
        p->setPen(theme.secondary);
        const QFontMetrics sm(small);
        // bottom() is the last pixel inside the rectangle, so adding 3 leaves the gap of 2 that
        // the block height counts. The path below adds 1 and follows without a gap.
        const QRect reason(l.text.left(), name.bottom() + 3, l.text.width(), smallHeight(view_));
        p->drawText(reason, Qt::AlignLeft | Qt::AlignVCenter, sm.elidedText(item->reason, Qt::ElideRight, reason.width()));
        const QRect path(l.text.left(), reason.bottom() + 1, l.text.width(), smallHeight(view_));
        p->drawText(path, Qt::AlignLeft | Qt::AlignVCenter,
                    pathForRow(item->url.displayPath(), sm, path.width()));
        p->setFont(mono);
        p->drawText(l.size, Qt::AlignRight | Qt::AlignVCenter, sizeText);
        p->restore();
    }

    // Where the reveal and ignore buttons of a hovered row sit: right after
    // the name as painted.
    std::pair<QRect, QRect> buttonRects(const QRect& row, const LeftoverItem& item) const {
        const QFont mono = monospaced(view_, 12);
        const FileRowLayout l(row, QFontMetrics(mono).horizontalAdvance(formatByteCount(model_->vm()->itemSize(item))) + 2);
        const int nameLine = std::max(nameHeight(view_), kButton);
        const int block = nameLine + 2 + 2 * smallHeight(view_);
        const int top = l.text.center().y() - block / 2 + 1;
        const QFont body = ui::scaledFont(view_, 13);
        // The same 52 pixels that paintRow takes off a hovered name. With text from x 70 to 323, a
        // name 100 wide puts the buttons at 174 and 200; a name of 300 is capped at 202, which
        // puts them at 276 and 302, the last one ending at 323.
        const int maxName = std::max(0, l.text.width() - 2 * (kButton + 4));
        const int nameWidth = std::min(QFontMetrics(body).horizontalAdvance(QFile::decodeName(item.url.lastPathComponent())), maxName);
        const QRect reveal(l.text.left() + nameWidth + 4, top + (nameLine - kButton) / 2, kButton, kButton);
        return {reveal, reveal.translated(kButton + 4, 0)};
    }

private:
    LeftoverFileListView* view_;
    LeftoverFileListModel* model_;
};

// Wide enough for the whole sample text in every font of a row.
constexpr int kSampleWidth = 1800;

// Letters, digits and signs the rows' texts are mostly made of.
QString sampleText() {
    QString text;
    // The visible ASCII characters without the space, then the upper part of Latin-1 with its
    // accented letters: 94 + 64 = 158 characters.
    for (char16_t c = 0x21; c < 0x7f; ++c)
        text += QChar(c);
    for (char16_t c = 0xc0; c < 0x100; ++c)
        text += QChar(c);
    return text;
}

// Paints one row into a throw-away image the way the list will: the fonts'
// first loading and the glyphs of the usual characters are then paid while
// the scan runs, not in the first paint of the results.
template <class Paint>
void paintSampleRow(QListView* view, QSize size, Paint paint) {
    // Made in device pixels and told its ratio, so that glyphs are drawn at the scale the screen
    // will ask for. At another scale the cached glyphs would be of no use to the list.
    QImage image(size * view->devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(view->devicePixelRatioF());
    image.fill(Qt::transparent);
    QPainter p(&image);
    QStyleOptionViewItem option;
    // initFrom also sets the rectangle to the whole viewport, so the row's own rectangle has to be
    // set after it.
    option.initFrom(view->viewport());
    option.rect = QRect(QPoint(0, 0), size);
    paint(&p, option);
}

// Sizes stream in while the sizing runs, a thousand a turn: a list's rows
// follow a few times a second rather than being painted again on every batch.
void repaintAsSizesLand(QAbstractItemView* view, LeftoversVM* vm) {
    // A child of the view, so the timer and its connections go away with it.
    auto* repaint = new QTimer(view);
    repaint->setSingleShot(true);
    repaint->setInterval(100);
    QObject::connect(repaint, &QTimer::timeout, view->viewport(), qOverload<>(&QWidget::update));
    QObject::connect(vm, &LeftoversVM::sizesChanged, repaint, [repaint] {
        // A running timer is left alone. Restarting it on each batch would push the repaint back
        // until the stream paused; this way a steady stream still repaints about every 100 ms.
        if (!repaint->isActive())
            repaint->start();
    });
}

}  // namespace

// --- group list ----------------------------------------------------------------------

LeftoverGroupListModel::LeftoverGroupListModel(LeftoversVM* vm, QObject* parent)
    : ui::ItemRowsModel<LeftoverGroup>(parent), vm_(vm) {
    reload();
}

// The delegate paints from the group itself, so this text serves other readers of the model, such
// as accessibility tools.
QVariant LeftoverGroupListModel::data(const QModelIndex& index, int role) const {
    const LeftoverGroup* g = at(index.row());
    if (g && (role == Qt::DisplayRole || role == Qt::AccessibleTextRole))
        return g->appName;
    return {};
}

LeftoverGroupListView::LeftoverGroupListView(LeftoversVM* vm, QWidget* parent)
    : ui::HoverRowListView(parent), vm_(vm), model_(new LeftoverGroupListModel(vm, this)) {
    setObjectName(QStringLiteral("leftoverGroups"));
    setModel(model_);
    setItemDelegate(new GroupRowDelegate(this, model_));
    setViewportMargins(8, 8, 8, 8);
    setAccessibleName(tr("Leftover groups"));
    // A child of the viewport, so that its geometry uses the same coordinates as visualRect and
    // the mouse positions.
    ignore_ = new IgnoreButton(true, {}, viewport());
    ignore_->hide();
    connect(vm_, &LeftoversVM::shownChanged, this, [this] {
        // The rows must be reloaded first: the button is placed by looking up the hovered group's
        // row in the new list.
        model_->reload();
        placeRowButtons();
    });
    // Selection and focus are read from the VM during painting, so a repaint is enough and the
    // rows stay as they are.
    for (auto signal : {&LeftoversVM::selectionChanged, &LeftoversVM::focusChanged})
        connect(vm_, signal, viewport(), qOverload<>(&QWidget::update));
    repaintAsSizesLand(this, vm_);
}

// Call this before the first results are shown. The cast holds because the constructor installs a
// GroupRowDelegate; setting another delegate type on this view would break it.
void LeftoverGroupListView::paintSampleRowAhead() {
    LeftoverGroup sample;
    sample.appName = sampleText();
    const auto* delegate = static_cast<GroupRowDelegate*>(itemDelegate());
    paintSampleRow(this, QSize(kSampleWidth, delegate->sizeHint(QStyleOptionViewItem(), QModelIndex()).height()),
                   [&](QPainter* p, const QStyleOptionViewItem& option) { delegate->paintRow(p, option, &sample); });
}

// The half pixel aims at the middle of the centre pixel. The rectangle is used for painting and
// for clicks, so moving it moves both.
QRectF LeftoverGroupListView::checkboxRect(const QRect& row) {
    return QRectF(row.left() + 8, row.center().y() + 0.5 - kBox / 2.0, kBox, kBox);
}

// The part of the row that takes hover and focus clicks, beginning 8 pixels after the box. A row
// at 0,0 of 280 by 44 gives x from 34 to 275 and y from 2 to 41.
QRect LeftoverGroupListView::contentRect(const QRect& row) {
    const int left = row.left() + 8 + kBox + 8;
    return QRect(left, row.top() + 2, row.right() - 4 - left + 1, row.height() - 4);
}

// sizeTextWidth must be measured in the font paintRow uses for the size. In a 280 by 44 row with a
// size text of 60, inner ends at 267 and the button covers x from 177 to 198.
QRect LeftoverGroupListView::ignoreRect(const QRect& row, int sizeTextWidth) {
    const QRect inner = contentRect(row).adjusted(8, 0, -8, 0);
    return QRect(inner.right() - sizeTextWidth - 8 - kButton, inner.center().y() - kButton / 2 + 1, kButton, kButton);
}

void LeftoverGroupListView::toggleRow(int row) {
    if (const LeftoverGroup* g = model_->at(row)) {
        // The toggle can set off signals that change the rows, so it gets a copy instead of a
        // pointer into the model.
        const LeftoverGroup copy = *g;
        vm_->toggleGroup(copy);
    }
}

void LeftoverGroupListView::focusRow(int row) {
    if (const LeftoverGroup* g = model_->at(row))
        vm_->setFocusedGroupID(g->id);
}

// Row -1 means no row. An unchanged id returns early, so moving the pointer within one row costs
// no repaint.
void LeftoverGroupListView::hoverRow(int row) {
    const LeftoverGroup* g = model_->at(row);
    const std::optional<QUuid> id = g ? std::optional<QUuid>(g->id) : std::nullopt;
    if (id == hovered_)
        return;
    hovered_ = id;
    placeRowButtons();
    viewport()->update();
}

void LeftoverGroupListView::placeRowButtons() {
    if (ignore_->confirmation())
        return;  // stays with the row it was clicked on
    // Looked up by id because a reload may have moved the group. If it is gone, the hover is
    // forgotten and the button hidden, so the button cannot stay over a different group.
    const int row = hovered_ ? model_->rowOf(*hovered_) : -1;
    if (row < 0) {
        hovered_.reset();
        ignore_->hide();
        return;
    }
    const LeftoverGroup* g = model_->at(row);
    const QFont mono = monospaced(this, 12);
    const int sizeWidth = QFontMetrics(mono).horizontalAdvance(formatByteCount(vm_->groupSize(*g)));
    ignore_->setGeometry(ignoreRect(visualRect(model_->index(row)), sizeWidth));
    // The action keeps the id and finds the group when it runs, which may be after several
    // reloads; a group that has gone by then is skipped. The copy keeps the argument valid while
    // ignoring it changes the list.
    const QUuid id = g->id;
    ignore_->setAction([this, id] {
        if (const LeftoverGroup* found = vm_->group(id)) {
            const LeftoverGroup copy = *found;
            vm_->ignoreGroup(copy);
        }
    });
    ignore_->show();
    ignore_->raise();
}

// Records whether the press began on the checkbox; the release decides what happens. The 3 pixel
// margin makes the 18 pixel box a 24 pixel target, and the release must use the same margin.
// QListView's own press handling is not run, so its selection stays out of the way.
void LeftoverGroupListView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    pressOnBox_ = index.isValid() && event->button() == Qt::LeftButton &&
                  checkboxRect(visualRect(index)).adjusted(-3, -3, 3, 3).contains(event->position());
    event->accept();
}

// Toggling needs both press and release on a checkbox, and focusing needs both away from one.
// Pressing a box and sliding off it therefore cancels the click.
void LeftoverGroupListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid()) {
        const QRect row = visualRect(index);
        if (checkboxRect(row).adjusted(-3, -3, 3, 3).contains(event->position())) {
            if (pressOnBox_)
                toggleRow(index.row());
        } else if (!pressOnBox_ && contentRect(row).contains(event->position().toPoint())) {
            focusRow(index.row());
        }
    }
    pressOnBox_ = false;
    event->accept();
}

void LeftoverGroupListView::mouseMoveEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    // The checkbox column does not count as hover, so the button and the highlight go away when
    // the pointer moves onto the box.
    const bool overContent = index.isValid() && contentRect(visualRect(index)).contains(event->position().toPoint());
    hoverRow(overContent ? index.row() : -1);
    QListView::mouseMoveEvent(event);
}

bool LeftoverGroupListView::pointerOnRowButtons() const { return ignore_->underMouse(); }

// --- file list -----------------------------------------------------------------------

LeftoverFileListModel::LeftoverFileListModel(LeftoversVM* vm, QObject* parent)
    : ui::ItemRowsModel<LeftoverItem>(parent), vm_(vm) {}

QVariant LeftoverFileListModel::data(const QModelIndex& index, int role) const {
    const LeftoverItem* item = at(index.row());
    if (!item)
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return QFile::decodeName(item->url.lastPathComponent());
    // The painted path is fitted to the row, so the tooltip gives it whole.
    if (role == Qt::ToolTipRole)
        return ui::plainToolTip(item->url.displayPath());
    return {};
}

LeftoverFileListView::LeftoverFileListView(LeftoversVM* vm, QWidget* parent)
    : ui::HoverRowListView(parent), vm_(vm), model_(new LeftoverFileListModel(vm, this)),
      thumbnails_(new ThumbnailRowLoader(QSizeF(28, 28), nullptr, this)) {
    setObjectName(QStringLiteral("leftoverFiles"));
    setModel(model_);
    setItemDelegate(new FileRowDelegate(this, model_));
    setAccessibleName(tr("Residual Items"));
    setViewportMargins(12, 4, 4, 4);
    reveal_ = new RevealButton({}, viewport());
    reveal_->hide();
    ignore_ = new IgnoreButton(true, {}, viewport());
    ignore_->hide();
    connect(thumbnails_, &ThumbnailRowLoader::rowChanged, viewport(), qOverload<>(&QWidget::update));
    connect(vm_, &LeftoversVM::selectionChanged, viewport(), qOverload<>(&QWidget::update));
    repaintAsSizesLand(this, vm_);
    // Sizes are asked for as files come into view, so a group with many files does not request
    // them all when it opens.
    connect(this, &LeftoverFileListView::itemsAppeared, vm_, [this](const QList<FileURL>& urls) {
        for (const FileURL& url : urls)
            vm_->ensureSize(url);
    });
}

// Null empties the list. Placing the buttons afterwards also hides them when the hovered file is
// not in the new group.
void LeftoverFileListView::showGroup(const LeftoverGroup* group) {
    model_->setItems(group ? group->items : QList<LeftoverItem>());
    placeRowButtons();
    viewport()->update();
}

void LeftoverFileListView::paintSampleRowAhead() {
    LeftoverItem sample;
    const QString text = sampleText();
    // The sample stands in both the folder and the name, so the body font and the small font each
    // draw the full set of characters.
    sample.url = FileURL::fromPath(QFile::encodeName(QStringLiteral("/") + text + QStringLiteral("/") + text));
    sample.reason = text;
    const auto* delegate = static_cast<FileRowDelegate*>(itemDelegate());
    paintSampleRow(this, QSize(kSampleWidth, delegate->sizeHint(QStyleOptionViewItem(), QModelIndex()).height()),
                   [&](QPainter* p, const QStyleOptionViewItem& option) { delegate->paintRow(p, option, &sample, false); });
}

// The box depends on the row alone, so a size width of 0 gives the same result as the real one.
QRectF LeftoverFileListView::checkboxRect(const QRect& row) { return FileRowLayout(row, 0).box; }

void LeftoverFileListView::toggleRow(int row) {
    if (const LeftoverItem* item = model_->at(row))
        vm_->toggleItem(item->url);
}

void LeftoverFileListView::revealItem(const LeftoverItem& item) {
    platform::Workspace::shared().revealInFileManager(QFile::decodeName(item.url.path()));
}

void LeftoverFileListView::hoverRow(int row) {
    const LeftoverItem* item = model_->at(row);
    const std::optional<QUuid> id = item ? std::optional<QUuid>(item->id) : std::nullopt;
    if (id == hovered_)
        return;
    hovered_ = id;
    placeRowButtons();
    viewport()->update();
}

void LeftoverFileListView::placeRowButtons() {
    // An open confirmation belongs to the file it was asked for, so both buttons stay put until it
    // is over.
    if (ignore_->confirmation())
        return;
    const int row = hovered_ ? model_->rowOf(*hovered_) : -1;
    if (row < 0) {
        hovered_.reset();
        reveal_->hide();
        ignore_->hide();
        return;
    }
    // A copy, because the reveal action keeps the item and may run after the model's rows have
    // been replaced.
    const LeftoverItem item = *model_->at(row);
    const auto [reveal, ignore] =
        static_cast<FileRowDelegate*>(itemDelegate())->buttonRects(visualRect(model_->index(row)), item);
    reveal_->setGeometry(reveal);
    ignore_->setGeometry(ignore);
    reveal_->setAction([item] { revealItem(item); });
    const FileURL url = item.url;
    ignore_->setAction([this, url] { vm_->ignoreItem(url); });
    reveal_->show();
    ignore_->show();
    reveal_->raise();
    ignore_->raise();
}

// Scrolling, resizing and new items all lead to a paint, so this one place notices them. The
// report waits for the event loop, so its receivers do not run in the middle of painting, and the
// flag merges several paints into one report.
void LeftoverFileListView::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    if (!reportQueued_) {
        reportQueued_ = true;
        QTimer::singleShot(0, this, &LeftoverFileListView::reportAppeared);
    }
}

// Compares the files now in view with those of the last report. After rows 0 to 9, scrolling to 3
// to 12 reports 10 to 12; scrolling back reports 0 to 2 again, since shown_ holds the latest view
// and not everything ever seen.
void LeftoverFileListView::reportAppeared() {
    reportQueued_ = false;
    QList<FileURL> appeared;
    QSet<QUuid> visible;
    const QRect area = viewport()->rect();
    // Walks all rows of the group, in view or not, so the cost of a report grows with the size of
    // the group.
    for (int row = 0; row < model_->rowCount(); ++row) {
        if (!visualRect(model_->index(row)).intersects(area))
            continue;
        const LeftoverItem* item = model_->at(row);
        visible.insert(item->id);
        if (!shown_.contains(item->id))
            appeared << item->url;
    }
    // Stored before the signal, so that a receiver causing another report does not get the same
    // files twice.
    shown_ = visible;
    if (!appeared.isEmpty())
        emit itemsAppeared(appeared);
}

void LeftoverFileListView::mousePressEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    pressOnBox_ = index.isValid() && event->button() == Qt::LeftButton &&
                  checkboxRect(visualRect(index)).adjusted(-3, -3, 3, 3).contains(event->position());
    event->accept();
}

// A file row acts on its checkbox alone; a click elsewhere in the row is accepted and does
// nothing.
void LeftoverFileListView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid() && pressOnBox_ &&
        checkboxRect(visualRect(index)).adjusted(-3, -3, 3, 3).contains(event->position()))
        toggleRow(index.row());
    pressOnBox_ = false;
    event->accept();
}

void LeftoverFileListView::mouseMoveEvent(QMouseEvent* event) {
    // Off the rows the index is invalid and its row is -1, which clears the hover. Here the whole
    // row counts, checkbox included, unlike in the group list.
    hoverRow(indexAt(event->position().toPoint()).row());
    QListView::mouseMoveEvent(event);
}

bool LeftoverFileListView::pointerOnRowButtons() const { return ignore_->underMouse() || reveal_->underMouse(); }

// --- detail pane ---------------------------------------------------------------------

LeftoverDetailPane::LeftoverDetailPane(LeftoversVM* vm, QWidget* parent) : QWidget(parent), vm_(vm) {
    setObjectName(QStringLiteral("leftoverDetail"));
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    // The order of the pages matters: the placeholder is added first as index 0 and the group page
    // second as index 1, and sync and showsPlaceholder use these numbers.
    stack_ = new QStackedWidget(this);
    root->addWidget(stack_);

    auto* none = new QWidget(stack_);
    none->setObjectName(QStringLiteral("noGroup"));
    auto* noneColumn = new QVBoxLayout(none);
    noneColumn->addStretch(1);
    noneColumn->setSpacing(8);
    noneColumn->addWidget(new ui::SymbolView(QStringLiteral("folder.badge.questionmark"), 44, none), 0, Qt::AlignHCenter);
    auto* noneText = new QLabel(tr("No Group Selected"), none);
    noneText->setFont(ui::scaledFont(none, 13));
    ui::setSecondaryText(noneText);
    noneColumn->addWidget(noneText, 0, Qt::AlignHCenter);
    noneColumn->addStretch(1);
    stack_->addWidget(none);

    auto* page = new QWidget(stack_);
    page->setObjectName(QStringLiteral("groupDetail"));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(page);
    auto* headerColumn = new QVBoxLayout(header);
    headerColumn->setContentsMargins(12, 12, 12, 12);
    headerColumn->setSpacing(12);
    headerColumn->addWidget(new ui::SymbolView(QStringLiteral("xmark.bin"), 38, header), 0, Qt::AlignHCenter);
    // sync casts title_ back to ElidedLabel without a check, so it has to stay one.
    title_ = new ElidedLabel(header);
    title_->setFont(ui::scaledFont(header, 15, QFont::Bold));
    title_->setAlignment(Qt::AlignHCenter);
    title_->setTextFormat(Qt::PlainText);
    headerColumn->addWidget(title_);
    size_ = new QLabel(header);
    size_->setFont(ui::scaledFont(header, 13, QFont::DemiBold));
    size_->setAlignment(Qt::AlignHCenter);
    ui::setSecondaryText(size_);
    headerColumn->addWidget(size_);
    headerColumn->setSpacing(4);
    column->addWidget(header);
    column->addWidget(new GradientDivider(GradientDivider::Orientation::horizontal, 1, std::nullopt, page));
    auto* residual = new QLabel(tr("Residual Items"), page);
    residual->setFont(ui::scaledFont(page, 13, QFont::DemiBold));
    residual->setContentsMargins(12, 8, 12, 0);
    column->addWidget(residual);
    files_ = new LeftoverFileListView(vm_, page);
    column->addWidget(files_, 1);
    stack_->addWidget(page);

    for (auto signal : {&LeftoversVM::focusChanged, &LeftoversVM::shownChanged})
        connect(vm_, signal, this, &LeftoverDetailPane::sync);
    // New sizes change the size line alone. A full sync would set the file list's items again on
    // every batch.
    connect(vm_, &LeftoversVM::sizesChanged, this, &LeftoverDetailPane::syncSize);
    // The signals report later changes, so the state the VM already has must be shown here.
    sync();
}

// The focused group can be missing from the shown ones, and then there is no group to show, just
// as with no focus. The result is a copy, independent of later changes in the VM.
std::optional<LeftoverGroup> LeftoverDetailPane::shownGroup() const {
    const auto focus = vm_->focusedGroupID();
    if (!focus)
        return std::nullopt;
    for (const LeftoverGroup& g : vm_->shownGroups())
        if (g.id == *focus)
            return g;
    return std::nullopt;
}

bool LeftoverDetailPane::showsPlaceholder() const { return stack_->currentIndex() == 0; }

void LeftoverDetailPane::sync() {
    const auto group = shownGroup();
    stack_->setCurrentIndex(group ? 1 : 0);
    // The pointer is to a local copy, which is enough because showGroup takes the items during the
    // call and does not keep the pointer.
    files_->showGroup(group ? &*group : nullptr);
    if (group) {
        static_cast<ElidedLabel*>(title_)->setFullText(group->appName);
    }
    // Must be set before syncSize, which looks the group up by this id; otherwise the size line
    // would be that of the previous group.
    shownID_ = group ? std::optional<QUuid>(group->id) : std::nullopt;
    syncSize();
}

// Reads the group afresh from the VM by id, since the total changes while sizes arrive. With no
// group shown, or one the VM no longer has, the label keeps its text.
void LeftoverDetailPane::syncSize() {
    if (!shownID_)
        return;
    if (const LeftoverGroup* g = vm_->group(*shownID_))
        size_->setText(formatByteCount(vm_->groupSize(*g)));
}
