#pragma once

#include <QObject>

#include <memory>

class MainAppLauncher;
class QIcon;
class QMenu;
class QSystemTrayIcon;

// The menu-bar application's shell: the status item (a tray icon) and its
// menu, which sends the main application its four requests. Without a system
// tray it keeps running with no status item.
class MenubarApplication final : public QObject {
    Q_OBJECT
public:
    static inline const QString bundleIdentifier = QStringLiteral("com.quelvo.Tarnwick.Menubar");

    explicit MenubarApplication(MainAppLauncher& launcher, QObject* parent = nullptr);
    ~MenubarApplication() override;

    // False when another instance already runs: this one must quit.
    bool applicationDidFinishLaunching();

    // The status icon: a light symbol on a dark badge with a light rim, so it
    // stays visible on light and dark panels alike.
    static QIcon statusIcon();

    QMenu* menu() const { return menu_.get(); }
    QSystemTrayIcon* statusItem() const { return tray_; }

private:
    void buildMenu();

    MainAppLauncher& launcher_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_ = nullptr;
};
