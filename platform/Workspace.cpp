#include "platform/Workspace.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusError>
#include <QDesktopServices>
#include <QFileInfo>
#include <QProcess>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<Workspace*> gWorkspaceOverride{nullptr};

const QString kBusService = QStringLiteral("org.freedesktop.DBus");
const QString kBusPath = QStringLiteral("/org/freedesktop/DBus");
constexpr int kBusTimeoutMs = 3000;
// A file manager that starts on demand may take a while to show the item.
constexpr int kRevealTimeoutMs = 60000;

// The folder is opened instead only when no file manager answers the name or
// one refuses the call. A slow answer is no failure: the file manager still
// shows the item, and the folder would open beside it.
bool revealNotTaken(const QDBusError& error) {
    switch (error.type()) {
    case QDBusError::NoError:
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return false;
    default:
        return true;
    }
}

QDBusMessage busCall(const QString& method, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, method);
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, kBusTimeoutMs);
}

// The object each application exports on its bundle identifier's name.
class ApplicationAdaptor final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.quelvo.Tarnwick.Application")
public:
    std::function<void()> onActivate;

public slots:
    void Activate() {
        if (calledFromDBus()) {
            // The session bus is the person's own, but a caller of another
            // user must not be able to raise our window all the same.
            const QDBusReply<uint> uid = connection().interface()->serviceUid(message().service());
            if (!uid.isValid() || uid.value() != static_cast<uint>(::getuid())) {
                sendErrorReply(QDBusError::AccessDenied, QStringLiteral("not a caller of this user"));
                return;
            }
        }
        if (onActivate)
            onActivate();
    }
};

}  // namespace

Workspace& Workspace::shared() {
    if (Workspace* w = gWorkspaceOverride.load())
        return *w;
    static LinuxWorkspace* workspace = new LinuxWorkspace;
    return *workspace;
}

void Workspace::setSharedForTesting(Workspace* workspace) { gWorkspaceOverride.store(workspace); }

LinuxWorkspace::LinuxWorkspace(QString applicationDirectory) : applicationDirectory_(std::move(applicationDirectory)) {
    if (applicationDirectory_.isEmpty())
        applicationDirectory_ = QCoreApplication::applicationDirPath();
    executables_.insert(QStringLiteral("com.quelvo.Tarnwick"), applicationDirectory_ + QStringLiteral("/Tarnwick"));
    executables_.insert(QStringLiteral("com.quelvo.Tarnwick.Menubar"),
                        applicationDirectory_ + QStringLiteral("/TarnwickMenubar"));
}

LinuxWorkspace::~LinuxWorkspace() = default;

QString LinuxWorkspace::objectPath() { return QStringLiteral("/com/quelvo/Tarnwick/Application"); }
QString LinuxWorkspace::interfaceName() { return QStringLiteral("com.quelvo.Tarnwick.Application"); }

void LinuxWorkspace::setExecutable(const QString& bundleIdentifier, const QString& path) {
    executables_.insert(bundleIdentifier, path);
}

bool LinuxWorkspace::openURL(const QUrl& url) {
    if (!url.isValid() || url.isEmpty())
        return false;
    return QDesktopServices::openUrl(url);
}

void LinuxWorkspace::revealInFileManager(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // The folder that holds the item, never the item: opening a file can run it.
    const QUrl parent = QUrl::fromLocalFile(QFileInfo(absolute).absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(parent);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(absolute).toString()} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, kRevealTimeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [parent](QDBusPendingCallWatcher* w) {
        if (w->isError() && revealNotTaken(w->error()))
            QDesktopServices::openUrl(parent);
        w->deleteLater();
    });
}

QList<RunningApplication> LinuxWorkspace::runningApplications(const QString& bundleIdentifier) {
    QList<RunningApplication> result;
    if (!QDBusConnection::sessionBus().isConnected())
        return result;
    // The owner first, then the copies waiting for the name.
    const QDBusMessage owners = busCall(QStringLiteral("ListQueuedOwners"), {bundleIdentifier});
    if (owners.type() != QDBusMessage::ReplyMessage || owners.arguments().isEmpty())
        return result;
    for (const QString& unique : owners.arguments().first().toStringList()) {
        const QDBusMessage pid = busCall(QStringLiteral("GetConnectionUnixProcessID"), {unique});
        if (pid.type() != QDBusMessage::ReplyMessage || pid.arguments().isEmpty())
            continue;  // gone in the meantime
        result << RunningApplication{bundleIdentifier, unique, pid.arguments().first().toLongLong()};
    }
    return result;
}

void LinuxWorkspace::activate(const RunningApplication& application) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || application.busName.isEmpty())
        return;
    QDBusMessage call =
        QDBusMessage::createMethodCall(application.busName, objectPath(), interfaceName(), QStringLiteral("Activate"));
    call.setAutoStartService(false);
    // Waited for, though its answer is not read: a copy that activates the
    // other and quits must still be on the bus while the other checks who
    // called, or the activation is refused and lost.
    bus.call(call, QDBus::Block, kBusTimeoutMs);
}

QString LinuxWorkspace::applicationPath(const QString& bundleIdentifier) {
    const QString path = executables_.value(bundleIdentifier);
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable() ? info.absoluteFilePath() : QString();
}

bool LinuxWorkspace::launchApplication(const QString& bundleIdentifier) {
    const QString path = applicationPath(bundleIdentifier);
    if (path.isEmpty()) {
        std::fprintf(stderr, "[Workspace] no application for %s\n", qPrintable(bundleIdentifier));
        return false;
    }
    if (!QProcess::startDetached(path, {})) {
        std::fprintf(stderr, "[Workspace] could not start %s\n", qPrintable(path));
        return false;
    }
    return true;
}

ApplicationRegistration LinuxWorkspace::registerApplication(const QString& bundleIdentifier,
                                                            std::function<void()> onActivate) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return ApplicationRegistration::NoBus;
    if (!adaptor_) {
        auto adaptor = std::make_unique<ApplicationAdaptor>();
        if (!bus.registerObject(objectPath(), adaptor.get(), QDBusConnection::ExportAllSlots))
            std::fprintf(stderr, "[Workspace] cannot export %s\n", qPrintable(objectPath()));
        adaptor_ = std::move(adaptor);
    }
    static_cast<ApplicationAdaptor*>(adaptor_.get())->onActivate = std::move(onActivate);
    // Queued rather than refused, so every running copy shows up in the list
    // of running applications until it quits.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        bundleIdentifier, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        std::fprintf(stderr, "[Workspace] cannot register %s: %s\n", qPrintable(bundleIdentifier),
                     qPrintable(reply.error().message()));
        return ApplicationRegistration::NoBus;
    }
    return reply.value() == QDBusConnectionInterface::ServiceRegistered ? ApplicationRegistration::Primary
                                                                        : ApplicationRegistration::Secondary;
}

QString LinuxWorkspace::ownBusName() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    return bus.isConnected() ? bus.baseService() : QString();
}

}  // namespace platform

#include "Workspace.moc"
