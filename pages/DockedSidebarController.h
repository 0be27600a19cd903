#pragma once

#include "pages/RevealAnimation.h"

#include <QMarginsF>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class PassthroughOverlayView;
class DockedCardView;

// Whether any docked card is shown; the main window and the shortcut bar
// follow it. One shared instance; in the menu-bar application no card is
// ever created, so it stays false there.
class DockedSidebarOverlayState final : public QObject {
    Q_OBJECT
public:
    static DockedSidebarOverlayState& shared();
    bool anyShown() const { return anyShown_; }
    void setAnyShown(bool value);

signals:
    void anyShownChanged(bool anyShown);

private:
    bool anyShown_ = false;
};

// Shows a module page as a card docked at the right of a window, above the
// window's content, with the circular reveal and conceal. The card is built
// on the first show and normally kept, hidden, when hidden, so the module
// page keeps its state. Every controller is in a process-wide registry so the
// module opener can hide every shown card first. GUI thread only.
class DockedSidebarController final : public QObject {
    Q_OBJECT
public:
    struct WidthBehavior {
        enum class Kind { fixed, fixedAuto, fill };
        Kind kind = Kind::fixedAuto;
        double value = 240;  // the width of `fixed`, the offset of `fixedAuto`

        static WidthBehavior fixed(double width) { return {Kind::fixed, width}; }
        static WidthBehavior fixedAuto(double offset = 240) { return {Kind::fixedAuto, offset}; }
        static WidthBehavior fill() { return {Kind::fill, 0}; }
        friend bool operator==(const WidthBehavior&, const WidthBehavior&) = default;
    };
    using ShowAnimation = cards::ShowAnimation;
    using HideAnimation = cards::HideAnimation;
    struct BackgroundStyle {
        enum class Kind { vibrancy, tintedWindowBackground };
        Kind kind = Kind::vibrancy;
        double value = 18;  // the material of `vibrancy`, the opacity of `tintedWindowBackground`

        static BackgroundStyle vibrancy(double material = 18) { return {Kind::vibrancy, material}; }
        static BackgroundStyle tintedWindowBackground(double opacity) { return {Kind::tintedWindowBackground, opacity}; }
        friend bool operator==(const BackgroundStyle&, const BackgroundStyle&) = default;
    };
    struct Options {
        WidthBehavior widthBehavior = WidthBehavior::fixedAuto(240);
        double minWidth = 240;
        double maxWidth = 12000;
        QMarginsF insets{12, 12, 12, 12};  // left, top, right, bottom
        double cornerRadius = 12;
        bool addShadow = true;
        BackgroundStyle backgroundStyle = BackgroundStyle::vibrancy(18);
        bool blockBackgroundClicks = false;
        bool showDimBackground = false;
        ShowAnimation showAnimation = ShowAnimation::circularReveal(0.38, 18, 24);
        HideAnimation hideAnimation = HideAnimation::circularConceal(0.28, 18, 24, 0.12);

        // max(minWidth, min(maxWidth, v))
        double clamp(double v) const { return std::max(minWidth, std::min(maxWidth, v)); }
    };
    // Builds the module page; called only when the card is built.
    using ContentBuilder = std::function<QWidget*()>;

    explicit DockedSidebarController(QObject* parent = nullptr);
    ~DockedSidebarController() override;
    DockedSidebarController(const DockedSidebarController&) = delete;
    DockedSidebarController& operator=(const DockedSidebarController&) = delete;

    // The widget the cards are laid over: a main window's central widget,
    // else the window itself.
    static QWidget* contentViewOf(QWidget* window);

    // Shows the card over `window`. A card that is stashed, shown or still
    // hiding is reused (a pending hide is cancelled); otherwise it is built,
    // and `content` runs once. Returns the card (null when the window has no
    // content view).
    QWidget* show(QWidget* window, std::optional<Options> options, std::optional<QPointF> startScreenPoint,
                  const ContentBuilder& content);
    // Hides the card with the hide animation; keepViews stashes the views for
    // the next show, otherwise they are removed.
    void hide(bool keepViews, std::optional<QPointF> endScreenPoint = std::nullopt);
    void dismiss() { hide(true, lastShowScreenPoint_); }
    void hideAndRemove(std::optional<QPointF> endScreenPoint = std::nullopt) { hide(false, endScreenPoint); }
    // Hides every registered card that is shown, in registry order.
    static void hideAll(bool keepViews);
    // The live controllers in the order they were made.
    static QList<DockedSidebarController*> registry();
    static bool anyShown() { return DockedSidebarOverlayState::shared().anyShown(); }

