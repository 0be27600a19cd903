#pragma once

#include "ui/KitTheme.h"

#include <QAbstractButton>
#include <QMargins>

#include <optional>

class QBoxLayout;
class QVariantAnimation;

// The nine looks that the kit's and the screens' buttons take.
enum class HoverButtonVisualPreset { standard, ok, compact, danger, trash, accent, filledGray, none, x };

// The look of a hover-highlight button: fills at rest and under the pointer,
// label colour and weight, and the cursor over an enabled button.
struct HoverHighlightButtonStyle {
    QMargins padding{10, 8, 10, 8};  // left, top, right, bottom
    qreal cornerRadius = 8;
    QColor normalFill;
    QColor hoverFill;
    std::optional<QColor> disabledFill;
    std::optional<QColor> disabledHoverFill;
    Qt::CursorShape cursor = Qt::PointingHandCursor;
    std::optional<QColor> foregroundColor;  // absent: the primary label colour
    bool isBold = false;

    static HoverHighlightButtonStyle forPreset(HoverButtonVisualPreset preset, const ui::KitTheme& theme);

    // The background fill for the given state.
    QColor fill(bool enabled, bool hovering) const;
    QColor labelColor(bool enabled, const ui::KitTheme& theme) const;
    // Opacity of the whole button: dimmed while pressed and enabled.
    static qreal opacity(bool enabled, bool pressed) { return enabled && pressed ? 0.6 : 1.0; }
};

// A raised chip: window-colour fill with a highlight gradient, a border, a
// hover lift and a shadow. Callers pass every parameter.
struct ChipButtonStyle {
    qreal cornerRadius;
    qreal baseOpacity;
    qreal hoverOpacity;
    qreal pressedFillMultiplier;
    qreal baseBorderOpacity;
    qreal hoverBorderOpacity;
    qreal pressedBorderOpacity;
    qreal baseScale;
    qreal hoverScale;
    qreal pressedScale;
    qreal horizontalPadding;
    qreal verticalPadding;
    qreal fontPoints;  // on the platform's 13-point scale
    QFont::Weight fontWeight;
    qreal hoverShadowOpacity;
    qreal pressedShadowOpacity;
    qreal shadowRadius;
    qreal shadowYOffset;
    qreal highlightOpacity;

    // The two parameter sets of the hub cards and of the visual-effects card.
    static ChipButtonStyle hubCard();
    static ChipButtonStyle visualEffectsCard();

    struct Look {
        qreal fillOpacity, borderOpacity, borderWidth, scale, shadowOpacity, shadowY, highlightTop,
            highlightLayerOpacity, opacity;
    };
    Look look(bool hovered, bool pressed, bool enabled) const;
};

// A flat tile with a faint fill that grows slightly under the pointer.
struct OverviewTileButtonStyle {
    qreal cornerRadius = 10;
    struct Look {
        qreal fillOpacity, strokeOpacity, scale;
    };
    static Look look(bool hovering, bool pressed);
};

// The hover fill, active fill and hover outline of list rows and menu entries.
// Usable from item delegates through paint().
struct HoverHighlight {
    bool isActive = false;
    bool isChecked = false;  // callers pass it; the look does not depend on it
    qreal cornerRadius = 6;

    QColor fill(const ui::KitTheme& theme, bool hovering) const;
    std::optional<QColor> outline(const ui::KitTheme& theme, bool hovering) const;
    void paint(QPainter* painter, const QRectF& rect, const ui::KitTheme& theme, bool hovering) const;
};

namespace ui {

// A button drawn with a hover-highlight style: an optional symbol and a title.
// The look follows the palette (light or dark, accent) whenever it changes.
// Enabled, it shows the style's cursor under the pointer; disabled, the arrow.
class HoverButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit HoverButton(HoverButtonVisualPreset preset, const QString& title = QString(), QWidget* parent = nullptr);

    void setPreset(HoverButtonVisualPreset preset);
    HoverButtonVisualPreset preset() const { return preset_; }
    // A fixed style instead of a preset (no longer follows the palette).
    void setCustomStyle(const HoverHighlightButtonStyle& style);
    HoverHighlightButtonStyle currentStyle() const;

    // A symbol before the title, in the label colour or the secondary colour
    // (at `opacity`); `scale` is relative to the label's text height.
    enum class SymbolTint { label, secondary };
    void setSymbol(const QString& symbolName, SymbolTint tint = SymbolTint::label, qreal scale = 1.0,
                   qreal opacity = 1.0);
    QString symbol() const { return symbol_; }
    // Whether the title is drawn (the close button never draws it).
    void setTitleShown(bool shown);

    bool isHovering() const { return hovering_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void applyCursor();
    QFont labelFont() const;

    HoverButtonVisualPreset preset_;
    std::optional<HoverHighlightButtonStyle> custom_;
    QString symbol_;
    SymbolTint symbolTint_ = SymbolTint::label;
    qreal symbolScale_ = 1.0;
    qreal symbolOpacity_ = 1.0;
    bool titleShown_ = true;
    bool hovering_ = false;
};

// A button with the chip look (see ChipButtonStyle).
class ChipButton : public QAbstractButton {
    Q_OBJECT
public:
    ChipButton(const ChipButtonStyle& style, const QString& title, QWidget* parent = nullptr);
    bool isHovered() const { return hovered_; }
    // A symbol before the title, 6 points apart (none by default).
    void setLeadingSymbol(const QString& symbolName);
    QString leadingSymbol() const { return leadingSymbol_; }
    // A small turning activity indicator in place of the symbol.
    void setBusy(bool busy);
    bool isBusy() const { return busy_; }
    ChipButtonStyle::Look targetLook() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void retarget(int milliseconds);
    ChipButtonStyle::Look currentLook() const;
    int shadowMargin() const;

    ChipButtonStyle style_;
    bool hovered_ = false;
    QString leadingSymbol_;
    bool busy_ = false;
    qreal spin_ = 0;
    QVariantAnimation* spinner_ = nullptr;
    ChipButtonStyle::Look from_{}, to_{};
    Transition* transition_;
};

// A flat tile button holding any content; content goes into layout().
class OverviewTileButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit OverviewTileButton(OverviewTileButtonStyle style = {}, QWidget* parent = nullptr);
    QBoxLayout* contentLayout() const { return layout_; }
    bool isHovering() const { return hovering_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void retarget(int milliseconds);
    OverviewTileButtonStyle::Look currentLook() const;

    OverviewTileButtonStyle style_;
    QBoxLayout* layout_;
    bool hovering_ = false;
    OverviewTileButtonStyle::Look from_{0.12, 0, 1}, to_{0.12, 0, 1};
    Transition* transition_;
};

// A light row container with the HoverHighlight look behind its content.
class HoverHighlightRow : public QWidget {
    Q_OBJECT
public:
    explicit HoverHighlightRow(HoverHighlight highlight = {}, QWidget* parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return highlight_.isActive; }
    bool isHovering() const { return hovering_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    HoverHighlight highlight_;
    bool hovering_ = false;
};

}  // namespace ui
