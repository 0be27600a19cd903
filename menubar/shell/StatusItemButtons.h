#pragma once

#include "menubar/shell/StatusIcon.h"

#include <QPoint>

class QSystemTrayIcon;

// The status item as a tray icon. The template image is tinted with the text
// colour of the palette and tinted again whenever the palette changes.
class TrayStatusButton final : public StatusItemButton {
    Q_OBJECT
public:
    explicit TrayStatusButton(QObject* parent = nullptr);
    ~TrayStatusButton() override;

    void setImage(const QImage& templateImage) override;
    QImage image() const override { return image_; }
    // The icon's rectangle when the tray tells it; else a square around
    // where the person last clicked the icon.
    QRect anchorRect() const override;

    QSystemTrayIcon* trayIcon() const { return tray_; }

signals:
    void clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSystemTrayIcon* tray_;
    QImage image_;
    QPoint lastClick_;
};

// Where no tray host runs: an invisible status item at the top-right corner of
// the primary screen, so the panel opened over D-Bus hangs where a tray icon
// would be.
class HeadlessStatusButton final : public StatusItemButton {
    Q_OBJECT
public:
    using StatusItemButton::StatusItemButton;
    void setImage(const QImage& templateImage) override { image_ = templateImage; }
    QImage image() const override { return image_; }
    QRect anchorRect() const override;

private:
    QImage image_;
};
