/*
 * Checks a notification centre that delivers named messages, each with a map of values, to
 * observers in its own process and over the session bus. Tests on the bus take a fresh channel
 * from uniqueToken(), so runs at the same time do not hear each other. Messages come from a
 * centre, a ShellPeer process or sendRaw(), and a Recorder collects what arrives while its
 * waitFor() runs the event loop. Signals from one sender keep their order, so several tests wait
 * for a last name and then take whatever is still absent as dropped.
 */
#include "platform/Notifications.h"
#include "tests/platform/NotificationPeer.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <unistd.h>

#include <thread>

using platform::DistributedNotificationCenter;
using tw::test::ShellPeer;
using tw::test::uniqueToken;

namespace {

struct Received {
    QString name;
    QVariantMap userInfo;
};

// Collects what one centre delivers for a set of names.
struct Recorder {
    // The observers' context. Being a QObject, it also makes the Recorder impossible to copy or
    // move, which the callbacks rely on because they capture its address.
    QObject context;
    std::vector<Received> items;
    // The callbacks for the different names append to one list, so items keeps the order of
    // arrival across names and tests can index into it.
    void watch(DistributedNotificationCenter& c, const QStringList& names) {
        for (const QString& n : names)
            c.addObserver(n, &context, [this](const QString& name, const QVariantMap& info) {
                items.push_back({name, info});
            });
    }
    int count(const QString& name) const {
        return static_cast<int>(std::count_if(items.begin(), items.end(), [&](const Received& r) { return r.name == name; }));
    }
    // Returns as soon as the count is reached, so it cannot show that no more will follow; tests
    // that forbid extras check the count again after a later message has arrived.
    bool waitFor(const QString& name, int atLeast = 1) {
        return QTest::qWaitFor([&] { return count(name) >= atLeast; }, 15000);
    }
};

// The channel becomes the last element of a D-Bus path, so it may hold just letters, digits and
// underscores, as uniqueToken() ensures.
QString signalPath(const QString& channel) {
    return QStringLiteral("/com/quelvo/Tarnwick/DistributedNotification/") + channel;
}

// Sends a raw "Posted" signal from a connection of its own, as another
// program on the bus could.
void sendRaw(const QString& connection, const QString& channel, const QVariantList& arguments) {
    QDBusMessage m = QDBusMessage::createSignal(signalPath(channel),
                                                QStringLiteral("com.quelvo.Tarnwick.DistributedNotification"),
                                                QStringLiteral("Posted"));
    // The arguments go out as given, so a test can send a wrong number or type of them and values
    // that a centre would have removed before posting.
    m.setArguments(arguments);
    // This looks up a connection by name and opens none: connectToBus() must have been called with
    // the same name before.
    QDBusConnection bus(connection);
    bus.send(m);
    // A round trip: the signal has been routed once this returns.
    bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus"));
}

}  // namespace

TEST(DistributedNotifications, NameAndUserInfoArriveFromAnotherProcess) {
    const QString channel = uniqueToken();
    auto center = DistributedNotificationCenter::createOnConnection(uniqueToken(), {}, channel);
    ASSERT_TRUE(center->isConnectedToBus());
    Recorder rec;
    // Observers are in place before the peer starts, as the bus keeps no signals for late
    // listeners.
    rec.watch(*center, {"com.quelvo.Tarnwick.openModule", "group.com.quelvo.Tarnwick.shortcutChanged"});

    // The letter before each value (s, i, b, d, l) names its type, so the checks below can tell an
    // int or a bool that arrived as such from one turned into text.
    ShellPeer peer({"post", channel,
                    "com.quelvo.Tarnwick.openModule?module=s:duplicateFinder&count=i:42&on=b:true&ratio=d:1.5&"
                    "ids=l:A,B",
                    "group.com.quelvo.Tarnwick.shortcutChanged"});
    // Waits for the name given last: the peer posts in argument order, so the other one is in
    // items by then.
    ASSERT_TRUE(rec.waitFor("group.com.quelvo.Tarnwick.shortcutChanged"));
    ASSERT_EQ(rec.items.size(), 2u);
    const Received& first = rec.items[0];
    EXPECT_EQ(first.name, "com.quelvo.Tarnwick.openModule");
    EXPECT_EQ(first.userInfo.value("module"), QVariant(QStringLiteral("duplicateFinder")));
    EXPECT_EQ(first.userInfo.value("count").typeId(), QMetaType::Int);
    EXPECT_EQ(first.userInfo.value("count").toInt(), 42);
    EXPECT_EQ(first.userInfo.value("on").typeId(), QMetaType::Bool);
    EXPECT_TRUE(first.userInfo.value("on").toBool());
    EXPECT_DOUBLE_EQ(first.userInfo.value("ratio").toDouble(), 1.5);
    EXPECT_EQ(first.userInfo.value("ids").toStringList(), QStringList({"A", "B"}));
    EXPECT_TRUE(rec.items[1].userInfo.isEmpty());
    // Our own uid was asked once for the one sender.
    EXPECT_EQ(center->uidLookupCount(), 1);
}

