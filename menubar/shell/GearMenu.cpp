/*
 * Builds the gear button and the popup menu it opens, whose entries are widgets that paint their
 * own highlight. A click makes a new menu, wraps each row in a QWidgetAction and shows it;
 * releasing the mouse on a row closes the menu and runs the callback given for that entry. Rows
 * find their menu through parentWidget(), so they depend on QMenu adopting them.
 */
#include "menubar/shell/GearMenu.h"

#include "ui/HoverButton.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidgetAction>

GearMenuItemView::GearMenuItemView(int width, const QString& title, std::function<void()> onClick, QWidget* parent)
    : QWidget(parent), onClick_(std::move(onClick)), label_(new QLabel(title, this)) {
    setObjectName(QStringLiteral("gearMenuRow"));
    setFixedSize(width, rowHeight);
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    label_->setTextInteractionFlags(Qt::NoTextInteraction);
    // Mouse events pass through the label to the row, which is the one that handles the release.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->setGeometry(12, 3, width - 24, rowHeight - 6);
}

// The pointer is tracked by the row itself, while the keyboard's choice is the menu's active
// action. Outside a menu, or before setMenuAction(), only hovering counts.
bool GearMenuItemView::isHighlighted() const {
    if (isHovering_)
        return true;
    auto* menu = qobject_cast<QMenu*>(parentWidget());
    return menu && action_ && menu->activeAction() == action_;
}

void GearMenuItemView::resizeEvent(QResizeEvent*) { label_->setGeometry(12, 3, width() - 24, height() - 6); }

void GearMenuItemView::enterEvent(QEnterEvent*) {
    isHovering_ = true;
    update();
}

void GearMenuItemView::leaveEvent(QEvent*) {
    isHovering_ = false;
    update();
}

void GearMenuItemView::mouseReleaseEvent(QMouseEvent* event) {
    // close() merely schedules the deletion of a menu with WA_DeleteOnClose, so this row and its
    // callback still exist when the callback runs below.
    event->accept();
    // Close the menu before the entry runs: an entry may open a window or quit.
    if (auto* menu = qobject_cast<QMenu*>(parentWidget()))
        menu->close();
    if (onClick_)
        onClick_();
}

void GearMenuItemView::paintEvent(QPaintEvent*) {
    QPalette pal = label_->palette();
    if (isHighlighted()) {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // A row of 200 by 24 gets a highlight of 188 by 20, inset by 6 at the sides and 2 above
        // and below.
        path.addRoundedRect(QRectF(rect()).adjusted(insetX, insetY, -insetX, -insetY), corner, corner);
        p.fillPath(path, palette().color(QPalette::Highlight));
        pal.setColor(QPalette::WindowText, palette().color(QPalette::HighlightedText));
    } else {
        pal.setColor(QPalette::WindowText, palette().color(QPalette::WindowText));
    }
    // Setting a palette asks for another repaint, so it is done only on a real change; otherwise
    // each paint would trigger the next.
    if (pal != label_->palette())
        label_->setPalette(pal);
}

GearMenuButton::GearMenuButton(int itemWidth, Actions actions, QWidget* parent)
    : QWidget(parent), itemWidth_(itemWidth), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("gearMenuButton"));
    setFixedSize(24, 22);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new ui::HoverButton(HoverButtonVisualPreset::standard, QString(), this);
    button->setObjectName(QStringLiteral("gearButton"));
    button->setSymbol(QStringLiteral("gearshape"));
    button->setTitleShown(false);
    button->setToolTip(QStringLiteral("Settings and more"));
    button->setAccessibleName(QStringLiteral("More"));
    button->setFixedSize(24, 22);
    layout->addWidget(button);
    connect(button, &QAbstractButton::clicked, this, &GearMenuButton::showMenu);
}

void GearMenuButton::addItem(QMenu* menu, const QString& title, const std::function<void()>& action) {
    auto* item = new QWidgetAction(menu);
    // What a screen reader hears of the row the menu draws by its widget.
    item->setText(title);
    // Made without a parent: setDefaultWidget() hands the row to the action, and the menu adopts
    // it in addAction(), so the widget must be set before that.
    auto* row = new GearMenuItemView(itemWidth_, title, action);
    row->setMenuAction(item);
    item->setDefaultWidget(row);
    menu->addAction(item);
}

QMenu* GearMenuButton::makeMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("gearMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addItem(menu, QStringLiteral("About"), actions_.onAbout);
    addItem(menu, QStringLiteral("Feedback"), actions_.onFeedback);
    menu->addSeparator();
    addItem(menu, QStringLiteral("Settings"), actions_.onSettings);
    menu->addSeparator();
    addItem(menu, QStringLiteral("Quit"), actions_.onQuit);
    // The keyboard's selection is drawn by the rows themselves.
    connect(menu, &QMenu::hovered, menu, [menu] {
        // The signal names only the newly selected action, but the row that lost the selection
        // must repaint too, so all are updated.
        for (auto* row : menu->findChildren<GearMenuItemView*>())
            row->update();
    });
    return menu;
}

void GearMenuButton::showMenu() {
    // Null once the earlier menu has been deleted; one still open is closed so that two never show
    // together.
    if (menu_)
        menu_->close();
    menu_ = makeMenu();
    // The menu's top-left corner 2 points above the centre of the gear.
    menu_->popup(mapToGlobal(rect().center()) - QPoint(0, 2));
}
