// Renders the menu-bar application's menu to PNG files for review.
//   tw_shell_screens <outdir>      the menu-bar menu and its tray icon
//   tw_shell_screens root <file>   the whole screen of the current display
#include "menubar/MainAppLauncher.h"
#include "menubar/MenubarApplication.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QPainter>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() == 3 && args[1] == QLatin1String("root")) {
        const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0);
        return shot.save(args[2]) ? 0 : 1;
    }
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tw_shell_screens <outdir> | root <file>\n");
        return 64;
    }
    const QDir out(args[1]);
    QDir().mkpath(out.path());

    platform::FakeWorkspace workspace;
    MainAppLauncher launcher(&workspace);
    MenubarApplication shell(launcher);
    shell.menu()->adjustSize();
    shell.menu()->grab().save(out.filePath(QStringLiteral("menubar-menu.png")));
    if (QMenu* modules = shell.menu()->findChild<QMenu*>(QStringLiteral("modulesMenu"))) {
        modules->adjustSize();
        modules->grab().save(out.filePath(QStringLiteral("menubar-modules.png")));
    }
    // The tray icon on a light and on a dark panel.
    QImage panels(2 * 48, 48, QImage::Format_ARGB32);
    {
        QPainter p(&panels);
        p.fillRect(0, 0, 48, 48, QColor(0xf2, 0xf2, 0xf2));
        p.fillRect(48, 0, 48, 48, QColor(0x24, 0x24, 0x24));
        const QIcon icon = MenubarApplication::statusIcon();
        p.drawPixmap(8, 8, icon.pixmap(32, 32));
        p.drawPixmap(56, 8, icon.pixmap(32, 32));
    }
    panels.save(out.filePath(QStringLiteral("menubar-tray-icon.png")));
    std::printf("%s\n", qPrintable(out.absolutePath()));
    return 0;
}
