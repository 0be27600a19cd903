// Both applications start, as a person would start them, with settings files
// nested far deeper than any real one: such files once crashed both at every
// start. They start, report each file once and leave it as it is.
#include "platform/Notifications.h"
#include "platform/PlistDefaults.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"
#include "tests/platform/NotificationPeer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using platform::DistributedNotificationCenter;
using tw::test::FixtureTree;
using tw::test::ScopedRoots;

namespace {

// Both programs take their names on the one session bus that every test
// shares, and a second copy of either quits: tests that start them take
// turns, across the test processes ctest runs at once.
class AppsOnTheBusTurn final {
public:
    AppsOnTheBusTurn() {
        const QByteArray path = QFile::encodeName(QDir::tempPath() + QStringLiteral("/tw-tests-apps-on-the-bus.lock"));
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
    }
    ~AppsOnTheBusTurn() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    AppsOnTheBusTurn(const AppsOnTheBusTurn&) = delete;
    AppsOnTheBusTurn& operator=(const AppsOnTheBusTurn&) = delete;

private:
    int fd_ = -1;
};

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class App {
public:
    App(const QString& program, const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        // The home's own base folders, as a session of that person gives them.
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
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
    AppsOnTheBusTurn turn;
    FixtureTree tree;
    const QByteArray xml = tw::test::nestedXmlPlist(100000);
    const QByteArray binary = tw::test::nestedBinaryPlist(60000);
    ScopedRoots roots(tree.root());  // the places the applications derive from that home
    const QString prefs = QDir(tree.root()).relativeFilePath(platform::Roots::preferencesFolder());
    const QString suite = tree.file(prefs + QStringLiteral("/group.com.quelvo.Tarnwick.plist"), xml);
    const QString mainDefaults = tree.file(prefs + QStringLiteral("/com.quelvo.Tarnwick.plist"), binary);
    const QString menubarDefaults = tree.file(prefs + QStringLiteral("/com.quelvo.Tarnwick.Menubar.plist"), binary);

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

namespace {

// Starts both applications at once on home and waits until both run.
void startBoth(const QString& home, const std::function<void()>& whileRunning) {
    AppsOnTheBusTurn turn;
    auto center = DistributedNotificationCenter::createOnConnection(tw::test::uniqueToken());
    int readies = 0;
    QObject ctx;
    center->addObserver(QStringLiteral("com.quelvo.Tarnwick.ready"), &ctx,
                        [&](const QString&, const QVariantMap&) { ++readies; });
    App menubar(QStringLiteral(TW_MENUBAR_APP), home);
    App main(QStringLiteral(TW_MAIN_APP), home);
    ASSERT_TRUE(QTest::qWaitFor([&] { return readies == 1 || !main.running(); }, 60000)) << main.err().data();
    ASSERT_TRUE(QTest::qWaitFor([&] { return menubar.err().contains("[Menubar]") || !menubar.running(); }, 60000));
    ASSERT_TRUE(main.running()) << main.err().data();
    ASSERT_TRUE(menubar.running()) << menubar.err().data();
    EXPECT_FALSE(main.err().contains("[Layout]")) << main.err().data();
    EXPECT_FALSE(menubar.err().contains("[Layout]")) << menubar.err().data();
    whileRunning();
}

QStringList entriesBelow(const QString& root) {
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out.append(QDir(root).relativeFilePath(it.next()));
    out.sort();
    return out;
}

}  // namespace

// A home of this desktop's layout: both applications keep their settings in
// its configuration folder, and the home gains no Library.
TEST(Startup, OnAHomeOfThisDesktopBothAppsKeepTheirFilesInItsBaseFolders) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    tree.file(QStringLiteral("Dokumente/Brief für Jürgen.txt"), "x");
    startBoth(tree.root(), [&] {
        EXPECT_FALSE(tree.exists(QStringLiteral("Library"))) << entriesBelow(tree.root()).join(u'\n').toStdString();
        auto suite = platform::PlistDefaults::open(
            platform::Roots::groupIdentifier(),
            platform::Roots::preferencesFolder() + QStringLiteral("/group.com.quelvo.Tarnwick.plist"));
        ASSERT_TRUE(suite);
        EXPECT_TRUE(suite->hasStoredValue(QStringLiteral("settings.general.playSounds")));
    });
    EXPECT_FALSE(tree.exists(QStringLiteral("Library")));
}

// A home an earlier version used: both applications start at once, the
// files are in the new places once each, and the person's settings hold.
TEST(Startup, BothAppsStartingAtOnceMoveTheEarlierFilesOnce) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    const QString group = QStringLiteral("Library/Group Containers/group.com.quelvo.Tarnwick");
    {
        auto earlier = platform::PlistDefaults::open(
            platform::Roots::groupIdentifier(),
            tree.path(group + QStringLiteral("/Library/Preferences/group.com.quelvo.Tarnwick.plist")));
        ASSERT_TRUE(earlier);
        earlier->set(QStringLiteral("settings.general.playSounds"), false);
        ASSERT_TRUE(earlier->synchronize());
    }
    tree.file(group + QStringLiteral("/Recent Items Rules.json"), "[]");
    tree.file(group + QStringLiteral("/Vaults/Geheimnis ü.tarnwickvault/vault.sparsebundle/Info.plist"), "image");
    tree.file(QStringLiteral("Library/Preferences/com.other.App.plist"), "theirs");
    startBoth(tree.root(), [&] {
        auto suite = platform::PlistDefaults::open(
            platform::Roots::groupIdentifier(),
            platform::Roots::preferencesFolder() + QStringLiteral("/group.com.quelvo.Tarnwick.plist"));
        ASSERT_TRUE(suite);
        EXPECT_EQ(suite->boolValue(QStringLiteral("settings.general.playSounds")), false);
        EXPECT_EQ(readAll(platform::Roots::groupContainer() + QStringLiteral("/Recent Items Rules.json")), "[]");
        EXPECT_EQ(readAll(platform::Roots::groupContainer() +
                          QStringLiteral("/Vaults/Geheimnis ü.tarnwickvault/vault.sparsebundle/Info.plist")),
                  "image");
        // Nothing of ours is left in Library, nothing was kept aside, the
        // folders the move emptied are gone and the other application's
        // file stays.
        EXPECT_EQ(entriesBelow(tree.path(QStringLiteral("Library"))),
                  (QStringList{QStringLiteral("Preferences"), QStringLiteral("Preferences/com.other.App.plist")}));
    });
}
