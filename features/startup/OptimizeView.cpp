/*
 * Builds the Optimize page as one column: the startup card, a row with the visual-effects and
 * memory cards, and a row of shortcut cards, all laid into a scaled page. The view model feeds the
 * number shown by the startup card's decoration, which is refreshed when the page shows and when
 * the pointer enters the card. The first scan can be started from two places, and a flag lets only
 * the first one through. Sidebar and view model are held as guarded pointers and tested before
 * use, so the page also works without them.
 */
#include "features/startup/OptimizeView.h"

#include "pages/DockedSidebarController.h"
#include "platform/SystemSettings.h"
#include "pages/ModulePresenters.h"
#include "pages/ModuleHost.h"
#include "features/startup/StartupDecorations.h"
#include "features/startup/StartupItemsVM.h"
#include "features/startup/VisualEffectsSettingsCard.h"
#include "ui/AfterFirstPaint.h"
#include "ui/Cards.h"
#include "ui/KitTheme.h"
#include "ui/ScaledPage.h"
#include "ui/SettingsLinks.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The label of the Startup Management card: the decoration pinned to the
// bottom-right corner behind the card's icon, title and subtitle.
class StartupCardLabel final : public QWidget {
public:
    StartupCardLabel(StartupScanDecoration* decoration, QWidget* parent) : QWidget(parent), decoration_(decoration) {
        // The label covers the button as its face; letting mouse events through leaves clicks and
        // hover to the button beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // From here the label owns the decoration, which sits outside the layout and is placed by
        // resizeEvent.
        decoration_->setParent(this);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(16, 0, 16, 0);
        layout->addWidget(new CardInnerContent(
            QStringLiteral("bolt.fill"), QStringLiteral("Startup Management"),
            QStringLiteral("Review and disable items that run at startup to reduce boot time and background load."),
            this));
        // The content was added later and would lie underneath, so the decoration is sent to the
        // back.
        decoration_->lower();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Leaves 18 pixels at the right and none at the bottom: in a label 800 wide, a decoration
        // 200 wide starts at x = 582.
        decoration_->move(width() - decoration_->width() - 18, height() - decoration_->height());
    }

private:
    StartupScanDecoration* decoration_;
};

// The memory card's place while no memory card is given.
QWidget* emptyCard(qreal height) {
    CardSurface::Options options;
    options.fixedHeight = height;
    options.enableHover = false;
    auto* card = new CardSurface(options);
    card->setObjectName(QStringLiteral("memoryCardPlaceholder"));
    return card;
}

}  // namespace

platform::SettingsPanel OptimizeView::panel(Shortcut shortcut) {
    switch (shortcut) {
    case Shortcut::spotlight: return platform::SettingsPanel::search;
    case Shortcut::notifications: return platform::SettingsPanel::notifications;
    case Shortcut::menuBar: return platform::SettingsPanel::menuBar;
    }
    // Reached only by a value outside the enum.
    return platform::SettingsPanel::menuBar;
}

// Sums the entries of every section and takes the disabled ones off once at the end: sections of
// 5, 3 and 4 entries with 2 disabled give 10.
int OptimizeView::enabledCount(const StartupItemsVM& vm) {
    int total = 0;
    for (StartupSection s : allStartupSections)
        total += int(vm.entries().value(s).size());
    return total - vm.disabledCount();
}

