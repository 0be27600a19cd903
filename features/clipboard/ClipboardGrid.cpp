/*
 * Draws the clipboard history as a horizontal strip of square tiles and turns clicks, keys and
 * wheel turns into calls on the owner's actions. setItems builds or reuses one tile per record;
 * scrolled then finds the tiles that came into view and has them fetch previews through the shared
 * loader, which reads the disk store behind two small caches. The strip does not choose its own
 * selection: it reports a wish through actions_.select, and selected_ changes in setSelectedID,
 * which the owner must call. Hearts work the same way, through toggleFavorite and
 * refreshFavorites. Callbacks may be left unset.
 */
#include "features/clipboard/ClipboardGrid.h"

#include "platform/MainThread.h"
#include "platform/ShownText.h"
#include "ui/Accessibility.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/ListKeys.h"
#include "ui/Symbols.h"

#include <QAbstractButton>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTextLayout>
#include <QWheelEvent>

#include <cmath>

using namespace clipboard;

// Takes an age in seconds and gives one unit, rounded down: 7199 s is under two hours, so it reads
// "1h ago". An age below zero, from a clock set back, falls under the first test and reads "Just
// now". A month counts as 30 days and a year as 365.
QString clipboardAgeText(double a) {
    if (a < 60)
        return QStringLiteral("Just now");
    const auto whole = [](double v) { return static_cast<qint64>(std::floor(v)); };
    if (whole(a / 60) <= 59)
        return QString::number(whole(a / 60)) + QStringLiteral("m ago");
    if (whole(a / 3600) <= 23)
        return QString::number(whole(a / 3600)) + QStringLiteral("h ago");
    if (whole(a / 86400) <= 29)
        return QString::number(whole(a / 86400)) + QStringLiteral("d ago");
    if (whole(a / 2592000) <= 11)
        return QString::number(whole(a / 2592000)) + QStringLiteral("mo ago");
    // From 360 days to a year the months no longer apply and the years are
    // still none: still eleven months, as far as a person can tell.
    if (a < 31536000)
        return QStringLiteral("11mo ago");
    return QString::number(whole(a / 31536000)) + QStringLiteral("y ago");
}

// ---- previews ----------------------------------------------------------

template <class T>
std::optional<T> ClipboardPreviewLoader::Lru<T>::get(const QUuid& id) {
    // index maps an id to its node in order, whose front is the entry used last. The two must
    // change together.
    auto it = index.find(id);
    if (it == index.end())
        return std::nullopt;
    // splice moves the node without copying it, and list iterators stay valid, so index needs no
    // update.
    order.splice(order.begin(), order, *it);
    return order.front().second;
}

template <class T>
void ClipboardPreviewLoader::Lru<T>::put(const QUuid& id, T value) {
    // An old entry under the same id goes first; otherwise order would hold two nodes for one id,
    // and evicting the older one would drop the index entry of the newer.
    if (auto it = index.find(id); it != index.end()) {
        order.erase(*it);
        index.erase(it);
    }
    order.emplace_front(id, std::move(value));
    index.insert(id, order.begin());
    // Entries leave from the back, the least recently used end. The index entry goes before
    // pop_back, since its key is read from the node about to be destroyed.
    while (order.size() > static_cast<size_t>(maxEntries)) {
        index.remove(order.back().first);
        order.pop_back();
    }
}

template <class T>
void ClipboardPreviewLoader::Lru<T>::retainOnly(const QSet<QUuid>& ids) {
    for (auto it = order.begin(); it != order.end();) {
        if (ids.contains(it->first)) {
            ++it;
        } else {
            // The id lives in the node, so it is read before erase frees it; erase then hands back
            // the next iterator to go on with.
            index.remove(it->first);
            it = order.erase(it);
        }
    }
}

// Built on first use and shared by the whole process, so grids draw on the same caches.
ClipboardPreviewLoader& ClipboardPreviewLoader::shared() {
    static ClipboardPreviewLoader loader;
    return loader;
}

ClipboardDiskStore& ClipboardPreviewLoader::disk() {
    // Made again when the home changed (tests run on several fixture homes).
    ClipboardDiskStore probe;
    // Both caches are keyed by record id alone, with nothing that tells which folder an entry came
    // from. They are therefore emptied in the same step that replaces the store.
    if (!disk_ || disk_->dirPath() != probe.dirPath()) {
        disk_.emplace();
        images_ = {};
        texts_ = {};
    }
    return *disk_;
}