TEST(DistributedNotifications, PostReachesAnotherProcess) {
    const QString channel = uniqueToken();
    ShellPeer peer({"observe", channel, "com.quelvo.Tarnwick.leftoversStateChanged", "1"});
    // A signal posted before the peer listens would be lost, and waitForExit() would then run into
    // its timeout.
    ASSERT_TRUE(peer.waitForLine("LISTENING"));
    auto center = DistributedNotificationCenter::createOnConnection(uniqueToken(), {}, channel);
    // The date under "bad" is not a value a notification may carry, so the line printed by the
    // peer shows the other key alone.
    center->post("com.quelvo.Tarnwick.leftoversStateChanged",
                 {{"remainingGroupIDs", QStringList{"g1", "g2"}}, {"bad", QDateTime::currentDateTime()}});
    ASSERT_TRUE(peer.waitForExit());
    const QStringList lines = peer.lines();
    // LISTENING and one line for the notification.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1], "com.quelvo.Tarnwick.leftoversStateChanged\t{\"remainingGroupIDs\":[\"g1\",\"g2\"]}");
}

TEST(DistributedNotifications, OwnPostIsDeliveredOnceAndAtOnce) {
    const QString channel = uniqueToken();
    // Both centres use the same channel, but each has a connection of its own, as two processes
    // would.
    auto a = DistributedNotificationCenter::createOnConnection(uniqueToken(), {}, channel);
    auto b = DistributedNotificationCenter::createOnConnection(uniqueToken(), {}, channel);
    Recorder ra, rb;
    ra.watch(*a, {"x", "y"});
    rb.watch(*b, {"x"});

    a->post("x");
    EXPECT_EQ(ra.count("x"), 1) << "local observers run before post() returns";
    ASSERT_TRUE(rb.waitFor("x"));
    // b heard x, so the bus has also sent x back to a; y from b arrives at a
    // after that echo, so once a has y, a duplicate x would have shown up.
    b->post("y");
    ASSERT_TRUE(ra.waitFor("y"));
    EXPECT_EQ(ra.count("x"), 1);
}

// A centre first made on a worker thread (which has no event loop) still
// hears the bus: its signals are handled on the GUI thread.
TEST(DistributedNotifications, ACentreMadeOnAWorkerHearsTheBusOnTheGuiThread) {
    const QString channel = uniqueToken();
    std::unique_ptr<DistributedNotificationCenter> heard;
    std::thread worker([&] { heard = DistributedNotificationCenter::createOnConnection(uniqueToken(), {}, channel); });
    worker.join();
    ASSERT_TRUE(heard->isConnectedToBus());
    // The worker has ended, so an object still belonging to its thread would get no queued events
    // and the wait below would time out.
    EXPECT_EQ(heard->thread(), QCoreApplication::instance()->thread());
    auto poster = DistributedNotificationCenter::createOnConnection(uniqueToken(), {}, channel);
    Recorder rec;
    rec.watch(*heard, {"x"});
    poster->post("x");
    EXPECT_TRUE(rec.waitFor("x"));
}

