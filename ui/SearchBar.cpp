/*
 * Draws a search control that rests as an icon at the right end of its row and grows leftwards
 * into a box with a text field. Opening, collapsing and the return of a page with a query all go
 * through setExpanded, which swaps icon and box, moves the width, and puts the outside-press
 * filter on the application only while expanded. The query lives in text_; typing and setText both
 * write it, and comparing with it first keeps one change to one textChanged signal. Focus is asked
 * for several times, since the field may not be able to take it while the box is appearing.
 */
#include "ui/SearchBar.h"
#include "ui/Accessibility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QVariantAnimation>

#include "platform/MainThread.h"
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"
#include "ui/Symbols.h"

namespace {

constexpr qreal kFieldFont = 14;
constexpr double kFocusRetry = 0.18;

// The field's own caret is hidden (zero width) so the blue one can be drawn.
class NoCaretStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

// The search glass centred on `centre`, filling a 14-point slot. The kit's
// glass leaves a margin in its box, so it is drawn in a 16-point box.
void paintGlass(QPainter& p, QPointF centre, const QColor& color) {
    // In the 14-point Glass the centre is (7, 7), so this box runs from -1 to 15 and its outermost
    // point on each side falls outside the widget.
    ui::Symbols::paint(&p, QStringLiteral("magnifyingglass"), QRectF(centre - QPointF(8, 8), QSizeF(16, 16)), color,
                       ui::Symbols::Weight::Semibold);
}

// The glass in the open field, in the secondary colour.
class Glass final : public QWidget {
public:
    explicit Glass(QWidget* parent) : QWidget(parent) {
        setFixedSize(14, 14);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        paintGlass(p, QRectF(rect()).center(), ui::KitTheme::of(this).secondary);
    }
};

// The clear button: an x in a filled circle; never takes the focus, so the
// field keeps it.
class ClearButton final : public QAbstractButton {
public:
    explicit ClearButton(QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(16, 16);
        setToolTip(QStringLiteral("Clear"));
        setAccessibleName(QStringLiteral("Clear"));
        // Makes Qt repaint on enter and leave, which the underMouse() colour in paintEvent relies
        // on.
        setAttribute(Qt::WA_Hover);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const ui::KitTheme t = ui::KitTheme::of(this);
        // Pressed is tested before hovered because a held button normally has the pointer over it
        // too, and the full label colour has to win.
        QColor c = t.secondary;
        if (isDown())
            c = ui::KitTheme::label(t.dark);
        else if (underMouse())
            c = ui::withOpacity(ui::KitTheme::label(t.dark), 0.8);
        ui::Symbols::paint(&p, QStringLiteral("xmark.circle.fill"), QRectF(1.5, 1.5, 13, 13), c);
    }
};

// The collapsed icon: takes clicks and hover; a 24-point highlight while hovered.
class CollapsedIcon final : public QWidget {
public:
    explicit CollapsedIcon(SearchBar* bar) : QWidget(bar), bar_(bar) {
        setAttribute(Qt::WA_Hover);
        // Tab reaches the icon, but a click does not focus it; the press opens the bar instead.
        setFocusPolicy(Qt::TabFocus);
        setAccessibleName(QStringLiteral("Search"));
        ui::setAccessibleRole(this, QAccessible::Button);
        setToolTip(QStringLiteral("Search"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ui::KitTheme t = ui::KitTheme::of(this);
        // Ends 2 points short of the right edge: in an icon 30 wide it spans x 4 to 28.
        const QRectF frame(width() - 26, (height() - 24) / 2.0, 24, 24);
        if (bar_->isHoveringCollapsedIcon() && !bar_->isExpanded())
            p.fillPath(ui::circularRoundedRect(frame, 6), ui::withOpacity(t.secondary, 0.12));
        if (ui::showsFocusRing(this))
            ui::paintFocusRing(&p, frame, 7, t);
        paintGlass(p, frame.center(), t.secondary);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::LeftButton)
            bar_->open();
    }
    void keyPressEvent(QKeyEvent* e) override {
        switch (e->key()) {
        case Qt::Key_Space:
        case Qt::Key_Return:
        case Qt::Key_Enter:
            bar_->open();
            return;
        default:
            QWidget::keyPressEvent(e);
        }
    }
    void enterEvent(QEnterEvent*) override { bar_->setHoveringCollapsedIcon(true); }
    void leaveEvent(QEvent*) override { bar_->setHoveringCollapsedIcon(false); }

private:
    SearchBar* bar_;
};

// The open box: a soft fill with a faint accent outline.
class OpenBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const ui::KitTheme t = ui::KitTheme::of(this);
        // Half a pixel in, so the 1-point outline centred on this path stays within the widget: at
        // the left edge it covers x 0 to 1.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath path = ui::circularRoundedRect(r, SearchBar::corner);
        p.fillPath(path, ui::withOpacity(t.secondary, 0.09));
        QPen pen(ui::withOpacity(t.accent, 0.25), 1);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        p.strokePath(path, pen);
    }
    // QWidget would ignore the press and pass it to the parents; a press on the padding or the
    // glass ends here.
    void mousePressEvent(QMouseEvent* e) override { e->accept(); }
};

}  // namespace

