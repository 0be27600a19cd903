// Renders every registered gallery page, light and dark, to
// <output>/<page>-light.png and <output>/<page>-dark.png.
#include "tests/ui/gallery/Gallery.h"
#include "tests/ui/gallery/KitPages.h"
#include "tests/common/OwnChannel.h"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QStyle>
#include <QStyleFactory>
#include <QTextStream>

namespace gallery {
// Builds each registered page twice, light and then dark, and saves a picture of each. The page
// list is a static inside a function, so it is constructed on first use and can be filled by
// registrations that run before main. Main sets up the platform and style once, then builds,
// sizes, grabs and deletes one widget at a time.
std::vector<Page>& pages() {
    static std::vector<Page> all;
    return all;
}
}  // namespace gallery

using gallery::kit::paletteFor;

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform plug-in when constructed. A
    // platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    tw::test::useOwnNotificationChannel();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("gallery");
    QDir().mkpath(out);
    QTextStream console(stdout);
    for (const auto& page : gallery::pages()) {
        for (bool dark : {false, true}) {
            // Set before the build, so that widgets reading colours while they are constructed
            // already see the right palette.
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