// Returns a thumbnail from the cache or, on a miss, reads the whole record in the calling thread.
// A record that cannot be loaded or holds no image gives nullopt, and that result is not cached,
// so the next call tries the disk again.
std::optional<QImage> ClipboardPreviewLoader::loadImage(const ClipboardRecordMeta& meta) {
    // disk() comes before the cache lookup because it may empty the caches; asked the other way
    // round, a hit could belong to the former folder.
    ClipboardDiskStore& store = disk();
    if (auto hit = images_.get(meta.id))
        return hit;
    auto record = store.loadRecord(meta.id);
    if (!record)
        return std::nullopt;
    auto image = record->bestImage();
    if (!image)
        return std::nullopt;
    // An image is scaled only when a side exceeds thumbnailEdge, so small ones are not blown up
    // here. One twice as wide as high ends up thumbnailEdge wide and half that high.
    QImage thumb = image->width() > thumbnailEdge || image->height() > thumbnailEdge
                       ? image->scaled(thumbnailEdge, thumbnailEdge, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                       : *image;
    images_.put(meta.id, thumb);
    return thumb;
}

// Tries the record's RTF, then its HTML, then its plain text, and caches the first that gives a
// preview. The cache key is the id without maxLength: a hit returns the text as cut for the call
// that stored it, so callers have to agree on one length.
std::optional<QString> ClipboardPreviewLoader::loadText(const ClipboardRecordMeta& meta, int maxLength) {
    ClipboardDiskStore& store = disk();
    if (auto hit = texts_.get(meta.id))
        return hit;
    auto record = store.loadRecord(meta.id);
    if (!record)
        return std::nullopt;
    std::optional<QString> text = record->rtfPreviewText(maxLength);
    if (!text)
        text = record->htmlPreviewText(maxLength);
    if (!text)
        text = record->plainPreviewText(maxLength);
    if (text)
        texts_.put(meta.id, *text);
    return text;
}

void ClipboardPreviewLoader::retainOnly(const QSet<QUuid>& ids) {
    images_.retainOnly(ids);
    texts_.retainOnly(ids);
}

// ---- tile --------------------------------------------------------------

namespace {

// Padding, 34 for the two text lines, padding: 58 in all. paintEvent puts the age 19 below the
// title's top and makes it 15 high, which fills the 34 exactly.
constexpr int headerHeight = 12 + 34 + 12;
constexpr int pad = 12;

// A painted heart that keeps no state of its own: a click leaves filled as it was, and the tile
// sets it in setFavorite once the owner has answered. Whoever writes filled must call update() as
// well.
class HeartButton final : public QAbstractButton {
public:
    explicit HeartButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(24, 24);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setCheckable(false);
    }
    bool filled = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ui::KitTheme theme = ui::KitTheme::of(this);
        if (underMouse()) {
            p.setPen(Qt::NoPen);
            p.setBrush(ui::withOpacity(theme.primary, 0.08));
            p.drawRoundedRect(rect(), 6, 6);
        }
        ui::Symbols::paint(&p, filled ? QStringLiteral("heart.fill") : QStringLiteral("heart"),
                           QRectF(rect()).adjusted(4, 4, -4, -4),
                           filled ? ui::withOpacity(theme.accent, 0.35 * 2.5) : theme.secondary,
                           ui::Symbols::Weight::Medium);
    }
    // paintEvent asks underMouse() for the hover plate, so entering and leaving each need a
    // repaint.
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
};

}  // namespace

ClipboardTile300::ClipboardTile300(const ClipboardRecordMeta& meta, QWidget* parent)
    : QWidget(parent), meta_(meta) {
    setFixedSize(edge, edge);
    setAttribute(Qt::WA_Hover);
    // The strip holds the keyboard's focus; its current tile carries the ring.
    setFocusPolicy(Qt::NoFocus);
    heart_ = new HeartButton(this);
    heart_->setAccessibleName(QStringLiteral("Add to Favorites"));
    connect(heart_, &QAbstractButton::clicked, this, &ClipboardTile300::favoriteToggled);
    copy_ = new ui::HoverButton(HoverButtonVisualPreset::standard, QStringLiteral("Copy"), this);
    copy_->setFocusPolicy(Qt::NoFocus);  // Return on the tile copies
    copy_->hide();
    connect(copy_, &QAbstractButton::clicked, this, &ClipboardTile300::copyRequested);
    // Places the children by hand at once. Both buttons must exist by now, and the handler ignores
    // its argument, so null will do.
    resizeEvent(nullptr);
    syncSpoken();
}

