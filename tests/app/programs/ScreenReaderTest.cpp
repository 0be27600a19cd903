// What a screen reader hears of the main window, heard as a screen reader
// hears it: over the accessibility bus (AT-SPI), from Qt's bridge, by a
// client of that bus of the test's own (atspi::Listener) that asks for the
// events orca asks for and, on each focus event, asks its source what orca
// asks. A stop is heard when the last focus event after a key names it and
// its source reports itself focused (orca passes over a focus event whose
// source does not).
//
// `screen_reader [gtest options]` starts an X server, a window manager and
// a session bus of its own (OwnDesktop) and runs its cases there, on xcb
// with the bridge on, on a sample home of their own.

#include "tests/app/programs/AtspiListener.h"
#include "tests/app/programs/KeyLedger.h"
#include "tests/app/programs/OwnDesktop.h"
#include "tests/app/programs/RealInput.h"
#include "tests/app/programs/SampleVaults.h"
#include "tests/features/photometadata/MediaFixtures.h"
#include "tests/common/FocusWalk.h"
#include "tests/modules/clipboard/ClipboardTestSupport.h"

#include "app/shell/AppSymbols.h"
#include "app/window/ContentView.h"
#include "app/window/MainWindow.h"
#include "deletion/DeletionSheetView.h"
#include "features/cleanup/PurgeableOptimizeCard.h"
#include "features/clipboard/ClipboardHistoryPopover.h"
#include "features/clipboard/ClipboardHistoryStore.h"
#include "features/overview/MemoryOptimizeCard.h"
#include "features/settings/MenuPage.h"
#include "features/settings/ScanningPage.h"
#include "features/settings/SettingsLayoutKit.h"
#include "features/settings/SettingsWindow.h"
#include "features/shredder/ShredderView.h"
#include "features/shredder/ShredderViewModel.h"
#include "features/startup/StartupItemsVM.h"
#include "features/startup/StartupItemsView.h"
#include "features/junk/JunkCleanupView.h"
#include "features/junk/JunkRows.h"
#include "ui/BulkSelectMenu.h"
#include "features/space/SpaceAnalyzerView.h"
#include "features/trash/TrashCleanupView.h"
#include "features/plugins/PluginManagerView.h"
#include "features/photometadata/MetadataRemoval.h"
#include "features/photometadata/PhotoMetaSheets.h"
#include "features/screenshots/ScreenshotCells.h"
#include "features/screenshots/ScreenshotsView.h"
#include "features/uninstaller/UninstallAppList.h"
#include "features/uninstaller/UninstallerView.h"
#include "deletion/CleanupHistoryBar.h"
#include "deletion/DeletionHistory.h"
#include "app/shell/UpdateCenterStandIn.h"
#include "features/largeold/LargeOldVM.h"
#include "features/largeold/LargeOldView.h"
#include "platform/Defaults.h"
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QScrollBar>
#include <QScreen>
#include "scan/picker/TWRootPicker.h"
#include "ui/Popover.h"
#include "ui/results/GroupRows.h"
#include "ui/results/ResultsList.h"
#include "ui/results/ThumbnailGrid.h"
#include "features/vaults/DiskImageTool.h"
#include "features/vaults/VaultRegistry.h"
#include "features/vaults/VaultCard.h"
#include "features/vaults/VaultSheets.h"
#include "features/vaults/VaultsView.h"
#include "pages/DockedSidebarController.h"
#include "modules/clipboard/ClipboardRetention.h"
#include "modules/clipboard/Pasteboard.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "platform/Trash.h"
#include "platform/UserPresence.h"
#include "scan/TWRootChoice.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/ListKeys.h"
#include "ui/PageScaffold.h"
#include "ui/ScaledPage.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/UserPresencePrompt.h"
#include "ui/WindowSheets.h"
#include "ui/results/ResultsSidebar.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QMessageBox>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <memory>
#include <mutex>

#include <sys/stat.h>

namespace {

atspi::Listener* listener = nullptr;
QString sampleRoot;
// The cases run on a 1024 by 600 screen, the window opened as the
// application opens it (`--small`).
bool smallScreen = false;

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
}

// Runs the events until `done`. Deletions asked for later are done too,
// unless `deletions` is false: a sheet asked for in an event loop of its
// own lives on that loop's stack, and a step run inside it leaves them to
// the loops below.
bool pumpUntil(const std::function<bool()>& done, int limitMs = 60000, bool deletions = true) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limitMs)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        if (deletions)
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void settle() {
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// A home with junk (caches and logs), a Trash with files, and two locked
// vaults in the registry; a system of its own.
bool makeSample(const QString& home) {
    for (const auto& [rel, size] : std::initializer_list<std::pair<const char*, int>>{
             {"Library/Caches/com.example.Editor/blob", 16384},
             {"Library/Caches/com.example.Editor/Größe/b", 4096},
             {"Library/Caches/note.cache", 12288},
             {"Library/Logs/app.log", 8192},
             {".Trash/Rechnung März.pdf", 20000},
             {".Trash/Urlaub.jpg", 90000},
             {".Trash/Notizen.txt", 300}})
        writeFile(home + QLatin1Char('/') + QString::fromUtf8(rel), QByteArray(size, 'x'));
    // A system service and a background item of this user, for Startup.
    writeFile(QFileInfo(home).absolutePath() + QStringLiteral("/system/Library/LaunchDaemons/com.example.backupd.plist"),
              platform::PropertyList::toXml(QVariantMap{{QStringLiteral("Label"), QStringLiteral("com.example.backupd")}}));
    writeFile(home + QStringLiteral("/Library/LaunchAgents/com.example.sync.plist"),
              platform::PropertyList::toXml(QVariantMap{{QStringLiteral("Label"), QStringLiteral("com.example.sync")}}));
    // What the pages with popovers list: a browser's cache, an application,
    // a plug-in and a screenshot.
    writeFile(home + QStringLiteral("/Library/Caches/Firefox/Profiles/x1.default/cache2/entries/A1"), QByteArray(8192, 'x'));
    const QString system = QFileInfo(home).absolutePath() + QStringLiteral("/system");
    const QString app = system + QStringLiteral("/Applications/Kartenleser.app/Contents");
    writeFile(app + QStringLiteral("/Info.plist"),
              platform::PropertyList::toXml(QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.example.kartenleser")},
                                                        {QStringLiteral("CFBundleName"), QStringLiteral("Kartenleser")},
                                                        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("1.2")},
                                                        {QStringLiteral("CFBundleExecutable"), QStringLiteral("Kartenleser")}}));
    writeFile(app + QStringLiteral("/MacOS/Kartenleser"), QByteArray(64 * 1024, '\0'));
    writeFile(home + QStringLiteral("/Library/QuickLook/Vorschau für Noten.qlgenerator/Contents/Info.plist"),
              platform::PropertyList::toXml(QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.example.noten.ql")},
                                                        {QStringLiteral("CFBundleName"), QStringLiteral("Vorschau für Noten")}}));
    QDir().mkpath(home + QStringLiteral("/Pictures/Screenshots"));
    QImage shot(1440, 900, QImage::Format_RGB32);
    shot.fill(QColor(40, 90, 160));
    shot.save(home + QStringLiteral("/Pictures/Screenshots/Screenshot 2026-03-01 um 09.00.00.png"), "PNG");
    // What the results pages list: two copies, photos alike, downloads, an
    // installer and recent files (large files come with their own case).
    QByteArray copy(200 * 1024, Qt::Uninitialized);
    for (int i = 0; i < copy.size(); ++i)
        copy[i] = char((i * 131) ^ (i >> 7));
    writeFile(home + QStringLiteral("/Documents/Bericht.bin"), copy);
    writeFile(home + QStringLiteral("/Documents/Kopie von Bericht.bin"), copy);
    QImage sea(1200, 900, QImage::Format_RGB32);
    for (int y = 0; y < sea.height(); ++y)
        for (int x = 0; x < sea.width(); ++x)
            sea.setPixel(x, y, qRgb(20 + x / 10, 60 + y / 8, 140 + (x + y) / 30));
    QDir().mkpath(home + QStringLiteral("/Pictures"));
    sea.save(home + QStringLiteral("/Pictures/Meer.jpg"), "JPEG", 95);
    sea.scaled(1180, 885).save(home + QStringLiteral("/Pictures/Meer (bearbeitet).jpg"), "JPEG", 95);
    writeFile(home + QStringLiteral("/Downloads/Rechnung April.pdf"), QByteArray(30000, 'p'));
    writeFile(home + QStringLiteral("/Downloads/Fahrplan.pdf"), QByteArray(20000, 'f'));
    writeFile(home + QStringLiteral("/Library/QuickLook/Tabellen.qlgenerator/Contents/Info.plist"),
              platform::PropertyList::toXml(QVariantMap{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.example.tabellen.ql")},
                                                        {QStringLiteral("CFBundleName"), QStringLiteral("Tabellen")}}));
    writeFile(home + QStringLiteral("/Downloads/werkzeug-setup.deb"), QByteArray(50000, 'd'));
    writeFile(home + QStringLiteral("/.local/share/recently-used.xbel"),
              (QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\" "
                              "xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\" "
                              "xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                              "  <bookmark href=\"%1\" added=\"2026-01-12T09:41:07Z\" modified=\"2026-01-12T09:41:07Z\" "
                              "visited=\"2026-01-12T09:41:07Z\">\n    <info><metadata owner=\"http://freedesktop.org\">"
                              "<mime:mime-type type=\"application/pdf\"/></metadata></info>\n  </bookmark>\n"
                              "  <bookmark href=\"%2\" added=\"2026-01-13T09:41:07Z\" modified=\"2026-01-13T09:41:07Z\" "
                              "visited=\"2026-01-13T09:41:07Z\">\n    <info><metadata owner=\"http://freedesktop.org\">"
                              "<mime:mime-type type=\"application/pdf\"/></metadata></info>\n  </bookmark>\n</xbel>\n")
                   .arg(QString::fromLatin1(QUrl::fromLocalFile(home + QStringLiteral("/Downloads/Rechnung April.pdf")).toEncoded()),
                        QString::fromLatin1(QUrl::fromLocalFile(home + QStringLiteral("/Downloads/Fahrplan.pdf")).toEncoded())))
                  .toUtf8());
    return sample::writeVaults();
}

DockedSidebarController* shownCard() {
    for (DockedSidebarController* c : DockedSidebarController::registry())
        if (c->isShown())
            return c;
    return nullptr;
}

template <typename Page>
Page* pageIn(DockedSidebarController* card) {
    if (!card || !card->hostedView())
        return nullptr;
    if (auto* page = qobject_cast<Page*>(card->hostedView()))
        return page;
    return card->hostedView()->findChild<Page*>();
}

// Whether the key pressed last has reached the widgets, pressed and
// released. The bridge holds each key back until a screen reader has had
// it, then hands on a copy without the window system's time; an ignored key
// travels up to the parents, so what counts is that one came at all.
class Arrivals final : public QObject {
public:
    bool pressed = false;
    bool released = false;
    void expectKey() { pressed = released = false; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched->isWidgetType()) {
            pressed = pressed || event->type() == QEvent::KeyPress;
            released = released || event->type() == QEvent::KeyRelease;
        }
        return false;
    }
};

class ScreenReader : public ::testing::Test {
protected:
    std::unique_ptr<MainWindow> window;
    Arrivals arrivals_;

    void SetUp() override {
        qApp->installEventFilter(&arrivals_);
        ui::setAnimationsEnabled(false);
        window = std::make_unique<MainWindow>();
        if (!smallScreen) {
            window->resize(1360, 800);
            window->move(20, 20);
        }
        window->show();
        window->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); })) << "the window never became active";
        settle();
    }
    void TearDown() override {
        const QStringList keys = keyledger::takeProblems();
        EXPECT_TRUE(keys.isEmpty()) << keys.join(QLatin1Char('\n')).toStdString();
        qApp->removeEventFilter(&arrivals_);
        DockedSidebarController::hideAll(true);
        settle();
        window.reset();
        settle();
    }

    ContentView& view() { return *window->contentView(); }

    void reviewSheetHeardAsItOpens(int rows);
    // Each vault sheet of `page` opened from the second vault's menu by keys
    // and ended by one (Escape on Delete Vault and Expand Quota, Return in
    // Change Password's last field): the control the focus comes back to is
    // what a screen reader is told of last.
    void vaultSheetsEndHeard(vaults::VaultsView* page, const QUuid& vault);

    template <typename Page>
    Page* open(BarModule module) {
        view().openModule(module);
        DockedSidebarController* card = nullptr;
        pumpUntil([&] { return (card = shownCard()) && pageIn<Page>(card); });
        settle();
        return pageIn<Page>(card);
    }

    // The accessible interface a screen reader should be told of now: the
    // control with the focus, or the current row of a list that has it.
    static QAccessibleInterface* shouldHear() {
        QWidget* w = tw::focuswalk::focused();
        if (!w)
            return nullptr;
        if (ui::ListKeys* keys = ui::ListKeys::of(w)) {
            // A page that moves a focused row of its own: that row.
            auto* view = qobject_cast<QAbstractItemView*>(w);
            if (!keys->isEnabled() && view && view->model()) {
                for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
                    if (view->model()->index(row, 0, view->rootIndex()).data(ui::results::ResultsListModel::ActiveRole).toBool()) {
                        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view);
                        QAccessibleTableInterface* table = list ? list->tableInterface() : nullptr;
                        return table ? table->cellAt(row, 0) : nullptr;
                    }
            }
            if (QAccessibleInterface* row = keys->currentAccessible())
                return row;
        }
        return QAccessible::queryAccessibleInterface(w);
    }

    // What a screen reader says after a key (a keysym name, "Tab", "Down"),
    // pressed as a person presses it (by the X server, through the window
    // manager): the last focus event it was sent that orca would take (its
    // source says it is focused), once the key has arrived and the events
    // it set off have all come.
    std::optional<atspi::Heard> press(const char* key, bool shift = false) {
        listener->drain();
        const qint64 mark = listener->mark();
        arrivals_.expectKey();
        // First in line: an open sheet's own filter takes Tab and Escape.
        qApp->removeEventFilter(&arrivals_);
        qApp->installEventFilter(&arrivals_);
        // A key whose press closes a popup may lose its release: the X
        // server can still deliver it to the popup's window, which is gone.
        const QPointer<QWidget> popup = QApplication::activePopupWidget();
        const bool hadPopup = popup;
        walkinput::key(key, shift);
        const auto closedPopup = [&] { return hadPopup && (!popup || !popup->isVisible()); };
        if (!pumpUntil([&] { return arrivals_.pressed && (arrivals_.released || closedPopup()); })) {
            QWidget* focus = QApplication::focusWidget();
            QWidget* popup = QApplication::activePopupWidget();
            QWidget* modal = QApplication::activeModalWidget();
            ADD_FAILURE() << "the key " << key << " never arrived (pressed " << arrivals_.pressed << ", released "
                          << arrivals_.released << "; focus on "
                          << (focus ? focus->metaObject()->className() : "nothing") << ", popup "
                          << (popup ? popup->metaObject()->className() : "none") << ", modal "
                          << (modal ? modal->metaObject()->className() : "none") << ", active window "
                          << (QApplication::activeWindow() ? QApplication::activeWindow()->metaObject()->className()
                                                           : "none")
                          << ")";
        }
        settle();
        listener->drain();
        std::optional<atspi::Heard> last;
        told_.clear();
        events_ = listener->eventsOf(mark);
        for (const atspi::Heard& h : listener->focusEvents())
            if (h.serial > mark) {
                told_ << h.describe();
                if (h.has(atspi::stateFocused))
                    last = h;
            }
        return last;
    }
    // What was announced after `mark`, once the application's deferred
    // announcements are out (they go on the turn after what set them off).
    static QStringList announcedAfter(qint64 mark) {
        settle();
        listener->drain();
        return listener->announcedSince(mark);
    }
    // The last focus event heard, told focused.
    static std::optional<atspi::Heard> lastFocusHeard() {
        std::optional<atspi::Heard> last;
        for (const atspi::Heard& h : listener->focusEvents())
            if (h.has(atspi::stateFocused))
                last = h;
        return last;
    }
    // After a sheet's end by a key pressed after `mark`: the last focus event
    // told is the control with the focus, named, which says it is focused.
    // Whether or not its source is still there to ask: a screen reader takes
    // each as it comes, and a closed sheet's, told last, is what it says.
    std::string toldLastSince(qint64 mark) {
        settle();
        listener->drain();
        std::optional<atspi::Heard> last;
        for (const atspi::Heard& h : listener->focusEvents())
            if (h.serial > mark)
                last = h;
        return heardWrong(last);
    }
    // Tab from where the focus is, round the window, until a stop is heard
    // focused that says `text` by its name or its description: empty when
    // one did.
    std::string reachedByTab(const QString& text, int limit = 60) {
        QStringList heard;
        for (int i = 0; i < limit; ++i) {
            const std::optional<atspi::Heard> h = press("Tab");
            if (h && h->has(atspi::stateFocused) && (h->name.contains(text) || h->description.contains(text)))
                return heardWrong(h);
            heard << (h ? h->name : QStringLiteral("(nothing)"));
        }
        return ("\"" + text + "\" never heard by Tab, among: " + heard.join(QStringLiteral(" | "))).toStdString();
    }
    QStringList told_;  // every focus event of the last key

    // The last focus event told after `mark` whose source says it is
    // focused, once every event sent by now is heard.
    static std::optional<atspi::Heard> lastFocusedSince(qint64 mark) {
        listener->drain();
        std::optional<atspi::Heard> last;
        for (const atspi::Heard& h : listener->focusEvents())
            if (h.serial > mark && h.has(atspi::stateFocused))
                last = h;
        return last;
    }

    // A confirmation that removes something, opened by Return on `opener`
    // (`shown` finds it while it is up): it opens with the focus on its
    // safe choice (`safe` finds it), which is also its default, and a screen
    // reader is told of it; Return there removes nothing (`kept` reads back
    // what must stay) and closes the confirmation alone; opened again,
    // Escape closes it alone. Each time the focus is back on `opener`.
    void safeChoiceHolds(QWidget* opener, const std::function<QWidget*()>& shown,
                         const std::function<QWidget*()>& safe, const std::function<bool()>& kept) {
        ASSERT_TRUE(kept()) << "nothing to keep at the start";
        for (const char* leave : {"Return", "Escape"}) {
            SCOPED_TRACE(leave);
            opener->setFocus(Qt::TabFocusReason);
            settle();
            listener->drain();
            const qint64 mark = listener->mark();
            press("Return");
            ASSERT_TRUE(pumpUntil([&] { return shown() && shown()->isVisible(); })) << "Return did not open it";
            settle();
            const std::optional<atspi::Heard> h = lastFocusedSince(mark);
            QWidget* choice = safe();
            ASSERT_TRUE(choice);
            EXPECT_EQ(tw::focuswalk::focused(), choice)
                << "it opened on " << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString();
            EXPECT_FALSE(ui::isDestructive(tw::focuswalk::focused()));
            if (auto* push = qobject_cast<QPushButton*>(choice))
                EXPECT_TRUE(push->isDefault()) << "the safe choice is not the default";
            EXPECT_EQ(heardWrong(h), "");
            press(leave);
            EXPECT_TRUE(pumpUntil([&] { return !shown() || !shown()->isVisible(); })) << leave << " did not close it";
            settle();
            EXPECT_TRUE(kept()) << leave << " removed what it asked about";
            EXPECT_TRUE(opener->isVisible()) << leave << " closed more than the confirmation";
            EXPECT_EQ(tw::focuswalk::focused(), opener)
                << "the focus is on " << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString();
        }
    }
    // The settings window runs a loop of its own: `steps` run inside it once
    // the window is active, and the window closes after them.
    void inSettingsWindow(settings::SettingsWindowController& controller, const std::function<void()>& steps) {
        bool ran = false;
        QTimer::singleShot(0, &controller, [&] {
            const auto done = qScopeGuard([&] {
                ran = true;
                if (controller.window())
                    controller.window()->close();
            });
            if (!pumpUntil([&] { return controller.window() && controller.window()->isActiveWindow(); })) {
                ADD_FAILURE() << "the settings window never became active";
                return;
            }
            settle();
            steps();
        });
        controller.show();
        EXPECT_TRUE(ran);
    }
    QList<std::pair<QString, QString>> events_;  // every event of the last key

    // The events the control at `path` sent after the last key before it
    // was told focused. orca takes a caret move in a field that already has
    // the focus as the focus moving there, without a word, and the focus
    // event after it is then nothing new: the field is never heard.
    QStringList toldBeforeFocus(const QString& path) const {
        QStringList before;
        for (const auto& [kind, source] : events_) {
            if (source != path)
                continue;
            if (kind == QStringLiteral("Object:StateChanged:focused"))
                break;
            before << kind;
        }
        return before;
    }

    // After a key, the screen reader was told of the control with the focus
    // (or the list's current row), named, as focused; empty when so.
    std::string heardWrong(const std::optional<atspi::Heard>& h) {
        QAccessibleInterface* expected = shouldHear();
        if (!expected)
            return "no control has the focus";
        if (!h)
            return ("nothing heard, where " + expected->text(QAccessible::Name) + " has the focus; told: " +
                    told_.join(QStringLiteral(" | ")))
                .toStdString();
        if (h->path != atspi::pathOf(expected))
            return ("heard " + h->describe() + ", where " + expected->text(QAccessible::Name) + " has the focus")
                .toStdString();
        if (h->name.trimmed().isEmpty())
            return ("heard without a name: " + h->describe()).toStdString();
        return {};
    }
};

}  // namespace

