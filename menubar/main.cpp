#include <QApplication>

#include "platform/Roots.h"

int main(int argc, char** argv) {
    platform::AppIdentity::setBundleIdentifier(QStringLiteral("com.quelvo.Tarnwick.Menubar"));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return app.exec();
}
