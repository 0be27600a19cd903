/*
 * Draws a path as a row of chips on one widget, collapsing the middle chips when the row is too
 * narrow and widening the one under the pointer or the keyboard. A change of items, size or hover
 * goes through relayout(), which asks displayWidths() for the target widths and either applies
 * them at once or animates shown_ towards them. Painting, hit testing and scrolling all read
 * shown_, so they agree in the middle of an animation. Hover is kept by crumb id and keyboard
 * focus by index; setItems() brings both back in line with the new list.
 */
#include "ui/Breadcrumbs.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>
#include <numeric>

#include "ui/Accessibility.h"
#include "ui/FocusRing.h"
#include "ui/Helpers.h"
#include "ui/KitTheme.h"

// The same hash gives the same id. The lowest byte goes first and the last eight bytes stay zero:
// 0x0102 gives an id that starts 02010000.
QUuid HoverExpandableBreadcrumbView::uuidFromHash(quint64 hash) {
    QByteArray bytes(16, '\0');
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>(hash >> (8 * i));
    return QUuid::fromRfc4122(bytes);
}

qreal HoverExpandableBreadcrumbView::measureTextWidth(const QString& text, qreal fontSize) {
    if (text.isEmpty())
        return 0;
    // Rounded up to a whole unit, so a chip is not a fraction too narrow for its title.
    return std::ceil(QFontMetricsF(ui::systemFont(fontSize)).horizontalAdvance(text));
}

// Works in steps: full widths if they fit, then middle chips capped at collapsedMaxWidth with the
// hovered one left full, then a further squeeze of the other middle chips. For widths 60, 200,
// 180, 80 and a cap of 100, the second step gives 60, 100, 100, 80. The first and last chips keep
// their full width throughout, so the result can still exceed the available width; the row then
// scrolls.
QVector<qreal> HoverExpandableBreadcrumbView::displayWidths(bool fits, const QVector<qreal>& full,
                                                            std::optional<int> hovered, qreal separatorsTotal,
                                                            qreal available, const Config& cfg) {
    if (fits)
        return full;
    const int n = full.size();
    QVector<qreal> d = full;
    if (n >= 3)
        for (int i = 1; i <= n - 2; ++i)
            d[i] = std::min(cfg.collapsedMaxWidth, full[i]);
    if (n > 0) {
        d[0] = full[0];
        d[n - 1] = full[n - 1];
    }
    if (hovered && *hovered >= 0 && *hovered < n)
        d[*hovered] = full[*hovered];
    auto total = [&] { return std::accumulate(d.begin(), d.end(), 0.0) + separatorsTotal; };
    if (available >= total())
        return d;

    // The squeeze stops at room for two wide letters plus padding. A chip already narrower than
    // this has no slack and is left alone.
    const qreal minChip = measureTextWidth(QStringLiteral("WX"), cfg.fontSize) + 2 * cfg.chipHPad;
    QVector<std::pair<int, qreal>> shrinkable;
    for (int i = 1; i <= n - 2; ++i) {
        if (hovered && *hovered == i)
            continue;
        const qreal slack = std::max<qreal>(0, d[i] - minChip);
        if (slack > 0)
            shrinkable.push_back({i, slack});
    }
    qreal overflow = total() - available;
    // Each chip gives up a share in proportion to its slack, never more than it has. overflow
    // falls during a pass while sum stays fixed, so one pass may not be enough: with slacks 60 and
    // 60 and an overflow of 30, the first gives 15, the second 7.5, and the remaining 7.5 goes to
    // the next pass. Half a unit is close enough to stop.
    while (overflow > 0.5 && !shrinkable.isEmpty()) {
        qreal sum = 0;
        for (const auto& [i, slack] : shrinkable)
            sum += slack;
        if (sum <= 0)
            break;
        QVector<std::pair<int, qreal>> next;
        for (const auto& [i, slack] : shrinkable) {
            const qreal take = std::min(slack / sum * overflow, slack);
            d[i] -= take;
            overflow -= take;
            if (slack - take > 0.5)
                next.push_back({i, slack - take});
        }
        shrinkable = next;
    }
    return d;
}

