#include "app/window/MainWindow.h"

#include "pages/ModulePresenters.h"

#include "app/shell/AuxiliaryWindows.h"
#include "app/shell/UpdateCenterStandIn.h"
#include "assets/icons/Icons.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>

MainWindow::MainWindow(ContentView::Services services, QWidget* parent)
    : QMainWindow(parent), content_(new ContentView(services, this)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowIdentifier(this, QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Tarnwick"));
    setCentralWidget(content_);
    buildMenus();
}

MainWindow::MainWindow(QWidget* parent) : MainWindow(ContentView::Services(), parent) {}

void MainWindow::buildMenus() {
    auto open = [](const QString& path) {
        return [path] { platform::Workspace::shared().openURL(makerURL(path)); };
    };
    auto icon = [](const char* symbol) { return tw::icons::symbolIcon(QString::fromLatin1(symbol)); };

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

void MainWindow::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted())
        emit closed();
}
