/*
 * Shows a page in a card docked over a window's content, and takes it away again. show() builds an
 * overlay holding the card and an optional dim layer, with a shadow beneath it, or brings back
 * views kept from before; hide() runs an animation and then stashes or removes them. generation_
 * lets a later call cancel the end of an earlier hide. Position comes from a small set of
 * constraints that layoutCard() turns into a rectangle, which updateHitRect() passes on as the
 * overlay's click area. Event filters follow resizes and keyboard focus, and a shared registry
 * tells whether some card is shown.
 */
#include "pages/DockedSidebarController.h"

#include "platform/MainThread.h"
#include "ui/KitTheme.h"
#include "ui/PageScaffold.h"
#include "ui/ReadingOrder.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGraphicsProxyWidget>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

namespace {

// Holds plain pointers and owns none of them: the constructor adds a controller and the destructor
// takes it out.
QList<DockedSidebarController*>& registryList() {
    static QList<DockedSidebarController*> list;
    return list;
}

// The widget the keyboard is at: inside a page drawn at a scale, the scene's
// focused widget rather than the view that passes the keys on.
const QWidget* keyboardTarget(const QWidget* focus) {
    if (auto* view = qobject_cast<const QGraphicsView*>(focus); view && view->scene())
        if (auto* proxy = qgraphicsitem_cast<QGraphicsProxyWidget*>(view->scene()->focusItem()))
            if (proxy->widget() && proxy->widget()->focusWidget())
                return proxy->widget()->focusWidget();
    return focus;
}

// An assertion only, so it checks nothing in builds where Qt's assertions are compiled out.
void checkMainThread() { Q_ASSERT_X(platform::MainThread::isCurrent(), "DockedSidebarController", "main thread only"); }

// The card's soft shadow, drawn in the content view right under the overlay
// so it never takes clicks and is not clipped by the overlay's hit region.
class CardShadowView final : public QWidget {
public:
    CardShadowView(QWidget* parent, QWidget* card, double cornerRadius)
        : QWidget(parent), card_(card), cornerRadius_(cornerRadius) {
        setObjectName(QStringLiteral("dockedCardShadow"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        // The shadow is no child of the card, so it learns of the card's moves, resizes and
        // visibility only through this filter.
        card->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::DynamicPropertyChange:
            update();
            break;
        default:
            break;
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        if (!card_ || !card_->isVisible() || cards::isAnimating(card_))
            return;
        // The card sits in the overlay and the shadow beside that overlay, so the card's position
        // is mapped through the content view, the ancestor they share.
        const QRect target = QRect(card_->mapTo(parentWidget(), QPoint(0, 0)), card_->size());
        const QPoint origin = mapFromParent(target.topLeft());
        const qreal dpr = devicePixelRatioF();
        // Blurring a card-sized image is slow; redo it only when the size changes.
        if (cachedSize_ != target.size() || cachedDpr_ != dpr) {
            // Room around the card for the blur to fade out. A card of 400 by 600 at a pixel ratio
            // of 2 gives an image of 960 by 1360 pixels: 480 by 680 points, doubled.
            const int pad = 40;
            cache_ = QImage((target.size() + QSize(2 * pad, 2 * pad)) * dpr, QImage::Format_ARGB32_Premultiplied);
            // Set before the painter opens, so the drawing below can use points rather than
            // pixels.
            cache_.setDevicePixelRatio(dpr);
            cache_.fill(Qt::transparent);
            QPainter p(&cache_);
            ui::paintSoftShadow(&p, QRectF(pad, pad, target.width(), target.height()), cornerRadius_, 0.15, 12,
                                QPointF(0, 0));
            cachedSize_ = target.size();
            cachedDpr_ = dpr;
            pad_ = pad;
        }
        QPainter p(this);
        // Shifted back by the padding, so the card's area in the image falls on the card itself.
        // pad_ is a member because most paints reuse the cached image.
        p.drawImage(origin - QPoint(pad_, pad_), cache_);
    }

private:
    QPointer<QWidget> card_;
    double cornerRadius_;
    QImage cache_;
    QSize cachedSize_;
    qreal cachedDpr_ = 0;
    int pad_ = 0;
};

// Darkens the overlay behind the card and reports a click when the button is released inside it,
// so dragging off before letting go cancels the click.
class DimView final : public QWidget {
public:
    DimView(QWidget* parent, DockedSidebarController* controller) : QWidget(parent), controller_(controller) {
        setObjectName(QStringLiteral("dockedDimView"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, qRound(0.06 * 255)));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (controller_ && rect().contains(event->position().toPoint()))
            controller_->onDimTap();
    }
    // Accepting the press makes this widget the one that gets the release. An ignored press would
    // go to the overlay, and the release with it.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    QPointer<DockedSidebarController> controller_;
};

}  // namespace

// ---- DockedSidebarOverlayState ------------------------------------------------

DockedSidebarOverlayState& DockedSidebarOverlayState::shared() {
    // Never deleted, so a controller destroyed late in shutdown can still reach it through
    // refreshAnyShown().
    static DockedSidebarOverlayState* state = new DockedSidebarOverlayState;
    return *state;
}

void DockedSidebarOverlayState::setAnyShown(bool value) {
    if (anyShown_ == value)
        return;
    anyShown_ = value;
    emit anyShownChanged(value);
}

// ---- DockedSidebarController ------------------------------------------------------

DockedSidebarController::DockedSidebarController(QObject* parent) : QObject(parent) {
    registryList().append(this);
}

DockedSidebarController::~DockedSidebarController() {
    if (qApp)
        qApp->removeEventFilter(this);
    // Out of the registry before refreshAnyShown(), so a card that was still shown no longer
    // counts.
    registryList().removeAll(this);
    stopObservingWindowResize();
    refreshAnyShown();
}

QList<DockedSidebarController*> DockedSidebarController::registry() { return registryList(); }

// Null for a null window and for a QMainWindow without a central widget; show() gives up in both
// cases.
QWidget* DockedSidebarController::contentViewOf(QWidget* window) {
    if (!window)
        return nullptr;
    if (auto* main = qobject_cast<QMainWindow*>(window))
        return main->centralWidget();
    return window;
}

QWidget* DockedSidebarController::cardView() const { return cardView_; }

// Builds the views, or reuses those that are stashed or still shown, then starts the show
// animation and moves the focus into the card. On reuse, content is not called, so the page keeps
// its state. Without options, a reused card keeps its current ones and a new card gets the
// defaults.
QWidget* DockedSidebarController::show(QWidget* window, std::optional<Options> options,
                                       std::optional<QPointF> startScreenPoint, const ContentBuilder& content) {
    checkMainThread();
    QWidget* contentView = contentViewOf(window);
    if (!contentView) {
        std::fprintf(stderr, "[DockedSidebar] Parent window has no contentView\n");
        Q_ASSERT_X(false, "DockedSidebarController::show", "Parent window has no contentView");
        return nullptr;
    }
    // Focus goes back where it was when the card leaves.
    bool openedByKeyboard = false;
    // Focus already inside the card is not recorded: a second show() from within it must not
    // replace the place to return to.
    if (QWidget* focus = QApplication::focusWidget(); focus && !(cardView_ && cardView_->isAncestorOf(focus))) {
        returnFocus_ = focus;
        returnFocusByKeyboard_ = ui::showsFocusRing(keyboardTarget(focus));
        openedByKeyboard = returnFocusByKeyboard_;
    }
    focusBackPending_ = false;
    // A later show wins over a hide that is still running.
    ++generation_;
    // isShown_ stays true until a hide has finished its animation, so a show() in the middle of
    // one also lands here and picks up the same views.
    const bool reuse = container_ && cardView_ && (isStashed_ || isShown_);
    if (reuse) {
        cards::cancelAnimation(cardView_);
        if (options)
            options_ = *options;
        parentWindow_ = window;
        parentContentView_ = contentView;
        container_->setInterceptBackground(options_.blockBackgroundClicks);
        container_->show();
        container_->raise();
        if (shadowView_) {
            shadowView_->show();
            // After the raise above, so that no other child of the content view ends up between
            // shadow and overlay.
            shadowView_->stackUnder(container_);
        }
        if (dimView_)
            dimView_->setHidden(!options_.showDimBackground);
        cardView_->show();
        installCardConstraints(window);
        applyInsetConstants();
        updateHitRect();
    } else {
        options_ = options.value_or(Options());
        parentWindow_ = window;
        parentContentView_ = contentView;
        // The overlay and the shadow are in no layout. eventFilter() resizes them when the content
        // view changes size.
        contentView->installEventFilter(this);

        auto* overlay = new PassthroughOverlayView(contentView);
        overlay->setInterceptBackground(options_.blockBackgroundClicks);
        overlay->setGeometry(contentView->rect());
        container_ = overlay;

        if (options_.showDimBackground) {
            // Made before the card, as later siblings stack on top: the dim layer must lie under
            // it.
            auto* dim = new DimView(overlay, this);
            dim->setGeometry(overlay->rect());
            dimView_ = dim;
        }
        auto* card = new DockedCardView(options_, overlay);
        cardView_ = card;
        if (options_.addShadow) {
            auto* shadow = new CardShadowView(contentView, card, options_.cornerRadius);
            shadow->setGeometry(contentView->rect());
            shadow->show();
            shadowView_ = shadow;
        }
        overlay->show();
        overlay->raise();
        if (shadowView_)
            shadowView_->stackUnder(overlay);

        QWidget* page = content ? content() : nullptr;
        pageMinimums_.clear();
        if (page) {
            // The original minimums are noted before fitHostedPage() lowers any, so they can
            // return when the card grows.
            pageMinimums_.append({page, page->minimumSize()});
            for (PageScaffold* scaffold : page->findChildren<PageScaffold*>())
                pageMinimums_.append({scaffold, scaffold->minimumSize()});
            card->layout()->addWidget(page);
            page->show();
        }
        hosting_ = page;
        card->show();
        installCardConstraints(window);
        updateHitRect();
    }

    // Kept for hide(), which animates toward this point when it is given none of its own.
    lastShowScreenPoint_ = startScreenPoint ? *startScreenPoint : cards::currentEventScreenPoint();
    cards::playShowAnimation(cardView_, options_.showAnimation, lastShowScreenPoint_);
    observeWindowResize();
    isShown_ = true;
    isStashed_ = false;
    refreshAnyShown();
    // Tab passes over what the card hides.
    qApp->installEventFilter(this);
    // Keyboard users land in the page they opened, on its first stop as it
    // reads (its Back button), whatever stage the page is in. Opened from a
    // control the keyboard was on, the ring shows there, so the next Return
    // acts where the person sees it.
    const QWidgetList stops = ui::readingOrder(cardView_, [this](const QWidget* w) {
        // Visibility is judged relative to the card, so the page's stops count whatever the state
        // of the card's own ancestors. Widgets with a focus proxy are left out, as they would pass
        // the focus on.
        return w->isVisibleTo(cardView_) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
    });
    if (!stops.isEmpty()) {
        stops.first()->setFocus(Qt::OtherFocusReason);
        if (openedByKeyboard)
            ui::showFocusRing(stops.first());
    }
    return cardView_;
}

// Returns while the animation may still be running; the views are stashed or removed in its
// callback. Does nothing when no views exist. On a stashed card onHide stays silent, so keepViews
// false can be used to drop the kept views.
void DockedSidebarController::hide(bool keepViews, std::optional<QPointF> endScreenPoint) {
    checkMainThread();
    if (!container_ || !cardView_)
        return;
    if (isShown_ && onHide)
        onHide();
    qApp->removeEventFilter(this);
    // Before the views hide, since Qt would otherwise pick a new focus widget of its own when the
    // focused one disappears.
    if (isShown_)
        giveFocusBack();
    // If this hide takes number 2 and a show() raises it to 3 before the animation ends, the
    // callback finds the mismatch and leaves the views alone.
    const quint64 generation = ++generation_;
    const std::optional<QPointF> target = endScreenPoint ? endScreenPoint : lastShowScreenPoint_;
    QPointer<DockedSidebarController> self(this);
    cards::playHideAnimation(cardView_, options_.hideAnimation, target, [self, generation, keepViews] {
        if (!self || self->generation_ != generation)
            return;
        if (keepViews)
            self->stashViews();
        else
            self->removeViews();
    });
}

void DockedSidebarController::giveFocusBack() {
    // Only when the focus is still in the card (or nowhere): a click that
    // closed the card elsewhere keeps its own focus.
    QWidget* focus = QApplication::focusWidget();
    const bool inCard = !focus || (cardView_ && cardView_->isAncestorOf(focus)) || focus == parentWindow_;
    focusBackPending_ = false;
    // The old widget may be deleted, hidden or in another window by now; the focus then stays as
    // it is.
    if (!inCard || !returnFocus_ || !returnFocus_->isVisible() || returnFocus_->window() != parentWindow_)
        return;
    if (!returnFocus_->isEnabled()) {
        // Greyed while a card shows (the shortcut bar): the window holds the
        // focus, so it does not wander off as the card hides, until then.
        if (parentWindow_ && focus && focus != parentWindow_.data())
            parentWindow_->setFocus(Qt::OtherFocusReason);
        // stashViews() and removeViews() try again once the card is gone, and show() drops the
        // request.
        focusBackPending_ = true;
        return;
    }
    // The reason passes on whether the opener had a focus ring when the card was opened.
    returnFocus_->setFocus(returnFocusByKeyboard_ ? Qt::ShortcutFocusReason : Qt::OtherFocusReason);
}

// True when the card covers the centre of w, so a widget that is partly covered but has its centre
// outside still counts as in sight. The card's own widgets and the rest of the overlay never count
// as hidden.
bool DockedSidebarController::hidesFromKeyboard(const QWidget* w) const {
    if (!isShown_ || !cardView_ || !parentWindow_ || w->window() != parentWindow_ || w == cardView_ ||
        cardView_->isAncestorOf(w) || (container_ && container_->isAncestorOf(w)))
        return false;
    const QRect card(cardView_->mapTo(parentWindow_.data(), QPoint(0, 0)), cardView_->size());
    const QPoint centre = w->mapTo(parentWindow_.data(), w->rect().center());
    if (!card.contains(centre))
        return false;
    // Laid over the card (a sheet of the window) it is in sight.
    const QWidget* top = parentWindow_->childAt(centre);
    return top && (top == cardView_ || cardView_->isAncestorOf(top));
}

void DockedSidebarController::stepPastCard(QWidget* from, bool forward) {
    // This runs from a queued call, so the focus may have moved on or the card may have gone since
    // then.
    if (QApplication::focusWidget() != from || !hidesFromKeyboard(from))
        return;
    // The focus chain is a ring: the walk ends back at the start, and the focus stays put if no
    // stop is in sight.
    for (QWidget* w = forward ? from->nextInFocusChain() : from->previousInFocusChain(); w && w != from;
         w = forward ? w->nextInFocusChain() : w->previousInFocusChain()) {
        if (w->window() == parentWindow_ && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) &&
            !hidesFromKeyboard(w)) {
            // The Tab reason brings this move back to eventFilter(), but a widget in sight starts
            // no further step.
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

void DockedSidebarController::hideAll(bool keepViews) {
    const QList<DockedSidebarController*> snapshot = registryList();
    // onHide may run code that deletes controllers, so the shown ones are collected first and held
    // by guarded pointers.
    QList<QPointer<DockedSidebarController>> shown;
    for (DockedSidebarController* c : snapshot)
        if (c->isShown_)
            shown.append(c);
    for (const auto& c : shown)
        if (c)
            c->hide(keepViews, std::nullopt);
}

void DockedSidebarController::stashViews() {
    if (dimView_)
        dimView_->hide();
    if (cardView_)
        cardView_->hide();
    if (container_)
        container_->hide();
    if (shadowView_)
        shadowView_->hide();
    isShown_ = false;
    isStashed_ = true;
    // Comes before the second try at the focus: listeners to anyShownChanged get the chance to
    // enable the widget again first.
    refreshAnyShown();
    if (focusBackPending_)
        giveFocusBack();
}

// The views are hidden at once but deleted later, as the call may come from an event one of them
// is still handling. Card, dim layer and page go with the overlay, their ancestor; the shadow is a
// child of the content view and needs its own deletion.
void DockedSidebarController::removeViews() {
    if (container_) {
        container_->hide();
        container_->deleteLater();
    }
    if (shadowView_) {
        shadowView_->hide();
        shadowView_->deleteLater();
    }
    if (parentContentView_)
        parentContentView_->removeEventFilter(this);
    container_ = nullptr;
    shadowView_ = nullptr;
    cardView_ = nullptr;
    dimView_ = nullptr;
    hosting_ = nullptr;
    isShown_ = false;
    isStashed_ = false;
    stopObservingWindowResize();
    refreshAnyShown();
    // cardView_ is null by now, so the focus returns only if nothing has it or the window does,
    // which is where the first try put it.
    if (focusBackPending_)
        giveFocusBack();
}

void DockedSidebarController::refreshAnyShown() {
    bool any = false;
    for (DockedSidebarController* c : registryList())
        any = any || c->isShown_;
    DockedSidebarOverlayState::shared().setAnyShown(any);
}

// Sets the edges that hold the card. Top, bottom and right always apply; the left edge follows
// from either a width or a leading inset, never both. Bottom and right are negative, as they are
// offsets from the container's far edges.
void DockedSidebarController::installCardConstraints(QWidget* window) {
    widthConstraint_.active = rightConstraint_.active = leadingConstraint_.active = false;
    topConstraint_.active = bottomConstraint_.active = false;
    topConstraint_ = {true, options_.insets.top()};
    bottomConstraint_ = {true, -options_.insets.bottom()};
    rightConstraint_ = {true, -options_.insets.right()};
    const WidthBehavior& b = options_.widthBehavior;
    switch (b.kind) {
    case WidthBehavior::Kind::fixed:
        widthConstraint_ = {true, options_.clamp(b.value)};
        break;
    case WidthBehavior::Kind::fixedAuto:
        // The width is what remains of the window after b.value: a 1200 wide window and a value of
        // 260 give 940, before clamp() applies its limits.
        widthConstraint_ = {true, options_.clamp(std::max((window ? window->width() : 0) - b.value, 0.0))};
        break;
    case WidthBehavior::Kind::fill:
        leadingConstraint_ = {true, options_.insets.left()};
        break;
    }
    layoutCard();
}

void DockedSidebarController::applyInsetConstants() {
    topConstraint_.constant = options_.insets.top();
    bottomConstraint_.constant = -options_.insets.bottom();
    rightConstraint_.constant = -options_.insets.right();
    if (leadingConstraint_.active)
        leadingConstraint_.constant = options_.insets.left();
    layoutCard();
}

void DockedSidebarController::layoutCard() {
    if (!container_ || !cardView_)
        return;
    const double W = container_->width(), H = container_->height();
    const double top = topConstraint_.active ? topConstraint_.constant : 0;
    const double bottom = H + (bottomConstraint_.active ? bottomConstraint_.constant : 0);
    const double right = W + (rightConstraint_.active ? rightConstraint_.constant : 0);
    double left = 0;
    if (widthConstraint_.active)
        left = right - widthConstraint_.constant;
    else if (leadingConstraint_.active)
        left = leadingConstraint_.constant;
    // QRect's second corner is inclusive, hence the minus 1. In a container of 1000 by 700 with
    // insets of 10 and a width of 400, right is 990 and left 590, so the corners are (590, 10) and
    // (989, 689), a card of 400 by 680.
    const QRect geometry(QPoint(qRound(left), qRound(top)), QPoint(qRound(right) - 1, qRound(bottom) - 1));
    cardView_->setGeometry(geometry.normalized());
    // Needs the card's new geometry, so it follows setGeometry().
    fitHostedPage();
    if (dimView_)
        dimView_->setGeometry(container_->rect());
}

// A module page asks for 800 by 600 points, which a card always has on a
// window of the design size; on a small screen the card is smaller, and a
// page held to its own minimum would run past the card's edges, its bottom
// bar (Delete) out of reach. There the page makes do with the card's size.
void DockedSidebarController::fitHostedPage() {
    const QSize room = cardView_->contentsRect().size();
    for (const auto& [widget, minimum] : std::as_const(pageMinimums_))
        if (widget)
            widget->setMinimumSize(minimum.boundedTo(room));
}

void DockedSidebarController::updateHitRect() {
    if (!container_ || !cardView_)
        return;
    // The rectangle is in overlay coordinates and ends up in the overlay's mask. It has to be sent
    // after each change of the card's geometry, or clicks and painting would be cut at the old
    // edges.
    container_->setSidebarHitRect(QRectF(cardView_->geometry()));
}

void DockedSidebarController::observeWindowResize() {
    if (observingResize_ || !parentWindow_)
        return;
    parentWindow_->installEventFilter(this);
    observingResize_ = true;
}

void DockedSidebarController::stopObservingWindowResize() {
    if (observingResize_ && parentWindow_)
        parentWindow_->removeEventFilter(this);
    observingResize_ = false;
}

// Does two jobs: as a filter on the application it sees widgets gain focus, and as a filter on the
// content view and the window it sees them resize. It returns false throughout, so no event is
// withheld from its receiver.
bool DockedSidebarController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn && watched->isWidgetType()) {
        // Tab landed on something under the card: on to the next stop in sight,
        // once the move has finished.
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        auto* w = static_cast<QWidget*>(watched);
        if ((reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason) && hidesFromKeyboard(w)) {
            QPointer<QWidget> from(w);
            // With this as the context object, Qt drops the call if the controller is destroyed
            // first; from guards the widget in the same way.
            QMetaObject::invokeMethod(
                this,
                [this, from, reason] {
                    if (from)
                        stepPastCard(from, reason == Qt::TabFocusReason);
                },
                Qt::QueuedConnection);
        }
        return false;
    }
    if (event->type() != QEvent::Resize)
        return false;
    if (watched == parentContentView_ && container_) {
        // The overlay takes its new size first, as layoutCard() measures the container.
        container_->setGeometry(parentContentView_->rect());
        if (shadowView_)
            shadowView_->setGeometry(parentContentView_->rect());
        layoutCard();
        updateHitRect();
    }
    if (watched == parentWindow_ && observingResize_) {
        const WidthBehavior& b = options_.widthBehavior;
        // Only this kind of width depends on the window. Changes of half a point or less are
        // skipped.
        if (b.kind == WidthBehavior::Kind::fixedAuto && widthConstraint_.active) {
            const double w = options_.clamp(std::max(parentWindow_->width() - b.value, 0.0));
            if (std::abs(w - widthConstraint_.constant) > 0.5) {
                widthConstraint_.constant = w;
                layoutCard();
            }
        }
        updateHitRect();
    }
    return false;
}

void DockedSidebarController::setWidthBehavior(WidthBehavior behavior, bool) {
    checkMainThread();
    // Without a built card nothing is stored; the width then comes from the options given to
    // show().
    if (!container_ || !cardView_ || !parentContentView_)
        return;
    if (behavior == options_.widthBehavior)
        return;
    options_.widthBehavior = behavior;
    // Both are switched off first, as layoutCard() prefers a width over a leading inset and one
    // left active would win over fill.
    widthConstraint_.active = false;
    leadingConstraint_.active = false;
    switch (behavior.kind) {
    case WidthBehavior::Kind::fixed:
        widthConstraint_ = {true, options_.clamp(behavior.value)};
        break;
    case WidthBehavior::Kind::fixedAuto: {
        const QWidget* w = parentContentView_->window();
        widthConstraint_ = {true, options_.clamp(std::max((w ? w->width() : 960) - behavior.value, 0.0))};
        break;
    }
    case WidthBehavior::Kind::fill:
        leadingConstraint_ = {true, options_.insets.left()};
        break;
    }
    layoutCard();
    updateHitRect();
}

void DockedSidebarController::setInsets(QMarginsF insets, bool) {
    checkMainThread();
    // These edges become active in the first installCardConstraints(), so a call before the first
    // show() changes nothing.
    if (!topConstraint_.active || !bottomConstraint_.active || !rightConstraint_.active || !parentContentView_)
        return;
    options_.insets = insets;
    applyInsetConstants();
    updateHitRect();
}

void DockedSidebarController::setDimVisible(bool visible) {
    checkMainThread();
    // options_ is not touched, so the next show() that reuses the views sets the dim layer by
    // showDimBackground again.
    if (dimView_)
        dimView_->setHidden(!visible);
}

void DockedSidebarController::setBlockBackgroundClicks(bool block) {
    // Stored even when no overlay exists; a show() that reuses views without new options applies
    // it.
    options_.blockBackgroundClicks = block;
    if (container_)
        container_->setInterceptBackground(block);
}

// ---- PassthroughOverlayView ----------------------------------------------------------

PassthroughOverlayView::PassthroughOverlayView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("dockedOverlay"));
    updateMask();
}

