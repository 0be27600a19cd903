// Renders the Overview page with and without a battery, while storage loads,
// with the Full Disk Access banner, light and dark, and the memory card with
// its top applications, and the network card.
#include "features/overview/MemoryOptimizeCard.h"
#include "features/overview/NetworkStatusCard.h"
#include "features/overview/OverviewView.h"
#include "platform/Defaults.h"
#include "platform/FullDiskAccess.h"
#include "tests/common/GalleryShots.h"
#include "tests/features/overview/OverviewSample.h"

#include <QApplication>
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

    TopAppsPopover popover([] {
        return QList<TopAppRow>{TopAppRow{"a", QStringLiteral("Zeichner"), "a", 1'400'000'000, 10, "/x", 1},
                                TopAppRow{"b", QStringLiteral("Browser \u00e4"), "b", 900'000'000, 11, "/y", 1},
                                TopAppRow{"c", QStringLiteral("/usr/bin/dämon"), "c", 40'000'000, 12, "/z", 1}};
    });
    popover.setPalette(tw::gallery::paletteFor(false));
    popover.show();
    tw::gallery::settle(&popover);
    tw::gallery::savePage(&popover, out + QStringLiteral("/top-apps.png"));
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