TEST(DistributedNotifications, UserInfoKeepsOnlyPropertyListValues) {
    const QString channel = uniqueToken();
    auto center = DistributedNotificationCenter::createOnConnection(uniqueToken(), {}, channel);
    Recorder rec;
    rec.watch(*center, {"typed", "end"});
    const QString raw = uniqueToken();
    ASSERT_TRUE(QDBusConnection::connectToBus(QDBusConnection::SessionBus, raw).isConnected());

    // Twelve entries go out and eight must arrive. The byte array, the object path, the map and
    // the list inside a list are dropped; the other entries and the rest of the message stay.
    QVariantMap info{
        {"s", QStringLiteral("text")},
        {"i", 7},
        {"u64", QVariant::fromValue<qulonglong>(1ULL << 40)},
        {"byte", QVariant::fromValue<uchar>(5)},
        {"b", false},
        {"d", 2.25},
        {"strings", QStringList{"a", "b"}},
        {"mixed", QVariantList{1, QStringLiteral("two"), true}},
        {"bytes", QByteArray("raw")},
        {"path", QVariant::fromValue(QDBusObjectPath("/x"))},
        {"dict", QVariantMap{{"k", 1}}},
        {"nested", QVariantList{QVariant::fromValue(QDBusVariant(QVariantList{1, 2}))}},
    };
    sendRaw(raw, channel, {QStringLiteral("typed"), info});
    // Wrong shapes are ignored whole.
    sendRaw(raw, channel, {QStringLiteral("typed")});
    // Of the three "typed" signals, one has no map and this one has a string in its place, which
    // leaves a count of 1.
    sendRaw(raw, channel, {QStringLiteral("typed"), QStringLiteral("not a map")});
    sendRaw(raw, channel, {QStringLiteral("end"), QVariantMap{}});
    // "end" came last on the same connection, so any "typed" that was going to be delivered is in
    // items by now.
    ASSERT_TRUE(rec.waitFor("end"));
    QDBusConnection::disconnectFromBus(raw);

    ASSERT_EQ(rec.count("typed"), 1);
    const QVariantMap got = rec.items[0].userInfo;
    EXPECT_EQ(got.keys(), QStringList({"b", "byte", "d", "i", "mixed", "s", "strings", "u64"}));
    EXPECT_EQ(got.value("s"), QVariant(QStringLiteral("text")));
    EXPECT_EQ(got.value("byte"), QVariant(5));
    // 1 << 40 does not fit in 32 bits, so a value narrowed on the way would read 0 here.
    EXPECT_EQ(got.value("u64").toULongLong(), 1ULL << 40);
    EXPECT_EQ(got.value("strings").toStringList(), QStringList({"a", "b"}));
    EXPECT_EQ(got.value("mixed").toList(), QVariantList({1, QStringLiteral("two"), true}));
}

TEST(DistributedNotifications, SanitizingLocalPostsMatchesTheWire) {
    QObject obj;
    // Called directly, without a bus, to show that local observers get the same cleaned map as
    // remote ones. A list with one unfit element goes as a whole: "listOfMaps" is missing, not
    // empty.
    const QVariantMap clean = DistributedNotificationCenter::sanitizedUserInfo({
        {"keep", QStringLiteral("v")},
        {"list", QVariantList{1, 2.5}},
        {"date", QDateTime::currentDateTime()},
        {"object", QVariant::fromValue(&obj)},
        {"map", QVariantMap{{"a", 1}}},
        {"listOfMaps", QVariantList{QVariantMap{}}},
        {"null", QVariant()},
    });
    EXPECT_EQ(clean.keys(), QStringList({"keep", "list"}));
}

