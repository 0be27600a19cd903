/*
 * Builds the tray icon with its menu and turns a chosen entry into a call on the launcher, which
 * talks to the main application. The constructor builds the whole menu first, so it exists even
 * where no tray icon can be made. The launch step then registers the bundle identifier, looks for
 * a system tray and creates the status item, in that order. Quit is the one entry that bypasses
 * the launcher and ends this process.
 */
#include "menubar/MenubarApplication.h"

#include "modules/BarModule.h"
#include "assets/icons/Icons.h"
#include "menubar/MainAppLauncher.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

#include <cstdio>

MenubarApplication::MenubarApplication(MainAppLauncher& launcher, QObject* parent)
    : QObject(parent), launcher_(launcher) {
    buildMenu();
}

MenubarApplication::~MenubarApplication() = default;

bool MenubarApplication::applicationDidFinishLaunching() {
    const auto registration = platform::Workspace::shared().registerApplication(bundleIdentifier, [this] {
        // tray_ is null until the status item is made below, and stays null without a system tray,
        // so it is tested before a message is shown.
        if (tray_ && tray_->isVisible())
            tray_->showMessage(QStringLiteral("Tarnwick"), QStringLiteral("Tarnwick is already in the menu bar."));
    });
    if (registration == platform::ApplicationRegistration::Secondary) {
        std::fprintf(stderr, "[Menubar] another instance runs: quitting\n");
        return false;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "[Menubar] no system tray: running without a status item\n");
        return true;
    }
    tray_ = new QSystemTrayIcon(statusIcon(), this);
    tray_->setToolTip(QStringLiteral("Tarnwick"));
    // The tray icon does not take ownership of the menu; menu_ keeps it.
    tray_->setContextMenu(menu_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // The context click already opens the menu through setContextMenu; this adds the plain
        // click.
        if (reason == QSystemTrayIcon::Trigger)
            menu_->popup(QCursor::pos());
    });
    tray_->show();
    return true;
}

QIcon MenubarApplication::statusIcon() {
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64}) {
        QPixmap pm(side, side);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        // A 1-pixel pen is centred on its path. Inset by half a pixel, the path for side 16 runs
        // from 0.5 to 15.5 and the rim fills 0 to 16 without being cut off.
        const QRectF badge = QRectF(0, 0, side, side).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(QColor(255, 255, 255, 150), 1));
        p.setBrush(QColor(0x3a, 0x3a, 0x3c));
        p.drawRoundedRect(badge, side * 0.22, side * 0.22);
        // For side 16 this is 10.56, rounded to 11, and the glyph starts at (16 - 11) / 2 = 2.
        const int inner = qRound(side * 0.66);
        const QPixmap glyph =
            tw::icons::symbolPixmap(QStringLiteral("MenubarIcon"), QSize(inner, inner), QColor(Qt::white));
        p.drawPixmap((side - inner) / 2, (side - inner) / 2, glyph);
        // The painter must let go of the pixmap before the icon takes it.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

void MenubarApplication::buildMenu() {
    menu_ = std::make_unique<QMenu>();
    menu_->setObjectName(QStringLiteral("menubarMenu"));

    QAction* open = menu_->addAction(tw::icons::symbolIcon(QStringLiteral("TarnwickLogo")),
                                     QStringLiteral("Open Tarnwick"));
    // With the launcher as context object, the connection ends when the launcher is destroyed, so
    // the lambda cannot call through a dead reference.
    connect(open, &QAction::triggered, &launcher_, [this] { launcher_.openMainApp(); });
    menu_->addSeparator();

    QMenu* modules = menu_->addMenu(tw::icons::symbolIcon(QStringLiteral("square.grid.2x2")),
                                    QStringLiteral("Open Module"));
    modules->setObjectName(QStringLiteral("modulesMenu"));
    for (BarModule module : BarModule::allCases()) {
        // "&" would mark a mnemonic ("Large & Old Files Finder").
        QString text = module.title();
        text.replace(QLatin1Char('&'), QStringLiteral("&&"));
        QAction* a = modules->addAction(tw::icons::symbolIcon(module.symbolName()), text);
        a->setData(module.rawValue());
        connect(a, &QAction::triggered, &launcher_, [this, module] { launcher_.openModule(module); });
    }
    QAction* scan = menu_->addAction(tw::icons::symbolIcon(QStringLiteral("bin.xmark")),
                                     QStringLiteral("Scan Leftovers"));
    connect(scan, &QAction::triggered, &launcher_, [this] { launcher_.requestScanLeftovers(); });
    menu_->addSeparator();
    QAction* settings = menu_->addAction(tw::icons::symbolIcon(QStringLiteral("gearshape")),
                                         QStringLiteral("Settings…"));
    connect(settings, &QAction::triggered, &launcher_, [this] { launcher_.openSettings(); });
    QAction* about = menu_->addAction(tw::icons::symbolIcon(QStringLiteral("info.circle")),
                                      QStringLiteral("About Tarnwick"));
    connect(about, &QAction::triggered, &launcher_, [this] { launcher_.openAbout(); });
    menu_->addSeparator();
    QAction* quit = menu_->addAction(tw::icons::symbolIcon(QStringLiteral("xmark")), QStringLiteral("Quit"));
    // Queued, so that the quit runs from the event loop after the menu has finished handling the
    // click.
    connect(quit, &QAction::triggered, qApp, &QApplication::quit, Qt::QueuedConnection);
}
