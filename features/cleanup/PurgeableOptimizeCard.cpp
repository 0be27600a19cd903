/*
 * Shows purgeable space on a hub card and turns the signals of its PurgeableVM into text, tooltip,
 * button state and painting. Two layers share one area: the plain content at rest, and an Overlay
 * that paints the volume bar and holds the message and the button. Pointer, focus and the running
 * state meet in isOverlayShown(), and updateOverlay() applies the answer, so a change to one of
 * them has to be followed by that call. Pointer moves reach the card, the overlay or the button,
 * and segmentAt() resolves them in the card's coordinates before hoverSegment() updates the
 * tooltip.
 */
#include "features/cleanup/PurgeableOptimizeCard.h"
#include "ui/Announce.h"

#include "platform/MainThread.h"
#include "ui/Accessibility.h"
#include "ui/Cards.h"
#include "ui/FocusRing.h"
#include "ui/HoverButton.h"
#include "ui/KeyCatcher.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/Tooltips.h"

#include <QEnterEvent>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

// The magnitude picks the unit while the signed value is printed, so a negative count keeps its
// sign: -2000 gives "-2 KB".
QString formatDecimalBytes(qint64 bytes) {
    if (bytes == 0)
        return QStringLiteral("Zero KB");
    const double b = double(bytes);
    if (std::llabs(bytes) < 1000)
        return QStringLiteral("%1 bytes").arg(bytes);
    const struct {
        double scale;
        const char* unit;
        int decimals;
    } units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}, {1e15, "PB", 2}};
    int i = 0;
    // The unit moves up slightly before the next scale, so rounding does not print 1000 of the
    // smaller one: 999,600 bytes gives "1.0 MB" rather than "1000 KB", while 999,400 stays "999
    // KB". The limit of 4 keeps i + 1 inside the table, and larger counts stay in PB.
    while (i < 4 && std::fabs(b) >= units[i + 1].scale * 0.9995)
        ++i;
    return QString::number(b / units[i].scale, 'f', units[i].decimals) + QLatin1Char(' ') + QLatin1String(units[i].unit);
}

// Negative inputs count as 0 before the sum is taken, so they cannot push another share above 1.
// Used 60, purgeable 15 and free 25 give 0.6, 0.15 and 0.25; a sum of 0 returns early, before the
// division.
PurgeBarFractions purgeBarFractions(const PurgeSegments& s) {
    const double u = std::max<double>(0, s.used), p = std::max<double>(0, s.purgeable), f = std::max<double>(0, s.free);
    const double t = u + p + f;
    if (t <= 0)
        return {0, 0, 1};
    return {u / t, p / t, f / t};
}

namespace {
constexpr qreal kCorner = 12;
// Painting and segmentAt() share this limit, so a sliver that is not drawn does not answer the
// pointer either.
constexpr qreal kMinSegmentWidth = 4;
const char* const kLabels[] = {"Used", "Purgeable", "Free"};
}  // namespace

// The bar over the card: the three segments, the progress line and, laid
// over them by the card, the message and the button.
class PurgeableOptimizeCard::Overlay final : public QWidget {
public:
    explicit Overlay(PurgeableOptimizeCard* card) : QWidget(card), card_(card) {
        // Without tracking, move events come only while a button is held, and the tooltip would
        // not follow a plain hover.
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
    }