// The create-vault sheet: Tab from the name into the size, the password and
// its confirmation; each is heard by its name, a password field as one, and
// no caret move in it comes before its focus (orca says nothing then).
TEST_F(ScreenReader, TheCreateVaultSheetsPasswordsAreHeardOnTab) {
    auto* page = open<vaults::VaultsView>(BarModule::vaults);
    ASSERT_TRUE(page);
    page->showCreateSheet();
    ASSERT_TRUE(pumpUntil([&] { return page->createSheet() && page->createSheet()->isVisible(); }));
    settle();
    vaults::CreateVaultSheet* sheet = page->createSheet();
    sheet->nameField()->setFocus(Qt::TabFocusReason);
    settle();
    for (QWidget* field : {static_cast<QWidget*>(sheet->passwordField()), static_cast<QWidget*>(sheet->confirmField())}) {
        std::optional<atspi::Heard> h;
        for (int i = 0; i < 6 && tw::focuswalk::focused() != field; ++i)
            h = press("Tab");
        ASSERT_EQ(tw::focuswalk::focused(), field);
        EXPECT_EQ(heardWrong(h), "");
        const QStringList before = toldBeforeFocus(atspi::pathOf(QAccessible::queryAccessibleInterface(field)));
        EXPECT_FALSE(before.contains(QStringLiteral("Object:TextCaretMoved:")))
            << field->accessibleName().toStdString() << " told before its focus: "
            << before.join(QStringLiteral(", ")).toStdString();
        if (h) {
            EXPECT_EQ(h->role, atspi::rolePasswordText) << h->describe().toStdString();
            EXPECT_EQ(h->name, field->accessibleName()) << h->describe().toStdString();
        }
    }
}

// The Categories lists of Junk Files and Trash Bin: Tab onto the list is
// heard as its current row, focused, the list around it named; Down is
// heard as the next row.
TEST_F(ScreenReader, TheCategoriesListsAreHeardByTheirRowOnTab) {
    struct Module {
        BarModule module;
        std::function<QWidget*()> open;
    };
    const Module modules[] = {
        {BarModule::junkFiles,
         [this]() -> QWidget* {
             auto* page = open<JunkCleanupView>(BarModule::junkFiles);
             if (!page || !pumpUntil([page] { return page->shown() == JunkCleanupView::Shown::results; }))
                 return nullptr;
             return page->findChild<QWidget*>(QStringLiteral("junkCategories"));
         }},
        {BarModule::trash,
         [this]() -> QWidget* {
             auto* page = open<TrashCleanupView>(BarModule::trash);
             if (!page || !pumpUntil([page] { return page->sidebar() && page->sidebar()->isVisible() &&
                                                     page->sidebar()->rows().size() >= 2; }))
                 return nullptr;
             return page->sidebar();
         }},
    };
    for (const Module& m : modules) {
        SCOPED_TRACE(m.module.rawValue().toStdString());
        QWidget* categories = m.open();
        ASSERT_TRUE(categories);
        settle();
        std::optional<atspi::Heard> h;
        for (int i = 0; i < 40 && tw::focuswalk::focused() != categories; ++i)
            h = press("Tab");
        ASSERT_EQ(tw::focuswalk::focused(), categories);
        EXPECT_EQ(heardWrong(h), "");
        if (h) {
            EXPECT_EQ(h->role, atspi::roleListItem) << h->describe().toStdString();
            // Within the list named so, only unnamed panels between (which a
            // screen reader passes over).
            const qsizetype list = h->ancestorRoles.indexOf(atspi::roleList);
            bool between = list >= 0;
            for (qsizetype i = 0; between && i < list; ++i)
                between = h->ancestorNames.at(i).isEmpty() &&
                          (h->ancestorRoles.at(i) == atspi::roleFiller || h->ancestorRoles.at(i) == atspi::rolePanel);
            EXPECT_TRUE(between && h->ancestorNames.at(list) == QStringLiteral("Categories")) << h->describe().toStdString();
        }
        h = press("Down");
        EXPECT_EQ(ui::ListKeys::of(categories)->current(), 1);
        EXPECT_EQ(heardWrong(h), "");
        DockedSidebarController::hideAll(true);
        settle();
    }
}

// A sheet is heard by its title and what it acts on: the unlock sheet by its
// vault, the create sheet by its title, the review sheet by what it removes.
TEST_F(ScreenReader, EachSheetIsHeardByItsTitleAndWhatItActsOn) {
    auto* page = open<vaults::VaultsView>(BarModule::vaults);
    ASSERT_TRUE(page);
    ASSERT_TRUE(pumpUntil([page] { return page->cards().size() == 2; }));
    auto dialogHeard = [](const atspi::Heard& h) {
        for (int i = 0; i < h.ancestorRoles.size(); ++i)
            if (h.ancestorRoles.at(i) == atspi::roleDialog)
                return h.ancestorNames.at(i);
        return QStringLiteral("(no dialog)");
    };
    {
        const qint64 mark = listener->mark();
        page->vm()->showUnlockSheetForTesting(QUuid::createUuidV5(QUuid(), QStringLiteral("Reisepässe")));
        ASSERT_TRUE(pumpUntil([&] { return page->unlockSheet() && page->unlockSheet()->isVisible(); }));
        settle();
        listener->drain();
        const std::optional<atspi::Heard> h =
            listener->waitForFocus(mark, [](const atspi::Heard& h) { return h.has(atspi::stateFocused); });
        ASSERT_TRUE(h);
        const QString dialog = dialogHeard(*h);
        EXPECT_TRUE(dialog.contains(QStringLiteral("Unlock Vault")) && dialog.contains(QStringLiteral("Reisepässe")))
            << h->describe().toStdString();
        press("Escape");
        ASSERT_TRUE(pumpUntil([&] { return !page->unlockSheet(); }));
        settle();
    }
    {
        const qint64 mark = listener->mark();
        page->showCreateSheet();
        ASSERT_TRUE(pumpUntil([&] { return page->createSheet() && page->createSheet()->isVisible(); }));
        settle();
        listener->drain();
        const std::optional<atspi::Heard> h =
            listener->waitForFocus(mark, [](const atspi::Heard& h) { return h.has(atspi::stateFocused); });
        ASSERT_TRUE(h);
        EXPECT_TRUE(dialogHeard(*h).contains(QStringLiteral("Create Vault"))) << h->describe().toStdString();
    }
}

// "Sort by" opens a menu, and is heard as a button that does.
TEST_F(ScreenReader, SortByIsHeardAsAButtonThatOpensAMenu) {
    auto* page = open<JunkCleanupView>(BarModule::junkFiles);
    ASSERT_TRUE(page && pumpUntil([page] { return page->shown() == JunkCleanupView::Shown::results; }));
    settle();
    QWidget* sort = page->sortMenu();
    std::optional<atspi::Heard> h;
    for (int i = 0; i < 40 && tw::focuswalk::focused() != sort; ++i)
        h = press("Tab");
    ASSERT_EQ(tw::focuswalk::focused(), sort);
    EXPECT_EQ(heardWrong(h), "");
    ASSERT_TRUE(h);
    // A menu button, or a push button that says it opens a popup, or (as
    // the bridge of Qt 6.4 carries no "has popup") one that says it opens
    // and is shut.
    EXPECT_TRUE(h->role == atspi::rolePushButtonMenu ||
                (h->role == atspi::rolePushButton &&
                 (h->has(atspi::stateHasPopup) || (h->has(atspi::stateExpandable) && h->has(atspi::stateCollapsed)))))
        << h->describe().toStdString();
}

// The choices of "Sort by" say which is in effect: the menu opens on the
// key in effect, heard as a menu item that is checked; the next choice is
// heard as one that is not (the bridge of Qt 6.4 drops "checkable").
TEST_F(ScreenReader, SortBysChoicesSayWhichIsInEffect) {
    auto* page = open<JunkCleanupView>(BarModule::junkFiles);
    ASSERT_TRUE(page && pumpUntil([page] { return page->shown() == JunkCleanupView::Shown::results; }));
    settle();
    auto* sort = qobject_cast<SortMenuButton*>(page->sortMenu());
    ASSERT_TRUE(sort);
    for (int i = 0; i < 40 && tw::focuswalk::focused() != sort; ++i)
        press("Tab");
    ASSERT_EQ(tw::focuswalk::focused(), sort);
    const std::optional<atspi::Heard> current = press("Return");
    ASSERT_FALSE(sort->rows().isEmpty()) << "Return did not open the menu";
    const auto isMenuChoice = [](const atspi::Heard& h) {
        return h.role == atspi::roleMenuItem || h.role == atspi::roleCheckMenuItem ||
               h.role == atspi::roleRadioMenuItem;
    };
    ASSERT_TRUE(current);
    EXPECT_EQ(heardWrong(current), "");
    EXPECT_TRUE(isMenuChoice(*current) && current->has(atspi::stateChecked)) << current->describe().toStdString();
    const std::optional<atspi::Heard> next = press("Down");
    ASSERT_TRUE(next);
    EXPECT_EQ(heardWrong(next), "");
    EXPECT_TRUE(isMenuChoice(*next) && !next->has(atspi::stateChecked)) << next->describe().toStdString();
    // The menu goes as Escape goes down: its release may reach no widget.
    walkinput::key("Escape");
    EXPECT_TRUE(pumpUntil([sort] { return sort->rows().isEmpty(); })) << "Escape did not close the menu";
}

// Optimize's Memory card is a stop of the hub, heard as a button by its
// title with what it shows; Return opens the top applications, heard by
// their title.
TEST_F(ScreenReader, OptimizesMemoryCardIsAStopHeardWithWhatItShows) {
    view().selectSection(SidebarItem::optimize);
    settle();
    view().findChild<QWidget*>(QStringLiteral("sidebar.optimize"))->setFocus(Qt::TabFocusReason);
    settle();
    QWidget* hub = view().page(SidebarItem::optimize);
    if (auto* scaled = hub->findChild<ui::ScaledPage*>())
        hub = scaled->content();
    auto* memory = hub->findChild<MemoryOptimizeCard*>();
    ASSERT_TRUE(memory);
    std::optional<atspi::Heard> h;
    for (int i = 0; i < 40 && tw::focuswalk::focused() != memory; ++i)
        h = press("Tab");
    ASSERT_EQ(tw::focuswalk::focused(), memory) << "the Memory card is no stop";
    EXPECT_EQ(heardWrong(h), "");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->name, QStringLiteral("Memory"));
    EXPECT_EQ(h->role, atspi::rolePushButton) << h->describe().toStdString();
    EXPECT_TRUE(h->description.contains(QStringLiteral("Pressure"))) << h->describe().toStdString();
    const qint64 mark = listener->mark();
    press("Return");
    ASSERT_TRUE(pumpUntil([memory] { return memory->popover() && memory->popover()->isVisible(); }));
    // Heard by its title as it opens, not as the application's frame.
    const std::optional<atspi::Heard> opened =
        listener->waitForFocus(mark, [](const atspi::Heard& h) { return h.has(atspi::stateFocused); });
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->name == QStringLiteral("Top Memory Apps") ||
                opened->ancestorNames.contains(QStringLiteral("Top Memory Apps")))
        << opened->describe().toStdString();
    press("Escape");
}

// A failed removal's popover opens with the focus on its named control,
// not on the popover's frame.
TEST_F(ScreenReader, AFailedRemovalsPopoverOpensOnANamedControl) {
    // A Trash that takes nothing.
    class RefusingTrash final : public platform::Trash {
    public:
        platform::TrashResult moveToTrashAt(int, const QByteArray&, const QByteArray&, const QByteArray&) override {
            platform::TrashResult r;
            r.error = QStringLiteral("Permission denied.");
            r.errorCode = EACCES;
            return r;
        }
    } refusing;
    platform::Trash::setCurrent(&refusing);
    const auto restore = qScopeGuard([] { platform::Trash::setCurrent(nullptr); });
    using VM = DeletionSheetViewModel;
    const QString path = sampleRoot + QStringLiteral("/home/Dokumente/verweigert ü.txt");
    writeFile(path, QByteArray(1000, 'x'));
    auto vm = VM::create(BarModule::junkFiles,
                         {VM::DeletionItemInit{FileURL::fromLocalFile(path), QFileInfo(path).fileName(), path, 1000}},
                         false);
    QPointer<QDialog> dialog = DeletionSheetView::present(&view(), vm, [] {}, [](const QList<VM::Item>&) {});
    ASSERT_TRUE(dialog);
    auto* sheet = dialog->findChild<DeletionSheetView*>();
    ASSERT_TRUE(pumpUntil([&] { return tw::focuswalk::focused() != nullptr && sheet->isVisible(); }));
    settle();
    const qint64 mark = listener->mark();
    sheet->triggerActionButton();
    ASSERT_TRUE(pumpUntil([&] { return sheet->failurePopover() && sheet->failurePopover()->isVisible(); }));
    settle();
    listener->drain();
    std::optional<atspi::Heard> heard;
    for (const atspi::Heard& h : listener->focusEvents())
        if (h.serial > mark && h.has(atspi::stateFocused))
            heard = h;
    ASSERT_TRUE(heard) << "nothing was heard as the popover opened";
    EXPECT_EQ(heard->name, QStringLiteral("Open in File Manager")) << heard->describe().toStdString();
    EXPECT_EQ(heard->role, atspi::rolePushButton) << heard->describe().toStdString();
    sheet->failurePopover()->close();
    dialog->close();
    settle();
}

