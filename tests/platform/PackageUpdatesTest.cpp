/*
 * Checks platform::PackageKitUpdateCounter against a fake service on a private bus, so the real
 * package service plays no part. The counter's calls reach the fake, which records them and
 * answers GetUpdates with an empty reply followed by signals; the counter's callback then delivers
 * a number or nullopt. The cases share one service connection and one bus name, while the fake and
 * the counter are made anew for each. A test clock is made current, and the case that never
 * finishes ends when the test advances it.
 */
#include "platform/MainThread.h"
#include "platform/PackageUpdates.h"
#include "tests/common/PrivateBus.h"
#include "tests/common/TestSupport.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMutex>

#include <gtest/gtest.h>

#include <atomic>

namespace {

// PackageKit as a test plays it, on its own connection to the private bus:
// one transaction whose GetUpdates lists `updates` packages, fails, or never
// finishes.
class FakePackageKit final : public QDBusVirtualObject {
public:
    // Failing still lists its packages first and then sends ErrorCode; neverFinishes replies to
    // GetUpdates but sends no signal after it.
    enum class Mode { lists, fails, neverFinishes };
    FakePackageKit(Mode mode, int updates) : mode_(mode), updates_(updates) {}

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        {
            // The call is recorded before it is judged, so one turned down below still shows up in
            // calls(). The lock ends before anything is sent.
            QMutexLocker lock(&mutex_);
            calls_ << message.member();
        }
        if (message.member() == QLatin1String("CreateTransaction")) {
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(QStringLiteral("/17_vorgang")))));
            return true;
        }
        if (message.member() != QLatin1String("GetUpdates") || message.path() != QLatin1String("/17_vorgang"))
            return false;
        // A missing argument becomes 0, which the test's check for 2 would catch.
        filter_ = message.arguments().value(0).toULongLong();
        connection.send(message.createReply());
        const QString iface = QStringLiteral("org.freedesktop.PackageKit.Transaction");
        auto signal = [&](const char* name, const QVariantList& args) {
            QDBusMessage s = QDBusMessage::createSignal(message.path(), iface, QString::fromLatin1(name));
            s.setArguments(args);
            connection.send(s);
        };
        if (mode_ == Mode::neverFinishes)
            return true;
        // For i = 2 the identifier reads paket-ü2;1.2;amd64;debian, as arg() fills both places.
        for (int i = 0; i < updates_; ++i)
            signal("Package", {2u, QStringLiteral("paket-ü%1;1.%1;amd64;debian").arg(i), QStringLiteral("Zusammenfassung")});
        if (mode_ == Mode::fails)
            signal("ErrorCode", {3u, QStringLiteral("the cache is locked")});
        signal("Finished", {mode_ == Mode::fails ? 2u : 1u, 10u});
        return true;
    }
    QStringList calls() const {
        QMutexLocker lock(&mutex_);
        return calls_;
    }
    qulonglong filter() const { return filter_; }

private:
    Mode mode_;
    int updates_;
    mutable QMutex mutex_;
    QStringList calls_;
    std::atomic<qulonglong> filter_{0};
};

TEST(PackageKitUpdates, CountsThePackagesOfGetUpdatesAndNothingElse) {
    tw::test::FixtureTree tree;
    tw::test::PrivateBus bus(tree.folder(QStringLiteral("bus ö")));
    if (!bus.problem().isEmpty())
        GTEST_SKIP() << "PackageKit test skipped: " << qPrintable(bus.problem());
    platform::TestClock clock;
    platform::Clock::setCurrent(&clock);

    struct Case {
        const char* name;
        bool running;  // whether PackageKit is on the bus
        FakePackageKit::Mode mode;
        int updates;
        std::optional<int> expected;
    };
    const Case cases[] = {
        {"three updates", true, FakePackageKit::Mode::lists, 3, 3},
        {"none pending", true, FakePackageKit::Mode::lists, 0, 0},
        {"an error", true, FakePackageKit::Mode::fails, 2, std::nullopt},
        {"no answer in time", true, FakePackageKit::Mode::neverFinishes, 0, std::nullopt},
        // Last: the name is given up for good.
        {"no PackageKit", false, FakePackageKit::Mode::lists, 3, std::nullopt},
    };
    const QString serviceName = QStringLiteral("fake-packagekit");
    QDBusConnection service = QDBusConnection::connectToBus(bus.address(), serviceName);
    ASSERT_TRUE(service.isConnected());
    const QString packageKit = QString::fromLatin1(platform::PackageKitUpdateCounter::service);
    ASSERT_TRUE(service.registerService(packageKit));
    for (const Case& c : cases) {
        FakePackageKit fake(c.mode, c.updates);
        // SubPath hands the fake the calls below the root too, so /17_vorgang needs no
        // registration of its own.
        if (c.running)
            ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/"), &fake, QDBusConnection::SubPath));
        else
            ASSERT_TRUE(service.unregisterService(packageKit));
        QObject context;
        // The outer optional tells whether the callback ran, the inner one what it reported, so a
        // reported nullopt differs from no report yet.
        std::optional<std::optional<int>> result;
        {
            platform::PackageKitUpdateCounter counter(bus.address());
            counter.count(&context, 25, [&](std::optional<int> count) { result = count; });
            EXPECT_FALSE(result) << c.name << ": reported before the bus answered";
            if (c.mode == FakePackageKit::Mode::neverFinishes) {
                // The clock waits until GetUpdates has arrived, so that time runs out in the
                // middle of a transaction.
                ASSERT_TRUE(tw::test::pumpUntil([&] { return fake.calls().contains(QStringLiteral("GetUpdates")); }))
                    << c.name;
                // The condition never holds, so this just keeps events running for a while to show
                // that nothing is reported before the clock moves.
                tw::test::pumpUntil([] { return false; }, 50);
                EXPECT_FALSE(result) << c.name;
                clock.advance(25);
            }
            ASSERT_TRUE(tw::test::pumpUntil([&] { return result.has_value(); })) << c.name;
            EXPECT_EQ(*result, c.expected) << c.name;
        }
        if (c.running) {
            // Only the count was asked for: nothing refreshed or installed.
            EXPECT_EQ(fake.calls(), (QStringList{QStringLiteral("CreateTransaction"), QStringLiteral("GetUpdates")})) << c.name;
            EXPECT_EQ(fake.filter(), 2u) << c.name;  // "none": every update
            // The fake dies with this pass of the loop, and the next running case registers its
            // own at the same path.
            service.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        }
    }
    QDBusConnection::disconnectFromBus(serviceName);
    platform::Clock::setCurrent(nullptr);
}

}  // namespace
