/*
 * Tags windows with a string identifier and uses the tags to pick the window over which a hub's
 * module card is shown. The hub entry points forward their controller and page builder to one
 * shared function, which checks the active window, chooses a target, brings it forward and asks
 * the controller to show the card. No choice is stored: each call searches the application's
 * top-level widgets again, so an identifier counts from the moment it is set.
 */
#include "pages/ModulePresenters.h"

#include <QApplication>
#include <QWidget>

namespace {
constexpr const char* kIdentifierProperty = "twWindowIdentifier";

bool isAuxiliary(const QString& id) { return id == QLatin1String("about") || id == QLatin1String("settings"); }

// Qt promises no order for the top-level widgets, so identifiers should be unique: with
// duplicates, either window may be returned.
QWidget* firstWithIdentifier(const QString& id) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (windowIdentifier(w) == id)
            return w;
    return nullptr;
}

// A window that could be the main window: a normal window (not a popup, tool
// or dialog) that is on screen. A page shown scaled through a graphics proxy
// (the hubs) is a parentless widget too, and "visible" in its scene even
// while its section is hidden; it is never a window.
bool canBecomeMain(const QWidget* w) {
    const Qt::WindowType type = w->windowType();
    return (type == Qt::Window || type == Qt::Widget) && !w->graphicsProxyWidget();
}
}  // namespace

QString windowIdentifier(const QWidget* window) {
    // A null window and one never tagged both give an empty string, which is not auxiliary.
    return window ? window->property(kIdentifierProperty).toString() : QString();
}

void setWindowIdentifier(QWidget* window, const QString& identifier) {
    window->setProperty(kIdentifierProperty, identifier);
}

QWidget* presenterTargetWindow() {
    // A tagged window wins even when hidden or minimized; only the fallback loop below tests
    // visibility and type.
    if (QWidget* main = firstWithIdentifier(QStringLiteral("main")))
        return main;
    if (QWidget* root = firstWithIdentifier(QStringLiteral("root")))
        return root;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (canBecomeMain(w) && w->isVisible() && !w->isMinimized() && !isAuxiliary(windowIdentifier(w)))
            return w;
    return nullptr;
}

void presentInMainWindow(DockedSidebarController* controller, const DockedSidebarController::ContentBuilder& content) {
    if (!controller)
        return;
    // With no active window, as when another application is in front, key is null and the
    // presentation goes ahead.
    if (QWidget* key = QApplication::activeWindow(); key && isAuxiliary(windowIdentifier(key)))
        return;
    QWidget* window = presenterTargetWindow();
    if (!window)
        return;
    window->raise();
    window->activateWindow();
    controller->show(window, std::nullopt, std::nullopt, content);
}

#define TW_PRESENTER(name)                                                                                 \
    void name(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b) {              \
        presentInMainWindow(c, b);                                                                         \
    }
// A new entry point needs a line here and a matching declaration in the header.
TW_PRESENTER(presentSpaceAnalyzerInMainWindow)
TW_PRESENTER(presentLargeOldInMainWindow)
TW_PRESENTER(presentDuplicateFinderInMainWindow)
TW_PRESENTER(presentSimilarPhotosInMainWindow)
TW_PRESENTER(presentDownloadsInMainWindow)
TW_PRESENTER(presentScreenshotsInMainWindow)
TW_PRESENTER(presentUninstallerInMainWindow)
TW_PRESENTER(presentLeftoversInMainWindow)
TW_PRESENTER(presentUpdaterInMainWindow)
TW_PRESENTER(presentInstallersInMainWindow)
TW_PRESENTER(presentRecentItemsInMainWindow)
TW_PRESENTER(presentShredderInMainWindow)
TW_PRESENTER(presentPhotoMetadataInMainWindow)
TW_PRESENTER(presentVaultsInMainWindow)
TW_PRESENTER(presentStartupItemsInMainWindow)
TW_PRESENTER(presentSystemUpdateCacheInMainWindow)
#undef TW_PRESENTER