// Startup Management tells what it shows: the switch of a system service
// says it starts when the computer starts, for every user, and asks for
// the administrator's password, heard inside its section's header; the
// Categories list is a stop heard by its row with the one shown selected,
// and the arrows move it. The consent sheet a system switch opens is heard
// by its title, and Escape closes it.
TEST_F(ScreenReader, StartupManagementTellsWhenEachItemStartsAndForWhom) {
    auto* page = open<StartupItemsView>(BarModule::startupItems);
    ASSERT_TRUE(page && page->vm());
    ASSERT_TRUE(pumpUntil([page] { return !page->vm()->isScanning() &&
                                          !page->vm()->entries().value(StartupSection::globalLaunchDaemons).isEmpty(); }));
    settle();
    const StartupEntry daemon = page->vm()->entries().value(StartupSection::globalLaunchDaemons).first();
    QWidget* toggle = page->switchFor(daemon.id);
    ASSERT_TRUE(toggle);
    std::optional<atspi::Heard> h;
    for (int i = 0; i < 40 && tw::focuswalk::focused() != toggle; ++i)
        h = press("Tab");
    ASSERT_EQ(tw::focuswalk::focused(), toggle);
    EXPECT_EQ(heardWrong(h), "");
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->description.contains(QStringLiteral("computer starts")) &&
                h->description.contains(QStringLiteral("every user")) &&
                h->description.contains(QStringLiteral("administrator")))
        << h->describe().toStdString();
    EXPECT_TRUE(h->ancestorNames.contains(QStringLiteral("System Services"))) << h->describe().toStdString();

    // Space asks for consent first (no helper here): the sheet is heard by
    // its title; Escape answers Cancel and the switch stays on.
    const qint64 mark = listener->mark();
    press("space");
    ASSERT_TRUE(pumpUntil([page] { return page->consentSheet() && page->consentSheet()->isVisible(); }))
        << "no consent sheet";
    settle();
    const std::optional<atspi::Heard> inSheet = listener->waitForFocus(mark, [](const atspi::Heard& h) {
        return h.has(atspi::stateFocused) && h.ancestorRoles.contains(atspi::roleDialog);
    });
    ASSERT_TRUE(inSheet);
    const qsizetype dialog = inSheet->ancestorRoles.indexOf(atspi::roleDialog);
    EXPECT_TRUE(dialog >= 0 && inSheet->ancestorNames.at(dialog) == QStringLiteral("Enable System Startup Control"))
        << inSheet->describe().toStdString();
    listener->drain();
    const qint64 escaped = listener->mark();
    press("Escape");
    EXPECT_TRUE(pumpUntil([page] { return !page->consentSheet(); })) << "Escape did not close the consent sheet";
    // The control the focus is back on is what a screen reader hears last,
    // not the sheet that went.
    EXPECT_EQ(toldLastSince(escaped), "") << "after Escape on the consent sheet";
    ASSERT_TRUE(pumpUntil([page, &daemon] { return !page->vm()->isBusy(daemon.id) && page->switchFor(daemon.id); }));
    EXPECT_TRUE(page->switchFor(daemon.id)->isChecked());

    // The Categories list: a stop, its shown row heard selected; Down is
    // heard as the next row, Return shows it.
    QWidget* categories = page->findChild<QWidget*>(QStringLiteral("startupSidebar"));
    ASSERT_TRUE(categories);
    for (int i = 0; i < 60 && tw::focuswalk::focused() != categories; ++i)
        h = press("Tab");
    ASSERT_EQ(tw::focuswalk::focused(), categories) << "the Categories list is no stop";
    EXPECT_EQ(heardWrong(h), "");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->role, atspi::roleListItem) << h->describe().toStdString();
    EXPECT_EQ(h->name, QStringLiteral("All"));
    EXPECT_TRUE(h->has(atspi::stateSelected)) << h->describe().toStdString();
    h = press("Down");
    EXPECT_EQ(heardWrong(h), "");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->name, QStringLiteral("Login Items"));
    EXPECT_FALSE(h->has(atspi::stateSelected)) << h->describe().toStdString();
    press("Return");
    EXPECT_EQ(page->selectedFilter(), StartupFilter::of(StartupSection::loginItems));
    DockedSidebarController::hideAll(true);
    settle();
}

// Settings tells what it shows: its tabs are stops heard as tabs, the one
// shown selected; the clipboard retention slider is heard with the choice
// shown ("Keep 100 items"), and a size threshold as a spin box with its
// value and unit, stepped by Up.
TEST_F(ScreenReader, SettingsTabsSliderAndSpinBoxAreHeardAsShown) {
    settings::SettingsWindowController controller({});
    inSettingsWindow(controller, [&] {
        const QList<settings::SquareTabButton*> tabs = controller.tabButtons();
        // Round the window to the first tab (the window may open on it).
        std::optional<atspi::Heard> h = press("Tab");
        for (int i = 0; i < 30 && tw::focuswalk::focused() != tabs.first(); ++i)
            h = press("Tab");
        if (tw::focuswalk::focused() != tabs.first()) {
            ADD_FAILURE() << "the first tab is no stop";
            return;
        }
        EXPECT_EQ(heardWrong(h), "");
        if (h) {
            EXPECT_EQ(h->role, atspi::rolePageTab) << h->describe().toStdString();
            EXPECT_TRUE(h->has(atspi::stateSelected)) << h->describe().toStdString();
        }
        // The Menu tab: heard not selected, then chosen by Space.
        h = press("Tab");
        EXPECT_EQ(tw::focuswalk::focused(), tabs.at(1));
        if (h) {
            EXPECT_EQ(h->role, atspi::rolePageTab) << h->describe().toStdString();
            EXPECT_FALSE(h->has(atspi::stateSelected)) << h->describe().toStdString();
        }
        const qint64 chose = listener->mark();
        press("space");
        EXPECT_EQ(controller.tab(), settings::SettingsTopTab::menu);
        // The new pane is said.
        EXPECT_TRUE(pumpUntil([&] { return announcedAfter(chose).contains(QStringLiteral("Menu settings")); }, 20000))
            << announcedAfter(chose).join(QStringLiteral(" | ")).toStdString();
        if (h)
            EXPECT_TRUE(listener->ask(h->sender, h->path).has(atspi::stateSelected));
        QSlider* slider = controller.page()->findChild<QSlider*>();
        for (int i = 0; i < 30 && slider && tw::focuswalk::focused() != slider; ++i)
            h = press("Tab");
        if (!slider || tw::focuswalk::focused() != slider) {
            ADD_FAILURE() << "the retention slider is no stop";
            return;
        }
        EXPECT_EQ(heardWrong(h), "");
        const auto shownChoice = [&] {
            for (QLabel* l : controller.page()->findChildren<QLabel*>())
                if (l->text().startsWith(QStringLiteral("Keep ")))
                    return l->text();
            return QString();
        };
        EXPECT_FALSE(shownChoice().isEmpty());
        if (h) {
            EXPECT_EQ(h->role, atspi::roleSlider) << h->describe().toStdString();
            EXPECT_EQ(h->description, shownChoice()) << h->describe().toStdString();
        }
        // Moved by a key, it says the choice it shows now.
        const QString before = shownChoice();
        const qint64 moved = listener->mark();
        press(slider->value() < slider->maximum() ? "Right" : "Left");
        EXPECT_NE(shownChoice(), before) << "the key did not move the slider";
        EXPECT_TRUE(pumpUntil([&] { return announcedAfter(moved).contains(shownChoice()); }, 20000))
            << "said: " << announcedAfter(moved).join(QStringLiteral(" | ")).toStdString() << "; shown: "
            << shownChoice().toStdString();
        // The threshold of the Scan Rules tab.
        controller.setTab(settings::SettingsTopTab::scanning);
        settle();
        auto* editor = controller.page()->findChild<settings::SizeThresholdEditor*>();
        if (!editor) {
            ADD_FAILURE() << "no size threshold";
            return;
        }
        for (int i = 0; i < 30 && tw::focuswalk::focused() != editor->field(); ++i)
            h = press("Tab");
        if (tw::focuswalk::focused() != editor->field()) {
            ADD_FAILURE() << "the threshold is no stop";
            return;
        }
        EXPECT_EQ(heardWrong(h), "");
        if (h) {
            EXPECT_EQ(h->role, atspi::roleSpinButton) << h->describe().toStdString();
            EXPECT_EQ(h->description, editor->field()->text() + QLatin1Char(' ') + editor->unit()->text())
                << h->describe().toStdString();
        }
        const QString threshold = editor->field()->text();
        press("Up");
        EXPECT_NE(editor->field()->text(), threshold) << "Up did not step the threshold";
        // The list of modules: a row of a list, the one shown selected.
        auto* modules = controller.page()->findChild<settings::SidebarList*>();
        QWidget* first = modules ? modules->findChild<QAbstractButton*>() : nullptr;
        if (!first) {
            ADD_FAILURE() << "no list of modules";
            return;
        }
        for (int i = 0; i < 30 && tw::focuswalk::focused() != first; ++i)
            h = press("Tab", true);
        if (tw::focuswalk::focused() != first) {
            ADD_FAILURE() << "the list of modules is no stop";
            return;
        }
        EXPECT_EQ(heardWrong(h), "");
        if (h) {
            EXPECT_EQ(h->role, atspi::roleListItem) << h->describe().toStdString();
            EXPECT_TRUE(h->has(atspi::stateSelected)) << h->describe().toStdString();
        }
    });
}

// The Purgeable Space card is heard as the other hub cards are: a button
// with its title, and what it says below the title as its description.
TEST_F(ScreenReader, ThePurgeableCardIsHeardAsTheOtherHubCards) {
    view().selectSection(SidebarItem::cleanup);
    settle();
    view().findChild<QWidget*>(QStringLiteral("sidebar.cleanup"))->setFocus(Qt::TabFocusReason);
    settle();
    // The hub may be drawn at a scale, its page then a window of its own.
    QWidget* hub = view().page(SidebarItem::cleanup);
    if (auto* scaled = hub->findChild<ui::ScaledPage*>())
        hub = scaled->content();
    QWidget* purgeable = hub->findChild<PurgeableOptimizeCard*>();
    ASSERT_TRUE(purgeable);
    std::optional<atspi::Heard> first, card;
    for (int i = 0; i < 40 && tw::focuswalk::focused() != purgeable; ++i) {
        const std::optional<atspi::Heard> h = press("Tab");
        if (!first)
            first = h;
        card = h;
    }
    ASSERT_EQ(tw::focuswalk::focused(), purgeable);
    EXPECT_EQ(heardWrong(card), "");
    ASSERT_TRUE(first && card);
    EXPECT_EQ(card->role, first->role) << "the first hub card: " << first->describe().toStdString()
                                       << "\nthe purgeable card: " << card->describe().toStdString();
    EXPECT_FALSE(first->description.isEmpty()) << first->describe().toStdString();
    EXPECT_FALSE(card->description.isEmpty()) << card->describe().toStdString();
}

// Entering a module by keys is heard by the module's name round its first
// stop, not as a bare "Back".
TEST_F(ScreenReader, EnteringAModuleIsHeardByItsName) {
    for (BarModule module : {BarModule::junkFiles, BarModule::trash, BarModule::vaults}) {
        SCOPED_TRACE(module.rawValue().toStdString());
        listener->drain();
        const qint64 mark = listener->mark();
        view().openModule(module);
        ASSERT_TRUE(pumpUntil([] { return shownCard() != nullptr; }));
        settle();
        listener->drain();
        const std::optional<atspi::Heard> h = listener->waitForFocus(mark, [](const atspi::Heard& h) {
            return h.has(atspi::stateFocused) && h.name == QStringLiteral("Back");
        });
        ASSERT_TRUE(h && h->name == QStringLiteral("Back")) << (h ? h->describe().toStdString() : std::string("nothing"));
        EXPECT_TRUE(h->ancestorNames.contains(module.title())) << h->describe().toStdString();
        DockedSidebarController::hideAll(true);
        settle();
    }
}

// Between the window and a module's controls a screen reader meets no
// "layered pane": the stacks that show one page of several are no stops of
// the way, on every stop round a card.
TEST_F(ScreenReader, NoLayeredPaneIsHeardOnTheWayToAModulesControls) {
    for (BarModule module : {BarModule::junkFiles, BarModule::trash, BarModule::vaults, BarModule::startupItems}) {
        SCOPED_TRACE(module.rawValue().toStdString());
        view().openModule(module);
        ASSERT_TRUE(pumpUntil([] { return shownCard() != nullptr; }));
        settle();
        QStringList met;
        QWidget* start = tw::focuswalk::focused();
        for (int i = 0; i < 40; ++i) {
            const std::optional<atspi::Heard> h = press("Tab");
            if (h && h->ancestorRoles.contains(atspi::roleLayeredPane))
                met << h->describe();
            if (tw::focuswalk::focused() == start)
                break;
        }
        EXPECT_EQ(met.join(QLatin1Char('\n')).toStdString(), "");
        DockedSidebarController::hideAll(true);
        settle();
    }
}

// The review sheet of 36 rows: it is heard as it opens, on its first row,
// then every row the arrows reach, then its check box and Delete, each
// before the next key; what the application sends a screen reader for it
// stays a handful of events, not one or more for each row.
TEST_F(ScreenReader, TheReviewSheetOfThirtySixRowsIsHeardRowByRowThenItsCheckBoxAndDelete) {
    using VM = DeletionSheetViewModel;
    QList<VM::DeletionItemInit> items;
    for (int i = 0; i < 36; ++i) {
        const QString path = QStringLiteral("%1/home/Dokumente/Stapel/Blatt %2 für später.txt").arg(sampleRoot).arg(i, 2, 10, QLatin1Char('0'));
        writeFile(path, QByteArray(1000 + 37 * i, 'x'));
        items << VM::DeletionItemInit{FileURL::fromLocalFile(path), QFileInfo(path).fileName(), path, 1000 + 37 * i};
    }
    auto vm = VM::create(BarModule::junkFiles, items, false);
    listener->drain();
    const qint64 mark = listener->mark();
    QElapsedTimer took;
    took.start();
    QPointer<QDialog> dialog = DeletionSheetView::present(&view(), vm, [] {}, [](const QList<VM::Item>&) {});
    ASSERT_TRUE(dialog);
    auto* sheet = dialog->findChild<DeletionSheetView*>();
    ASSERT_TRUE(pumpUntil([&] { return tw::focuswalk::focused() == static_cast<QWidget*>(sheet->listView()); }));
    settle();
    listener->drain();
    std::optional<atspi::Heard> opened;
    for (const atspi::Heard& h : listener->focusEvents())
        if (h.serial > mark && h.has(atspi::stateFocused))
            opened = h;
    const qint64 events = listener->eventsHeard() - mark;
    QStringList kinds;
    const auto byKind = listener->eventsByKind(mark);
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        kinds << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
    std::printf("[screen-reader] the sheet opened in %lld ms with %lld events; so far: %s\n", took.elapsed(), events,
                qPrintable(kinds.join(QStringLiteral(", "))));
    EXPECT_EQ(heardWrong(opened), "");
    // A handful of each kind, none told row by row (the sheet's own
    // controls, titles and texts count a few tens in all).
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it)
        EXPECT_LT(it.value(), 36) << it.key().toStdString();
    EXPECT_LT(events, 72) << kinds.join(QStringLiteral("\n")).toStdString();
    for (int row = 1; row < 36; ++row) {
        const std::optional<atspi::Heard> h = press("Down");
        EXPECT_EQ(heardWrong(h), "") << "row " << row;
        if (h)
            EXPECT_LE(h->callsToHear, 40) << h->describe().toStdString();
    }
    for (QWidget* next : {static_cast<QWidget*>(sheet->trashChoice()->findChild<QAbstractButton*>()),
                          static_cast<QWidget*>(sheet->actionButton())}) {
        const std::optional<atspi::Heard> h = press("Tab");
        ASSERT_EQ(tw::focuswalk::focused(), next);
        EXPECT_EQ(heardWrong(h), "");
    }
    dialog->close();
    settle();
}

namespace {

// Two locked vaults in memory. A saved password is released only behind the
// account-password check (PAM's conversation, shown as the application
// shows it), as the keyring releases it.
class KeyringVaults final : public vaults::VaultBackend {
public:
    std::mutex mutex;
    QList<vaults::VaultRecord> list;
    QSet<QUuid> saved;

    QList<vaults::VaultRecord> vaults() override {
        std::lock_guard lock(mutex);
        return list;
    }
    void reloadAndRefresh() override {}
    void refreshHoldingLock() override {}
    std::atomic<int> creates{0};
    std::atomic<int> passwordChanges{0};

