// Presents a floating panel over a window. With a folder argument it renders
// the panel mid-animation and settled, light and dark, on the test clock;
// with --interactive it opens a window whose button shows the panel.
#include "app/panels/PanelPresenter.h"
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "tests/common/OwnChannel.h"

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QTemporaryDir>
#include <QTextStream>
#include <QVBoxLayout>

#include <memory>

namespace {

using namespace panels;

// Starts from Fusion's standard palette; dark replaces six roles and leaves the others as Fusion
// gives them.
QPalette paletteFor(bool dark) {
    // The factory hands ownership to the caller, and the style is needed only until its palette
    // has been copied.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette p = fusion->standardPalette();
    if (!dark)
        return p;
    const QColor text(0xea, 0xea, 0xea);
    // Setting a role without naming a group changes the active, inactive and disabled colours
    // alike, so disabled text looks the same as enabled text here.
    for (auto [role, colour] : {std::pair{QPalette::Window, QColor(0x1e, 0x1e, 0x1e)},
                                {QPalette::Base, QColor(0x28, 0x28, 0x28)},
                                {QPalette::Button, QColor(0x3a, 0x3a, 0x3a)},
                                {QPalette::WindowText, text}, {QPalette::Text, text}, {QPalette::ButtonText, text}})
        p.setColor(role, colour);
    return p;
}

// What a screen would put in a panel: a title, a small form and buttons.
QWidget* inspector(QString title) {
    // The page is returned without a parent, so whoever receives it must take it over. Its labels,
    // fields and buttons become its children through the layouts.
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 30, 24, 18);
    auto* heading = new QLabel(title);
    QFont f = heading->font();
    // Scales the platform's own size rather than fixing one: a 10 point font becomes 14.
    f.setPointSizeF(f.pointSizeF() * 1.4);
    f.setBold(true);
    heading->setFont(f);
    column->addWidget(heading);
    // The fields have no parent while the form stands alone; adding the form to the column gives
    // them to the page.
    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Name"), new QLineEdit(QStringLiteral("Cleanup before travel")));
    form->addRow(QStringLiteral("Folder"), new QLineEdit(QStringLiteral("~/Downloads")));
    form->addRow(QStringLiteral("Keep for"), new QLineEdit(QStringLiteral("30 days")));
    column->addLayout(form);
    column->addStretch(1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(new QPushButton(QStringLiteral("Cancel")));
    auto* save = new QPushButton(QStringLiteral("Save"));
    save->setDefault(true);
    buttons->addWidget(save);
    column->addLayout(buttons);
    // Focus given to the page goes on to the field of row 0, "Name", so the row order decides
    // where typing starts.
    page->setFocusProxy(form->itemAt(0, QFormLayout::FieldRole)->widget());
    return page;
}

// A window without a parent, which the caller owns; main() deletes one per colour scheme. Having
// no frame, its content begins exactly at its position.
QWidget* backdrop() {
    auto* window = new QWidget(nullptr, Qt::FramelessWindowHint);
    window->setObjectName(QStringLiteral("main"));
    window->setAutoFillBackground(true);
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(32, 28, 32, 28);
    for (const char* line : {"Overview", "Cleanup", "Protection", "Files", "Optimize", "Settings"}) {
        auto* l = new QLabel(QString::fromLatin1(line));
        l->setMinimumHeight(40);
        column->addWidget(l);
    }
    column->addStretch(1);
    window->resize(1000, 680);
    return window;
}

// Keeps the panel's size and minimum the same for each presentation, so that callers differ only
// in their animations.
PanelOptions options(PanelAnimation show, PanelAnimation close) {
    return PanelOptions({.initialSize = {560, 380}, .minSize = {480, 320}, .showAnimation = show,
                         .closeAnimation = close});
}

QTextStream& console() {
    static QTextStream out(stdout);
    return out;
}

// The window as the screen shows it: the panel drawn over it at its place,
// with its window opacity.
void save(QWidget* window, KeyPanel* panel, const QString& file) {
    // Delivers pending events, such as layout requests, before the pixels are taken.
    QCoreApplication::sendPostedEvents();
    QImage image = window->grab().toImage();
    // Grabbing a window renders its own widgets only, so a panel in a separate window has to be
    // painted on top. A null or hidden panel leaves the plain window in the picture.
    if (panel && panel->isVisible()) {
        QPainter p(&image);
        p.setOpacity(panel->windowOpacity());
        // Turns the panel's screen position into window coordinates: with the window at (100, 50),
        // a panel at (320, 200) is drawn at (220, 150).
        p.drawPixmap(window->mapFromGlobal(panel->pos()), panel->grab());
    }
    image.save(file);
    console() << file << Qt::endl;
}

// Runs under the real event loop, with no test clock installed. The button opens the panel under
// the same identifier as the scripted run, but passes no starting point.
int interactive(QApplication& app) {
    QWidget* window = backdrop();
    auto* open = new QPushButton(QStringLiteral("Show panel"), window);
    open->move(600, 40);
    QObject::connect(open, &QPushButton::clicked, [window] {
        PanelPresenter::shared().open(QStringLiteral("inspector"), window,
                                      options(PanelAnimation::circularReveal(0.48), PanelAnimation::circularReveal(0.28)),
                                      std::nullopt, [] { return inspector(QStringLiteral("Scheduled cleanup")); });
    });
    window->show();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    const bool live = argc > 1 && QByteArray(argv[1]) == "--interactive";
    // QApplication picks its platform plugin while it is constructed, so this must come first. A
    // platform already set in the environment wins, and the interactive mode keeps the desktop's
    // own.
    if (!live && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before the application so that it is destroyed after it: the folder still exists
    // while the application shuts down.
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/tw-panel-screens-XXXXXX"));
    qputenv("HOME", QFile::encodeName(home.path()));
    QApplication app(argc, argv);
    tw::test::useOwnNotificationChannel();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    platform::Roots::setHome(home.path());
    platform::MemoryDefaults defaults(QStringLiteral("com.quelvo.Tarnwick"));
    platform::Defaults::setStandardForTesting(&defaults);
    if (live)
        return interactive(app);

    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("panel-screens");
    QDir().mkpath(out);
    platform::TestClock clock;
    platform::Clock::setCurrent(&clock);
    // Time moves first and the main thread's queue is drained after it, so work is run at the new
    // time. run(0) drains the queue without moving the clock.
    auto run = [&](double seconds) {
        clock.advance(seconds);
        platform::MainThread::drain();
    };
    // Each pass uses a fresh window, created after the palette is set, and writes four pictures,
    // eight files in all.
    for (bool dark : {false, true}) {
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QApplication::setPalette(paletteFor(dark));
        QWidget* window = backdrop();
        window->move(0, 0);
        window->show();
        window->activateWindow();
        run(0);
        const Point from = screenPointFromQt(window->mapToGlobal(QPointF(700, 150)));
        // The scheme ends the name, so the passes don't overwrite each other:
        // "panel-screens/panel-settled-light.png", for example.
        auto shot = [&](const QString& name, KeyPanel* panel) {
            save(window, panel, QStringLiteral("%1/panel-%2-%3.png").arg(out, name, scheme));
        };

        PanelPresenter& presenter = PanelPresenter::shared();
        KeyPanel* panel = presenter.open(
            QStringLiteral("inspector"), window,
            options(PanelAnimation::circularReveal(0.48), PanelAnimation::circularReveal(0.28)), from,
            [] { return inspector(QStringLiteral("Scheduled cleanup")); });
        // 0.16 is a third of the 0.48 given to the reveal; the full second after the shot is
        // longer than what remains.
        run(0.16);
        shot(QStringLiteral("mid-reveal"), panel);
        run(1);
        shot(QStringLiteral("settled"), panel);
        presenter.close(QStringLiteral("inspector"));
        // 0.12 of 0.28 leaves the closing under way, so the panel can still be drawn. The second
        // that follows lets it finish before the same identifier is opened again.
        run(0.12);
        shot(QStringLiteral("mid-conceal"), panel);
        run(1);

        panel = presenter.open(QStringLiteral("inspector"), window,
                               options(PanelAnimation::fadeAndScale(0.6, 0.3), PanelAnimation::fade(0.2)), from,
                               [] { return inspector(QStringLiteral("Scheduled cleanup")); });
        run(0.1);
        shot(QStringLiteral("mid-scale"), panel);
        presenter.close(QStringLiteral("inspector"));
        run(1);
        // The window goes only after the panel has had time to close; the drain then runs whatever
        // work that left queued.
        delete window;
        run(0);
    }
    // The clock and the defaults are locals of main(), so they are uninstalled before they go out
    // of scope.
    platform::Clock::setCurrent(nullptr);
    platform::Defaults::resetForTesting();
    return 0;
}
