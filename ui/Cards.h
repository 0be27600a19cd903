#pragma once

#include "modules/BarModule.h"
#include "ui/KitTheme.h"

#include <QAbstractButton>
#include <QMargins>

#include <functional>
#include <optional>

class QBoxLayout;
class QHBoxLayout;
class QVBoxLayout;

enum class CardVisualState { normal, hover, pressed };

struct CardTheme {
    qreal cornerRadius = 14;
};

// The look of a card in one state: fill, white highlight, border, scale and
// shadow. One set of rules draws every card.
struct CardLook {
    QColor fill;
    qreal highlightOpacity = 0;  // white; none at 0
    QColor border;
    qreal scale = 1.0;
    qreal shadowOpacity = 0, shadowRadius = 0, shadowY = 0;

    static CardLook of(CardVisualState state, const ui::KitTheme& theme);
    static CardLook lerp(const CardLook& a, const CardLook& b, qreal t);
    // Draws the card's background (fill, highlight, border, shadow) in rect,
    // scaled about its centre by `extraScale` times the look's scale.
    void paint(QPainter* painter, const QRectF& rect, qreal cornerRadius, qreal extraScale = 1.0) const;
};

// Room around a card for its shadow and its hover scale.
constexpr int kCardShadowMargin = 8;

// The defaults are the section hubs' cards: 80 high, corners of 14.
struct SectionCardButtonStyle {
    qreal fixedHeight = 80;
    CardTheme theme;
};

// The icon, title and subtitle row inside hub cards.
class CardInnerContent final : public QWidget {
    Q_OBJECT
public:
    CardInnerContent(const QString& icon, const QString& title, const QString& subtitle, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Shows another text under the title, leaving `trailingRoom` free at the
    // right for controls laid over it; an empty text brings back the card's
    // own subtitle. The title and the icon stay where they are.
    void setSubtitle(const QString& subtitle, qreal trailingRoom = 0);
    QString subtitle() const { return shown_.isEmpty() ? subtitle_ : shown_; }
    // Where the icon tile and the title's text are drawn.
    QRectF iconRect() const;
    QRectF titleRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal textTop() const;
    QString icon_, title_, subtitle_, shown_;
    qreal trailingRoom_ = 0;
};

class QLabel;

namespace ui {
// A section hub's title over its cards: 28 points semibold, centred, with 2
// points of room under it.
QLabel* makeHubTitle(const QString& text, QWidget* parent);
// A section hub's design: its title over a column of cards, 16 points in from
// every side and 36 between rows as the design has them, less the room the
// cards keep for their shadow. `column` is where the cards go.
QWidget* makeHubColumn(const QString& title, QVBoxLayout*& column);
// A row of hub cards, 10 points apart as drawn (less their shadows' room).
QHBoxLayout* makeHubCardRow();
// Two hub cards side by side in `column`, each half the row whatever its
// content would ask.
void addHubCardRow(QVBoxLayout* column, QWidget* left, QWidget* right);

// A hub card button: the label (put into contentLayout()) on the card look,
// `fixedHeight` high, filling the width; hover eases in over 0.15 s, press
// over 0.1 s.
class SectionCardButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SectionCardButton(SectionCardButtonStyle style = {}, QWidget* parent = nullptr);
    // A card holding a CardInnerContent.
    SectionCardButton(const QString& icon, const QString& title, const QString& subtitle,
                      SectionCardButtonStyle style = {}, QWidget* parent = nullptr);
    QBoxLayout* contentLayout() const { return layout_; }
    // A face of the card's own drawing (a child of the card), filling it up
    // to the room for its shadow.
    void setFace(QWidget* face);
    CardVisualState visualState() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void retarget(int milliseconds);

    SectionCardButtonStyle style_;
    QBoxLayout* layout_;
    bool hovering_ = false;
    CardVisualState from_ = CardVisualState::normal, to_ = CardVisualState::normal;
    CardLook fromLook_;
    Transition* transition_;
};
}  // namespace ui

// A card container for cards that are not buttons: content in a column
// (spacing 8) inside `padding`, with optional hover lift, heights and tap.
class CardSurface final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        qreal cornerRadius = 12;
        QMargins padding{14, 14, 14, 14};
        std::optional<qreal> fixedHeight;
        std::optional<qreal> hoverHeight;  // only with fixedHeight
        qreal hoverScale = 1.0;
        std::function<void()> onTap;
        CardTheme theme{12};
        bool enableHover = true;
    };

    explicit CardSurface(Options options, QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return layout_; }

    // With a value, the owner decides the hover state (the card only reads it).
    void setExternalHover(std::optional<bool> hovered);

    bool isHovered() const;
    std::optional<qreal> currentHeight() const;
    // Scale drawn: the hover look's 1.01 times hoverScale when hovered.
    qreal effectiveScale() const;
    CardVisualState visualState() const { return isHovered() ? CardVisualState::hover : CardVisualState::normal; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void hoverChanged(int milliseconds);
    void applyHeight();

    Options options_;
    QVBoxLayout* layout_;
    std::optional<bool> external_;
    bool internalHover_ = false;
    bool shownHovered_ = false;
    bool pressedInside_ = false;
    CardLook fromLook_;
    qreal fromExtra_ = 1.0;
    ui::Transition* transition_;
};

// A container that tracks whether the pointer is over it and rebuilds its
// content with that flag.
class HoverStateContainer final : public QWidget {
    Q_OBJECT
public:
    explicit HoverStateContainer(std::function<QWidget*(bool hovered)> content, QWidget* parent = nullptr);
    bool isHover() const { return isHover_; }
    QWidget* content() const { return current_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void rebuild();

    std::function<QWidget*(bool)> builder_;
    bool isHover_ = false;
    QWidget* current_ = nullptr;
};

// The heart that pins a module to the shortcut bar or unpins it; follows the
// shared shortcut store.
class FavoriteButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit FavoriteButton(BarModule module, QWidget* parent = nullptr);
    bool isFavorite() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refresh();

    BarModule module_;
};