    vaults::VaultResult<vaults::VaultRecord> create(const QString&, qint64, const QString&, bool) override {
        ++creates;
        return vaults::VaultError::of(vaults::VaultError::Kind::processFailed);
    }
    vaults::VaultResult<vaults::VaultRecord> open(const QUuid& id, const std::optional<QString>& password,
                                                  bool remember) override {
        if (!password) {
            if (!hasSavedPassword(id))
                return vaults::VaultError::of(vaults::VaultError::Kind::passwordRequired);
            const platform::PresenceOutcome asked =
                platform::UserPresenceGate::shared().confirm(QStringLiteral("Unlock \u201C%1\u201D").arg(nameOf(id)));
            if (asked.result != platform::PresenceResult::confirmed)
                return vaults::VaultError::of(vaults::VaultError::Kind::passwordRequired);
        }
        // The disk image tool's answer to a wrong password.
        if (password && *password == QStringLiteral("falsch"))
            return vaults::VaultError::processFailed(QStringLiteral("Wrong password."));
        std::lock_guard lock(mutex);
        if (remember)
            saved.insert(id);
        for (vaults::VaultRecord& r : list)
            if (r.id == id) {
                r.state = vaults::VaultOpenState::open();
                return r;
            }
        return vaults::VaultError::of(vaults::VaultError::Kind::notFound);
    }
    vaults::VaultResult<void> close(const QUuid& id) override {
        std::lock_guard lock(mutex);
        for (vaults::VaultRecord& r : list)
            if (r.id == id)
                r.state = vaults::VaultOpenState::closed();
        return {};
    }
    std::optional<qint64> refreshOne(const QUuid&) override { return std::nullopt; }
    vaults::VaultResult<void> changePassword(const QUuid&, const std::optional<QString>&, const QString&, bool) override {
        ++passwordChanges;
        return {};
    }
    vaults::VaultResult<void> expandQuota(const QUuid&, qint64) override { return {}; }
    std::atomic<int> deletes{0};
    vaults::VaultResult<void> deleteVault(const QUuid&) override {
        ++deletes;
        return {};
    }
    vaults::VaultResult<std::optional<QString>> readSavedPassword(const QUuid&, const QString&) override {
        return std::optional<QString>();
    }
    bool hasSavedPassword(const QUuid& id) override {
        std::lock_guard lock(mutex);
        return saved.contains(id);
    }
    void forgetSavedPassword(const QUuid& id) override {
        std::lock_guard lock(mutex);
        saved.remove(id);
    }

private:
    QString nameOf(const QUuid& id) {
        std::lock_guard lock(mutex);
        for (const vaults::VaultRecord& r : list)
            if (r.id == id)
                return r.name;
        return {};
    }
};

}  // namespace

// The vaults page over two locked vaults, one whose password the keyring
// keeps and one whose it does not, in a window of its own; the account
// password is checked by PAM (a configuration of the test's own that takes
// "s3cret"). The vault's button is pressed by Return.
class VaultSheetEnds : public ScreenReader {
protected:
    QTemporaryDir pam;
    std::unique_ptr<platform::PamUserPresenceGate> gate;
    std::shared_ptr<KeyringVaults> backend = std::make_shared<KeyringVaults>();
    std::unique_ptr<QWidget> host;
    vaults::VaultsView* page = nullptr;

    void SetUp() override {
        ScreenReader::SetUp();
        const QString check = pam.path() + QStringLiteral("/check.sh");
        writeFile(check, "#!/bin/sh\npw=$(tr -d '\\000')\n[ \"$pw\" = s3cret ]\n");
        ::chmod(QFile::encodeName(check).constData(), 0755);
        writeFile(pam.path() + QStringLiteral("/pam.d/tarnwick-test"),
                  "auth required pam_exec.so expose_authtok quiet " + QFile::encodeName(check) +
                      "\naccount required pam_permit.so\n");
        gate = std::make_unique<platform::PamUserPresenceGate>(QStringLiteral("tarnwick-test"), QString(),
                                                               pam.path() + QStringLiteral("/pam.d"));
        platform::UserPresenceGate::setShared(gate.get());
        ui::UserPresencePrompt::install();
        for (const QString& name : {QStringLiteral("Reisepässe"), QStringLiteral("Steuern 2026")}) {
            vaults::VaultRecord r;
            r.id = QUuid::createUuidV5(QUuid(), name);
            r.name = name;
            r.createdAt = r.updatedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0), Qt::UTC);
            r.maxSizeBytes = qint64(2) << 30;
            r.bundlePath = QStringLiteral("/nowhere/") + r.idText() + QStringLiteral(".tarnwickvault");
            backend->list << r;
        }
        backend->saved.insert(backend->list.first().id);
        vaults::VaultsVM::Options options;
        options.makeBackend = [b = backend]() -> std::shared_ptr<vaults::VaultBackend> { return b; };
        options.playCue = [](SoundCue) {};
        host = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(host.get());
        page = new vaults::VaultsView({}, options);
        layout->addWidget(page);
        host->resize(1100, 720);
        host->move(40, 40);
        host->show();
        host->activateWindow();
        ASSERT_TRUE(pumpUntil([&] { return host->isActiveWindow() && page->cards().size() == 2; }));
        settle();
    }
    void TearDown() override {
        host.reset();
        settle();
        platform::UserPresenceGate::setShared(nullptr);
        ScreenReader::TearDown();
    }

    QWidget* button(int vault) const { return page->cards().at(vault)->openCloseButton(); }
    bool isOpen(int vault) const {
        const vaults::VaultRecord* r = page->vm()->vault(backend->list.at(vault).id);
        return r && r->state.isOpen();
    }
    static void type(const char* text) {
        for (const char* c = text; *c; ++c)
            walkinput::key(QByteArray(1, *c).constData());
    }
    // After a sheet's end: the focus on the vault's button, ringed, and a
    // screen reader told of it last, by the name it has now.
    void focusBackOn(int vault, const QString& name, const std::string& after) {
        ASSERT_TRUE(pumpUntil([&] { return !ui::hasOpenSheet(host.get()) && !page->vm()->busyIDs().contains(backend->list.at(vault).id); }))
            << after;
        settle();
        listener->drain();
        EXPECT_EQ(tw::focuswalk::focused(), button(vault))
            << after << ": the focus is on " << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString();
        EXPECT_TRUE(ui::showsFocusRing(button(vault))) << after;
        std::optional<atspi::Heard> last;
        for (const atspi::Heard& h : listener->focusEvents())
            if (h.has(atspi::stateFocused))
                last = h;
        EXPECT_EQ(heardWrong(last), "") << after;
        if (last)
            EXPECT_EQ(last->name.toStdString(), name.toStdString()) << after;
    }
    // The account password is asked for in an event loop of its own, which
    // the key that opened its sheet runs in: `step` runs there once the
    // sheet shows, and the loop ends after it. The sheet's dialog lives on
    // that loop's stack: the step leaves deferred deletions to the loop (its
    // keys are sent, not waited for), or the dialog's layer would delete it.
    void whenAccountSheetShows(std::function<void()> step) {
        auto* poll = new QTimer(host.get());
        poll->setInterval(20);
        QObject::connect(poll, &QTimer::timeout, poll, [poll, step = std::move(step)] {
            for (QWidget* w : QApplication::allWidgets())
                if (qobject_cast<ui::UserPresenceSheet*>(w) && w->isVisible()) {
                    poll->stop();
                    poll->deleteLater();
                    step();
                    return;
                }
        });
        poll->start();
    }
    // The sheet the account password is asked in: named by its vault, its
    // field named.
    void accountSheetHeard(const qint64 mark) {
        const std::optional<atspi::Heard> field = listener->waitForFocus(
            mark, [](const atspi::Heard& h) { return h.has(atspi::stateFocused) && h.role == atspi::rolePasswordText; });
        ASSERT_TRUE(field && field->role == atspi::rolePasswordText)
            << "the account password's field was not heard; last: " << (field ? field->describe().toStdString() : "nothing");
        EXPECT_EQ(field->name.toStdString(), "Account password") << field->describe().toStdString();
        const qsizetype dialog = field->ancestorRoles.indexOf(atspi::roleDialog);
        EXPECT_TRUE(dialog >= 0 && field->ancestorNames.at(dialog).contains(QStringLiteral("Reisepässe")))
            << field->describe().toStdString();
    }
};

// The keyring on: Unlock asks for the account password; Escape there asks
// for the vault's password instead, and Escape again leaves; then Unlock
// with the account password, then Lock. After each the focus is back on
// the vault's button.
TEST_F(VaultSheetEnds, TheFocusComesBackToTheVaultsButtonWithTheKeyring) {
    button(0)->setFocus(Qt::TabFocusReason);
    settle();
    listener->drain();
    qint64 mark = listener->mark();
    bool asked = false;
    whenAccountSheetShows([&] {
        asked = true;
        accountSheetHeard(mark);
        walkinput::key("Escape");
    });
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return page->unlockSheet() && page->unlockSheet()->isVisible(); }));
    ASSERT_TRUE(asked);
    settle();
    press("Escape");
    focusBackOn(0, QStringLiteral("Unlock Reisepässe"), "Escape on both sheets");

    listener->drain();
    mark = listener->mark();
    asked = false;
    whenAccountSheetShows([&] {
        asked = true;
        accountSheetHeard(mark);
        type("s3cret");
        walkinput::key("Return");
    });
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return isOpen(0); }));
    ASSERT_TRUE(asked);
    focusBackOn(0, QStringLiteral("Lock Reisepässe"), "Unlock");

    // Measured again: its button is greyed meanwhile, and has the focus back.
    QWidget* measure = page->cards().at(0)->refreshButton();
    measure->setFocus(Qt::TabFocusReason);
    settle();
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return page->vm()->refreshingIDs().isEmpty() && tw::focuswalk::focused() != page; }));
    settle();
    EXPECT_EQ(tw::focuswalk::focused(), measure) << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString();
    EXPECT_TRUE(ui::showsFocusRing(measure));
    button(0)->setFocus(Qt::TabFocusReason);
    settle();

    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return !isOpen(0); }));
    focusBackOn(0, QStringLiteral("Unlock Reisepässe"), "Lock");
}

// The keyring off: Unlock asks for the vault's password; Escape leaves;
// Unlock again, the password and Open; then Lock.
TEST_F(VaultSheetEnds, TheFocusComesBackToTheVaultsButtonWithoutTheKeyring) {
    button(1)->setFocus(Qt::TabFocusReason);
    settle();
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return page->unlockSheet() && page->unlockSheet()->isVisible(); }));
    settle();
    press("Escape");
    focusBackOn(1, QStringLiteral("Unlock Steuern 2026"), "Escape on the unlock sheet");

    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return page->unlockSheet() && page->unlockSheet()->isVisible(); }));
    settle();
    type("geheim");
    QWidget* open = page->unlockSheet()->unlockButton();
    for (int i = 0; i < 6 && tw::focuswalk::focused() != open; ++i)
        press("Tab");
    ASSERT_EQ(tw::focuswalk::focused(), open);
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return isOpen(1); }));
    focusBackOn(1, QStringLiteral("Lock Steuern 2026"), "Unlock from the sheet");

    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return !isOpen(1); }));
    focusBackOn(1, QStringLiteral("Unlock Steuern 2026"), "Lock");
}

// Return in a password field answers as the sheet's button does: the
// vault's password unlocks it; the confirmation of a new password saves it,
// or creates the vault.
TEST_F(VaultSheetEnds, ReturnInAPasswordFieldAnswersAsTheSheetsButton) {
    button(1)->setFocus(Qt::TabFocusReason);
    settle();
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return page->unlockSheet() && page->unlockSheet()->isVisible(); }));
    settle();
    ASSERT_EQ(tw::focuswalk::focused(), page->unlockSheet()->passwordField());
    type("geheim");
    // The typed keys come through the screen reader's bus first; Return,
    // a shortcut, would not wait for them.
    ASSERT_TRUE(pumpUntil([&] { return page->unlockSheet()->passwordField()->text() == QStringLiteral("geheim"); }));
    // The sheet goes as the key goes down: its release reaches no widget.
    walkinput::key("Return");
    EXPECT_TRUE(pumpUntil([&] { return isOpen(1); }, 20000)) << "Return in the vault's password did not unlock it";
    focusBackOn(1, QStringLiteral("Lock Steuern 2026"), "Return in the vault's password");
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return !isOpen(1); }));

    // Change Password, from the vault's menu by keys.
    page->cards().at(1)->menuButton()->setFocus(Qt::TabFocusReason);
    settle();
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return page->cards().at(1)->menu() && page->cards().at(1)->menu()->isVisible(); }));
    settle();
    ASSERT_EQ(tw::focuswalk::focused(), page->cards().at(1)->menuRows().value(0));
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return page->changePasswordSheet() && page->changePasswordSheet()->isVisible(); }));
    settle();
    vaults::ChangePasswordSheet* change = page->changePasswordSheet();
    change->oldField()->setText(QStringLiteral("geheim"));
    change->newField()->setText(QStringLiteral("neu geheim"));
    change->confirmField()->setText(QStringLiteral("neu geheim"));
    change->confirmField()->setFocus(Qt::TabFocusReason);
    settle();
    walkinput::key("Return");
    EXPECT_TRUE(pumpUntil([&] { return backend->passwordChanges == 1; }, 20000))
        << "Return in the new password's confirmation did not save it";

    ASSERT_TRUE(pumpUntil([&] { return !ui::hasOpenSheet(host.get()); }));
    page->showCreateSheet();
    ASSERT_TRUE(pumpUntil([&] { return page->createSheet() && page->createSheet()->isVisible(); }));
    settle();
    vaults::CreateVaultSheet* create = page->createSheet();
    create->nameField()->setText(QStringLiteral("Briefe"));
    create->passwordField()->setText(QStringLiteral("lang genug 1"));
    create->confirmField()->setText(QStringLiteral("lang genug 1"));
    create->confirmField()->setFocus(Qt::TabFocusReason);
    settle();
    ASSERT_TRUE(create->canCreate());
    walkinput::key("Return");
    EXPECT_TRUE(pumpUntil([&] { return backend->creates == 1; }, 20000))
        << "Return in the password's confirmation did not create the vault";
}

// A wrong password is said as the page shows it, once.
TEST_F(VaultSheetEnds, AWrongPasswordIsAnnounced) {
    button(1)->setFocus(Qt::TabFocusReason);
    settle();
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return page->unlockSheet() && page->unlockSheet()->isVisible(); }));
    settle();
    type("falsch");
    ASSERT_TRUE(pumpUntil([&] { return page->unlockSheet()->passwordField()->text() == QStringLiteral("falsch"); }));
    listener->drain();
    const qint64 mark = listener->mark();
    walkinput::key("Return");
    ASSERT_TRUE(pumpUntil([&] { return page->vm()->errorText().value_or(QString()) == QStringLiteral("Wrong password."); }))
        << "the wrong password was not refused";
    ASSERT_TRUE(pumpUntil([&] { return !announcedAfter(mark).isEmpty(); }, 20000)) << "the error was not announced";
    const QStringList said = announcedAfter(mark);
    EXPECT_EQ(said, QStringList{QStringLiteral("Wrong password.")}) << said.join(QStringLiteral(" | ")).toStdString();
    EXPECT_FALSE(isOpen(1));
    // And read again by keys.
    EXPECT_EQ(reachedByTab(QStringLiteral("Wrong password.")), "");
}

// After each vault sheet ends by a key, the control the focus comes back to
// is the last thing a screen reader is told of: Escape on Delete Vault and
// Expand Quota, Save on Change Password.
TEST_F(VaultSheetEnds, TheFocusAfterEachSheetsCloseIsHeard) { vaultSheetsEndHeard(page, backend->list.at(1).id); }

void ScreenReader::vaultSheetsEndHeard(vaults::VaultsView* page, const QUuid& vault) {
    struct Case {
        const char* name;
        int row;  // of the vault's menu
        bool save;
    };
    QWidget* window = page->window();
    for (const Case& c : {Case{"Delete Vault", 2, false}, Case{"Expand Quota", 1, false}, Case{"Change Password", 0, true}}) {
        SCOPED_TRACE(c.name);
        QWidget* more = page->cards().at(1)->menuButton();
        more->setFocus(Qt::TabFocusReason);
        settle();
        press("Return");
        ASSERT_TRUE(pumpUntil([&] { return page->cards().at(1)->menu() && page->cards().at(1)->menu()->isVisible(); }));
        settle();
        QAbstractButton* row = page->cards().at(1)->menuRows().value(c.row);
        ASSERT_TRUE(row && row->text().contains(QString::fromLatin1(c.name)));
        for (int i = 0; i < 4 && tw::focuswalk::focused() != row; ++i)
            press("Down");
        ASSERT_EQ(tw::focuswalk::focused(), row);
        press("Return");
        ASSERT_TRUE(pumpUntil([&] { return ui::hasOpenSheet(window); }));
        settle();
        listener->drain();
        const qint64 mark = listener->mark();
        if (c.save) {
            vaults::ChangePasswordSheet* change = page->changePasswordSheet();
            ASSERT_TRUE(change);
            change->oldField()->setText(QStringLiteral("geheim"));
            change->newField()->setText(QStringLiteral("neu geheim"));
            change->confirmField()->setText(QStringLiteral("neu geheim"));
            // Not kept in the keyring: the session's keyring would ask for
            // a password of its own in a window of its own.
            if (change->keychain()->toggle()->isChecked())
                change->keychain()->toggle()->click();
            change->confirmField()->setFocus(Qt::TabFocusReason);
            settle();
            walkinput::key("Return");
        } else {
            walkinput::key("Escape");
        }
        ASSERT_TRUE(pumpUntil([&] { return !ui::hasOpenSheet(window) && !page->vm()->busyIDs().contains(vault); }))
            << "the sheet stayed, the page saying " << page->vm()->errorText().value_or(QString()).toStdString();
        settle();
        QWidget* back = tw::focuswalk::focused();
        ASSERT_TRUE(back && back->isVisible()) << tw::focuswalk::describe(back).toStdString();
        EXPECT_EQ(toldLastSince(mark), "") << "after " << c.name;
    }
}

