#include "ui/Accessibility.h"

#include "ui/Announce.h"
#include "ui/Checkbox.h"
#include "ui/ListKeys.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QLineEdit>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QKeyEvent>
#include <QPointer>
#include <QWindow>

#include <memory>

namespace ui {

namespace {

const char* const kRoleProperty = "tw.accessibleRole";
const char* const kSelectedProperty = "tw.accessibleSelected";

// The value texts given with setAccessibleValueText, by widget: a holder
// that goes with its widget.
class ValueText final : public QObject {
public:
    ValueText(QWidget* widget, std::function<QString()> text) : QObject(widget), text(std::move(text)) {
        setObjectName(QStringLiteral("tw.valueText"));
    }
    std::function<QString()> text;
};

ValueText* valueTextOf(const QWidget* widget) {
    return widget ? widget->findChild<ValueText*>(QStringLiteral("tw.valueText"), Qt::FindDirectChildrenOnly) : nullptr;
}
// Set by ScaledPage on its view: the page the view shows.
const char* const kScaledContentProperty = "tw.scaledContent";

// The view that shows `window`, a page drawn in a graphics scene.
QGraphicsView* viewShowing(const QWidget* window) {
    QGraphicsProxyWidget* proxy = window ? window->graphicsProxyWidget() : nullptr;
    if (!proxy || !proxy->scene() || proxy->scene()->views().isEmpty())
        return nullptr;
    return proxy->scene()->views().first();
}

QWidget* scaledContentOf(const QWidget* view) {
    return qobject_cast<QWidget*>(view->property(kScaledContentProperty).value<QObject*>());
}

// The kit's check box: a check box, named by its label (its accessible
// name), ticked, unticked or partly ticked.
class CheckboxAccessible final : public QAccessibleWidget {
public:
    explicit CheckboxAccessible(QWidget* w) : QAccessibleWidget(w, QAccessible::CheckBox) {}

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const auto* box = static_cast<const CustomCheckbox*>(widget());
        s.checkable = true;
        s.checked = box->isOn() && !box->isMixed();
        s.checkStateMixed = box->isMixed();
        return s;
    }
    QStringList actionNames() const override {
        return QStringList{toggleAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& name) override {
        if (name == toggleAction() || name == pressAction()) {
            if (widget()->isEnabled())
                static_cast<QAbstractButton*>(widget())->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

// A control of the kit's own drawing (no button of Qt's) is pressed by a
// screen reader as by its key: Qt would offer it only the focus. A tab or
// row that keeps its selection as a button's checked state is pressed, not
// toggled: toggling would draw it chosen and choose nothing.
class KitPress final : public QAccessibleActionInterface {
public:
    explicit KitPress(QWidget* widget) : widget_(widget) {}
    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString& name) override {
        if (!widget_ || !widget_->isEnabled())
            return;
        if (name == setFocusAction()) {
            widget_->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (name != pressAction())
            return;
        if (auto* button = qobject_cast<QAbstractButton*>(widget_.data())) {
            button->click();
            return;
        }
        const QPointer<QWidget> target = widget_;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &press);
        if (target) {
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
            QCoreApplication::sendEvent(target, &release);
        }
    }
    QStringList keyBindingsForAction(const QString& name) const override {
        return name == pressAction() ? QStringList{QStringLiteral("Return")} : QStringList();
    }

private:
    QPointer<QWidget> widget_;
};

// Qt's own interface of a widget, with the kit's corrections.
class KitAccessible final : public QAccessibleInterface {
public:
    KitAccessible(QAccessibleInterface* inner, QWidget* widget)
        : inner_(inner), innerId_(QAccessible::uniqueId(inner)), widget_(widget) {}
    ~KitAccessible() override {
        // The cache holds Qt's interface too, under its own number: it goes
        // with this one when the widget goes (its pointer is cleared by
        // then). At the program's end the cache deletes both itself.
        if (widget_.isNull())
            QAccessible::deleteAccessibleInterface(innerId_);
    }
    KitAccessible(const KitAccessible&) = delete;
    KitAccessible& operator=(const KitAccessible&) = delete;

    bool isValid() const override { return widget_ && inner_->isValid(); }
    // Not Qt's interface's: as the application ends, the cache deletes
    // its interfaces in any order and asks each for its object first.
    QObject* object() const override { return widget_.data(); }
    QWindow* window() const override {
        if (const QGraphicsView* view = widget_ ? viewShowing(widget_->window()) : nullptr)
            return view->window()->windowHandle();
        return inner_->window();
    }
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match = QAccessible::AllRelations) const override {
        return inner_->relations(match);
    }
    QAccessibleInterface* focusChild() const override {
        if (QWidget* content = content_()) {
            QWidget* focus = content->focusWidget();
            return focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
        }
        return inner_->focusChild();
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (content_()) {
            QAccessibleInterface* page = child(0);
            return page && page->rect().contains(x, y) ? page : nullptr;
        }
        return inner_->childAt(x, y);
    }
    QAccessibleInterface* parent() const override {
        // A page drawn at a scale is a window of its own to Qt: in the tree
        // it lies under the view that shows it.
        if (widget_ && widget_->isWindow())
            if (QGraphicsView* view = viewShowing(widget_))
                return QAccessible::queryAccessibleInterface(view);
        return inner_->parent();
    }
    QAccessibleInterface* child(int index) const override {
        if (QWidget* content = content_())
            return index == 0 && content->isVisible() ? QAccessible::queryAccessibleInterface(content) : nullptr;
        return inner_->child(index);
    }
    int childCount() const override {
        if (QWidget* content = content_())
            return content->isVisible() ? 1 : 0;
        return inner_->childCount();
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (QWidget* content = content_())
            return child && child->object() == content ? 0 : -1;
        return inner_->indexOfChild(child);
    }
    QString text(QAccessible::Text t) const override {
        if (QWidget* content = content_(); content && t == QAccessible::Name)
            return content->accessibleName();
        if (t == QAccessible::Description)
            if (const ValueText* value = valueTextOf(widget_))
                return value->text();
        return inner_->text(t);
    }
    void setText(QAccessible::Text t, const QString& text) override { inner_->setText(t, text); }
    QRect rect() const override {
        if (widget_ && viewShowing(widget_->window()))
            return drawnRect(widget_);
        return inner_->rect();
    }
    QAccessible::Role role() const override {
        if (content_())
            return QAccessible::Grouping;
        const QVariant given = widget_ ? widget_->property(kRoleProperty) : QVariant();
        if (given.isValid())
            return QAccessible::Role(given.toInt());
        // A stack that shows one page of several is no place of its own to a
        // person: heard as a "layered pane" before every control of a page,
        // it is a plain unnamed panel, which a screen reader passes over.
        const QAccessible::Role role = inner_->role();
        return role == QAccessible::LayeredPane ? QAccessible::Grouping : role;
    }
    QAccessible::State state() const override {
        QAccessible::State s = inner_->state();
        if (QWidget* content = content_()) {
            // The view passes the keys on; the control in it has the focus.
            if (content->focusWidget())
                s.focused = false;
            return s;
        }
        const QVariant given = widget_ ? widget_->property(kRoleProperty) : QVariant();
        if (given.isValid()) {
            const auto role = QAccessible::Role(given.toInt());
            if (role == QAccessible::PageTab || role == QAccessible::ListItem) {
                // Checked is how the button keeps its selection.
                s.selectable = true;
                s.selected = s.checked || widget_->property(kSelectedProperty).toBool();
                s.checked = false;
                s.checkable = false;
            }
            // A row of a list that is one Tab stop: the list's current row
            // is where the keyboard is, and a screen reader passes over a
            // row told as the focus that does not say it is focused.
            if (role == QAccessible::ListItem && ListKeys::holdsTheFocus(widget_)) {
                s.focusable = true;
                s.focused = true;
            }
            // A button that opens a menu says so. The bridge of this Qt
            // hears it as a plain push button and drops "has popup", so it
            // also tells that it opens and whether it is open, which it does
            // carry.
            if (role == QAccessible::ButtonMenu || role == QAccessible::ButtonDropDown) {
                s.hasPopup = true;
                s.expandable = true;
                const bool open = widget_->property("open").toBool();
                s.expanded = open;
                s.collapsed = !open;
            }
        }
        return s;
    }
    QColor foregroundColor() const override { return inner_->foregroundColor(); }
    QColor backgroundColor() const override { return inner_->backgroundColor(); }
    void* interface_cast(QAccessible::InterfaceType type) override {
        // The text shown is the value: no bare number beside it.
        if (type == QAccessible::ValueInterface && valueTextOf(widget_))
            return nullptr;
        if (type == QAccessible::ActionInterface && pressedByItsKey()) {
            if (!press_)
                press_ = std::make_unique<KitPress>(widget_);
            return static_cast<QAccessibleActionInterface*>(press_.get());
        }
        return inner_->interface_cast(type);
    }

    void virtual_hook(int id, void* data) override { inner_->virtual_hook(id, data); }

private:
    bool pressedByItsKey() const {
        const QVariant given = widget_ ? widget_->property(kRoleProperty) : QVariant();
        if (!given.isValid())
            return false;
        const auto r = QAccessible::Role(given.toInt());
        if (qobject_cast<const QAbstractButton*>(widget_.data()))
            return r == QAccessible::PageTab || r == QAccessible::ListItem;
        return (widget_->focusPolicy() & Qt::TabFocus) &&
               (r == QAccessible::Button || r == QAccessible::ButtonMenu || r == QAccessible::ButtonDropDown ||
                r == QAccessible::PageTab);
    }

    // The page, when this is a view that shows a page drawn at a scale.
    QWidget* content_() const {
        return widget_ && qobject_cast<const QGraphicsView*>(widget_) ? scaledContentOf(widget_) : nullptr;
    }

    QAccessibleInterface* inner_;
    QAccessible::Id innerId_;
    QPointer<QWidget> widget_;
    std::unique_ptr<KitPress> press_;
};

// The application's top-level windows, less the pages drawn in a scene:
// those are shown by their views, in their windows' trees.
class KitApplicationAccessible final : public QAccessibleApplication {
public:
    int childCount() const override { return int(windows().size()); }
    QAccessibleInterface* child(int index) const override {
        const QObjectList list = windows();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        return child ? int(windows().indexOf(child->object())) : -1;
    }

private:
    static QObjectList windows() {
        QObjectList list;
        for (QWindow* w : QGuiApplication::topLevelWindows()) {
            if (w->type() == Qt::Popup || w->type() == Qt::Desktop)
                continue;
            QAccessibleInterface* root = w->accessibleRoot();
            QObject* o = root ? root->object() : nullptr;
            if (!o)
                continue;
            if (o->isWidgetType() && static_cast<QWidget*>(o)->graphicsProxyWidget())
                continue;
            list.append(o);
        }
        return list;
    }
};

// The widget whose Qt interface is being made: asked for again meanwhile,
// the kit stands aside and lets Qt's factories answer.
QObject*& building() {
    static QObject* object = nullptr;
    return object;
}

QAccessibleInterface* kitFactory(const QString& className, QObject* object) {
    if (!object)
        return nullptr;
    if (object == QCoreApplication::instance() && qobject_cast<QApplication*>(object))
        return new KitApplicationAccessible;
    if (!object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (building() == object)
        return className == QLatin1String("CustomCheckbox") ? new CheckboxAccessible(widget) : nullptr;
    QObject* const outer = building();
    building() = object;
    QAccessibleInterface* inner = QAccessible::queryAccessibleInterface(object);
    building() = outer;
    return inner ? new KitAccessible(inner, widget) : nullptr;
}

}  // namespace

void installAccessibility() {
    // Qt's factories are asked last-installed first, and Qt installs the one
    // for its widgets at the end of making the application, after every
    // start-up function: the kit's moves behind it whenever a kit widget is
    // made.
    QAccessible::removeFactory(kitFactory);
    QAccessible::installFactory(kitFactory);
}

void announceFocus(QAccessibleInterface* iface) {
    if (!iface || !iface->isValid())
        return;
    QAccessibleEvent event(iface, QAccessible::Focus);
    QAccessible::updateAccessibility(&event);
}

void setAccessibleRole(QWidget* widget, QAccessible::Role role) {
    installAccessibility();
    widget->setProperty(kRoleProperty, int(role));
}

void setAccessibleValueText(QWidget* widget, std::function<QString()> text) {
    installAccessibility();
    delete valueTextOf(widget);
    new ValueText(widget, std::move(text));
}

void valueTextChanged(QWidget* widget) {
    const ValueText* value = valueTextOf(widget);
    if (!value || !QAccessible::isActive())
        return;
    QAccessibleEvent event(widget, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
    // orca drops the description Qt's bridge sends: a control the keys move
    // (a slider) has its new value announced. A text field is heard as its
    // text changes already.
    if (widget->hasFocus() && !qobject_cast<QLineEdit*>(widget) && !qobject_cast<QAbstractSpinBox*>(widget))
        announce(widget, value->text());
}

void setAccessibleSelected(QWidget* widget, bool selected) {
    installAccessibility();
    const bool changed = widget->property(kSelectedProperty).toBool() != selected;
    widget->setProperty(kSelectedProperty, selected);
    // A screen reader on the row hears it become the chosen one.
    if (changed && QAccessible::isActive()) {
        QAccessible::State state;
        state.selected = true;
        QAccessibleStateChangeEvent event(widget, state);
        QAccessible::updateAccessibility(&event);
    }
}

QString spokenRow(const QString& name, const QStringList& figures, RowTick tick) {
    QStringList parts{name};
    for (const QString& figure : figures)
        if (!figure.trimmed().isEmpty())
            parts << figure;
    // A ticked row is said "checked" from its state.
    if (tick == RowTick::unchecked || tick == RowTick::partly)
        parts << tickWord(tick);
    return parts.join(QStringLiteral(", "));
}

RowTick rowTickOf(const QVariant& checkState) {
    if (!checkState.isValid())
        return RowTick::none;
    switch (Qt::CheckState(checkState.toInt())) {
    case Qt::Checked: return RowTick::checked;
    case Qt::PartiallyChecked: return RowTick::partly;
    case Qt::Unchecked: return RowTick::unchecked;
    }
    return RowTick::none;
}

QString tickWord(RowTick tick) {
    switch (tick) {
    case RowTick::checked: return QStringLiteral("checked");
    case RowTick::unchecked: return QStringLiteral("not checked");
    case RowTick::partly: return QStringLiteral("partially checked");
    case RowTick::none: break;
    }
    return {};
}

QRect drawnRect(const QWidget* widget) { return widget ? drawnRect(widget, widget->rect()) : QRect(); }

QRect drawnRect(const QWidget* widget, const QRect& local) {
    if (!widget || !widget->isVisible())
        return {};
    QRect r = local;
    const QWidget* at = widget;
    for (int depth = 0; depth < 8; ++depth) {
        const QWidget* window = at->window();
        const QGraphicsView* view = viewShowing(window);
        if (!view)
            return QRect(at->mapToGlobal(r.topLeft()), r.size());
        // Into the page's coordinates, through the scene, into the view.
        r = QRect(at->mapTo(window, r.topLeft()), r.size());
        r = view->mapFromScene(window->graphicsProxyWidget()->mapToScene(QRectF(r))).boundingRect();
        at = view->viewport();
    }
    return {};
}

void markScaledView(QWidget* view, QWidget* content) {
    installAccessibility();
    view->setProperty(kScaledContentProperty, QVariant::fromValue(static_cast<QObject*>(content)));
}

}  // namespace ui
