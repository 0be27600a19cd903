/*
 * Builds the content of the menu-bar panel and keeps it in step with the route, the settings, the
 * vaults and the overview state. The constructor fills in missing dependencies, connects the
 * change signals and calls build(), which creates the widgets and then runs the sync methods;
 * those run again when their source changes. Showing the panel tells the view model, starts the
 * entry slide and adds the shortcut observer; hiding it tells the view model again and removes the
 * observer. Card and vault changes post noteHeight(), which asks for a resize when the height
 * differs. Requests to the main application close the panel before they are sent.
 */
#include "menubar/popover/MenubarPopoverRoot.h"

#include "pages/DockedSidebarController.h"
#include "app/shell/AuxiliaryWindows.h"
#include "app/shortcuts/ModuleShortcutBar.h"
#include "features/overview/OverviewViewModel.h"
#include "menubar/MainAppLauncher.h"
#include "menubar/popover/MetricSections.h"
#include "modules/BarShortcutStore.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/Workspace.h"
#include "system/SystemPollingController.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

using popover::PanelAlign;

namespace {

// The gear until the shell's own is plugged in: the four items in a menu.
QWidget* plainGearButton(const popover::GearActions& actions) {
    auto* button = new ui::HoverButton(HoverButtonVisualPreset::standard);
    button->setSymbol(QStringLiteral("gearshape"));
    button->setTitleShown(false);
    button->setToolTip(QStringLiteral("More"));
    // The actions are captured by value, so they outlast the reference passed in. The menu can
    // live on the stack because exec() returns only after it has closed.
    QObject::connect(button, &QAbstractButton::clicked, button, [button, actions] {
        QMenu menu;
        menu.setMinimumWidth(200);
        QObject::connect(menu.addAction(QStringLiteral("About Tarnwick")), &QAction::triggered, actions.about);
        QObject::connect(menu.addAction(QStringLiteral("Feedback")), &QAction::triggered, actions.feedback);
        QObject::connect(menu.addAction(QStringLiteral("Settings…")), &QAction::triggered, actions.settings);
        menu.addSeparator();
        QObject::connect(menu.addAction(QStringLiteral("Quit")), &QAction::triggered, actions.quit);
        menu.exec(button->mapToGlobal(QPoint(0, button->height() + 2)));
    });
    return button;
}

QWidget* plainClipboardCard() {
    auto* card = new QLabel(QStringLiteral("Clipboard"));
    card->setObjectName(QStringLiteral("clipboardStandIn"));
    card->setContentsMargins(12, 10, 12, 10);
    return card;
}

// Used when no page factory is supplied. It lists nothing and wires only onBack, which is tested
// first because the callback may be empty.
QWidget* plainInboxPage(const popover::InboxCallbacks& callbacks) {
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(16, 16, 16, 16);
    auto* back = new ui::HoverButton(HoverButtonVisualPreset::standard, QStringLiteral("Back"), page);
    back->setSymbol(QStringLiteral("chevron.left"));
    QObject::connect(back, &QAbstractButton::clicked, page, [callbacks] {
        if (callbacks.onBack)
            callbacks.onBack();
    });
    col->addWidget(back, 0, Qt::AlignLeft);
    auto* none = new QLabel(QStringLiteral("No removed apps"), page);
    none->setAlignment(Qt::AlignCenter);
    col->addWidget(none);
    return page;
}

QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* l = new QLabel(text, parent);
    // Plain text keeps a name with markup characters in it from being rendered as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    return l;
}

}  // namespace