// The same with the vaults page where a person meets it, in the main
// window's card.
TEST_F(ScreenReader, TheFocusAfterEachVaultSheetsCloseIsHeardInTheMainWindow) {
    // A disk image tool that changes any password.
    QTemporaryDir tool;
    const QString changes = tool.path() + QStringLiteral("/tarnwick-diskimage");
    writeFile(changes, "#!/bin/sh\ncat >/dev/null\n[ \"$1\" = chpass ]\n");
    ::chmod(QFile::encodeName(changes).constData(), 0755);
    vaults::DiskImageToolSettings::setToolPath(changes);
    const auto restore = qScopeGuard([] { vaults::DiskImageToolSettings::setToolPath(QString()); });
    auto* page = open<vaults::VaultsView>(BarModule::vaults);
    ASSERT_TRUE(page);
    ASSERT_TRUE(pumpUntil([page] { return page->cards().size() == 2; }));
    settle();
    vaultSheetsEndHeard(page, QUuid::createUuidV5(QUuid(), QStringLiteral("Steuern 2026")));
    DockedSidebarController::hideAll(true);
    settle();
}

// Space Analyzer, its scan started by Return on Scan: the focus lands on the
// results' rows, heard by the current row; Shift+Tab and Tab come back to
// them; Return on a folder opens it, heard on its first row; Space ticks a
// row; Backspace goes back to the folder left, heard as the current row.
TEST_F(ScreenReader, SpaceAnalyzersResultsAreReachedByTabAndWalkedByKeys) {
    writeFile(sampleRoot + QStringLiteral("/home/Großes Archiv/Teil 1.bin"), QByteArray(2 << 20, 'x'));
    writeFile(sampleRoot + QStringLiteral("/home/Großes Archiv/Teil 2.bin"), QByteArray(1 << 20, 'x'));
    auto* page = open<SpaceAnalyzerView>(BarModule::spaceAnalyzer);
    ASSERT_TRUE(page);
    SpaceAnalyzerVM* vm = page->vm();
    vm->setRootChoice(TWRootChoice::home());
    QAbstractButton* scan = nullptr;
    for (auto* b : page->findChildren<QAbstractButton*>())
        if (b->text() == QStringLiteral("Scan") && b->isVisible())
            scan = b;
    ASSERT_TRUE(scan);
    scan->setFocus(Qt::TabFocusReason);
    settle();
    press("Return");
    ASSERT_TRUE(pumpUntil([vm] { return vm->stage() == SpaceAnalyzerVM::Stage::results; }));
    settle();
    listener->drain();
    auto* rows = page->findChild<QListView*>();
    ASSERT_TRUE(rows);
    EXPECT_EQ(tw::focuswalk::focused(), rows) << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString();
    EXPECT_TRUE(ui::showsFocusRing(rows));
    std::optional<atspi::Heard> last;
    for (const atspi::Heard& h : listener->focusEvents())
        if (h.has(atspi::stateFocused))
            last = h;
    EXPECT_EQ(heardWrong(last), "") << "after the scan";

    press("Tab", true);
    std::optional<atspi::Heard> h = press("Tab");
    ASSERT_EQ(tw::focuswalk::focused(), rows);
    EXPECT_EQ(heardWrong(h), "");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->role, atspi::roleListItem) << h->describe().toStdString();
    EXPECT_TRUE(h->name.startsWith(QStringLiteral("Großes Archiv, folder, "))) << h->describe().toStdString();

    h = press("Return");
    ASSERT_FALSE(page->crumbs().isEmpty());
    EXPECT_EQ(page->crumbs().constLast().displayName, QStringLiteral("Großes Archiv"));
    EXPECT_EQ(heardWrong(h), "") << "after Return on a folder";
    if (h)
        EXPECT_TRUE(h->name.startsWith(QStringLiteral("Teil 1.bin, "))) << h->describe().toStdString();

    const std::uint32_t part = page->shownRows().at(0);
    ASSERT_TRUE(pumpUntil([vm, part] { return vm->isDeletabilityKnown(part); }));
    ASSERT_TRUE(vm->isDeletable(part));
    press("space");
    EXPECT_EQ(vm->selectionState(part), 1);
    QAccessibleInterface* current = ui::ListKeys::of(rows)->currentAccessible();
    ASSERT_TRUE(current);
    EXPECT_TRUE(listener->ask(h ? h->sender : QString(), atspi::pathOf(current)).has(atspi::stateChecked));
    // The tick is told, as a screen reader says it of the row it is on.
    EXPECT_TRUE(events_.contains(std::pair(QStringLiteral("Object:StateChanged:checked"), atspi::pathOf(current))));

    h = press("BackSpace");
    EXPECT_EQ(page->crumbs().size(), 1);
    EXPECT_EQ(heardWrong(h), "") << "after Backspace";
    if (h)
        EXPECT_TRUE(h->name.startsWith(QStringLiteral("Großes Archiv, folder, "))) << h->describe().toStdString();
    vm->reset();
}

// A page's Delete pressed by Return opens the review of `rows` rows whose
// sizes the sheet measures: a screen reader is told of a focused row, named,
// in the sheet named by its title, before any other key; and once the sheet
// has measured and ordered its rows, the row told last still holds the
// focused state, so a screen reader that looks for the list's focused row
// finds it at once rather than walking every row.
void ScreenReader::reviewSheetHeardAsItOpens(int rows) {
    using VM = DeletionSheetViewModel;
    // Files whose sizes the page did not know, listed in another order than
    // their sizes give: the sheet measures them and orders its rows anew.
    QList<VM::DeletionItemInit> items;
    for (int i = 0; i < rows; ++i) {
        const QString path = QStringLiteral("%1/home/Library/Caches/com.example.Stapel/Blatt %2 für später.bin")
                                 .arg(sampleRoot)
                                 .arg(i, 3, 10, QLatin1Char('0'));
        writeFile(path, QByteArray(4096 * (1 + (i * 7) % 13), 'x'));
        items << VM::DeletionItemInit{FileURL::fromLocalFile(path), QFileInfo(path).fileName(), path, 0};
        items.last().sizeToMeasure = true;
    }
    // The page's Delete, pressed by Return.
    auto* remove = new QPushButton(QStringLiteral("Delete"), &view());
    remove->show();
    QObject::connect(remove, &QPushButton::clicked, remove, [this, items] {
        DeletionSheetView::present(&view(), VM::create(BarModule::junkFiles, items, true), [] {},
                                   [](const QList<VM::Item>&) {});
    });
    remove->setFocus(Qt::TabFocusReason);
    settle();
    listener->drain();
    const qint64 mark = listener->mark();
    press("Return");
    // A row whose object was gone before its parents could be asked (the
    // rows ordered anew meanwhile) is no row a screen reader could speak in
    // its place: the next one told is.
    const std::optional<atspi::Heard> row = listener->waitForFocus(
        mark,
        [](const atspi::Heard& h) {
            return h.has(atspi::stateFocused) && (h.role == atspi::roleListItem || h.role == atspi::roleTableCell) &&
                   !h.ancestorRoles.isEmpty();
        },
        120000);
    QDialog* dialog = ui::openSheets(window.get()).value(0);
    auto* sheet = dialog ? dialog->findChild<DeletionSheetView*>() : nullptr;
    ASSERT_TRUE(sheet);
    ASSERT_TRUE(row && row->has(atspi::stateFocused) &&
                (row->role == atspi::roleListItem || row->role == atspi::roleTableCell))
        << "nothing of the sheet's rows was heard; last: " << (row ? row->describe().toStdString() : std::string("nothing"));
    EXPECT_TRUE(row->name.contains(QStringLiteral(", in "))) << row->describe().toStdString();
    const qsizetype named = row->ancestorRoles.indexOf(atspi::roleDialog);
    EXPECT_TRUE(named >= 0 && row->ancestorNames.at(named).contains(QStringLiteral("Junk Files")))
        << row->describe().toStdString();
    // Once the sheet has measured its rows and ordered them by size, the row
    // a screen reader was told of last is the focused one, and a screen
    // reader looking for the list's focused row finds it at once.
    const DeletionSheetViewModel& model = sheet->viewModel();
    // (A long list is ordered on a worker after its sizes are in.)
    ASSERT_TRUE(pumpUntil([&model] {
        return model.isReviewRead() && model.areSizesKnown() &&
               model.displayOrder() == DeletionSheetViewModel::orderOf(model.sortKeys(), false);
    }));
    settle();
    listener->drain();
    const atspi::Heard last = listener->focusEvents().constLast();
    const atspi::Heard again = listener->ask(last.sender, last.path);
    EXPECT_TRUE(again.has(atspi::stateFocused) && again.role == row->role && again.name.contains(QStringLiteral(", in ")))
        << "the row told last, asked again: " << again.describe().toStdString();
    const QString list = atspi::pathOf(QAccessible::queryAccessibleInterface(sheet->listView()));
    const atspi::Listener::Search search = listener->findFocusedDescendant(row->sender, list);
    EXPECT_EQ(search.found, last.path) << "no row of " << rows << " is focused";
    EXPECT_LE(search.calls, 12) << "the list was walked for its focused row";
    dialog->close();
    delete remove;
    settle();
}

// A removal's end is spoken: Return on Delete in a review sheet removes the
// files, and what it came to is announced once, the focus left on Done,
// which reads the same line; a failure is announced with its reason.
TEST_F(ScreenReader, ARemovalsOutcomeIsAnnouncedOnceAndDoneReadsIt) {
    using VM = DeletionSheetViewModel;
    const QString folder = sampleRoot + QStringLiteral("/home/Library/Caches/com.example.Ergebnis");
    QList<VM::DeletionItemInit> items;
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        const QString path = folder + QStringLiteral("/Stück %1.log").arg(i);
        writeFile(path, QByteArray(2048 * (i + 1), 'x'));
        paths << path;
        items << VM::DeletionItemInit{FileURL::fromLocalFile(path), QFileInfo(path).fileName(), path, 2048 * (i + 1)};
    }
    const QString kept = folder + QStringLiteral("/bleibt.log");
    writeFile(kept, QByteArray(100, 'x'));
    auto vm = VM::create(BarModule::junkFiles, items, true);
    QPointer<QDialog> dialog = DeletionSheetView::present(&view(), vm, [] {}, [](const QList<VM::Item>&) {});
    ASSERT_TRUE(dialog);
    auto* sheet = dialog->findChild<DeletionSheetView*>();
    ASSERT_TRUE(pumpUntil([&] { return sheet->isVisible() && vm->isReviewRead(); }));
    sheet->actionButton()->setFocus(Qt::TabFocusReason);
    settle();
    listener->drain();
    const qint64 mark = listener->mark();
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return vm->phase() == VM::Phase::finished; })) << "Return on Delete removed nothing";
    const QString outcome = vm->outcomeText();
    EXPECT_TRUE(outcome.startsWith(QStringLiteral("Permanent deletion complete: 3 permanently deleted, "))) << outcome.toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !announcedAfter(mark).isEmpty(); }, 20000)) << "nothing was announced";
    const QStringList said = announcedAfter(mark);
    EXPECT_EQ(said, QStringList{outcome}) << said.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(tw::focuswalk::focused(), sheet->actionButton())
        << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString();
    const std::optional<atspi::Heard> done = lastFocusHeard();
    ASSERT_TRUE(done);
    const atspi::Heard button = listener->ask(done->sender, atspi::pathOf(QAccessible::queryAccessibleInterface(sheet->actionButton())));
    EXPECT_EQ(button.name, QStringLiteral("Done"));
    EXPECT_EQ(button.description, outcome);
    for (const QString& path : paths)
        EXPECT_FALSE(QFileInfo::exists(path)) << path.toStdString();
    EXPECT_TRUE(QFileInfo::exists(kept));
    dialog->close();
    settle();

    // A Trash that takes nothing: the failure and its reason are said.
    class RefusingTrash final : public platform::Trash {
    public:
        platform::TrashResult moveToTrashAt(int, const QByteArray&, const QByteArray&, const QByteArray&) override {
            platform::TrashResult r;
            r.error = QStringLiteral("Permission denied.");
            r.errorCode = EACCES;
            return r;
        }
    } refusing;
    platform::Trash::setCurrent(&refusing);
    const auto restore = qScopeGuard([] { platform::Trash::setCurrent(nullptr); });
    const QString refused = folder + QStringLiteral("/verweigert ü.log");
    writeFile(refused, QByteArray(1000, 'x'));
    auto failing = VM::create(BarModule::junkFiles,
                              {VM::DeletionItemInit{FileURL::fromLocalFile(refused), QFileInfo(refused).fileName(), refused, 1000}},
                              false);
    dialog = DeletionSheetView::present(&view(), failing, [] {}, [](const QList<VM::Item>&) {});
    sheet = dialog->findChild<DeletionSheetView*>();
    ASSERT_TRUE(pumpUntil([&] { return sheet->isVisible() && failing->isReviewRead(); }));
    sheet->actionButton()->setFocus(Qt::TabFocusReason);
    settle();
    listener->drain();
    const qint64 failed = listener->mark();
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return failing->phase() == VM::Phase::finished; }));
    ASSERT_TRUE(pumpUntil([&] { return !announcedAfter(failed).isEmpty(); }, 20000)) << "the failure was not announced";
    const QStringList failure = announcedAfter(failed);
    ASSERT_EQ(failure.size(), 1) << failure.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(failure.first().contains(QStringLiteral("1 could not be removed: verweigert ü.log, Permission denied")))
        << failure.first().toStdString();
    EXPECT_TRUE(QFileInfo::exists(refused));
    if (sheet->failurePopover())
        sheet->failurePopover()->close();
    dialog->close();
    settle();
}

// A metadata removal that fails is said with its reason, and its button,
// which holds the focus, reads it.
TEST_F(ScreenReader, AFailedCleanIsAnnouncedWithItsReason) {
    photometa::MetadataRemovalProgressVM progress;
    progress.setTitle(QStringLiteral("Removing metadata\u2026"));
    auto* sheet = new photometa::MetadataRemovalProgressSheet(&progress, [] {});
    auto* dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(sheet);
    ui::presentInWindow(&view(), dialog);
    ASSERT_TRUE(pumpUntil([&] { return sheet->isVisible(); }));
    settle();
    listener->drain();
    const qint64 mark = listener->mark();
    // As the run reports a picture it could not read.
    progress.appendFailure({QUuid::createUuid(), QStringLiteral("Urlaub.jpg"), std::nullopt, QStringLiteral("Cannot read image.")});
    progress.setTitle(QStringLiteral("Metadata removal finished"));
    progress.setState({photometa::MetadataRemovalProgressVM::StateKind::done, QString()});
    ASSERT_TRUE(pumpUntil([&] { return !announcedAfter(mark).isEmpty(); }, 20000)) << "nothing was announced";
    const QStringList said = announcedAfter(mark);
    ASSERT_EQ(said.size(), 1) << said.join(QStringLiteral(" | ")).toStdString();
    EXPECT_TRUE(said.first().contains(QStringLiteral("0 cleaned, 1 failed")) &&
                said.first().contains(QStringLiteral("Urlaub.jpg, Cannot read image.")))
        << said.first().toStdString();
    EXPECT_EQ(tw::focuswalk::focused(), sheet->doneButton());
    EXPECT_EQ(sheet->doneButton()->accessibleDescription(), said.first());
    dialog->close();
    settle();
}

TEST_F(ScreenReader, TheReviewSheetOfThirtySixRowsIsHeardOnItsRowAsItOpens) { reviewSheetHeardAsItOpens(36); }

TEST_F(ScreenReader, TheReviewSheetOfFiveHundredRowsIsHeardOnItsRowAsItOpens) { reviewSheetHeardAsItOpens(500); }


// Each popover of the main window, opened by a key on the control that
// opens it: the first focus event is inside the popover, on a control named
// and heard with its true role (or, where nothing in it acts, on the
// popover's named content, heard as a group), and the popover is heard by
// its title; Escape closes it and gives the focus back to that control.
class PopoverOpens;
struct PopoverCase {
    const char* name;
    // Opens the page and returns the control that opens the popover, the
    // rows of a list made ready; null when the page never showed it.
    std::function<QWidget*(PopoverOpens&)> opener;
    const char* key = "Return";
};

class PopoverOpens : public ScreenReader, public ::testing::WithParamInterface<PopoverCase> {
public:
    using ScreenReader::open;
    using ScreenReader::view;
};

namespace {

ui::Popover* shownPopover() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<ui::Popover*>(w); p && p->isVisible())
            return p;
    return nullptr;
}

// A list of rows, filled, on its first row; other controls as they are.
QWidget* readyOpener(QWidget* w) {
    if (!w)
        return nullptr;
    if (auto* view = qobject_cast<QAbstractItemView*>(w)) {
        if (!pumpUntil([view] { return view->isVisible() && view->model() && view->model()->rowCount() > 0; }))
            return nullptr;
        settle();
    }
    if (ui::ListKeys* keys = ui::ListKeys::of(w))
        keys->setCurrent(0);
    return w;
}

template <typename Page>
QWidget* inModule(PopoverOpens& t, BarModule module, const std::function<QWidget*(Page*)>& find) {
    Page* page = t.open<Page>(module);
    if (!page)
        return nullptr;
    QWidget* w = nullptr;
    pumpUntil([&] { return (w = find(page)) && w->isVisible(); });
    return readyOpener(w);
}