HoverExpandableBreadcrumbView::HoverExpandableBreadcrumbView(Config config, QWidget* parent)
    : QWidget(parent), cfg_(std::move(config)) {
    // Hover needs move events while no button is held, which Qt sends only with tracking on.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // A button that goes to the chip the arrows reach, heard by that chip.
    ui::setAccessibleRole(this, QAccessible::PushButton);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(qCeil(cfg_.rowHeight));
    anim_ = new QVariantAnimation(this);
    anim_->setStartValue(0.0);
    anim_->setEndValue(1.0);
    anim_->setEasingCurve(QEasingCurve::OutCubic);
    anim_->setDuration(qRound(cfg_.expandAnim * 1000));
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toReal();
        for (int i = 0; i < shown_.size() && i < from_.size() && i < target_.size(); ++i)
            shown_[i] = from_[i] + (target_[i] - from_[i]) * progress_;
        // The content width changes with each step, so the offset is clamped again; otherwise a
        // shrinking row could stay scrolled past its end.
        setScroll(scroll_);
        update();
    });
}

void HoverExpandableBreadcrumbView::setItems(const QList<Crumb>& items) {
    items_ = items;
    // Widths are cached by crumb id and written again here, so a crumb that keeps its id but
    // changes its title gets a fresh width.
    for (const Crumb& c : items_)
        measured_.insert(c.id, measureTextWidth(singleLine(c.title), cfg_.fontSize));
    if (hovered_ && hoveredIndex() == std::nullopt)
        hovered_.reset();
    if (focusIndex_ >= items_.size())
        focusIndex_ = items_.isEmpty() ? -1 : items_.size() - 1;
    // A press begun on the old list must not become a tap on whatever chip now has that index.
    pressed_ = -1;
    relayout(false);
    updateGeometry();
    updateAccessibleText();
}

void HoverExpandableBreadcrumbView::updateAccessibleText() {
    QStringList titles;
    for (const Crumb& c : items_)
        titles << c.title;
    // The name follows the chip the keyboard is on, or the last one when there is none, while the
    // description holds the whole path. For Home and Photos with no chip marked, these are "Path:
    // Photos" and "Home › Photos".
    const int chip = focusIndex_ >= 0 && focusIndex_ < items_.size() ? focusIndex_ : int(items_.size()) - 1;
    const QString name = chip >= 0 ? QStringLiteral("Path: %1").arg(items_.at(chip).title) : QStringLiteral("Path");
    if (accessibleName() != name)
        setAccessibleName(name);
    const QString description = titles.join(QStringLiteral(" \u203A "));
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
}

qreal HoverExpandableBreadcrumbView::separatorWidth() const {
    return measureTextWidth(cfg_.sepText, cfg_.fontSize);
}

qreal HoverExpandableBreadcrumbView::separatorsTotal() const {
    // One separator fewer than chips, each with a gap on both sides: three chips, a separator of 8
    // and a gap of 4 make 2 * 16 = 32. The lower bound of 0 covers an empty list.
    return std::max<qsizetype>(items_.size() - 1, 0) * (separatorWidth() + 2 * cfg_.gap);
}

QVector<qreal> HoverExpandableBreadcrumbView::fullWidths() const {
    QVector<qreal> full;
    full.reserve(items_.size());
    for (const Crumb& c : items_) {
        const auto it = measured_.constFind(c.id);
        const qreal text = it != measured_.constEnd() ? *it : measureTextWidth(singleLine(c.title), cfg_.fontSize);
        full.push_back(text + 2 * cfg_.chipHPad);
    }
    return full;
}

std::optional<int> HoverExpandableBreadcrumbView::hoveredIndex() const {
    if (!hovered_)
        return std::nullopt;
    for (int i = 0; i < items_.size(); ++i)
        if (items_[i].id == *hovered_)
            return i;
    return std::nullopt;
}

void HoverExpandableBreadcrumbView::relayout(bool animated) {
    const QVector<qreal> full = fullWidths();
    const qreal seps = separatorsTotal();
    const qreal available = width();
    fits_ = available >= std::accumulate(full.begin(), full.end(), 0.0) + seps;
    const QVector<qreal> next = displayWidths(fits_, full, hoveredIndex(), seps, available, cfg_);
    // Widths are blended index by index, so an animation needs the same number of chips before and
    // after.
    if (animated && shown_.size() == next.size() && isVisible()) {
        // Starting from the widths drawn now, not the old target, lets a hover change interrupt a
        // running animation without a jump.
        from_ = shown_;
        target_ = next;
        anim_->stop();
        progress_ = 0;
        anim_->start();
    } else {
        anim_->stop();
        from_ = target_ = shown_ = next;
        progress_ = 1;
        setScroll(scroll_);
        update();
    }
}

// Judged by target_, not by the moving shown_, so a chip does not switch between faded and plain
// text halfway through an animation.
bool HoverExpandableBreadcrumbView::fades(int index) const {
    const int n = items_.size();
    if (fits_ || index <= 0 || index >= n - 1 || index >= target_.size())
        return false;
    if (hoveredIndex() == index)
        return false;
    return fullWidths()[index] > target_[index] + 0.5;
}

