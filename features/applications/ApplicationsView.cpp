/*
 * Lays out the applications hub: cards that open module pages, a bar chart behind the uninstall
 * card and a count badge on the updates card. The figures come from the host's view models,
 * reached by casts to hub interfaces, and observers registered in the constructor refresh chart
 * and badge. One event filter places the chart, moves the badge and waits for the window to show.
 * The first scans start once per page, when its window is visible.
 */
#include "features/applications/ApplicationsView.h"

#include "pages/ModulePresenters.h"
#include "pages/ModuleHost.h"
#include "modules/ApplicationsHubTargets.h"
#include "platform/MainThread.h"
#include "ui/Badge.h"
#include "ui/Cards.h"
#include "ui/KitTheme.h"
#include "ui/ScaledPage.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

const QFont& monospacedCaptionFont() {
    static const QFont font = [] {
        QFont f;
        f.setPointSizeF(12);
        f.setWeight(QFont::Normal);
        f.setStyleHint(QFont::Monospace);
        f.setFamilies({QStringLiteral("DejaVu Sans Mono"), QStringLiteral("Liberation Mono"), QStringLiteral("monospace")});
        return f;
    }();
    return font;
}

// Only the top corners are rounded, so a bar stands flat on its base line. The radius is held to
// half of each side: with a cornerRadius of 4, a bar 130 wide and 3 high gets 1.5, so a bar that
// is just starting to grow does not fold over itself.
QPainterPath TopRoundedRect::path(const QRectF& rect) const {
    const qreal r = std::min({cornerRadius, rect.width() / 2, rect.height() / 2});
    QPainterPath p;
    p.moveTo(rect.left(), rect.bottom());
    p.lineTo(rect.left(), rect.top() + r);
    p.quadTo(rect.left(), rect.top(), rect.left() + r, rect.top());
    p.lineTo(rect.right() - r, rect.top());
    p.quadTo(rect.right(), rect.top(), rect.right(), rect.top() + r);
    p.lineTo(rect.right(), rect.bottom());
    p.closeSubpath();
    return p;
}

// --- chart ----------------------------------------------------------------------------

UninstallBarsOverlay::UninstallBarsOverlay(QWidget* parent) : QWidget(parent), animation_(new QVariantAnimation(this)) {
    resize(300, 80);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_->setDuration(450);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progress_ = v.toReal();
        update();
    });
}

void UninstallBarsOverlay::setCounts(int unusedAppStore, int unusedOther, int usedAppStore, int usedOther) {
    unusedAppStore_ = unusedAppStore;
    unusedOther_ = unusedOther;
    usedAppStore_ = usedAppStore;
    usedOther_ = usedOther;
    update();
}

void UninstallBarsOverlay::setHovered(bool hovered) {
    hovered_ = hovered;
    update();
}

// The stop comes first so that a run under way begins again from 0. With animations off the bars
// go straight to full height, as no valueChanged follows to move progress_.
void UninstallBarsOverlay::replay() {
    animation_->stop();
    progress_ = 0;
    if (!ui::animationsEnabled()) {
        progress_ = 1;
        update();
        return;
    }
    animation_->start();
}

bool UninstallBarsOverlay::showsRarelyUsedLabel() const { return hovered_ && unusedAppStore_ + unusedOther_ >= 1; }

// Scales both bars to the larger total, so that one reaches h when anim is 1, then splits each by
// its share of store and other apps. With 3 + 1 unused, 6 + 2 used, h 68 and anim 1, the totals
// are 4 and 8: the first bar is 34 high (25.5 store, 8.5 other), the second 68 (51 and 17).
std::pair<UninstallBarsOverlay::Bar, UninstallBarsOverlay::Bar>
UninstallBarsOverlay::bars(int unusedAppStore, int unusedOther, int usedAppStore, int usedOther, qreal h, qreal anim) {
    const int t1 = unusedAppStore + unusedOther;
    const int t2 = usedAppStore + usedOther;
    auto bar = [&](int store, int other, int t, int tOther) {
        Bar b;
        // A side without apps leaves here, which also keeps both divisors below at 1 or more.
        if (t < 1)
            return b;
        b.height = qreal(t) / std::max(t, tOther) * h * anim;
        b.otherHeight = other > 0 ? qreal(other) / t * b.height : 0;
        b.storeHeight = store > 0 ? qreal(store) / t * b.height : 0;
        return b;
    };
    return {bar(unusedAppStore, unusedOther, t1, t2), bar(usedAppStore, usedOther, t2, t1)};
}

void UninstallBarsOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(0.4);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    const QRectF area = QRectF(rect()).adjusted(0, 4, 0, 0);
    const qreal h0 = area.height() - 8;
    // At a width of 300 each bar is (300 - 40) / 2 = 130 wide, with a gap of 40 between them.
    // Below 92 the bars stay 26 wide and the centred pair reaches past both edges.
    const qreal b = std::max<qreal>(26, (area.width() - 40) / 2);
    const auto [rare, used] = bars(unusedAppStore_, unusedOther_, usedAppStore_, usedOther_, h0, progress_);
    const qreal totalWidth = 2 * b + 40;
    const qreal left = area.left() + (area.width() - totalWidth) / 2;
    auto drawBar = [&](qreal x, const Bar& bar, const QColor& colour) {
        if (bar.height <= 0)
            return;
        const QRectF whole(x, area.bottom() - bar.height, b, bar.height);
        // The clip gives both plain rectangles one rounded top; restoring the painter removes it
        // before the next bar and the label are drawn.
        p.save();
        p.setClipPath(TopRoundedRect{4}.path(whole));
        p.fillRect(QRectF(x, whole.top(), b, bar.otherHeight), ui::withOpacity(colour, 0.16));
        p.fillRect(QRectF(x, whole.top() + bar.otherHeight, b, bar.storeHeight), ui::withOpacity(colour, 0.28));
        p.restore();
    };
    drawBar(left, rare, theme.accent);
    drawBar(left + b + 40, used, theme.primary);
    if (showsRarelyUsedLabel()) {
        QFont f = ui::scaledFont(this, 11, QFont::DemiBold);
        p.setFont(f);
        p.setPen(ui::withOpacity(theme.primary, 0.7));
        const QFontMetrics fm(f);
        const QRectF label(left, area.bottom() - rare.height - 4 - fm.height(), b, fm.height());
        p.drawText(label.adjusted(-20, 0, 20, 0), Qt::AlignHCenter | Qt::AlignBottom, tr("Rarely Used"));
    }
}

// --- page -------------------------------------------------------------------------------

namespace {

// The uninstall card: reports the pointer entering and leaving.
class HoverWatcher final : public QObject {
public:
    HoverWatcher(QWidget* target, std::function<void(bool)> changed) : QObject(target), changed_(std::move(changed)) {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Enter)
            changed_(true);
        else if (event->type() == QEvent::Leave)
            changed_(false);
        return false;
    }

private:
    std::function<void(bool)> changed_;
};

ui::SectionCardButton* makeCard(const char* name, const QString& icon, const QString& title, const QString& subtitle,
                                QWidget* parent) {
    auto* card = new ui::SectionCardButton(icon, title, subtitle, SectionCardButtonStyle{}, parent);
    // card() finds a card by this prefix and name, so both places must change together.
    card->setObjectName(QStringLiteral("hubCard.") + QString::fromLatin1(name));
    card->setAccessibleName(title);
    return card;
}

// Fills the free half of a row, so a lone card keeps the width of the cards in full rows.
QWidget* placeholder(QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setFixedHeight(80);
    w->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    w->setAccessibleName(QString());
    return w;
}

}  // namespace

qreal ApplicationsView::scaleFactor(QSizeF offered, QSizeF design) { return ui::ScaledPage::scaleFor(offered, design, 24); }

