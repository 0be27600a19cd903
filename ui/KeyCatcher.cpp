/*
 * Answers whether the focus may be moved and turns key presses into callbacks. ArrowKeyCatcher
 * posts a focus request when it is created, shown, or given a new state or actions; the request
 * runs later and gives way to a control in sight.
 */
#include "ui/KeyCatcher.h"

#include "platform/MainThread.h"
#include "ui/ListKeys.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace ui {
bool holdsTextInput(const QWidget* w) {
    if (!w)
        return false;
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w))
        return true;
    // A read-only text edit takes no typing, so it does not count as an input; the same holds for
    // the plain one below.
    if (auto* te = qobject_cast<const QTextEdit*>(w))
        return !te->isReadOnly();
    if (auto* pe = qobject_cast<const QPlainTextEdit*>(w))
        return !pe->isReadOnly();
    if (auto* cb = qobject_cast<const QComboBox*>(w))
        return cb->isEditable();
    return w->testAttribute(Qt::WA_InputMethodEnabled);
}

bool focusOnControlInSight(const QWidget* widget) {
    // The window's own focus widget is asked for, which is remembered even while the window is
    // inactive.
    const QWidget* current = widget->window()->focusWidget();
    // The size test lets a zero-size widget such as another ArrowKeyCatcher count as out of sight.
    return current && current != widget && current->isVisible() && current->isEnabled() &&
           !current->rect().isEmpty() && current->focusPolicy() != Qt::NoFocus;
}

bool activateOnKey(QKeyEvent* event, const std::function<void()>& activate, ActivationKeys keys) {
    const int key = event->key();
    const bool wanted = key == Qt::Key_Return || key == Qt::Key_Enter ||
                        (key == Qt::Key_Space && keys == ActivationKeys::returnEnterOrSpace);
    // The keypad's Enter carries KeypadModifier, so that one is masked out before the test for no
    // modifiers.
    if (!wanted || (event->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    event->accept();
    if (!event->isAutoRepeat())
        activate();
    return true;
}
}  // namespace ui

ArrowKeyCatcher::ArrowKeyCatcher(bool isActive, Action onUp, Action onDown, Action onToggle, QWidget* parent)
    : QWidget(parent), active_(isActive), onUp_(std::move(onUp)), onDown_(std::move(onDown)),
      onToggle_(std::move(onToggle)) {
    setFocusPolicy(Qt::ClickFocus);
    setFixedSize(0, 0);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    requestFocusLater();
}

void ArrowKeyCatcher::setActive(bool active) {
    // Turning inactive does not give focus up.
    active_ = active;
    requestFocusLater();
}

void ArrowKeyCatcher::setActions(Action onUp, Action onDown, Action onToggle) {
    onUp_ = std::move(onUp);
    onDown_ = std::move(onDown);
    onToggle_ = std::move(onToggle);
    requestFocusLater();
}

void ArrowKeyCatcher::requestFocusLater() {
    // During construction the widget is not shown yet, and a direct requestFocus would turn back
    // at its isVisible test.
    platform::MainThread::post(this, [this] { requestFocus(); });
}

bool ArrowKeyCatcher::requestFocus() {
    if (!active_ || !isVisible())
        return hasFocus();
    // A refresh, a scan's progress, never moves a focus that is in sight.
    if (ui::focusOnControlInSight(this))
        return false;
    setFocus(Qt::OtherFocusReason);
    return hasFocus();
}

void ArrowKeyCatcher::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    requestFocusLater();
}

void ArrowKeyCatcher::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Up:
        if (onUp_)
            onUp_();
        // Up and Down are consumed even without an action, so the parent does not see them.
        return;
    case Qt::Key_Down:
        if (onDown_)
            onDown_();
        return;
    case Qt::Key_Space:
        // Consumed even without an action.
        if (onToggle_)
            onToggle_();
        return;
    default:
        event->ignore();  // on to the parent
    }
}
