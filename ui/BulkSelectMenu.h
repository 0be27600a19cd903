#pragma once

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QUuid>

#include <functional>
#include <vector>

namespace ui {
class Popover;

// A row of the kit's popover menus: the title filling the row, a faint fill
// under the pointer or keyboard focus. Up and Down move between rows.
class MenuRowButton final : public QAbstractButton {
    Q_OBJECT
public:
    MenuRowButton(const QString& title, qreal cornerRadius, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    qreal radius_;
    bool hovering_ = false;
};
}  // namespace ui

enum class BulkSelectMode { smart, all, none };

// The "Select:" control above result lists: shows how much of the list is
// selected and opens a popover of bulk actions. The owner sets the state and
// the entries; a chosen entry's action runs on a later turn of the event loop,
// after the popover has been told to close.
class SelectMenuCheckbox final : public QAbstractButton {
    Q_OBJECT
public:
    enum class VisualState { none, partial, all };
    static QString displayText(VisualState state);

    struct Item {
        Item(QString title, std::function<void()> action)
            : id(QUuid::createUuid()), title(std::move(title)), action(std::move(action)) {}
        QUuid id;
        QString title;
        std::function<void()> action;
    };

    SelectMenuCheckbox(const QString& title, VisualState state, QList<Item> items,
                       Qt::Alignment alignment = Qt::AlignLeading, qreal cornerRadius = 8,
                       qreal horizontalPadding = 10, qreal verticalPadding = 6, QWidget* parent = nullptr);
    // With the three standard entries, which call `handler`.
    SelectMenuCheckbox(const QString& title, VisualState state, std::function<void(BulkSelectMode)> handler,
                       qreal cornerRadius = 8, qreal horizontalPadding = 10, qreal verticalPadding = 6,
                       QWidget* parent = nullptr);

    static QList<Item> bulkSelectItems(std::function<void(BulkSelectMode)> handler);

    // From per-row selection flags.
    static VisualState visualState(const std::vector<bool>& flags);
    static VisualState visualState(const QList<bool>& flags);
    // From the selected identifiers and all identifiers (strangers ignored).
    template <typename T>
    static VisualState visualState(const QSet<T>& selected, const QSet<T>& all) {
        if (all.isEmpty())
            return VisualState::none;
        qsizetype k = 0;
        for (const T& id : selected)
            if (all.contains(id))
                ++k;
        return fromCounts(all.size(), k);
    }
    // From the number of rows and the number of selected rows.
    static VisualState visualState(qint64 rowCount, qint64 selectedCount) { return fromCounts(rowCount, selectedCount); }

    VisualState state() const { return state_; }
    void setState(VisualState state);
    void setItems(QList<Item> items);
    const QList<Item>& items() const { return items_; }

    bool isOpen() const { return !popover_.isNull(); }  // cleared the moment it closes
    ui::Popover* popover() const { return popover_; }
    void setOpen(bool open);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    static VisualState fromCounts(qint64 n, qint64 k);
    void choose(int index);

    VisualState state_;
    QList<Item> items_;
    Qt::Alignment alignment_;
    qreal cornerRadius_, hPad_, vPad_;
    bool hovering_ = false;
    QPointer<ui::Popover> popover_;
};