    void onDimTap() { dismiss(); }

    void setWidthBehavior(WidthBehavior behavior, bool animated);
    void setInsets(QMarginsF insets, bool animated);
    void setDimVisible(bool visible);
    void setBlockBackgroundClicks(bool block);

    bool isShown() const { return isShown_; }
    bool isStashed() const { return isStashed_; }
    const Options& options() const { return options_; }
    std::optional<QPointF> lastShowScreenPoint() const { return lastShowScreenPoint_; }

    // Called at the start of a hide while the card is shown.
    std::function<void()> onHide;

    QWidget* parentWindow() const { return parentWindow_; }
    PassthroughOverlayView* container() const { return container_; }
    QWidget* cardView() const;
    QWidget* dimView() const { return dimView_; }
    QWidget* hostedView() const { return hosting_; }
    // Whether the shown card lies over w, a widget of its window beside the
    // card: Tab passes over it.
    bool hidesFromKeyboard(const QWidget* w) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void installCardConstraints(QWidget* window);
    void applyInsetConstants();
    void layoutCard();
    void fitHostedPage();
    void updateHitRect();
    void giveFocusBack();
    void stepPastCard(QWidget* from, bool forward);
    void stashViews();
    void removeViews();
    void observeWindowResize();
    void stopObservingWindowResize();
    static void refreshAnyShown();

    QPointer<QWidget> parentWindow_;
    QPointer<QWidget> parentContentView_;
    QPointer<PassthroughOverlayView> container_;
    QPointer<QWidget> dimView_;
    QPointer<DockedCardView> cardView_;
    QPointer<QWidget> shadowView_;
    QPointer<QWidget> hosting_;
    // The minimum sizes the page and its scaffolds asked for when built: on
    // a window too small for them the card's size bounds them.
    QList<std::pair<QPointer<QWidget>, QSize>> pageMinimums_;
    QPointer<QWidget> returnFocus_;
    // The opener had the keyboard's focus; it gets it back the same way.
    bool returnFocusByKeyboard_ = false;
    // The opener was greyed while the card showed: it takes the focus back
    // once the card is gone.
    bool focusBackPending_ = false;

    // The card's placement, as constants of its edges in the overlay.
    struct Constraint {
        bool active = false;
        double constant = 0;
    };
    Constraint widthConstraint_, rightConstraint_, leadingConstraint_, topConstraint_, bottomConstraint_;

    bool isShown_ = false;
    bool isStashed_ = false;
    Options options_;
    bool observingResize_ = false;
    std::optional<QPointF> lastShowScreenPoint_;
    // Bumped by every show and hide: a hide's finishing step only acts when
    // no later show or hide came after it.
    quint64 generation_ = 0;
};

// The transparent view laid over the whole window content while a card is
// shown. Clicks on the card reach the card; clicks in the leftmost
// `leftPassthroughWidth` points always reach the views below (the section
// sidebar stays usable); other clicks are swallowed when
// `interceptBackground` is set and reach the views below otherwise.
class PassthroughOverlayView final : public QWidget {
    Q_OBJECT
public:
    explicit PassthroughOverlayView(QWidget* parent = nullptr);

    bool interceptBackground() const { return interceptBackground_; }
    void setInterceptBackground(bool intercept);
    QRectF sidebarHitRect() const { return sidebarHitRect_; }
    void setSidebarHitRect(const QRectF& rect);
    double leftPassthroughWidth() const { return leftPassthroughWidth_; }

    enum class Hit { card, passThrough, overlay };
    // Who takes a click at this point (overlay coordinates).
    Hit hitTest(QPointF point) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void updateMask();

    bool interceptBackground_ = false;
    QRectF sidebarHitRect_;
    double leftPassthroughWidth_ = 200;
};

// The card: a rounded, clipped background holding the module page.
class DockedCardView final : public QWidget {
    Q_OBJECT
public:
    DockedCardView(const DockedSidebarController::Options& options, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DockedSidebarController::BackgroundStyle background_;
    double cornerRadius_;
};