    // Segment rectangles in overlay coordinates.
    std::array<QRectF, 3> segments() const {
        // Worked out from the model's current numbers on each call, so painting and hit testing
        // agree. In an overlay 400 wide, shares of 0.6, 0.15 and 0.25 start at x 0, 240 and 300.
        const PurgeBarFractions f = purgeBarFractions(card_->vm_->segments());
        const double parts[] = {f.used, f.purgeable, f.free};
        std::array<QRectF, 3> out;
        qreal x = 0;
        for (int i = 0; i < 3; ++i) {
            const qreal w = parts[i] * width();
            out[i] = QRectF(x, 0, w, height());
            x += w;
        }
        return out;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const ui::KitTheme t = ui::KitTheme::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPainterPath clip = ui::roundedRect(QRectF(rect()), kCorner);
        // The segments are plain rectangles; the clip is what rounds the outer ends of the bar.
        p.setClipPath(clip);
        const QColor colors[] = {ui::withOpacity(t.accent, 0.28), ui::withOpacity(t.primary, 0.2),
                                 ui::withOpacity(t.secondary, 0.16)};
        const auto segs = segments();
        for (int i = 0; i < 3; ++i) {
            // segmentStep_ is the number of segments revealed so far, counted from the left: at 1
            // just the used part is painted, at 3 the whole bar.
            if (segs[i].width() <= kMinSegmentWidth || i >= card_->segmentStep_)
                continue;
            p.fillRect(segs[i], colors[i]);
        }
        if (card_->vm_->isCleaning()) {
            // The track is inset 24 at both sides and ends 4 above the bottom edge. In an overlay
            // 300 by 80 it starts at (24, 72) and is 252 wide, so a progress of 0.5 fills 126.
            const QRectF track(24, height() - 4 - 4, width() - 48, 4);
            p.setPen(Qt::NoPen);
            p.setBrush(ui::withOpacity(t.primary, 0.12));
            p.drawRoundedRect(track, 2, 2);
            QRectF done = track;
            done.setWidth(track.width() * std::clamp(card_->vm_->progress(), 0.0, 1.0));
            p.setBrush(t.accent);
            p.drawRoundedRect(done, 2, 2);
        }
        if (ui::showsFocusRing(card_)) {
            // The ring must not be cut by the rounded clip set for the segments.
            p.setClipping(false);
            ui::paintFocusRing(&p, QRectF(rect()), kCorner, t);
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        // segmentAt() expects a point of the card and takes off the overlay's offset itself, so
        // the event's own position has to be mapped up first.
        card_->hoverSegment(card_->segmentAt(mapTo(card_, e->position().toPoint())));
    }
    void leaveEvent(QEvent*) override { card_->hoverSegment(std::nullopt); }

private:
    PurgeableOptimizeCard* card_;
};

PurgeableOptimizeCard::PurgeableOptimizeCard(const QString& icon, const QString& title, const QString& subtitle,
                                             qreal height, PurgeableServices services, QWidget* parent)
    : QWidget(parent), subtitle_(subtitle), height_(height) {
    vm_ = new PurgeableVM(std::move(services), this);
    setObjectName(QStringLiteral("purgeableCard"));
    setMouseTracking(true);
    // A stop of its own that shows the bar and its message, before the button;
    // a screen reader hears it as the other hub cards: by its title, with its
    // subtitle and its message as what it says of itself.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(title);
    ui::setAccessibleRole(this, QAccessible::Button);

    CardSurface::Options o;
    o.cornerRadius = kCorner;
    o.padding = QMargins(14, 14, 14, 14);
    o.fixedHeight = height;
    o.hoverHeight = height;
    o.hoverScale = 1.01;
    o.theme = CardTheme{kCorner};
    o.enableHover = false;
    surface_ = new CardSurface(o, this);
    content_ = new CardInnerContent(icon, title, subtitle, surface_);
    surface_->contentLayout()->addWidget(content_);
    blur_ = new QGraphicsBlurEffect(content_);
    blur_->setBlurRadius(8);
    blur_->setEnabled(false);
    content_->setGraphicsEffect(blur_);
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(surface_);

    overlay_ = new Overlay(this);
    // The title stays readable in its own row and the status line sits in
    // the row under it, beside the button: nothing is drawn over the blurred
    // content, which is hidden while the overlay shows.
    auto* row = new QHBoxLayout(overlay_);
    row->setContentsMargins(14, 6, 10, 6);
    row->setSpacing(10);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    column->addStretch(1);
    overlayTitle_ = new QLabel(title, overlay_);
    overlayTitle_->setObjectName(QStringLiteral("purgeableTitle"));
    overlayTitle_->setFont(ui::scaledFont(this, 13, QFont::DemiBold));
    // The labels let the pointer through, so the segment under the text still gets its moves and
    // shows its tooltip.
    overlayTitle_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(overlayTitle_);
    message_ = new QLabel(overlay_);
    message_->setObjectName(QStringLiteral("purgeableStatus"));
    message_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    message_->setWordWrap(true);
    message_->setFont(ui::scaledFont(this, 13));
    message_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(message_);
    column->addStretch(1);
    row->addLayout(column, 1);
    freeUp_ = new ui::ChipButton(ChipButtonStyle::hubCard(), QStringLiteral("Free Up"), overlay_);
    freeUp_->setObjectName(QStringLiteral("freeUp"));
    freeUp_->setLeadingSymbol(QStringLiteral("arrow.triangle.2.circlepath"));
    // Focus and mouse moves on the button go to the button itself; the card learns of them through
    // eventFilter().
    freeUp_->installEventFilter(this);
    connect(freeUp_, &QAbstractButton::clicked, vm_, &PurgeableVM::freeUp);
    row->addWidget(freeUp_, 0, Qt::AlignVCenter);
    overlay_->hide();

    connect(vm_, &PurgeableVM::measurementsChanged, this, [this] {
        overlay_->update();
        updateMessage();
        updateTooltip();
        updateFreeUp();
    });
    // Progress changes nothing but the painted track, so a repaint is enough.
    connect(vm_, &PurgeableVM::progressChanged, overlay_, qOverload<>(&QWidget::update));
    connect(vm_, &PurgeableVM::lastFreedChanged, this, &PurgeableOptimizeCard::updateMessage);
    // When a run finishes, the model sets the freed amount before it clears the cleaning state, so
    // message_ already holds the result when it is announced here. updateOverlay() comes last
    // because whether the overlay stays depends on the new state.
    connect(vm_, &PurgeableVM::cleaningChanged, this, [this] {
        const bool cleaning = vm_->isCleaning();
        updateFreeUp();
        freeUp_->setBusy(cleaning);
        freeUp_->setText(cleaning ? QStringLiteral("Freeing\u2026") : QStringLiteral("Free Up"));
        if (!cleaning) {
            revealSegments();
            // What the run came to is said once; Free Up, which keeps the
            // focus, carries it as its description.
            ui::announce(this, message_->text());
        }
        updateOverlay();
    });
    // The model took its first measurement in its constructor, before these connections existed,
    // so the first message and button state are set directly.
    updateMessage();
    updateFreeUp();
}

void PurgeableOptimizeCard::updateFreeUp() {
    // Nothing to free while the estimate is unknown.
    freeUp_->setEnabled(!vm_->isCleaning() && vm_->purgeableEstimate().has_value());
}

PurgeableOptimizeCard::~PurgeableOptimizeCard() {
    // The model is a child and outlives this destructor body, so its signals are cut off before
    // the card's members go. The bubble belongs to the window, not to the card, and has to be
    // deleted here; the QPointer is null if the window took it first.
    disconnect(vm_, nullptr, this, nullptr);
    if (bubble_)
        bubble_->deleteLater();
}

QSize PurgeableOptimizeCard::sizeHint() const { return surface_->sizeHint(); }
QSize PurgeableOptimizeCard::minimumSizeHint() const { return surface_->minimumSizeHint(); }

QRectF PurgeableOptimizeCard::cardRect() const {
    // The surface's geometry includes a margin for its shadow; the overlay must cover the visible
    // card alone.
    return QRectF(surface_->geometry()).adjusted(kCardShadowMargin, kCardShadowMargin, -kCardShadowMargin,
                                                 -kCardShadowMargin);
}

bool PurgeableOptimizeCard::isOverlayShown() const { return isHovering_ || focusInside_ || vm_->isCleaning(); }

void PurgeableOptimizeCard::setHovering(bool inside) {
    const bool hovering = inside || vm_->isCleaning();
    if (hovering == isHovering_)
        return;
    isHovering_ = hovering;
    updateOverlay();
}

void PurgeableOptimizeCard::updateOverlay() {
    const bool shown = isOverlayShown();
    blur_->setEnabled(shown);
    content_->setVisible(!shown);
    overlay_->setVisible(shown);
    // The tooltip is a child of the window and would stay up after the overlay is hidden, so
    // hiding also clears the hovered segment, which takes the bubble down.
    if (shown)
        overlay_->raise();
    else
        hoverSegment(std::nullopt);
    overlay_->update();
}

void PurgeableOptimizeCard::updateMessage() {
    const ui::KitTheme t = ui::KitTheme::of(this);
    QPalette pal = message_->palette();
    // The result of the last cleanup wins over the estimate, so later measurements do not replace
    // it. The estimate shows again once the model clears lastFreed.
    if (const auto freed = vm_->lastFreed()) {
        message_->setText(QStringLiteral("Last cleanup freed about %1.").arg(formatDecimalBytes(*freed)));
        pal.setColor(QPalette::WindowText, ui::withOpacity(t.primary, 0.9));
    } else if (const auto estimate = vm_->purgeableEstimate()) {
        message_->setText(QStringLiteral("Approximately %1 can be reclaimed.").arg(formatDecimalBytes(*estimate)));
        pal.setColor(QPalette::WindowText, ui::withOpacity(t.primary, 0.9));
    } else {
        message_->setText(QStringLiteral("Purgeable space estimate is not available."));
        pal.setColor(QPalette::WindowText, t.secondary);
    }
    message_->setPalette(pal);
    const QString description = subtitle_ + QLatin1Char(' ') + message_->text();
    // This runs after each measurement, several times in one purge, so the descriptions are set
    // only when their text differs and assistive tools are not told of a change that is none.
    if (accessibleDescription() != description)
        setAccessibleDescription(description);
    if (freeUp_ && freeUp_->accessibleDescription() != message_->text())
        freeUp_->setAccessibleDescription(message_->text());
    // At most two lines.
    message_->setMaximumHeight(QFontMetrics(message_->font()).lineSpacing() * 2 + 2);
}

QString PurgeableOptimizeCard::messageText() const { return message_->text(); }

std::optional<int> PurgeableOptimizeCard::segmentAt(QPointF cardPoint) const {
    // isVisible() is false while the window itself is not on screen, even if the card's state
    // calls for the overlay, so both are asked before giving up.
    if (!overlay_->isVisible() && !isOverlayShown())
        return std::nullopt;
    const QPointF p = cardPoint - overlay_->geometry().topLeft();
    const auto segs = overlay_->segments();
    // QRectF::contains() counts the edges as inside, so a point exactly between two segments goes
    // to the left one.
    for (int i = 0; i < 3; ++i)
        if (segs[i].width() > kMinSegmentWidth && segs[i].contains(p))
            return i;
    return std::nullopt;
}

void PurgeableOptimizeCard::hoverSegment(std::optional<int> index) {
    // Moves within one segment end here and do not rebuild the tooltip.
    if (hoverSegment_ == index)
        return;
    hoverSegment_ = index;
    updateTooltip();
}

void PurgeableOptimizeCard::updateTooltip() {
    // A segment that revealSegments() has not brought back yet gets no tooltip; the hovered index
    // is kept, and the reveal step calls this again.
    const bool show = hoverSegment_ && *hoverSegment_ < segmentStep_ && isOverlayShown();
    if (!show) {
        if (bubble_)
            bubble_->hide();
        return;
    }
    const int i = *hoverSegment_;
    const PurgeSegments s = vm_->segments();
    const qint64 bytes[] = {s.used, s.purgeable, s.free};
    const QString text = QLatin1String(kLabels[i]) + QStringLiteral(" - ") + formatDecimalBytes(bytes[i]);
    // As a child of the window the bubble can reach beyond the card's edges, which would clip it
    // otherwise.
    QWidget* host = window();
    if (!bubble_) {
        bubble_ = new TooltipBubble(text, host);
        bubble_->setObjectName(QStringLiteral("purgeableTooltip"));
    } else {
        bubble_->setText(text);
    }
    // The size is settled for the new text before the tip point is read and used to place the
    // bubble.
    bubble_->adjustSize();
    const PurgeBarFractions f = purgeBarFractions(s);
    // The anchor is the middle of the segment as a share of the bar. With shares of 0.6, 0.15 and
    // 0.25 the purgeable one is at 0.6 + 0.075 = 0.675, which is 270 along a bar 400 wide.
    const double anchor = i == 0 ? f.used / 2 : i == 1 ? f.used + f.purgeable / 2 : f.used + f.purgeable + f.free / 2;
    const QRectF bar = overlay_->geometry();
    const QPoint tip = mapTo(host, QPointF(bar.left() + anchor * bar.width(), bar.top() - 2).toPoint());
    const QPoint bubbleTip = bubble_->tipPoint();
    bubble_->move(tip - bubbleTip);
    bubble_->raise();
    bubble_->show();
}

void PurgeableOptimizeCard::revealSegments() {
    // Steps still waiting from an earlier reveal carry an older number and do nothing, so two
    // reveals close together cannot mix their steps.
    const quint64 generation = ++revealGeneration_;
    segmentStep_ = 0;
    overlay_->update();
    // The steps fall due at 0, 0.14 and 0.28 seconds. Until the first one runs, segmentStep_ is 0
    // and no segment is painted.
    for (int step = 1; step <= 3; ++step)
        platform::MainThread::after(0.14 * (step - 1), this, [this, generation, step] {
            if (generation != revealGeneration_)
                return;
            segmentStep_ = step;
            overlay_->update();
            updateTooltip();
        });
}

void PurgeableOptimizeCard::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHovering(true);
}

