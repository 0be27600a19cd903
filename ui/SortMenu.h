#pragma once

#include <QAbstractButton>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include "ui/Popover.h"
#include "ui/SortKey.h"

namespace ui::sortmenu {

// A row of the sort popover: title, a flexible gap of at least 8, and an
// accessory painted at the trailing edge. The whole padded row is clickable.
class MenuRowButton final : public QAbstractButton {
    Q_OBJECT
public:
    // Paints the accessory into the rectangle it is given; accessoryWidth
    // is the width that rectangle gets.
    using Accessory = std::function<void(QPainter&, const QRectF&, const QWidget*)>;

    MenuRowButton(const QString& title, qreal cornerRadius, int accessoryWidth, Accessory accessory,
                  QWidget* parent = nullptr);
    bool isHovering() const { return hovering_; }
    QSize sizeHint() const override;
    // A choice of the menu, in effect or not: heard as a menu item that is
    // checkable, and checked while in effect (the check mark it paints).
    void setChoice(bool inEffect);

protected:
    void paintEvent(QPaintEvent*) override;
    // A click chooses; it never unticks the choice in effect.
    void nextCheckState() override {}
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void keyPressEvent(QKeyEvent*) override;

private:
    qreal cornerRadius_;
    int accessoryWidth_;
    Accessory accessory_;
    bool hovering_ = false;
};

}  // namespace ui::sortmenu

// Sizes and texts of a sort menu; the defaults are what every module toolbar uses.
struct SortMenuConfig {
    QString title = QStringLiteral("Sort by");
    QList<SortKey> availableKeys{SortKey::name, SortKey::size, SortKey::date};
    QHash<SortKey, QString> keyTitles{{SortKey::name, QStringLiteral("Name")},
                                      {SortKey::size, QStringLiteral("Size")},
                                      {SortKey::date, QStringLiteral("Date")}};
    qreal cornerRadius = 8;
    qreal horizontalPadding = 10;
    qreal verticalPadding = 6;
    qreal iconSize = 12;
    qreal minPopoverWidth = 180;
    std::optional<qreal> fixedLabelWidth;
};

// The toolbar control that shows the list's sort ("Sort by: Name ↑") and
// opens a popover to pick the key and the direction. It only writes its two
// values; the list re-sorts itself when they change.
class SortMenuButton final : public QWidget {
    Q_OBJECT
    // Read by what a screen reader hears of it.
    Q_PROPERTY(bool open READ isOpen)
public:
    using Config = SortMenuConfig;

    SortMenuButton(SortKey sortKey, bool isAscending, Config config = Config(), QWidget* parent = nullptr);
    ~SortMenuButton() override;

    SortKey sortKey() const { return sortKey_; }
    bool isAscending() const { return ascending_; }
    // Writes from the owner of the values; the change signals fire only on a change.
    void setSortKey(SortKey key);
    void setAscending(bool ascending);

    const Config& config() const { return config_; }
    QString titleFor(SortKey key) const;

    bool isOpen() const { return open_; }
    bool isHovering() const { return hovering_; }
    void setOpen(bool open);
    // The popover while it is open, else null.
    ui::Popover* popover() const { return popover_; }
    // The rows of the open popover, in order: keys, then "Ascending", "Descending".
    QList<ui::sortmenu::MenuRowButton*> rows() const;

    // The popover's content for the current state (what opening shows).
    QWidget* createMenuContent() { return buildMenu(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void sortKeyChanged(SortKey key);
    void ascendingChanged(bool ascending);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void showEvent(QShowEvent*) override;
    void changeEvent(QEvent*) override;

private:
    QSizeF labelSize() const;
    QRectF labelRect() const;
    QWidget* buildMenu();
    void choose(std::function<void()> apply);

    Config config_;
    SortKey sortKey_;
    bool ascending_;
    bool open_ = false;
    bool hovering_ = false;
    bool pressed_ = false;
    QPointer<ui::Popover> popover_;
};