void PassthroughOverlayView::setInterceptBackground(bool intercept) {
    interceptBackground_ = intercept;
    updateMask();
}

void PassthroughOverlayView::setSidebarHitRect(const QRectF& rect) {
    sidebarHitRect_ = rect;
    updateMask();
}

// The card wins over the left strip, and the strip over the blocked background. updateMask() has
// to express the same rules, so a change here needs its counterpart there.
PassthroughOverlayView::Hit PassthroughOverlayView::hitTest(QPointF point) const {
    if (sidebarHitRect_.contains(point))
        return Hit::card;
    if (leftPassthroughWidth_ > 0 && point.x() <= leftPassthroughWidth_)
        return Hit::passThrough;
    return interceptBackground_ ? Hit::overlay : Hit::passThrough;
}

// The blocked area is built from rect(), so it is out of date after each resize.
void PassthroughOverlayView::resizeEvent(QResizeEvent*) { updateMask(); }

// Keeps a press on the blocked background from passing up to the content view.
void PassthroughOverlayView::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Qt routes a click to the topmost widget whose mask holds the point, so the
// hit rules become the overlay's mask: what lies outside it reaches the views
// below.
void PassthroughOverlayView::updateMask() {
    QRegion region(sidebarHitRect_.toAlignedRect());
    if (interceptBackground_) {
        // The added 1 matches the inclusive comparison in hitTest(): a width of 80 frees the
        // columns 0 to 80, which is 81 of them.
        const int strip = leftPassthroughWidth_ > 0 ? static_cast<int>(std::floor(leftPassthroughWidth_)) + 1 : 0;
        region += QRegion(rect()).subtracted(QRegion(0, 0, strip, height()));
    }
    // An empty mask would count as no mask and leave the whole overlay catching clicks, so it is
    // made transparent to the mouse instead.
    if (region.isEmpty()) {
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
        clearMask();
    } else {
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
        // A mask limits painting as well as clicks, so the dim layer inside the overlay shows only
        // within this region.
        setMask(region);
    }
}

