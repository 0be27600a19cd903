// Renders the menu-bar application's panel pieces to PNG files for review.
//   tw_shell_screens <outdir>      the panel, the gear menu, the clipboard card
//                                  in its states, and the tray icon
//   tw_shell_screens root <file>   the whole screen of the current display
// TW_SCREENS_FONT_PT sets the application font size (11 pt pictures).
#include "app/shell/AppSymbols.h"
#include "features/clipboard/ClipboardHistoryPopover.h"
#include "menubar/MainAppLauncher.h"
#include "menubar/MenubarWiring.h"
#include "menubar/inbox/AppIconCache.h"
#include "menubar/inbox/UninstallInboxVM.h"
#include "menubar/shell/ClipboardCard.h"
#include "menubar/shell/GearMenu.h"
#include "menubar/shell/MenubarAppDelegate.h"
#include "menubar/shell/MenubarPanel.h"
#include "menubar/shell/StatusIcon.h"
#include "modules/clipboard/ClipboardRecorder.h"
#include "modules/clipboard/Pasteboard.h"
#include "platform/Workspace.h"
#include "system/PollingControl.h"
#include "tests/common/OwnChannel.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QTest>

#include <cstdio>

namespace {

// Feeds the card from plain fields that main() sets between pictures. The two setters do nothing,
// so no picture can alter the state the next one starts from. Writing a field announces nothing;
// whoever changes one while a card is alive must emit changed() itself.
class PictureSource final : public ClipboardCardSource {
public:
    bool recording = false;
    Kind kind = Kind::empty;
    QString title, detail;
    QImage image;
    bool isRecording() const override { return recording; }
    QString retentionTitle() const override { return retentionTitles().first(); }
    Kind currentKind() const override { return kind; }
    QString currentTitle() const override { return title; }
    QString currentDetail() const override { return detail; }
    QImage currentImage() const override { return image; }
    int entryCount() const override { return 0; }
    void enableRecording(const QString&) override {}
    void setRecording(bool) override {}
    // The parent owns the label, and the close callback is ignored.
    QWidget* makeHistoryView(std::function<void()>, QWidget* parent) override { return new QLabel("history", parent); }
};

// A status item with no real tray behind it: it drops the images it is given and reports a fixed
// place for the panel to open under.
class CornerButton final : public StatusItemButton {
public:
    void setImage(const QImage&) override {}
    QImage image() const override { return {}; }
    QRect anchorRect() const override {
        const QRect g = QGuiApplication::primaryScreen()->geometry();
        // QRect::right() is left + width - 1, so on a screen 1920 wide starting at 0 the item
        // begins at x = 1919 - 260 = 1659, flush with the top edge.
        return QRect(g.right() - 260, g.top(), 22, 22);
    }
};

// grab() renders the widget and its children directly, so windows lying over it do not appear in
// the picture.
void save(QWidget* w, const QDir& out, const QString& name) {
    w->grab().save(out.filePath(name));
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tw::test::useOwnNotificationChannel();
    // An unset or empty variable keeps the default font. This has to come before the first widget,
    // because the card heights below are taken from size hints that depend on the font.
    if (const QByteArray pt = qgetenv("TW_SCREENS_FONT_PT"); !pt.isEmpty()) {
        QFont f = QApplication::font();
        f.setPointSizeF(pt.toDouble());
        QApplication::setFont(f);
    }
    installBundledSymbols();
    const QStringList args = QCoreApplication::arguments();
    // Leaves before any card or panel is built, so the shot holds just what the screen already
    // showed. The exit code tells whether the file was written.
    if (args.size() == 3 && args[1] == QLatin1String("root")) {
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        return shot.save(args[2]) ? 0 : 1;
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tw_shell_screens <outdir> | root <file>\n");
        return 64;
    }
    const QDir out(args[1]);
    // QPixmap::save() creates no folders, so the directory must exist before the first picture.
    // mkpath() also makes missing parents and accepts a folder that is already there.
    QDir().mkpath(out.path());

    // The delegate is given pointers to these three, so they are declared before it and destroyed
    // after it.
    platform::FakeWorkspace workspace;
    PollingControlStandIn polling;
    MainAppLauncher launcher(&workspace);

    // The clipboard card in its states, at the panel's inner width.
    PictureSource source;
    // Builds a new view for each picture from whatever the source holds at the call. The view is
    // gone when the lambda returns, so the fields can be changed between calls without a signal.
    const auto card = [&](const QString& name) {
        ClipboardCardView view(source);
        view.resize(438, view.sizeHint().height());
        view.show();
        (void)QTest::qWaitForWindowExposed(&view);
        // Qt signals are public, so the change can be announced from out here; the exposed view
        // then reads the source again before it is grabbed.
        emit source.changed();
        save(&view, out, name);
    };
    // The source still has its defaults here, not recording and of kind empty, which gives the row
    // with the enable control.
    card(QStringLiteral("clipboard-card-off.png"));
    source.recording = true;
    source.title = QStringLiteral("2 Files");
    // One name per line, as the source delivers them; the card joins them with a comma, giving
    // "Grüße.txt, bericht-2026.pdf".
    source.detail = QStringLiteral("Grüße.txt\nbericht-2026.pdf");
    source.kind = ClipboardCardSource::Kind::files;
    card(QStringLiteral("clipboard-card-files.png"));
    source.kind = ClipboardCardSource::Kind::text;
    source.title = QStringLiteral("Text");
    source.detail = QStringLiteral("Ein ziemlich langer Ausschnitt aus der Zwischenablage, der über zwei Zeilen "
                                   "hinausgeht und deshalb am Ende mit Auslassungspunkten abgeschnitten wird.");
    card(QStringLiteral("clipboard-card-text.png"));

    // The panel with its real content, placed under a status item near the
    // top-right corner.
    MenubarAppDelegate::Services services;
    services.workspace = &workspace;
    services.polling = &polling;
    services.launcher = &launcher;
    // The parent passed in takes ownership of the button, so the returned pointer must not be
    // deleted by hand.
    services.makeStatusItem = [](QObject* parent) {
        auto* b = new CornerButton;
        b->setParent(parent);
        return b;
    };
    services.loadOverview = [](OverviewViewModel&) {};
    services.exportPanelOnBus = false;
    // Run with HOME pointing at a scratch folder: the recording switch is written.
    clipboard::MemoryPasteboard pasteboard;
    // The text is on the pasteboard before recording is switched on, and recording is on before
    // the panel opens, so that the panel's card has a clip to show instead of the enable control.
    pasteboard.setText(QStringLiteral("Grüße aus Köln: ein Ausschnitt aus der Zwischenablage, lang genug für zwei "
                                      "Zeilen und ein Ende mit Auslassungspunkten im Panel."));
    services.pasteboard = &pasteboard;
    MenubarAppDelegate delegate(services);
    UninstallInboxVM inbox;
    MenubarWiring::Services wiring;
    // Passed by address: the entries set on this same object further down are the ones the inbox
    // picture shows.
    wiring.inbox = &inbox;
    wiring.environment.launcher = &launcher;
    wiring.environment.workspace = &workspace;
    MenubarWiring::install(delegate, wiring);
    delegate.applicationDidFinishLaunching();
    delegate.clipboardRecorder()->setRecording(true);
    delegate.togglePanel();
    // Fetched once the panel is open and used for all later pictures, so the panel has to stay
    // open until the history has been saved.
    MenubarPopoverPanel* panel = delegate.panelController()->panel();
    (void)QTest::qWaitForWindowExposed(panel);
    QTest::qWait(400);  // the content slides and fades in
    save(panel, out, QStringLiteral("menubar-panel.png"));

    auto* gear = panel->findChild<GearMenuButton*>();
    if (gear) {
        gear->showMenu();
        QMenu* menu = gear->currentMenu();
        (void)QTest::qWaitForWindowExposed(menu);
        // Index 3 is "Settings", since the separator after "Feedback" counts as an action too.
        // value() yields null when the index is out of range, which leaves no row highlighted
        // instead of crashing.
        menu->setActiveAction(menu->actions().value(3));
        QTest::qWait(50);
        save(menu, out, QStringLiteral("menubar-gear-menu.png"));
        if (args.contains(QStringLiteral("--keep-open")) || qEnvironmentVariableIsSet("TW_SCREENS_ROOT")) {
            // Taken while the menu is still open, so the menu and the panel appear together.
            // TW_SCREENS_ROOT merely has to be set; an empty value counts.
            const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
            shot.save(out.filePath(QStringLiteral("menubar-screen.png")));
        }
        menu->close();
    }

    // The inbox of removed applications, with a name long enough to wrap.
    QList<PendingApp> removed;
    const QStringList names = {QStringLiteral("Tidepool.app"), QStringLiteral("Grüße Kalender Pro Edition.app"),
                               QStringLiteral("Köln Karten.app"), QStringLiteral("Notizen.app")};
    for (int i = 0; i < names.size(); ++i) {
        // Hides the QApplication of the same name inside the loop.
        PendingApp app;
        app.id = names[i].toLower();
        app.name = names[i];
        app.referenceURL = QStringLiteral("/Applications/") + names[i];
        // Each entry is a second older than the one before, from "Tidepool.app" at 0 to
        // "Notizen.app" at 3 seconds ago, so the times are distinct and run in list order.
        app.ts = QDateTime::currentDateTimeUtc().addSecs(-i);
        app.icon = AppIconCache::placeholderIcon(128);
        removed << app;
    }
    // The list is filled before the route changes, so the page has its rows when the panel is
    // asked for its new size.
    inbox.setPending(removed);
    delegate.router().setRoute(PanelRouter::Route::uninstallInbox);
    delegate.panelNeedsResize();
    QTest::qWait(400);
    save(panel, out, QStringLiteral("menubar-inbox.png"));
    // The clipboard card is looked up in the panel next, so the overview has to be back and
    // settled first.
    delegate.router().setRoute(PanelRouter::Route::overview);
    QTest::qWait(100);

    // The clipboard history under the card.
    if (auto* cardView = panel->findChild<ClipboardCardView*>()) {
        cardView->cardClicked();
        // The window is saved only if it really holds the history view; with no window the picture
        // is skipped.
        if (QWidget* top = cardView->historyWindow(); top && top->findChild<ClipboardHistoryPopover*>()) {
            (void)QTest::qWaitForWindowExposed(top);
            QTest::qWait(50);
            save(top, out, QStringLiteral("menubar-clipboard-history.png"));
            top->close();
        }
    }


    // The tray icon on a light and on a dark panel, each tinted for its palette.
    const QImage glyph = StatusIconArtwork::image(QStringLiteral("MenubarIcon"));
    // Two 48-pixel squares and seven 40-pixel columns make 376 by 48. The row starts at x = 100,
    // so a seventh icon sits at 340 and ends at 364; an eighth would start at 380, outside the
    // image. More frames need a wider image.
    QImage trays(2 * 48 + 7 * 40, 48, QImage::Format_ARGB32);
    {
        // The painter lives in its own block because it must be finished before the image is
        // saved. The two fills cover the full width, which matters as a new QImage starts with
        // undefined pixels.
        QPainter p(&trays);
        p.fillRect(0, 0, 48, 48, QColor(0xf2, 0xf2, 0xf2));
        p.fillRect(48, 0, trays.width() - 48, 48, QColor(0x24, 0x24, 0x24));
        // A 32-pixel icon centred in its 48-pixel square: 8 + 32 + 8. The dark one starts at 48 +
        // 8 = 56.
        p.drawPixmap(8, 8, StatusIconArtwork::tinted(glyph, QColor(0x1d, 0x1d, 0x1f), QColor(0xec, 0xec, 0xec)).pixmap(32, 32));
        p.drawPixmap(56, 8, StatusIconArtwork::tinted(glyph, QColor(0xf5, 0xf5, 0xf7), QColor(0x2a, 0x2a, 0x2c)).pixmap(32, 32));
        // The roll, frame by frame, then the resting icon again.
        QStringList names = StatusBarIconController::frameNames();
        names << QStringLiteral("MenubarIcon");
        int x = 100;
        for (const QString& name : names) {
            p.drawPixmap(x, 12, StatusIconArtwork::tinted(StatusIconArtwork::image(name), Qt::white, QColor(0x2a, 0x2a, 0x2c)).pixmap(24, 24));
            x += 40;
        }
    }
    trays.save(out.filePath(QStringLiteral("menubar-tray-icon.png")));
    std::printf("%s\n", qPrintable(out.absolutePath()));
    return 0;
}