MenubarPopoverRoot::MenubarPopoverRoot(std::function<void()> onClose, popover::PopoverEnvironment environment,
                                       popover::PopoverParts parts, QWidget* parent)
    : QWidget(parent), onClose_(std::move(onClose)), env_(std::move(environment)), parts_(std::move(parts)) {
    // A caller may supply only part of the environment. Each gap is filled here, before vaults_,
    // the connections and build() make use of it.
    if (!env_.vm)
        env_.vm = &OverviewViewModel::shared();
    if (!env_.router) {
        // Unlike the shared defaults below, this router belongs to this panel alone, which owns it
        // as its parent.
        auto* own = new PanelRouter(this);
        env_.router = own;
    }
    if (!env_.launcher)
        env_.launcher = &MainAppLauncher::shared();
    if (!env_.polling)
        env_.polling = &SystemPollingController::shared();
    if (!env_.shortcuts)
        env_.shortcuts = &BarShortcutStore::shared();
    if (!env_.overlay)
        env_.overlay = &DockedSidebarOverlayState::shared();
    if (!env_.defaults)
        env_.defaults = &platform::Defaults::group();
    if (!env_.distributed)
        env_.distributed = &platform::DistributedNotificationCenter::defaultCenter();
    if (!env_.local)
        env_.local = &platform::NotificationCenter::defaultCenter();
    if (!env_.workspace)
        env_.workspace = &platform::Workspace::shared();
    if (!parts_.makeGearButton)
        parts_.makeGearButton = plainGearButton;
    if (!parts_.makeClipboardCard)
        parts_.makeClipboardCard = plainClipboardCard;
    if (!parts_.makeInboxPage)
        parts_.makeInboxPage = plainInboxPage;

    vaults_ = std::make_unique<popover::PanelVaults>(env_.vaultOptions, env_.readVaultRegistry);
    setMaximumWidth(rootWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    slide_ = new QVariantAnimation(this);
    slide_->setDuration(180);
    slide_->setEasingCurve(QEasingCurve::OutCubic);
    slide_->setStartValue(0.0);
    slide_->setEndValue(1.0);
    // Moves the content in from 10 to the side while fading it in, with t going from 0 to 1. The
    // shift is made by a margin on one side only: at t = 0.4 dx is 10 * 0.6 = 6 for left alignment
    // and becomes the left margin; otherwise it is -6 and becomes a right margin of 6.
    connect(slide_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        const double t = v.toDouble();
        const double from = env_.align == PanelAlign::left ? 10 : -10;
        const int dx = qRound(from * (1 - t));
        contentLayout_->setContentsMargins(dx > 0 ? dx : 0, 0, dx < 0 ? -dx : 0, 0);
        // Looked up on each tick instead of being held, because setGraphicsEffect() deletes the
        // effect it replaces and content_ made by a rebuild in mid-slide has none.
        if (auto* fade = qobject_cast<QGraphicsOpacityEffect*>(content_->graphicsEffect()))
            fade->setOpacity(t);
    });
    // At rest the effect is removed, so the content paints directly again and not through an
    // offscreen picture.
    connect(slide_, &QVariantAnimation::finished, this, [this] {
        contentLayout_->setContentsMargins(0, 0, 0, 0);
        content_->setGraphicsEffect(nullptr);
    });

    connect(env_.router, &PanelRouter::routeChanged, this, &MenubarPopoverRoot::syncRoute);
    connect(env_.vm, &OverviewViewModel::changed, this, [this] {
        syncHeader();
        syncMetricRows();
    });
    connect(env_.defaults, &platform::Defaults::changed, this, &MenubarPopoverRoot::syncCards);
    connect(vaults_.get(), &popover::PanelVaults::vaultsChanged, this, &MenubarPopoverRoot::syncCards);
    // An error text can change the height of the vault card. The measurement is posted so that it
    // runs after the other receivers of this signal.
    connect(&vaults_->vm(), &vaults::VaultsVM::errorTextChanged, this,
            [this] { platform::MainThread::post(this, [this] { noteHeight(); }); });
    build();
}

MenubarPopoverRoot::~MenubarPopoverRoot() {
    // hideEvent() removes the observer too and zeroes the handle; this covers a panel destroyed
    // while it is still shown.
    if (shortcutObserver_)
        env_.distributed->removeObserver(shortcutObserver_);
}

void MenubarPopoverRoot::build() {
    // Remembered so that changeEvent() can tell a real change of theme or font from an event that
    // changes nothing here.
    builtDark_ = ui::KitTheme::isDark(palette());
    builtFont_ = font();
    // A widget accepts no second layout while it has one, so the old one goes before the new one
    // is made.
    delete layout();
    delete content_;
    // The tiles were deleted together with content_. Without these two resets syncMetricRows()
    // would either return early and leave the new rows empty, or delete the old tiles a second
    // time.
    rowsForBattery_.reset();
    sections_.clear();

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    contentLayout_ = new QVBoxLayout(content_);
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    contentLayout_->setSpacing(0);
    overview_ = buildOverview();
    contentLayout_->addWidget(overview_);
    // These come after buildOverview() because they fill the labels, rows and cards it creates,
    // and syncRoute() shows or hides overview_ itself.
    syncHeader();
    syncMetricRows();
    syncCards();
    syncRoute();
}