qreal HoverExpandableBreadcrumbView::contentWidth() const {
    return std::accumulate(shown_.begin(), shown_.end(), 0.0) + separatorsTotal();
}

// Adds up the current widths before this chip, shifted by the scroll offset. An index past the end
// gets an empty width.
QRectF HoverExpandableBreadcrumbView::chipRect(int index) const {
    qreal x = -scroll_;
    const qreal sep = separatorWidth() + 2 * cfg_.gap;
    for (int i = 0; i < index && i < shown_.size(); ++i)
        x += shown_[i] + sep;
    const qreal w = index < shown_.size() ? shown_[index] : 0;
    return QRectF(x, (height() - cfg_.rowHeight) / 2, w, cfg_.rowHeight);
}

int HoverExpandableBreadcrumbView::chipAt(QPointF pos) const {
    for (int i = 0; i < shown_.size(); ++i)
        if (chipRect(i).contains(pos))
            return i;
    return -1;
}

void HoverExpandableBreadcrumbView::setScroll(qreal offset) {
    // Content of 500 in a width of 400 allows offsets 0 to 100; a row that fits is held at 0.
    scroll_ = std::clamp(offset, 0.0, std::max(0.0, contentWidth() - width()));
}

void HoverExpandableBreadcrumbView::ensureVisible(int index) {
    if (index < 0 || index >= shown_.size())
        return;
    const QRectF r = chipRect(index);
    // Moves by just the hidden part: in a width of 400, a chip ending at 430 scrolls the row by 30
    // more. The left edge is checked first, so it wins for a chip cut on both sides.
    if (r.left() < 0)
        setScroll(scroll_ + r.left());
    else if (r.right() > width())
        setScroll(scroll_ + r.right() - width());
    update();
}

void HoverExpandableBreadcrumbView::updateHover(const QUuid& id, bool entering) {
    const auto before = hovered_;
    if (entering)
        hovered_ = id;
    else if (hovered_ && *hovered_ == id)
        hovered_.reset();
    if (before == hovered_)
        return;
    // paintEvent() draws this chip with 1 - progress_, so its highlight fades out as the widths
    // change.
    previousHovered_ = before;
    relayout(true);
}

QSize HoverExpandableBreadcrumbView::sizeHint() const {
    const QVector<qreal> full = fullWidths();
    return QSize(qCeil(std::accumulate(full.begin(), full.end(), 0.0) + separatorsTotal()), qCeil(cfg_.rowHeight));
}

QSize HoverExpandableBreadcrumbView::minimumSizeHint() const {
    // A minimum width of 0 lets a layout squeeze the row below its full width, which is what makes
    // chips collapse.
    return QSize(0, qCeil(cfg_.rowHeight));
}

void HoverExpandableBreadcrumbView::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    // Not animated: the chips have to match the new width at once while the window is being
    // dragged.
    relayout(false);
}

void HoverExpandableBreadcrumbView::mouseMoveEvent(QMouseEvent* e) {
    // This is -1 over a separator or past the last chip; the old hover then ends and no new one
    // begins.
    const int i = chipAt(e->position());
    const auto current = hoveredIndex();
    if (current && *current != i)
        updateHover(items_[*current].id, false);
    if (i >= 0 && current != i)
        updateHover(items_[i].id, true);
}

void HoverExpandableBreadcrumbView::leaveEvent(QEvent* e) {
    // The chip the keyboard is on stays expanded when the pointer leaves.
    if (const auto current = hoveredIndex(); current && focusIndex_ != *current)
        updateHover(items_[*current].id, false);
    QWidget::leaveEvent(e);
}

void HoverExpandableBreadcrumbView::mousePressEvent(QMouseEvent* e) {
    pressed_ = e->button() == Qt::LeftButton ? chipAt(e->position()) : -1;
    if (pressed_ < 0)
        e->ignore();
}

void HoverExpandableBreadcrumbView::mouseReleaseEvent(QMouseEvent* e) {
    // Cleared before the handlers run, since they may replace the items. Releasing on another
    // chip, or off the chips, cancels the tap.
    const int pressed = std::exchange(pressed_, -1);
    if (pressed >= 0 && e->button() == Qt::LeftButton && chipAt(e->position()) == pressed) {
        emit tapped(pressed);
        if (onTap)
            onTap(pressed);
    }
}

