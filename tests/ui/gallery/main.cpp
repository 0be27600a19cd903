// Renders every registered gallery page, light and dark, to
// <output>/<page>-light.png and <output>/<page>-dark.png.
#include "tests/ui/gallery/Gallery.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTextStream>

namespace gallery {
std::vector<Page>& pages() {
    static std::vector<Page> all;
    return all;
}
}  // namespace gallery

static QPalette paletteFor(bool dark) {
    QPalette p = QStyleFactory::create(QStringLiteral("Fusion"))->standardPalette();
    if (!dark)
        return p;
    p.setColor(QPalette::Window, QColor(0x1e, 0x1e, 0x1e));
    p.setColor(QPalette::WindowText, QColor(0xea, 0xea, 0xea));
    p.setColor(QPalette::Base, QColor(0x28, 0x28, 0x28));
    p.setColor(QPalette::AlternateBase, QColor(0x32, 0x32, 0x32));
    p.setColor(QPalette::Text, QColor(0xea, 0xea, 0xea));
    p.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    p.setColor(QPalette::ButtonText, QColor(0xea, 0xea, 0xea));
    p.setColor(QPalette::ToolTipBase, QColor(0x32, 0x32, 0x32));
    p.setColor(QPalette::ToolTipText, QColor(0xea, 0xea, 0xea));
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    return p;
}

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    QDir().mkpath(out);
    QTextStream console(stdout);
    for (const auto& page : gallery::pages()) {
        for (bool dark : {false, true}) {
            QApplication::setPalette(paletteFor(dark));
            QWidget* w = page.build(dark);
            w->setPalette(paletteFor(dark));
            w->setAutoFillBackground(true);
            // adjustSize() caps a top-level at part of the screen; pages want their whole size.
            w->resize(w->sizeHint().expandedTo(w->minimumSizeHint()));
            w->show();
            QApplication::processEvents();
            const QString file = out + QLatin1Char('/') + page.name + (dark ? "-dark.png" : "-light.png");
            w->grab().save(file);
            console << file << Qt::endl;
            delete w;
        }
    }
    return 0;
}
