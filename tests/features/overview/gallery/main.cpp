// Renders the Overview page with and without a battery, on a wired link and
// none, as a desktop, while storage loads, with the Full Disk Access banner,
// under the pointer, light and dark, and the memory card with its top
// applications (also where Quit cannot ask), and the network card.
#include "features/overview/DashboardSections.h"
#include "features/overview/MemoryOptimizeCard.h"
#include "features/overview/NetworkStatusCard.h"
#include "features/overview/OverviewView.h"
#include "platform/Defaults.h"
#include "platform/FullDiskAccess.h"
#include "platform/SystemSettings.h"
#include "ui/KitTheme.h"
#include "ui/ScaledPage.h"
#include "tests/common/GalleryShots.h"
#include "tests/features/overview/OverviewSample.h"

#include <QApplication>
#include <QEnterEvent>
#include <QVBoxLayout>

using tw::gallery::sampleMemorySnapshot;
using tw::gallery::sampleOverviewState;

int main(int argc, char** argv) {
    const tw::gallery::Program program(argc, argv, QStringLiteral("overview-gallery"));
    const QString& out = program.out;
    platform::MemoryDefaults group{QStringLiteral("group.com.quelvo.Tarnwick")};
    platform::Defaults::setGroupSuiteForTesting(&group);
    platform::FullDiskAccess::setProbeForTesting([] { return true; });
    const QFont baseFont = QApplication::font();

    OverviewServices services;
    services.constructionFacts = [](OverviewState&) {};
    struct Shot {
        QString name;
        std::function<void(OverviewState&)> change;
    };
    const Shot shots[] = {
        {QStringLiteral("overview-network"), [](OverviewState&) {}},
        {QStringLiteral("overview-battery"), [](OverviewState& s) { s.hasInternalBattery = true; }},
        {QStringLiteral("overview-loading"),
         [](OverviewState& s) {
             s.loadingStorage = true;
             s.systemUpdateCount.reset();
         }},
        // The link in use: wired, and none.
        {QStringLiteral("overview-ethernet"),
         [](OverviewState& s) {
             s.networkInterface = QStringLiteral("Ethernet");
             s.networkSSID.reset();
         }},
        {QStringLiteral("overview-offline"),
         [](OverviewState& s) {
             s.networkInterface = dashboard::dash;
             s.networkSSID.reset();
             s.networkUploadMbps.reset();
             s.networkDownloadMbps.reset();
         }},
        // A desktop computer.
        {QStringLiteral("overview-desktop"), [](OverviewState& s) { s.deviceSymbol = QStringLiteral("desktopcomputer"); }},
        {QStringLiteral("overview-no-full-disk-access"),
         [](OverviewState& s) {
             s.noFDA = true;
             s.categories = storage::placeholderCategories(s.totalBytes);
         }},
    };
    for (bool dark : {false, true}) {
        tw::gallery::applyLook(dark, 0, baseFont);
        for (const Shot& shot : shots) {
            OverviewViewModel vm(services);
            // Loaded first (its update count lands as none here), so the
            // pictures show the sample state, not this machine.
            vm.loadIfNeeded();
            tw::gallery::waitFor([&] { return vm.hasUpdateTimer(); }, 30000);
            QWidget* page = buildOverviewPage(vm);
            OverviewState s = sampleOverviewState();
            shot.change(s);
            vm.setStateForTesting(s);
            page->setPalette(tw::gallery::paletteFor(dark));
            for (const QSize size : {QSize(1000, 640), QSize(760, 500)}) {
                page->resize(size);
                page->show();
                tw::gallery::settle(page);
                tw::gallery::savePage(page, QStringLiteral("%1/%2%3-%4x%5.png")
                                                .arg(out, shot.name, dark ? QStringLiteral("-dark") : QString())
                                                .arg(size.width())
                                                .arg(size.height()));
            }
            delete page;
        }
    }

    // Under the pointer, on a desktop whose settings and system monitor the
    // pictures and cards lead to: the Mac's and the system's picture and the
    // processor card, each at its hovered look, light and dark.
    {
        platform::FakeSystemSettings settings;
        for (platform::SettingsPanel panel : {platform::SettingsPanel::about, platform::SettingsPanel::softwareUpdate,
                                              platform::SettingsPanel::battery, platform::SettingsPanel::systemMonitor})
            settings.panels[panel] = {QStringLiteral("/usr/bin/true")};
        platform::SystemSettings::setSharedForTesting(&settings);
        ui::setAnimationsEnabled(false);
        for (bool dark : {false, true}) {
            tw::gallery::applyLook(dark, 0, baseFont);
            OverviewViewModel vm(services);
            vm.loadIfNeeded();
            tw::gallery::waitFor([&] { return vm.hasUpdateTimer(); }, 30000);
            auto* page = static_cast<ui::ScaledPage*>(buildOverviewPage(vm));
            vm.setStateForTesting(sampleOverviewState());
            page->setPalette(tw::gallery::paletteFor(dark));
            page->resize(1000, 640);
            page->show();
            auto* view = static_cast<OverviewView*>(page->content());
            for (QWidget* w : {view->devicePicture(), view->systemPicture(),
                               static_cast<QWidget*>(view->processorSection())}) {
                QEnterEvent enter(QPointF(20, 20), QPointF(20, 20), w->mapToGlobal(QPointF(20, 20)));
                QApplication::sendEvent(w, &enter);
            }
            tw::gallery::settle(page);
            tw::gallery::savePage(page, QStringLiteral("%1/overview-hovered%2-1000x640.png")
                                            .arg(out, dark ? QStringLiteral("-dark") : QString()));
            delete page;
        }
        ui::setAnimationsEnabled(true);
        platform::SystemSettings::setSharedForTesting(nullptr);
    }

    // The memory card at the height the Optimize page gives it.
    tw::gallery::applyLook(false, 0, baseFont);
    QWidget holder;
    holder.setPalette(tw::gallery::paletteFor(false));
    auto* column = new QVBoxLayout(&holder);
    auto* card = new MemoryOptimizeCard(160);
    for (int i = 0; i < 6; ++i)
        card->vm().apply(sampleMemorySnapshot());
    column->addWidget(card);
    holder.resize(420, 190);
    holder.show();
    tw::gallery::settle(&holder);
    tw::gallery::savePage(&holder, out + QStringLiteral("/memory-card.png"));

    // Rows whose windows take a request to close.
    const auto windowed = [](const char* id, const QString& name, std::int64_t bytes, int pid, const char* exe) {
        return TopAppRow{id, name, id, bytes, pid, exe, 1, {{std::uint32_t(0x400000 + pid), pid, exe, 1}}};
    };
    TopAppsPopover popover([&] {
        return QList<TopAppRow>{windowed("a", QStringLiteral("Zeichner"), 1'400'000'000, 10, "/x"),
                                windowed("b", QStringLiteral("Browser \u00e4"), 900'000'000, 11, "/y"),
                                windowed("c", QStringLiteral("/usr/bin/dämon"), 40'000'000, 12, "/z")};
    });
    popover.setPalette(tw::gallery::paletteFor(false));
    popover.show();
    tw::gallery::settle(&popover);
    tw::gallery::savePage(&popover, out + QStringLiteral("/top-apps.png"));
    // Where Quit cannot ask a program's windows, or it shows none, with the
    // reasons under the list.
    TopAppsPopover cannotAsk([&] {
        TopAppRow elsewhere{"d", QStringLiteral("Notizen ü"), "d", 300'000'000, 13, "/w", 1};
        elsewhere.windowsUnknown = true;
        const TopAppRow daemon{"e", QStringLiteral("Emacs"), "e", 120'000'000, 14, "/v", 1};
        return QList<TopAppRow>{windowed("a", QStringLiteral("Zeichner"), 1'400'000'000, 10, "/x"), elsewhere, daemon};
    });
    cannotAsk.setPalette(tw::gallery::paletteFor(false));
    cannotAsk.show();
    tw::gallery::settle(&cannotAsk);
    tw::gallery::savePage(&cannotAsk, out + QStringLiteral("/top-apps-quit-off.png"));
    // Quit on a terminal whose terminals run jobs: nothing is asked, and the
    // notice under the list names them.
    const TopAppRow terminals = windowed("xterm", QStringLiteral("XTerm"), 60'000'000, 15, "/usr/bin/xterm");
    TopAppsPopover jobsRunning([&] { return QList<TopAppRow>{windowed("a", QStringLiteral("Zeichner"), 1'400'000'000, 10, "/x"), terminals}; },
                               [](const TopAppRow&) { return TopAppsScanner::QuitOutcome::jobsRunning; }, nullptr,
                               [](const TopAppRow&) { return QStringList{QStringLiteral("rsync"), QStringLiteral("make")}; });
    jobsRunning.setPalette(tw::gallery::paletteFor(false));
    jobsRunning.show();
    jobsRunning.quit(terminals);
    jobsRunning.reload();
    tw::gallery::settle(&jobsRunning);
    tw::gallery::savePage(&jobsRunning, out + QStringLiteral("/top-apps-jobs-running.png"));
    // The network card, light and dark, at a roomy and a tight height.
    for (bool dark : {false, true}) {
        tw::gallery::applyLook(dark, 0, baseFont);
        OverviewViewModel vm(services);
        vm.setStateForTesting(sampleOverviewState());
        for (const int height : {120, 100}) {
            QWidget frame;
            frame.setPalette(tw::gallery::paletteFor(dark));
            auto* rows = new QVBoxLayout(&frame);
            rows->addWidget(new NetworkStatusCard(height, &vm));
            frame.resize(420, height + 24);
            frame.show();
            tw::gallery::settle(&frame);
            tw::gallery::savePage(&frame, QStringLiteral("%1/network-card%2-%3.png")
                                              .arg(out, dark ? QStringLiteral("-dark") : QString())
                                              .arg(height));
        }
    }
    return 0;
}