// Lets a tile be kept when the list is set again. Equal records return early, with no repaint and
// no new spoken name; previews already loaded are left in place until loadPreviews runs again.
void ClipboardTile300::setMeta(const ClipboardRecordMeta& meta) {
    if (meta == meta_)
        return;
    meta_ = meta;
    syncSpoken();
    update();
}

void ClipboardTile300::setSelected(bool selected) {
    if (selected_ != selected) {
        selected_ = selected;
        syncCopy();
        update();
    }
}

void ClipboardTile300::setFavorite(bool favorite) {
    favorite_ = favorite;
    // The cast holds because the constructor makes heart_ a HeartButton and nothing here replaces
    // it.
    static_cast<HeartButton*>(heart_)->filled = favorite;
    // The heart is heard by what a click on it does.
    heart_->setAccessibleName(favorite ? QStringLiteral("Remove from Favorites") : QStringLiteral("Add to Favorites"));
    heart_->update();
}

void ClipboardTile300::setHovering(bool hovering) {
    hovering_ = hovering;
    syncCopy();
    update();
}

// Builds the style from the current theme and then places the button, centred, with its lower edge
// pad above the tile's. The size hint is read after the style is set, so that it is the hint of
// the styled button.
void ClipboardTile300::styleCopy() {
    // A plate that stands out over any preview.
    const ui::KitTheme theme = ui::KitTheme::of(this);
    auto style = HoverHighlightButtonStyle::forPreset(HoverButtonVisualPreset::standard, theme);
    style.normalFill = theme.dark ? QColor(0, 0, 0, 230) : QColor(255, 255, 255, 230);
    style.hoverFill = theme.dark ? QColor(40, 40, 40, 240) : QColor(235, 235, 235, 240);
    style.padding = QMargins(16, 8, 16, 8);
    style.isBold = true;
    copy_->setCustomStyle(style);
    // At the foot of the tile, under the preview: it stays on the selected
    // tile, and there it covers none of the text.
    const QSize s = copy_->sizeHint();
    copy_->setGeometry((width() - s.width()) / 2, height() - pad - s.height(), s.width(), s.height());
}

void ClipboardTile300::syncCopy() {
    // Under the pointer, and on the selected tile: one reached by the keys
    // or clicked shows what a click on it does.
    const bool shown = hovering_ || selected_;
    // Restyled just before it appears, so a theme changed while it was hidden is picked up.
    // isVisibleTo(this) asks about the button's own state even when the tile itself is not shown.
    if (shown && !copy_->isVisibleTo(this))
        styleCopy();
    copy_->setVisible(shown);
}

// Called by the grid's scrolled() when the tile comes into view, not at construction, so a long
// history does not read every record up front. The spoken name is made again because a rich
// record's text may just have arrived.
void ClipboardTile300::loadPreviews() {
    if (meta_.hasImage)
        previewImage_ = ClipboardPreviewLoader::shared().loadImage(meta_);
    if (meta_.kind == ClipboardKind::rich)
        richPreviewText_ = ClipboardPreviewLoader::shared().loadText(meta_, 420);
    syncSpoken();
    update();
}

// The switch has no default, so compilers that check enum switches can point at a kind added
// later; the return after it serves only a value outside the enumerators.
QString ClipboardTile300::kindTitle() const {
    switch (meta_.kind) {
    case ClipboardKind::text: return QStringLiteral("Text");
    case ClipboardKind::image: return QStringLiteral("Image");
    case ClipboardKind::files: return QStringLiteral("Files");
    case ClipboardKind::rich: return QStringLiteral("Rich");
    case ClipboardKind::empty: return QStringLiteral("Empty");
    }
    return {};
}

