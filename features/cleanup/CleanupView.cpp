/*
 * Builds the Cleanup section's page and paints the drawing on its junk card. The view makes one
 * fixed-size design, hands it to a scaled page and keeps its module cards in a hash by module
 * value. A click on such a card either toggles a docked sidebar owned by the view or presents the
 * host's own card, and in both cases the page comes from the host's builder. Hover and resize
 * events of the junk card reach the drawing through the event filter. The drawing stores no
 * shapes: it computes them from index and phase at each paint.
 */
#include "features/cleanup/CleanupView.h"

#include "pages/DockedSidebarController.h"
#include "pages/ModulePresenters.h"
#include "features/cleanup/PurgeableOptimizeCard.h"
#include "ui/Cards.h"
#include "ui/KitTheme.h"
#include "ui/ScaledPage.h"

#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>

#include <cmath>

// buildDesign picks the items by position (0 junk, 1 mail, 2 trash, 3 system update, 4 purgeable),
// so moving an entry puts its text on the wrong card. Each call creates new ids, so items from two
// calls do not match by id.
QList<CleanupItem> cleanupItems() {
    const auto item = [](const char* title, const char* description, const char* icon) {
        CleanupItem i;
        i.title = QString::fromUtf8(title);
        i.description = QString::fromUtf8(description);
        i.iconName = QString::fromUtf8(icon);
        return i;
    };
    return {
        item("Junk Files", "Remove system junk, caches, and temporary files to free up space", "trash"),
        item("Mail Attachments Cache", "Remove locally stored copies of email attachments", "envelope"),
        item("Trash Bin", "Remove items currently stored in the system Trash", "trash.circle"),
        item("System Update Cache", "Clear temporary files created during system updates", "gearshape"),
        // Linux keeps neither purgeable caches nor local snapshots: the card
        // says what it shows here.
        item("Purgeable Space", "Shows the start-up disk\u2019s used and free space. Linux keeps no purgeable space to reclaim.",
             "internaldrive"),
    };
}

// ---- the junk card's drawing ---------------------------------------------------

QList<SlopeFramesArt::Frame> SlopeFramesArt::frames(int count, QSizeF canvas, bool hovering, double phase) {
    // The scatter comes from sines of the index, not from a random generator: equal arguments give
    // an equal list, so the shapes hold still from one repaint to the next.
    QList<Frame> out;
    const double w = canvas.width(), h = canvas.height();
    for (int i = 0; i < std::max(0, count); ++i) {
        // A pseudo-random value from 0 to 1 for shape i, with k choosing the property. Width and
        // corner radius share k = 0, so a wider draw also gets rounder corners.
        const auto r = [i](int k) { return std::fabs(std::sin(12.9898 * (i + k) + 0.12345)); };
        Frame f;
        // Runs from 0 at the first shape to 1 at the last. The divisor of at least 1 keeps a
        // single shape at 0 instead of dividing by zero.
        f.t = double(i) / std::max(count - 1, 1);
        // The sideways scatter narrows from 90 points to 18 along the climb. On a 220 x 80 canvas
        // the first centre lies within 90 of x = 52 and 26 of y = 70, the last within 18 of x =
        // 202 and 26 of y = 22.
        const double spread = 72 * (1 - f.t) + 18;
        double x = 52 + (w - 70) * f.t + spread * (2 * std::fabs(std::cos(78.233 * i + 0.54321)) - 1);
        double y = (h - 10) - (h - 32) * f.t + 52 * std::fabs(std::cos(78.233 * (i + 99) + 0.54321)) - 26;
        if (hovering) {
            // The index sets each shape's starting angle, so they do not sway in step. The sway
            // shrinks along the climb, from 1.6 points across at the first shape to 1.04 at the
            // last.
            const double u = 9.83 * i, d = 1 - 0.35 * f.t;
            x += 1.6 * d * std::sin(6.28318 * std::fabs(std::sin(0.7 * u)) + phase);
            y += 1.1 * d * std::cos(6.28318 * std::fabs(std::sin(1.3 * u)) + 0.9 * phase);
        }
        f.centre = QPointF(x, y);
        // A shape in the corner stays in the list, which keeps its length equal to count; whoever
        // paints has to check the flag.
        f.drawn = !QRectF(0, 0, 52, 22).contains(f.centre);
        // Widths span 22 to 54 points at t = 0 and about 17 to 42 at t = 1.
        f.size = QSizeF((1 - 0.22 * f.t) * (22 + 32 * r(0)), (1 - 0.18 * f.t) * (12 + 22 * r(7)));
        f.shape = i % 4;
        f.cornerRadius = 3 + 9 * r(0);
        // Each channel stays within the 0 to 1 that fromHsvF accepts: saturation 0.55 to 0.95,
        // value 0.72 to 0.98.
        f.color = QColor::fromHsvF(r(21), 0.55 + (0.95 - 0.55) * r(33), 0.72 + 0.26 * r(44), 0.95);
        f.lineWidth = 1 + (2.8 - 1) * r(55);
        out << f;
    }
    return out;
}