template <typename Widget>
Widget* visibleChild(QWidget* page) {
    for (Widget* w : page->findChildren<Widget*>())
        if (w->isVisible())
            return w;
    return nullptr;
}

// A hub's control, the focus on the hub's row of the sidebar (the hub may be
// drawn at a scale, a window of its own that Tab reaches from there).
QWidget* inHub(PopoverOpens& t, SidebarItem item, const char* row, const std::function<QWidget*(QWidget*)>& find) {
    t.view().selectSection(item);
    settle();
    t.view().findChild<QWidget*>(QString::fromLatin1(row))->setFocus(Qt::TabFocusReason);
    settle();
    QWidget* hub = t.view().page(item);
    if (auto* scaled = qobject_cast<ui::ScaledPage*>(hub))
        hub = scaled->content();
    else if (auto* inner = hub->findChild<ui::ScaledPage*>())
        hub = inner->content();
    QWidget* w = nullptr;
    pumpUntil([&] { return (w = find(hub)) && w->isVisible(); });
    return w;
}

const PopoverCase popoverCases[] = {
    {"JunkFilesDetails",
     [](PopoverOpens& t) {
         return inModule<JunkCleanupView>(t, BarModule::junkFiles, [](JunkCleanupView* page) -> QWidget* {
             if (page->shown() != JunkCleanupView::Shown::results)
                 return nullptr;
             page->vm()->setLeftSelection(JunkLeftNode::cat(JunkCategory::browserCache));
             return page->itemList();
         });
     }},
    {"JunkFilesSelectMenu",
     [](PopoverOpens& t) {
         return inModule<JunkCleanupView>(t, BarModule::junkFiles, [](JunkCleanupView* page) -> QWidget* {
             return page->shown() == JunkCleanupView::Shown::results ? page->selectMenu() : nullptr;
         });
     }},
    {"TrashPreview",
     [](PopoverOpens& t) {
         return inModule<TrashCleanupView>(t, BarModule::trash, [](TrashCleanupView* page) -> QWidget* {
             // The listing done and its rows shown, not a list still on its way.
             if (page->vm()->stage() != TrashCleanupVM::Stage::results || page->vm()->visibleItems().isEmpty())
                 return nullptr;
             return visibleChild<ui::results::ResultsListView>(page);
         });
     }},
    {"ScreenshotsPreview",
     [](PopoverOpens& t) {
         return inModule<ScreenshotsView>(t, BarModule::screenshots, [](ScreenshotsView* page) -> QWidget* {
             if (page->vm()->stage() == ScreenshotsVM::Stage::landing)
                 page->scan();
             if (QWidget* grid = visibleChild<ScreenshotGridView>(page))
                 return grid;
             return visibleChild<ui::results::ResultsListView>(page);
         });
     }},
    {"UninstallerDetails",
     [](PopoverOpens& t) {
         return inModule<UninstallerView>(t, BarModule::uninstallApps, [](UninstallerView* page) -> QWidget* {
             return visibleChild<UninstallAppListView>(page);
         });
     }},
    {"PluginsDetails",
     [](PopoverOpens& t) {
         return inModule<PluginManagerView>(t, BarModule::pluginManager, [](PluginManagerView* page) -> QWidget* {
             return visibleChild<ui::results::ResultsListView>(page);
         });
     }},
    {"VaultMenu",
     [](PopoverOpens& t) {
         return inModule<vaults::VaultsView>(t, BarModule::vaults, [](vaults::VaultsView* page) -> QWidget* {
             return page->cards().isEmpty() ? nullptr : page->cards().first()->menuButton();
         });
     }},
    {"SpaceAnalyzersRootPicker",
     [](PopoverOpens& t) {
         return inModule<SpaceAnalyzerView>(t, BarModule::spaceAnalyzer, [](SpaceAnalyzerView* page) -> QWidget* {
             return visibleChild<TWRootPicker>(page);
         });
     }},
    {"CleanupHistory",
     [](PopoverOpens& t) {
         return inHub(t, SidebarItem::overview, "sidebar.overview",
                      [](QWidget* hub) -> QWidget* { return visibleChild<CleanupHistoryBar>(hub); });
     }},
    {"TopMemoryApps",
     [](PopoverOpens& t) {
         return inHub(t, SidebarItem::optimize, "sidebar.optimize",
                      [](QWidget* hub) -> QWidget* { return visibleChild<MemoryOptimizeCard>(hub); });
     }},
};

}  // namespace

TEST_P(PopoverOpens, OnANamedControlHeardByItsTitleAndEscapeGivesTheFocusBack) {
    QWidget* opener = GetParam().opener(*this);
    ASSERT_TRUE(opener) << "the control that opens the popover never showed";
    // Reached by Tab where it lies in a window of its own.
    opener->setFocus(Qt::TabFocusReason);
    settle();
    for (int i = 0; i < 60 && tw::focuswalk::focused() != opener; ++i)
        press("Tab");
    ASSERT_EQ(tw::focuswalk::focused(), opener) << "the control that opens the popover is no stop";
    listener->drain();
    const qint64 mark = listener->mark();
    press(GetParam().key);
    ui::Popover* popover = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (popover = shownPopover()) != nullptr; }))
        << "no popover opened; the focus on " << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString()
        << (ui::ListKeys::of(opener) ? ", the list's current row " + std::to_string(ui::ListKeys::of(opener)->current())
                                     : std::string())
        << (qobject_cast<QAbstractItemView*>(opener) && qobject_cast<QAbstractItemView*>(opener)->model()
                ? " of " + std::to_string(qobject_cast<QAbstractItemView*>(opener)->model()->rowCount())
                : std::string())
        << "; told: " << told_.join(QStringLiteral(" | ")).toStdString();
    settle();
    listener->drain();
    std::optional<atspi::Heard> first;
    for (const atspi::Heard& h : listener->focusEvents())
        if (h.serial > mark && h.has(atspi::stateFocused) && h.path != atspi::pathOf(QAccessible::queryAccessibleInterface(opener))) {
            first = h;
            break;
        }
    QWidget* focused = tw::focuswalk::focused();
    ASSERT_TRUE(focused && (focused == popover || popover->isAncestorOf(focused)))
        << "the focus is outside the popover: " << tw::focuswalk::describe(focused).toStdString();
    ASSERT_TRUE(first) << "nothing was heard as the popover opened; told: " << told_.join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(first->path, atspi::pathOf(QAccessible::queryAccessibleInterface(focused)))
        << "first heard " << first->describe().toStdString() << ", where the focus is on "
        << tw::focuswalk::describe(focused).toStdString();
    EXPECT_FALSE(first->name.trimmed().isEmpty()) << first->describe().toStdString();
    for (uint unnamed : {atspi::roleFiller, atspi::roleFrame, atspi::roleWindow, atspi::roleLayeredPane})
        EXPECT_NE(first->role, unnamed) << first->describe().toStdString();
    // Heard by its title: the popover's window is named, round the stop.
    const qsizetype window = std::max(first->ancestorRoles.indexOf(atspi::roleWindow), first->ancestorRoles.indexOf(atspi::roleFrame));
    ASSERT_GE(window, 0) << first->describe().toStdString();
    EXPECT_FALSE(first->ancestorNames.at(window).trimmed().isEmpty()) << first->describe().toStdString();
    EXPECT_EQ(first->ancestorNames.at(window), popover->accessibleName()) << first->describe().toStdString();

    // Escape closes the popover as it is pressed (its release goes nowhere).
    const qint64 shut = listener->mark();
    walkinput::key("Escape");
    EXPECT_TRUE(pumpUntil([] { return shownPopover() == nullptr; })) << "Escape did not close the popover";
    EXPECT_EQ(toldLastSince(shut), "") << "after Escape";
    EXPECT_EQ(tw::focuswalk::focused(), opener) << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString();
    DockedSidebarController::hideAll(true);
    settle();
}

INSTANTIATE_TEST_SUITE_P(, PopoverOpens, ::testing::ValuesIn(popoverCases),
                         [](const ::testing::TestParamInfo<PopoverCase>& info) { return std::string(info.param.name); });

// Each page built on the shared results list, and Junk Files: the list's
// row is heard by its name with the figures the row shows and whether it is
// ticked, from the Tab that reaches the list on, whatever the number of
// rows; and Space's new tick is said, on the first row that offers one. A
// case each.
struct RowsCase {
    const char* name;
    BarModule module;
    // What only this page lists, made before it opens; the folders returned
    // go after the case, as they would change what other pages show.
    std::function<QStringList(const QString& home)> fixture = {};
    // A page that offers its rows as a grid of tiles or a list: the list.
    bool asList = false;
};

class ResultsRowsHeard : public ScreenReader, public ::testing::WithParamInterface<RowsCase> {};

namespace {

// The page's list of rows, once it shows some: a file list of a grouped
// result, the shared results list, or Junk's.
QAbstractItemView* shownRows(QWidget* page) {
    for (QAbstractItemView* v : page->findChildren<QAbstractItemView*>()) {
        if (!v->isVisible() || !v->model() || v->model()->rowCount() == 0)
            continue;
        if (auto* rows = qobject_cast<grouprows::RowList*>(v)) {
            if (rows->kind() == grouprows::RowKind::file)
                return v;
            continue;
        }
        if (qobject_cast<ui::results::ResultsListView*>(v) || qobject_cast<JunkHoverListView*>(v) ||
            qobject_cast<ui::results::ThumbnailGridView*>(v))
            return v;
    }
    return nullptr;
}

// A page that waits for its scan is asked once, by its own button.
void scanOnce(QWidget* page, bool& asked) {
    if (asked)
        return;
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (b->isVisible() && b->isEnabled() && b->text().trimmed().startsWith(QStringLiteral("Scan"))) {
            b->click();
            asked = true;
            return;
        }
}

// The row of `rows` the keys are on: the list's current row, or where the
// page moves a focused row of its own, that row.
int rowAtKeys(QAbstractItemView* rows) {
    ui::ListKeys* keys = ui::ListKeys::of(rows);
    if (keys && keys->isEnabled())
        return keys->current();
    for (int row = 0; row < rows->model()->rowCount(rows->rootIndex()); ++row)
        if (rows->model()->index(row, 0, rows->rootIndex()).data(ui::results::ResultsListModel::ActiveRole).toBool())
            return row;
    return -1;
}

// Files of one case under the home; the folder returned is its first.
QStringList fixtureFiles(const QString& home, const QString& folder,
                         const std::initializer_list<std::pair<const char*, QByteArray>>& files) {
    for (const auto& [name, bytes] : files)
        writeFile(home + QLatin1Char('/') + folder + QLatin1Char('/') + QString::fromUtf8(name), bytes);
    return {home + QLatin1Char('/') + folder.section(QLatin1Char('/'), 0, 0)};
}

// A landscape with fine grain, saved at `quality`: two qualities of it are
// photos alike to the similar photos finder, each above its smallest size.
QByteArray grainyLandscape(int quality) {
    QImage picture(1200, 900, QImage::Format_RGB32);
    QPainter p(&picture);
    QLinearGradient sky(0, 0, 0, 900);
    sky.setColorAt(0, QColor(0x2b, 0x3a, 0x8c));
    sky.setColorAt(1, QColor(0xe8, 0xa0, 0x60));
    p.fillRect(picture.rect(), sky);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 230, 150));
    p.drawEllipse(QPointF(840, 270), 96, 96);
    QPainterPath hill;
    hill.moveTo(0, 900);
    hill.cubicTo(360, 400, 720, 810, 1200, 540);
    hill.lineTo(1200, 900);
    hill.closeSubpath();
    p.setBrush(QColor(0x1d, 0x5b, 0x3c));
    p.drawPath(hill);
    p.end();
    quint32 grain = 7;
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            grain = grain * 1103515245u + 12345u;
            const int n = int((grain >> 16) & 15) - 8;
            line[x] = qRgb(std::clamp(qRed(line[x]) + n, 0, 255), std::clamp(qGreen(line[x]) + n, 0, 255),
                           std::clamp(qBlue(line[x]) + n, 0, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", quality);
    return bytes;
}

QStringList photoWithPlace(const QString& home) {
    return fixtureFiles(home, QStringLiteral("Reisefotos"), {{"Strand mit Ortsangabe.jpg", phototest::jpegWithMetadata({})}});
}

}  // namespace

TEST_P(ResultsRowsHeard, ByNameFiguresAndTickAndSpaceIsSaid) {
    const QStringList made = GetParam().fixture ? GetParam().fixture(sampleRoot + QStringLiteral("/home")) : QStringList();
    const auto removeMade = qScopeGuard([made] {
        for (const QString& folder : made)
            QDir(folder).removeRecursively();
    });
    view().openModule(GetParam().module);
    DockedSidebarController* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (card = shownCard()) && card->hostedView(); }));
    QWidget* page = card->hostedView();
    // A page that waits for its scan is asked once by its own button; one
    // that offers a grid is shown as a list.
    bool asked = false;
    bool switched = !GetParam().asList;
    QAbstractItemView* rows = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        if (!switched)
            for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
                if (b->isVisible() && b->accessibleName() == QStringLiteral("Grid or list")) {
                    b->click();
                    switched = true;
                }
        if (switched && (rows = shownRows(page)))
            return true;
        scanOnce(page, asked);
        return false;
    }, 45000)) << "the page showed no rows";
    settle();
    const QAbstractItemModel* model = rows->model();
    const int count = model->rowCount(rows->rootIndex());
    const auto rowHeard = [&](const std::optional<atspi::Heard>& h, int row) {
        SCOPED_TRACE("row " + std::to_string(row) + " of " + std::to_string(count));
        EXPECT_EQ(rowAtKeys(rows), row);
        EXPECT_EQ(heardWrong(h), "");
        ASSERT_TRUE(h);
        const QModelIndex index = model->index(row, 0, rows->rootIndex());
        EXPECT_EQ(h->name.toStdString(), index.data(Qt::AccessibleTextRole).toString().toStdString());
        // The figures the row shows, whichever the page's row has.
        QStringList figures;
        if (auto* results = qobject_cast<const ui::results::ResultsListModel*>(model)) {
            const ui::results::ResultRow r = results->rowAt(row);
            figures << r.sizeText << r.dateText;
            EXPECT_TRUE(h->name.startsWith(singleLine(r.name))) << h->describe().toStdString();
        } else if (auto* grouped = qobject_cast<grouprows::RowList*>(rows)) {
            const grouprows::RowData r = grouped->rowModel()->rowAt(row);
            figures << r.sizeText << r.dateText;
            EXPECT_TRUE(h->name.startsWith(r.title)) << h->describe().toStdString();
        } else {
            EXPECT_TRUE(h->name.startsWith(index.data(Qt::DisplayRole).toString())) << h->describe().toStdString();
        }
        for (const QString& figure : figures)
            if (!figure.isEmpty() && figure != QStringLiteral("\u2014"))
                EXPECT_TRUE(h->name.contains(figure)) << figure.toStdString() << " unheard in " << h->describe().toStdString();
        const QVariant tick = index.data(Qt::CheckStateRole);
        if (!tick.isValid())
            return;
        const bool ticked = tick.toInt() == Qt::Checked;
        EXPECT_EQ(h->has(atspi::stateChecked), ticked) << h->describe().toStdString();
        if (!ticked)
            EXPECT_TRUE(h->name.endsWith(QStringLiteral("not checked")) || h->name.endsWith(QStringLiteral("partially checked")))
                << h->describe().toStdString();
    };
    // Reached by keys: Shift+Tab away from the list, Tab back onto it,
    // heard on its first row at once.
    rows->setFocus(Qt::TabFocusReason);
    settle();
    press("Tab", true);
    std::optional<atspi::Heard> h = press("Tab");
    ASSERT_EQ(tw::focuswalk::focused(), rows) << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString();
    rowHeard(h, 0);
    if (count > 1) {
        rowHeard(press("Down"), 1);
        rowHeard(press("Up"), 0);
    }
    // The first row that ticks (a file in use, or a plug-in its application
    // still owns, does not), reached by Down.
    int target = 0;
    while (target < count && !model->index(target, 0, rows->rootIndex()).data(Qt::CheckStateRole).isValid())
        ++target;
    ASSERT_LT(target, count) << "no row of " << count << " offers a tick";
    for (int row = 1; row <= target; ++row)
        h = press("Down");
    rowHeard(h, target);
    const QPersistentModelIndex ticking = model->index(target, 0, rows->rootIndex());
    const int tick = ticking.data(Qt::CheckStateRole).toInt();
    // Space: the new tick is said.
    const qint64 mark = listener->mark();
    press("space");
    ASSERT_TRUE(pumpUntil([&] { return ticking.data(Qt::CheckStateRole).toInt() != tick; }, 20000))
        << "Space did not tick the row";
    const QString now = ticking.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStringLiteral("checked")
                                                                                 : QStringLiteral("not checked");
    EXPECT_TRUE(pumpUntil([&] { return announcedAfter(mark).contains(now); }, 20000))
        << "said: " << announcedAfter(mark).join(QStringLiteral(" | ")).toStdString();
    DockedSidebarController::hideAll(true);
    settle();
}