// The raw text behind both the painted preview and the spoken name. Rich records prefer the text
// from loadPreviews, and until then fall back to the stored plain preview. Images and empty
// records give an empty string: paintEvent draws those without it, and spokenName then says the
// kind alone.
QString ClipboardTile300::previewText() const {
    switch (meta_.kind) {
    case ClipboardKind::text: return meta_.plainTextPreview.value_or(QStringLiteral("—"));
    case ClipboardKind::files: return meta_.fileNamePreview.value_or(QStringLiteral("Files"));
    case ClipboardKind::rich:
        if (richPreviewText_)
            return *richPreviewText_;
        return meta_.plainTextPreview.value_or(QStringLiteral("Rich Content"));
    case ClipboardKind::image:
    case ClipboardKind::empty: return {};
    }
    return {};
}

QString ClipboardTile300::shownPreviewText() const {
    QString text = previewText();
    // The pair goes before the lone carriage return: the other way round, "a\r\nb" would become
    // "a\n\nb" and show a blank line between the two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QStringList lines = text.split(u'\n');
    // Worked on line by line, so the call never meets the line breaks that are to stay breaks.
    for (QString& line : lines)
        line = platform::withLayoutCharactersShown(line);
    return lines.join(u'\n');
}

// The kind, then the preview on one line with runs of white space collapsed. The cut comes after
// the collapsing, so 100 remaining characters give the first 80, trimmed at the ends, plus an
// ellipsis.
QString ClipboardTile300::spokenName() const {
    constexpr int spokenLength = 80;
    QString preview = singleLine(previewText()).simplified();
    if (preview.size() > spokenLength)
        preview = preview.left(spokenLength).trimmed() + QChar(0x2026);
    return preview.isEmpty() ? kindTitle() : kindTitle() + QStringLiteral(", ") + preview;
}

// Has to run after each change to meta_ or the rich text. The age is worked out at the call, so
// the spoken description is renewed at those moments, while paintEvent works out its own age on
// each paint.
void ClipboardTile300::syncSpoken() {
    setAccessibleName(spokenName());
    const double age = static_cast<double>(meta_.createdDate().secsTo(platform::Clock::current().wallNow()));
    setAccessibleDescription(clipboardAgeText(age));
}

QRectF ClipboardTile300::previewRect() const {
    // Clear of Copy's place at the foot.
    const int copyRoom = copy_->height() + 6;
    // With Copy 30 high, copyRoom is 36 and the area ends 48 above the tile's lower edge; Copy
    // starts 42 above it, which leaves a gap of 6. The extra 1 at the top is the line under the
    // header.
    return QRectF(pad, headerHeight + 1 + pad, width() - 2 * pad, height() - headerHeight - 1 - 2 * pad - copyRoom);
}

void ClipboardTile300::resizeEvent(QResizeEvent*) {
    // styleCopy comes first: previewRect takes Copy's height into account, and the heart is then
    // set in the top right corner of that rectangle.
    styleCopy();
    const QRectF pr = previewRect();
    heart_->move(static_cast<int>(pr.right()) - heart_->width(), static_cast<int>(pr.top()));
}