void PurgeableOptimizeCard::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovering(false);
}

void PurgeableOptimizeCard::mouseMoveEvent(QMouseEvent* event) {
    hoverSegment(segmentAt(event->position()));
    QWidget::mouseMoveEvent(event);
}

// An accepted press is not passed on to the parent widget.
void PurgeableOptimizeCard::mousePressEvent(QMouseEvent* event) { event->accept(); }

void PurgeableOptimizeCard::mouseReleaseEvent(QMouseEvent* event) {
    // Letting go outside the card does nothing, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        pressCard(false);
}

void PurgeableOptimizeCard::keyPressEvent(QKeyEvent* event) {
    if (ui::activateOnKey(event, [this] { pressCard(true); }, ui::ActivationKeys::returnEnterOrSpace))
        return;
    QWidget::keyPressEvent(event);
}

void PurgeableOptimizeCard::pressCard(bool byKeyboard) {
    if (!freeUp_->isEnabled())
        return;
    // The button sits in the overlay and cannot take the focus while that is hidden, so
    // focusInside_ is set ahead of time to bring the overlay up. followFocus() at the end replaces
    // this guess with where the focus ring really is.
    if (!overlay_->isVisible()) {
        focusInside_ = true;
        updateOverlay();
    }
    freeUp_->setFocus(byKeyboard ? Qt::TabFocusReason : Qt::OtherFocusReason);
    if (byKeyboard)
        ui::showFocusRing(freeUp_);
    followFocus();
}

