/*
 * Checks that the lists of sensor chips and power supplies are kept between calls and built again
 * only once something makes them stale. The rig-based tests write a sample sys folder, list it
 * once so that there is something to keep, change the files, deliver events through a fake source
 * and compare the next listing. The system root and the shared event source belong to the whole
 * process, so a test that sets them has to put them back before the next one runs. The last two
 * tests use the kernel's own socket and skip where it is not watched.
 */
#include "platform/DeviceEvents.h"
#include "platform/Hwmon.h"
#include "platform/PowerSupplies.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// Every field is followed by a null byte, the last one too: {"add@/x", "ACTION=add"} becomes 6 + 1
// + 10 + 1 = 18 bytes.
QByteArray message(std::initializer_list<const char*> fields) {
    QByteArray out;
    for (const char* f : fields) {
        out += f;
        // Added as a single char: the string literal "\0" would add nothing, because a C string
        // ends at its first null.
        out += '\0';
    }
    return out;
}

// A /sys of files with the fake's events in force.
struct SysRig {
    tw::test::FixtureTree tree;
    platform::FakeDeviceEvents events;
    SysRig() {
        platform::Roots::setSysRoot(tree.folder(QStringLiteral("Gerät ü/sys")));
        platform::DeviceEvents::setSharedForTesting(&events);
    }
    // This body runs before the members are destroyed, so the shared pointer is taken back while
    // the fake still exists, and the root is reset before the tree's folder goes.
    ~SysRig() {
        platform::DeviceEvents::setSharedForTesting(nullptr);
        platform::Roots::setSysRoot(QString());
    }
    void sys(const QString& rel, const QByteArray& contents) { tree.file(QStringLiteral("Gerät ü/sys/") + rel, contents); }
    void removeSys(const QString& rel) { QDir(tree.path(QStringLiteral("Gerät ü/sys/") + rel)).removeRecursively(); }
    // The kernel gives temperatures in thousandths of a degree, so 40000 stands for 40 °C. The
    // label is the same for every chip; the tests tell chips apart by name.
    void chip(const QString& dir, const QByteArray& name, int milliDegrees) {
        sys(QStringLiteral("class/hwmon/%1/name").arg(dir), name + "\n");
        sys(QStringLiteral("class/hwmon/%1/temp1_input").arg(dir), QByteArray::number(milliDegrees) + "\n");
        sys(QStringLiteral("class/hwmon/%1/temp1_label").arg(dir), "Package id 0\n");
    }
    void supply(const QString& name, const QByteArray& type, const QByteArray& attr, const QByteArray& value) {
        sys(QStringLiteral("class/power_supply/%1/type").arg(name), type + "\n");
        sys(QStringLiteral("class/power_supply/%1/").arg(name) + QString::fromLatin1(attr), value + "\n");
    }
};

// Calling this also fills the kept list, so a first call is part of a test's setup. The names stay
// in the order chips() gives them, which the comparisons therefore check as well.
QStringList chipNames() {
    QStringList out;
    for (const auto& c : platform::Hwmon::chips())
        out << c.name;
    return out;
}

QStringList supplyNames() {
    QStringList out;
    for (const auto& s : platform::PowerSupplies::list())
        out << s.name;
    return out;
}

}  // namespace

