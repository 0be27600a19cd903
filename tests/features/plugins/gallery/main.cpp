// Renders the plug-ins page to PNG over the demo sample: scanning, results
// (an orphan badge, a system shield, a checked orphan), the detail popover of
// an orphan and of a system plug-in, the shield's explanation, the cancelled
// and the empty stage; light and dark, and at the minimum size with an 11 pt
// font.
#include "app/shell/AppSymbols.h"
#include "features/plugins/PluginDiscovery.h"
#include "features/plugins/PluginManagerView.h"
#include "platform/Roots.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/results/ResultsList.h"
#include "tests/common/FixedRoot.h"
#include "tests/common/GalleryShots.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace {

QString out;
// Plug-ins reported before the scanning screen is taken.
constexpr int shownWhileScanning = 20;

using tw::gallery::paletteFor;
using tw::gallery::waitFor;

void settle() { tw::gallery::pump(10, 10); }

// The page's scanner runs, one after another in the order the page starts
// them. In the page they run at once and, of two candidates with one path key,
// whichever is offered first wins: the sample's Reverb, reached both in its
// own folder and through a link among the audio plug-ins, would be either at
// each scan. Here its own folder's scanner always comes first.
std::vector<PluginItem> collectInStartOrder(const QByteArray& home, std::function<bool()> cancelled,
                                            std::function<void(const QByteArray&)> onBuilt) {
    PluginScanShared shared;
    PluginScanContext c;
    c.env = PluginBuildEnv::make(home, std::move(cancelled));
    c.shared = &shared;
    c.onBuilt = std::move(onBuilt);
    c.containerThreads = 1;
    PluginScanGroup group;
    const std::vector<std::function<void()>> runs = pluginScanRuns(group, c);
    for (const auto& run : runs) {
        group.enter();
        run();
    }
    if (c.env.cancelled())
        return {};
    return std::move(shared.results);
}

// The page with any open popovers drawn where they stand.
void save(QWidget* page, const QString& name, const QList<QWidget*>& popups = {}) {
    settle();
    tw::gallery::settleUntilStill(page);
    tw::gallery::savePng(tw::gallery::grabWithPopups(page, popups), out + QLatin1Char('/') + name + QStringLiteral(".png"));
}

std::unique_ptr<PluginManagerView> page(PluginManagerVM* vm, bool dark, QSize size) {
    auto view = std::make_unique<PluginManagerView>(vm, PluginManagerView::Options{{}, [] {}, {}});
    view->setPalette(paletteFor(dark));
    view->setAutoFillBackground(true);
    view->resize(size);
    return view;
}

int rowNamed(PluginManagerView* view, const QString& name) {
    const auto& shown = view->shownPlugins();
    for (qsizetype i = 0; i < shown.size(); ++i)
        if (shown[i].name == name)
            return int(i);
    return -1;
}

