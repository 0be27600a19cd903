/*
 * Answers questions about the screens, the pointer and the active window straight from Qt, and
 * keeps one piece of state itself: the main window. A focus change reaches focusChanged, which
 * finds the top-level widget behind the native window; becomeMain then records and announces it if
 * canBecomeMain agrees. Levels are read from and written to the native window's flags.
 */
#include "app/panels/PanelWindowSystem.h"

#include "app/panels/PanelViews.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QWindow>

namespace panels {

namespace {
PanelWindowSystem* replacement = nullptr;

ScreenFrames framesOf(const QScreen* s) {
    return {screenRectFromQt(QRectF(s->geometry())), screenRectFromQt(QRectF(s->availableGeometry()))};
}
}  // namespace

PanelWindowSystem::PanelWindowSystem() {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::focusWindowChanged, this, &PanelWindowSystem::focusChanged);
        // The signal reports only later changes, so a window that already has the focus is picked
        // up here.
        focusChanged(QGuiApplication::focusWindow());
    }
}

PanelWindowSystem& PanelWindowSystem::shared() {
    if (replacement)
        return *replacement;
    static PanelWindowSystem* system = new PanelWindowSystem;
    return *system;
}

void PanelWindowSystem::setSharedForTesting(PanelWindowSystem* system) { replacement = system; }

std::vector<ScreenFrames> PanelWindowSystem::screens() const {
    std::vector<ScreenFrames> list;
    for (const QScreen* s : QGuiApplication::screens())
        list.push_back(framesOf(s));
    return list;
}

std::optional<ScreenFrames> PanelWindowSystem::mainScreen() const {
    if (const QScreen* s = QGuiApplication::primaryScreen())
        return framesOf(s);
    return std::nullopt;
}

Point PanelWindowSystem::mouseLocation() const { return screenPointFromQt(QCursor::pos()); }

QWidget* PanelWindowSystem::keyWindow() const { return QApplication::activeWindow(); }

// A deleted window reads as null through the QPointer; a hidden one is withheld but remembered, so
// it counts again once shown.
QWidget* PanelWindowSystem::mainWindow() const {
    QWidget* w = main_;
    return w && w->isVisible() ? w : nullptr;
}

bool PanelWindowSystem::canBecomeMain(const QWidget* window) {
    if (!window || !window->isWindow())
        return false;
    if (auto* panel = qobject_cast<const KeyPanel*>(window))
        return panel->canBecomeMainWindow();
    // The whole type is compared, because Qt::Tool and Qt::Popup contain the Qt::Window bit and a
    // flag test would let them in.
    const Qt::WindowType type = window->windowType();
    return type == Qt::Window || type == Qt::Dialog;
}

void PanelWindowSystem::becomeMain(QWidget* window) {
    if (!canBecomeMain(window) || main_ == window)
        return;
    main_ = window;
    emit mainWindowChanged(window);
}

void PanelWindowSystem::focusChanged(QWindow* window) {
    // Null means no window of the application has the focus; the last main window is kept.
    if (!window)
        return;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->windowHandle() == window) {
            becomeMain(w);
            return;
        }
}

WindowLevel windowLevel(const QWidget* window) {
    const QWindow* w = window ? window->windowHandle() : nullptr;
    return w && w->flags().testFlag(Qt::WindowStaysOnTopHint) ? WindowLevel::floating : WindowLevel::normal;
}

void setWindowLevel(QWidget* window, WindowLevel level) {
    // Before the native window exists this does nothing and the level is not remembered.
    if (QWindow* w = window ? window->windowHandle() : nullptr)
        w->setFlag(Qt::WindowStaysOnTopHint, level == WindowLevel::floating);
}

}  // namespace panels