// ---------------------------------------------------------------------------

CaretTextField::CaretTextField(QWidget* parent) : QLineEdit(parent) {
    // A proxy style takes ownership of its base style, so it gets a fresh instance of the
    // application's style, never the shared one.
    auto* style = new NoCaretStyle(QStyleFactory::create(QApplication::style()->name()));
    // setStyle does not take ownership, so the field becomes the parent and deletes the style with
    // itself.
    style->setParent(this);
    setStyle(style);
    setFrame(false);
    setFont(ui::systemFont(kFieldFont));
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    // Ignored lets the row squeeze the field below its size hint while the box is still narrow.
    setSizePolicy(QSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed));
    setFixedHeight(22);
    setTextMargins(0, 0, 0, 0);
    applyColours();
    // One phase, lit or dark, is half the flash time, at least 200 ms: 1060 gives 530, 300 gives
    // 200. A flash time of 0 also gives 200, but restartBlink then never starts the timer.
    blink_.setInterval(std::max(200, QApplication::cursorFlashTime() / 2));
    connect(&blink_, &QTimer::timeout, this, [this] {
        caretOn_ = !caretOn_;
        update();
    });
    connect(this, &QLineEdit::cursorPositionChanged, this, &CaretTextField::restartBlink);
    connect(this, &QLineEdit::textChanged, this, &CaretTextField::restartBlink);
}

void CaretTextField::applyColours() {
    // The theme comes from the parent where there is one, so the palette written below cannot
    // influence the next reading.
    const ui::KitTheme t = ui::KitTheme::of(parentWidget() ? parentWidget() : this);
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, ui::KitTheme::label(t.dark));
    pal.setColor(QPalette::PlaceholderText, t.secondary);
    pal.setColor(QPalette::Highlight, ui::withOpacity(ui::KitTheme::systemBlue(t.dark), 0.35));
    pal.setColor(QPalette::HighlightedText, ui::KitTheme::label(t.dark));
    setPalette(pal);
}

void CaretTextField::changeEvent(QEvent* e) {
    QLineEdit::changeEvent(e);
    if (e->type() == QEvent::ParentChange)
        applyColours();
}

// Tries now, through attempt() once more on the next turn if that fails, and again after
// kFocusRetry if the field still lacks the focus.
void CaretTextField::requestFocus() {
    retriedOnce_ = false;
    attempt();
    QPointer<CaretTextField> self(this);
    platform::MainThread::after(kFocusRetry, this, [self] {
        if (self && !self->hasFocus())
            self->attempt();
    });
}

bool CaretTextField::attempt() {
    if (!window() || !isVisible()) {
        // Not on screen yet: one more try on the next turn.
    } else {
        // setFocus gives no guarantee, for instance in an inactive window, so the result is
        // checked.
        setFocus(Qt::OtherFocusReason);
        if (hasFocus())
            return true;
    }
    // One posted retry per request. It calls setFocus directly rather than attempt(), so retries
    // cannot chain.
    if (!retriedOnce_) {
        retriedOnce_ = true;
        QPointer<CaretTextField> self(this);
        platform::MainThread::post(this, [self] {
            if (self && self->isVisible())
                self->setFocus(Qt::OtherFocusReason);
        });
    }
    return false;
}

void CaretTextField::keyPressEvent(QKeyEvent* e) {
    // Escape ends here even without a handler, so it does not travel on to a parent that would act
    // on it.
    if (e->key() == Qt::Key_Escape) {
        if (onEscape)
            onEscape();
        e->accept();
        return;
    }
    QLineEdit::keyPressEvent(e);
}