ApplicationsView::ApplicationsView(ModuleHost& host, QWidget* parent) : QWidget(parent), host_(host) {
    setObjectName(QStringLiteral("sectionPage.applications"));
    content_ = new QWidget;
    content_->setObjectName(QStringLiteral("applicationsContent"));
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(36);
    column->setAlignment(Qt::AlignTop);

    column->addWidget(ui::makeHubTitle(tr("Applications"), content_));

    // Uninstall Apps, with the chart behind its text.
    auto* uninstall = makeCard("uninstallApps", QStringLiteral("app.dashed"), tr("Uninstall Apps"),
                               tr("Find and remove apps completely, including leftovers and related files."), content_);
    // A child of the card, lowered beneath the card's other children; it lets mouse events
    // through, so a click on the bars still presses the card.
    chart_ = new UninstallBarsOverlay(uninstall);
    chart_->lower();
    new HoverWatcher(uninstall, [this](bool inside) {
        chart_->setHovered(inside);
        if (inside)
            chart_->replay();
    });
    // Installed after chart_ is set, because eventFilter uses chart_ on each resize or move it
    // sees.
    uninstall->installEventFilter(this);
    column->addWidget(uninstall);

    auto row = [&](QWidget* a, QWidget* b) {
        auto* w = new QWidget(content_);
        auto* r = new QHBoxLayout(w);
        r->setContentsMargins(0, 0, 0, 0);
        r->setSpacing(10);
        r->addWidget(a, 1);
        r->addWidget(b, 1);
        w->setMinimumWidth(800);
        column->addWidget(w);
        return w;
    };
    auto* leftovers = makeCard("leftovers", QStringLiteral("bin.xmark"), tr("Leftovers"),
                               tr("Detect leftover files from previously removed apps and clean them up."), content_);
    updatesCard_ = makeCard("updater", QStringLiteral("arrow.triangle.2.circlepath.circle"), tr("App Updates"),
                            tr("Scan for available updates and keep your apps up to date."), content_);
    QWidget* middle = row(leftovers, updatesCard_);
    auto* installers = makeCard("installers", QStringLiteral("shippingbox"), tr("Installers"),
                                tr("Locate large or old installers and optionally remove them to free space."), content_);
    row(installers, placeholder(content_));
    row(placeholder(content_), placeholder(content_));

    // A child of content_ rather than of the card, because it hangs 8 pixels over the card's top
    // and right edges, where a child would be cut off.
    badge_ = new BadgeView(0, false, 99, content_);
    badge_->hide();
    updatesCard_->installEventFilter(this);
    // The row is watched too: when it moves within content_, the card's position inside the row
    // stays the same and the card gets no move event of its own.
    middle->installEventFilter(this);

    // Makes the click action for one card. The inner function holds its arguments by value, as it
    // outlives this constructor, and looks up the module's sidebar card at each click.
    auto open = [this](BarModule module, void (*present)(DockedSidebarController*, const DockedSidebarController::ContentBuilder&)) {
        return [this, module, present] {
            DockedSidebarController* card = host_.card(module);
            present(card, [this, module, card] { return host_.buildModulePage(module, card); });
        };
    };
    connect(uninstall, &QAbstractButton::clicked, this, open(BarModule::uninstallApps, &presentUninstallerInMainWindow));
    connect(leftovers, &QAbstractButton::clicked, this, open(BarModule::leftovers, &presentLeftoversInMainWindow));
    connect(updatesCard_, &QAbstractButton::clicked, this, open(BarModule::updater, &presentUpdaterInMainWindow));
    connect(installers, &QAbstractButton::clicked, this, open(BarModule::installers, &presentInstallersInMainWindow));

    if (auto* vm = dynamic_cast<UninstallerHubTarget*>(host_.viewModel(BarModule::uninstallApps)))
        vm->observeCounts(this, [this] { refreshChart(); });
    if (auto* updates = dynamic_cast<UpdateCheckHubTarget*>(host_.viewModel(BarModule::updater)))
        updates->observeUpdateCount(this, [this] { refreshBadge(); });
    // Laid out at its design size and drawn scaled down to the space it gets,
    // as the other hubs are: on a small screen nothing of it is cut.
    scaled_ = ui::ScaledPage::fill(this, content_, QSizeF(targetWidth, targetHeight));

    refreshChart();
    refreshBadge();
    // The tree is complete one turn later: then the window is known.
    platform::MainThread::post(this, [this] { watchWindow(); });
}

ui::SectionCardButton* ApplicationsView::card(const QString& name) const {
    return content_->findChild<ui::SectionCardButton*>(QStringLiteral("hubCard.") + name);
}

