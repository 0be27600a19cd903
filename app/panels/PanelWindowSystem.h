#pragma once

#include "app/panels/PanelGeometry.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QWindow;

namespace panels {

// What floating panels ask of the window system: the screens, the pointer,
// the active ("key") window and the main window. The main window is the
// last normal window or panel that became active; tool windows, popups and
// tool tips never become main. Screen values are in upward screen
// coordinates. Tests replace the shared instance to give fixed screens.
class PanelWindowSystem : public QObject {
    Q_OBJECT
public:
    PanelWindowSystem();
    ~PanelWindowSystem() override = default;

    static PanelWindowSystem& shared();
    // A null instance puts the real one back.
    static void setSharedForTesting(PanelWindowSystem* system);

    virtual std::vector<ScreenFrames> screens() const;
    virtual std::optional<ScreenFrames> mainScreen() const;
    virtual Point mouseLocation() const;

    QWidget* keyWindow() const;
    QWidget* mainWindow() const;
    // Makes a window the main window (the focus tracker calls it).
    void becomeMain(QWidget* window);
    static bool canBecomeMain(const QWidget* window);

signals:
    // Another window has become the main window.
    void mainWindowChanged(QWidget* window);

private:
    void focusChanged(QWindow* window);
    QPointer<QWidget> main_;
};

// A window's level: floating windows stay above normal ones. Set on the
// native window so a shown window stays shown.
enum class WindowLevel { normal = 0, floating = 3 };
WindowLevel windowLevel(const QWidget* window);
void setWindowLevel(QWidget* window, WindowLevel level);

}  // namespace panels
