#include "pages/DockedSidebarController.h"
#include "pages/ModuleHost.h"
#include "features/applications/ApplicationsView.h"
#include "features/installers/InstallersVM.h"
#include "features/plugins/PluginManagerVM.h"
#include "modules/ApplicationsHubTargets.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"
#include "ui/Badge.h"

#include <gtest/gtest.h>

#include <QTest>

#include <atomic>
#include <chrono>
#include <thread>

using installers::InstallersServices;
using installers::InstallersVM;

namespace {

// Has to be a QObject as well as the hub target, because FakeHost::viewModel() returns it as a
// QObject pointer. Setting count tells nobody: a test has to call changed() afterwards.
struct FakeUpdates final : QObject, UpdateCheckHubTarget {
    int count = 0, scans = 0;
    std::function<void()> changed;
    int updateCount() const override { return count; }
    void refreshAccessAndScan() override { ++scans; }
    // Keeps the latest callback alone and ignores the QObject passed with it, so changed() must
    // not be called once the page that registered it has gone.
    void observeUpdateCount(QObject*, std::function<void()> fn) override { changed = std::move(fn); }
};

// The installers finder with nothing behind it: the test moves its stage.
InstallersServices quietInstallers() {
    InstallersServices s;
    s.rootPath = [](const TWRootChoice&) { return std::optional<QByteArray>(); };
    s.installedAppIndex = [](const platform::CancelToken&) { return QSet<QString>(); };
    s.attachedImagePaths = [] { return QSet<QByteArray>(); };
    // Calls neither the progress nor the outcome callback, so no late result can move a stage that
    // a test has set by hand.
    s.scan = [](const QByteArray&, InstallersServices::ProgressFn, InstallersServices::OutcomeFn, QObject*) {};
    s.postCancel = [] {};
    s.markDeleted = [](const std::vector<QByteArray>&) {};
    s.allocatedSize = [](const QByteArray&) { return qint64(0); };
    s.resolvePath = [](const QByteArray& p) { return p; };
    return s;
}

// A plug-ins scan that, while `hold` is set, runs until it is cancelled (at
// most a generous minute), and otherwise finds one plug-in at once.
PluginScanServices pluginScans(std::shared_ptr<std::atomic<bool>> hold) {
    PluginScanServices s;
    s.resolveHome = [] { return QByteArray("/nonexistent-home"); };
    // The flag is captured as a shared pointer and is atomic, so the test can clear it while a
    // scan is reading it, and it lives as long as the scan needs it. A cancelled scan still
    // returns its one plug-in, so the cancelled stage can't be told from an empty list.
    s.collect = [hold](const QByteArray&, std::function<bool()> cancelled, std::function<void(const QByteArray&)>) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (hold->load() && !cancelled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        PluginItem p;
        p.id = QUuid::createUuid();
        p.url = "/nonexistent-home/Library/Internet Plug-Ins/Ünïcode.plugin";
        p.name = QStringLiteral("Ünïcode");
        return std::vector<PluginItem>{p};
    };
    s.measureSize = [](const QByteArray&, const platform::CancelToken&) { return qint64(1); };
    s.exists = [](const QByteArray&) { return true; };
    return s;
}

struct FakeHost final : ModuleHost {
    FakeUpdates updates;
    // Must stay above plugins: members are initialised in declaration order, and the initialiser
    // of plugins copies this pointer. It starts as true, so a first scan runs until it is
    // cancelled.
    std::shared_ptr<std::atomic<bool>> holdPluginScan = std::make_shared<std::atomic<bool>>(true);
    InstallersVM installers{quietInstallers()};
    PluginManagerVM plugins{pluginScans(holdPluginScan)};
    DockedSidebarController installersCard, pluginsCard;
    // The interface is const but hands out mutable pointers. The casts are sound because the tests
    // create their hosts as non-const objects.
    DockedSidebarController* card(BarModule m) const override {
        if (m == BarModule::installers)
            return const_cast<DockedSidebarController*>(&installersCard);
        if (m == BarModule::pluginManager)
            return const_cast<DockedSidebarController*>(&pluginsCard);
        return nullptr;
    }
    DockedSidebarController* extraCard(ExtraCard) const override { return nullptr; }
    QObject* viewModel(BarModule m) const override {
        if (m == BarModule::updater)
            return const_cast<FakeUpdates*>(&updates);
        if (m == BarModule::installers)
            return const_cast<InstallersVM*>(&installers);
        if (m == BarModule::pluginManager)
            return const_cast<PluginManagerVM*>(&plugins);
        return nullptr;
    }
    QWidget* buildModulePage(BarModule, DockedSidebarController*) const override { return nullptr; }
    void openModule(BarModule) override {}
};

}  // namespace

TEST(ApplicationsView, FirstAppearanceRunsOnceWhenTheWindowIsFirstShownEvenIfThePageIsHidden) {
    FakeHost host;
    QWidget window;
    auto* page = new ApplicationsView(host, &window);
    page->hide();  // another section is selected: the page gets no show event
    // Runs the work already queued for the main thread, so a scan that was queued by the
    // constructor would show up in the check below.
    platform::MainThread::drain();
    EXPECT_FALSE(page->didTriggerInitialScan());
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->didTriggerInitialScan(); }, 5000));
    EXPECT_EQ(host.updates.scans, 1);
    // Neither a second showing of the window nor the page's own first show event may start another
    // scan, so the count stays at 1.
    window.hide();
    window.show();
    page->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(host.updates.scans, 1);
    ASSERT_TRUE(host.installersCard.onHide && host.pluginsCard.onHide);
}