void ClipboardTile300::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    // Drawn 1 inside the widget because a pen is centred on its path: the 2 wide ring of the
    // selected tile reaches 1 outwards and would otherwise be clipped at the edge.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    const QPainterPath shape = ui::roundedRect(box, 14);
    p.fillPath(shape, ui::withOpacity(theme.primary, 0.06));
    p.setPen(selected_ ? QPen(ui::withOpacity(theme.accent, 0.9), 2) : QPen(ui::withOpacity(theme.primary, 0.12), 1));
    p.drawPath(shape);

    // Header: kind and age on the left, the source's icon on the right.
    p.setPen(theme.primary);
    p.setFont(ui::systemFont(12, QFont::DemiBold));
    const QRectF titleRect(pad, pad, width() - 2 * pad - 30, 17);
    p.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(kindTitle(), Qt::ElideRight, static_cast<int>(titleRect.width())));
    p.setPen(theme.secondary);
    p.setFont(ui::systemFont(11));
    const double age = static_cast<double>(meta_.createdDate().secsTo(platform::Clock::current().wallNow()));
    p.drawText(QRectF(pad, pad + 19, titleRect.width(), 15), Qt::AlignLeft | Qt::AlignVCenter, clipboardAgeText(age));
    const QRectF iconRect(width() - pad - 22, pad + 6, 22, 22);
    // The source's bundle id doubles as the icon theme name. With no id, or no icon by that name,
    // the icon is null and a generic symbol is drawn in its place.
    const QIcon appIcon = meta_.sourceBundleID ? QIcon::fromTheme(*meta_.sourceBundleID) : QIcon();
    if (!appIcon.isNull()) {
        QPainterPath clip = ui::roundedRect(iconRect, 5);
        p.save();
        p.setClipPath(clip);
        appIcon.paint(&p, iconRect.toRect());
        p.restore();
    } else {
        ui::Symbols::paint(&p, QStringLiteral("app"), iconRect.adjusted(4, 4, -4, -4), theme.secondary,
                           ui::Symbols::Weight::Semibold);
    }
    p.setPen(QPen(ui::withOpacity(theme.primary, 0.25 * 0.4), 1));
    // The half offset centres the 1 wide line on a row of pixels; on a whole coordinate,
    // antialiasing would smear it over two.
    p.drawLine(QPointF(0, headerHeight + 0.5), QPointF(width(), headerHeight + 0.5));

    const QRectF pr = previewRect();
    if (meta_.kind == ClipboardKind::image) {
        if (previewImage_) {
            QSizeF s = previewImage_->size();
            // Fits the image to the area in either direction, so a small one is enlarged. A 400 by
            // 200 image in an area of 200 by 150 becomes 200 by 100 and sits centred, 25 from the
            // top and the bottom.
            s.scale(pr.size(), Qt::KeepAspectRatio);
            const QRectF target(pr.center().x() - s.width() / 2, pr.center().y() - s.height() / 2, s.width(), s.height());
            p.save();
            p.setClipPath(ui::roundedRect(target, 10));
            p.drawImage(target, *previewImage_);
            p.restore();
        } else {
            // Stands in until loadPreviews has brought an image, and stays if the record yields
            // none.
            ui::Symbols::paint(&p, QStringLiteral("photo"), QRectF(pr.center() - QPointF(16, 16), QSizeF(32, 32)),
                               theme.secondary, ui::Symbols::Weight::Semibold);
        }
    } else {
        // File names skip shownPreviewText because each name goes through singleLine below.
        QString text = meta_.kind == ClipboardKind::empty   ? QStringLiteral("—")
                       : meta_.kind == ClipboardKind::files ? previewText()
                                                            : shownPreviewText();
        p.setPen(meta_.kind == ClipboardKind::empty ? theme.secondary : theme.primary);
        const QFont font = ui::systemFont(12);
        p.setFont(font);
        // At most twelve lines, centred in the height.
        const QFontMetricsF fm(font);
        const qreal lineWidth = pr.width() - 28;  // room for the heart on the first lines
        if (meta_.kind == ClipboardKind::files) {
            // One line a name, so the count of the files not named ("and 19,990
            // more") stays in view below them.
            QStringList names = text.split(u'\n');
            // Elided in the middle, so both the start of a name and its extension stay readable.
            // Each name now fits one line, and the layout has no cause to wrap it.
            for (QString& name : names)
                name = fm.elidedText(singleLine(name), Qt::ElideMiddle, lineWidth);
            text = names.join(u'\n');
        }
        text.replace(u'\n', QChar::LineSeparator);  // the layout breaks lines only there
        QTextLayout layout(text, font);
        layout.beginLayout();
        qreal y = 0;
        int lines = 0;
        // createLine gives an invalid line once the text is used up, which ends short texts early.
        // Lines past the twelfth are never created and so not drawn; y ends as the height of those
        // that were.
        while (lines < 12) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(lineWidth);
            line.setPosition(QPointF(0, y));
            y += fm.lineSpacing();
            ++lines;
        }
        layout.endLayout();
        // Three lines of 15 in a height of 120 start 37.5 down. When the text is taller than the
        // area, max keeps it at the top, so the first lines stay in view and the clip cuts the
        // last ones.
        const qreal top = pr.top() + std::max<qreal>(0, (pr.height() - y) / 2);
        p.save();
        p.setClipRect(pr);
        layout.draw(&p, QPointF(pr.left(), top));
        p.restore();
    }
}

void ClipboardTile300::enterEvent(QEnterEvent*) { setHovering(true); }
void ClipboardTile300::leaveEvent(QEvent*) { setHovering(false); }

// Acts on the press, not the release. Presses on the heart or on Copy go to those child buttons
// and do not count as a tap.
void ClipboardTile300::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        emit tapped();
}

// ---- grid --------------------------------------------------------------

