#pragma once

#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <QWidgetAction>

#include <functional>

class QLabel;

// One row of the gear menu: a plain label that takes a rounded highlight
// under the pointer or when the keyboard selects it. Only a mouse-up on the
// row runs its entry: the menu is closed first, then the action runs.
class GearMenuItemView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int rowHeight = 24;
    static constexpr int insetX = 6;
    static constexpr int insetY = 2;
    static constexpr int corner = 6;

    GearMenuItemView(int width, const QString& title, std::function<void()> onClick, QWidget* parent = nullptr);

    QLabel* label() const { return label_; }
    bool isHovering() const { return isHovering_; }
    // Hovered, or selected by the keyboard in its menu.
    bool isHighlighted() const;
    void setMenuAction(QWidgetAction* action) { action_ = action; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> onClick_;
    QLabel* label_;
    QPointer<QWidgetAction> action_;
    bool isHovering_ = false;
};

// The gear at the end of the panel's bottom bar. It knows nothing of what its
// four entries do: whoever places it hands it the actions.
class GearMenuButton final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> onAbout;
        std::function<void()> onFeedback;
        std::function<void()> onSettings;
        std::function<void()> onQuit;
    };

    GearMenuButton(int itemWidth, Actions actions, QWidget* parent = nullptr);

    // A new menu of About, Feedback, —, Settings, —, Quit (deleted when it
    // closes). Each click on the gear builds one.
    QMenu* makeMenu();
    void showMenu();
    // The menu on screen, if any.
    QMenu* currentMenu() const { return menu_; }

    QSize sizeHint() const override { return {24, 22}; }

private:
    void addItem(QMenu* menu, const QString& title, const std::function<void()>& action);

    int itemWidth_;
    Actions actions_;
    QPointer<QMenu> menu_;
};
