/*
 * Runs the settings dialog: a bar of tab buttons over one page, which is made anew each time it is
 * shown. A click on a button goes to setTab, which records the tab and has showPage swap the page,
 * after which fitToScreen adapts the height. The controller's show builds the dialog or renews its
 * page, sizes and centres it, and then blocks in exec until it closes. Since a tab may be set
 * before there is a dialog, tab_ is the state the rest is derived from.
 */
#include "features/settings/SettingsWindow.h"

#include "pages/ModulePresenters.h"
#include "features/settings/GeneralPage.h"
#include "features/settings/IgnoreListPage.h"
#include "features/settings/MenuPage.h"
#include "features/settings/ScanningPage.h"
#include "features/settings/SettingsLayoutKit.h"
#include "ui/Announce.h"
#include "ui/FocusRing.h"
#include "ui/KeyCatcher.h"
#include "ui/Accessibility.h"
#include "ui/KitTheme.h"
#include "ui/ScreenFit.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include <algorithm>

namespace settings {

// The title is also the window title, the page's object name, the start of the spoken announcement
// and the key tabNamed looks for, so a new wording changes all of these.
QString tabTitle(SettingsTopTab tab) {
    switch (tab) {
    case SettingsTopTab::general:
        return QStringLiteral("General");
    case SettingsTopTab::menu:
        return QStringLiteral("Menu");
    case SettingsTopTab::scanning:
        return QStringLiteral("Scan Rules");
    case SettingsTopTab::ignore:
        return QStringLiteral("Ignore List");
    }
    // Reached only with a value outside the listed tabs; the switch has no default, so a compiler
    // can warn when a new tab is left out.
    return {};
}

QString tabSymbol(SettingsTopTab tab) {
    switch (tab) {
    case SettingsTopTab::general:
        return QStringLiteral("gearshape");
    case SettingsTopTab::menu:
        return QStringLiteral("menubar.rectangle");
    case SettingsTopTab::scanning:
        return QStringLiteral("magnifyingglass");
    case SettingsTopTab::ignore:
        return QStringLiteral("nosign");
    }
    return {};
}

// The match is exact, including case: "Scan Rules" finds its tab, "scan rules" gives nullopt.
std::optional<SettingsTopTab> tabNamed(const QString& title) {
    for (SettingsTopTab tab : allSettingsTabs)
        if (tabTitle(tab) == title)
            return tab;
    return std::nullopt;
}

namespace {

// The room a screen leaves a window: its visible frame less the frame the
// window manager draws.
QSize roomOnScreen(const QWidget* window) {
    // Kept at 1 by 1 or more, since a tiny screen less the decoration could come out empty or
    // negative.
    return ui::visibleFrame(window).size().shrunkBy(ui::windowDecoration(window)).expandedTo(QSize(1, 1));
}

}  // namespace

// Centres over the visible window identified as "main", failing that over the active window, and
// failing that on the screen.
void centreOverMainWindow(QWidget* window) {
    QWidget* over = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != window && w->isVisible() && windowIdentifier(w) == QLatin1String("main")) {
            over = w;
            break;
        }
    // The window itself may be the active one; centring it over itself would leave it where it is.
    if (!over && QApplication::activeWindow() != window)
        over = QApplication::activeWindow();
    QRect area;
    if (over) {
        area = over->frameGeometry();
    } else {
        const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
        area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    }
    // The frame is measured because move places the frame's corner, not that of the contents.
    const QSize size = window->frameGeometry().size();
    // Over an area starting at 100 and 1000 wide, a window 600 wide goes to 100 + 200 = 300. A
    // window larger than the area gets a negative offset and sticks out evenly, so the screen's
    // edges are checked afterwards.
    window->move(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2);
    ui::keepWindowOnScreen(window);
}

namespace {

// Holds the page of the selected tab at its own height where the screen has
// room; on a shorter screen the page scrolls (and a stop Tab reaches below
// the fold is scrolled into view) instead of the window growing past it.
class PageScroller final : public QScrollArea {
public:
    explicit PageScroller(QWidget* parent) : QScrollArea(parent) {
        setFrameShape(QFrame::NoFrame);
        // The page follows the width of the viewport, which is why no horizontal bar is needed.
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setFocusPolicy(Qt::NoFocus);
    }
    // The stock hint of a scroll area is capped by the font's height, which would make a tall page
    // scroll even with room to spare, so the page's own size is passed on.
    QSize sizeHint() const override {
        return widget() ? widget()->sizeHint().expandedTo(widget()->minimumSizeHint()) : QScrollArea::sizeHint();
    }
    // The width cannot go below the page's, as nothing scrolls sideways, but the height may: a
    // page needing 500 reports 120, one needing 80 reports 80.
    QSize minimumSizeHint() const override {
        const QSize page = widget() ? widget()->minimumSizeHint() : QSize();
        return QSize(page.width(), std::min(page.height(), 120));
    }
};

}  // namespace

// ---- SquareTabButton