void HoverExpandableBreadcrumbView::wheelEvent(QWheelEvent* e) {
    if (contentWidth() <= width()) {
        // A row with nothing to scroll passes the wheel on, so a scrolling parent can use it.
        e->ignore();
        return;
    }
    // A usual wheel notch reports 120, which becomes 30 pixels. The larger axis wins below, so a
    // plain vertical wheel also moves the row sideways.
    const QPoint delta = e->pixelDelta().isNull() ? e->angleDelta() / 4 : e->pixelDelta();
    const int d = std::abs(delta.x()) > std::abs(delta.y()) ? delta.x() : delta.y();
    setScroll(scroll_ - d);
    update();
}

void HoverExpandableBreadcrumbView::keyPressEvent(QKeyEvent* e) {
    const int n = items_.size();
    if (n == 0) {
        QWidget::keyPressEvent(e);
        return;
    }
    int next = focusIndex_;
    switch (e->key()) {
    case Qt::Key_Left:
        // With no chip marked yet, Left enters the row at its last chip and Right at its first.
        next = focusIndex_ < 0 ? n - 1 : std::max(0, focusIndex_ - 1);
        break;
    case Qt::Key_Right:
        next = focusIndex_ < 0 ? 0 : std::min(n - 1, focusIndex_ + 1);
        break;
    case Qt::Key_Home:
        next = 0;
        break;
    case Qt::Key_End:
        next = n - 1;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (focusIndex_ >= 0) {
            emit tapped(focusIndex_);
            if (onTap)
                onTap(focusIndex_);
        }
        return;
    default:
        QWidget::keyPressEvent(e);
        return;
    }
    // The keyboard's chip expands like the hovered one.
    focusIndex_ = next;
    updateHover(items_[next].id, true);
    ensureVisible(next);
    updateAccessibleText();
}

void HoverExpandableBreadcrumbView::focusInEvent(QFocusEvent* e) {
    QWidget::focusInEvent(e);
    // Only keyboard arrival marks a chip; a click or window activation does not.
    const bool byKeyboard = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
    if (focusIndex_ < 0 && !items_.isEmpty() && byKeyboard)
        focusIndex_ = items_.size() - 1;
    updateAccessibleText();
    update();
}

void HoverExpandableBreadcrumbView::focusOutEvent(QFocusEvent* e) {
    QWidget::focusOutEvent(e);
    // Undoes the expansion the arrows made. With the index back at -1, the next arrival by Tab
    // starts at the last chip again.
    if (focusIndex_ >= 0 && focusIndex_ < items_.size())
        updateHover(items_[focusIndex_].id, false);
    focusIndex_ = -1;
    updateAccessibleText();
    update();
}

