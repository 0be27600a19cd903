#include "platform/Workspace.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/NotificationPeer.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>

using platform::ApplicationRegistration;
using platform::LinuxWorkspace;
using tw::test::FixtureTree;
using tw::test::uniqueToken;

namespace {

// Receives the URLs that the workspace hands to the desktop.
class UrlSink final : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls << url; }
};

// Stands in for the file manager's D-Bus service; answers with errorName
// when it is set.
class FileManagerStub final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
    QString errorName;
public slots:
    void ShowItems(const QStringList& uris, const QString&) {
        shown << uris;
        if (!errorName.isEmpty())
            sendErrorReply(errorName, QStringLiteral("stub"));
    }
};

}  // namespace

TEST(Workspace, RegisteredApplicationIsListedWithItsProcess) {
    LinuxWorkspace ws;
    const QString id = QStringLiteral("com.quelvo.test.") + uniqueToken();
    EXPECT_TRUE(ws.runningApplications(id).isEmpty());
    EXPECT_EQ(ws.registerApplication(id, [] {}), ApplicationRegistration::Primary);
    const auto running = ws.runningApplications(id);
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running[0].bundleIdentifier, id);
    EXPECT_EQ(running[0].processIdentifier, QCoreApplication::applicationPid());
    EXPECT_EQ(running[0].busName, ws.ownBusName());
    QDBusConnection::sessionBus().interface()->unregisterService(id);
    EXPECT_TRUE(ws.runningApplications(id).isEmpty());
}

TEST(Workspace, RevealShowsTheItemOrOpensOnlyItsFolder) {
    FixtureTree tree;
    const QString item = tree.file(QStringLiteral("Stuff ü/run me.sh"), "#!/bin/sh\n");
    const QString folderItem = tree.folder(QStringLiteral("Stuff ü/Folder"));
    UrlSink sink;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &sink, "open");
    LinuxWorkspace ws;

    // No file manager on the bus: the containing folder opens, never the item.
    ws.revealInFileManager(item);
    ws.revealInFileManager(folderItem);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.urls.size() == 2; }, 10000));
    EXPECT_EQ(sink.urls[0], QUrl::fromLocalFile(tree.path(QStringLiteral("Stuff ü"))));
    EXPECT_EQ(sink.urls[1], QUrl::fromLocalFile(tree.path(QStringLiteral("Stuff ü"))));

    // With one, it is asked to show the item itself.
    const QString conn = uniqueToken();
    QDBusConnection fm = QDBusConnection::connectToBus(QDBusConnection::SessionBus, conn);
    FileManagerStub stub;
    ASSERT_TRUE(fm.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &stub,
                                  QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(fm.registerService(QStringLiteral("org.freedesktop.FileManager1")));
    ws.revealInFileManager(item);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !stub.shown.isEmpty(); }, 10000));
    EXPECT_EQ(stub.shown, QStringList{QUrl::fromLocalFile(item).toString()});
    QCoreApplication::processEvents();
    EXPECT_EQ(sink.urls.size(), 2);

    // A slow file manager (its call timed out) still shows the item: the
    // folder must not open beside it. One that refuses the call gets the
    // folder opened. (One test: the file manager's name is one per bus.)
    const QString slowItem = tree.file(QStringLiteral("Slow/item.txt"), "x");
    const QString refusedItem = tree.file(QStringLiteral("Refused/item.txt"), "x");
    stub.errorName = QStringLiteral("org.freedesktop.DBus.Error.NoReply");  // what a timeout reports
    ws.revealInFileManager(slowItem);
    ASSERT_TRUE(QTest::qWaitFor([&] { return stub.shown.size() == 2; }, 10000));
    stub.errorName = QStringLiteral("org.freedesktop.DBus.Error.AccessDenied");
    ws.revealInFileManager(refusedItem);
    // Answers come back in order: once the second has opened its folder, the
    // first was handled and opened nothing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.urls.size() == 3; }, 10000));
    QCoreApplication::processEvents();
    EXPECT_EQ(sink.urls.mid(2), QList<QUrl>{QUrl::fromLocalFile(tree.path(QStringLiteral("Refused")))});

    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QDBusConnection::disconnectFromBus(conn);
}

TEST(Workspace, LaunchStartsOnlyAnInstalledProgram) {
    FixtureTree tree;
    LinuxWorkspace ws(tree.root());
    const QString id = QStringLiteral("com.quelvo.test.") + uniqueToken();
    EXPECT_TRUE(ws.applicationPath(id).isEmpty());
    EXPECT_FALSE(ws.launchApplication(id));

    const QString marker = tree.path(QStringLiteral("started"));
    const QString script = tree.file(QStringLiteral("app.sh"), ("#!/bin/sh\ntouch '" + marker + "'\n").toUtf8());
    ws.setExecutable(id, script);
    EXPECT_TRUE(ws.applicationPath(id).isEmpty()) << "not executable";
    QFile::setPermissions(script, QFile::permissions(script) | QFileDevice::ExeOwner);
    EXPECT_EQ(ws.applicationPath(id), QFileInfo(script).absoluteFilePath());
    EXPECT_TRUE(ws.launchApplication(id));
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(marker); }, 10000));

    // The main application is looked for beside the running program.
    EXPECT_TRUE(ws.applicationPath(QStringLiteral("com.quelvo.Tarnwick")).isEmpty());
}

#include "WorkspaceTest.moc"