TEST(DeviceEvents, ReadsActionAndSubsystemOfTheKernelsMessages) {
    struct Case {
        const char* what;
        QByteArray raw;
        std::optional<std::pair<QByteArray, QByteArray>> expected;
    };
    // The udev case passes its length, 8 bytes for the name with its null and 4 more, because
    // without it the array would end at that null and the binary part would be lost.
    const QList<Case> cases = {
        {"a chip comes",
         message({"add@/devices/platform/coretemp.0/hwmon/hwmon3", "ACTION=add",
                  "DEVPATH=/devices/platform/coretemp.0/hwmon/hwmon3", "SUBSYSTEM=hwmon", "SEQNUM=4711"}),
         std::pair<QByteArray, QByteArray>{"add", "hwmon"}},
        {"a battery's level",
         message({"change@/devices/LNXSYSTM:00/PNP0C0A:00/power_supply/BAT0", "ACTION=change", "SUBSYSTEM=power_supply"}),
         std::pair<QByteArray, QByteArray>{"change", "power_supply"}},
        {"no subsystem", message({"remove@/devices/x", "ACTION=remove"}), std::nullopt},
        {"no action", message({"@/devices/x", "SUBSYSTEM=hwmon"}), std::nullopt},
        {"no path", message({"add@", "SUBSYSTEM=hwmon"}), std::nullopt},
        {"header only", QByteArray("add@/devices/x"), std::nullopt},
        {"udev's binary retelling", QByteArray("libudev\0\xfe\xed\xca\xfe", 12), std::nullopt},
        {"empty", QByteArray(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = platform::DeviceEvents::parse(c.raw);
        // Stops the test on a mismatch, so that below a parsed result implies an expected one and
        // reading through c.expected is valid.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            EXPECT_EQ(got->action, c.expected->first);
            EXPECT_EQ(got->subsystem, c.expected->second);
        }
    }
    for (const char* action : {"add", "remove", "move"})
        EXPECT_TRUE(platform::DeviceEvents::changesDeviceSet(action)) << action;
    // "online" does not change the set of the event's own subsystem, yet for a CPU it still makes
    // the chip list stale; staleSubsystems decides that, as a later test shows.
    for (const char* action : {"change", "bind", "unbind", "online", ""})
        EXPECT_FALSE(platform::DeviceEvents::changesDeviceSet(action)) << action;
}

TEST(DeviceEvents, DevicesAreListedAgainOnlyAfterAnEventOfTheirSubsystem) {
    SysRig rig;
    rig.chip(QStringLiteral("hwmon0"), "coretemp", 40000);
    rig.supply(QStringLiteral("BAT0"), "Battery", "capacity", "50");
    // These first reads make the lists that are to be kept. Without them the checks below could
    // not tell a kept list from a fresh one.
    ASSERT_EQ(chipNames(), QStringList{"coretemp"});
    ASSERT_EQ(supplyNames(), QStringList{"BAT0"});

    // Values are read on every call.
    rig.sys(QStringLiteral("class/hwmon/hwmon0/temp1_input"), "45500\n");
    rig.sys(QStringLiteral("class/power_supply/BAT0/capacity"), "49\n");
    const auto chips = platform::Hwmon::chips();
    ASSERT_EQ(chips.size(), 1);
    ASSERT_EQ(chips[0].temperatures.size(), 1);
    EXPECT_EQ(chips[0].temperatures[0].value, 45.5);
    EXPECT_EQ(chips[0].temperatures[0].label, QStringLiteral("Package id 0"));
    EXPECT_EQ(platform::PowerSupplies::list().value(0).capacity, 49);

    // New devices without an event are not looked for; events of another
    // subsystem or that keep the set change nothing.
    rig.chip(QStringLiteral("hwmon1"), "nvme", 38000);
    rig.supply(QStringLiteral("AC"), "Mains", "online", "1");
    rig.events.deliver("change", "hwmon");
    // Of these two events only this one makes a list stale, and only its own: AC appears below
    // while nvme stays unseen although its files are there.
    rig.events.deliver("add", "power_supply");
    EXPECT_EQ(chipNames(), QStringList{"coretemp"});
    EXPECT_EQ(supplyNames(), (QStringList{"AC", "BAT0"}));
    rig.events.deliver("add", "hwmon");
    EXPECT_EQ(chipNames(), (QStringList{"coretemp", "nvme"}));

    rig.removeSys(QStringLiteral("class/hwmon/hwmon0"));
    rig.events.deliver("remove", "hwmon");
    EXPECT_EQ(chipNames(), QStringList{"nvme"});

    // Without events every call lists.
    rig.events.setWatching(false);
    rig.chip(QStringLiteral("hwmon2"), "k10temp", 50000);
    // The order follows the folders, hwmon1 before hwmon2; sorted by chip name, k10temp would come
    // first.
    EXPECT_EQ(chipNames(), (QStringList{"nvme", "k10temp"}));
}

// A CPU taken offline takes its core's readings out of coretemp's folder,
// and the kernel tells only of the CPU.
TEST(DeviceEvents, ChipReadingsAreListedAgainAfterACpuComesOrGoes) {
    SysRig rig;
    rig.chip(QStringLiteral("hwmon0"), "coretemp", 40000);
    rig.sys(QStringLiteral("class/hwmon/hwmon0/temp2_input"), "41000\n");
    rig.sys(QStringLiteral("class/hwmon/hwmon0/temp2_label"), "Core 0\n");
    // value(0) gives an empty chip when the list is empty, so a missing chip shows up as 0
    // readings instead of an access out of range.
    auto readings = [] { return platform::Hwmon::chips().value(0).temperatures.size(); };
    ASSERT_EQ(readings(), 2);
    rig.sys(QStringLiteral("class/hwmon/hwmon0/temp3_input"), "42000\n");
    rig.events.deliver("change", "cpu");
    EXPECT_EQ(readings(), 2) << "a change keeps the set";
    for (const char* action : {"online", "offline", "add", "remove"}) {
        SCOPED_TRACE(action);
        // The generation is compared because the count can rise from 2 to 3 only once; after that
        // the remaining actions would show no difference in the readings.
        const quint64 before = rig.events.generation("hwmon");
        rig.events.deliver(action, "cpu");
        EXPECT_GT(rig.events.generation("hwmon"), before);
    }
    EXPECT_EQ(readings(), 3);
    // Going offline leaves the CPU's device in place, so only hwmon is stale. "add" changes the
    // CPU set too and names both, and another subsystem going online names none.
    EXPECT_EQ(platform::DeviceEvents::staleSubsystems("offline", "cpu"), QList<QByteArray>{"hwmon"});
    EXPECT_EQ(platform::DeviceEvents::staleSubsystems("add", "cpu"), (QList<QByteArray>{"cpu", "hwmon"}));
    EXPECT_EQ(platform::DeviceEvents::staleSubsystems("online", "memory"), QList<QByteArray>{});
}

// A listing that could not be read (here: no descriptor left for the class
// folder) is not kept: once the folder reads again, the devices are back
// without waiting for an event of their subsystem.
TEST(DeviceEvents, AListingThatFailedIsNotKept) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open descriptors, which this test refuses.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    SysRig rig;
    rig.chip(QStringLiteral("hwmon0"), "coretemp", 40000);
    rig.supply(QStringLiteral("BAT0"), "Battery", "capacity", "50");
    // Makes both lists stale, so that the reads under the limit must open the class folders and
    // cannot be answered from a list kept earlier.
    rig.events.deliver("add", "hwmon");
    rig.events.deliver("add", "power_supply");
    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // dup returns the lowest free number, so all numbers below it are taken. The limit is one
    // above the highest number allowed: with 0 to 6 open, dup gives 7, and a limit of 7 refuses
    // any new descriptor while the open ones go on working.
    const int lowestFree = ::dup(0);
    ASSERT_GE(lowestFree, 0);
    ::close(lowestFree);
    struct rlimit none = saved;
    none.rlim_cur = rlim_t(lowestFree);  // every new descriptor is refused
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
    const QStringList chipsWithout = chipNames();
    const QStringList suppliesWithout = supplyNames();
    // The limit is lifted before any result is checked, since a failed ASSERT between the two
    // calls would leave the rest of the process unable to open files.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(chipsWithout.isEmpty());
    EXPECT_TRUE(suppliesWithout.isEmpty());
    EXPECT_EQ(chipNames(), QStringList{"coretemp"});
    EXPECT_EQ(supplyNames(), QStringList{"BAT0"});
}