TEST(ApplicationsView, HidingTheInstallersOrPluginsCardStopsAScanButKeepsResults) {
    FakeHost host;
    QWidget window;
    auto* page = new ApplicationsView(host, &window);
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->didTriggerInitialScan(); }, 30000));
    ASSERT_TRUE(host.installersCard.onHide && host.pluginsCard.onHide);

    // Sets the stage without starting a scan, so the change to landing can come from onHide()
    // alone.
    host.installers.setStage(InstallersVM::Stage::scanning);
    host.installersCard.onHide();
    EXPECT_EQ(host.installers.stage(), InstallersVM::Stage::landing);
    host.installers.setStage(InstallersVM::Stage::results);
    host.installersCard.onHide();
    EXPECT_EQ(host.installers.stage(), InstallersVM::Stage::results);

    // A running plug-ins scan is cancelled by the hide, and ends as cancelled.
    host.plugins.startScan(false);
    ASSERT_EQ(host.plugins.stage(), PluginManagerVM::Stage::scanning);
    host.pluginsCard.onHide();
    // The request is visible at once, but the stage changes later, when the scan has noticed it
    // and returned. That is why the next line waits.
    EXPECT_TRUE(host.plugins.cancelRequested());
    EXPECT_TRUE(QTest::qWaitFor([&] { return host.plugins.stage() == PluginManagerVM::Stage::cancelled; }, 30000));

    // Results stay, and no cancel is requested.
    host.holdPluginScan->store(false);
    // The hide above left cancelRequested() true, so the false expected further down also shows
    // that a new scan clears the old request.
    host.plugins.startScan(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.plugins.stage() == PluginManagerVM::Stage::results; }, 30000));
    host.pluginsCard.onHide();
    EXPECT_FALSE(host.plugins.cancelRequested());
    EXPECT_EQ(host.plugins.stage(), PluginManagerVM::Stage::results);
    EXPECT_EQ(host.plugins.plugins().size(), 1);
}

TEST(ApplicationsView, BadgeFollowsTheUpdateCountWithItsCap) {
    FakeHost host;
    ApplicationsView page(host);
    page.resize(1000, 640);
    page.show();
    EXPECT_FALSE(page.badge()->isVisible());
    // The text is read after the loop, so it belongs to 150, which is above the cap and shows as
    // 99+. The count of 5 checks visibility.
    for (int count : {5, 150}) {
        host.updates.count = count;
        host.updates.changed();
        EXPECT_TRUE(page.badge()->isVisible());
    }
    EXPECT_EQ(page.badge()->text(), QStringLiteral("99+"));
    host.updates.count = 0;
    host.updates.changed();
    EXPECT_FALSE(page.badge()->isVisible());
}

TEST(ApplicationsView, ScalesDownOnlyBelowTheDesignSizeAndBarsAreProportional) {
    // The values fit a design of 960 by 600 with 24 points taken off each dimension: a height of
    // 324 leaves 300, and 300 / 600 is 0.5. An empty size is held at 1 point, and 1 / 960 is
    // smaller than 1 / 600.
    EXPECT_EQ(ApplicationsView::scaleFactor({1200, 800}), 1.0);
    EXPECT_EQ(ApplicationsView::scaleFactor({984, 624}), 1.0);
    EXPECT_DOUBLE_EQ(ApplicationsView::scaleFactor({984, 324}), 0.5);
    EXPECT_DOUBLE_EQ(ApplicationsView::scaleFactor({504, 900}), 0.5);
    EXPECT_DOUBLE_EQ(ApplicationsView::scaleFactor({0, 0}), 1.0 / 960);

    using B = UninstallBarsOverlay;
    auto [rare, used] = B::bars(0, 0, 0, 0, 72);
    EXPECT_EQ(rare.height, 0);
    EXPECT_EQ(used.height, 0);
    // The taller bar gets the full 72 points, and a bar is split by its own counts: 3 of 4 gives
    // 54 and 1 of 4 gives 18.
    std::tie(rare, used) = B::bars(3, 1, 0, 0, 72);
    EXPECT_DOUBLE_EQ(rare.height, 72);
    EXPECT_DOUBLE_EQ(rare.storeHeight, 54);
    EXPECT_DOUBLE_EQ(rare.otherHeight, 18);
    EXPECT_EQ(used.height, 0);
    // The bars hold 5 and 10 applications, so the first is half as high as the second. The last
    // argument of the next call scales the result: 72 * 0.5 is 36.
    std::tie(rare, used) = B::bars(5, 0, 4, 6, 72);
    EXPECT_DOUBLE_EQ(rare.height * 2, used.height);
    std::tie(rare, used) = B::bars(5, 0, 4, 6, 72, 0.5);
    EXPECT_DOUBLE_EQ(used.height, 36);

    UninstallBarsOverlay chart;
    chart.setCounts(0, 0, 2, 2);
    chart.setHovered(true);
    EXPECT_FALSE(chart.showsRarelyUsedLabel()) << "no rarely used application";
    chart.setCounts(1, 0, 2, 2);
    EXPECT_TRUE(chart.showsRarelyUsedLabel());
    chart.setHovered(false);
    EXPECT_FALSE(chart.showsRarelyUsedLabel());
    // With a radius of 4 the corner circle is centred on (4, 4). The point (0.2, 0.2) is about 5.4
    // away from it and so falls outside.
    QPainterPath top = TopRoundedRect{4}.path(QRectF(0, 0, 20, 10));
    EXPECT_TRUE(top.contains(QPointF(0.2, 9.8)));   // square bottom corner
    EXPECT_FALSE(top.contains(QPointF(0.2, 0.2)));  // rounded top corner
}
