// The page as a new user meets it, on a fixture home: Scan, the chart, a
// drill into a folder, an item ticked and deleted through the review sheet,
// and the chart and list brought up to date.
#include "deletion/DeletionSheetView.h"
#include "ui/WindowSheets.h"
#include "features/space/SpaceAnalyzerView.h"
#include "scan/DirectoryAccessManager.h"
#include "tests/common/TestSupport.h"
#include "tests/deletion/DeletionTestSupport.h"
#include "tests/features/space/SpaceFakes.h"

#include <QApplication>
#include <QDialog>
#include <QFile>

#include <gtest/gtest.h>

using namespace tw::test::space;
using Stage = SpaceAnalyzerVM::Stage;

TEST(SpaceAnalyzerEndToEnd, ScanDrillDeleteAndUpdate) {
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("home/ann/Projects/site/big-video.mp4"), 600000);
    tree.sizedFile(QStringLiteral("home/ann/Projects/site/notes.md"), 20000);
    tree.sizedFile(QStringLiteral("home/ann/Projects/app/build.o"), 300000);
    tree.sizedFile(QStringLiteral("home/ann/Music/song.m4a"), 90000);
    const QString home = tree.path(QStringLiteral("home/ann"));
    tw::test::ScopedRoots roots(home);
    DirectoryAccessManager::shared().setReadableCheckForTesting([](const QString&) { return true; });

    auto* vm = new SpaceAnalyzerVM();
    vm->rootURLOf = [home](const TWRootChoice&) { return std::optional<QString>(home); };
    ModulePageContext context{BarModule::spaceAnalyzer, vm, [] {}};
    std::unique_ptr<QWidget> widget(buildSpaceAnalyzerPage(context));
    auto* page = qobject_cast<SpaceAnalyzerView*>(widget.get());
    ASSERT_NE(page, nullptr);
    page->resize(1100, 720);
    page->show();

    page->scan();
    ASSERT_TRUE(tw::test::pumpUntil([&] { return vm->stage() == Stage::results || vm->stage() == Stage::landing; }));
    ASSERT_EQ(vm->stage(), Stage::results);
    ASSERT_TRUE(tw::test::pumpUntil([&] { return !page->chart()->layout().arcs.empty(); }));
    const SizeTree& t = *vm->scanTreeFull();
    const std::uint32_t projects = at(t, "Projects"), site = at(t, "Projects/site"),
                        video = at(t, "Projects/site/big-video.mp4");

    // Drill into Projects with a click on its arc, then into site from the list.
    SunburstView* chart = page->chart();
    const space::ArcItem* arc = nullptr;
    for (const auto& a : chart->layout().arcs)
        if (a.node.index == projects)
            arc = &a;
    ASSERT_NE(arc, nullptr);
    const double mid = (arc->start + arc->end) / 2, r = (arc->innerR + arc->outerR) / 2;
    chart->clickAt(chart->centre() + QPointF(r * std::cos(mid), r * std::sin(mid)));
    EXPECT_EQ(vm->focusedID(), t.id(projects));
    page->rowClicked(site);
    EXPECT_EQ(vm->focusedID(), t.id(site));
    EXPECT_EQ(page->shownRows().front(), video);
    EXPECT_EQ(page->crumbs().size(), 3);

    // Tick the video once its row has the guard's answer, and delete it
    // through the sheet.
    ASSERT_TRUE(tw::test::pumpUntil([&] { return vm->isDeletabilityKnown(video); }));
    page->checkboxClicked(video);
    EXPECT_EQ(vm->selection().size(), 1);
    const qint64 before = t.size(0), videoSize = t.size(video);
    {
        tw::test::HistoryEnvironment env;
        page->openDeletionReview();
        ASSERT_TRUE(page->isDeletionSheetOpen());
        DeletionSheetView* sheet = nullptr;
        for (QDialog* d : ui::openSheets(page->window()))
            if (auto* s = d->findChild<DeletionSheetView*>())
                sheet = s;
        ASSERT_NE(sheet, nullptr);
        ASSERT_EQ(sheet->viewModel().items().size(), 1);
        sheet->triggerActionButton();  // Delete
        ASSERT_TRUE(tw::test::pumpUntil(
            [&] { return sheet->viewModel().phase() == DeletionSheetViewModel::Phase::finished; }));
        sheet->triggerActionButton();  // Done
        tw::test::pumpUntil([&] { return !page->isDeletionSheetOpen(); }, 2000);
        platform::MainThread::drain();
    }
    EXPECT_FALSE(QFile::exists(tree.path(QStringLiteral("home/ann/Projects/site/big-video.mp4"))));
    EXPECT_TRUE(QFile::exists(tree.path(QStringLiteral("home/ann/Projects/site/notes.md"))));
    EXPECT_TRUE(QFile::exists(tree.path(QStringLiteral("home/ann/Projects/app/build.o"))));
    EXPECT_EQ(t.size(0), before - videoSize);
    EXPECT_TRUE(vm->selection().isEmpty());
    const auto rows = page->shownRows();
    EXPECT_EQ(std::count(rows.begin(), rows.end(), video), 0);
    ASSERT_TRUE(tw::test::pumpUntil([&] {
        chart->runPendingLayout();
        for (const auto& a : chart->layout().arcs)
            if (a.node.index == video)
                return false;
        return true;
    }));
    widget.reset();
    delete vm;
    DirectoryAccessManager::shared().setReadableCheckForTesting({});
}