TEST(DistributedNotifications, SendersOfAnotherUserAreIgnoredAndAskedOnce) {
    const QString channel = uniqueToken();
    auto center = DistributedNotificationCenter::createOnConnection(uniqueToken(), {}, channel);
    const QString stranger = uniqueToken(), friendly = uniqueToken();
    ASSERT_TRUE(QDBusConnection::connectToBus(QDBusConnection::SessionBus, stranger).isConnected());
    ASSERT_TRUE(QDBusConnection::connectToBus(QDBusConnection::SessionBus, friendly).isConnected());
    // The unique name the bus gave this connection, which receivers see as the sender and the
    // lookup below is asked about.
    const QString strangerName = QDBusConnection(stranger).baseService();
    QStringList asked;
    // Both connections really belong to this user; the replaced lookup makes one look foreign by
    // answering with our uid plus one.
    center->setUidLookupForTesting([&](const QString& sender) -> std::optional<uint> {
        asked << sender;
        if (sender == strangerName)
            return static_cast<uint>(::getuid()) + 1;
        return static_cast<uint>(::getuid());
    });
    Recorder rec;
    rec.watch(*center, {"com.quelvo.Tarnwick.openAbout"});

    // Each sender posts twice, so both a refusal and an acceptance have to be remembered: four
    // signals, two questions.
    sendRaw(stranger, channel, {QStringLiteral("com.quelvo.Tarnwick.openAbout"), QVariantMap{{"from", 1}}});
    sendRaw(stranger, channel, {QStringLiteral("com.quelvo.Tarnwick.openAbout"), QVariantMap{{"from", 1}}});
    sendRaw(friendly, channel, {QStringLiteral("com.quelvo.Tarnwick.openAbout"), QVariantMap{{"from", 2}}});
    sendRaw(friendly, channel, {QStringLiteral("com.quelvo.Tarnwick.openAbout"), QVariantMap{{"from", 2}}});
    // sendRaw() returns once its signal has been routed, so the stranger's two are ahead of the
    // friendly two even though they use another connection.
    ASSERT_TRUE(rec.waitFor("com.quelvo.Tarnwick.openAbout", 2));
    QDBusConnection::disconnectFromBus(stranger);
    QDBusConnection::disconnectFromBus(friendly);

    for (const Received& r : rec.items)
        EXPECT_EQ(r.userInfo.value("from").toInt(), 2);
    EXPECT_EQ(rec.items.size(), 2u);
    EXPECT_EQ(asked.size(), 2) << "one question per sender, not per signal";
    EXPECT_EQ(center->uidLookupCount(), 2);
}

