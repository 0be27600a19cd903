/*
 * Gives a list of rows one keyboard focus, a current row and a focus ring, whether an item view
 * paints the rows or they are widgets. The factories turn either kind into a set of callbacks, and
 * the event filter on the stop turns keys into setCurrent(), toggle or activate calls. current_ is
 * the shared state: the ring, an item view's current index and the screen reader's focus follow
 * it. Surfaces get the same filter once a row on them has been updated, so the ring can be painted
 * over them. Row counts are read afresh, as rows may come and go between events.
 */
#include "ui/ListKeys.h"

#include "ui/Accessibility.h"
#include "ui/Announce.h"
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <algorithm>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>

namespace ui {

namespace {
const char* const kListKeysProperty = "tw.listKeys";
}

// The stop is also the QObject parent, so this object is deleted with it and needs no other owner.
ListKeys::ListKeys(QWidget* stop, Rows rows)
    : QObject(stop), stop_(stop), stopType_(stop->metaObject()), rows_(std::move(rows)) {
    stop_->setFocusPolicy(Qt::StrongFocus);
    // A screen reader hears a list (an item view is one already), and each
    // row that is a widget of its own as an item of it.
    if (!qobject_cast<QAbstractItemView*>(stop_)) {
        setAccessibleRole(stop_, QAccessible::List);
        // A caller's own accessible callback wins. The default captures this, which is sound
        // because the callback is stored in this object's rows_.
        if (!rows_.accessible && rows_.surface) {
            rows_.accessible = [this](int row) -> QAccessibleInterface* {
                QWidget* s = rows_.surface(row);
                // Rows painted on one surface are not widgets to name.
                auto* area = qobject_cast<QAbstractScrollArea*>(stop_);
                if (!s || s == stop_ || (area && s == area->viewport()) || !stop_->isAncestorOf(s))
                    return nullptr;
                setAccessibleRole(s, QAccessible::ListItem);
                return QAccessible::queryAccessibleInterface(s);
            };
        }
    }
    // Stored as a plain QObject pointer, the type of() reads back before it casts to ListKeys.
    stop_->setProperty(kListKeysProperty, QVariant::fromValue(static_cast<QObject*>(this)));
    stop_->installEventFilter(this);
}

ListKeys* ListKeys::forItemView(QAbstractItemView* view, std::function<void(int)> toggle,
                                std::function<void(int)> activate) {
    // The callbacks hold a guarded pointer, so once the view is gone they give 0 rows, null or an
    // empty rectangle.
    const QPointer<QAbstractItemView> v(view);
    auto index = [v](int row) { return v && v->model() ? v->model()->index(row, 0, v->rootIndex()) : QModelIndex(); };
    Rows rows;
    rows.count = [v] { return v && v->model() ? v->model()->rowCount(v->rootIndex()) : 0; };
    rows.surface = [v](int) -> QWidget* { return v ? v->viewport() : nullptr; };
    rows.rect = [v, index](int row) { return v ? v->visualRect(index(row)) : QRect(); };
    rows.reveal = [v, index](int row) {
        if (v)
            v->scrollTo(index(row));
    };
    rows.toggle = std::move(toggle);
    rows.activate = std::move(activate);
    // The cell comes from the view's accessible table, column 0; a view without a table interface
    // gives null, and nothing is told.
    rows.accessible = [v](int row) -> QAccessibleInterface* {
        QAccessibleInterface* list = v ? QAccessible::queryAccessibleInterface(v.data()) : nullptr;
        QAccessibleTableInterface* table = list ? list->tableInterface() : nullptr;
        return table ? table->cellAt(row, 0) : nullptr;
    };
    return new ListKeys(view, std::move(rows));
}

ListKeys* ListKeys::forWidgetRows(QScrollArea* area, WidgetRows widgetRows) {
    auto list = std::move(widgetRows.rows);
    // value() gives null for a row past the end, so a row that vanished since it was counted is
    // skipped.
    auto ringOn = [list, on = std::move(widgetRows.ringOn)](int row) -> QWidget* {
        QWidget* w = list().value(row);
        return w && on ? on(w) : w;
    };
    // A row's action, when there is one, on the row that is there now.
    auto onRow = [list](auto action) -> std::function<void(int)> {
        // An empty function stays empty instead of being wrapped, so the key handler's test for a
        // missing action still works.
        if (!action)
            return {};
        return [list, action](int row) {
            if (QWidget* w = list().value(row))
                action(w);
        };
    };
    Rows rows;
    rows.count = [list] { return int(list().size()); };
    rows.surface = ringOn;
    // The surface is the row's widget itself, so the rectangle is in that widget's own coordinates
    // and starts at 0, 0.
    rows.rect = [ringOn](int row) {
        QWidget* w = ringOn(row);
        return w ? w->rect() : QRect();
    };
    // Scrolls to the whole row, even where a smaller part of it carries the ring.
    rows.reveal = [area, list, margin = widgetRows.margin](int row) {
        if (QWidget* w = list().value(row))
            area->ensureWidgetVisible(w, 0, margin);
    };
    rows.toggle = onRow(std::move(widgetRows.toggle));
    rows.activate = onRow(std::move(widgetRows.activate));
    // Left unset otherwise, so that the constructor puts in its default, which names the widget
    // carrying the ring.
    if (auto hears = std::move(widgetRows.accessible)) {
        rows.accessible = [list, hears](int row) -> QAccessibleInterface* {
            QWidget* w = list().value(row);
            return w ? hears(w) : nullptr;
        };
    }
    return new ListKeys(area, std::move(rows));
}

ListKeys* ListKeys::of(const QWidget* stop) {
    return stop ? qobject_cast<ListKeys*>(stop->property(kListKeysProperty).value<QObject*>()) : nullptr;
}

// Limits the answer without changing current_: a stored 7 reads as 4 while there are five rows,
// and as 7 again once there are eight.
int ListKeys::current() const {
    const int count = rows_.count ? rows_.count() : 0;
    if (count <= 0 || current_ < 0)
        return -1;
    return std::min(current_, count - 1);
}

// Out of range rows are held to the ends: with five rows, Down on row 4 asks for 5 and stays at 4,
// and Up on row 0 asks for -1 and stays at 0. currentChanged is emitted only for a real move.
void ListKeys::setCurrent(int row) {
    const int count = rows_.count ? rows_.count() : 0;
    if (count <= 0)
        return;
    row = std::clamp(row, 0, count - 1);
    const int old = current();
    current_ = row;
    if (rows_.reveal)
        rows_.reveal(row);
    // The sync stands first so that it runs without the focus too. When it moved a focused view's
    // index, the view tells the screen reader, and announce() would say the row twice.
    const bool viewTold = syncItemView() && stop_->hasFocus();
    if (old != row) {
        updateRing(old);
        updateRing(row);
        if (!viewTold)
            announce();
        emit currentChanged(row);
    } else {
        updateRing(row);
    }
}

bool ListKeys::syncItemView() {
    auto* view = qobject_cast<QAbstractItemView*>(stop_);
    if (!view || !view->model() || !view->selectionModel() || current() < 0)
        return false;
    const QModelIndex index = view->model()->index(current(), 0, view->rootIndex());
    if (!index.isValid() || view->currentIndex() == index)
        return false;
    // NoUpdate moves the current index alone; what is selected stays as it was.
    view->selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    return true;
}

void ListKeys::watchModel() {
    auto* view = qobject_cast<QAbstractItemView*>(stop_);
    QAbstractItemModel* model = view ? view->model() : nullptr;
    // Called at each focus-in, so the same model must return here or its signals would be
    // connected again.
    if (!model || model == watchedModel_)
        return;
    if (watchedModel_)
        disconnect(watchedModel_, nullptr, this, nullptr);
    watchedModel_ = model;
    // Connected after the view's own (made when the model was set), so the
    // view has dropped its current row by the time these run.
    connect(model, &QAbstractItemModel::modelReset, this, &ListKeys::rowsChanged);
    connect(model, &QAbstractItemModel::layoutChanged, this, &ListKeys::rowsChanged);
    connect(model, &QAbstractItemModel::rowsInserted, this, &ListKeys::rowsChanged);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &ListKeys::rowsChanged);
}

