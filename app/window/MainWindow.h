#pragma once

#include "app/window/ContentView.h"

#include <QMainWindow>

// The main application's one window: ContentView under the application's
// menus (About, Settings…, the maker's pages and Check for Updates…; Close;
// the help pages). It has no item that opens a second main window.
class MainWindow final : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    MainWindow(ContentView::Services services, QWidget* parent);
    ContentView* contentView() const { return content_; }

signals:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    ContentView* content_;
};