ClipboardGrid::ClipboardGrid(int tile, int spacing, Actions actions, QWidget* parent)
    : QScrollArea(parent), tile_(tile), spacing_(spacing), actions_(std::move(actions)) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The content keeps its own width instead of being fitted to the viewport; with SetFixedSize
    // below, its layout sizes it to the tiles, and that width is what there is to scroll.
    setWidgetResizable(false);
    // The 16 is the row's margins of 8 above and 8 below; the other 12 is for the bar.
    setFixedHeight(tile_ + 16 + 12);  // the strip, and room for the scroll bar
    viewport()->setBackgroundRole(QPalette::Window);
    content_ = new QWidget;
    content_->setBackgroundRole(QPalette::Window);
    auto* row = new QHBoxLayout(content_);
    row->setContentsMargins(6, 8, 6, 8);
    row->setSpacing(spacing_);
    row->setSizeConstraint(QLayout::SetFixedSize);
    setWidget(content_);
    // Wheel events arrive at the viewport, so eventFilter has to watch it to turn vertical wheel
    // movement into horizontal scrolling.
    viewport()->installEventFilter(this);
    scrollAnimation_ = new QPropertyAnimation(horizontalScrollBar(), "value", this);
    scrollAnimation_->setDuration(150);
    scrollAnimation_->setEasingCurve(QEasingCurve::OutCubic);
    // Each step of the animation changes the value too, so tiles passed on the way to a centred
    // one also load their previews.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &ClipboardGrid::scrolled);

    // One Tab stop, as every list; Left and Right move the selection (the
    // browser catches them), and the current tile follows it.
    ui::ListKeys::WidgetRows rows;
    // Asked for through a function, so the keys work on the tiles as they are at that moment, also
    // after setItems has replaced the list.
    rows.rows = [this] { return QList<QWidget*>(tiles_.begin(), tiles_.end()); };
    const auto copy = [this](QWidget* row) { copyTile(static_cast<ClipboardTile300*>(row)->meta().id); };
    rows.activate = copy;
    rows.toggle = copy;
    rows.margin = 0;
    keys_ = ui::ListKeys::forWidgetRows(this, std::move(rows));
    setAccessibleName(QStringLiteral("Clipboard History"));
    connect(keys_, &ui::ListKeys::currentChanged, this, [this](int row) {
        if (row < 0 || row >= static_cast<int>(tiles_.size()))
            return;
        const QUuid id = tiles_[row]->meta().id;
        // setSelectedID writes selected_ before it moves the keys' row, so the change it causes
        // stops here and does not go back to the owner as a new wish.
        if (selected_ != id && actions_.select)
            actions_.select(id);
    });
}

QList<ClipboardTile300*> ClipboardGrid::tiles() const { return {tiles_.begin(), tiles_.end()}; }

ClipboardTile300* ClipboardGrid::currentTile() const {
    const int row = keys_->current();
    return row >= 0 && row < static_cast<int>(tiles_.size()) ? tiles_[row] : nullptr;
}

int ClipboardGrid::indexOf(const QUuid& id) const {
    for (size_t i = 0; i < tiles_.size(); ++i)
        if (tiles_[i]->meta().id == id)
            return static_cast<int>(i);
    return -1;
}

// Copying also selects, and selects first. Copy's button and the keys' activate and toggle all
// come through here.
void ClipboardGrid::copyTile(const QUuid& id) {
    if (actions_.select)
        actions_.select(id);
    if (actions_.onCopy)
        actions_.onCopy(id);
}

ClipboardTile300* ClipboardGrid::tile(const QUuid& id) const {
    for (ClipboardTile300* t : tiles_)
        if (t->meta().id == id)
            return t;
    return nullptr;
}

