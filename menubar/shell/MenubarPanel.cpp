#include "menubar/shell/MenubarPanel.h"

#include "app/panels/PanelWindowSystem.h"
#include "menubar/shell/StatusIcon.h"
#include "platform/MainThread.h"
#include "platform/PressWatch.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

MenubarPopoverLayoutState& MenubarPopoverLayoutState::shared() {
    static MenubarPopoverLayoutState* state = new MenubarPopoverLayoutState;
    return *state;
}

namespace menubarpanel {

Placement place(const panels::Rect& a, double fittingHeight, const panels::Rect& v, double leastHeight) {
    // The upper bound gives way to what the content cannot do without (its
    // layout's minimum), within the visible frame less its 6-point margins.
    // Nor is the panel taller than that room: what it cannot show scrolls.
    const double room = std::max(v.height - 12, placementMinHeight);
    const double h = std::min(std::max({std::min(fittingHeight, maxHeight), placementMinHeight, leastHeight}), room);
    // 6 points of margin on the left, 18 on the right.
    const double lo = v.minX() + 6;
    const double hi = v.maxX() - fixedWidth - 18;
    Placement out;
    const double leftX = a.minX() - 6;
    const double candidate = std::min(hi, std::max(leftX, lo));
    double x;
    if (std::abs(candidate - leftX) < 0.5) {
        x = candidate;
        out.align = PopoverAlign::left;
    } else {
        const double rightX = a.maxX() - fixedWidth - 6;
        x = std::min(hi, std::max(rightX, lo));
        out.align = PopoverAlign::right;
    }
    double y;
    if (a.midY() < v.midY()) {
        // A tray at the bottom: 8 points above the anchor, the bottom limit winning.
        y = std::max(v.minY() + 6, std::min(a.maxY() + 8, v.maxY() - h - 6));
    } else {
        // 8 points below the anchor, kept 6 points inside, the top limit winning.
        y = std::min(v.maxY() - h - 6, std::max(a.minY() - h - 8, v.minY() + 6));
    }
    out.frame = {x, y, fixedWidth, h};
    return out;
}

panels::Rect visibleFrameFor(const panels::Rect& anchor, const std::vector<panels::ScreenFrames>& screens,
                             const std::optional<panels::ScreenFrames>& mainScreen) {
    const panels::Point centre{anchor.midX(), anchor.midY()};
    for (const auto& s : screens)
        if (s.visibleFrame.contains(centre))
            return s.visibleFrame;
    // The status item sits on a tray outside the visible frame: its screen.
    for (const auto& s : screens)
        if (s.frame.contains(centre))
            return s.visibleFrame;
    if (mainScreen)
        return mainScreen->visibleFrame;
    return {};
}

}  // namespace menubarpanel

namespace {

struct ContentHeights {
    int fitting;  // what the content would like
    int least;    // what it cannot be shown in less than
};

// The heights a layout would give `content` at width w: its own limits
// (a fixed height, its minimum) hold over its hints.
ContentHeights panelContentHeights(QWidget* content, int w) {
    QWidgetItem item(content);
    ContentHeights out{item.hasHeightForWidth() ? item.heightForWidth(w) : item.sizeHint().height(),
                       item.minimumSize().height()};
    if (QLayout* layout = content->layout(); layout && layout->hasHeightForWidth())
        out.least = std::max(out.least, layout->totalMinimumHeightForWidth(w));
    out.fitting = std::max(out.fitting, out.least);
    return out;
}

}  // namespace