void PurgeableOptimizeCard::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    followFocus();
}

void PurgeableOptimizeCard::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Passed on to the button the focus stays inside: asked once it has landed.
    QMetaObject::invokeMethod(this, &PurgeableOptimizeCard::followFocus, Qt::QueuedConnection);
}

// Gaining focus calls this directly, losing it calls it through the event queue. Moving from the
// card to its button therefore does not hide the overlay in between.
void PurgeableOptimizeCard::followFocus() {
    // The keyboard's focus only: a window handing its focus to its first
    // control on showing is not the person moving to the card.
    const bool inside = ui::showsFocusRing(this) || ui::showsFocusRing(freeUp_);
    if (inside != focusInside_) {
        focusInside_ = inside;
        updateOverlay();
    }
    overlay_->update();  // the ring
}

bool PurgeableOptimizeCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == freeUp_ && event->type() == QEvent::FocusIn)
        followFocus();
    if (watched == freeUp_ && event->type() == QEvent::FocusOut)
        QMetaObject::invokeMethod(this, &PurgeableOptimizeCard::followFocus, Qt::QueuedConnection);
    // The pointer over the button is still over the bar below it.
    if (watched == freeUp_ && event->type() == QEvent::MouseMove) {
        auto* me = static_cast<QMouseEvent*>(event);
        hoverSegment(segmentAt(freeUp_->mapTo(this, me->position().toPoint())));
    }
    // The filter only watches: the base returns false, so the button still handles its own events.
    return QWidget::eventFilter(watched, event);
}

void PurgeableOptimizeCard::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Space may have changed while the card was hidden; the new measurement also refreshes
    // message, tooltip and button through measurementsChanged.
    vm_->refresh();
}

void PurgeableOptimizeCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay is in no layout, so it is placed by hand from the surface's geometry, and the
    // tooltip, anchored to the bar, follows.
    overlay_->setGeometry(cardRect().toRect());
    updateTooltip();
}