// Lays out the page from top to bottom and stores the widgets the sync methods need. Labels and
// tile rows start out empty; build() has them filled straight afterwards.
QWidget* MenubarPopoverRoot::buildOverview() {
    auto* page = new QWidget(content_);
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(16, 16, 16, 16);
    col->setSpacing(12);

    // Header.
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = plainLabel(QString(), ui::scaledFont(page, 13, QFont::DemiBold), page);
    subtitle_ = plainLabel(QString(), ui::scaledFont(page, 11), page);
    // A long name wraps in a large desktop font rather than widening the
    // panel's content past its edges.
    title_->setWordWrap(true);
    subtitle_->setWordWrap(true);
    QPalette subPal = subtitle_->palette();
    subPal.setColor(QPalette::WindowText, ui::KitTheme::of(page).secondary);
    subtitle_->setPalette(subPal);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    header->addLayout(texts, 1);
    header->addSpacing(8);
    picture_ = new QLabel(page);
    picture_->setFixedSize(48, 48);
    picture_->setAlignment(Qt::AlignCenter);
    header->addWidget(picture_);
    header->setContentsMargins(0, 0, 6, 0);
    col->addLayout(header);

    // The two rows of live sections (filled by syncMetricRows).
    firstRow_ = new QHBoxLayout;
    firstRow_->setSpacing(10);
    firstRow_->setAlignment(Qt::AlignTop);
    secondRow_ = new QHBoxLayout;
    secondRow_->setSpacing(10);
    secondRow_->setAlignment(Qt::AlignTop);
    col->addLayout(firstRow_);
    col->addLayout(secondRow_);

    // The clipboard card keeps its place (and the spacing around it) when
    // switched off; it only takes no height and no clicks.
    clipboardSlot_ = new QWidget(page);
    auto* slotLayout = new QVBoxLayout(clipboardSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    clipboardCard_ = parts_.makeClipboardCard();
    // The factory takes no parent, so the card is tied to the slot here and is deleted with the
    // page.
    clipboardCard_->setParent(clipboardSlot_);
    slotLayout->addWidget(clipboardCard_);
    col->addWidget(clipboardSlot_);

    vaultCard_ = new popover::VaultsMenubarCard(*vaults_, page);
    col->addWidget(vaultCard_);

    shortcutBar_ = new ModuleShortcutBar(*env_.shortcuts, *env_.overlay, [this](BarModule m) { openModule(m); }, page);
    shortcutBar_->setFixedHeight(44);
    auto* barWrap = new QVBoxLayout;
    barWrap->setContentsMargins(3, 22, 3, 0);
    barWrap->addWidget(shortcutBar_);
    col->addLayout(barWrap);

    auto* divider = new QWidget(page);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    // The colour is fixed when the page is built, one of the reasons a switch between light and
    // dark has to build everything anew.
    dp.setColor(QPalette::Window, ui::withOpacity(builtDark_ ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 30), 0.6));
    divider->setPalette(dp);
    col->addWidget(divider);

    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(10);
    // Equal stretches on both sides centre the button in the space left beside the gear.
    bottom->addStretch(1);
    openButton_ = new ui::HoverButton(HoverButtonVisualPreset::standard, QStringLiteral("Open Tarnwick"), page);
    connect(openButton_, &QAbstractButton::clicked, this, &MenubarPopoverRoot::openMainApp);
    bottom->addWidget(openButton_);
    bottom->addStretch(1);
    popover::GearActions gear;
    // The gear comes from a replaceable factory and may keep these callbacks, so each one tests a
    // weak pointer before it touches the panel.
    QPointer<MenubarPopoverRoot> self(this);
    gear.about = [self] { if (self) self->openAbout(); };
    gear.feedback = [self] { if (self) self->openFeedback(); };
    gear.settings = [self] { if (self) self->openSettings(); };
    gear.quit = [self] { if (self) self->quitApp(); };
    QWidget* gearButton = parts_.makeGearButton(gear);
    gearButton->setParent(page);
    gearButton->setFixedSize(24, 22);
    bottom->addWidget(gearButton);
    col->addLayout(bottom);
    return page;
}

