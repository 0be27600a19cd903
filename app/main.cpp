#include <QApplication>
#include <QListWidget>

#include "platform/Roots.h"

int main(int argc, char** argv) {
    platform::AppIdentity::setBundleIdentifier(QStringLiteral("com.quelvo.Tarnwick"));
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QListWidget w;
    w.addItems({"Overview", "Cleanup", "Optimize", "Privacy", "Applications", "Files"});
    w.setWindowTitle(QStringLiteral("Tarnwick"));
    w.show();
    return app.exec();
}