SlopeFramesArt::SlopeFramesArt(QSizeF canvasSize, int count, QWidget* parent)
    : QWidget(parent), canvas_(canvasSize), count_(count) {
    setFixedSize(canvasSize.toSize());
    // The drawing lies on top of the card, so the mouse has to reach the card through it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SlopeFramesArt::setDrawingOpacity(double opacity) {
    opacity_ = opacity;
    update();
}

bool SlopeFramesArt::isTimerRunning() const { return timer_ && timer_->isActive(); }

void SlopeFramesArt::setHovering(bool hovering) {
    // Without this check a repeated false would start the return animation over.
    if (hovering_ == hovering)
        return;
    hovering_ = hovering;
    if (hovering) {
        // The return animation and the timer both write phase_, so one must stop before the other
        // takes over.
        if (rest_)
            rest_->stop();
        startTimer();
        return;
    }
    stopTimer();
    // The wobble eases back to rest.
    if (!ui::animationsEnabled()) {
        phase_ = 0;
        update();
        return;
    }
    if (!rest_) {
        rest_ = new QVariantAnimation(this);
        rest_->setDuration(180);
        rest_->setEasingCurve(QEasingCurve::OutCubic);
        connect(rest_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            phase_ = v.toDouble();
            update();
        });
    }
    // The start is set anew because phase_ differs each time. Both ends are doubles, since
    // QVariantAnimation interpolates only between values of one type.
    rest_->setStartValue(phase_);
    rest_->setEndValue(0.0);
    rest_->start();
}

void SlopeFramesArt::startTimer() {
    if (!timer_) {
        timer_ = new QTimer(this);
        // About 30 ticks a second at 0.1 each: a full turn of 6.28 takes some 63 ticks, or two
        // seconds.
        timer_->setInterval(1000 / 30);
        timer_->setTimerType(Qt::PreciseTimer);
        connect(timer_, &QTimer::timeout, this, [this] {
            phase_ += 0.1;
            // Keeps phase_ bounded; it is reached after about 10,000 ticks, five and a half
            // minutes of hovering.
            if (phase_ > 1000)
                phase_ = 0;
            update();
        });
    }
    // A hidden widget does not tick. If the hover begins while hidden, showEvent starts the timer
    // later.
    if (!timer_->isActive() && isVisible())
        timer_->start();
}

void SlopeFramesArt::stopTimer() {
    if (timer_)
        timer_->stop();
}

void SlopeFramesArt::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (hovering_)
        startTimer();
}

void SlopeFramesArt::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // hovering_ keeps its value, which is what lets showEvent resume the wobble.
    stopTimer();
}