void MenubarPopoverRoot::syncHeader() {
    if (!title_)
        return;
    const OverviewState& s = env_.vm->state();
    title_->setText(QStringLiteral("My ") + s.productName);
    subtitle_->setText(s.osMarketingName);
    if (!s.deviceImage.isNull()) {
        const qreal dpr = devicePixelRatioF();
        // Scaled in device pixels and then marked with the ratio: at a ratio of 2 the image is
        // fitted into 96 by 96 pixels and still takes up 48 by 48 in the layout.
        QPixmap pm = QPixmap::fromImage(s.deviceImage.scaled(QSize(48, 48) * dpr, Qt::KeepAspectRatio,
                                                             Qt::SmoothTransformation));
        pm.setDevicePixelRatio(dpr);
        picture_->setPixmap(pm);
        // An invalid value removes the property, so it is present only while a symbol is shown in
        // place of a device image.
        picture_->setProperty("symbol", QVariant());
    } else {
        picture_->setPixmap(ui::Symbols::icon(s.deviceSymbol, ui::KitTheme::of(this).primary, 18).pixmap(18, 18));
        picture_->setProperty("symbol", s.deviceSymbol);
    }
}

void MenubarPopoverRoot::syncMetricRows() {
    if (!firstRow_)
        return;
    const bool battery = env_.vm->state().hasInternalBattery;
    // rowsForBattery_ is empty after build(), so the first call gets past this test. Later calls
    // replace the tiles only when a battery appears or goes; other changes of the view model leave
    // them, and the focus inside them, alone.
    if (rowsForBattery_ == battery)
        return;
    rowsForBattery_ = battery;
    // Deleting a widget also takes it out of its layout, which leaves both rows empty for the new
    // tiles.
    for (QWidget* w : sections_)
        delete w;
    sections_.clear();
    QWidget* page = overview_ ? overview_ : content_;
    OverviewViewModel& vm = *env_.vm;
    auto add = [&](QHBoxLayout* row, QWidget* w) {
        row->addWidget(w, 1, Qt::AlignTop);
        sections_ << w;
    };
    // With a battery the rows are storage and battery, then processor and network. Without one
    // they are storage and processor, then memory and network.
    add(firstRow_, new popover::MenubarStorageSectionView(vm, page));
    if (battery)
        add(firstRow_, new popover::MenubarBatterySectionView(vm, page));
    else
        add(firstRow_, new popover::MenubarProcessorSectionView(vm, page));
    if (battery)
        add(secondRow_, new popover::MenubarProcessorSectionView(vm, page));
    else
        add(secondRow_, new popover::MenubarMemorySectionView(vm, *env_.polling, page));
    add(secondRow_, new popover::MenubarNetworkSectionView(vm, page));
    // Tab in reading order, the panel opening on the first tile: sections
    // made anew join the focus chain at its end, after the cards below them.
    QWidgetList tiles, rest;
    // The focus chain is a ring through the whole window, so the walk ends when it comes back to
    // the page. Widgets outside the page and those Tab does not reach are passed over.
    for (QWidget* w = page->nextInFocusChain(); w && w != page; w = w->nextInFocusChain()) {
        if (!page->isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        bool inSection = false;
        for (QWidget* s : std::as_const(sections_))
            inSection = inSection || s->isAncestorOf(w);
        (inSection ? tiles : rest) << w;
    }
    const QWidgetList order = tiles + rest;
    // Links each neighbouring pair in turn: for tiles a and b followed by a card c the calls are
    // (a, b) and (b, c). With fewer than two widgets nothing is done.
    for (qsizetype i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order.at(i - 1), order.at(i));
}

QList<QWidget*> MenubarPopoverRoot::metricSections() const { return sections_; }

bool MenubarPopoverRoot::showClipboardInMenu() const {
    // A setting never written counts as on.
    const QVariant v = env_.defaults->object(showClipboardKey);
    // A bool cannot tell a missing value from a stored false, so the raw value is checked for
    // presence first.
    return !v.isValid() || env_.defaults->boolForKey(showClipboardKey);
}

bool MenubarPopoverRoot::showVaultsInMenu() const {
    const QVariant v = env_.defaults->object(showVaultsKey);
    // Follows the same rule as the clipboard setting: on until something is stored.
    return !v.isValid() || env_.defaults->boolForKey(showVaultsKey);
}

void MenubarPopoverRoot::syncCards() {
    if (!clipboardSlot_)
        return;
    const bool clip = showClipboardInMenu();
    clipboardCard_->setVisible(clip);
    clipboardSlot_->setMaximumHeight(clip ? QWIDGETSIZE_MAX : 0);
    // Needs both the setting and at least one vault, so an empty list hides the card even when it
    // is switched on.
    vaultCard_->setVisible(showVaultsInMenu() && !vaults_->vaults().isEmpty());
    // Measured once the vault card has taken in the same change.
    platform::MainThread::post(this, [this] { noteHeight(); });
}

// Asks for a resize only when the height differs from the last one measured. showEvent() sets
// lastHeight_ to -1, so the first measurement merely sets the base: going from -1 to 500 posts
// nothing, from 500 to 460 posts once, and staying at 460 is silent. While the panel is hidden the
// height is recorded without a post.
void MenubarPopoverRoot::noteHeight() {
    if (!layout())
        return;
    // Children just shown or hidden must be taken in by the layouts before sizeHint() is read, so
    // both layouts are brought up to date by hand.
    layout()->activate();
    if (overview_ && overview_->layout())
        overview_->layout()->activate();
    const int h = sizeHint().height();
    if (lastHeight_ >= 0 && h != lastHeight_ && isVisible())
        env_.local->post(panelNeedsResizeNotification);
    lastHeight_ = h;
}

// Brings the pages in line with the router. The inbox page is created on entry and thrown away on
// leaving, while the overview is only hidden and so keeps its state. Calling this again for an
// unchanged route creates nothing.
void MenubarPopoverRoot::syncRoute() {
    const bool inbox = env_.router->route() == PanelRouter::Route::uninstallInbox;
    if (inbox && !inbox_) {
        popover::InboxCallbacks callbacks;
        QPointer<MenubarPopoverRoot> self(this);
        callbacks.onBack = [self] {
            if (self)
                self->env_.router->setRoute(PanelRouter::Route::overview);
        };
        callbacks.onClose = [self] {
            if (self)
                self->closePanel();
        };
        // The page passes a function that writes the hand-over file, not the list itself, so
        // openMainAndScan() decides when the writing happens.
        callbacks.onOpenMainAndScan = [self](const std::function<void()>& writeHandOver) {
            if (self)
                self->openMainAndScan(writeHandOver);
        };
        inbox_ = parts_.makeInboxPage(callbacks);
        inbox_->setParent(content_);
        contentLayout_->addWidget(inbox_);
    } else if (!inbox && inbox_) {
        // This can run inside a click on the page's own back button, by way of the router.
        // Deleting the page at once would destroy the sender during its signal, so it is hidden
        // now and deleted by the event loop.
        inbox_->hide();
        inbox_->deleteLater();
        inbox_ = nullptr;
    }
    overview_->setVisible(!inbox);
    if (inbox_)
        inbox_->setVisible(inbox);
}

// With false the content is put at the start of the slide, fully transparent and shifted by 10;
// with true it moves from there to rest. A slide still running is stopped first, or its next tick
// would undo the start position.
void MenubarPopoverRoot::setAppear(bool appear) {
    appear_ = appear;
    slide_->stop();
    if (!appear) {
        auto* fade = new QGraphicsOpacityEffect(content_);
        fade->setOpacity(0);
        content_->setGraphicsEffect(fade);
        const int dx = env_.align == PanelAlign::left ? 10 : -10;
        contentLayout_->setContentsMargins(dx > 0 ? dx : 0, 0, dx < 0 ? -dx : 0, 0);
        return;
    }
    slide_->start();
}

void MenubarPopoverRoot::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    env_.vm->setShown(true);
    setAppear(false);
    // Posted, so that the start position set just above takes effect first and the content does
    // not flash at its final place before sliding in.
    platform::MainThread::post(this, [this] { setAppear(true); });
    vaults_->bootstrap();
    // A handle of 0 means there is no observer; the test keeps a repeated show event from adding a
    // second one.
    if (!shortcutObserver_) {
        BarShortcutStore* store = env_.shortcuts;
        shortcutObserver_ = env_.distributed->addObserver(QLatin1String(BarShortcutStore::changedNotification), this,
                                                          [store](const QString&, const QVariantMap&) { store->load(); });
    }
    // Forgets the height of the last showing, so that opening the panel does not itself ask for a
    // resize.
    lastHeight_ = -1;
    noteHeight();
    // The panel opens on its first tile, the first stop in reading order.
    if (!sections_.isEmpty() && overview_->isVisible())
        if (auto* first = qobject_cast<popover::MenubarSectionView*>(sections_.first()))
            first->tile()->setFocus(Qt::ActiveWindowFocusReason);
}