// Starts the scans at once when the window is already visible, otherwise waits for its Show event
// through the filter. The page must be inside its window by then, hence the posted call in the
// constructor.
void ApplicationsView::watchWindow() {
    QWidget* w = window();
    if (w == this && !parentWidget())
        return;  // not placed yet
    if (w->isVisible()) {
        triggerInitialScan();
        return;
    }
    watchedWindow_ = w;
    w->installEventFilter(this);
}

// Runs its body once per page. The flag is set before the scans start, so a second posted call, or
// one made meanwhile, returns at once.
void ApplicationsView::triggerInitialScan() {
    if (didTriggerInitialScan_)
        return;
    didTriggerInitialScan_ = true;
    if (watchedWindow_)
        watchedWindow_->removeEventFilter(this);
    if (DockedSidebarController* installers = host_.card(BarModule::installers)) {
        // The hook can outlive the view model. Once the model is gone the QPointer yields null,
        // the cast gives null and hiding does nothing.
        QPointer<QObject> vm = host_.viewModel(BarModule::installers);
        installers->onHide = [vm] {
            if (auto* target = dynamic_cast<HideResetHubTarget*>(vm.data()))
                target->stopUnlessShowingResults();
        };
    }
    if (auto* vm = dynamic_cast<UninstallerHubTarget*>(host_.viewModel(BarModule::uninstallApps)))
        vm->refreshAccessAndScan(false);
    if (auto* updates = dynamic_cast<UpdateCheckHubTarget*>(host_.viewModel(BarModule::updater)))
        updates->refreshAccessAndScan();
    if (DockedSidebarController* plugins = host_.card(BarModule::pluginManager)) {
        QPointer<QObject> vm = host_.viewModel(BarModule::pluginManager);
        plugins->onHide = [vm] {
            if (auto* target = dynamic_cast<HideResetHubTarget*>(vm.data()))
                target->stopUnlessShowingResults();
        };
    }
}

bool ApplicationsView::eventFilter(QObject* watched, QEvent* event) {
    // Spontaneous show events, such as those the window system sends when a minimised window is
    // restored, are left out. The scan is posted because Qt sends the other kind just before the
    // window appears.
    if (watched == watchedWindow_ && event->type() == QEvent::Show && !event->spontaneous())
        platform::MainThread::post(this, [this] { triggerInitialScan(); });
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move) {
        if (watched == chart_->parentWidget()) {
            QWidget* card = chart_->parentWidget();
            // Inset so the bars stay inside the card's border.
            const int m = kCardShadowMargin;
            // The chart keeps its width of 300 and ends 18 pixels inside the shadow margin. Its
            // height follows the card with 6 pixels free above and below, and the max keeps a very
            // low card from giving a negative height.
            chart_->setGeometry(card->width() - m - 18 - 300, m + 6, 300, std::max(0, card->height() - 2 * m - 12));
        } else if (watched == updatesCard_ || watched == updatesCard_->parentWidget()) {
            refreshBadge();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ApplicationsView::refreshChart() {
    if (auto* vm = dynamic_cast<UninstallerHubTarget*>(host_.viewModel(BarModule::uninstallApps)))
        chart_->setCounts(vm->unusedAppStoreCount(), vm->unusedOtherCount(), vm->usedAppStoreCount(), vm->usedOtherCount());
}

void ApplicationsView::refreshBadge() {
    auto* updates = dynamic_cast<UpdateCheckHubTarget*>(host_.viewModel(BarModule::updater));
    const int count = updates ? updates->updateCount() : 0;
    badge_->setCount(count);
    badge_->setVisible(count > 0);
    if (count > 0) {
        const QSize s = badge_->sizeHint();
        const QRect card(updatesCard_->mapTo(content_, QPoint(0, 0)), updatesCard_->size());
        // QRect::right() is the last pixel inside, one less than left plus width, hence the + 1. A
        // card at 410 with width 390 has right() 799; a badge 20 wide then starts at 788 and
        // covers up to 807, 8 pixels past the card.
        badge_->setGeometry(card.right() + 8 - s.width() + 1, card.top() - 8, s.width(), s.height());
        badge_->raise();
    }
}


// The page has to be placed in its window before the posted watchWindow runs, because an unplaced
// page is passed over there and no filter is installed.
QWidget* buildApplicationsPage(ModuleHost& host) { return new ApplicationsView(host); }
