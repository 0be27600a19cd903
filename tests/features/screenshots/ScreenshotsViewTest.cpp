// The screenshots page: its screens, the layout switch, the folder and the
// location change (a failure is told), keyboard focus, and the preview.
#include "features/screenshots/ScreenshotsView.h"
#include "platform/MainThread.h"
#include "tests/common/TestSupport.h"
#include "ui/results/ResultsList.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace {

using tw::test::FixtureTree;
using tw::test::pumpUntil;
using Screen = ScreenshotsView::Screen;

struct Page {
    FixtureTree tree;
    ScreenshotsVM* vm = nullptr;
    std::unique_ptr<ScreenshotsView> view;
    std::optional<QString> chosen;
    QStringList written;
    bool writeOk = true;
    int failures = 0;

    explicit Page(const QString& rootRelative = QStringLiteral("Shots")) {
        ScreenshotsServices s;
        const QString home = tree.root();
        const QString root = tree.path(rootRelative);
        s.realHome = [home] { return home; };
        s.configHome = [home] { return home + QStringLiteral("/.config"); };
        s.defaultFolder = [root] { return root; };
        s.screenSize = [] { return QSizeF(1440, 900); };
        vm = new ScreenshotsVM(s);
        ScreenshotsView::Options o;
        o.chooseFolder = [this](QWidget*, const QString&) { return chosen; };
        o.writeLocation = [this](const QString& folder, std::function<void(bool)> done) {
            written << folder;
            done(writeOk);
        };
        o.reportLocationFailure = [this](QWidget*) { ++failures; };
        o.confirmStartOver = [](QWidget*, std::function<void()> confirm) { confirm(); };
        view = std::make_unique<ScreenshotsView>(vm, o);
        vm->setParent(view.get());
        view->resize(1000, 700);
    }
    bool scanned() {
        view->scan();
        return pumpUntil([&] {
            return !vm->isScanRunning() && vm->stage() != ScreenshotsVM::Stage::scanning &&
                   (vm->stage() != ScreenshotsVM::Stage::results || !vm->visibleItems().isEmpty());
        });
    }
};

TEST(ScreenshotsView, ScreensAndLayoutSwitch) {
    Page p;
    p.tree.file(QStringLiteral("Shots/Screenshot ä.png"), "x");
    p.tree.file(QStringLiteral("Shots/Screen Recording ö.mov"), "x");
    p.view->show();
    EXPECT_EQ(p.view->screen(), Screen::landing);
    EXPECT_FALSE(p.view->searchAndSort()->isVisible());
    EXPECT_EQ(p.view->layoutMode(), ScreenshotsLayoutMode::grid);
    EXPECT_EQ(p.view->layoutSymbol(), QStringLiteral("square.grid.2x2"));
    ASSERT_TRUE(p.scanned());
    EXPECT_EQ(p.view->screen(), Screen::results);
    EXPECT_TRUE(p.view->searchAndSort()->isVisible());
    EXPECT_TRUE(p.view->grid()->isVisible());
    p.view->toggleLayout();
    EXPECT_EQ(p.view->layoutSymbol(), QStringLiteral("list.bullet"));
    EXPECT_TRUE(p.view->resultsList()->isVisible());
    // The layout survives a start over and a new scan of the same page.
    p.view->askStartOver();
    EXPECT_EQ(p.view->screen(), Screen::landing);
    ASSERT_TRUE(p.scanned());
    EXPECT_EQ(p.view->layoutMode(), ScreenshotsLayoutMode::list);
    // A search that matches nothing shows "No matches" beside the sidebar.
    p.vm->setQuery(QStringLiteral("zzz"));
    ASSERT_TRUE(pumpUntil([&] { return p.vm->visibleItems().isEmpty(); }));
    EXPECT_TRUE(p.view->listShowsNoMatches());
}

TEST(ScreenshotsView, FolderAndLocationChange) {
    Page p;
    const QString other = p.tree.folder(QStringLiteral("Andere ü"));
    EXPECT_EQ(p.view->folderLineText(), p.tree.path(QStringLiteral("Shots")));
    // A cancelled panel changes and writes nothing.
    p.view->chooseScreenshotFolder();
    p.view->changeScreenshotLocation();
    EXPECT_TRUE(p.written.isEmpty());
    EXPECT_EQ(p.vm->rootURL(), p.tree.path(QStringLiteral("Shots")));

    p.chosen = other;
    p.view->chooseScreenshotFolder();
    EXPECT_EQ(p.view->folderLineText(), other);
    EXPECT_TRUE(p.written.isEmpty());
    EXPECT_EQ(p.vm->stage(), ScreenshotsVM::Stage::landing);

    const QString moved = p.tree.folder(QStringLiteral("Neu"));
    p.chosen = moved;
    p.view->changeScreenshotLocation();
    EXPECT_EQ(p.written, QStringList{moved});
    EXPECT_EQ(p.vm->rootURL(), moved);
    EXPECT_EQ(p.failures, 0);
    // A failed write is told, and the folder is still taken.
    p.writeOk = false;
    p.chosen = other;
    p.view->changeScreenshotLocation();
    EXPECT_EQ(p.failures, 1);
    EXPECT_EQ(p.vm->rootURL(), other);
}

TEST(ScreenshotsView, KeysFocusAndPreview) {
    Page p;
    const QString image = p.tree.path(QStringLiteral("Shots/Screenshot ä.png"));
    QDir().mkpath(p.tree.path(QStringLiteral("Shots")));
    ASSERT_TRUE(QImage(300, 200, QImage::Format_RGB32).save(image, "PNG"));
    p.tree.file(QStringLiteral("Shots/Screen Recording ö.mov"), "x");
    p.tree.file(QStringLiteral("Shots/Screenshot ü.png"), "x");
    p.view->show();
    ASSERT_TRUE(p.scanned());
    const auto& visible = p.vm->visibleItems();
    ASSERT_EQ(visible.size(), 3);
    EXPECT_EQ(p.vm->focusedIndex(), 0);
    p.view->moveFocusUp();
    EXPECT_EQ(p.vm->focusedIndex(), 0);
    p.view->moveFocusDown();
    p.view->moveFocusDown();
    p.view->moveFocusDown();
    EXPECT_EQ(p.vm->focusedIndex(), 2);
    p.view->toggleFocusedSelection();
    EXPECT_TRUE(p.vm->isSelected(visible.at(2).id));
    p.view->toggleFocusedSelection();
    EXPECT_FALSE(p.vm->isSelected(visible.at(2).id));

    // A recording's preview starts on its poster; a click plays it.
    for (const ScreenshotItem& it : visible) {
        p.view->focusItem(it.id);
        p.view->showPreview(it.id);
        ScreenshotPreview* preview = p.view->openPreview();
        ASSERT_NE(preview, nullptr);
        EXPECT_FALSE(preview->isPlayingVideo());
        preview->playVideo();
        EXPECT_EQ(preview->isPlayingVideo(), it.isVideo) << it.name.toStdString();
    }
    p.view->closePreview();
    EXPECT_EQ(p.view->openPreview(), nullptr);
}

}  // namespace
