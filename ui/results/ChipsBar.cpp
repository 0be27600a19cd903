/*
 * Shows a row of filter chips that scrolls sideways under two fading arrow edges. setChips builds
 * the buttons, each click goes out as chipClicked with the chip's id, and the selected look
 * changes when setSelectedId is called, not on the click itself. The hidden horizontal scroll bar
 * holds the position: arrows, drags, the wheel and keyboard focus all write its value, and its
 * signals make updateEdges show or hide the arrows. Mouse and focus events of the row and its
 * chips reach the bar through eventFilter.
 */
#include "ui/results/ChipsBar.h"

#include "ui/HoverButton.h"
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace ui::results {

namespace {
constexpr int kChipPadH = 10;
constexpr int kChipPadV = 4;
constexpr int kRowPadH = 12;
constexpr int kRowPadV = 6;
constexpr int kSpacing = 8;
// Shared by the arrows' geometry, the page that step scrolls and the room scrollClearOfEdges
// leaves, so these stay in agreement.
constexpr int kEdgeWidth = 36;
}  // namespace

// One edge of the bar: the row fades out under it into the window colour,
// and an arrow on it scrolls that way.
class ChipsEdge final : public QAbstractButton {
public:
    // The direction is -1 for the left edge and +1 for the right. An edge starts hidden, and
    // updateEdges shows it once there is something to scroll to on its side.
    ChipsEdge(int direction, QWidget* parent) : QAbstractButton(parent), direction_(direction) {
        setObjectName(direction < 0 ? QStringLiteral("chipsLeftArrow") : QStringLiteral("chipsRightArrow"));
        setAccessibleName(direction < 0 ? tr("Scroll Left") : tr("Scroll Right"));
        setFocusPolicy(Qt::NoFocus);  // the chips themselves take the focus and scroll into view
        setCursor(Qt::PointingHandCursor);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const KitTheme t = KitTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor solid = t.windowBackground;
        QColor clear = solid;
        clear.setAlpha(0);
        // The gradient runs inwards from the outer side. It stays solid for 55% of the width,
        // about 20 of 36 pixels, so the arrow, 6 to 18 pixels in, has a plain ground with no chip
        // text behind it.
        QLinearGradient fade(direction_ < 0 ? rect().topLeft() : rect().topRight(),
                             direction_ < 0 ? rect().topRight() : rect().topLeft());
        fade.setColorAt(0, solid);
        fade.setColorAt(0.55, solid);
        fade.setColorAt(1, clear);
        p.fillRect(rect(), fade);
        const qreal side = 12;
        const qreal x = direction_ < 0 ? 6 : width() - 6 - side;
        const QRectF glyph(x, (height() - side) / 2.0, side, side);
        const QColor ink = underMouse() ? t.primary : t.secondary;
        Symbols::paint(&p, direction_ < 0 ? QStringLiteral("chevron.left") : QStringLiteral("chevron.right"), glyph,
                       ink);
    }

private:
    int direction_;
};

FilterChip::FilterChip(const QString& id, const QString& title, QWidget* parent)
    : QAbstractButton(parent), id_(id) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    // With focus by Tab alone, a mouse press does not focus the chip, so it cannot set off the
    // FocusIn scroll in ChipsBar::eventFilter and move the row under the pointer.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(title);
}

void FilterChip::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    update();
}

// Measures with the same font and style padding that paintEvent uses; if the two differ, the label
// no longer fits its chip.
QSize FilterChip::sizeHint() const {
    const QFontMetrics fm(ui::kitFont(this));
    // The compact look adds its own padding around the label.
    const auto style = HoverHighlightButtonStyle::forPreset(HoverButtonVisualPreset::compact, ui::KitTheme::of(this));
    return QSize(fm.horizontalAdvance(text()) + 2 * kChipPadH + style.padding.left() + style.padding.right(),
                 fm.height() + 2 * kChipPadV + style.padding.top() + style.padding.bottom());
}

void FilterChip::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    const auto style = HoverHighlightButtonStyle::forPreset(HoverButtonVisualPreset::compact, theme);
    p.setOpacity(HoverHighlightButtonStyle::opacity(isEnabled(), isDown()));
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillPath(ui::roundedRect(outer, style.cornerRadius), style.fill(isEnabled(), hovering_));
    const QRectF label = QRectF(rect()).adjusted(style.padding.left(), style.padding.top(), -style.padding.right(),
                                                 -style.padding.bottom());
    // Translucent and laid over the hover fill, so a selected chip still shows that it is hovered.
    if (selected_)
        p.fillPath(ui::roundedRect(label, 6), ui::withOpacity(theme.accent, 0.18));
    p.setFont(ui::kitFont(this));
    p.setPen(style.labelColor(isEnabled(), theme));
    p.drawText(label, Qt::AlignCenter, text());
    if (ui::showsFocusRing(this))
        ui::paintFocusRing(&p, outer, style.cornerRadius, theme);
}

