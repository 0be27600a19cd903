// The menu-bar program on a display and a session bus of its own whose tray
// host starts after it, as a panel does at login: the status item docks in an
// XEmbed tray, or registers with a StatusNotifier watcher, once the host is up.

#include "menubar/shell/StatusNotifierItem.h"
#include "tests/common/LiveDisplay.h"
#include "tests/common/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>

namespace {

// A process of the test's that ends with the test.
struct Started {
    QProcess process;
    QByteArray errors;
    ~Started() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(60000);
        }
    }
    bool said(const QByteArray& text) {
        errors += process.readAllStandardError();
        return errors.contains(text);
    }
};

// The tray host's side of the system-tray protocol: it owns the screen's
// tray selection, says so to every client, and takes dock requests.
struct TrayHost {
    tw::test::LiveDisplay& x;
    xcb_window_t window = XCB_NONE;
    xcb_atom_t opcode = XCB_NONE;

    void start() {
        opcode = x.atom("_NET_SYSTEM_TRAY_OPCODE");
        const xcb_atom_t selection = x.atom("_NET_SYSTEM_TRAY_S0");
        window = xcb_generate_id(x.connection);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.connection)).data;
        xcb_create_window(x.connection, XCB_COPY_FROM_PARENT, window, x.root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_set_selection_owner(x.connection, window, selection, XCB_CURRENT_TIME);
        xcb_client_message_event_t manager{};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = x.root;
        manager.type = x.atom("MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = selection;
        manager.data.data32[2] = window;
        xcb_send_event(x.connection, 0, x.root, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char*>(&manager));
        xcb_flush(x.connection);
    }

    // The window of the first dock request that came; none yet.
    xcb_window_t docked = XCB_NONE;
    bool dockRequested() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(x.connection)) {
            if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                if (m->type == opcode && m->window == window && m->data.data32[1] == 0 /* REQUEST_DOCK */)
                    docked = m->data.data32[2];
            }
            std::free(e);
        }
        return docked != XCB_NONE;
    }
};

// The menu-bar program on a display of its own (no window manager, no tray)
// and a session bus of its own (no StatusNotifier watcher), started and
// waiting for a tray host.
struct MenubarAlone {
    tw::test::FixtureTree home;
    tw::test::LiveDisplay x;
    Started bus;
    Started menubar;
    QByteArray address;

    // Empty when it runs; else why the test cannot go on.
    std::string start() {
        if (!x.start())
            return x.error.toStdString();
        const QString busDaemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString socket = home.path(QStringLiteral("bus"));
        bus.process.start(busDaemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                      QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1"),
                                      QStringLiteral("--address=unix:path=") + socket});
        tw::test::pumpUntil([&] {
            address += bus.process.readAllStandardOutput();
            return address.endsWith('\n') || bus.process.state() == QProcess::NotRunning;
        }, 60000);
        if (!address.endsWith('\n'))
            return "the bus did not start";
        address = address.trimmed();