TEST(DistributedNotifications, WithoutABusPostsStayInThisProcess) {
    testing::internal::CaptureStderr();
    // Captured just around the creation, because that is where the failed connection is reported.
    // One newline in the text means one console line.
    auto center = DistributedNotificationCenter::createOnConnection(uniqueToken(),
                                                                    "unix:path=/nonexistent/tw-no-such-bus");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(center->isConnectedToBus());
    EXPECT_NE(err.find("[DistributedNotifications]"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    Recorder rec;
    rec.watch(*center, {"com.quelvo.Tarnwick.ready"});
    center->post("com.quelvo.Tarnwick.ready");
    // Gives a second, queued delivery the chance to show up, so that a count of 1 means exactly
    // once.
    QCoreApplication::processEvents();
    EXPECT_EQ(rec.count("com.quelvo.Tarnwick.ready"), 1);
}

// A process that posts and quits at once (a second copy, a one-shot script)
// stays on the bus until the receiver has checked its user. The posters are
// started and connected first, then all post at one moment while the receiver
// is kept busy until every one has posted, so a poster that did not wait would
// be gone by the time it is checked.
TEST(DistributedNotifications, APosterThatQuitsAtOnceIsNeverLost) {
    const QString channel = uniqueToken();
    auto center = DistributedNotificationCenter::createOnConnection(uniqueToken(), {}, channel);
    Recorder rec;
    rec.watch(*center, {"tw.test.burst"});
    constexpr int kPosters = 8;
    std::vector<std::unique_ptr<ShellPeer>> posters;
    for (int i = 0; i < kPosters; ++i)
        posters.push_back(std::make_unique<ShellPeer>(
            QStringList{"post-quit-on-go", channel, QStringLiteral("tw.test.burst?i=i:%1").arg(i)}));
    // waitForLine() runs this process's events, which does no harm yet, as nobody posts before
    // "go".
    for (auto& p : posters)
        ASSERT_TRUE(p->waitForLine(QStringLiteral("READY")));
    for (auto& p : posters) {
        p->process().write("go\n");
        ASSERT_TRUE(p->process().waitForBytesWritten(30000));
    }
    // Output is read straight from the process here. waitForLine() would run the event loop and
    // let the centre check senders before the last poster is done. Text taken this way does not
    // appear in lines().
    for (auto& p : posters) {
        // Blocks: this thread handles no bus traffic until all have posted.
        QByteArray out = p->process().readAll();
        // The word may arrive in pieces, so the output is gathered until it is whole. What was
        // already buffered is read first, as waitForReadyRead() waits for new data.
        while (!out.contains("POSTED")) {
            ASSERT_TRUE(p->process().waitForReadyRead(30000));
            out += p->process().readAll();
        }
    }
    ASSERT_TRUE(rec.waitFor("tw.test.burst", kPosters));
    // Counting deliveries alone could hide a lost poster behind a doubled one; eight different
    // values of i show that each got through.
    QSet<int> seen;
    for (const Received& r : rec.items)
        seen.insert(r.userInfo.value("i").toInt());
    EXPECT_EQ(seen.size(), kPosters);
    for (auto& p : posters) {
        EXPECT_TRUE(p->waitForExit());
        EXPECT_EQ(p->process().exitCode(), 0);
    }
}

TEST(DistributedNotifications, OversizedStringsAndListsAreDroppedWithAConsoleLine) {
    const QString channel = uniqueToken();
    auto center = DistributedNotificationCenter::createOnConnection(uniqueToken(), {}, channel);
    Recorder rec;
    rec.watch(*center, {"sized", "end"});
    // The cases sit on each cap and just past it. "wideOverCap" has about half as many characters
    // as the cap has bytes, but é takes two: with a cap of 1000, 501 of them make 1002 bytes. In
    // "listWithLongString" the list is short, yet one overlong element drops all of it.
    const qsizetype maxBytes = DistributedNotificationCenter::maxStringBytes;
    const qsizetype maxItems = DistributedNotificationCenter::maxArrayElements;
    // At the caps, in bytes of UTF-8: a string of two-byte characters counts double.
    const QVariantMap info{
        {"atCap", QString(maxBytes, QLatin1Char('a'))},
        {"overCap", QString(maxBytes + 1, QLatin1Char('a'))},
        {"wideOverCap", QString(maxBytes / 2 + 1, QChar(0xE9))},
        {"listAtCap", QStringList(maxItems, QStringLiteral("x"))},
        {"listOverCap", QStringList(maxItems + 1, QStringLiteral("x"))},
        {"mixedOverCap", QVariantList(maxItems + 1, 1)},
        {"listWithLongString", QStringList{QStringLiteral("ok"), QString(maxBytes + 1, QLatin1Char('b'))}},
    };
    // In sorted order, as keys() of a QVariantMap returns them.
    const QStringList kept{"atCap", "listAtCap"};
    // The capture spans the local call and the bus, so err gathers the lines of both.
    testing::internal::CaptureStderr();
    EXPECT_EQ(DistributedNotificationCenter::sanitizedUserInfo(info).keys(), kept);

    // sendRaw() does no cleaning, so what is missing on this path was dropped by the receiving
    // centre.
    const QString raw = uniqueToken();
    ASSERT_TRUE(QDBusConnection::connectToBus(QDBusConnection::SessionBus, raw).isConnected());
    sendRaw(raw, channel, {QStringLiteral("sized"), info});
    // An oversized value costs its own key, but an oversized name costs the whole notification, as
    // there is nothing left to deliver it under.
    sendRaw(raw, channel, {QString(maxBytes + 1, QLatin1Char('n')), QVariantMap{}});
    sendRaw(raw, channel, {QStringLiteral("end"), QVariantMap{}});
    ASSERT_TRUE(rec.waitFor("end"));
    QDBusConnection::disconnectFromBus(raw);
    const std::string err = testing::internal::GetCapturedStderr();
    // Stops the test on a wrong count, as the next check reads items[0].
    ASSERT_EQ(rec.count("sized"), 1);
    EXPECT_EQ(rec.items[0].userInfo.keys(), kept);
    EXPECT_EQ(rec.items.size(), 2u) << "the notification with an oversized name is dropped";
    for (const char* key : {"overCap", "wideOverCap", "listOverCap", "mixedOverCap", "listWithLongString"})
        EXPECT_NE(err.find(std::string("dropping \"") + key + "\""), std::string::npos) << key << "\n" << err;
}