TEST(DeviceEvents, AnotherSystemRootIsListedAfresh) {
    SysRig rig;
    rig.chip(QStringLiteral("hwmon0"), "coretemp", 40000);
    ASSERT_EQ(chipNames(), QStringList{"coretemp"});
    tw::test::FixtureTree other;
    other.file(QStringLiteral("sys/class/hwmon/hwmon0/name"), "amdgpu\n");
    // The chip sits in hwmon0 under both roots and no event is delivered, so the change of root
    // alone must make the kept list stale.
    platform::Roots::setSysRoot(other.path(QStringLiteral("sys")));
    EXPECT_EQ(chipNames(), QStringList{"amdgpu"});
}

TEST(DeviceEvents, NoKernelEventsAreTakenForASampleSystem) {
    tw::test::FixtureTree tree;
    platform::Roots::setSysRoot(tree.folder(QStringLiteral("sys")));
    // No fake is set here, so this asks the real source. The kernel's events tell of this
    // machine's devices and say nothing about files in a sample tree.
    EXPECT_FALSE(platform::DeviceEvents::shared().watching());
    platform::Roots::setSysRoot(QString());
}

TEST(DeviceEvents, NoEventIsTakenWhileNoReaderIsShownAndEveryListingIsStaleAfter) {
    SysRig rig;
    rig.chip(QStringLiteral("hwmon0"), "coretemp", 40000);
    rig.supply(QStringLiteral("BAT0"), "Battery", "capacity", "50");
    ASSERT_EQ(chipNames(), QStringList{"coretemp"});
    ASSERT_EQ(supplyNames(), QStringList{"BAT0"});

    // A static call that reaches the shared source, which is the rig's fake here.
    platform::DeviceEvents::setReadersShown(false);
    EXPECT_FALSE(rig.events.watching());
    // Whoever reads meanwhile lists afresh.
    rig.chip(QStringLiteral("hwmon1"), "nvme", 38000);
    EXPECT_EQ(chipNames(), (QStringList{"coretemp", "nvme"}));
    // Events missed while hidden: nothing tells of these two.
    rig.removeSys(QStringLiteral("class/hwmon/hwmon0"));
    rig.supply(QStringLiteral("AC"), "Mains", "online", "1");

    platform::DeviceEvents::setReadersShown(true);
    EXPECT_TRUE(rig.events.watching());
    // No event was delivered for either change, so showing the readers again must itself make both
    // lists stale.
    EXPECT_EQ(chipNames(), QStringList{"nvme"});
    EXPECT_EQ(supplyNames(), (QStringList{"AC", "BAT0"}));
    // Kept again until an event.
    rig.chip(QStringLiteral("hwmon2"), "k10temp", 50000);
    EXPECT_EQ(chipNames(), QStringList{"nvme"});
}