void FilterChip::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void FilterChip::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// The edges are children of the bar, not of row_, so they stay in place while the chips scroll.
// row_ has to be declared before layout_ in the class: members are initialised in declaration
// order, and layout_ is built on row_.
ChipsBar::ChipsBar(QWidget* parent)
    : QScrollArea(parent),
      leftEdge_(new ChipsEdge(-1, this)),
      rightEdge_(new ChipsEdge(+1, this)),
      row_(new QWidget),
      layout_(new QHBoxLayout(row_)) {
    layout_->setContentsMargins(kRowPadH, kRowPadV, kRowPadH, kRowPadV);
    layout_->setSpacing(kSpacing);
    // The chips are the stops; the bar itself shows no focus of its own.
    setFocusPolicy(Qt::NoFocus);
    // This stretch stays the last item and takes up spare width, which packs the chips to the
    // left.
    layout_->addStretch(1);
    setWidget(row_);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    row_->setAutoFillBackground(false);
    // Lets a drag start in the gaps between chips too; setChips installs the same filter on each
    // chip.
    row_->installEventFilter(this);
    connect(leftEdge_, &QAbstractButton::clicked, this, [this] { step(-1); });
    connect(rightEdge_, &QAbstractButton::clicked, this, [this] { step(+1); });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, &ChipsBar::updateEdges);
    // The range can change while the value stays put, as when chips are added at the far left, and
    // the right arrow must then appear.
    connect(horizontalScrollBar(), &QScrollBar::rangeChanged, this, &ChipsBar::updateEdges);
}

QAbstractButton* ChipsBar::leftArrow() const { return leftEdge_; }
QAbstractButton* ChipsBar::rightArrow() const { return rightEdge_; }

// A page is the viewport less both edges: 400 pixels wide scrolls by 400 - 72 = 328. The floor of
// 40 keeps a very narrow bar moving, and setValue clamps any overshoot.
void ChipsBar::step(int direction) {
    QScrollBar* bar = horizontalScrollBar();
    const int page = std::max(40, viewport()->width() - 2 * kEdgeWidth);
    bar->setValue(bar->value() + direction * page);
}

void ChipsBar::updateEdges() {
    const QScrollBar* bar = horizontalScrollBar();
    const QRect area = viewport()->geometry();
    leftEdge_->setGeometry(area.left(), area.top(), kEdgeWidth, area.height());
    // QRect::right() is the last pixel inside the rect, hence the + 1: an area from 0 that is 400
    // wide gives 399 + 1 - 36 = 364.
    rightEdge_->setGeometry(area.right() + 1 - kEdgeWidth, area.top(), kEdgeWidth, area.height());
    leftEdge_->setVisible(bar->value() > bar->minimum());
    rightEdge_->setVisible(bar->value() < bar->maximum());
    leftEdge_->raise();
    rightEdge_->raise();
}

