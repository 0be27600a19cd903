// Renders the shell's screens to PNG files for review.
//   tw_shell_screens <outdir>      the main window (each section, a request
//                                  shown) and the menu-bar menu
//   tw_shell_screens root <file>   the whole screen of the current display
#include "app/shell/CommandCenter.h"
#include "app/window/SectionsWindow.h"
#include "menubar/MainAppLauncher.h"
#include "menubar/MenubarApplication.h"
#include "platform/Workspace.h"

#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QScreen>
#include <QTimer>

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

    CommandCenter commands;
    SectionsWindow window(commands);
    window.resize(1040, 640);
    window.show();
    const QStringList names{"overview", "cleanup", "optimize", "privacy", "applications", "files"};
    for (int i = 0; i < names.size(); ++i) {
        window.selectSection(i);
        QCoreApplication::processEvents();
        window.grab().save(out.filePath(QStringLiteral("window-%1.png").arg(names[i])));
    }
    commands.setPendingOpenModule(BarModule::duplicateFinder);
    QCoreApplication::processEvents();
    window.grab().save(out.filePath(QStringLiteral("window-request.png")));

    platform::FakeWorkspace workspace;
    MainAppLauncher launcher(&workspace);
    MenubarApplication shell(launcher);
    shell.menu()->adjustSize();
    shell.menu()->grab().save(out.filePath(QStringLiteral("menubar-menu.png")));
    if (QMenu* modules = shell.menu()->findChild<QMenu*>(QStringLiteral("modulesMenu"))) {
        modules->adjustSize();
        modules->grab().save(out.filePath(QStringLiteral("menubar-modules.png")));
    }
    std::printf("%s\n", qPrintable(out.absolutePath()));
    return 0;
}