void renderVariant(const QString& suffix, bool dark, QSize size) {
    QApplication::setPalette(paletteFor(dark));
    {  // Scanning: the real scan, held before it ends.
        std::atomic<bool> release{false};
        PluginScanServices services = PluginScanServices::standard();
        services.collect = [&release](const QByteArray& home, std::function<bool()> cancelled,
                                      std::function<void(const QByteArray&)> onBuilt) {
            // The page shows the last path reported: passed on afterwards,
            // the first twenty in path order, the held screen is the same at
            // every run.
            std::mutex mutex;
            std::vector<QByteArray> built;
            auto items = collectInStartOrder(home, cancelled, [&](const QByteArray& url) {
                const std::lock_guard lock(mutex);
                built.push_back(url);
            });
            std::sort(built.begin(), built.end());
            for (size_t i = 0; i < std::min<size_t>(built.size(), shownWhileScanning); ++i)
                onBuilt(built[i]);
            while (!release && !cancelled())
                QThread::msleep(2);
            return items;
        };
        PluginManagerVM vm(services);
        auto view = page(&vm, dark, size);
        view->show();
        waitFor([&] { return vm.scannedCount() >= shownWhileScanning; });
        save(view.get(), "scanning" + suffix);
        view->cancelScan();
        waitFor([&] { return vm.stage() == PluginManagerVM::Stage::cancelled; });
        save(view.get(), "cancelled" + suffix);
        release = true;
    }
    {  // Results: first while the sizes arrive (the dots under the title), then sized with an orphan checked.
        std::atomic<int> measured{0};
        std::atomic<bool> release{false};
        PluginScanServices services = PluginScanServices::standard();
        services.collect = collectInStartOrder;
        const auto measure = services.measureSize;
        services.measureSize = [&, measure](const QByteArray& path, const platform::CancelToken& cancel) {
            if (++measured > 8)
                while (!release && !cancel.isCancelled())
                    QThread::msleep(2);
            return measure(path, cancel);
        };
        PluginManagerVM vm(services);
        auto view = page(&vm, dark, size);
        view->show();
        waitFor([&] { return vm.stage() == PluginManagerVM::Stage::results && vm.lazyFinishedItems() >= 8; });
        save(view.get(), "results-sizing" + suffix);
        release = true;
        waitFor([&] { return vm.allLazyFinished(); });
        for (const PluginItem& p : vm.plugins())
            if (p.name == QLatin1String("Compressor"))
                vm.toggleSelection(p.id);
        save(view.get(), "results" + suffix);

        // The orphan's details.
        const int orphan = rowNamed(view.get(), QStringLiteral("Export Helper"));
        if (orphan >= 0)
            view->clickRow(view->shownPlugins()[orphan].id);
        settle();
        save(view.get(), "popover-orphan" + suffix, {view->list()->previewPopover()});
        view->list()->setPreviewKey(std::nullopt);

        // A system plug-in's details and the shield's explanation from them.
        const int system = rowNamed(view.get(), QStringLiteral("Mail Importer"));
        if (system >= 0)
            view->clickRow(view->shownPlugins()[system].id);
        settle();
        if (PluginDetailPopover* details = view->detailPopover())
            details->openSystemInfo();
        settle();
        QList<QWidget*> popups{view->list()->previewPopover()};
        if (PluginDetailPopover* details = view->detailPopover())
            popups << details->systemInfo();
        save(view.get(), "popover-system" + suffix, popups);
        if (PluginDetailPopover* details = view->detailPopover(); details && details->systemInfo())
            details->systemInfo()->close();
        view->list()->setPreviewKey(std::nullopt);
        settle();

        // The shield's explanation from a row, under the Spotlight node.
        vm.setLeftSelection(PluginLeftNode::kindSpotlight);
        settle();
        if (const int row = rowNamed(view.get(), QStringLiteral("Mail Importer")); row >= 0)
            view->openSystemInfo(view->shownPlugins()[row].id);
        save(view.get(), "results-spotlight-shield" + suffix, {view->systemInfoPopover()});
        if (view->systemInfoPopover())
            view->systemInfoPopover()->close();
        vm.setLeftSelection(PluginLeftNode::orphan);
        save(view.get(), "results-orphans" + suffix);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const tw::gallery::Parts parts(argc, argv, {QStringLiteral("light"), QStringLiteral("dark"),
                                                QStringLiteral("minimum-11pt"), QStringLiteral("empty")});
    tw::gallery::FixedRoot fixture{parts.root(QStringLiteral("plugins"))};
    const QString home = fixture.path() + QStringLiteral("/home"), system = fixture.path() + QStringLiteral("/sys");
    qputenv("HOME", QFile::encodeName(home));
    const tw::gallery::Program program(argc, argv, QStringLiteral("plugins-gallery"));
    out = program.out;
    installBundledSymbols();

    const bool sample = parts.has(QStringLiteral("light")) || parts.has(QStringLiteral("dark")) ||
                        parts.has(QStringLiteral("minimum-11pt"));
    if (sample && QProcess::execute(QStringLiteral("bash"), {QStringLiteral(TW_DEMO_FRAGMENT), home, system}) != 0) {
        tw::gallery::console() << "[plugins-gallery] the demo fragment failed" << Qt::endl;
        return 1;
    }
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(system);
    const QFont base = QApplication::font();
    if (parts.has(QStringLiteral("light")))
        renderVariant(QStringLiteral("-light"), false, QSize(1100, 720));
    if (parts.has(QStringLiteral("dark")))
        renderVariant(QStringLiteral("-dark"), true, QSize(1100, 720));
    if (parts.has(QStringLiteral("minimum-11pt"))) {
        QFont small = base;
        small.setPointSizeF(11);
        QApplication::setFont(small);
        renderVariant(QStringLiteral("-minimum-11pt"), false, QSize(800, 600));
        QApplication::setFont(base);
    }
    if (!parts.has(QStringLiteral("empty")))
        return 0;

    // Nothing found: an empty home and system.
    tw::gallery::FixedRoot empty{parts.root(QStringLiteral("plugins-empty"))};
    platform::Roots::setHome(empty.path());
    platform::Roots::setSystemRoot(empty.path());
    for (bool dark : {false, true}) {
        QApplication::setPalette(paletteFor(dark));
        PluginManagerVM vm;
        auto view = page(&vm, dark, QSize(1100, 720));
        view->show();
        waitFor([&] { return vm.stage() == PluginManagerVM::Stage::empty; });
        save(view.get(), dark ? QStringLiteral("empty-dark") : QStringLiteral("empty-light"));
    }
    return 0;
}