MenubarPopoverPanel::MenubarPopoverPanel(QWidget* content)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), content_(content),
      scroll_(new QScrollArea(this)), sheet_(new QWidget) {
    setObjectName(QStringLiteral("menubarPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setCursor(Qt::ArrowCursor);
    setFixedWidth(int(menubarpanel::fixedWidth));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The panel's own fill shows through; the scroller is no Tab stop (Tab
    // brings a control out of sight into view by itself).
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setWidgetResizable(false);
    for (QWidget* w : {static_cast<QWidget*>(scroll_), scroll_->viewport(), sheet_}) {
        w->setAutoFillBackground(false);
        w->setAttribute(Qt::WA_NoSystemBackground);
    }
    scroll_->setWidget(sheet_);
    layout->addWidget(scroll_);
    // Content wider than the panel is centred on it and clipped evenly on
    // both sides; a layout would pin it to the left and cut the right edge.
    wideContent_ = content_ && content_->minimumWidth() > int(menubarpanel::fixedWidth);
    if (content_) {
        content_->setParent(sheet_);
        content_->show();
        content_->installEventFilter(this);
    }
    scroll_->viewport()->installEventFilter(this);
    resize(int(menubarpanel::fixedWidth), 200);
    placeContent();
}

bool MenubarPopoverPanel::eventFilter(QObject* watched, QEvent* event) {
    // The viewport changed size, or the content asks for another height.
    if ((watched == scroll_->viewport() && event->type() == QEvent::Resize) ||
        (watched == content_ && event->type() == QEvent::LayoutRequest))
        placeContent();
    return QWidget::eventFilter(watched, event);
}

void MenubarPopoverPanel::placeContent() {
    if (!content_ || placing_)
        return;
    placing_ = true;
    const QSize room = scroll_->viewport()->size();
    const int w = wideContent_ ? content_->minimumWidth() : room.width();
    // As tall as the panel, and never less than the content can show
    // itself in: what does not fit scrolls.
    const int h = std::max(room.height(), panelContentHeights(content_, w).least);
    sheet_->resize(room.width(), h);
    content_->setGeometry((room.width() - w) / 2, 0, w, h);
    placing_ = false;
}

void MenubarPopoverPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(path, palette().color(QPalette::Window));
    QColor rim = palette().color(QPalette::WindowText);
    rim.setAlphaF(0.12);
    p.setPen(QPen(rim, 1));
    p.drawPath(path);
}

MenubarPanelController::MenubarPanelController(MakeView makeView, PollingControl* polling,
                                               platform::PressWatch* presses, QObject* parent)
    : QObject(parent), layoutState_(MenubarPopoverLayoutState::shared()), makeView_(std::move(makeView)),
      polling_(polling), presses_(presses) {
    // The status item shows no readings: with the panel closed nothing reads
    // the sampler.
    this->polling().setReadersShown(false);
    if (qApp)
        connect(qApp, &QGuiApplication::applicationStateChanged, this,
                &MenubarPanelController::applicationStateChanged);
    connect(&this->presses(), &platform::PressWatch::pressed, this, &MenubarPanelController::pressedAt);
}

MenubarPanelController::~MenubarPanelController() {
    if (monitoring_ && qApp)
        qApp->removeEventFilter(this);
    if (panel_)
        presses().setWatching(false);
    delete panel_.data();
    for (auto& p : releasing_)
        delete p.data();
}

PollingControl& MenubarPanelController::polling() const {
    return polling_ ? *polling_ : PollingControl::shared();
}

platform::PressWatch& MenubarPanelController::presses() const {
    return presses_ ? *presses_ : platform::PressWatch::shared();
}

void MenubarPanelController::show(StatusItemButton* button) {
    anchorButton_ = button;
    QWidget* content = makeView_ ? makeView_([this] { close(); }) : nullptr;
    if (!content)
        content = new QWidget;
    panel_ = new MenubarPopoverPanel(content);
    panelWasActive_ = false;
    shownLoopLevel_ = QThread::currentThread()->loopLevel();
    if (panel_->layout())
        panel_->layout()->activate();
    position();
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    // A click on a tray bar or a dock takes no activation from us: presses
    // anywhere are watched while the panel shows.
    presses().setWatching(true);
    polling().setReadersShown(true);
    polling().setActivityOnMain(PollingControl::Activity::realtime);
    if (!monitoring_ && qApp) {
        qApp->installEventFilter(this);
        monitoring_ = true;
    }
}

void MenubarPanelController::close() {
    if (animation_)
        animation_->stop();
    anchorButton_ = nullptr;
    if (panel_) {
        presses().setWatching(false);
        panel_->hide();
        releasing_.push_back(panel_);
        panel_ = nullptr;
    }
    if (monitoring_ && qApp) {
        qApp->removeEventFilter(this);
        monitoring_ = false;
    }
    polling().setActivityOnMain(PollingControl::Activity::background);
    polling().setReadersShown(false);
    releaseWhenSafe();
}

void MenubarPanelController::releaseWhenSafe() {
    // A menu or dialog of the content may be running its own loop below us
    // on the stack: deleting its owner now would pull the floor out from
    // under it. Wait until control is back at the level the panel was shown at.
    const bool nested = QThread::currentThread()->loopLevel() > shownLoopLevel_ ||
                        QApplication::activeModalWidget() || QApplication::activePopupWidget();
    if (nested) {
        if (!releaseScheduled_) {
            releaseScheduled_ = true;
            QTimer::singleShot(50, this, [this] {
                releaseScheduled_ = false;
                releaseWhenSafe();
            });
        }
        return;
    }
    for (auto& p : releasing_)
        if (p)
            p->deleteLater();
    releasing_.clear();
}

void MenubarPanelController::applicationStateChanged(Qt::ApplicationState state) {
    // Only a panel that had the activation loses it: the window system may
    // still tell of the loss of an earlier one (X11 reports a focus going
    // out a moment late) just after this one was shown.
    if (panel_ && state == Qt::ApplicationActive)
        panelWasActive_ = true;
    if (!panel_ || state == Qt::ApplicationActive || !panelWasActive_)
        return;
    // Another application took the activation: the person clicked outside.
    close();
}

void MenubarPanelController::pressedAt(QPoint at, bool onOwnWindow) {
    // A press on a window of this application is that window's: the panel,
    // a menu, popover or dialog of its content, or the status item in a tray
    // (whose click closes the panel itself).
    if (!panel_ || onOwnWindow)
        return;
    // A status item of the desktop's own panel is no window of ours: its
    // click comes as a request, and toggles the panel.
    if (anchorButton_ && anchorButton_->anchorRect().contains(at))
        return;
    close();
}

bool MenubarPanelController::eventFilter(QObject* watched, QEvent* event) {
    if (panel_ && watched == panel_ && event->type() == QEvent::WindowActivate)
        panelWasActive_ = true;
    if (event->type() == QEvent::KeyPress && panel_) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* widget = qobject_cast<QWidget*>(watched);
        // Only keys meant for the panel itself; a menu or dialog of the
        // content handles its own Escape.
        if (key->key() == Qt::Key_Escape && widget && widget->window() == panel_) {
            close();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

double MenubarPanelController::fittingHeight() const {
    QWidget* content = panel_ ? panel_->content() : nullptr;
    if (!content)
        return 0;
    return panelContentHeights(content, int(menubarpanel::fixedWidth)).fitting;
}

void MenubarPanelController::position() {
    if (!panel_ || !anchorButton_)
        return;
    const QRect anchorQt = anchorButton_->anchorRect();
    if (anchorQt.isEmpty())
        return;
    const panels::Rect anchor = panels::screenRectFromQt(QRectF(anchorQt));
    const auto& ws = panels::PanelWindowSystem::shared();
    const panels::Rect visible = menubarpanel::visibleFrameFor(anchor, ws.screens(), ws.mainScreen());
    QWidget* content = panel_->content();
    const double least = content ? panelContentHeights(content, int(menubarpanel::fixedWidth)).least : 0;
    const auto placement = menubarpanel::place(anchor, fittingHeight(), visible, least);
    layoutState_.setAlign(placement.align);
    panel_->setGeometry(panels::screenRectToQt(placement.frame));
}

void MenubarPanelController::resizeToFit(bool animate) {
    if (!panel_ || !panel_->content() || !anchorButton_)
        return;
    if (panel_->layout())
        panel_->layout()->activate();
    const QRect before = panel_->geometry();
    const double h = std::max(std::min(fittingHeight(), menubarpanel::maxHeight), menubarpanel::minHeight);
    panel_->resize(int(menubarpanel::fixedWidth), int(h));
    position();
    const QRect after = panel_->geometry();
    if (!animate || before == after || !panel_->isVisible())
        return;
    if (animation_)
        animation_->stop();
    panel_->setGeometry(before);
    auto* animation = new QPropertyAnimation(panel_, "geometry", panel_);
    animation->setDuration(int(menubarpanel::resizeAnimationSeconds * 1000));
    animation->setStartValue(before);
    animation->setEndValue(after);
    animation_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
