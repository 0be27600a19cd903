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

    // The content's design size: its minimum wherever the screen leaves room.
    static constexpr QSize designSize = ContentView::designSize;

    // Fits the window into the available area of its screen (less panels):
    // the content may be smaller than its design size, down to what the
    // screen leaves, its pages scaled as they allow. Unless a size and a
    // place were asked for, the window opens at the design size (or what the
    // screen leaves) in the middle of that area. At the first show, and again
    // once the window manager has framed the window, until its frame lies
    // within the area.
    // When the window goes to another screen, or its screen's area changes
    // (a screen made smaller, a panel added), it fits that area again: a
    // window that no longer fits is made smaller and moved within it.
    void fitToScreen(bool opening = false);

signals:
    void closed();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    void watchScreenArea(QScreen* screen);
    void refitToScreen();
    // Before the content: building it sends the window events that read
    // these.
    bool shown_ = false;
    bool fitting_ = false;
    bool waitingForFrame_ = false;
    // The size and the place the window opened with were the fit's own.
    bool ownSize_ = false;
    bool ownPlace_ = false;
    // The screen's area changed under the window, which must fit it again.
    bool screenChanged_ = false;
    QMetaObject::Connection screenArea_;
    ContentView* content_;
};