void ListKeys::rowsChanged() {
    // Without the focus there is nothing to restore: the next FocusIn does the same work.
    if (!enabled_ || !stop_->hasFocus())
        return;
    // A list that took the focus before it had rows starts at its first.
    if (current_ < 0 && rows_.count && rows_.count() > 0)
        current_ = 0;
    if (syncItemView())
        updateRing(current());
}

void ListKeys::tellTicked(int row) {
    // A row painted by an item view tells nothing itself when its tick
    // changes: the screen reader that has it as the focus hears it here.
    auto* view = qobject_cast<QAbstractItemView*>(stop_);
    if (!view || !view->model() || !rows_.accessible || row != current() || !stop_->hasFocus())
        return;
    // A row without a check state has no tick to tell of.
    if (!view->model()->index(row, 0, view->rootIndex()).data(Qt::CheckStateRole).isValid())
        return;
    QAccessibleInterface* cell = rows_.accessible(row);
    if (!cell || !cell->isValid())
        return;
    // These bits name what changed, not its new value, so checked is set for an untick as well.
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(cell, changed);
    QAccessible::updateAccessibility(&event);
    // orca says nothing of a row's new state (it hears a row that is
    // already the focus by its focused form, which tells no tick): the new
    // tick is announced.
    ui::announce(stop_, tickWord(rowTickOf(view->model()->index(row, 0, view->rootIndex()).data(Qt::CheckStateRole))));
}

// Climbs to the nearest ancestor that has a ListKeys and takes its answer as final; lists further
// out are not asked.
bool ListKeys::holdsTheFocus(const QWidget* row) {
    for (const QWidget* p = row ? row->parentWidget() : nullptr; p; p = p->parentWidget()) {
        if (ListKeys* keys = of(p)) {
            if (!keys->enabled_ || !keys->stop_->hasFocus())
                return false;
            QAccessibleInterface* current = keys->currentAccessible();
            return current && current->object() == row;
        }
    }
    return false;
}