SquareTabButton::SquareTabButton(SettingsTopTab tab, QWidget* parent) : QAbstractButton(parent), tab_(tab) {
    setText(tabTitle(tab));
    setAccessibleName(tabTitle(tab));
    setFixedSize(88, 56);
    // Tab reaches the button but a click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    // Heard as a tab of the window, the one shown selected.
    ui::setAccessibleRole(this, QAccessible::PageTab);
}

void SquareTabButton::setSelected(bool selected) {
    selected_ = selected;
    ui::setAccessibleSelected(this, selected);
    update();
}

void SquareTabButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SquareTabButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SquareTabButton::keyPressEvent(QKeyEvent* event) {
    // Return and Enter choose the focused tab as Space does; the dialog would
    // otherwise take them for its default button.
    if (ui::activateOnKey(event, [this] { click(); }))
        return;
    QAbstractButton::keyPressEvent(event);
}

void SquareTabButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    const bool pressed = isDown();
    const bool dark = theme.dark;
    p.setOpacity(pressed ? 0.97 : 1.0);

    // All three start transparent, and zero alpha later means that the shadow or stroke is not
    // drawn. Selection wins over pressing, and pressing over hover.
    QColor fill = Qt::transparent, stroke = Qt::transparent, shadow = Qt::transparent;
    const QColor controlBackground = palette().color(QPalette::Base);
    if (selected_) {
        fill = dark ? QColor(255, 255, 255, pressed ? 26 : 31) : palette().color(QPalette::Button);
        if (dark)
            stroke = QColor(255, 255, 255, pressed ? 26 : 36);
        shadow = dark ? QColor(0, 0, 0, pressed ? 115 : 140) : QColor(0, 0, 0, pressed ? 15 : 26);
    } else if (pressed) {
        fill = dark ? QColor(255, 255, 255, 20) : ui::withOpacity(controlBackground, 0.75);
    } else if (hovering_) {
        fill = dark ? QColor(255, 255, 255, 13) : ui::withOpacity(controlBackground, 0.45);
    }
    // Leaves a box of 82 by 50 in the 88 by 56 button. The margin holds the focus ring, which
    // reaches 2 further out, and is widest at the bottom, where the shadow is shifted to.
    const QRectF box = QRectF(rect()).adjusted(3, 2, -3, -4);
    if (shadow.alpha() > 0) {
        const qreal radius = dark ? (pressed ? 2 : 3) : (pressed ? 1.0 : 1.8);
        const qreal dy = dark ? (pressed ? 1.0 : 1.5) : (pressed ? 0.5 : 1.0);
        ui::paintSoftShadow(&p, box, 8, shadow.alphaF(), radius, QPointF(0, dy));
    }
    const QPainterPath path = ui::roundedRect(box, 8);
    p.fillPath(path, fill);
    if (stroke.alpha() > 0) {
        p.setPen(QPen(stroke, 1));
        p.drawPath(path);
    }
    if (ui::showsFocusRing(this))
        ui::paintFocusRing(&p, box.adjusted(-2, -2, 2, 2), 10, theme);
    const QColor fg = selected_ ? theme.accent : pressed ? ui::withOpacity(theme.primary, 0.9) : theme.secondary;
    const QFont titleFont = ui::systemFont(11, QFont::Medium);
    const QFontMetrics fm(titleFont);
    const qreal symbol = 17;
    // Symbol, gap and title are centred as one block: with a title 14 high it measures 17 + 6 + 14
    // = 37, and around the box's centre at 27 it starts at 8.5.
    const qreal total = symbol + 6 + fm.height();
    const qreal top = box.center().y() - total / 2;
    ui::Symbols::paint(&p, tabSymbol(tab_), QRectF(box.center().x() - symbol / 2, top, symbol, symbol), fg,
                       ui::Symbols::Weight::Semibold);
    p.setFont(titleFont);
    p.setPen(fg);
    p.drawText(QRectF(box.left(), top + symbol + 6, box.width(), fm.height()), Qt::AlignCenter,
               fm.elidedText(text(), Qt::ElideRight, int(box.width())));
}

// ---- the controller