OptimizeView::OptimizeView(ModuleHost& host, DockedSidebarController* startupSidebar, StartupItemsVM* startupItemsVM,
                           MemoryCardFactory memoryCard, QWidget* parent)
    : QWidget(parent), host_(host), startupSidebar_(startupSidebar), vm_(startupItemsVM) {
    setObjectName(QStringLiteral("optimizeHub"));
    QVBoxLayout* column = nullptr;
    QWidget* content = ui::makeHubColumn(QStringLiteral("Optimize"), column);

    // Without a view model the total starts at 0. The decoration is made before its card, since
    // the card's face takes it over.
    decoration_ = new StartupScanDecoration(vm_ ? enabledCount(*vm_) : 0, startupDecorToken_, {1, 2, 3, 2, 1}, 2, 3);
    decoration_->setObjectName(QStringLiteral("startupDecoration"));
    startupCard_ = new ui::SectionCardButton(SectionCardButtonStyle{}, content);
    startupCard_->setObjectName(QStringLiteral("optimizeCard.startupManagement"));
    startupCard_->setAccessibleName(QStringLiteral("Startup Management"));
    startupCard_->setFace(new StartupCardLabel(decoration_, startupCard_));
    startupCard_->setMinimumWidth(800);
    // Hover is observed from outside the button; eventFilter below answers the Enter event.
    startupCard_->installEventFilter(this);
    connect(startupCard_, &QAbstractButton::clicked, this, [this] { openStartupItems(); });
    column->addWidget(startupCard_);

    QHBoxLayout* middle = ui::makeHubCardRow();
    middle->setAlignment(Qt::AlignTop);
    visualEffects_ = new VisualEffectsSettingsCard(160, content);
    // Both cards of the row are asked for the same height of 160. A given factory must return a
    // widget, since the result is used without a null test.
    QWidget* memory = memoryCard ? memoryCard(160) : emptyCard(160);
    memory->setParent(content);
    middle->addWidget(visualEffects_, 1);
    // The memory card keeps to the row's top when the advice makes the
    // visual-effects card the taller, level with that card's drawn edge
    // (inside the room it keeps for its shadow; the placeholder keeps the
    // same room itself).
    auto* memoryColumn = new QVBoxLayout;
    // The cast tells the two cases apart: a CardSurface, such as the placeholder, gets no extra
    // top margin, while any other widget is pushed down by kCardShadowMargin.
    memoryColumn->setContentsMargins(0, qobject_cast<CardSurface*>(memory) ? 0 : kCardShadowMargin, 0, 0);
    memoryColumn->addWidget(memory);
    memoryColumn->addStretch(1);
    middle->addLayout(memoryColumn, 1);
    column->addLayout(middle);

    QHBoxLayout* bottom = ui::makeHubCardRow();
    struct Card {
        Shortcut which;
        const char* symbol;
        const char* title;
        const char* subtitle;
        const char* name;
    };
    // Keep this in the order of the Shortcut enum: the cards are appended to shortcuts_ in this
    // order and shortcutCard uses the enum value as index, so menuBar (2) must come third.
    const Card cards[] = {
        // The desktop's search indexing is what the system's own search is here.
        {Shortcut::spotlight, "magnifyingglass.circle", "Search", "Manage search indexing & privacy", "spotlight"},
        {Shortcut::notifications, "bell.badge", "Notifications", "Reduce alerts & interruptions", "notifications"},
        // No desktop here has a control center: the card says where menu-bar
        // icons go instead, and opens the desktop's menu-bar settings where
        // it has them.
        {Shortcut::menuBar, "menubar.rectangle", "Menu Bar", nullptr, "menuBar"},
    };
    for (const Card& c : cards) {
        QString subtitle = QString::fromUtf8(c.subtitle);
        // The menu bar entry has a null subtitle in the table, because its text depends on whether
        // the desktop has that panel.
        if (c.which == Shortcut::menuBar)
            subtitle = platform::SystemSettings::shared().hasPanel(panel(c.which))
                           ? QStringLiteral("Open Menu Bar settings")
                           : QStringLiteral("Menu-bar icons sit in the panel\u2019s status area");
        auto* card = new ui::SectionCardButton(QString::fromLatin1(c.symbol), QString::fromUtf8(c.title), subtitle,
                                               SectionCardButtonStyle{}, content);
        card->setObjectName(QStringLiteral("optimizeCard.") + QString::fromLatin1(c.name));
        // A copy for the click handler, which runs long after the local table that c refers to is
        // gone.
        const Shortcut which = c.which;
        // A desktop without such a panel gets the card disabled, saying why.
        ui::offerSettingsPanel(card, panel(which));
        connect(card, &QAbstractButton::clicked, card, [card, which] { ui::openSettingsPanel(card, panel(which)); });
        bottom->addWidget(card, 1);
        shortcuts_.append(card);
    }
    column->addLayout(bottom);
    column->addStretch(1);

    scaled_ = ui::ScaledPage::fill(this, content, QSizeF(targetWidth, targetHeight));

    ui::whenWindowShown(this, [this] { triggerInitialScan(); });
}

// An index outside the list yields a null pointer.
ui::SectionCardButton* OptimizeView::shortcutCard(Shortcut shortcut) const {
    return shortcuts_.value(static_cast<int>(shortcut));
}

// Called both once the window is shown and from showEvent, in whichever order they come. The flag
// is set before the scan starts, and also when there is no view model.
void OptimizeView::triggerInitialScan() {
    if (didTriggerInitialScan_)
        return;
    didTriggerInitialScan_ = true;
    if (vm_)
        vm_->scan();
}

// Does nothing once the sidebar card is gone. The page builder captures the host and the card
// instead of this view, so it does not depend on the view still existing.
void OptimizeView::openStartupItems() {
    DockedSidebarController* card = startupSidebar_;
    if (!card)
        return;
    ModuleHost* host = &host_;
    // The page's Back hides this card towards where it was shown.
    presentStartupItemsInMainWindow(card, [host, card] { return host->buildModulePage(BarModule::startupItems, card); });
}

// Each entry of the pointer raises the token and hands it to the decoration, after the total has
// been brought up to date: the first hover passes 1, the second 2. The event is only watched; it
// goes on to the button as usual.
bool OptimizeView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == startupCard_ && event->type() == QEvent::Enter) {
        ++startupDecorToken_;
        if (vm_)
            decoration_->setTotal(enabledCount(*vm_));
        decoration_->setReplayToken(startupDecorToken_);
    }
    return QWidget::eventFilter(watched, event);
}

void OptimizeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Entries may have changed while the page was hidden. The token stays as it is, as this is not
    // a hover.
    if (vm_)
        decoration_->setTotal(enabledCount(*vm_));
    triggerInitialScan();
}

// If the host's model is missing or of another type, the cast gives null and the page shows a
// total of 0 and never scans. No memory card factory is passed, so the placeholder fills that
// place.
QWidget* buildOptimizeHub(ModuleHost& host) {
    return new OptimizeView(host, host.card(BarModule::startupItems),
                            qobject_cast<StartupItemsVM*>(host.viewModel(BarModule::startupItems)));
}