QAccessibleInterface* ListKeys::currentAccessible() const {
    return rows_.accessible && current() >= 0 ? rows_.accessible(current()) : nullptr;
}

void ListKeys::announce() {
    if (enabled_ && rows_.accessible && stop_->hasFocus() && current() >= 0)
        announceFocus(rows_.accessible(current()));
}

void ListKeys::setEnabled(bool enabled) {
    if (enabled_ == enabled)
        return;
    enabled_ = enabled;
    // Repaints the row, so the ring appears or goes at once.
    updateRing(current());
}

bool ListKeys::showsRing() const { return enabled_ && ui::showsFocusRing(stop_) && current() >= 0; }

void ListKeys::watchSurface(int row) {
    if (row < 0 || !rows_.surface)
        return;
    // The mark on the widget keeps the filter from being installed again at each update; in an
    // item view all rows share one viewport.
    if (QWidget* s = rows_.surface(row); s && !s->property("tw.listKeysWatched").toBool()) {
        s->setProperty("tw.listKeysWatched", true);
        s->installEventFilter(this);
    }
}

void ListKeys::updateRing(int row) {
    if (row < 0 || !rows_.surface || !rows_.rect)
        return;
    watchSurface(row);
    // Two pixels more on each side, so a 100 by 20 row repaints 104 by 24 and no edge of an old
    // ring stays behind.
    if (QWidget* s = rows_.surface(row))
        s->update(rows_.rect(row).adjusted(-2, -2, 2, 2));
}

// The keypad flag is ignored, so keypad arrows and Enter count; with Shift, Ctrl or Alt held the
// key is left to others.
bool ListKeys::listKey(const QKeyEvent* event) const {
    if ((event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    switch (event->key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    default:
        return false;
    }
}

bool ListKeys::eventFilter(QObject* watched, QEvent* event) {
    // While the stop is being destroyed (it loses the focus as it goes), its
    // rows are no longer there to ask.
    if (!stop_->metaObject()->inherits(stopType_))
        return false;
    if (watched == stop_) {
        switch (event->type()) {
        case QEvent::ShortcutOverride: {
            // The list's keys are its own while it has the focus, not a
            // shortcut of the window (a sheet's Return, say).
            auto* key = static_cast<QKeyEvent*>(event);
            // An accepted override makes Qt deliver the key as a KeyPress, handled below. With no
            // rows the key stays free for shortcuts.
            if (enabled_ && listKey(key) && rows_.count && rows_.count() > 0) {
                key->accept();
                return true;
            }
            return false;
        }
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            const int count = rows_.count ? rows_.count() : 0;
            if (!enabled_ || !listKey(key) || count <= 0)
                return false;
            const int at = current();
            switch (key->key()) {
            case Qt::Key_Up: setCurrent(at < 0 ? 0 : at - 1); break;
            case Qt::Key_Down: setCurrent(at < 0 ? 0 : at + 1); break;
            case Qt::Key_Home: setCurrent(0); break;
            case Qt::Key_End: setCurrent(count - 1); break;
            case Qt::Key_Space:
                // A held key acts once.
                if (!key->isAutoRepeat() && at >= 0 && rows_.toggle) {
                    // Toggled first, because tellTicked() reads the new state from the model.
                    rows_.toggle(at);
                    tellTicked(at);
                }
                break;
            default:
                if (!key->isAutoRepeat() && at >= 0 && rows_.activate)
                    rows_.activate(at);
                break;
            }
            // Taken even when nothing was done, such as a repeated Space, so the stop's own key
            // handling does not act on it as well.
            key->accept();
            return true;
        }
        case QEvent::FocusIn:
            if (current_ < 0 && rows_.count && rows_.count() > 0)
                current_ = 0;
            // Done here because the model may have been set or exchanged since the list was made.
            // The result is false, so the widget still handles its own focus event.
            watchModel();
            syncItemView();
            updateRing(current());
            // After Qt has told of the list itself.
            QMetaObject::invokeMethod(this, [this] { announce(); }, Qt::QueuedConnection);
            return false;
        case QEvent::FocusOut:
            updateRing(current());
            return false;
        default:
            return false;
        }
    }
    // The event sent below passes through this filter again; painting_ lets that inner one reach
    // the widget instead of recursing without end.
    if (event->type() == QEvent::Paint && !painting_ && watched->isWidgetType() && showsRing()) {
        auto* surface = static_cast<QWidget*>(watched);
        const int row = current();
        // Surfaces stay watched after the current row has left them, and these paint as usual.
        if (!rows_.surface || rows_.surface(row) != surface)
            return false;
        // The row's own paint first, then the ring over it.
        painting_ = true;
        QCoreApplication::sendEvent(surface, event);
        painting_ = false;
        QPainter p(surface);
        paintFocusRing(&p, QRectF(rows_.rect(row)), 8, KitTheme::of(surface));
        // The surface has already painted through the inner event; passing this one on would paint
        // it again over the ring.
        return true;
    }
    return false;
}

}  // namespace ui