void HoverExpandableBreadcrumbView::paintChip(QPainter& p, int i, const QRectF& r, qreal hover) {
    const ui::KitTheme t = ui::KitTheme::of(this);
    const bool dark = t.dark;
    const Crumb& c = items_[i];
    const QPointF centre = r.center();
    p.save();
    // Hovered chips grow by 2 % about their centre.
    const qreal scale = 1.0 + 0.02 * hover;
    p.translate(centre);
    p.scale(scale, scale);
    p.translate(-centre);

    const QPainterPath capsule = ui::circularRoundedRect(r, r.height() / 2);
    if (hover > 0) {
        // Soft accent shadow, 2 down, radius 6.
        for (int k = 3; k >= 1; --k) {
            const qreal grow = k * 2.0;
            const QRectF hr = r.adjusted(-grow, -grow + 2, grow, grow + 2);
            // Drawn from the widest and faintest to the narrowest and strongest: at full hover the
            // opacity is 0.18 / 6.6, about 0.027, for k = 3 and 0.18 / 2.2, about 0.082, for k =
            // 1. The layers overlap, so the shadow is densest next to the chip.
            p.fillPath(ui::circularRoundedRect(hr, hr.height() / 2), ui::withOpacity(t.accent, 0.18 * hover / (k * 2.2)));
        }
    }
    QColor fill = c.isTail ? ui::withOpacity(t.accent, 0.15 + 0.07 * hover)
                           : ui::withOpacity(t.secondary, 0.12 + 0.06 * hover);
    if (c.isTail) {
        // The accent tint sits on an opaque base, so the shadow does not show through.
        p.fillPath(capsule, palette().color(QPalette::Window));
    }
    p.fillPath(capsule, fill);

    const QFont font = ui::systemFont(cfg_.fontSize);
    // At least 1, so a very narrow chip still gives the fade layer below a width.
    const qreal textWidth = std::max<qreal>(r.width() - 2 * cfg_.chipHPad, 1);
    const QRectF textRect(r.left() + cfg_.chipHPad, r.top(), textWidth, r.height());
    const QColor textColor = c.isTail ? ui::KitTheme::label(dark) : ui::withOpacity(ui::KitTheme::label(dark), 0.85);
    if (fades(i)) {
        // Render the title alone and fade its last 15 %.
        const qreal dpr = devicePixelRatioF();
        // The image is sized in device pixels and told its ratio, so the drawing below keeps
        // logical coordinates and stays sharp on scaled screens.
        QImage layer(QSize(qCeil(textRect.width() * dpr), qCeil(textRect.height() * dpr)),
                     QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        QPainter lp(&layer);
        lp.setFont(font);
        lp.setPen(textColor);
        lp.drawText(QRectF(0, 0, textRect.width() + 400, textRect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    singleLine(c.title));
        // This mode keeps what is already drawn in proportion to the mask's alpha, so black means
        // keep and transparent means erase. It works on a separate layer because on the widget it
        // would erase the chip's fill too.
        lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QLinearGradient mask(0, 0, textRect.width(), 0);
        mask.setColorAt(0, Qt::black);
        mask.setColorAt(0.85, Qt::black);
        mask.setColorAt(1, Qt::transparent);
        lp.fillRect(QRectF(0, 0, textRect.width(), textRect.height()), mask);
        lp.end();
        p.drawImage(textRect.topLeft(), layer);
    } else {
        p.setClipRect(textRect, Qt::IntersectClip);
        p.setFont(font);
        p.setPen(textColor);
        p.drawText(QRectF(textRect.left(), textRect.top(), textRect.width() + 400, textRect.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, singleLine(c.title));
        // The focus ring and outline below lie outside the text rectangle and would be cut off by
        // its clip.
        p.setClipping(false);
    }
    if (hasFocus() && i == focusIndex_) {
        // The keyboard's chip carries the kit's ring.
        if (ui::showsFocusRing(this)) {
            ui::paintFocusRing(&p, r, r.height() / 2, t);
        } else {
            p.setPen(QPen(ui::withOpacity(t.accent, 0.7), 1.5));
            p.drawPath(capsule);
        }
    }
    p.restore();
}

void HoverExpandableBreadcrumbView::paintEvent(QPaintEvent*) {
    const bool overflows = contentWidth() > width() + 0.5;
    // A row that scrolls is painted into a layer whose cut edges fade out,
    // so a clipped chip reads as "more this way" on any background.
    QImage layer;
    QPainter widgetPainter(this);
    // Declared after layer so that it is destroyed first; a painter must not outlive the image it
    // paints on.
    QPainter layerPainter;
    QPainter* pp = &widgetPainter;
    if (overflows) {
        const qreal dpr = devicePixelRatioF();
        layer = QImage(size() * dpr, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        layerPainter.begin(&layer);
        pp = &layerPainter;
    }
    QPainter& p = *pp;
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const ui::KitTheme t = ui::KitTheme::of(this);
    const qreal sepW = separatorWidth();
    for (int i = 0; i < items_.size() && i < shown_.size(); ++i) {
        const QRectF r = chipRect(i);
        // The margin of 20 keeps chips just outside the view in the drawing, since their shadow
        // and hover growth can reach into it.
        if (r.right() >= -20 && r.left() <= width() + 20) {
            qreal hover = 0;
            if (hovered_ && items_[i].id == *hovered_)
                hover = progress_;
            else if (previousHovered_ && items_[i].id == *previousHovered_)
                hover = 1 - progress_;
            paintChip(p, i, r, hover);
        }
        if (i + 1 < items_.size()) {
            p.setFont(ui::systemFont(cfg_.fontSize));
            p.setPen(t.secondary);
            p.drawText(QRectF(r.right() + cfg_.gap, r.top(), sepW + 2, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                       cfg_.sepText);
        }
    }
    if (!overflows)
        return;
    constexpr qreal edge = 18;
    p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
    // An edge fades only when content is hidden beyond it, so a row scrolled fully to one end has
    // a crisp edge there.
    if (scroll_ > 0.5) {
        QLinearGradient g(0, 0, edge, 0);
        g.setColorAt(0, Qt::transparent);
        g.setColorAt(1, Qt::black);
        p.fillRect(QRectF(0, 0, edge, height()), g);
    }
    if (scroll_ < contentWidth() - width() - 0.5) {
        QLinearGradient g(width() - edge, 0, width(), 0);
        g.setColorAt(0, Qt::black);
        g.setColorAt(1, Qt::transparent);
        p.fillRect(QRectF(width() - edge, 0, edge, height()), g);
    }
    // Painting on the layer has to be finished before the image is copied to the widget.
    layerPainter.end();
    widgetPainter.drawImage(QPointF(0, 0), layer);
}
