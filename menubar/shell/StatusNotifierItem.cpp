/*
 * Offers the status item to tray hosts over D-Bus. start exports the object, claims a bus name and
 * tells the watcher that name; the last step is repeated whenever a new watcher appears. setImage
 * keeps one tinted picture per tray size, which the adaptor hands to hosts and NewIcon announces.
 * A host's click reaches the adaptor, passes the caller check and ends in activate, which stores
 * the position for anchorRect and emits clicked.
 */
#include "menubar/shell/StatusNotifierItem.h"

#include "menubar/shell/PanelBus.h"
#include "ui/KitTheme.h"

#include <QCursor>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>
#include <QtEndian>

#include <atomic>
#include <cstdio>

#include <unistd.h>

namespace {

const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString kItemPath = QStringLiteral("/StatusNotifierItem");

// QtDBus can only marshal these types once they are registered, so the constructor calls this
// before anything is exported. The static makes repeated calls free of effect.
void registerTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<StatusNotifierImage>();
        qDBusRegisterMetaType<StatusNotifierImages>();
        qDBusRegisterMetaType<StatusNotifierToolTip>();
        return true;
    }();
    (void)once;
}

StatusNotifierImage hostImage(const QImage& picture) {
    // This format holds straight, not premultiplied, alpha, with each pixel one 32-bit number in
    // the machine's own byte order.
    const QImage argb = picture.convertToFormat(QImage::Format_ARGB32);
    StatusNotifierImage out;
    out.width = argb.width();
    out.height = argb.height();
    // Four bytes a pixel with no padding between rows: a 22 by 22 picture takes 1936 bytes. The
    // width is widened first so the product is not computed in int.
    out.pixels.resize(qsizetype(argb.width()) * argb.height() * 4);
    auto* to = reinterpret_cast<quint32*>(out.pixels.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto* from = reinterpret_cast<const quint32*>(argb.constScanLine(y));
        // Big-endian order puts alpha first on every machine: 0xFF102030 is sent as the bytes FF
        // 10 20 30.
        for (int x = 0; x < argb.width(); ++x)
            *to++ = qToBigEndian(from[x]);
    }
    return out;
}

}  // namespace

// The order of the fields is the layout on the wire, so the reading operator below has to follow
// the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierImage& image) {
    argument.beginStructure();
    argument << image.width << image.height << image.pixels;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierImage& image) {
    argument.beginStructure();
    argument >> image.width >> image.height >> image.pixels;
    argument.endStructure();
    return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.images << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, StatusNotifierToolTip& toolTip) {
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.images >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

StatusNotifierItemAdaptor::StatusNotifierItemAdaptor(StatusNotifierButton* item)
    : QDBusAbstractAdaptor(item), item_(item) {}

QString StatusNotifierItemAdaptor::id() const { return item_->id(); }
QString StatusNotifierItemAdaptor::title() const { return item_->title(); }
StatusNotifierImages StatusNotifierItemAdaptor::iconPixmap() const { return item_->pixmaps(); }

// Only the title is filled in; the icon name, images and text keep their defaults.
StatusNotifierToolTip StatusNotifierItemAdaptor::toolTip() const {
    StatusNotifierToolTip tip;
    tip.title = item_->title();
    return tip;
}

bool StatusNotifierItemAdaptor::callerAllowed() {
    if (!calledFromDBus() || busCallerIsThisUser(connection(), message()))
        return true;
    sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not a caller of this user"));
    return false;
}

// ContextMenu comes through here too, so this one check covers both clicks.
void StatusNotifierItemAdaptor::Activate(int x, int y) {
    if (callerAllowed())
        item_->activate(QPoint(x, y));
}

// A tray icon's context click opens the panel too.
void StatusNotifierItemAdaptor::ContextMenu(int x, int y) { Activate(x, y); }

void StatusNotifierItemAdaptor::SecondaryActivate(int, int) {}

void StatusNotifierItemAdaptor::Scroll(int, const QString&) {}

StatusNotifierButton::StatusNotifierButton(const QString& id, const QString& title, QDBusConnection bus,
                                           QObject* parent)
    : StatusItemButton(parent), bus_(std::move(bus)), id_(id), title_(title) {
    registerTypes();
    // The counter gives each button of this process its own bus name: process 1234 gets names
    // ending in 1234-1, then 1234-2.
    static std::atomic<int> made{0};
    service_ = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(::getpid()).arg(++made);
    // The adaptor has to exist as a child of this object before start exports it, since
    // ExportAdaptors publishes the adaptors found on the object.
    adaptor_ = new StatusNotifierItemAdaptor(this);
    // A panel that restarts brings a new watcher, which knows no item yet.
    auto* watcher = new QDBusServiceWatcher(kWatcherService, bus_, QDBusServiceWatcher::WatchForRegistration, this);
    connect(watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        // Before start there is no name to announce, and start does its own registering.
        if (onBus_)
            registerWithWatcher();
    });
    qApp->installEventFilter(this);
}

