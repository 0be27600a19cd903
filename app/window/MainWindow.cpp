#include "app/window/MainWindow.h"

#include "pages/ModulePresenters.h"

#include "app/shell/AuxiliaryWindows.h"
#include "app/shell/UpdateCenterStandIn.h"
#include "assets/icons/Icons.h"
#include "platform/Workspace.h"
#include "ui/ScreenFit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QScreen>
#include <QShowEvent>
#include <QStyle>
#include <QWindow>

#include <algorithm>
#include <utility>

MainWindow::MainWindow(ContentView::Services services, QWidget* parent)
    : QMainWindow(parent), content_(new ContentView(services, this)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowIdentifier(this, QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Tarnwick"));
    setCentralWidget(content_);
    buildMenus();
    // The window fits the screen by its own rules (fitToScreen); every other
    // window of the application is kept inside the screen's visible frame.
    setProperty("tw.placesItself", true);
    ui::keepEveryWindowOnScreen(qApp);
}

MainWindow::MainWindow(QWidget* parent) : MainWindow(ContentView::Services(), parent) {}

void MainWindow::buildMenus() {
    auto open = [](const QString& path) {
        return [path] { platform::Workspace::shared().openURL(makerURL(path)); };
    };
    auto icon = [](const char* symbol) { return tw::icons::symbolIcon(QString::fromLatin1(symbol)); };

    // The menu bar reads its overflow button's icon, a PNG of Qt's own, as it
    // is made; Qt's first image read opens every image-format plugin it finds,
    // and the libraries behind them, before trying its built-in PNG reader.
    // Made while no plugin folder is listed, the bar reads that PNG with the
    // built-in reader, and the plugins open on the first picture that needs
    // one, after the window's first frame. Only a loader made meanwhile starts
    // without plugins, and listing the folders again adds them to it.
    if (!menuWidget()) {
        const QStringList pluginFolders = QCoreApplication::libraryPaths();
        QCoreApplication::setLibraryPaths({});
        setMenuBar(new QMenuBar(this));
        QCoreApplication::setLibraryPaths(pluginFolders);
    }

    QMenu* app = menuBar()->addMenu(QStringLiteral("&Tarnwick"));
    app->addAction(icon("info.circle"), QStringLiteral("About Tarnwick"), this,
                   [] { AuxiliaryWindows::shared().showAbout(); });
    app->addSeparator();
    QAction* settings = app->addAction(icon("gearshape"), QStringLiteral("Settings…"), this,
                                       [] { AuxiliaryWindows::shared().showSettings(); });
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    settings->setMenuRole(QAction::NoRole);
    app->addSeparator();
    app->addAction(icon("doc.text"), QStringLiteral("Terms of Service"), this, open(QStringLiteral("/terms-of-use/")));
    app->addAction(icon("hand.raised"), QStringLiteral("Privacy Policy"), this,
                   open(QStringLiteral("/privacy-policy/")));
    app->addSeparator();
    QAction* check = app->addAction(icon("arrow.triangle.2.circlepath"), QStringLiteral("Check for Updates…"), this,
                                    [] { UpdateCenterStandIn::shared().checkForUpdates(); });
    check->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_U));
    app->addSeparator();
    QAction* quit = app->addAction(QStringLiteral("Quit Tarnwick"), qApp, &QApplication::quit, Qt::QueuedConnection);
    quit->setShortcut(QKeySequence::Quit);

    QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
    QAction* close = file->addAction(icon("xmark"), QStringLiteral("Close"), this, [] {
        if (QWidget* key = QApplication::activeWindow())
            key->close();
    });
    close->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("Tarnwick Help"), this, open(QStringLiteral("/Tarnwick/")));
    help->addAction(QStringLiteral("Contact Support"), this, open(QStringLiteral("/contact-us/")));
    help->addSeparator();
    help->addAction(QStringLiteral("Visit Quelvo Website"), this, open(QStringLiteral("/")));
}

void MainWindow::showEvent(QShowEvent* event) {
    // Before the first show reaches the screen: the size and place it opens at.
    if (!event->spontaneous() && !shown_) {
        shown_ = true;
        fitToScreen(true);
        connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen* to) {
            watchScreenArea(to);
            refitToScreen();
        });
        watchScreenArea(screen());
    }
    QMainWindow::showEvent(event);
}

bool MainWindow::event(QEvent* event) {
    const bool done = QMainWindow::event(event);
    // The frame the window manager adds is known once it has framed the
    // window, which reaches the window as a move or a resize.
    const QEvent::Type t = event->type();
    if (waitingForFrame_ && !fitting_ && (t == QEvent::Move || t == QEvent::Resize || t == QEvent::WindowActivate))
        fitToScreen();
    return done;
}

void MainWindow::watchScreenArea(QScreen* on) {
    disconnect(screenArea_);
    if (on)
        screenArea_ = connect(on, &QScreen::availableGeometryChanged, this, &MainWindow::refitToScreen);
}

void MainWindow::refitToScreen() {
    if (fitting_)
        return;
    screenChanged_ = true;
    fitToScreen();
}

void MainWindow::fitToScreen(bool opening) {
    QScreen* on = screen();
    if (!on)
        return;
    fitting_ = true;
    const QRect area = on->availableGeometry();
    const QRect outer = frameGeometry(), inner = geometry();
    QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
                   outer.bottom() - inner.bottom());
    const bool framed = isVisible() && !frame.isNull();
    const bool moved = std::exchange(screenChanged_, false);
    if (!opening && !framed && !moved) {
        fitting_ = false;
        return;  // nothing learnt since the opening
    }
    if (!framed)  // room for a title bar of this style until the real frame is known
        frame = QMargins(0, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this), 0, 0);
    const int menu = menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height();
    const QSize room = area.size().shrunkBy(frame).expandedTo(QSize(1, 1 + menu));
    content_->setSmallestSize(designSize.boundedTo(room - QSize(0, menu)));
    // The window's own minimum follows before it is resized.
    layout()->activate();

    if (opening && !testAttribute(Qt::WA_Resized)) {
        resize((designSize + QSize(0, menu)).boundedTo(room));
        ownSize_ = true;
    } else if ((ownSize_ || moved) && (width() > room.width() || height() > room.height())) {
        resize(size().boundedTo(room));
    }
    QRect placed(outer.topLeft(), size().grownBy(frame));
    if (opening && !testAttribute(Qt::WA_Moved)) {
        placed.moveCenter(area.center());
        ownPlace_ = true;
    }
    if (ownPlace_ || ownSize_ || moved) {
        // Moved into the visible frame; a window the screen cannot hold keeps
        // its title bar inside.
        placed.moveTopLeft(ui::fitInside(placed, area).topLeft());
        if (placed.topLeft() != outer.topLeft() || opening)
            move(placed.topLeft());
    }
    // Once framed, a window of the fit's own size fits; one asked for at a
    // size the screen cannot hold is left so.
    waitingForFrame_ = (ownSize_ || ownPlace_) && (!framed || (ownSize_ && !area.contains(frameGeometry())));
    fitting_ = false;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}