INSTANTIATE_TEST_SUITE_P(
    , ResultsRowsHeard,
    ::testing::Values(
        // Large files: elsewhere they would be the home's largest folder.
        RowsCase{"LargeOld", BarModule::largeOldFiles,
                 [](const QString& home) {
                     return fixtureFiles(home, QStringLiteral("Filme"),
                                         {{"Urlaub 2023.mp4", QByteArray(51 << 20, 'v')},
                                          {"Hochzeit.mkv", QByteArray(52 << 20, 'v')},
                                          {"Konzert.mov", QByteArray(53 << 20, 'v')}});
                 }},
        RowsCase{"Duplicates", BarModule::duplicateFinder}, RowsCase{"Downloads", BarModule::downloads},
        RowsCase{"Trash", BarModule::trash}, RowsCase{"RecentItems", BarModule::recentItems},
        // An orphaned plug-in (its application is gone) beside the sample's
        // Quick Look plug-ins, which offer no tick.
        RowsCase{"Plugins", BarModule::pluginManager,
                 [](const QString& home) {
                     return fixtureFiles(
                         home, QStringLiteral("Library/Application Support/Notenschreiber/PlugIns/Export für PDF.plugin/Contents"),
                         {{"Info.plist", platform::PropertyList::toXml(QVariantMap{
                                             {QStringLiteral("CFBundleIdentifier"), QStringLiteral("org.example.notenschreiber.pdf")},
                                             {QStringLiteral("CFBundleName"), QStringLiteral("Export für PDF")}})},
                          {"MacOS/Export", QByteArray(24 * 1024, '\0')}});
                 }},
        RowsCase{"JunkFiles", BarModule::junkFiles},
        // Two photos alike, above the finder's smallest size.
        RowsCase{"SimilarPhotos", BarModule::similarPhotos,
                 [](const QString& home) {
                     return fixtureFiles(home, QStringLiteral("Bilder Ähnlich"),
                                         {{"Bucht.jpg", grainyLandscape(95)}, {"Bucht (klein).jpg", grainyLandscape(80)}});
                 }},
        // A package and a disk image, each what its name says.
        RowsCase{"Installers", BarModule::installers,
                 [](const QString& home) {
                     QByteArray deb("!<arch>\ndebian-binary   0           0     0     100644  4         `\n2.0\n");
                     deb += QByteArray(40000, 'd');
                     return fixtureFiles(home, QStringLiteral("Installationen"),
                                         {{"kartenleser_2.0_amd64.deb", deb}, {"Notenblatt 3.1.dmg", QByteArray(70000, 'm')}});
                 }},
        // An attachment Mail keeps: a list of one row.
        RowsCase{"MailAttachments", BarModule::mailAttachments,
                 [](const QString& home) {
                     return fixtureFiles(home, QStringLiteral("Library/Mail/Downloads"),
                                         {{"4E0C1B7A/Rechnung Mai.pdf", QByteArray(42000, 'r')}});
                 }},
        RowsCase{"UpdateCache", BarModule::systemUpdateCache,
                 [](const QString& home) {
                     return fixtureFiles(home, QStringLiteral("Library/Caches/com.apple.SoftwareUpdate"),
                                         {{"Sicherheitsupdate 2026-001.pkg", QByteArray(90000, 'u')}});
                 }},
        // Screenshots and Photo Metadata show a grid of tiles first, or a list.
        RowsCase{"ScreenshotsGrid", BarModule::screenshots}, RowsCase{"Screenshots", BarModule::screenshots, {}, true},
        // A photo that says where it was taken and with what.
        RowsCase{"PhotoMetadataGrid", BarModule::photoMetadata, photoWithPlace},
        RowsCase{"PhotoMetadata", BarModule::photoMetadata, photoWithPlace, true}),
    [](const ::testing::TestParamInfo<RowsCase>& info) { return std::string(info.param.name); });

// Each status line that shows what an action came to (a scan that found
// nothing, a check that found everything up to date) is said as it shows
// and is reached by Tab, heard by its text.
struct LineCase {
    const char* name;
    BarModule module;
    const char* says;
    // Sets the home up for the case; what it returns puts it back.
    std::function<std::function<void()>(const QString& home)> fixture = {};
};

class StatusLinesHeard : public ScreenReader, public ::testing::WithParamInterface<LineCase> {};

TEST_P(StatusLinesHeard, SaidAsTheyShowAndReachedByTab) {
    const std::function<void()> putBack =
        GetParam().fixture ? GetParam().fixture(sampleRoot + QStringLiteral("/home")) : std::function<void()>();
    const auto restore = qScopeGuard([&] {
        if (putBack)
            putBack();
    });
    const QString says = QString::fromUtf8(GetParam().says);
    listener->drain();
    const qint64 mark = listener->mark();
    view().openModule(GetParam().module);
    DockedSidebarController* card = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (card = shownCard()) && card->hostedView(); }));
    QWidget* page = card->hostedView();
    bool asked = false;
    const auto shown = [&] {
        for (QLabel* l : page->findChildren<QLabel*>())
            if (l->isVisible() && l->text().contains(says))
                return true;
        return false;
    };
    ASSERT_TRUE(pumpUntil([&] {
        if (shown())
            return true;
        scanOnce(page, asked);
        return false;
    }, 45000)) << "the page never said " << GetParam().says << "; it shows: " << [&] {
        QStringList out;
        for (QLabel* l : page->findChildren<QLabel*>())
            if (l->isVisible() && !l->text().isEmpty())
                out << l->text();
        return out.join(QStringLiteral(" | ")).toStdString();
    }();
    EXPECT_TRUE(pumpUntil([&] {
        for (const QString& said : announcedAfter(mark))
            if (said.contains(says))
                return true;
        return false;
    }, 20000)) << "said: " << announcedAfter(mark).join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(reachedByTab(says), "");
    DockedSidebarController::hideAll(true);
    settle();
}

INSTANTIATE_TEST_SUITE_P(
    , StatusLinesHeard,
    ::testing::Values(
        // The home's junk set aside: nothing to clean.
        LineCase{"JunkNothingToClean", BarModule::junkFiles, "Nothing to clean",
                 [](const QString& home) -> std::function<void()> {
                     const QString aside = home + QStringLiteral("/Beiseite");
                     QDir().mkpath(aside);
                     for (const char* folder : {"Caches", "Logs"})
                         QDir().rename(home + QStringLiteral("/Library/") + QLatin1String(folder),
                                       aside + QLatin1Char('/') + QLatin1String(folder));
                     return [home, aside] {
                         for (const char* folder : {"Caches", "Logs"})
                             QDir().rename(aside + QLatin1Char('/') + QLatin1String(folder),
                                           home + QStringLiteral("/Library/") + QLatin1String(folder));
                         QDir(aside).removeRecursively();
                     };
                 }},
        // No mail client's folder in the home.
        LineCase{"MailAttachmentsNoneFound", BarModule::mailAttachments, "No mail attachment folders found"},
        // The sample's application has no update source: the line that
        // stands where "All up to date" would says so, with why.
        LineCase{"UpdaterCouldNotCheck", BarModule::updater, "Couldn't check 1 app."},
        // The sample's installer is no package at all.
        LineCase{"InstallersNoneFound", BarModule::installers, "No installers found"}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// --- no secret leaves its field; the safe choice is the default ---

namespace {

// Typed into every password field: none of them is in any field's name,
// description or placeholder, so any of them on the bus came from a key.
const QString kTyped = QStringLiteral("qz7xj9");

// The alert shown, wherever it shows (a sheet in a window, or a window).
QMessageBox* shownAlert() {
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// An alert's way out: its Cancel, standard or not.
QWidget* wayOutOf(QMessageBox* alert) {
    if (alert)
        for (QAbstractButton* b : alert->buttons())
            if (alert->buttonRole(b) == QMessageBox::RejectRole)
                return b;
    return nullptr;
}

}  // namespace

// Every password field of the vaults and the account password's prompt
// (both applications' sheets), typed into with real keys, one Backspace,
// then left: a screen reader is told of each change, and no event, name,
// description or text on the bus carries a typed character (0 of the N
// typed), not even as the field is cleared.
TEST_F(VaultSheetEnds, NoCharacterTypedIntoAPasswordFieldReachesTheBus) {
    listener->drain();
    const qint64 start = listener->mark();
    int typed = 0;
    int fields = 0;
    const auto typeInto = [&](QLineEdit* field, const char* what) {
        SCOPED_TRACE(what);
        ASSERT_TRUE(field);
        ASSERT_TRUE(pumpUntil([field] { return field->hasFocus(); }, 60000, false)) << "the field has no focus";
        const QString path = atspi::pathOf(QAccessible::queryAccessibleInterface(field));
        const qint64 mark = listener->mark();
        for (QChar c : kTyped)
            walkinput::key(QString(c).toLatin1().constData());
        ASSERT_TRUE(pumpUntil([&] { return field->text() == kTyped; }, 60000, false)) << "the keys never arrived";
        walkinput::key("BackSpace");
        ASSERT_TRUE(pumpUntil([&] { return field->text() == kTyped.chopped(1); }, 60000, false));
        typed += int(kTyped.size());
        ++fields;
        listener->drain();
        int changes = 0;
        for (const auto& [kind, source] : listener->eventsOf(mark))
            changes += source == path && kind.startsWith(QStringLiteral("Object:TextChanged:"));
        EXPECT_GE(changes, int(kTyped.size()) + 1) << "a screen reader was not told of each key";
        const QString sender = listener->focusEvents().constLast().sender;
        const atspi::Heard h = listener->ask(sender, path);
        for (const QString& said : {h.name, h.description, listener->textOf(sender, path)})
            EXPECT_EQ(atspi::charactersIn(said, kTyped), 0) << "the bus says '" << said.toStdString() << "'";
    };

    // The keyring's vault: the account password's prompt, then (Escape)
    // the vault's own.
    button(0)->setFocus(Qt::TabFocusReason);
    settle();
    bool asked = false;
    whenAccountSheetShows([&] {
        asked = true;
        QLineEdit* field = nullptr;
        for (QWidget* w : QApplication::allWidgets())
            if (auto* sheet = qobject_cast<ui::UserPresenceSheet*>(w); sheet && sheet->isVisible())
                field = sheet->field();
        typeInto(field, "the account password");
        walkinput::key("Escape");
    });
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return page->unlockSheet() && page->unlockSheet()->isVisible(); }));
    ASSERT_TRUE(asked);
    settle();
    typeInto(page->unlockSheet()->passwordField(), "Unlock");
    press("Escape");
    ASSERT_TRUE(pumpUntil([&] { return !page->unlockSheet(); }));

    // Change Password, from the other vault's menu.
    page->cards().at(1)->menuButton()->setFocus(Qt::TabFocusReason);
    settle();
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return page->cards().at(1)->menu() && page->cards().at(1)->menu()->isVisible(); }));
    settle();
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return page->changePasswordSheet() && page->changePasswordSheet()->isVisible(); }));
    settle();
    vaults::ChangePasswordSheet* change = page->changePasswordSheet();
    for (QLineEdit* field : {change->oldField(), change->newField(), change->confirmField()}) {
        for (int i = 0; i < 8 && tw::focuswalk::focused() != field; ++i)
            press("Tab");
        typeInto(field, "Change Password");
    }
    press("Escape");
    ASSERT_TRUE(pumpUntil([&] { return !ui::hasOpenSheet(host.get()); }));

    // Create Vault.
    page->showCreateSheet();
    ASSERT_TRUE(pumpUntil([&] { return page->createSheet() && page->createSheet()->isVisible(); }));
    settle();
    vaults::CreateVaultSheet* create = page->createSheet();
    create->nameField()->setFocus(Qt::TabFocusReason);
    settle();
    for (QLineEdit* field : {create->passwordField(), create->confirmField()}) {
        for (int i = 0; i < 8 && tw::focuswalk::focused() != field; ++i)
            press("Tab");
        typeInto(field, "Create Vault");
    }
    press("Escape");
    ASSERT_TRUE(pumpUntil([&] { return !ui::hasOpenSheet(host.get()); }));

    settle();
    listener->drain();
    QStringList carriers;
    const int carried = listener->charactersCarried(start, kTyped, &carriers);
    EXPECT_EQ(fields, 7);
    EXPECT_EQ(carried, 0) << carried << " of " << typed << " typed characters reached the bus: "
                          << carriers.join(QStringLiteral(", ")).toStdString();
    std::printf("[screen-reader] %d of %d characters typed into %d password fields reached the bus\n", carried, typed,
                fields);
}

// An open vault's menu opened by Return opens on no row that destroys, and
// Return three times more removes nothing: four Returns from its More
// button used to delete the vault and every file in it.
TEST_F(VaultSheetEnds, FourReturnsFromAnOpenVaultsMenuDeleteNothing) {
    button(1)->setFocus(Qt::TabFocusReason);
    settle();
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return page->unlockSheet() && page->unlockSheet()->isVisible(); }));
    settle();
    type("geheim");
    ASSERT_TRUE(pumpUntil([&] { return page->unlockSheet()->passwordField()->text() == QStringLiteral("geheim"); }));
    walkinput::key("Return");
    ASSERT_TRUE(pumpUntil([&] { return isOpen(1); }));
    focusBackOn(1, QStringLiteral("Lock Steuern 2026"), "Unlock");

    vaults::VaultCard* card = page->cards().at(1);
    card->menuButton()->setFocus(Qt::TabFocusReason);
    settle();
    const std::optional<atspi::Heard> h = press("Return");
    ASSERT_TRUE(pumpUntil([&] { return card->menu() && card->menu()->isVisible(); }));
    settle();
    EXPECT_FALSE(ui::isDestructive(tw::focuswalk::focused()))
        << "the menu opened on " << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString();
    EXPECT_EQ(heardWrong(h), "");
    for (int i = 0; i < 3; ++i) {
        // A key whose press closes a sheet or the menu may lose its release.
        walkinput::key("Return");
        settle();
        listener->drain();
    }
    settle();
    EXPECT_EQ(backend->deletes, 0) << "four Returns deleted the vault";
    EXPECT_EQ(page->cards().size(), 2);
    DockedSidebarController::hideAll(true);
    for (int i = 0; i < 4 && (ui::hasOpenSheet(host.get()) || (card->menu() && card->menu()->isVisible())); ++i) {
        walkinput::key("Escape");
        settle();
    }
}

// Delete Vault opened by keys: its sheet opens on its close button, not on
// Delete, and Return there closes it; Delete's alert opens on Cancel, its
// default, and Return there and Escape each close the alert alone, the
// focus back on the sheet's Delete. The vault's registry entry and folder
// are there after each.
TEST_F(ScreenReader, DeleteVaultsSheetAndAlertOpenOnTheirSafeChoice) {
    auto* page = open<vaults::VaultsView>(BarModule::vaults);
    ASSERT_TRUE(page);
    ASSERT_TRUE(pumpUntil([page] { return page->cards().size() == 2; }));
    vaults::VaultCard* card = page->cards().first();
    const vaults::VaultRecord record = card->record();
    const auto kept = [record] {
        const auto listed = vaults::FileVaultStore(vaults::vaultRegistryURL()).load();
        if (!listed.ok())
            return false;
        bool found = false;
        for (const vaults::VaultRecord& r : listed.value())
            found = found || r.id == record.id;
        return found && QFileInfo(record.bundlePath).isDir();
    };
    // More, then Delete Vault by Down and Return: the sheet, heard on its
    // close button.
    const auto openSheet = [&]() -> vaults::DeleteVaultSheet* {
        card->menuButton()->setFocus(Qt::TabFocusReason);
        settle();
        press("Return");
        if (!pumpUntil([&] { return card->menu() && card->menu()->isVisible(); }))
            return nullptr;
        settle();
        QAbstractButton* deleteRow = card->menuRows().value(card->menuRows().size() - 1);
        for (int i = 0; i < 6 && tw::focuswalk::focused() != deleteRow; ++i)
            press("Down");
        EXPECT_EQ(tw::focuswalk::focused(), deleteRow);
        listener->drain();
        const qint64 mark = listener->mark();
        press("Return");
        if (!pumpUntil([&] { return page->deleteSheet() && page->deleteSheet()->isVisible(); }))
            return nullptr;
        settle();
        const std::optional<atspi::Heard> h = lastFocusedSince(mark);
        EXPECT_EQ(tw::focuswalk::focused(), page->deleteSheet()->closeButton())
            << "the sheet opened on " << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString();
        EXPECT_EQ(heardWrong(h), "");
        return page->deleteSheet();
    };
    vaults::DeleteVaultSheet* sheet = openSheet();
    ASSERT_TRUE(sheet);
    press("Return");
    EXPECT_TRUE(pumpUntil([&] { return !page->deleteSheet(); })) << "Return on the sheet did not close it";
    settle();
    EXPECT_TRUE(kept());

    // Delete's alert.
    sheet = openSheet();
    ASSERT_TRUE(sheet);
    QWidget* remove = sheet->deleteButton();
    safeChoiceHolds(
        remove, [sheet] { return static_cast<QWidget*>(sheet->confirmAlert()); },
        [sheet] { return wayOutOf(sheet->confirmAlert()); },
        kept);
    EXPECT_TRUE(page->deleteSheet() && page->deleteSheet()->isVisible()) << "the sheet went with its alert";
    press("Escape");
    EXPECT_TRUE(pumpUntil([&] { return !page->deleteSheet(); }));
    settle();
    EXPECT_TRUE(kept());
}

