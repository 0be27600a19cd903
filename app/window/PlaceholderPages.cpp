/*
 * Builds plain Qt pages for modules and sections. Each section builder makes a Hub on the stack,
 * which lays out the page and places cards in its grid, and then returns the Hub's page widget. A
 * click on a card leads to a DockedSidebarController, either the host's card for that module or
 * one that the Cleanup page owns, and the card's content comes from ModuleHost::buildModulePage.
 * The click handlers keep a reference to the ModuleHost, so the host must outlive the pages.
 */
#include "app/window/PlaceholderPages.h"

#include "pages/DockedSidebarController.h"
#include "pages/ModulePresenters.h"
#include "ui/Cards.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PagePieces.h"
#include "ui/Symbols.h"

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Text is centred across the label but kept at its top, so spare height falls below the words.
QLabel* label(const QString& text, const QFont& font, QWidget* parent, bool secondary = false) {
    auto* l = new ui::WrappingLabel(text, parent);
    l->setFont(font);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    if (secondary)
        ui::setSecondaryText(l);
    return l;
}

// A section page: its title and a grid of module cards, two to a row.
struct Hub {
    // Created without a parent, and Hub has no destructor that deletes it: the builder must return
    // it to a caller that takes ownership.
    QWidget* page;
    QGridLayout* grid;
    // Cards added so far, which is also the index of the next free grid slot.
    int count = 0;

    // The title comes first, then the note if there is one, then the grid. An empty note adds no
    // label, so it leaves no gap under the title.
    explicit Hub(SidebarItem section, const QString& note = QString()) {
        page = new QWidget;
        page->setObjectName(QStringLiteral("sectionPage.") + section.rawValue());
        auto* column = new QVBoxLayout(page);
        column->setContentsMargins(32, 8, 32, 56);
        column->setSpacing(6);
        auto* title = new QLabel(section.title(), page);
        title->setFont(ui::scaledFont(page, 22, QFont::DemiBold));
        column->addWidget(title);
        if (!note.isEmpty()) {
            auto* sub = new ui::WrappingLabel(note, page);
            sub->setFont(ui::scaledFont(page, 13));
            ui::setSecondaryText(sub);
            column->addWidget(sub);
        }
        column->addSpacing(10);
        grid = new QGridLayout;
        grid->setHorizontalSpacing(8);
        grid->setVerticalSpacing(4);
        // Both columns stretch equally, even when one is empty, so the single card on the Optimize
        // page takes about half the width instead of all of it.
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        column->addLayout(grid);
        // Takes up the spare height below the grid, so the cards stay together at the top of a
        // tall page.
        column->addStretch(1);
    }

    // Slots fill left to right, then down: the fifth card has count 4 and lands in row 2, column
    // 0. The grid already belongs to the page's layout, so addWidget also makes the page the
    // card's parent. The card is the connection's context object, so `open` goes away with it.
    void add(BarModule module, std::function<void()> open) {
        auto* card = new ui::SectionCardButton(module.symbolName(), module.title(), moduleSummary(module));
        card->setObjectName(QStringLiteral("hubCard.") + module.rawValue());
        card->setToolTip(module.title());
        QObject::connect(card, &QAbstractButton::clicked, card, std::move(open));
        grid->addWidget(card, count / 2, count % 2);
        ++count;
    }
};

// A hub card opens its module through the presenter, hiding nothing else.
std::function<void()> presenter(ModuleHost& host, BarModule module) {
    // The host's card is looked up at the click, not while the hub is being built. The lambda
    // holds the host by reference and the module by value.
    return [&host, module] {
        DockedSidebarController* card = host.card(module);
        presentInMainWindow(card, [&host, module, card] { return host.buildModulePage(module, card); });
    };
}

}  // namespace

QString moduleSummary(BarModule module) {
    switch (module.value()) {
    case BarModule::spaceAnalyzer: return QStringLiteral("See what takes up your disk.");
    case BarModule::largeOldFiles: return QStringLiteral("Find big files you no longer use.");
    case BarModule::duplicateFinder: return QStringLiteral("Find identical copies of files.");
    case BarModule::similarPhotos: return QStringLiteral("Group photos that look alike.");
    case BarModule::downloads: return QStringLiteral("Sort out your Downloads folder.");
    case BarModule::screenshots: return QStringLiteral("Review screenshots and recordings.");
    case BarModule::uninstallApps: return QStringLiteral("Remove apps with their files.");
    case BarModule::leftovers: return QStringLiteral("Clean up after removed apps.");
    case BarModule::updater: return QStringLiteral("Check installed apps for updates.");
    case BarModule::pluginManager: return QStringLiteral("Review plug-ins and extensions.");
    case BarModule::installers: return QStringLiteral("Remove installers you no longer need.");
    case BarModule::recentItems: return QStringLiteral("Clear lists of recently used items.");
    case BarModule::fileShredder: return QStringLiteral("Erase files beyond recovery.");
    case BarModule::photoMetadata: return QStringLiteral("Strip location and device data.");
    case BarModule::vaults: return QStringLiteral("Keep files in encrypted vaults.");
    case BarModule::startupItems: return QStringLiteral("Choose what starts at login.");
    case BarModule::junkFiles: return QStringLiteral("Clear caches, logs and other junk.");
    case BarModule::mailAttachments: return QStringLiteral("Clear cached mail attachments.");
    case BarModule::trash: return QStringLiteral("Empty every Trash at once.");
    case BarModule::systemUpdateCache: return QStringLiteral("Remove leftover update files.");
    case BarModule::browser: return QStringLiteral("Clear browsing data.");
    }
    // Reached only by a value that has no case above; its hub card then shows an empty summary.
    return {};
}

