#pragma once

#include "pages/DockedSidebarController.h"

#include <QString>

class QWidget;

// Windows are told apart by an identifier: "settings" and "about" for the
// settings and About windows. The presenters also look for "main" and "root".
QString windowIdentifier(const QWidget* window);
void setWindowIdentifier(QWidget* window, const QString& identifier);

// Brings a module page up in its docked card over the main window: nothing
// happens while the settings or About window is the key window, or when no
// window qualifies; otherwise the application and the chosen window come to
// the front and the card shows, with no options and no start point.
void presentInMainWindow(DockedSidebarController* controller, const DockedSidebarController::ContentBuilder& content);

// The window the presenter would choose now, or null (exposed for tests).
QWidget* presenterTargetWindow();

// The entry points of the section hubs.
void presentSpaceAnalyzerInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentLargeOldInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentDuplicateFinderInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentSimilarPhotosInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentDownloadsInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentScreenshotsInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentUninstallerInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentLeftoversInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentUpdaterInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentInstallersInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentRecentItemsInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentShredderInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentPhotoMetadataInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentVaultsInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentStartupItemsInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
void presentSystemUpdateCacheInMainWindow(DockedSidebarController* c, const DockedSidebarController::ContentBuilder& b);
