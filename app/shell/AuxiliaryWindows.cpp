#include "app/shell/AuxiliaryWindows.h"

#include "ui/KitTheme.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

namespace {
AuxiliaryWindows*& current() {
    static AuxiliaryWindows* windows = nullptr;
    return windows;
}

void centreOverMainWindow(QWidget* window) {
    QWidget* over = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w->isVisible() && w->property("twWindowIdentifier").toString().isEmpty() &&
            w->windowType() == Qt::Window) {
            over = w;
            break;
        }
    if (!over)
        over = QApplication::activeWindow();
    const QRect area = over ? over->frameGeometry()
                            : (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                                 : QRect(0, 0, 1280, 800));
    window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
}

QLabel* line(const QString& text, QWidget* parent, qreal points, QFont::Weight weight, bool secondary) {
    auto* l = new ui::WrappingLabel(text, parent);
    l->setFont(ui::scaledFont(parent, points, weight));
    l->setAlignment(Qt::AlignCenter);
    if (secondary) {
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, ui::KitTheme::of(parent).secondary);
        l->setPalette(pal);
    }
    return l;
}
}  // namespace

AuxiliaryWindows& AuxiliaryWindows::shared() {
    static StandInAuxiliaryWindows standIn;
    return current() ? *current() : standIn;
}

void AuxiliaryWindows::setShared(AuxiliaryWindows* windows) { current() = windows; }

void StandInAuxiliaryWindows::showSettings() { runModal(settings_, QStringLiteral("settings"), 720, 520); }
void StandInAuxiliaryWindows::showAbout() { runModal(about_, QStringLiteral("about"), 360, 260); }

void StandInAuxiliaryWindows::runModal(QDialog*& window, const QString& identifier, int width, int height) {
    if (window && window->isVisible()) {
        window->raise();
        window->activateWindow();
        return;
    }
    if (!window) {
        window = new QDialog;
        window->setProperty("twWindowIdentifier", identifier);
        window->setObjectName(identifier + QStringLiteral("Window"));
        const bool about = identifier == QLatin1String("about");
        window->setWindowTitle(about ? QStringLiteral("About Tarnwick") : QStringLiteral("Settings"));
        window->resize(width, height);
        auto* column = new QVBoxLayout(window);
        column->setContentsMargins(24, 24, 24, 24);
        column->addStretch(1);
        if (about) {
            column->addWidget(line(QStringLiteral("Tarnwick"), window, 20, QFont::DemiBold, false));
            column->addWidget(line(QStringLiteral("Version ") + QCoreApplication::applicationVersion(), window, 12,
                                   QFont::Normal, true));
            column->addWidget(line(QStringLiteral("Keeps your computer clean, fast and private."), window, 12,
                                   QFont::Normal, true));
        } else {
            column->addWidget(line(QStringLiteral("Settings"), window, 20, QFont::DemiBold, false));
            column->addWidget(line(QStringLiteral("The settings are not ready yet."), window, 13, QFont::Normal, true));
        }
        column->addStretch(1);
    }
    centreOverMainWindow(window);
    window->setWindowModality(Qt::ApplicationModal);
    window->exec();
    window->hide();
}

QUrl makerURL(const QString& path) { return QUrl(QStringLiteral("https://quelvo.com") + path); }
