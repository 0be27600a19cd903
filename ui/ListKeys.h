#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>

#include <functional>

class QAbstractItemView;
class QAccessibleInterface;
class QKeyEvent;
class QScrollArea;
class QWidget;

namespace ui {

// The keyboard of a list of rows: the list is one Tab stop; Up and Down (and
// Home, End) move its current row, which carries the focus ring while the
// keyboard brought the focus there; Space ticks or unticks that row, Return
// and Enter do what a click on it does. The rows may be painted by a view or
// be widgets of their own: `surface` and `rect` say where each one shows. A
// screen reader is told of the row the arrows reach.
class ListKeys final : public QObject {
    Q_OBJECT
public:
    struct Rows {
        std::function<int()> count;
        // Where a row is drawn, and its rectangle there (the ring's place).
        std::function<QWidget*(int row)> surface;
        std::function<QRect(int row)> rect;
        // Brings a row into view (optional).
        std::function<void(int row)> reveal;
        // Space (optional: a list without checkboxes takes Space and does nothing).
        std::function<void(int row)> toggle;
        // Return and Enter: what a click on the row does (optional).
        std::function<void(int row)> activate;
        // What a screen reader reads of a row: told as the focus while the
        // arrows move among the rows (optional).
        std::function<QAccessibleInterface*(int row)> accessible;
    };

    // The rows of a scroll area that are widgets of their own, asked for
    // afresh each time (rows come and go with what the page shows).
    struct WidgetRows {
        std::function<QList<QWidget*>()> rows;
        // The part of a row that carries the ring (optional: the whole row).
        std::function<QWidget*(QWidget* row)> ringOn;
        // Space and Return, as in Rows (both optional).
        std::function<void(QWidget* row)> toggle;
        std::function<void(QWidget* row)> activate;
        // What a screen reader hears of a row (optional: the widget that
        // carries the ring).
        std::function<QAccessibleInterface*(QWidget* row)> accessible;
        // The room kept above and below a row scrolled into view.
        int margin = 12;
    };

    // `stop` becomes the Tab stop (it takes the focus by Tab and by click).
    ListKeys(QWidget* stop, Rows rows);
    // The rows of an item view, painted in its viewport, scrolled by it.
    static ListKeys* forItemView(QAbstractItemView* view, std::function<void(int row)> toggle,
                                 std::function<void(int row)> activate);
    // The widget rows of a scroll area, which becomes the Tab stop.
    static ListKeys* forWidgetRows(QScrollArea* area, WidgetRows rows);
    // The ListKeys of a widget, if it is a list's stop.
    static ListKeys* of(const QWidget* stop);

    // The current row: -1 before the list first had the focus, and held to
    // the rows there are when read.
    int current() const;
    void setCurrent(int row);
    // What a screen reader is told of the current row; null when there is
    // none or nothing to tell.
    QAccessibleInterface* currentAccessible() const;
    // Whether `row` (a row that is a widget of its own) is the current row
    // of a list that has the focus: a screen reader hears it focused.
    static bool holdsTheFocus(const QWidget* row);
    // Whether the ring is drawn now (the stop has the keyboard's focus).
    bool showsRing() const;

    // Off: the list's keys and ring are left to its owner (a page that moves
    // its own focused row).
    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }

signals:
    void currentChanged(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchSurface(int row);
    void updateRing(int row);
    void announce();
    // An item view's own current index follows the list's current row, so
    // the row it reports to a screen reader as focused is that row. True
    // when it moved (the view then tells a screen reader itself).
    bool syncItemView();
    // Rows that come or are laid out anew while the list has the focus (an
    // item view's model reset, filled late or sorted again) leave the view
    // without a current row: it is set again, and a screen reader told.
    void watchModel();
    void rowsChanged();
    void tellTicked(int row);
    bool listKey(const QKeyEvent* event) const;

    QWidget* stop_;
    // The stop's type when the list was made: its rows can be asked for
    // while the stop is still at least that.
    const QMetaObject* stopType_;
    Rows rows_;
    QPointer<QObject> watchedModel_;
    int current_ = -1;
    bool enabled_ = true;
    bool painting_ = false;
};

}  // namespace ui
