#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QDialog;
namespace ui {
class WrappingLabel;
}
class QKeyEvent;

// Closes a sheet from the keyboard: Escape, and Ctrl+W with any further
// modifiers, pressed anywhere in the sheet's window but in an alert or sheet
// shown over it, call onClose once per press. W alone, other shortcuts and
// the arrows pass through. It is an
// event filter, so it never takes the keyboard focus from a text field.
class KeyboardCloseCatcher final : public QObject {
    Q_OBJECT
public:
    KeyboardCloseCatcher(QWidget* scope, std::function<void()> onClose);
    ~KeyboardCloseCatcher() override;
    void setOnClose(std::function<void()> onClose) { onClose_ = std::move(onClose); }

    static bool isCloseKey(const QKeyEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> scope_;
    std::function<void()> onClose_;
};

// The kit's frame for sheets: an optional centred title, a fading divider
// (also without a title, as the top edge), the content with 24 points of
// margin on the window background, a close button in the top-left corner, and
// the keyboard close catcher. It does not present itself: the client puts it
// in its sheet and dismisses that in onClose.
class SheetChrome final : public QWidget {
    Q_OBJECT
public:
    SheetChrome(std::optional<QString> title, std::function<void()> onClose, QWidget* content,
                QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    QWidget* closeButton() const { return closeButton_; }
    const QString& title() const { return title_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QString title_;
    QWidget* content_;
    QWidget* closeButton_;
};

namespace ui {
// Presents `sheet` as a window-modal dialog over parent's window and returns
// the dialog (deleted when closed). The sheet's onClose should close it.
QDialog* presentSheet(QWidget* parent, QWidget* sheet);
}  // namespace ui

// A bulleted line of secondary text; long texts wrap beneath the text.
class BulletText final : public QWidget {
    Q_OBJECT
public:
    explicit BulletText(const QString& text, QWidget* parent = nullptr);
    // For layouts of known width: fixes the height to the text's at `width`.
    void fixToWidth(int width);

private:
    ui::WrappingLabel* label_;
};

// Explains why the application wants Full Disk Access and offers to open the
// settings. "Not Now", Escape and Ctrl+W call onClose; "Open System Settings"
// (also Return) leaves the sheet open, and says there when the settings
// could not be opened. Where the desktop has no such settings the button is
// left out: the sheet says why, and what the person can do instead.
class FullDiskAccessSheet final : public QWidget {
    Q_OBJECT
public:
    FullDiskAccessSheet(std::function<void()> onClose, bool centerActions = true, QWidget* parent = nullptr);
    QWidget* notNowButton() const { return notNow_; }
    // Hidden where the desktop has no settings to open.
    QWidget* openSettingsButton() const { return openSettings_; }
    // Wrapped texts decide the height at the sheet's fixed width.
    QSize sizeHint() const override;

private:
    QWidget* notNow_;
    QWidget* openSettings_;
};