// Brings the strip in line with items, in their order, keeping the tile of each id that stays
// along with its loaded preview. The selection is applied from selected_, so a tile that arrives
// after its id was selected still gets its ring.
void ClipboardGrid::setItems(const std::vector<ClipboardRecordMeta>& items) {
    auto* row = static_cast<QHBoxLayout*>(content_->layout());
    QHash<QUuid, ClipboardTile300*> old;
    for (ClipboardTile300* t : tiles_)
        old.insert(t->meta().id, t);
    std::vector<ClipboardTile300*> next;
    QSet<QUuid> ids;
    for (const ClipboardRecordMeta& m : items) {
        ids.insert(m.id);
        // take removes the match from old, so what is left there after the loop is exactly the
        // tiles to be dropped.
        ClipboardTile300* t = old.take(m.id);
        if (t) {
            t->setMeta(m);
        } else {
            t = new ClipboardTile300(m, content_);
            ui::setAccessibleRole(t, QAccessible::ListItem);  // a row of the strip's list
            // The handlers capture a copy of the id, since m is a reference into the caller's list
            // and does not outlive this call.
            const QUuid id = m.id;
            connect(t, &ClipboardTile300::tapped, this, [this, id] {
                if (actions_.select)
                    actions_.select(id);
            });
            connect(t, &ClipboardTile300::copyRequested, this, [this, id] { copyTile(id); });
            connect(t, &ClipboardTile300::favoriteToggled, this, [this, id] {
                if (actions_.toggleFavorite)
                    actions_.toggleFavorite(id);
            });
        }
        t->setSelected(selected_ && *selected_ == m.id);
        next.push_back(t);
    }
    for (ClipboardTile300* t : old) {
        row->removeWidget(t);
        t->hide();
        // Deleted later rather than now, so that a signal handler of this very tile, if one led
        // here, can still return into it.
        t->deleteLater();
        // Forgotten here so that a new tile for the same id counts as appearing and loads its
        // preview.
        seen_.remove(t->meta().id);
    }
    // The kept tiles leave the layout as well and are all added again, which is what puts old and
    // new ones in the order of items.
    for (ClipboardTile300* t : next)
        row->removeWidget(t);
    for (ClipboardTile300* t : next) {
        row->addWidget(t);
        t->show();
    }
    // Must come before refreshFavorites, which walks tiles_.
    tiles_ = std::move(next);
    refreshFavorites();
    content_->adjustSize();
    ClipboardPreviewLoader::shared().retainOnly(ids);
    // Tiles that are on screen now count as appearing (after layout).
    platform::MainThread::post(this, [this] { scrolled(); });
}

void ClipboardGrid::refreshFavorites() {
    for (ClipboardTile300* t : tiles_)
        t->setFavorite(actions_.isFavorite && actions_.isFavorite(t->meta().id));
}

// Marks the tile, moves the keys' row to it and scrolls it to the middle. An id with no tile yet
// is still remembered for setItems; no row moves and nothing scrolls. Without an id the marks go,
// while the keys' row stays where it was.
void ClipboardGrid::setSelectedID(std::optional<QUuid> id) {
    selected_ = id;
    for (ClipboardTile300* t : tiles_)
        t->setSelected(id && t->meta().id == *id);
    if (!id)
        return;
    // The keys act on the selected tile, and a screen reader hears it.
    if (const int row = indexOf(*id); row >= 0) {
        // Compared before setCurrent, which would make the two equal. If the tile in row 3 is
        // removed and its successor selected, the row is 3 both times and only currentID_ shows
        // that it is another tile.
        const bool moved = row != keys_->current();
        keys_->setCurrent(row);  // the ring too, on a tile new in that place
        if (!moved && currentID_ != *id && hasFocus())
            // Another tile in the same place (the one after a removed one):
            // the list tells of a move only.
            ui::announceFocus(keys_->currentAccessible());
        currentID_ = *id;
    }
    centre(*id);
}

void ClipboardGrid::centre(const QUuid& id) {
    ClipboardTile300* t = tile(id);
    if (!t)
        return;
    // Tiles just added have no proper geometry until the layout has run, so it is made to run now.
    content_->layout()->activate();
    // A tile centred at 900 in a viewport 600 wide asks for 600. Near either end the clamp below
    // wins, and the tile stays off centre.
    const int target = t->geometry().center().x() - viewport()->width() / 2;
    QScrollBar* bar = horizontalScrollBar();
    // A running animation is stopped first, so the new one starts from where the strip stands now.
    scrollAnimation_->stop();
    scrollAnimation_->setStartValue(bar->value());
    scrollAnimation_->setEndValue(std::clamp(target, bar->minimum(), bar->maximum()));
    scrollAnimation_->start();
}