// The kernel's socket itself: its watch is off while no reader is shown.
TEST(DeviceEvents, TheKernelSocketIsNotWatchedWhileNoReaderIsShown) {
    // Without a rig, shared() is the kernel's source and the system root is the real one.
    platform::DeviceEvents& kernel = platform::DeviceEvents::shared();
    if (!kernel.watching())
        GTEST_SKIP() << "no uevent socket here";
    auto* notifier = QCoreApplication::instance()->findChild<QSocketNotifier*>(QStringLiteral("deviceEvents"));
    ASSERT_TRUE(notifier);
    EXPECT_TRUE(notifier->isEnabled());
    const quint64 before = kernel.generation("hwmon");
    platform::DeviceEvents::setReadersShown(false);
    EXPECT_FALSE(notifier->isEnabled());
    EXPECT_FALSE(kernel.watching());
    platform::DeviceEvents::setReadersShown(true);
    EXPECT_TRUE(notifier->isEnabled());
    EXPECT_TRUE(kernel.watching());
    // Events sent while the watch was off are lost, so the generation has to rise for lists made
    // before to be dropped.
    EXPECT_GT(kernel.generation("hwmon"), before);
}

// The socket's notifier is a child of the application, which can end before
// the object that reads through it, or after: whichever goes first, the
// other is left pointing at nothing.
TEST(DeviceEvents, TheKernelSocketsNotifierEndsWithWhicheverOfItsOwnersEndsFirst) {
    auto notifiers = [] {
        return QCoreApplication::instance()->findChildren<QSocketNotifier*>(QStringLiteral("deviceEvents"));
    };
    // Not assumed to be empty: the shared source may already have a notifier of the same name, so
    // the test looks only at the difference.
    const QList<QSocketNotifier*> before = notifiers();
    {
        const platform::KernelDeviceEvents events;
        if (!events.watching())
            GTEST_SKIP() << "no uevent socket here";
        EXPECT_EQ(notifiers().size(), before.size() + 1);
    }
    EXPECT_EQ(notifiers(), before) << "the object's end takes its notifier along";

    platform::KernelDeviceEvents events;
    ASSERT_TRUE(events.watching());
    QSocketNotifier* own = nullptr;
    for (QSocketNotifier* n : notifiers())
        if (!before.contains(n))
            own = n;
    ASSERT_TRUE(own);
    delete own;  // as the application's end deletes it
    EXPECT_FALSE(events.watching()) << "nothing reads the socket any more: listings are not kept";
    // Has to cope with the notifier being gone, as must the object's own end right after, which
    // may not delete it a second time.
    events.followReadersShown();
}
