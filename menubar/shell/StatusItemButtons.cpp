#include "menubar/shell/StatusItemButtons.h"

#include "ui/KitTheme.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QSystemTrayIcon>

TrayStatusButton::TrayStatusButton(QObject* parent) : StatusItemButton(parent), tray_(new QSystemTrayIcon(this)) {
    tray_->setToolTip(QStringLiteral("Tarnwick"));
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Every click counts: the toolkit takes a second click on the icon
        // soon after a first for a double click, even when a press between
        // them went to another program (a click on the tray closed the
        // panel), and tells that one only as a double click.
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context &&
            reason != QSystemTrayIcon::DoubleClick)
            return;
        lastClick_ = QCursor::pos();
        emit clicked();
    });
    qApp->installEventFilter(this);
}

TrayStatusButton::~TrayStatusButton() {
    if (qApp)
        qApp->removeEventFilter(this);
}

void TrayStatusButton::setImage(const QImage& templateImage) {
    image_ = templateImage;
    // The panel's colours: its text on its background, as the panel shows them.
    const ui::KitTheme theme = ui::KitTheme::of(QGuiApplication::palette());
    tray_->setIcon(StatusIconArtwork::tinted(image_, theme.primary, theme.windowBackground));
    if (!tray_->isVisible())
        tray_->show();
}

bool TrayStatusButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !image_.isNull())
        setImage(image_);
    return StatusItemButton::eventFilter(watched, event);
}

QRect TrayStatusButton::anchorRect() const {
    const QRect geometry = tray_->geometry();
    if (geometry.isValid() && !geometry.isEmpty())
        return geometry;
    const QPoint at = lastClick_.isNull() ? QCursor::pos() : lastClick_;
    return QRect(at - QPoint(11, 11), QSize(22, 22));
}

QRect HeadlessStatusButton::anchorRect() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return {};
    const QRect g = screen->geometry();
    return QRect(g.right() - 60, g.top(), 22, 22);
}