namespace {

// Three clipboard records of the sample home's history, and whether all
// three are still there (listed and in their files).
QList<QUuid> writeClipboardHistory() {
    clipboard::ClipboardDiskStore disk;
    QList<QUuid> ids;
    for (const QString& text : {QStringLiteral("Kontonummer"), QStringLiteral("Grüße aus Köln"), QStringLiteral("Termin 9 Uhr")}) {
        const clipboard::ClipboardRecordFile r = cliptest::textRecordAt(text, QDateTime::currentDateTimeUtc());
        if (disk.save(r).saved)
            ids << r.meta.id;
    }
    return ids;
}

bool clipboardHistoryKept(const QList<QUuid>& ids) {
    clipboard::ClipboardDiskStore disk;
    QSet<QUuid> listed;
    for (const clipboard::ClipboardRecordMeta& m : disk.loadIndex())
        listed.insert(m.id);
    for (const QUuid& id : ids)
        if (!listed.contains(id) || !QFileInfo::exists(disk.recordPath(id)))
            return false;
    return !ids.isEmpty();
}

}  // namespace

// Settings' "Erase History…": its alert opens on Cancel, the default;
// Return there and Escape each close the alert alone (the settings window
// stays) and give the focus back to the button; the history is all there.
TEST_F(ScreenReader, SettingsEraseHistoryOpensOnCancel) {
    const QList<QUuid> ids = writeClipboardHistory();
    ASSERT_EQ(ids.size(), 3);
    settings::SettingsServices services;
    // The erase itself, at once, so that one would show here.
    services.clipboard.clearAllExceptFavorites = [] { clipboard::ClipboardHistoryService::clearAllExceptFavorites(); };
    settings::SettingsWindowController controller(services);
    inSettingsWindow(controller, [&] {
        controller.setTab(settings::SettingsTopTab::menu);
        settle();
        auto* menu = qobject_cast<settings::MenuPage*>(controller.page());
        if (!menu) {
            ADD_FAILURE() << "no Menu page";
            return;
        }
        menu->model().setShowClipboard(true);
        settle();
        safeChoiceHolds(
            menu->eraseButton(), [menu] { return static_cast<QWidget*>(menu->openAlert()); },
            [menu] { return wayOutOf(menu->openAlert()); },
            [&] { return clipboardHistoryKept(ids) && controller.window()->isVisible(); });
    });
}

// The menu bar's clipboard history: Clear's alert opens on Cancel, the
// default; Return there and Escape each close the alert alone and give the
// focus back to Clear; the history is all there.
TEST_F(ScreenReader, ClipboardClearOpensOnCancel) {
    const QList<QUuid> ids = writeClipboardHistory();
    ASSERT_EQ(ids.size(), 3);
    clipboard::MemoryPasteboard pasteboard;
    ClipboardHistoryStore store(pasteboard, nullptr, nullptr, ClipboardHistoryStore::inlineRunner());
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* popover = new ClipboardHistoryPopover(store, [] {}, 14, 200, 12);
    layout->addWidget(popover);
    host.resize(900, 520);
    host.move(40, 40);
    host.show();
    host.activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return host.isActiveWindow() && store.allMetas().size() == 3; }));
    settle();
    safeChoiceHolds(
        popover->clearButton(), [] { return static_cast<QWidget*>(shownAlert()); },
        [] { return wayOutOf(shownAlert()); },
        [&] { return clipboardHistoryKept(ids) && store.allMetas().size() == 3; });
}

// The File Shredder's "Permanently Shred Files?" opens on Cancel, Return's
// too; Return there and Escape each close it, the queued file untouched.
TEST_F(ScreenReader, ShreddersConfirmationOpensOnCancel) {
    const QString path = sampleRoot + QStringLiteral("/home/Dokumente/Zeugnis für später.txt");
    const QByteArray bytes(5000, 'z');
    writeFile(path, bytes);
    auto* page = open<ShredderView>(BarModule::fileShredder);
    ASSERT_TRUE(page);
    page->viewModel()->addURLs({QFile::encodeName(path)});
    ASSERT_TRUE(pumpUntil([page] { return page->shredButton()->isVisible() && page->shredButton()->isEnabled(); }));
    settle();
    const auto kept = [&] {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) && f.readAll() == bytes;
    };
    safeChoiceHolds(
        page->shredButton(), [page] { return static_cast<QWidget*>(page->confirmSheet()); },
        [page]() -> QWidget* {
            return page->confirmSheet() ? page->confirmSheet()->findChild<CancelButton*>() : nullptr;
        },
        kept);
    EXPECT_EQ(page->viewModel()->items().size(), 1);
    DockedSidebarController::hideAll(true);
    settle();
}

// Emptying the Trash: the review opens on its rows, not on Delete (which
// is marked as what destroys); Return there ticks, and removes nothing;
// Escape closes the sheet alone and gives the focus back. Every file of
// the Trash is still there.
TEST_F(ScreenReader, EmptyingTheTrashOpensOnItsRowsAndReturnRemovesNothing) {
    using VM = DeletionSheetViewModel;
    QList<VM::DeletionItemInit> items;
    QStringList paths;
    for (const QString& name : QDir(sampleRoot + QStringLiteral("/home/.Trash")).entryList(QDir::Files)) {
        const QString path = sampleRoot + QStringLiteral("/home/.Trash/") + name;
        paths << path;
        items << VM::DeletionItemInit{FileURL::fromLocalFile(path), name, path, QFileInfo(path).size()};
    }
    ASSERT_EQ(paths.size(), 3);
    const auto kept = [&] {
        for (const QString& p : paths)
            if (!QFileInfo::exists(p))
                return false;
        return true;
    };
    // The page's Empty Trash, pressed by Return.
    auto* empty = new QPushButton(QStringLiteral("Empty Trash"), &view());
    empty->show();
    QPointer<QDialog> dialog;
    QObject::connect(empty, &QPushButton::clicked, empty, [&] {
        dialog = DeletionSheetView::present(&view(), VM::create(BarModule::trash, items, false), [&] {
            if (dialog)
                dialog->close();
        }, [](const QList<VM::Item>&) {});
    });
    const auto reviewShown = [&]() -> DeletionSheetView* {
        return dialog && dialog->isVisible() ? dialog->findChild<DeletionSheetView*>() : nullptr;
    };
    empty->setFocus(Qt::TabFocusReason);
    settle();
    listener->drain();
    const qint64 mark = listener->mark();
    press("Return");
    ASSERT_TRUE(pumpUntil([&] { return reviewShown() && tw::focuswalk::focused() == reviewShown()->listView(); }))
        << "the review opened on " << tw::focuswalk::describe(tw::focuswalk::focused()).toStdString();
    DeletionSheetView* sheet = reviewShown();
    EXPECT_TRUE(ui::isDestructive(sheet->actionButton()));
    settle();
    EXPECT_EQ(heardWrong(lastFocusedSince(mark)), "");
    press("Return");
    settle();
    EXPECT_TRUE(reviewShown()) << "Return closed the review";
    EXPECT_EQ(sheet->viewModel().phase(), VM::Phase::review) << "Return started the removal";
    EXPECT_TRUE(kept());
    press("Escape");
    EXPECT_TRUE(pumpUntil([&] { return !reviewShown(); })) << "Escape did not close the review";
    settle();
    EXPECT_TRUE(kept());
    EXPECT_EQ(tw::focuswalk::focused(), empty);
    delete empty;
    settle();
}

// On a 1024 by 600 screen (`--small`), every popover of the main window,
// opened as a person opens it, lies inside the screen's visible frame, as
// the window system and a screen reader are told: among them the cleanup
// history of twelve runs under the Overview, and the film preview of a
// Large & Old row, whose list spans the card from its left edge.
class PopoverFits : public PopoverOpens {};

namespace {

// Where the bus says `widget` is drawn.
QRect toldExtents(QWidget* widget) {
    listener->drain();
    const QString path = atspi::pathOf(QAccessible::queryAccessibleInterface(widget));
    QString sender;
    for (const atspi::Heard& h : listener->focusEvents())
        sender = h.sender;
    const QList<atspi::Listener::Node> nodes = listener->subtree(sender, path, 1);
    return nodes.isEmpty() ? QRect() : nodes.first().extents;
}

QString rectText(const QRect& r) {
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QList<PopoverCase> smallScreenCases() {
    QList<PopoverCase> cases(std::begin(popoverCases), std::end(popoverCases));
    cases.append({"CleanupHistoryOfTwelveRuns", [](PopoverOpens& t) {
                      for (int i = 0; i < 12; ++i) {
                          DeletionHistoryRecord r;
                          r.id = QUuid::createUuid();
                          r.createdAt = referenceSecondsFromDate(QDateTime(QDate(2026, 3, 1 + i), QTime(9, 0), Qt::UTC));
                          r.module = BarModule::junkFiles;
                          r.doneFiles.insert(FileURL::fromLocalFile(QStringLiteral("/home/x/Library/Caches/c%1").arg(i)), 4096 * (i + 1));
                          DeletionHistoryStore::append(r);
                      }
                      DeletionHistoryStore::waitForWrites();
                      return inHub(t, SidebarItem::overview, "sidebar.overview",
                                   [](QWidget* hub) -> QWidget* { return visibleChild<CleanupHistoryBar>(hub); });
                  }});
    cases.append({"FilmPreviewOfALargeAndOldRow", [](PopoverOpens& t) {
                      platform::Defaults::group().set(LargeOldVM::minSizeKey, qint64(1));
                      writeFile(sampleRoot + QStringLiteral("/home/Filme/Urlaub am Meer.mp4"), QByteArray(3 << 20, 'x'));
                      return inModule<LargeOldView>(t, BarModule::largeOldFiles, [](LargeOldView* page) -> QWidget* {
                          LargeOldVM* vm = page->vm();
                          if (vm->stage() == LargeOldVM::Stage::landing) {
                              vm->setRootChoice(TWRootChoice::home());
                              page->startScan();
                              return nullptr;
                          }
                          if (vm->stage() != LargeOldVM::Stage::results || vm->visibleFiles().empty())
                              return nullptr;
                          return visibleChild<ui::results::ResultsListView>(page);
                      });
                  }});
    return cases;
}

}  // namespace

TEST_P(PopoverFits, InsideTheVisibleFrameOfASmallScreen) {
    ASSERT_TRUE(smallScreen) << "run with --small";
    QWidget* opener = GetParam().opener(*this);
    ASSERT_TRUE(opener) << "the control that opens the popover never showed";
    opener->setFocus(Qt::TabFocusReason);
    settle();
    for (int i = 0; i < 60 && tw::focuswalk::focused() != opener; ++i)
        press("Tab");
    ASSERT_EQ(tw::focuswalk::focused(), opener) << "the control that opens the popover is no stop";
    press(GetParam().key);
    ui::Popover* popover = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (popover = shownPopover()) != nullptr; })) << "no popover opened";
    settle();
    const QRect frame = window->screen()->availableGeometry();
    // A window of its own on the screen; drawn in a page's scene, told by
    // where it is drawn (below).
    if (!popover->graphicsProxyWidget())
        EXPECT_TRUE(frame.contains(popover->frameGeometry()))
            << "the popover lies at " << rectText(popover->frameGeometry()).toStdString() << ", outside "
            << rectText(frame).toStdString();
    const QRect told = toldExtents(popover);
    EXPECT_FALSE(told.isEmpty());
    EXPECT_TRUE(frame.contains(told)) << "a screen reader is told the popover lies at " << rectText(told).toStdString();
    // A popover of a control on a page drawn at a scale is drawn in that
    // page's view: none of it is cut off by the view's edges.
    if (QGraphicsProxyWidget* proxy = popover->graphicsProxyWidget();
        proxy && proxy->scene() && !proxy->scene()->views().isEmpty()) {
        const QGraphicsView* view = proxy->scene()->views().first();
        const QRect shown(view->viewport()->mapToGlobal(QPoint(0, 0)), view->viewport()->size());
        EXPECT_TRUE(shown.adjusted(-1, -1, 1, 1).contains(told))
            << "the popover is drawn at " << rectText(told).toStdString() << ", cut by its page's view at "
            << rectText(shown).toStdString();
    }
    // What it holds can be reached: all of it shown, or scrolled to.
    QWidget* content = popover->content();
    if (auto* area = popover->findChild<QAbstractScrollArea*>(); area && content->height() > area->viewport()->height())
        EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    walkinput::key("Escape");
    EXPECT_TRUE(pumpUntil([] { return shownPopover() == nullptr; }));
    DockedSidebarController::hideAll(true);
    settle();
}

INSTANTIATE_TEST_SUITE_P(, PopoverFits, ::testing::ValuesIn(smallScreenCases()),
                         [](const ::testing::TestParamInfo<PopoverCase>& info) { return std::string(info.param.name); });

// On a 1024 by 600 screen, the windows of the main window's own (Settings,
// About, an update check's answer) lie inside the visible frame, their
// window manager's frame and all, and are told so to a screen reader.
class WindowFits : public ScreenReader, public ::testing::WithParamInterface<std::pair<const char*, std::function<void(ContentView&)>>> {};

TEST_P(WindowFits, InsideTheVisibleFrameOfASmallScreen) {
    ASSERT_TRUE(smallScreen) << "run with --small";
    const QRect frame = window->screen()->availableGeometry();
    QSet<QWidget*> before;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible())
            before.insert(w);
    QString seen;
    QRect framed, told;
    // The window may run a loop of its own: it is looked at, then closed,
    // from inside that loop, once the window manager has done with it:
    // framed, placed, then shown. A window framed but not yet placed may
    // lie for a moment at the screen's corner, where no person sees it;
    // it is shown only once it has its place.
    QString lastState;
    QTimer look;
    look.setInterval(20);
    QObject::connect(&look, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (before.contains(w) || !w->isVisible() || w->windowType() == Qt::ToolTip || w->graphicsProxyWidget())
                continue;
            const bool shown = w->windowHandle() && w->windowHandle()->isExposed();
            lastState = QStringLiteral("%1 at %2, framed at %3, %4")
                            .arg(QString::fromLatin1(w->metaObject()->className()), rectText(w->geometry()),
                                 rectText(w->frameGeometry()), shown ? QStringLiteral("shown") : QStringLiteral("not shown"));
            if (w->frameGeometry() == w->geometry() || !shown)
                continue;
            look.stop();
            seen = QString::fromLatin1(w->metaObject()->className());
            framed = w->frameGeometry();
            told = toldExtents(w);
            if (auto* d = qobject_cast<QDialog*>(w))
                d->reject();
            else
                w->close();
            return;
        }
    });
    look.start();
    GetParam().second(view());
    ASSERT_TRUE(pumpUntil([&] { return !seen.isEmpty(); }))
        << "no window was framed and shown; last seen: " << (lastState.isEmpty() ? "none" : lastState.toStdString());
    EXPECT_TRUE(frame.contains(framed)) << seen.toStdString() << " lies at " << rectText(framed).toStdString()
                                        << " with its frame, outside " << rectText(frame).toStdString();
    EXPECT_TRUE(!told.isEmpty() && frame.contains(told))
        << "a screen reader is told " << seen.toStdString() << " lies at " << rectText(told).toStdString();
    settle();
}

INSTANTIATE_TEST_SUITE_P(
    , WindowFits,
    ::testing::Values(std::pair<const char*, std::function<void(ContentView&)>>{"Settings", [](ContentView& v) { v.handleOpenSettings(true); }},
                      std::pair<const char*, std::function<void(ContentView&)>>{"About", [](ContentView& v) { v.handleOpenAbout(true); }},
                      std::pair<const char*, std::function<void(ContentView&)>>{
                          "UpdateCheckAnswer",
                          [](ContentView&) {
                              OwnUpdateCheck check;
                              check.outcome = OwnUpdateCheck::Outcome::failed;
                              check.error = QStringLiteral("The feed could not be read.");
                              presentOwnUpdateCheck(check, QStringLiteral("1.0"));
                          }}),
    [](const auto& info) { return std::string(info.param.first); });

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        smallScreen = smallScreen || qstrcmp(argv[i], "--small") == 0;
    if (!qEnvironmentVariableIsSet("TW_SCREEN_READER")) {
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        return owndesktop::runOnOwnDesktop(argc, argv,
                                           {QStringLiteral("[screen-reader]"),
                                            smallScreen ? QStringLiteral("1024x600x24") : QStringLiteral("1440x900x24"),
                                            QStringLiteral("TW_SCREEN_READER"), arguments, 280000});
    }
    // A home and a system of the run's own, the desktop's folders in them.
    QTemporaryDir root;
    sampleRoot = root.path();
    const QString home = root.path() + QStringLiteral("/home");
    qputenv("HOME", QFile::encodeName(home));
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(name, QFile::encodeName(root.path() + QStringLiteral("/xdg/") + QString::fromLatin1(name).toLower()));
    qputenv("XDG_CONFIG_DIRS", "/etc/xdg");
    qputenv("XDG_DATA_DIRS", "/usr/local/share:/usr/share");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setCursorFlashTime(0);
    platform::Roots::setHome(home);
    platform::Roots::setSystemRoot(root.path() + QStringLiteral("/system"));
    if (!makeSample(home)) {
        std::printf("[screen-reader] FAIL: the sample vaults could not be written\n");
        return 1;
    }
    installBundledSymbols();
    std::string noInput;
    if (!walkinput::open(&noInput)) {
        std::printf("[screen-reader] FAIL: %s\n", noInput.c_str());
        return 1;
    }
    atspi::Listener ears;
    QString why;
    if (!ears.start(&why)) {
        std::printf("[screen-reader] FAIL: %s\n", qPrintable(why));
        return 1;
    }
    if (!pumpUntil([] { return QAccessible::isActive(); })) {
        std::printf("[screen-reader] FAIL: Qt's accessibility bridge did not switch on (at-spi2-core installed?)\n");
        return 1;
    }
    listener = &ears;
    keyledger::install();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