void ChipsBar::scrollClearOfEdges(QWidget* chip) {
    // A chip inside the viewport can still lie under a faded edge and its
    // arrow, its ring hidden: the row moves until the chip is an edge's
    // width away from both sides. At either end of the row that edge hides,
    // so the chip there needs no room for it.
    QScrollBar* bar = horizontalScrollBar();
    // Positions within row_ are in the same units as the scroll value. With a viewport of 300 at
    // value 0, a chip from 250 to 310 gives 310 + 36 - 300 = 46.
    const int left = chip->mapTo(row_, QPoint()).x();
    const int right = left + chip->width();
    const int width = viewport()->width();
    int value = bar->value();
    if (right + kEdgeWidth > value + width)
        value = right + kEdgeWidth - width;
    if (left - kEdgeWidth < value)  // a chip wider than the room shows its start
        value = left - kEdgeWidth;
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

void ChipsBar::resizeEvent(QResizeEvent* event) {
    // The base class brings the scroll range up to date first, since updateEdges reads it.
    QScrollArea::resizeEvent(event);
    updateEdges();
}

// Watches without consuming, except for moves during a drag. The rest goes on to QScrollArea,
// which relies on this filter to notice when row_ is resized.
bool ChipsBar::eventFilter(QObject* watched, QEvent* event) {
    auto* w = qobject_cast<QWidget*>(watched);
    if (!w || (w != row_ && !chips_.contains(qobject_cast<FilterChip*>(w))))
        return QScrollArea::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::FocusIn:
        if (w != row_)
            scrollClearOfEdges(w);
        break;
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (e->button() == Qt::LeftButton) {
            // Global coordinates, because the chip under the pointer moves with the row and its
            // local ones would shift during the drag.
            pressAt_ = e->globalPosition().toPoint();
            pressScroll_ = horizontalScrollBar()->value();
            dragging_ = false;
        }
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (!pressAt_ || !(e->buttons() & Qt::LeftButton))
            break;
        const int dx = e->globalPosition().toPoint().x() - pressAt_->x();
        if (!dragging_ && std::abs(dx) >= QApplication::startDragDistance() && horizontalScrollBar()->maximum() > 0) {
            dragging_ = true;
            // The chip under the press is not clicked by a drag.
            if (auto* chip = qobject_cast<QAbstractButton*>(w))
                chip->setDown(false);
        }
        if (dragging_) {
            // Counted from the scroll value at the press, so no error builds up: pressed at 100
            // and moved 30 to the left gives 130. Returning true keeps the move from the chip,
            // which would otherwise set itself down again.
            horizontalScrollBar()->setValue(pressScroll_ - dx);
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        const bool wasDragging = dragging_;
        pressAt_.reset();
        dragging_ = false;
        // A chip that is no longer down takes the release without clicking.
        if (wasDragging)
            if (auto* chip = qobject_cast<QAbstractButton*>(w))
                chip->setDown(false);
        break;
    }
    default:
        break;
    }
    return QScrollArea::eventFilter(watched, event);
}

// An unchanged list, with the same ids and titles in the same order, keeps the existing buttons
// and with them the focus and any drag under way.
void ChipsBar::setChips(const QList<Chip>& chips) {
    bool same = chips.size() == chips_.size();
    for (qsizetype i = 0; same && i < chips.size(); ++i)
        same = chips[i].id == chips_[i]->id() && chips[i].title == chips_[i]->text();
    if (same)
        return;
    for (FilterChip* c : std::as_const(chips_))
        delete c;
    chips_.clear();
    // A press belongs to the old chips, so it is dropped with them.
    pressAt_.reset();
    dragging_ = false;
    for (const Chip& c : chips) {
        auto* chip = new FilterChip(c.id, c.title, row_);
        // The bar remembers the selected id across rebuilds, so it may be set before its chip
        // exists.
        chip->setSelected(c.id == selected_);
        connect(chip, &QAbstractButton::clicked, this, [this, id = c.id] { emit chipClicked(id); });
        chip->installEventFilter(this);
        // Inserts before the trailing stretch: the first chip finds a count of 1 and goes to index
        // 0.
        layout_->insertWidget(layout_->count() - 1, chip);
        chips_.append(chip);
    }
    updateGeometry();
}

QStringList ChipsBar::chipIds() const {
    QStringList ids;
    for (const FilterChip* c : chips_)
        ids << c->id();
    return ids;
}

// An id that matches no chip leaves none selected, but is kept for the next setChips.
void ChipsBar::setSelectedId(const QString& id) {
    selected_ = id;
    for (FilterChip* c : std::as_const(chips_))
        c->setSelected(c->id() == id);
}

QSize ChipsBar::sizeHint() const {
    return QSize(row_->sizeHint().width(), row_->sizeHint().height());
}

void ChipsBar::wheelEvent(QWheelEvent* event) {
    // The bar has no vertical extent to scroll: a wheel that only turns up
    // and down moves the chips sideways, or the last ones stay out of reach.
    const QPoint pixels = event->pixelDelta();
    const QPoint angle = event->angleDelta();
    // Any horizontal part leaves the event to the base class. Pixel deltas win over angles, and a
    // usual notch of 120 scrolls 60 pixels.
    const int sideways = angle.x() != 0 || pixels.x() != 0 ? 0 : (pixels.y() != 0 ? pixels.y() : angle.y() / 2);
    QScrollBar* bar = horizontalScrollBar();
    if (sideways == 0 || bar->maximum() == 0) {
        QScrollArea::wheelEvent(event);
        return;
    }
    bar->setValue(bar->value() - sideways);
    // Accepted even at the end of the row, so a scrolling parent does not move as well.
    event->accept();
}

// Zero width lets the bar shrink below its chips and scroll, while the height never drops under
// one row.
QSize ChipsBar::minimumSizeHint() const { return QSize(0, row_->sizeHint().height()); }

}  // namespace ui::results
