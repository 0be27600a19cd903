// The references of the start-up benchmark: an empty main window of the size
// the main app opens at, shown the same way and timed by the same probe
// (`bench_empty_window WIDTH HEIGHT`), and a program that takes a name on the
// session bus as soon as it can (`bench_empty_window --bus NAME`).
#include "ui/FirstFrameProbe.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QMainWindow>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--bus") == 0) {
        QDBusConnection bus = QDBusConnection::sessionBus();
        if (!bus.isConnected() || !bus.interface()->registerService(QString::fromLocal8Bit(argv[2])).isValid())
            return 1;
        return app.exec();
    }
    QMainWindow window;
    const int width = argc > 2 ? std::atoi(argv[1]) : 1000;
    const int height = argc > 2 ? std::atoi(argv[2]) : 680;
    window.resize(width, height);
    ui::reportFirstFrame(&window);
    window.show();
    return app.exec();
}