void MenubarPopoverRoot::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    env_.vm->setShown(false);
    appear_ = false;
    // The handle goes back to 0 so that the next showEvent() registers again and the destructor
    // does not remove the same observer twice.
    if (shortcutObserver_) {
        env_.distributed->removeObserver(shortcutObserver_);
        shortcutObserver_ = 0;
    }
}

void MenubarPopoverRoot::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // A switch between light and dark builds everything anew, view state
    // (an open detail popover, the strip's position) included.
    if (event->type() == QEvent::PaletteChange && ui::KitTheme::isDark(palette()) != builtDark_)
        platform::MainThread::post(this, [this] {
            // Checked again because several palette events may each have posted a call before the
            // first one ran; that one's build() updates builtDark_, and the rest then do nothing.
            // Posting also keeps build() from deleting child widgets while the event is still
            // being delivered.
            if (ui::KitTheme::isDark(palette()) != builtDark_)
                build();
        });
    // The texts take their sizes from the font when built.
    if (event->type() == QEvent::FontChange && font() != builtFont_)
        platform::MainThread::post(this, [this] {
            // As with the theme, only the first of several posted calls finds a difference and
            // rebuilds.
            if (font() != builtFont_)
                build();
        });
}

void MenubarPopoverRoot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moved in by half a unit, so that the border of width 1 falls on whole pixels and is not
    // blurred across two.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor bg = palette().color(QPalette::Window);
    bg.setAlphaF(0.97f);
    p.setPen(Qt::NoPen);
    p.setBrush(bg);
    p.drawRoundedRect(r, 12, 12);
    const bool dark = ui::KitTheme::isDark(palette());
    // The border is faint in both themes: white with alpha int(255 * 0.08) = 20 on dark, black
    // with alpha int(255 * 0.06) = 15 on light.
    p.setPen(QPen(dark ? QColor(255, 255, 255, int(255 * 0.08)) : QColor(0, 0, 0, int(255 * 0.06)), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 12, 12);
}