// Compares the visible stretch with seen_, the ids on screen at the last call. A tile that leaves
// is taken out, so on its return it appears anew and asks the loader again. Must be called
// whenever the offset, the size or the tiles change.
void ClipboardGrid::scrolled() {
    const int offset = horizontalScrollBar()->value();
    const int viewWidth = viewport()->width();
    const QRect visible(offset, 0, viewWidth, content_->height());
    // Gathered first and handled in a second loop, because onNearEndAppear may lead to setItems,
    // which replaces tiles_ while it would still be walked.
    std::vector<ClipboardTile300*> appearing;
    for (ClipboardTile300* t : tiles_) {
        const bool onScreen = visible.intersects(t->geometry());
        if (onScreen && !seen_.contains(t->meta().id)) {
            seen_.insert(t->meta().id);
            appearing.push_back(t);
        } else if (!onScreen) {
            seen_.remove(t->meta().id);
        }
    }
    const QPointer<ClipboardGrid> self(this);
    for (ClipboardTile300* t : appearing) {
        const QUuid id = t->meta().id;
        t->loadPreviews();
        if (actions_.onNearEndAppear)
            actions_.onNearEndAppear(id);
        // The callback may also have destroyed the grid; no member may be touched after that.
        if (!self)
            return;
    }
    const int contentWidth = content_->width();
    // With content 5000 wide, offset 3800 and a view of 800, 400 remain to the right. Content
    // narrower than the view gives a negative rest and counts as near the end. This repeats on
    // each call while the end is near, so the receiver must bear repeats; nullopt says that no
    // particular tile is meant.
    if (contentWidth > 0 && contentWidth - (offset + viewWidth) < nearEndWidth && actions_.onNearEndAppear)
        actions_.onNearEndAppear(std::nullopt);
}

// Gives the offset a vertical wheel movement leads to, or nullopt when the event should be left to
// the scroll area. From 100, three lines of a notched wheel at speed 1 add 30 and give 130;
// content of 1000 in a view of 800 stops at 200.
std::optional<double> ClipboardGrid::wheelTarget(double currentX, double contentWidth, double clipWidth, double dx,
                                                 double dy, bool precise, double speed) {
    // Movement that is mostly sideways is left alone: dx 8 against dy 10 passes the limit of 7.5,
    // dx 7 does not.
    if (std::abs(dx) > 0.75 * std::abs(dy))
        return std::nullopt;
    const double amount = dy * (precise ? 1.0 : 10.0) * speed;
    const double next = std::min(std::max(contentWidth - clipWidth, 0.0), std::max(currentX + amount, 0.0));
    // Already at the end in that direction: reported as nothing to do, so the event is not
    // swallowed.
    if (std::abs(next - currentX) <= 0.01)
        return std::nullopt;
    return next;
}

bool ClipboardGrid::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Devices that report pixels are followed one to one; others report an angle, 120 for a
        // notch, which the division turns into one line.
        const bool precise = !wheel->pixelDelta().isNull();
        // Lines for a notched wheel; a turn towards the person moves on.
        const QPointF d = precise ? QPointF(wheel->pixelDelta()) : QPointF(wheel->angleDelta()) / 120.0;
        auto x = wheelTarget(horizontalScrollBar()->value(), content_->width(), viewport()->width(), -d.x(), -d.y(),
                             precise);
        // False lets the viewport handle the event in the usual way.
        if (!x)
            return false;
        horizontalScrollBar()->setValue(static_cast<int>(std::lround(*x)));
        return true;
    }
    return QScrollArea::eventFilter(watched, event);
}

void ClipboardGrid::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    // A new width can uncover tiles without the scroll value changing, so the signal alone would
    // miss them.
    scrolled();
}

void ClipboardGrid::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    scrolled();
}

void ClipboardGrid::focusInEvent(QFocusEvent* event) {
    QScrollArea::focusInEvent(event);
    // Reached by the keys, the strip selects the tile they act on (a click
    // selects the tile it lands on itself).
    if (event->reason() != Qt::MouseFocusReason && !selected_)
        if (ClipboardTile300* t = currentTile(); t && actions_.select)
            actions_.select(t->meta().id);
}

void ClipboardGrid::keyPressEvent(QKeyEvent* event) {
    // The keypad flag is masked out so that its Delete key works too; with any other modifier the
    // key goes to the base class.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace)) {
        // Holding the key down removes one tile, not a whole row of them. The event is accepted
        // even when nothing is removed, so repeats do not travel on to the parent.
        if (ClipboardTile300* t = currentTile(); t && actions_.remove && !event->isAutoRepeat())
            actions_.remove(t->meta().id);
        event->accept();
        return;
    }
    QScrollArea::keyPressEvent(event);
}
