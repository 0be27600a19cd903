#include "ui/results/ChipsBar.h"

#include "ui/HoverButton.h"
#include "ui/KitTheme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

namespace ui::results {

namespace {
constexpr int kChipPadH = 10;
constexpr int kChipPadV = 4;
constexpr int kRowPadH = 12;
constexpr int kRowPadV = 6;
constexpr int kSpacing = 8;
}  // namespace

FilterChip::FilterChip(const QString& id, const QString& title, QWidget* parent)
    : QAbstractButton(parent), id_(id) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(title);
}

void FilterChip::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    update();
}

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
    if (selected_)
        p.fillPath(ui::roundedRect(label, 6), ui::withOpacity(theme.accent, 0.18));
    p.setFont(ui::kitFont(this));
    p.setPen(style.labelColor(isEnabled(), theme));
    p.drawText(label, Qt::AlignCenter, text());
    if (hasFocus() && ui::showsFocusRing(this)) {
        p.setPen(QPen(theme.accent, 2));
        p.drawPath(ui::roundedRect(outer.adjusted(1, 1, -1, -1), style.cornerRadius));
    }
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

ChipsBar::ChipsBar(QWidget* parent) : QScrollArea(parent), row_(new QWidget), layout_(new QHBoxLayout(row_)) {
    layout_->setContentsMargins(kRowPadH, kRowPadV, kRowPadH, kRowPadV);
    layout_->setSpacing(kSpacing);
    layout_->addStretch(1);
    setWidget(row_);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    row_->setAutoFillBackground(false);
}

void ChipsBar::setChips(const QList<Chip>& chips) {
    bool same = chips.size() == chips_.size();
    for (qsizetype i = 0; same && i < chips.size(); ++i)
        same = chips[i].id == chips_[i]->id() && chips[i].title == chips_[i]->text();
    if (same)
        return;
    for (FilterChip* c : std::as_const(chips_))
        delete c;
    chips_.clear();
    for (const Chip& c : chips) {
        auto* chip = new FilterChip(c.id, c.title, row_);
        chip->setSelected(c.id == selected_);
        connect(chip, &QAbstractButton::clicked, this, [this, id = c.id] { emit chipClicked(id); });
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
    const int sideways = angle.x() != 0 || pixels.x() != 0 ? 0 : (pixels.y() != 0 ? pixels.y() : angle.y() / 2);
    QScrollBar* bar = horizontalScrollBar();
    if (sideways == 0 || bar->maximum() == 0) {
        QScrollArea::wheelEvent(event);
        return;
    }
    bar->setValue(bar->value() - sideways);
    event->accept();
}

QSize ChipsBar::minimumSizeHint() const { return QSize(0, row_->sizeHint().height()); }

}  // namespace ui::results
