#pragma once

#include <QWidget>

#include <functional>

class QKeyEvent;

namespace ui {
// Whether the widget is a text input (line edit, text edit, editable box...).
bool holdsTextInput(const QWidget* widget);

// Whether the focus of `widget`'s window is on a control a person can see
// other than `widget`: shown, with a size, enabled, able to take the focus.
// A refresh never takes the focus from such a control, whatever it is (a
// text input its typing, a list its arrows, a button reached by Tab its
// ring); a widget that wants the keys takes only a focus that is nowhere in
// sight.
bool focusOnControlInSight(const QWidget* widget);

enum class ActivationKeys { returnOrEnter, returnEnterOrSpace };

// Return and Enter, the keypad's too, activate a focused custom control as
// Space does; with returnEnterOrSpace, Space as well (for a control that is
// not a button and has no Space of its own). Called from keyPressEvent:
// takes the event and returns true when it was one of these keys with no
// modifier. A held key activates once: its repeats are taken and dropped, so
// they reach neither the control again nor a dialog's default button.
bool activateOnKey(QKeyEvent* event, const std::function<void()>& activate,
                   ActivationKeys keys = ActivationKeys::returnOrEnter);
}  // namespace ui

// An invisible zero-size widget that turns Up, Down and Space into actions,
// so result lists can be walked and toggled from the keyboard. While active it
// asks for focus after creation and after every update of its actions, but
// never takes it from a control in sight (a text input, a list that is a Tab
// stop of its own, a button): only where the focus is nowhere in sight.
// Other keys go on to its parent.
class ArrowKeyCatcher final : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void()>;
    ArrowKeyCatcher(bool isActive, Action onUp, Action onDown, Action onToggle = {}, QWidget* parent = nullptr);

    void setActive(bool active);
    bool isActive() const { return active_; }
    // Replaces the actions and asks for focus again (on the next turn).
    void setActions(Action onUp, Action onDown, Action onToggle = {});

    // Asks for focus now, under the rules above. Returns whether it holds it.
    bool requestFocus();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void requestFocusLater();

    bool active_;
    Action onUp_, onDown_, onToggle_;
};