        QProcessEnvironment env = x.environment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(address));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("HOME"), home.folder(QStringLiteral("heim ä")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.folder(QStringLiteral("heim ä/.config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.folder(QStringLiteral("heim ä/.local/share")));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home.folder(QStringLiteral("heim ä/.cache")));
        const QString runtime = home.folder(QStringLiteral("laufzeit"));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.remove(QStringLiteral("XDG_CURRENT_DESKTOP"));
        menubar.process.setProcessEnvironment(env);
        menubar.process.start(QStringLiteral(TW_MENUBAR_PROGRAM), {});
        // It says so once it made its item without a tray and watches for one.
        tw::test::pumpUntil([&] {
            return menubar.said("no tray host") || menubar.process.state() == QProcess::NotRunning;
        }, 60000);
        if (menubar.process.state() != QProcess::Running || !menubar.said("no tray host"))
            return "the program did not wait for a tray host: " + menubar.errors.toStdString();
        return {};
    }

    static QString missingPrograms() {
        if (const QString missing = tw::test::LiveDisplay::missingPrograms(); !missing.isEmpty())
            return missing;
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            return QStringLiteral("needs dbus-daemon");
        return {};
    }
};

TEST(MenubarTrayHost, TheStatusItemDocksInATrayHostThatStartsAfterTheApplication) {
    if (const QString missing = MenubarAlone::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    MenubarAlone app;
    const std::string failed = app.start();
    ASSERT_TRUE(failed.empty()) << failed;

    TrayHost tray{app.x};
    tray.start();
    EXPECT_TRUE(tw::test::pumpUntil([&] { return tray.dockRequested(); }, 60000))
        << "no dock request came: " << app.menubar.errors.constData();
    EXPECT_EQ(app.menubar.process.state(), QProcess::Running) << app.menubar.errors.constData();
}

// A panel's StatusNotifierWatcher and its host, as the panel puts them on the
// bus: the watcher's name first, the host a moment later.
class StandInWatcher final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    QStringList items;  // as "<service>" from the caller's unique name
    QStringList callers;
    bool host = false;

    QStringList registeredItems() const { return items; }
    bool hostRegistered() const { return host; }
    int protocolVersion() const { return 0; }

    void registerHost() {
        host = true;
        emit StatusNotifierHostRegistered();
    }

public slots:
    void RegisterStatusNotifierItem(const QString& service) {
        items << service;
        callers << message().service();
        emit StatusNotifierItemRegistered(service);
    }
    void RegisterStatusNotifierHost(const QString&) { registerHost(); }

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();
    void StatusNotifierHostUnregistered();
};

QVariant itemProperty(QDBusConnection& bus, const QString& service, const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    const QDBusMessage reply = bus.call(get, QDBus::Block, 60000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}

// Qt chooses its tray once, at the start: with no StatusNotifier host then,
// a panel that brings one later sees the item the program registers itself,
// and the item opens the panel. An XEmbed tray that comes up too takes the
// item over, and the watcher's is given up, so no panel shows it twice.
TEST(MenubarTrayHost, TheStatusItemRegistersWithAStatusNotifierHostThatStartsAfterTheApplication) {
    if (const QString missing = MenubarAlone::missingPrograms(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    MenubarAlone app;
    const std::string failed = app.start();
    ASSERT_TRUE(failed.empty()) << failed;

    QDBusConnection panel = QDBusConnection::connectToBus(QString::fromUtf8(app.address), QStringLiteral("late panel"));
    ASSERT_TRUE(panel.isConnected());
    StandInWatcher watcher;
    ASSERT_TRUE(panel.registerObject(QStringLiteral("/StatusNotifierWatcher"), &watcher,
                                     QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                         QDBusConnection::ExportAllProperties));
    ASSERT_TRUE(panel.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")));
    ASSERT_TRUE(panel.registerService(QStringLiteral("org.kde.StatusNotifierHost-%1").arg(QCoreApplication::applicationPid())));
    watcher.registerHost();

    ASSERT_TRUE(tw::test::pumpUntil([&] { return !watcher.items.isEmpty(); }, 60000))
        << "the item never registered: " << app.menubar.errors.constData();
    const QString item = watcher.items.first();
    EXPECT_TRUE(item.startsWith(QStringLiteral("org.kde.StatusNotifierItem-"))) << item.toStdString();
    EXPECT_EQ(panel.interface()->serviceOwner(item).value(), watcher.callers.first());
    EXPECT_EQ(itemProperty(panel, item, QStringLiteral("Id")).toString(), QStringLiteral("com.quelvo.Tarnwick.Menubar"));
    EXPECT_EQ(itemProperty(panel, item, QStringLiteral("Title")).toString(), QStringLiteral("Tarnwick"));
    EXPECT_EQ(itemProperty(panel, item, QStringLiteral("Status")).toString(), QStringLiteral("Active"));
    const QVariant pixmaps = itemProperty(panel, item, QStringLiteral("IconPixmap"));
    ASSERT_TRUE(pixmaps.canConvert<QDBusArgument>());
    ASSERT_EQ(pixmaps.value<QDBusArgument>().currentSignature(), QStringLiteral("a(iiay)"));
    const auto images = qdbus_cast<StatusNotifierImages>(pixmaps.value<QDBusArgument>());
    ASSERT_FALSE(images.isEmpty());
    for (const StatusNotifierImage& image : images) {
        EXPECT_GT(image.width, 0);
        EXPECT_EQ(image.pixels.size(), qsizetype(image.width) * image.height * 4);
        // Network byte order: each pixel's first byte is its alpha.
        bool drawn = false;
        for (qsizetype i = 0; i < image.pixels.size(); i += 4)
            drawn = drawn || image.pixels[i] != 0;
        EXPECT_TRUE(drawn) << image.width;
    }
    EXPECT_EQ(watcher.items.size(), 1);

    // The host's click opens the panel.
    const QString menubarName = QStringLiteral("com.quelvo.Tarnwick.Menubar");
    const auto panelShown = [&] {
        const QDBusMessage reply = panel.call(
            QDBusMessage::createMethodCall(menubarName, QStringLiteral("/com/quelvo/Tarnwick/Menubar/Panel"),
                                           QStringLiteral("com.quelvo.Tarnwick.Menubar.Panel"), QStringLiteral("IsShown")),
            QDBus::Block, 60000);
        return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
    };
    EXPECT_FALSE(panelShown());
    QDBusMessage activate = QDBusMessage::createMethodCall(item, QStringLiteral("/StatusNotifierItem"),
                                                           QStringLiteral("org.kde.StatusNotifierItem"),
                                                           QStringLiteral("Activate"));
    activate << 600 << 0;
    EXPECT_EQ(panel.call(activate, QDBus::Block, 60000).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(tw::test::pumpUntil(panelShown, 60000)) << app.menubar.errors.constData();

    // An XEmbed tray comes up too: the item docks there and leaves the watcher.
    TrayHost tray{app.x};
    tray.start();
    EXPECT_TRUE(tw::test::pumpUntil([&] { return tray.dockRequested(); }, 60000))
        << "no dock request came: " << app.menubar.errors.constData();
    EXPECT_TRUE(tw::test::pumpUntil([&] { return !panel.interface()->isServiceRegistered(item).value(); }, 60000));
    EXPECT_EQ(watcher.items.size(), 1);
    EXPECT_EQ(app.menubar.process.state(), QProcess::Running) << app.menubar.errors.constData();
    QDBusConnection::disconnectFromBus(QStringLiteral("late panel"));
}

}  // namespace

#include "TrayHostLiveTest.moc"