// ---- requests ------------------------------------------------------------------

void MenubarPopoverRoot::closePanel() {
    if (onClose_)
        onClose_();
}

void MenubarPopoverRoot::openMainApp() {
    closePanel();
    env_.launcher->openMainApp();
}

void MenubarPopoverRoot::postToMainApp(const QString& name, const QVariantMap& userInfo) {
    closePanel();
    env_.launcher->postToMainApp(name, userInfo);
}

void MenubarPopoverRoot::openModule(BarModule module) {
    postToMainApp(MainAppLauncher::openModuleNotification, {{QStringLiteral("module"), module.rawValue()}});
}

void MenubarPopoverRoot::openMainAndScan(const std::function<void()>& writeHandOver) {
    // The file first, so the main application finds it with the request;
    // the request goes out whether or not the file could be written.
    if (writeHandOver)
        writeHandOver();
    postToMainApp(MainAppLauncher::requestScanLeftoversNotification);
}

void MenubarPopoverRoot::openAbout() { postToMainApp(MainAppLauncher::openAboutNotification); }
void MenubarPopoverRoot::openSettings() { postToMainApp(MainAppLauncher::openSettingsNotification); }

void MenubarPopoverRoot::openFeedback() {
    // Goes straight to the workspace and not through the main application; an invalid address
    // opens nothing.
    const QUrl url = makerURL(QStringLiteral("/contact-us/"));
    if (url.isValid())
        env_.workspace->openURL(url);
}

void MenubarPopoverRoot::quitApp() {
    closePanel();
    // Without a supplied terminate function the quit is queued, so the menu handler that called
    // this can return before the application's event loop ends.
    if (env_.terminate)
        env_.terminate();
    else
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
}
