// Renders the main window for review. Runs on a throw-away home so the
// shortcut list and defaults it touches are its own.
#include "pages/DockedSidebarController.h"
#include "deletion/DeletionSheetView.h"
#include "deletion/ReviewSheet.h"
#include "app/shell/AppSymbols.h"
#include "app/shell/CommandCenter.h"
#include "app/shortcuts/ModuleShortcutBar.h"
#include "app/window/MainWindow.h"
#include "modules/BarShortcutStore.h"
#include "platform/Compositing.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "features/cleanup/PurgeableOptimizeCard.h"
#include "features/overview/MemoryOptimizeCard.h"
#include "features/overview/OverviewViewModel.h"
#include "features/startup/OptimizeView.h"
#include "features/startup/StartupItemsVM.h"
#include "system/SystemPollingController.h"
#include "ui/Cards.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/ScaledPage.h"
#include "ui/SheetChrome.h"
#include "ui/results/ChipsBar.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"
#include "tests/common/TextFit.h"
#include "tests/features/overview/OverviewSample.h"

#include <QApplication>
#include <QLayout>
#include <QMenuBar>
#include <QBackingStore>
#include <QDialog>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QPointer>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTextStream>

namespace {

using tw::gallery::console;
using tw::gallery::paletteFor;

void settle() { tw::gallery::pump(5, 0, /*drainMainThread=*/true); }

void save(QWidget* w, const QString& file) {
    settle();
    tw::gallery::savePng(w->grab(), file);
}

// A piece of a section page, also inside its scaled design (whose content
// is not among the page's children).
template <class T>
T* onPage(QWidget* page) {
    if (!page)
        return nullptr;
    if (auto* t = qobject_cast<T*>(page))
        return t;
    if (auto* t = page->findChild<T*>())
        return t;
    auto* scaled = page->findChild<ui::ScaledPage*>();
    return scaled ? scaled->content()->findChild<T*>() : nullptr;
}

StartupEntry sampleEntry(const QString& name, const QString& path, bool loaded, ControlType control) {
    StartupEntry e;
    e.id = QUuid::createUuidV5(QUuid(), path);
    e.name = name;
    e.path = path;
    e.isLoaded = loaded;
    e.control = control;
    return e;
}

// What the sample machine starts: four items on, one off.
QHash<StartupSection, QList<StartupEntry>> sampleStartupEntries() {
    QHash<StartupSection, QList<StartupEntry>> entries;
    entries.insert(StartupSection::loginItems,
                   {sampleEntry(QStringLiteral("Notizblock"), QStringLiteral("/Applications/Notizblock.app"), true,
                                ControlType::sflToggle)});
    entries.insert(StartupSection::userLaunchAgents,
                   {sampleEntry(QStringLiteral("com.example.sync"),
                                QStringLiteral("/Users/jürgen/Library/LaunchAgents/com.example.sync.plist"), true,
                                ControlType::userAgentFileToggle),
                    sampleEntry(QStringLiteral("com.example.updater"),
                                QStringLiteral("/Users/jürgen/Library/LaunchAgents/com.example.updater.plist"), false,
                                ControlType::userAgentFileToggle)});
    entries.insert(StartupSection::globalLaunchDaemons,
                   {sampleEntry(QStringLiteral("com.example.helper"),
                                QStringLiteral("/Library/LaunchDaemons/com.example.helper.plist"), true,
                                ControlType::globalFileToggle),
                    sampleEntry(QStringLiteral("com.example.backup"),
                                QStringLiteral("/Library/LaunchDaemons/com.example.backup.plist"), true,
                                ControlType::globalFileToggle)});
    return entries;
}

// The Optimize and Cleanup pages read this machine's startup items, memory
// and start-up disk: they are shown the sample machine instead. The startup
// items replace the ones of the window's own first scan once it has ended.
void showSampleMachine(ContentView* view) {
    QWidget* optimize = view->page(SidebarItem::optimize);
    auto* startup = qobject_cast<StartupItemsVM*>(view->viewModel(BarModule::startupItems));
    if (auto* hub = onPage<OptimizeView>(optimize); hub && startup) {
        tw::gallery::waitFor([&] { return hub->didTriggerInitialScan() && !startup->isScanning(); }, 30000);
        startup->setEntries(sampleStartupEntries());
    }
    if (auto* memory = onPage<MemoryOptimizeCard>(optimize)) {
        // As after a few samples: the pressure eases towards its reading.
        for (int i = 0; i < 6; ++i)
            memory->vm().apply(tw::gallery::sampleMemorySnapshot());
    }
    if (auto* purgeable = onPage<PurgeableOptimizeCard>(view->page(SidebarItem::cleanup))) {
        PurgeableServices disk;
        disk.measure = [] { return tw::gallery::sampleStartupVolume(); };
        disk.openScratch = [] { return std::unique_ptr<PurgeScratchSink>(); };
        disk.runOffMain = [](std::function<void()> work) { work(); };
        purgeable->vm()->setServices(std::move(disk));
    }
}

// Paints a shown window again over a black buffer. A window without an
// alpha channel starts black under a window system; the offscreen platform
// gives it memory as it was left, and what the window does not paint (a
// translucent window's corners) would show that.
void repaintOverBlack(QWidget* w) {
    QBackingStore* store = w->backingStore();
    if (auto* image = store ? dynamic_cast<QImage*>(store->paintDevice()) : nullptr) {
        image->fill(Qt::black);
        w->repaint();
    }
}

// What the screen shows over `area` (global): each window's pixels as the
// platform holds them, bottom to top, cut to the window's shape as a window
// system without a compositor cuts it (the offscreen platform's grab of the
// whole screen ignores shapes).
QPixmap screenAt(const QRect& area, const QList<QWidget*>& bottomToTop) {
    QPixmap shot(area.size());
    shot.fill(Qt::black);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return shot;
    QPainter p(&shot);
    for (QWidget* w : bottomToTop) {
        const QRect frame = w->frameGeometry();
        const QRect part = frame.intersected(area);
        if (part.isEmpty())
            continue;
        const QPixmap pixels =
            screen->grabWindow(w->winId(), part.x() - frame.x(), part.y() - frame.y(), part.width(), part.height());
        p.save();
        if (!w->mask().isEmpty())
            p.setClipRegion(w->mask().translated(frame.topLeft() - area.topLeft()));
        p.drawPixmap(part.topLeft() - area.topLeft(), pixels);
        p.restore();
    }
    return shot;
}

// Text cut off by its box on a screen, also inside the pages drawn at a
// scale (whose widgets are not the window's children); printed, and counted.
int clippedOn(QWidget* root, const QString& picture) {
    QList<tw::gallery::ClippedText> found = tw::gallery::clippedTexts(root);
    for (ui::ScaledPage* scaled : root->findChildren<ui::ScaledPage*>())
        if (scaled->isVisible())
            found += tw::gallery::clippedTexts(scaled->content());
    for (const tw::gallery::ClippedText& c : found)
        console() << "[window-screens] FAIL " << picture << ": clipped " << c.describe() << Qt::endl;
    return int(found.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const tw::gallery::Parts parts(argc, argv, {QStringLiteral("light"), QStringLiteral("light-11pt"),
                                                QStringLiteral("dark"), QStringLiteral("dark-11pt")});
    tw::gallery::FixedRoot home{parts.root(QStringLiteral("window-screens"))};
    qputenv("HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    tw::test::useOwnNotificationChannel();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    platform::Roots::setHome(home.path());
    // An empty system of the gallery's own: nothing of this machine's system
    // folders (its autostart entries) reaches the pictures.
    tw::gallery::FixedRoot system{parts.root(QStringLiteral("window-screens-system"))};
    platform::Roots::setSystemRoot(system.path());
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("window-screens");
    QDir().mkpath(out);
    ui::setAnimationsEnabled(false);
    installBundledSymbols();
    const QFont baseFont = QApplication::font();

    // The Overview reads this machine: its facts and disk once, its processor
    // and network sampled live; it is shown a fixed machine instead.
    tw::gallery::showSampleMachineInTheOverview();

    int failures = 0;
    for (bool dark : {false, true}) {
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QApplication::setPalette(paletteFor(dark));
        for (int fontPoints : {0, 11}) {
            if (!parts.has(fontPoints ? scheme + QStringLiteral("-11pt") : scheme))
                continue;
            QFont f = baseFont;
            if (fontPoints)
                f.setPointSize(fontPoints);
            QApplication::setFont(f);
            MainWindow window;
            // The design's smallest window; once shown, its minimum is what
            // the (offscreen) screen leaves.
            const QSize designWindow = window.minimumSizeHint();
            window.resize(designWindow);
            window.show();
            settle();
            ContentView* view = window.contentView();
            showSampleMachine(view);
            settle();
            const QString size = fontPoints ? QStringLiteral("11pt") : QStringLiteral("min");
            for (SidebarItem item : SidebarItem::allCases()) {
                view->selectSection(item);
                const QString file = QStringLiteral("%1/window-%2-%3-%4.png").arg(out, item.rawValue(), scheme, size);
                save(&window, file);
                failures += clippedOn(&window, file);
            }
            // The Overview in a window of a common laptop screen's size.
            {
                view->selectSection(SidebarItem::overview);
                window.resize(1440, 900);
                const QString file = QStringLiteral("%1/window-overview-%2-%3-1440x900.png").arg(out, scheme, size);
                save(&window, file);
                failures += clippedOn(&window, file);
                window.resize(designWindow);
                settle();
            }
            // Every section on a small laptop's screen, the pages scaled down:
            // the content as small as such a screen leaves it.
            view->setSmallestSize(MainWindow::designSize.boundedTo(QSize(1024, 600 - window.menuBar()->height())));
            window.layout()->activate();
            window.resize(1024, 600);
            settle();
            for (SidebarItem item : SidebarItem::allCases()) {
                view->selectSection(item);
                const QString file =
                    QStringLiteral("%1/window-%2-%3-%4-1024x600.png").arg(out, item.rawValue(), scheme, size);
                save(&window, file);
                failures += clippedOn(&window, file);
            }
            window.resize(designWindow);
            settle();

            // The keyboard's focus ring on a hub card: the picture differs
            // plainly from the hub without it.
            view->selectSection(SidebarItem::files);
            settle();
            if (auto* scaled = view->page(SidebarItem::files)->findChild<ui::ScaledPage*>()) {
                const auto cards = scaled->content()->findChildren<ui::SectionCardButton*>();
                if (!cards.isEmpty()) {
                    QApplication::setActiveWindow(&window);
                    settle();
                    const QImage unfocused = window.grab().toImage();
                    cards.first()->setFocus(Qt::TabFocusReason);
                    settle();
                    const QImage focused = window.grab().toImage();
                    const QString file = QStringLiteral("%1/hub-focus-ring-%2-%3.png").arg(out, scheme, size);
                    tw::gallery::savePng(focused, file);
                    const int changed = tw::gallery::differingPixels(unfocused, focused);
                    if (changed < 600) {
                        console() << "[window-screens] FAIL " << file << ": the focus ring changes only " << changed
                                  << " pixels" << Qt::endl;
                        ++failures;
                    }
                    cards.first()->clearFocus();
                }
            }
            // The Menu Bar card on a desktop without menu-bar settings: switched
            // off, and drawn so, plainly fainter than the card above it.
            view->selectSection(SidebarItem::optimize);
            settle();
            if (auto* hub = onPage<OptimizeView>(view->page(SidebarItem::optimize))) {
                ui::SectionCardButton* menuBar = hub->shortcutCard(OptimizeView::Shortcut::menuBar);
                auto* startupCard = hub->findChild<ui::SectionCardButton*>(QStringLiteral("optimizeCard.startupManagement"));
                const QString file = QStringLiteral("%1/menubar-card-disabled-%2-%3.png").arg(out, scheme, size);
                const QImage shot = menuBar->grab().toImage();
                tw::gallery::savePng(QPixmap::fromImage(shot), file);
                // How far the card's ink stands out from the window.
                const int windowGray = qGray(menuBar->palette().color(QPalette::Window).rgb());
                auto contrast = [windowGray](const QImage& img) {
                    int most = 0;
                    for (int y = 0; y < img.height(); ++y)
                        for (int x = 0; x < img.width(); ++x)
                            most = std::max(most, std::abs(qGray(img.pixel(x, y)) - windowGray));
                    return most;
                };
                if (menuBar->isEnabled()) {
                    console() << "[window-screens] FAIL " << file << ": the card is enabled" << Qt::endl;
                    ++failures;
                } else if (startupCard && contrast(shot) * 10 > contrast(startupCard->grab().toImage()) * 7) {
                    console() << "[window-screens] FAIL " << file << ": the switched-off card is drawn as strongly as "
                              << "an enabled one" << Qt::endl;
                    ++failures;
                }
            }
            // A sheet inside the window, centred on the page that opened it,
            // and the window after Escape, pressed where the focus went after
            // a Tab, closed it.
            {
                QPointer<QDialog> sheet;
                auto* body = new FullDiskAccessSheet([&sheet] {
                    if (sheet)
                        sheet->close();
                });
                sheet = ui::presentSheet(view->page(SidebarItem::files), body);
                const QString shown = QStringLiteral("%1/sheet-in-window-%2-%3.png").arg(out, scheme, size);
                save(&window, shown);
                if (sheet)
                    failures += clippedOn(sheet, shown);
                if (QWidget* focus = QApplication::focusWidget())
                    QTest::keyClick(focus, Qt::Key_Tab);
                if (QWidget* focus = QApplication::focusWidget())
                    QTest::keyClick(focus, Qt::Key_Escape);
                settle();
                const QString file = QStringLiteral("%1/sheet-closed-by-escape-%2-%3.png").arg(out, scheme, size);
                save(&window, file);
                if (sheet && sheet->isVisible()) {
                    console() << "[window-screens] FAIL " << file << ": Escape left the sheet open" << Qt::endl;
                    ++failures;
                }
                delete sheet.data();
                settle();
            }
            // The review sheet: Escape after a click inside it closes it.
            {
                const QString sample = home.path() + QStringLiteral("/Documents/Entwurf für später.txt");
                tw::gallery::writeFile(sample, QByteArray(2048, 'x'));
                DeletionSheetViewModel::DeletionItemInit item{FileURL::fromLocalFile(sample),
                                                              QStringLiteral("Entwurf für später.txt"), sample, 2048};
                QPointer<QDialog> review = deletion::presentReviewSheet(view->page(SidebarItem::files),
                                                                        BarModule::junkFiles,
                                                                        QList<DeletionSheetViewModel::DeletionItemInit>{item},
                                                                        {}, {});
                const QString shown = QStringLiteral("%1/review-sheet-%2-%3.png").arg(out, scheme, size);
                save(&window, shown);
                if (review)
                    failures += clippedOn(review, shown);
                if (review) {
                    QWidget* inside = review->findChild<DeletionSheetView*>();
                    QTest::mouseClick(inside, Qt::LeftButton, {}, QPoint(inside->width() / 2, 30));
                }
                if (QWidget* focus = QApplication::focusWidget())
                    QTest::keyClick(focus, Qt::Key_Escape);
                settle();
                const QString file = QStringLiteral("%1/review-sheet-closed-by-escape-%2-%3.png").arg(out, scheme, size);
                save(&window, file);
                if (review && review->isVisible()) {
                    console() << "[window-screens] FAIL " << file << ": Escape left the review open" << Qt::endl;
                    ++failures;
                }
                if (!QFile::exists(sample)) {
                    console() << "[window-screens] FAIL " << file << ": Escape removed the item" << Qt::endl;
                    ++failures;
                }
                delete review.data();
                settle();
            }
            // The Purgeable card under the pointer.
            view->selectSection(SidebarItem::cleanup);
            settle();
            if (auto* scaled = view->page(SidebarItem::cleanup)->findChild<ui::ScaledPage*>()) {
                if (auto* purgeable = scaled->content()->findChild<PurgeableOptimizeCard*>()) {
                    purgeable->setHovering(true);
                    save(&window, QStringLiteral("%1/purgeable-hovered-%2-%3.png").arg(out, scheme, size));
                    purgeable->setHovering(false);
                }
            }
            // Chips that do not fit: scrolled, with arrows on the faded edges.
            {
                ui::results::ChipsBar chips;
                QList<ui::results::ChipsBar::Chip> many;
                for (const char* t : {"All Types", "Images", "Videos", "Audio", "Archives", "Disk Images",
                                      "Documents", "Applications", "Other"})
                    many.append({QString::fromLatin1(t), QString::fromLatin1(t)});
                chips.setChips(many);
                chips.setSelectedId(QStringLiteral("Images"));
                chips.resize(360, chips.sizeHint().height());
                chips.show();
                settle();
                chips.step(+1);
                save(&chips, QStringLiteral("%1/chips-scrolled-%2-%3.png").arg(out, scheme, size));
            }
            // A popover, and the same as the screen shows it without a
            // compositor (as under Xvfb), where its corners must not be black.
            {
                auto* label = new QLabel(QStringLiteral("Popover über dem Fenster"));
                label->setContentsMargins(12, 8, 12, 8);
                ui::Popover popover(label, ui::Popover::ArrowEdge::Bottom);
                popover.showFor(view->feedbackButton());
                settle();
                const QString shown = QStringLiteral("%1/popover-%2-%3.png").arg(out, scheme, size);
                tw::gallery::savePng(popover.grab(), shown);
                failures += clippedOn(&popover, shown);
                platform::Compositing::shared().setProbeForTesting([] { return false; });
                settle();
                repaintOverBlack(&popover);
                const QRect r = popover.frameGeometry().adjusted(-8, -8, 8, 8);
                tw::gallery::savePng(screenAt(r, {&window, &popover}),
                                     QStringLiteral("%1/popover-on-screen-%2-%3.png").arg(out, scheme, size));
                popover.close();
                platform::Compositing::shared().setProbeForTesting({});
                settle();
            }
            if (fontPoints)
                continue;

            // A module card mid-reveal, on the test clock, from the first Files card.
            view->selectSection(SidebarItem::files);
            platform::TestClock clock;
            platform::Clock::setCurrent(&clock);
            DockedSidebarController* card = view->card(BarModule::spaceAnalyzer);
            const QPoint from = window.mapToGlobal(QPoint(420, 200));
            card->show(&window, std::nullopt, QPointF(from),
                       [view, card] { return view->buildModulePage(BarModule::spaceAnalyzer, card); });
            settle();
            clock.advance(0.12);
            save(&window, QStringLiteral("%1/card-mid-reveal-%2.png").arg(out, scheme));
            clock.advance(0.3);
            settle();
            save(&window, QStringLiteral("%1/card-shown-%2.png").arg(out, scheme));
            card->dismiss();
            clock.advance(0.1);
            save(&window, QStringLiteral("%1/card-mid-conceal-%2.png").arg(out, scheme));
            clock.advance(1);
            settle();
            platform::Clock::setCurrent(nullptr);

            // Every module pinned: the strip overflows and scrolls; hovering
            // a button shows its title.
            for (BarModule m : BarModule::allCases())
                if (!BarShortcutStore::shared().contains(m))
                    BarShortcutStore::shared().toggle(m);
            settle();
            ModuleShortcutBar* bar = view->shortcutBar();
            bar->handleItemHover(BarModule::duplicateFinder, true);
            save(&window, QStringLiteral("%1/shortcut-bar-overflowing-%2.png").arg(out, scheme));
            bar->handleItemHover(BarModule::duplicateFinder, false);
            for (BarModule m : BarModule::allCases())
                if (!BarShortcutStore::defaultModules().contains(m))
                    BarShortcutStore::shared().toggle(m);
            settle();
        }
    }
    QApplication::setFont(baseFont);
    return failures == 0 ? 0 : 1;
}