// Setting the focus on a field that already has it sends no event, so the repeated requests after
// opening do not select what has been typed meanwhile.
void CaretTextField::focusInEvent(QFocusEvent* e) {
    QLineEdit::focusInEvent(e);
    // A click places the caret where it lands; any other arrival selects the query.
    if (e->reason() != Qt::MouseFocusReason)
        selectAll();
    restartBlink();
}

void CaretTextField::focusOutEvent(QFocusEvent* e) {
    QLineEdit::focusOutEvent(e);
    blink_.stop();
    update();
}

// Starting a running timer begins its interval anew, so the caret stays lit for a full phase after
// each edit or move.
void CaretTextField::restartBlink() {
    caretOn_ = true;
    // A flash time of 0 is the desktop's "do not blink": the caret stays on.
    if (hasFocus() && QApplication::cursorFlashTime() > 0)
        blink_.start();
    update();
}

void CaretTextField::paintEvent(QPaintEvent* e) {
    QLineEdit::paintEvent(e);
    if (!hasFocus() || !caretOn_ || hasSelectedText())
        return;
    QPainter p(this);
    const QRect cr = cursorRect();
    const QFontMetrics fm(font());
    const int h = fm.ascent() + fm.descent();
    // Centres the caret on the font's height: in the 22-point field a height of 17 gives a top of
    // 2.5.
    const qreal top = (height() - h) / 2.0;
    p.fillRect(QRectF(cr.center().x() - 0.5, top, 2, h), ui::KitTheme::systemBlue(ui::KitTheme::of(this).dark));
}

// ---------------------------------------------------------------------------

SearchBar::SearchBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(boxHeight);
    icon_ = new CollapsedIcon(this);

    box_ = new OpenBox(this);
    auto* row = new QHBoxLayout(box_);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(6);
    row->addWidget(new Glass(box_), 0, Qt::AlignVCenter);
    field_ = new CaretTextField(box_);
    field_->setPlaceholderText(QStringLiteral("Search\u2026"));
    field_->setAccessibleName(QStringLiteral("Search"));
    // Escape closes the box but leaves the query in place.
    field_->onEscape = [this] { collapse(); };
    row->addWidget(field_, 1, Qt::AlignVCenter);
    clear_ = new ClearButton(box_);
    row->addWidget(clear_, 0, Qt::AlignVCenter);
    box_->hide();
    clear_->hide();

    // When setText fills the field, text_ already holds the new value, so this returns early and
    // setText alone emits the signal.
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& t) {
        if (t == text_)
            return;
        text_ = t;
        updateClearButton();
        emit textChanged(text_);
    });
    connect(clear_, &QAbstractButton::clicked, this, &SearchBar::clear);

    anim_ = new QVariantAnimation(this);
    // Close to a spring of response 0.22 and damping 0.88: quick, no visible bounce.
    anim_->setDuration(220);
    anim_->setEasingCurve(QEasingCurve::OutCubic);
    connect(anim_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        boxWidth_ = v.toReal();
        layoutBox();
    });
    // The box stays visible while it shrinks and gives way to the icon only here. Stopping the
    // animation midway does not emit finished, so a box reopened during the shrink is not hidden.
    connect(anim_, &QVariantAnimation::finished, this, [this] {
        if (!expanded_) {
            box_->hide();
            icon_->show();
        }
    });
    layoutBox();
}

SearchBar::~SearchBar() {
    setMonitorInstalled(false);
}

QSize SearchBar::sizeHint() const {
    return {expandedWidth, boxHeight};
}

// Jumps with expanded_ rather than following the animated width, which is why setExpanded calls
// updateGeometry().
QSize SearchBar::minimumSizeHint() const {
    return {expanded_ ? expandedWidth : collapsedWidth, boxHeight};
}

void SearchBar::setText(const QString& text) {
    if (text == text_)
        return;
    // Must be stored before the field is filled, or the field's handler would emit textChanged as
    // well.
    text_ = text;
    if (field_->text() != text_)
        field_->setText(text_);
    updateClearButton();
    emit textChanged(text_);
}

void SearchBar::updateClearButton() {
    // Spaces alone count as empty, the same test as in collapseIfEmpty.
    clear_->setVisible(!text_.trimmed().isEmpty());
}

