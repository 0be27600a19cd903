// The screenshots page: its screens, the layout switch, the folder and the
// location change (a failure is told), keyboard focus, and the preview.
#include "features/screenshots/ScreenshotsView.h"
#include "platform/MainThread.h"
#include "deletion/SelectionBar.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/TestSupport.h"
#include "ui/results/ResultsList.h"

#include <QDir>
#include <QFile>
#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// What a picture and a movie start with: the scan reads the type from there.
const QByteArray kPngHead("\x89PNG\r\n\x1a\n", 8);
const QByteArray kMovHead("\0\0\0\x14" "ftypqt  ", 12);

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

    screenshots::LocationSetting setting;

    explicit Page(const QString& rootRelative = QStringLiteral("Shots"),
                  screenshots::LocationSetting setting = screenshots::LocationSetting::spectacle)
        : setting(setting) {
        ScreenshotsServices s;
        const QString home = tree.root();
        const QString root = tree.path(rootRelative);
        s.realHome = [home] { return home; };
        s.configHome = [home] { return home + QStringLiteral("/.config"); };
        s.defaultFolder = [root] { return root; };
        s.screenSize = [] { return QSizeF(1440, 900); };
        s.locationSetting = [this] { return this->setting; };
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
    p.tree.file(QStringLiteral("Shots/Screenshot ä.png"), kPngHead);
    p.tree.file(QStringLiteral("Shots/Screen Recording ö.mov"), kMovHead);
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

// An empty page says where it looked, the places of the screenshot tools'
// names among them.
TEST(ScreenshotsView, TheEmptyPageSaysWhereItLooked) {
    Page p;
    p.tree.folder(QStringLiteral("Shots"));
    p.tree.folder(QStringLiteral("Pictures"));
    p.view->show();
    ASSERT_TRUE(p.scanned());
    EXPECT_EQ(p.view->screen(), Screen::empty);
    const auto* lookedIn = p.view->findChild<QLabel*>(QStringLiteral("lookedIn"));
    ASSERT_NE(lookedIn, nullptr);
    EXPECT_TRUE(lookedIn->isVisible());
    EXPECT_GE(lookedIn->height(), lookedIn->fontMetrics().height()) << "drawn, not squeezed to nothing";
    EXPECT_EQ(lookedIn->text(),
              QStringLiteral("Looked in ~/Shots, and for the names screenshot tools give their files in ~/Pictures and ~."));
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

// Where no desktop setting holds the location, the control is not offered
// and its action writes nothing.
TEST(ScreenshotsView, LocationChangeOnlyWhereASettingExists) {
    Page p(QStringLiteral("Shots"), screenshots::LocationSetting::none);
    p.view->show();
    EXPECT_FALSE(p.view->locationBlock()->isVisible());
    p.chosen = p.tree.folder(QStringLiteral("Neu"));
    p.view->changeScreenshotLocation();
    EXPECT_TRUE(p.written.isEmpty());
    EXPECT_EQ(p.vm->rootURL(), p.tree.path(QStringLiteral("Shots")));

    Page kde;
    kde.view->show();
    EXPECT_TRUE(kde.view->locationBlock()->isVisible());
}

// At the smallest page and an 11 pt font the location note wraps; the block
// still gets the height of its wrapped note and its whole button.
TEST(ScreenshotsView, LocationBlockIsNeverCutAtLargerFonts) {
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPointSizeF(11);
    QApplication::setFont(large);
    {
        Page p;
        p.view->resize(800, 600);
        p.view->show();
        QApplication::processEvents();
        QWidget* block = p.view->locationBlock();
        const auto labels = block->findChildren<QLabel*>();
        const auto buttons = block->findChildren<QAbstractButton*>();
        ASSERT_EQ(labels.size(), 1);
        ASSERT_EQ(buttons.size(), 1);
        EXPECT_GE(labels[0]->height(), labels[0]->heightForWidth(block->width()));
        EXPECT_GE(buttons[0]->height(), buttons[0]->sizeHint().height());
        EXPECT_LE(buttons[0]->geometry().bottom(), block->contentsRect().bottom());
    }
    QApplication::setFont(before);
}

// A recording another process still writes is marked with why (in the list
// and in the grid) and never selected: not by its box, not by Space; it
// counts in no total and is never handed to the sheet.
TEST(ScreenshotsView, ARecordingStillBeingWrittenIsMarkedAndNeverSelected) {
    Page p;
    const QString recording = p.tree.file(QStringLiteral("Shots/Screen Recording \u00f6.mov"), kMovHead);
    p.tree.file(QStringLiteral("Shots/Screenshot \u00fc.png"), kPngHead);
    const tw::test::HeldOpen writer(QFile::encodeName(recording));
    ASSERT_TRUE(writer.holding());
    p.view->show();
    ASSERT_TRUE(p.scanned());
    const auto& visible = p.vm->visibleItems();
    ASSERT_EQ(visible.size(), 2);
    ui::results::ResultsListModel* rows = p.view->resultsList()->resultsModel();
    for (int row = 0; row < 2; ++row) {
        const ui::results::ResultRow r = rows->rowAt(row);
        const bool written = r.path == recording;
        EXPECT_EQ(r.checkable, !written) << r.name.toStdString();
        EXPECT_EQ(rows->data(rows->index(row), Qt::ToolTipRole).toString(),
                  written ? platform::FilesInUse::reason(platform::FilesInUse::Use::writing) : QString());
        p.view->focusItem(visible.at(row).id);
        p.view->toggleFocusedSelection();
        EXPECT_EQ(p.vm->isSelected(visible.at(row).id), !written) << r.name.toStdString();
    }
    for (const ScreenshotItem& it : visible)
        p.vm->setSelected(it.id, true);
    EXPECT_EQ(p.view->selectionBar()->selectedCount(), 1);
    const QList<ScreenshotDeletionTarget> targets = p.vm->deletionTargets();
    ASSERT_EQ(targets.size(), 1);
    EXPECT_NE(targets.front().url, QFile::encodeName(recording));
}

TEST(ScreenshotsView, KeysFocusAndPreview) {
    Page p;
    const QString image = p.tree.path(QStringLiteral("Shots/Screenshot ä.png"));
    QDir().mkpath(p.tree.path(QStringLiteral("Shots")));
    ASSERT_TRUE(QImage(300, 200, QImage::Format_RGB32).save(image, "PNG"));
    p.tree.file(QStringLiteral("Shots/Screen Recording ö.mov"), kMovHead);
    p.tree.file(QStringLiteral("Shots/Screenshot ü.png"), kPngHead);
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


// The list worked out again (sizes landing, the page shown again) keeps an
// open preview of an item still listed, in the grid and in the list; a
// search that hides the item closes it.
TEST(ScreenshotsView, APreviewStaysOpenWhileItsItemIsStillListed) {
    Page p;
    p.tree.file(QStringLiteral("Shots/Screenshot a.png"), kPngHead);
    p.tree.file(QStringLiteral("Shots/Screenshot b.png"), kPngHead);
    p.view->show();
    ASSERT_TRUE(p.scanned());
    ASSERT_EQ(p.vm->visibleItems().size(), 2);
    const auto listedAgain = [&] {
        QSignalSpy landed(p.vm, &ScreenshotsVM::visibleItemsChanged);
        p.vm->recomputeVisible();
        return pumpUntil([&] { return landed.count() > 0; });
    };
    for (bool asList : {false, true}) {
        if (asList)
            p.view->toggleLayout();
        p.vm->setQuery(QString());
        ASSERT_TRUE(listedAgain());
        const ScreenshotItem item = p.vm->visibleItems().front();
        p.view->showPreview(item.id);
        ASSERT_NE(p.view->openPreview(), nullptr) << asList;
        ASSERT_TRUE(listedAgain());
        EXPECT_NE(p.view->openPreview(), nullptr) << "closed when the list was worked out again; list " << asList;
        QSignalSpy landed(p.vm, &ScreenshotsVM::visibleItemsChanged);
        p.vm->setQuery(item.name == QStringLiteral("Screenshot a.png") ? QStringLiteral("b.png")
                                                                      : QStringLiteral("a.png"));
        ASSERT_TRUE(pumpUntil([&] { return landed.count() > 0; }));
        EXPECT_EQ(p.view->openPreview(), nullptr) << "open with its item hidden; list " << asList;
    }
}

}  // namespace
