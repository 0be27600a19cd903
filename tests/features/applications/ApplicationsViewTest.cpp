#include "app/cards/DockedSidebarController.h"
#include "app/window/ModuleHost.h"
#include "features/applications/ApplicationsView.h"
#include "modules/ApplicationsHubTargets.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"
#include "ui/Badge.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

struct FakeUpdates final : QObject, UpdateCheckHubTarget {
    int count = 0, scans = 0;
    std::function<void()> changed;
    int updateCount() const override { return count; }
    void refreshAccessAndScan() override { ++scans; }
    void observeUpdateCount(QObject*, std::function<void()> fn) override { changed = std::move(fn); }
};

struct FakeReset final : QObject, HideResetHubTarget {
    int stops = 0;
    void stopUnlessShowingResults() override { ++stops; }
};

struct FakeHost final : ModuleHost {
    FakeUpdates updates;
    FakeReset installers, plugins;
    DockedSidebarController installersCard, pluginsCard;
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
            return const_cast<FakeReset*>(&installers);
        if (m == BarModule::pluginManager)
            return const_cast<FakeReset*>(&plugins);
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
    platform::MainThread::drain();
    EXPECT_FALSE(page->didTriggerInitialScan());
    window.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->didTriggerInitialScan(); }, 5000));
    EXPECT_EQ(host.updates.scans, 1);
    window.hide();
    window.show();
    page->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(host.updates.scans, 1);
    // The hide handlers reach the installers finder and the plug-ins manager.
    ASSERT_TRUE(host.installersCard.onHide && host.pluginsCard.onHide);
    host.installersCard.onHide();
    host.pluginsCard.onHide();
    EXPECT_EQ(host.installers.stops, 1);
    EXPECT_EQ(host.plugins.stops, 1);
}

TEST(ApplicationsView, BadgeFollowsTheUpdateCountWithItsCap) {
    FakeHost host;
    ApplicationsView page(host);
    page.resize(1000, 640);
    page.show();
    EXPECT_FALSE(page.badge()->isVisible());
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
    EXPECT_EQ(ApplicationsView::scaleFactor({1200, 800}), 1.0);
    EXPECT_EQ(ApplicationsView::scaleFactor({984, 624}), 1.0);
    EXPECT_DOUBLE_EQ(ApplicationsView::scaleFactor({984, 324}), 0.5);
    EXPECT_DOUBLE_EQ(ApplicationsView::scaleFactor({504, 900}), 0.5);
    EXPECT_DOUBLE_EQ(ApplicationsView::scaleFactor({0, 0}), 1.0 / 960);

    using B = UninstallBarsOverlay;
    auto [rare, used] = B::bars(0, 0, 0, 0, 72);
    EXPECT_EQ(rare.height, 0);
    EXPECT_EQ(used.height, 0);
    std::tie(rare, used) = B::bars(3, 1, 0, 0, 72);
    EXPECT_DOUBLE_EQ(rare.height, 72);
    EXPECT_DOUBLE_EQ(rare.storeHeight, 54);
    EXPECT_DOUBLE_EQ(rare.otherHeight, 18);
    EXPECT_EQ(used.height, 0);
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
    QPainterPath top = TopRoundedRect{4}.path(QRectF(0, 0, 20, 10));
    EXPECT_TRUE(top.contains(QPointF(0.2, 9.8)));   // square bottom corner
    EXPECT_FALSE(top.contains(QPointF(0.2, 0.2)));  // rounded top corner
}