StatusNotifierButton::~StatusNotifierButton() {
    // The application object may already be gone when the button is destroyed.
    if (qApp)
        qApp->removeEventFilter(this);
    if (!onBus_)
        return;
    // Without its name the item leaves every host.
    bus_.unregisterService(service_);
    bus_.unregisterObject(kItemPath);
}

bool StatusNotifierButton::start() {
    if (onBus_)
        return true;
    // The object is exported before the name is claimed, so whoever sees the name appear finds the
    // item already there.
    if (!bus_.isConnected() || !bus_.registerObject(kItemPath, this, QDBusConnection::ExportAdaptors))
        return false;
    if (!bus_.registerService(service_)) {
        // Undoing the export leaves nothing half done, and start can be called again.
        bus_.unregisterObject(kItemPath);
        return false;
    }
    onBus_ = true;
    // The result of start covers the bus name only; whether the watcher took the item is known
    // later, through registered.
    registerWithWatcher();
    return true;
}

void StatusNotifierButton::registerWithWatcher() {
    // The watcher's interface has the same name as its service, hence the constant given twice.
    QDBusMessage call = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath, kWatcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << service_;
    // The pending call belongs to this button, so if the button goes first, its handler does not
    // run.
    auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* reply) {
        reply->deleteLater();
        if (reply->isError()) {
            std::fprintf(stderr, "[Menubar] the StatusNotifier watcher did not take the status item: %s\n",
                         qPrintable(reply->error().message()));
            // The item stays on the bus after a refusal, and the next watcher to appear is asked
            // again.
            return;
        }
        emit registered();
    });
}

void StatusNotifierButton::setImage(const QImage& templateImage) {
    image_ = templateImage;
    const ui::KitTheme theme = ui::KitTheme::of(QGuiApplication::palette());
    const QIcon icon = StatusIconArtwork::tinted(image_, theme.primary, theme.windowBackground);
    pixmaps_.clear();
    for (const int side : StatusIconArtwork::traySizes())
        if (const QPixmap pixmap = icon.pixmap(QSize(side, side)); !pixmap.isNull())
            pixmaps_ << hostImage(pixmap.toImage());
    // Before start no host is listening; one that comes later reads the stored pictures.
    if (onBus_)
        emit adaptor_->NewIcon();
}

bool StatusNotifierButton::eventFilter(QObject* watched, QEvent* event) {
    // The panel's colours changed: the icon is tinted anew.
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange && !image_.isNull())
        setImage(image_);
    return StatusItemButton::eventFilter(watched, event);
}

QRect StatusNotifierButton::anchorRect() const {
    // A null point means no click so far, but a host that reports (0, 0) gives the same, and the
    // cursor's position is used then too. A click at (500, 40) gives a 22-pixel square from (489,
    // 29).
    const QPoint at = lastClick_.isNull() ? QCursor::pos() : lastClick_;
    return QRect(at - QPoint(11, 11), QSize(22, 22));
}

void StatusNotifierButton::activate(QPoint at) {
    // Stored before the signal, so that a slot opening the panel already gets the new place from
    // anchorRect.
    lastClick_ = at;
    emit clicked();
}

// On a closed connection answer is not called at all. Otherwise it is called later, from the event
// loop, unless context is destroyed first.
void StatusNotifierButton::askForHost(QDBusConnection bus, QObject* context, std::function<void(bool)> answer) {
    if (!bus.isConnected())
        return;
    QDBusMessage get = QDBusMessage::createMethodCall(kWatcherService, kWatcherPath,
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << kWatcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto* pending = new QDBusPendingCallWatcher(bus.asyncCall(get), context);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, context,
                     [answer = std::move(answer)](QDBusPendingCallWatcher* call) {
                         call->deleteLater();
                         const QDBusPendingReply<QDBusVariant> reply = *call;
                         // An error, such as no watcher running, counts as no host.
                         answer(!reply.isError() && reply.value().variant().toBool());
                     });
}