void SearchBar::setHoveringCollapsedIcon(bool hovering) {
    if (expanded_ && hovering)
        return;
    if (hovering_ == hovering)
        return;
    hovering_ = hovering;
    icon_->update();
}

void SearchBar::kickFocus() {
    field_->requestFocus();
}

void SearchBar::open() {
    if (expanded_)
        return;
    setExpanded(true, true);
    // Until this time eventFilter disregards presses, as the box is still narrow and a press where
    // it is about to be would count as outside.
    openGuardUntil_ = platform::Clock::current().now() + openGuard;
    // The field may not be ready at once while the box grows; ask again a moment later.
    kickFocus();
    platform::MainThread::after(kFocusRetry, this, [this] {
        if (expanded_)
            kickFocus();
    });
}

void SearchBar::collapse() {
    if (!expanded_)
        return;
    setExpanded(false, true);
}

void SearchBar::collapseIfEmpty() {
    if (text_.trimmed().isEmpty())
        collapse();
}

void SearchBar::clear() {
    setText(QString());
    kickFocus();
}

void SearchBar::setExpanded(bool expanded, bool animated) {
    expanded_ = expanded;
    hovering_ = false;
    // A running animation is halted where it is and the next starts from boxWidth_, so reversing
    // midway causes no jump.
    anim_->stop();
    const qreal target = expanded ? expandedWidth : collapsedWidth;
    if (expanded) {
        icon_->hide();
        box_->show();
    }
    if (animated && isVisible()) {
        anim_->setStartValue(boxWidth_);
        anim_->setEndValue(target);
        anim_->start();
    } else {
        // Without an animation finished never fires, so the final width and the swap to the icon
        // are done here.
        boxWidth_ = target;
        layoutBox();
        if (!expanded) {
            box_->hide();
            icon_->show();
        }
    }
    // During an animated collapse the field is still visible and would otherwise go on taking
    // keys.
    if (!expanded && field_->hasFocus())
        field_->clearFocus();
    setMonitorInstalled(expanded);
    updateGeometry();
    icon_->update();
    // Emitted last, so listeners find the flag, the filter and the size hint already up to date.
    emit expandedChanged(expanded);
}

void SearchBar::layoutBox() {
    icon_->setGeometry(width() - collapsedWidth, (height() - collapsedWidth) / 2, collapsedWidth, collapsedWidth);
    const int w = qRound(boxWidth_);
    // The right edge stays fixed: in a bar 300 wide, a box width of 180 puts the left edge at 120.
    // Using the rounded width for both values keeps that edge from jittering.
    box_->setGeometry(width() - w, 0, w, boxHeight);
}

void SearchBar::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    layoutBox();
}

void SearchBar::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // Spontaneous shows come from the window system, such as restoring a minimised window, and
    // leave the bar as it was.
    if (e->spontaneous())
        return;
    // A page that comes back with a query shows it.
    if (!text_.isEmpty() && !expanded_) {
        setExpanded(true, false);
        kickFocus();
        platform::MainThread::after(kFocusRetry, this, [this] {
            if (expanded_)
                kickFocus();
        });
    }
}

void SearchBar::setMonitorInstalled(bool installed) {
    // Keeps installs and removals paired, and copes with a bar destroyed after the application
    // object.
    if (installed == monitorInstalled_ || !qApp)
        return;
    monitorInstalled_ = installed;
    if (installed)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
}

bool SearchBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::MouseButtonPress || !watched->isWidgetType())
        return QWidget::eventFilter(watched, event);
    auto* me = static_cast<QMouseEvent*>(event);
    // A press travels up the parent chain; look at it once.
    if (me == lastSeenPress_ && me->timestamp() == lastSeenTimestamp_)
        return false;
    // The pointer is only compared, never read through later. The timestamp tells apart a new
    // event that reuses the same address.
    lastSeenPress_ = me;
    lastSeenTimestamp_ = me->timestamp();
    if (!expanded_ || !box_->isVisible())
        return false;
    if (platform::Clock::current().now() < openGuardUntil_)
        return false;
    // The watched widget can be any in the application, so the press is mapped from global
    // coordinates; one on the box's children counts as inside.
    const QPoint local = box_->mapFromGlobal(me->globalPosition().toPoint());
    if (!box_->rect().contains(local))
        platform::MainThread::post(this, [this] { collapseIfEmpty(); });
    // Never swallowed: the click also does what it does where it lands.
    return false;
}