// ---- DockedCardView ----------------------------------------------------------------

DockedCardView::DockedCardView(const DockedSidebarController::Options& options, QWidget* parent)
    : QWidget(parent), background_(options.backgroundStyle), cornerRadius_(options.cornerRadius) {
    setObjectName(QStringLiteral("dockedCard"));
    auto* layout = new QVBoxLayout(this);
    // Without margins the page fills the card, and contentsRect() in fitHostedPage() is the whole
    // of it.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
}

void DockedCardView::paintEvent(QPaintEvent*) {
    const ui::KitTheme theme = ui::KitTheme::of(this);
    QColor fill;
    if (background_.kind == DockedSidebarController::BackgroundStyle::Kind::tintedWindowBackground) {
        fill = theme.windowBackground;
        // Clamped because setAlphaF() accepts only values from 0 to 1.
        fill.setAlphaF(static_cast<float>(std::clamp(background_.value, 0.0, 1.0)));
    } else {
        // The content-background material: a shade lighter than the window.
        fill = theme.dark ? theme.windowBackground.lighter(135) : theme.windowBackground.lighter(104);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a point inward puts the middle of the 1 point border on pixel centres, so its outer
    // half is not cut off at the widget's edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(ui::withOpacity(theme.primary, theme.dark ? 0.14 : 0.08), 1));
    p.setBrush(fill);
    p.drawPath(ui::roundedRect(r, cornerRadius_));
}