// The page is returned without a parent, so the caller takes ownership.
QWidget* buildPlaceholderModulePage(const ModulePageContext& context) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("modulePage.") + context.module.rawValue());
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(10);
    // This stretch and the one after the button share the spare height equally, which centres the
    // block vertically.
    column->addStretch(1);
    column->addWidget(new ui::SymbolView(context.module.symbolName(), 56, page), 0, Qt::AlignHCenter);
    column->addSpacing(6);
    column->addWidget(label(context.module.title(), ui::scaledFont(page, 20, QFont::DemiBold), page));
    column->addWidget(label(QStringLiteral("This tool is not ready yet."), ui::scaledFont(page, 13), page, true));
    column->addSpacing(10);
    auto* close = new ui::HoverButton(HoverButtonVisualPreset::standard, QStringLiteral("Close"), page);
    close->setObjectName(QStringLiteral("closeButton"));
    // onBack is copied into the handler because `context` is a reference that may be gone by the
    // time of the click. With an empty callback the button does nothing.
    QObject::connect(close, &QAbstractButton::clicked, page, [onBack = context.onBack] {
        if (onBack)
            onBack();
    });
    column->addWidget(close, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

QWidget* buildPlaceholderOverview(ModuleHost&) {
    Hub hub(SidebarItem::overview,
            QStringLiteral("Your computer at a glance. Pick a section on the left, or a shortcut below, to open a tool."));
    return hub.page;
}

QWidget* buildPlaceholderCleanup(ModuleHost& host) {
    Hub hub(SidebarItem::cleanup);
    // The Cleanup page keeps cards of its own for three modules: the same
    // module opened from here and from the shortcut bar shows in two cards.
    QWidget* page = hub.page;
    for (BarModule module : {BarModule::junkFiles, BarModule::mailAttachments, BarModule::trash}) {
        // The page is the parent, so the controller lives as long as the card whose handler uses
        // it through a raw pointer.
        auto* own = new DockedSidebarController(page);
        hub.add(module, [&host, module, own, page] {
            // Asked for at the click, because while the page is being built it has no parent and
            // window() would return the page itself.
            QWidget* window = page->window();
            if (!window)
                return;
            // A second click on the same hub card closes what the first one opened.
            if (own->isShown()) {
                own->dismiss();
                return;
            }
            own->show(window, std::nullopt, std::nullopt, [&host, module, own] { return host.buildModulePage(module, own); });
        });
    }
    // This one uses the host's shared card, unlike the three above.
    hub.add(BarModule::systemUpdateCache, presenter(host, BarModule::systemUpdateCache));
    return page;
}

QWidget* buildPlaceholderOptimize(ModuleHost& host) {
    Hub hub(SidebarItem::optimize);
    hub.add(BarModule::startupItems, presenter(host, BarModule::startupItems));
    return hub.page;
}

QWidget* buildPlaceholderPrivacy(ModuleHost& host) {
    Hub hub(SidebarItem::privacy);
    for (BarModule m : {BarModule::recentItems, BarModule::fileShredder, BarModule::photoMetadata, BarModule::vaults})
        hub.add(m, presenter(host, m));
    return hub.page;
}

QWidget* buildPlaceholderApplications(ModuleHost& host) {
    Hub hub(SidebarItem::applications);
    // The list order is the card order, here and in the other hubs: five modules fill two rows and
    // leave the installers alone in the third.
    for (BarModule m : {BarModule::uninstallApps, BarModule::leftovers, BarModule::updater, BarModule::pluginManager,
                        BarModule::installers})
        hub.add(m, presenter(host, m));
    return hub.page;
}

QWidget* buildPlaceholderFiles(ModuleHost& host) {
    Hub hub(SidebarItem::files);
    for (BarModule m : {BarModule::spaceAnalyzer, BarModule::largeOldFiles, BarModule::duplicateFinder,
                        BarModule::downloads, BarModule::similarPhotos, BarModule::screenshots})
        hub.add(m, presenter(host, m));
    return hub.page;
}