SettingsWindowController::SettingsWindowController(SettingsServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

// The dialog is made without a parent, so nothing else deletes it; before the first build this
// deletes null, which does nothing.
SettingsWindowController::~SettingsWindowController() { delete window_.data(); }

QString SettingsWindowController::headerTitle() const { return title_ ? title_->text() : QString(); }

// The label, the buttons and the page holder have to exist before showPage is called, since it
// fills all three, and window_ is set first because it is used there as well.
void SettingsWindowController::build() {
    auto* window = new QDialog;
    window_ = window;
    setWindowIdentifier(window, QStringLiteral("settings"));
    window->setObjectName(QStringLiteral("settingsWindow"));
    // With the customize hint the title bar carries just what is named here, a title and a close
    // button.
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    auto* root = new QVBoxLayout(window);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    auto* header = new QVBoxLayout;
    header->setContentsMargins(12, 8, 12, 8);
    header->setSpacing(8);
    title_ = new QLabel(window);
    title_->setFont(ui::scaledFont(window, 13, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    header->addWidget(title_);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(12, 2, 12, 4);
    bar->setSpacing(8);
    bar->addStretch(1);
    for (SettingsTopTab tab : allSettingsTabs) {
        auto* button = new SquareTabButton(tab, window);
        connect(button, &QAbstractButton::clicked, this, [this, tab] { setTab(tab); });
        bar->addWidget(button);
        // Appended in the order of allSettingsTabs; showPage relies on that to match buttons and
        // tabs by index.
        buttons_ << button;
    }
    bar->addStretch(1);
    header->addLayout(bar);
    root->addLayout(header);
    root->addWidget(makeDivider(false, 1.0, window));
    auto* pageMargins = new QVBoxLayout;
    pageMargins->setContentsMargins(16, 16, 16, 16);
    pageHolder_ = new PageScroller(window);
    pageMargins->addWidget(pageHolder_);
    root->addLayout(pageMargins, 1);
    showPage();

    // The width is fixed first so that the height is worked out for it. Qt limits adjustSize to
    // two thirds of the screen, so fitToScreen may still have to make the window taller.
    window->setFixedWidth(width);
    window->adjustSize();
    fitToScreen();
}

void SettingsWindowController::fitToScreen() {
    // The window is as tall as its page asks where the screen has room, and
    // never taller than the screen leaves it: there the page scrolls.
    const int room = roomOnScreen(window_).height();
    // A page just swapped in would otherwise not yet count in the size hint read next.
    window_->layout()->activate();
    // With 700 of room, a page that asks for 900 gets 700 and scrolls. The room is applied last,
    // so it wins over minimumHeight too.
    const int wanted = std::min(std::max(window_->sizeHint().height(), minimumHeight), room);
    // Lowered on a screen shorter than the usual minimum, and before the resize, which could not
    // go below it.
    window_->setMinimumHeight(std::min(minimumHeight, room));
    // A window taller than its page asks is left alone while it fits, so going from a tall page to
    // a short one does not shrink it.
    if (window_->height() > room || window_->height() < wanted) {
        window_->resize(width, std::min(std::max(window_->height(), wanted), room));
        // A hidden window needs no correction here, as show centres it before it appears.
        if (window_->isVisible())
            ui::keepWindowOnScreen(window_);
    }
}

void SettingsWindowController::setTab(SettingsTopTab tab) {
    // Choosing the current tab again keeps the page and whatever has been entered in it.
    if (tab == tab_ && page_)
        return;
    tab_ = tab;
    // Before the dialog exists only the choice is kept; build then opens with that page.
    if (!window_)
        return;
    showPage();
    // The new pane is said: the tab that chose it keeps the focus.
    if (window_->isVisible())
        ui::announce(window_, tabTitle(tab_) + QStringLiteral(" settings"));
}

// Makes a new page even when the tab is the same, which show uses to renew it.
void SettingsWindowController::showPage() {
    title_->setText(tabTitle(tab_));
    // A window manager draws a title bar: it names the page, not the program.
    window_->setWindowTitle(tabTitle(tab_));
    for (qsizetype i = 0; i < buttons_.size(); ++i)
        buttons_[i]->setSelected(allSettingsTabs[i] == tab_);
    if (page_) {
        // Taken out first, because setWidget would delete the old page on the spot. It may still
        // be handling the event that led here, so it is hidden now and deleted from the event
        // loop.
        pageHolder_->takeWidget();
        page_->hide();
        page_->deleteLater();
    }
    QWidget* page = nullptr;
    switch (tab_) {
    case SettingsTopTab::general:
        page = new GeneralPage(services_, window_);
        break;
    case SettingsTopTab::menu:
        page = new MenuPage(services_, window_);
        break;
    case SettingsTopTab::scanning:
        page = new ScanningPage(window_);
        break;
    case SettingsTopTab::ignore:
        page = new IgnoreListPage(window_);
        break;
    }
    page->setObjectName(tabTitle(tab_));
    pageHolder_->setWidget(page);
    pageHolder_->updateGeometry();  // its size is the page's
    page_ = page;
    // A widget put into a scroll area that is already visible has to be shown explicitly. While
    // the window is hidden, build and show take care of the fitting.
    if (window_->isVisible()) {
        page->show();
        fitToScreen();
    }
}

void SettingsWindowController::show() {
    // A call during the nested event loop of exec only brings the open dialog forward; starting
    // exec a second time would nest another loop on the same window.
    if (isRunningModal_ && window_) {
        centreOverMainWindow(window_);
        window_->raise();
        window_->activateWindow();
        return;
    }
    if (!window_)
        build();
    else
        showPage();  // the page comes on screen anew: its checks and fills run again
    // Repeated on each opening, as the page is new and the screen may have changed since the last
    // time.
    fitToScreen();
    centreOverMainWindow(window_);
    // Set while the window is still hidden, since a change of modality takes effect only when a
    // window is shown.
    window_->setWindowModality(Qt::ApplicationModal);
    isRunningModal_ = true;
    window_->exec();  // returns when the window closes
    // The dialog can be destroyed while exec runs its event loop, so window_ is tested again
    // before it is used.
    isRunningModal_ = false;
    if (window_)
        window_->hide();
}

}  // namespace settings
