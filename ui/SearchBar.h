#pragma once

#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

class QVariantAnimation;
class QAbstractButton;

// The single-line field of the search bar: no frame or background, a blue
// caret, and the whole text selected whenever focus arrives by request or
// keyboard (a click places the caret as usual). Escape calls onEscape and
// goes no further.
class CaretTextField final : public QLineEdit {
    Q_OBJECT
public:
    explicit CaretTextField(QWidget* parent = nullptr);

    std::function<void()> onEscape;

    // Asks for the keyboard focus: now, once more on the next turn of the
    // main loop if that failed, and again after 0.18 s if the field still has
    // no focus then. Deferred attempts do nothing once the field is gone.
    void requestFocus();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;

private:
    bool attempt();
    void restartBlink();
    void applyColours();

    bool retriedOnce_ = false;
    bool caretOn_ = true;
    QTimer blink_;
};

// The collapsible search field of the module pages. Collapsed, a small
// magnifying-glass button at the trailing edge; open, a rounded box with the
// icon, the field and (while there is text) a clear button. It closes on
// Escape, and on a mouse-down outside the box while the trimmed text is
// empty, except within 0.25 s of opening. text() is the page's filter; every
// keystroke is written through at once.
class SearchBar final : public QWidget {
    Q_OBJECT
public:
    static constexpr double openGuard = 0.25;
    static constexpr int collapsedWidth = 28;
    static constexpr int expandedWidth = 200;
    static constexpr int barHeight = 28;
    static constexpr int boxHeight = 34;
    static constexpr qreal corner = 8;

    explicit SearchBar(QWidget* parent = nullptr);
    ~SearchBar() override;

    QString text() const { return text_; }
    // Writes from the page; the field follows.
    void setText(const QString& text);

    bool isExpanded() const { return expanded_; }
    bool isHoveringCollapsedIcon() const { return hovering_; }
    // Clock seconds (platform::Clock) before which no mouse-down counts as outside.
    double openGuardUntil() const { return openGuardUntil_; }

    CaretTextField* field() const { return field_; }
    QAbstractButton* clearButton() const { return clear_; }
    QWidget* collapsedIcon() const { return icon_; }
    QWidget* box() const { return box_; }

    // The bar's actions (also reached by click, Escape and the clear button).
    void open();
    void collapse();
    void collapseIfEmpty();
    void clear();
    void setHoveringCollapsedIcon(bool hovering);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

signals:
    void textChanged(const QString& text);
    void expandedChanged(bool expanded);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void setExpanded(bool expanded, bool animated);
    void kickFocus();
    void layoutBox();
    void updateClearButton();
    void setMonitorInstalled(bool installed);

    QString text_;
    bool expanded_ = false;
    bool hovering_ = false;
    double openGuardUntil_ = 0;
    qreal boxWidth_ = collapsedWidth;
    bool monitorInstalled_ = false;
    const QMouseEvent* lastSeenPress_ = nullptr;
    quint64 lastSeenTimestamp_ = 0;

    QWidget* icon_;
    QWidget* box_;
    CaretTextField* field_;
    QAbstractButton* clear_;
    QVariantAnimation* anim_;
};
