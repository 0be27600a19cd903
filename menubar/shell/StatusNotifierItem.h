#pragma once

#include "menubar/shell/StatusIcon.h"

#include <QByteArray>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QMetaType>
#include <QPoint>
#include <QString>

#include <functional>

class QDBusArgument;

// An image as StatusNotifier hosts take it: ARGB32 pixels in network byte
// order ("(iiay)").
struct StatusNotifierImage {
    int width = 0;
    int height = 0;
    QByteArray pixels;
};
using StatusNotifierImages = QList<StatusNotifierImage>;
// "(sa(iiay)ss)": an icon name, its pixels, a title and a text.
struct StatusNotifierToolTip {
    QString iconName;
    StatusNotifierImages images;
    QString title;
    QString text;
};
Q_DECLARE_METATYPE(StatusNotifierImage)
Q_DECLARE_METATYPE(StatusNotifierToolTip)

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierImage& image);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierImage& image);
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip);
const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip);

class StatusNotifierButton;

// The item's side of org.kde.StatusNotifierItem, as a host reads it. It has
// no menu of its own: a host asks for one with ContextMenu, which opens the
// panel as a click does.
class StatusNotifierItemAdaptor final : public QDBusAbstractAdaptor, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
    Q_PROPERTY(QString Category READ category)
    Q_PROPERTY(QString Id READ id)
    Q_PROPERTY(QString Title READ title)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(int WindowId READ windowId)
    Q_PROPERTY(QString IconName READ iconName)
    Q_PROPERTY(StatusNotifierImages IconPixmap READ iconPixmap)
    Q_PROPERTY(StatusNotifierToolTip ToolTip READ toolTip)
    Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
public:
    explicit StatusNotifierItemAdaptor(StatusNotifierButton* item);

    QString category() const { return QStringLiteral("ApplicationStatus"); }
    QString id() const;
    QString title() const;
    QString status() const { return QStringLiteral("Active"); }
    int windowId() const { return 0; }
    QString iconName() const { return {}; }
    StatusNotifierImages iconPixmap() const;
    StatusNotifierToolTip toolTip() const;
    bool itemIsMenu() const { return false; }

public slots:
    void Activate(int x, int y);
    void ContextMenu(int x, int y);
    void SecondaryActivate(int x, int y);
    void Scroll(int delta, const QString& orientation);

signals:
    void NewTitle();
    void NewIcon();
    void NewToolTip();
    void NewStatus(const QString& status);

private:
    // Only a caller of this user opens the panel.
    bool callerAllowed();

    StatusNotifierButton* item_;
};

// The status item as an item of our own on a StatusNotifier watcher. Qt
// decides once per process whether its tray speaks D-Bus, by whether a host
// runs when it first asks: a host that comes up later never sees Qt's item,
// so the application puts up this one. It holds the bus name
// "org.kde.StatusNotifierItem-<pid>-<n>", registers with the watcher each
// time one comes up (a restarted panel), and gives the name up when it goes,
// which takes it off every host.
class StatusNotifierButton final : public StatusItemButton {
    Q_OBJECT
public:
    StatusNotifierButton(const QString& id, const QString& title, QDBusConnection bus, QObject* parent = nullptr);
    ~StatusNotifierButton() override;
    StatusNotifierButton(const StatusNotifierButton&) = delete;
    StatusNotifierButton& operator=(const StatusNotifierButton&) = delete;

    // Puts the item on the bus and asks the watcher to show it; false when
    // the bus took neither its name nor its object.
    bool start();
    QString serviceName() const { return service_; }

    void setImage(const QImage& templateImage) override;
    QImage image() const override { return image_; }
    // A square around where the host said it was clicked; else around the
    // pointer.
    QRect anchorRect() const override;

    const QString& id() const { return id_; }
    const QString& title() const { return title_; }
    const StatusNotifierImages& pixmaps() const { return pixmaps_; }
    // The host's click, at the screen point it names (0, 0: none).
    void activate(QPoint at);

    // Asks whether a StatusNotifier watcher with a host runs on the bus; the
    // answer comes on context's thread, not at all once context is gone.
    static void askForHost(QDBusConnection bus, QObject* context, std::function<void(bool)> answer);

signals:
    void clicked();
    // The watcher took the item.
    void registered();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void registerWithWatcher();

    QDBusConnection bus_;
    QString id_;
    QString title_;
    QString service_;
    StatusNotifierItemAdaptor* adaptor_;
    QImage image_;
    StatusNotifierImages pixmaps_;
    QPoint lastClick_;
    bool onBus_ = false;
};
