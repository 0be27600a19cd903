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
#include <unistd.h>
#include <sys/stat.h>
#include <QLabel>

using namespace tw::test::space;
using Stage = SpaceAnalyzerVM::Stage;

namespace {

// The page built as the app builds it, for a home, with Scan pressed and the
// scan through to its results (or back at the start).
struct ScannedPage {
    explicit ScannedPage(const QString& home) : roots(home) {
        DirectoryAccessManager::shared().setReadableCheckForTesting([](const QString&) { return true; });
        vm = new SpaceAnalyzerVM();
        vm->rootURLOf = [home](const TWRootChoice&) { return std::optional<QString>(home); };
        ModulePageContext context{BarModule::spaceAnalyzer, vm, [] {}};
        widget.reset(buildSpaceAnalyzerPage(context));
        page = qobject_cast<SpaceAnalyzerView*>(widget.get());
        if (!page)
            return;
        page->resize(1100, 720);
        page->show();
        page->scan();
        scanned = tw::test::pumpUntil([&] { return vm->stage() == Stage::results || vm->stage() == Stage::landing; }) &&
                  vm->stage() == Stage::results;
    }
    ~ScannedPage() {
        // The page first: the view model is the page's to use, not to own.
        widget.reset();
        delete vm;
        DirectoryAccessManager::shared().setReadableCheckForTesting({});
    }
    ScannedPage(const ScannedPage&) = delete;
    ScannedPage& operator=(const ScannedPage&) = delete;

    tw::test::ScopedRoots roots;
    SpaceAnalyzerVM* vm = nullptr;
    std::unique_ptr<QWidget> widget;
    SpaceAnalyzerView* page = nullptr;
    bool scanned = false;
};

}  // namespace

TEST(SpaceAnalyzerEndToEnd, ScanDrillDeleteAndUpdate) {
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("home/ann/Projects/site/big-video.mp4"), 600000);
    tree.sizedFile(QStringLiteral("home/ann/Projects/site/notes.md"), 20000);
    tree.sizedFile(QStringLiteral("home/ann/Projects/app/build.o"), 300000);
    tree.sizedFile(QStringLiteral("home/ann/Music/song.m4a"), 90000);
    ScannedPage scanned(tree.path(QStringLiteral("home/ann")));
    ASSERT_TRUE(scanned.scanned);
    SpaceAnalyzerVM* vm = scanned.vm;
    SpaceAnalyzerView* page = scanned.page;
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
}

// A folder of the home that the person's account cannot read is left out of
// the chart, and the page says which, never silently. Run as a normal user
// (root reads every folder); as root, everything is read and nothing said.
TEST(SpaceAnalyzerEndToEnd, AFolderThatCannotBeReadIsNamedAsANormalUser) {
    if (const std::optional<QByteArray> argument = tw::test::unprivilegedArgument()) {
        const QString home = QFile::decodeName(*argument) + QStringLiteral("/home/ann");
        ScannedPage scanned(home);
        ASSERT_TRUE(scanned.scanned);
        EXPECT_EQ(scanned.vm->skippedFolders(), QStringLiteral("1 folder could not be read and is left out: ~/Geheim \u00fc"));
        const auto* note = scanned.page->findChild<QLabel*>(QStringLiteral("skippedFolders"));
        ASSERT_NE(note, nullptr);
        EXPECT_TRUE(note->isVisible());
        EXPECT_EQ(note->text(), scanned.vm->skippedFolders());
        // A line reached by Tab, not only seen.
        EXPECT_EQ(note->focusPolicy(), Qt::TabFocus);
        return;
    }
    tw::test::FixtureTree tree;
    tree.sizedFile(QStringLiteral("home/ann/Music/song.m4a"), 90000);
    tree.sizedFile(QStringLiteral("home/ann/Geheim \u00fc/tagebuch.txt"), 40000);
    const QString locked = tree.path(QStringLiteral("home/ann/Geheim \u00fc"));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    if (::geteuid() != 0) {
        // A normal user already: the page is looked at here.
        {
            ScannedPage scanned(tree.path(QStringLiteral("home/ann")));
            EXPECT_TRUE(scanned.scanned);
            EXPECT_EQ(scanned.vm->skippedFolders(),
                      QStringLiteral("1 folder could not be read and is left out: ~/Geheim \u00fc"));
        }
        ::chmod(QFile::encodeName(locked).constData(), 0755);
        return;
    }
    {
        ScannedPage scanned(tree.path(QStringLiteral("home/ann")));
        ASSERT_TRUE(scanned.scanned);
        EXPECT_TRUE(scanned.vm->skippedFolders().isEmpty());
    }
    ASSERT_EQ(::chmod(QFile::encodeName(tree.root()).constData(), 0755), 0);
    for (const char* folder : {"home", "home/ann", "home/ann/Music"})
        ::chmod(QFile::encodeName(tree.path(QString::fromLatin1(folder))).constData(), 0755);
    QString reason;
    QByteArray output;
    const std::optional<int> status = tw::test::rerunUnprivileged(QFile::encodeName(tree.root()), &reason, &output);
    ::chmod(QFile::encodeName(locked).constData(), 0755);
    if (!status)
        GTEST_SKIP() << reason.toStdString();
    EXPECT_EQ(*status, 0) << output.toStdString();
    EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << output.toStdString();
}

TEST(SpaceAnalyzerSkipped, SaysHowManyFoldersWereLeftOutAndNamesTheFirst) {
    const QString home = QStringLiteral("/home/ann");
    EXPECT_TRUE(SpaceAnalyzerVM::skippedFoldersText(0, {}, home).isEmpty());
    EXPECT_EQ(SpaceAnalyzerVM::skippedFoldersText(2, {"/home/ann/a", "/srv/b"}, home),
              QStringLiteral("2 folders could not be read and are left out: ~/a, /srv/b"));
    QList<QByteArray> many;
    for (int i = 0; i < 20; ++i)
        many << "/home/ann/f" + QByteArray::number(i);
    EXPECT_EQ(SpaceAnalyzerVM::skippedFoldersText(300, many, home),
              QStringLiteral("300 folders could not be read and are left out: ~/f0, ~/f1, ~/f2, ~/f3, ~/f4 and 295 more"));
}