void SlopeFramesArt::paintEvent(QPaintEvent*) {
    const qreal dpr = devicePixelRatioF();
    // The fade below multiplies the alpha of whatever is already painted, so the shapes get an
    // image of their own; done directly on the widget it would also erase the card behind. The
    // image is sized in device pixels, 440 x 160 for a 220 x 80 canvas at ratio 2, to stay sharp.
    QImage image((canvas_ * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipRect(QRectF(QPointF(0, 0), canvas_));
        for (const Frame& f : frames(count_, canvas_, hovering_, phase_)) {
            if (!f.drawn)
                continue;
            const QRectF r(f.centre.x() - f.size.width() / 2, f.centre.y() - f.size.height() / 2, f.size.width(),
                           f.size.height());
            QPen pen(f.color, f.lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
            pen.setMiterLimit(10);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            switch (f.shape) {
            case 0: p.drawRect(r); break;
            case 1: p.drawPath(ui::roundedRect(r, f.cornerRadius)); break;
            // A radius of half the shorter side turns the rectangle into a capsule.
            case 2: p.drawPath(ui::roundedRect(r, std::min(r.width(), r.height()) / 2)); break;
            default: p.drawEllipse(r); break;
            }
        }
        // Fades in towards the trailing edge.
        QLinearGradient mask(0, 0, canvas_.width(), 0);
        mask.setColorAt(0, Qt::transparent);
        mask.setColorAt(1, Qt::black);
        // Keeps the shapes but scales their alpha by the mask's: nothing at the left edge, half at
        // x = 110 of 220, all at the right.
        p.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        p.fillRect(QRectF(QPointF(0, 0), canvas_), mask);
    }
    QPainter p(this);
    // Applied once to the finished image, so crossing outlines do not add up to stronger spots.
    p.setOpacity(opacity_);
    p.drawImage(QPointF(0, 0), image);
}

// ---- the hub -------------------------------------------------------------------

double CleanupView::scaleFor(QSizeF available) {
    return ui::ScaledPage::scaleFor(available, QSizeF(targetWidth, targetHeight), 24);
}

CleanupView::CleanupView(ModuleHost& host, PurgeableServices purgeable, QWidget* parent)
    : QWidget(parent), host_(host), purgeableServices_(std::move(purgeable)), items_(cleanupItems()) {
    junk_ = new DockedSidebarController(this);
    mail_ = new DockedSidebarController(this);
    trash_ = new DockedSidebarController(this);
    sysUpdate_ = host_.card(BarModule::systemUpdateCache);
    // Asked at each click, not stored, because the hub may not be inside its final window yet
    // while it is being constructed.
    resolveWindow_ = [this] { return window(); };

    // buildDesign reads items_ and purgeableServices_, so both must be set before this call.
    design_ = buildDesign();
    scaled_ = ui::ScaledPage::fill(this, design_, QSizeF(targetWidth, targetHeight));
}

CleanupView::~CleanupView() = default;

QWidget* CleanupView::buildDesign() {
    auto* d = new QWidget;
    d->setObjectName(QStringLiteral("cleanupDesign"));
    auto* column = new QVBoxLayout(d);
    column->setContentsMargins(16, 16, 16, 16);
    // The cards carry 8 points of room for their shadow on every side.
    column->setSpacing(36 - 2 * kCardShadowMargin);
    column->setAlignment(Qt::AlignTop);

    column->addWidget(ui::makeHubTitle(QStringLiteral("Cleanup"), d));

    // Row 1: the junk card with its drawing.
    auto* junk = moduleCard(items_[0], BarModule::junkFiles);
    // Painting keeps using the full 80-point canvas, so the shorter widget cuts off the lowest 6
    // points and does not squeeze the shapes.
    art_ = new SlopeFramesArt(QSizeF(220, 80), 20, junk);
    // Below its 6 points of padding the drawing ends with the card's face.
    art_->setFixedHeight(80 - 6);
    // eventFilter uses art_ and the junk entry of cards_, both set by now. It also has to be in
    // place before the layout first sizes the card, as the resize event is what positions the
    // drawing.
    junk->installEventFilter(this);
    column->addWidget(junk);

    auto* row2 = new QHBoxLayout;
    // Room for the shadows already keeps the cards 16 points apart.
    row2->setSpacing(0);
    row2->addWidget(moduleCard(items_[1], BarModule::mailAttachments));
    row2->addWidget(moduleCard(items_[3], BarModule::systemUpdateCache));
    column->addLayout(row2);

    auto* row3 = new QHBoxLayout;
    row3->setSpacing(0);
    row3->addWidget(moduleCard(items_[2], BarModule::trash));
    // Parented through the row, after the trash card: Tab goes left to right.
    purgeable_ = new PurgeableOptimizeCard(items_[4].iconName, items_[4].title, items_[4].description, 80,
                                           purgeableServices_);
    row3->addWidget(purgeable_);
    column->addLayout(row3);
    return d;
}

ui::SectionCardButton* CleanupView::moduleCard(const CleanupItem& item, BarModule module) {
    auto* card = new ui::SectionCardButton(item.iconName, item.title, item.description);
    card->setObjectName(QStringLiteral("hubCard.") + module.rawValue());
    card->setMinimumWidth(module == BarModule::junkFiles ? 800 : 0);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // eventFilter and card() find the card through this entry.
    cards_.insert(module.value(), card);
    connect(card, &QAbstractButton::clicked, this, [this, module] {
        switch (module.value()) {
        case BarModule::junkFiles: toggleJunkCleanup(); break;
        case BarModule::mailAttachments: toggleMailAttachments(); break;
        case BarModule::trash: toggleTrashCleanup(); break;
        case BarModule::systemUpdateCache: openSystemUpdateCache(); break;
        default: break;
        }
    });
    return card;
}

// Null for a module without a card here; the purgeable card is not in the hash and has its own
// accessor.
ui::SectionCardButton* CleanupView::card(BarModule module) const { return cards_.value(module.value()); }

void CleanupView::toggleJunkCleanup() { toggle(junk_, BarModule::junkFiles); }
void CleanupView::toggleMailAttachments() { toggle(mail_, BarModule::mailAttachments); }
void CleanupView::toggleTrashCleanup() { toggle(trash_, BarModule::trash); }

void CleanupView::toggle(DockedSidebarController* controller, BarModule module) {
    QWidget* window = resolveWindow_ ? resolveWindow_() : nullptr;
    if (!window)
        return;
    // The same click opens and closes: a shown sidebar is hidden towards the point it was last
    // shown from.
    if (controller->isShown()) {
        controller->hide(true, controller->lastShowScreenPoint());
        return;
    }
    // The builder captures the host's address and not this view, so the host must outlive any use
    // of it.
    ModuleHost* host = &host_;
    controller->show(window, std::nullopt, std::nullopt,
                     [host, module, controller] { return host->buildModulePage(module, controller); });
}

void CleanupView::openSystemUpdateCache() {
    // This card belongs to the host, which may have none; the click then does nothing.
    if (!sysUpdate_)
        return;
    ModuleHost* host = &host_;
    DockedSidebarController* card = sysUpdate_;
    presentSystemUpdateCacheInMainWindow(
        card, [host, card] { return host->buildModulePage(BarModule::systemUpdateCache, card); });
}

double CleanupView::currentScale() const { return scaled_->currentScale(); }

bool CleanupView::eventFilter(QObject* watched, QEvent* event) {
    auto* junk = cards_.value(BarModule::junkFiles);
    if (watched == junk) {
        switch (event->type()) {
        case QEvent::Enter:
        case QEvent::Leave:
            isJunkCardHover_ = event->type() == QEvent::Enter;
            art_->setHovering(isJunkCardHover_);
            art_->setDrawingOpacity(isJunkCardHover_ ? 0.18 : 0.08);
            break;
        // For a card 928 wide with a margin of 8, the drawing goes to x = 928 - 8 - 220 = 700 and
        // y = 14.
        case QEvent::Resize:
            // The drawing sits at the trailing edge, 6 points below the
            // top of the card's face.
            art_->move(junk->width() - kCardShadowMargin - art_->width(), kCardShadowMargin + 6);
            art_->raise();
            break;
        default:
            break;
        }
    }
    // The base returns false, so the card still handles the events watched here.
    return QWidget::eventFilter(watched, event);
}

// The view has no parent yet; the caller has to take ownership.
QWidget* buildCleanupHub(ModuleHost& host) { return new CleanupView(host); }
