// Both applications start, as a person would start them, with settings files
// nested far deeper than any real one: such files once crashed both at every
// start. They start, report each file once and leave it as it is.
#include "platform/Notifications.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/NotificationPeer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

using platform::DistributedNotificationCenter;
using tw::test::FixtureTree;

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class App {
public:
    App(const QString& program, const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process_.setProcessEnvironment(env);
        process_.setProgram(program);
        QObject::connect(&process_, &QProcess::readyReadStandardError, [this] { err_ += process_.readAllStandardError(); });
        process_.start();
        process_.waitForStarted(30000);
    }
    ~App() {
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QByteArray err() {
        err_ += process_.readAllStandardError();
        return err_;
    }
    bool running() const { return process_.state() != QProcess::NotRunning; }

private:
    QProcess process_;
    QByteArray err_;
};

}  // namespace

TEST(Startup, BothAppsStartWithDeeplyNestedSettingsFilesAndKeepThem) {
    FixtureTree tree;
    const QByteArray xml = tw::test::nestedXmlPlist(100000);
    const QByteArray binary = tw::test::nestedBinaryPlist(60000);
    const QString suite = tree.file(
        QStringLiteral("Library/Group Containers/group.com.quelvo.Tarnwick/Library/Preferences/"
                       "group.com.quelvo.Tarnwick.plist"),
        xml);
    const QString mainDefaults = tree.file(QStringLiteral("Library/Preferences/com.quelvo.Tarnwick.plist"), binary);
    const QString menubarDefaults =
        tree.file(QStringLiteral("Library/Preferences/com.quelvo.Tarnwick.Menubar.plist"), binary);

    // The main application says "ready" on the applications' own channel once it runs.
    auto center = DistributedNotificationCenter::createOnConnection(tw::test::uniqueToken());
    int readies = 0;
    QObject ctx;
    center->addObserver(QStringLiteral("com.quelvo.Tarnwick.ready"), &ctx,
                        [&](const QString&, const QVariantMap&) { ++readies; });
    {
        App main(QStringLiteral(TW_MAIN_APP), tree.root());
        ASSERT_TRUE(QTest::qWaitFor([&] { return readies == 1 || !main.running(); }, 60000)) << main.err().data();
        EXPECT_TRUE(main.running()) << main.err().data();
        EXPECT_EQ(readies, 1) << main.err().data();
        // The menu-bar application has no window; it reports the missing tray
        // once it runs (offscreen there is none).
        App menubar(QStringLiteral(TW_MENUBAR_APP), tree.root());
        ASSERT_TRUE(QTest::qWaitFor([&] { return menubar.err().contains("[Menubar]") || !menubar.running(); }, 60000));
        EXPECT_TRUE(menubar.running()) << menubar.err().data();
        for (App* app : {&main, &menubar}) {
            const QByteArray err = app->err();
            EXPECT_TRUE(err.contains("[Defaults] Cannot read " + QFile::encodeName(suite))) << err.data();
            EXPECT_TRUE(err.contains("nested more than")) << err.data();
            EXPECT_EQ(err.count("[Defaults] Cannot read " + QFile::encodeName(suite)), 1) << err.data();
        }
    }
    EXPECT_EQ(readAll(suite), xml);
    EXPECT_EQ(readAll(mainDefaults), binary);
    EXPECT_EQ(readAll(menubarDefaults), binary);
}
