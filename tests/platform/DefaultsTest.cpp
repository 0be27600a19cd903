/*
 * Checks the settings store from the property list format up to the named domains. Most tests
 * build a FixtureTree, open one or more PlistDefaults on a path inside it, and compare the store's
 * answers with the bytes on disk, because a change is visible in memory before it reaches the
 * file. It gets there by synchronize() or by a later turn of the event loop. A helper program
 * plays the second writer or the lock holder and reports through its exit code and output. The
 * roots, the current clock and the group suite are shared by the whole process, so the tests that
 * replace them do it before the domain or store under test is opened.
 */
#include "platform/Defaults.h"
#include "platform/MainThread.h"
#include "platform/PlistDefaults.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QUuid>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

using platform::Defaults;
using platform::PlistDefaults;
using platform::PropertyList;
using tw::test::FixtureTree;
using tw::test::ScopedRoots;

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a comparison with
// expected bytes fails instead of stopping the run.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads the disk without going through a store, so pending changes do not show here. A missing
// file, an unparsable one and a list at the top level all come out as an empty map.
QVariantMap fileContents(const QString& path) {
    return PropertyList::parse(readAll(path)).value_or(QVariant()).toMap();
}

// The helper must lie beside the test binary, and a QCoreApplication must already exist for its
// folder to be known.
QString toolPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/tw_defaults_tool"); }

}  // namespace

TEST(PropertyList, ValuesRoundTripThroughBinaryWithTheirTypes) {
    // The extra 123 ms show that the binary form keeps fractions of a second; the second date is
    // the same moment without them, for the XML form.
    const QDateTime date = QDateTime::fromMSecsSinceEpoch(1700000000123, Qt::UTC);
    const QDateTime wholeSeconds = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    // Each entry stands for one stored type. 1 << 40 does not fit 32 bits, and the data holds a
    // zero byte, so its length of 3 is given explicitly.
    const QVariantMap value{
        {"bool", true},
        {"int", qint64(-42)},
        {"big", qint64(1) << 40},
        {"double", 2.5},
        {"text", QStringLiteral("Größe 자백")},
        {"data", QByteArray("\x00\x01\xff", 3)},
        {"date", date},
        {"list", QVariantList{QStringLiteral("a"), qint64(1), false}},
        {"map", QVariantMap{{"inner", QVariantList{}}}},
    };
    const QByteArray bin = PropertyList::toBinary(value);
    ASSERT_TRUE(bin.startsWith("bplist00"));
    const QVariantMap back = PropertyList::parse(bin).value().toMap();
    EXPECT_EQ(back, value);
    // QVariant converts between numeric types when it compares, so the equality above could pass
    // with a changed type; the type ids settle it.
    EXPECT_EQ(back["bool"].typeId(), QMetaType::Bool);
    EXPECT_EQ(back["int"].typeId(), QMetaType::LongLong);
    EXPECT_EQ(back["date"].toDateTime(), date);
    // XML reads the same way (its dates hold whole seconds).
    QVariantMap xmlValue = value;
    xmlValue["date"] = wholeSeconds;
    EXPECT_EQ(PropertyList::parse(PropertyList::toXml(xmlValue)).value().toMap(), xmlValue);
}

TEST(PropertyList, UuidIsWrittenUpperCaseWithoutBracesAndJunkIsNoPropertyList) {
    const QUuid id = QUuid::fromString(QStringLiteral("{0f8fad5b-d9cb-469f-a165-70867728950e}"));
    // A property list has no UUID type, so the value comes back as a plain string. It travels in a
    // list here, which also covers a top level that is not a dictionary.
    const QVariant back = PropertyList::parse(PropertyList::toBinary(QVariantList{QVariant(id)})).value();
    EXPECT_EQ(back.toList().value(0).toString(), QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    // The inputs fail at different points: nothing at all, no known signature, a binary signature
    // with only three bytes after it, and XML that ends inside a dictionary.
    for (const QByteArray& junk : {QByteArray(), QByteArray("garbage"), QByteArray("bplist00\x01\x02\x03", 11),
                                   QByteArray("<?xml version=\"1.0\"?><plist><dict><key>a</key>")})
        EXPECT_FALSE(PropertyList::parse(junk).has_value()) << junk.toStdString();
}

TEST(PlistDefaults, StoresBinaryFileAndTypedReadsRejectOtherTypes) {
    FixtureTree tree;
    const QString path = tree.path(QStringLiteral("Library/Preferences/com.example.plist"));
    {
        auto d = PlistDefaults::open(QStringLiteral("com.example"), path);
        ASSERT_TRUE(d);
        d->set(QStringLiteral("flag"), true);
        d->set(QStringLiteral("count"), 1);
        d->set(QStringLiteral("names"), QStringList{QStringLiteral("x")});
        // Set and removed before the first write, so the key must not turn up in the file at all.
        d->set(QStringLiteral("gone"), 5);
        d->remove(QStringLiteral("gone"));
        // All 64 bits set is 18446744073709551615, above the largest signed 64-bit value, so it
        // can only be kept as unsigned.
        d->set(QStringLiteral("huge"), ~0ULL);
        EXPECT_TRUE(d->synchronize());
    }
    EXPECT_TRUE(readAll(path).startsWith("bplist00"));
    // A file the store creates itself is readable and writable by its owner only.
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The first store is gone by now, so everything read below must have come from the file.
    auto d = PlistDefaults::open(QStringLiteral("com.example"), path);
    EXPECT_EQ(d->boolValue(QStringLiteral("flag")), true);
    EXPECT_EQ(d->integerValue(QStringLiteral("count")), 1);
    // Typed reads do not convert: the stored 1 is no bool and the stored true is no integer. A
    // mismatch gives an empty optional, the same answer as for a missing key.
    EXPECT_FALSE(d->boolValue(QStringLiteral("count")).has_value());
    EXPECT_FALSE(d->integerValue(QStringLiteral("flag")).has_value());
    EXPECT_FALSE(d->stringValue(QStringLiteral("count")).has_value());
    EXPECT_EQ(d->stringArray(QStringLiteral("names")), QStringList{QStringLiteral("x")});
    EXPECT_FALSE(d->hasStoredValue(QStringLiteral("gone")));
    // 2^64-1 stays unsigned: no signed read, never a negative number.
    EXPECT_EQ(d->object(QStringLiteral("huge")).toULongLong(), ~0ULL);
    EXPECT_FALSE(d->integerValue(QStringLiteral("huge")).has_value());
    // A double cannot hold 2^64-1 exactly; the stored value and the literal both round to 2^64, so
    // they compare equal.
    EXPECT_EQ(d->doubleValue(QStringLiteral("huge")), 18446744073709551615.0);
    // The four are flag, count, names and huge.
    EXPECT_EQ(d->storedKeys().size(), 4);
    // Registered values fill in only what is not stored.
    d->registerDefaults({{QStringLiteral("count"), 9}, {QStringLiteral("other"), 7}});
    // The stored 1 wins over the registered 9, while other, which has no stored value, answers
    // with its registered 7 and still does not count as stored.
    EXPECT_EQ(d->integerValue(QStringLiteral("count")), 1);
    EXPECT_EQ(d->integerValue(QStringLiteral("other")), 7);
    EXPECT_FALSE(d->hasStoredValue(QStringLiteral("other")));
}

TEST(Defaults, AStringListKeepsItsStringMembersOnly) {
    platform::MemoryDefaults d;
    const QString a = QStringLiteral("Größe"), b = QStringLiteral("b");
    // Members that are not strings are dropped and the order of the rest is kept, so {a, 1, b}
    // gives {a, b}. A list without any string gives an empty list, whereas a lone string or no
    // value gives no list at all; callers can tell the two apart.
    const std::vector<std::pair<QVariant, std::optional<QStringList>>> cases{
        {QVariantList{a, qint64(1), b}, QStringList{a, b}},
        {QVariantList{true, QVariantList{a}, QVariantMap{{a, b}}, QByteArray("x"), b}, QStringList{b}},
        {QVariantList{qint64(1)}, QStringList{}},
        {QVariantList{}, QStringList{}},
        {QStringList{a, b}, QStringList{a, b}},
        {QVariant(a), std::nullopt},
        {QVariant(), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        d.set(QStringLiteral("k"), value);
        EXPECT_EQ(d.stringArray(QStringLiteral("k")), expected) << value.toString().toStdString();
    }
}

TEST(PlistDefaults, BoolForKeyReadsLikeThePlatform) {
    platform::MemoryDefaults d;
    // Unlike boolValue, this read converts: 2 and 0.5 are true because they are not zero. In text,
    // a leading space and zeros do not hide the 7 in " 007", but "0" alone is false. Bytes are not
    // read as text, so the data "1" is false.
    const std::vector<std::pair<QVariant, bool>> cases{
        {QVariant(), false},          {true, true},          {false, false},
        {qint64(0), false},           {qint64(2), true},     {0.5, true},
        {QStringLiteral("YES"), true}, {QStringLiteral("true"), true}, {QStringLiteral(" 007"), true},
        {QStringLiteral("no"), false}, {QStringLiteral("0"), false},  {QByteArray("1"), false},
    };
    for (const auto& [value, expected] : cases) {
        d.set(QStringLiteral("k"), value);
        EXPECT_EQ(d.boolForKey(QStringLiteral("k")), expected) << value.toString().toStdString();
    }
}

TEST(PlistDefaults, SeesAnotherWritersChangesAndSignalsThem) {
    FixtureTree tree;
    const QString path = tree.path(QStringLiteral("Prefs/shared.plist"));
    // Two stores on one path stand in for two programs: what one sets reaches the other only
    // through the file.
    auto reader = PlistDefaults::open(QStringLiteral("shared"), path);
    auto writer = PlistDefaults::open(QStringLiteral("shared"), path);
    QSignalSpy spy(reader.get(), &Defaults::changed);
    // This read makes the reader settle on a state without the file, so the next one has to notice
    // that the file appeared.
    EXPECT_FALSE(reader->hasStoredValue(QStringLiteral("k")));

    writer->set(QStringLiteral("k"), QStringLiteral("v1"));
    ASSERT_TRUE(writer->synchronize());
    EXPECT_EQ(reader->stringValue(QStringLiteral("k")), QStringLiteral("v1"));
    // The signal came out of the read itself, since no event loop has run in between.
    EXPECT_EQ(spy.count(), 1);
    // A read that finds nothing new signals nothing.
    EXPECT_EQ(reader->stringValue(QStringLiteral("k")), QStringLiteral("v1"));
    EXPECT_EQ(spy.count(), 1);

    // From a real second process as well.
    ASSERT_EQ(QProcess::execute(toolPath(), {QStringLiteral("write"), path, QStringLiteral("p"), QStringLiteral("2")}),
              0);
    // The tool stores the numbers from 0 up under prefix and number, so a count of 2 gives p0 = 0
    // and p1 = 1. However often it wrote, one read takes in the final state and adds one signal.
    EXPECT_EQ(reader->integerValue(QStringLiteral("p1")), 1);
    EXPECT_EQ(reader->stringValue(QStringLiteral("k")), QStringLiteral("v1"));
    EXPECT_EQ(spy.count(), 2);
}

TEST(PlistDefaults, AListenerHearsAnotherWriterWithoutReading) {
    FixtureTree tree;
    const QString path = tree.path(QStringLiteral("Prefs/shared.plist"));
    auto listener = PlistDefaults::open(QStringLiteral("shared"), path);
    QSignalSpy spy(listener.get(), &Defaults::changed);
    // No event loop runs while execute() blocks, so the change is noticed only in the wait that
    // follows. The listener must not read before that, or the read would raise the signal instead.
    ASSERT_EQ(QProcess::execute(toolPath(), {QStringLiteral("write"), path, QStringLiteral("p"), QStringLiteral("1")}),
              0);
    // Delivered by the folder watch through the event loop, not by a read.
    EXPECT_TRUE(spy.wait(10000));
    EXPECT_EQ(listener->integerValue(QStringLiteral("p0")), 0);
}

TEST(PlistDefaults, AWriteChangesOnlyItsOwnKeys) {
    FixtureTree tree;
    const QString path = tree.path(QStringLiteral("Prefs/shared.plist"));
    auto a = PlistDefaults::open(QStringLiteral("shared"), path);
    auto b = PlistDefaults::open(QStringLiteral("shared"), path);
    a->set(QStringLiteral("both"), 1);
    a->set(QStringLiteral("fromA"), 1);
    ASSERT_TRUE(a->synchronize());
    // b has not read since a wrote; its writes must still keep a's keys.
    b->set(QStringLiteral("fromB"), 2);
    // b never saw this key, so the removal has to be kept as a change of its own and not worked
    // out from b's view of the file.
    b->remove(QStringLiteral("both"));
    a->set(QStringLiteral("fromA2"), 3);
    ASSERT_TRUE(b->synchronize());
    // a wrote both itself earlier, but that change is done; writing it again here would bring back
    // what b removed.
    ASSERT_TRUE(a->synchronize());
    const QVariantMap expected{{"fromA", qint64(1)}, {"fromB", qint64(2)}, {"fromA2", qint64(3)}};
    EXPECT_EQ(fileContents(path), expected);
    EXPECT_EQ(a->storedKeys().size(), 3);
    EXPECT_EQ(b->storedKeys().size(), 3);
}

TEST(PlistDefaults, TwoProcessesWritingAtOnceLoseNothing) {
    FixtureTree tree;
    const QString path = tree.path(QStringLiteral("Prefs/shared.plist"));
    // Each process writes 40 keys under its own prefix, so 80 must be there at the end. A write
    // that started from an outdated copy would show as a missing key.
    constexpr int kCount = 40;
    QProcess first, second;
    // Both are started before either is waited for, so that their writes can overlap.
    first.start(toolPath(), {QStringLiteral("write"), path, QStringLiteral("first."), QString::number(kCount)});
    second.start(toolPath(), {QStringLiteral("write"), path, QStringLiteral("second."), QString::number(kCount)});
    ASSERT_TRUE(first.waitForFinished(60000));
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_EQ(second.exitCode(), 0);
    const QVariantMap stored = fileContents(path);
    EXPECT_EQ(stored.size(), 2 * kCount);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(stored.value(QStringLiteral("first.%1").arg(i)), qint64(i));
        EXPECT_EQ(stored.value(QStringLiteral("second.%1").arg(i)), qint64(i));
    }
    // Only the file and its lock remain: no temporary files left behind.
    QDir folder(tree.path(QStringLiteral("Prefs")));
    // The hidden filter is needed for the lock and for leftovers, whose names begin with a dot.
    EXPECT_EQ(folder.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{QStringLiteral(".shared.plist.lock"), QStringLiteral("shared.plist")}));
}

// A write killed between its temporary file and the rename (here by the file
// size limit, at the temporary file's first write) leaves ".<name>.XXXXXX";
// the next start removes it, unless a writer holds the lock (its write may be
// under way), and nothing else of the folder.
TEST(PlistDefaults, TemporaryFilesOfKilledWritesGoAtTheNextStart) {
    FixtureTree tree;
    const QString path = tree.file(QStringLiteral("Prefs/shared.plist"), PropertyList::toBinary(QVariantMap{{"a", 1}}));
    const QString folder = tree.path(QStringLiteral("Prefs"));
    QProcess killed;
    // Runs in the child between fork and exec, so it may make only async-signal-safe calls; the
    // limits carry over to the tool. With a file size limit of 0 the first write raises SIGXFSZ,
    // which ends the process before it can tidy up. The core limit keeps a dump from being
    // written.
    killed.setChildProcessModifier([] {
        const rlimit none{0, 0};
        ::setrlimit(RLIMIT_CORE, &none);
        ::setrlimit(RLIMIT_FSIZE, &none);
    });
    killed.start(toolPath(), {QStringLiteral("write-once"), path, QStringLiteral("b"), QStringLiteral("2")});
    ASSERT_TRUE(killed.waitForFinished(60000));
    // Death by signal is the point here: a tool that merely reported an error could have removed
    // its temporary file first.
    ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit);
    // Six question marks match the random ending but not the lock file, whose ending has four
    // letters.
    const QStringList leftovers =
        QDir(folder).entryList({QStringLiteral(".shared.plist.??????")}, QDir::Files | QDir::Hidden);
    ASSERT_EQ(leftovers.size(), 1) << QDir(folder).entryList(QDir::AllEntries | QDir::Hidden).join(u' ').toStdString();
    // Each name misses the pattern in its own way: an ending of eight characters, another file's
    // name, no leading dot, a character that is neither letter nor digit, and a file with no
    // likeness at all.
    const QString others[] = {QStringLiteral(".shared.plist.toolong1"), QStringLiteral(".andere.plist.Ab12Cd"),
                              QStringLiteral("shared.plist.Ab12Cd"), QStringLiteral(".shared.plist.Ab-2Cd"),
                              QStringLiteral("Notizen für Jürgen.txt")};
    for (const QString& name : others)
        tree.file(QStringLiteral("Prefs/") + name, "bleibt");
    // The link's name fits the pattern exactly, but it is no regular file, so neither it nor the
    // file it points to may be touched.
    const QString outside = tree.file(QStringLiteral("anderswo/fremd"), "fremd");
    ASSERT_TRUE(QFile::link(outside, folder + QStringLiteral("/.shared.plist.Zz9Yy8")));

    {
        // A writer holds the lock: what may be its temporary file stays.
        QProcess holder;
        // The tool prints LOCKED once it has the lock, so reading that line rules out opening the
        // store too early. It holds the lock until its input is closed.
        holder.start(toolPath(), {QStringLiteral("hold-lock"), path});
        ASSERT_TRUE(holder.waitForReadyRead(30000));
        ASSERT_EQ(holder.readLine().trimmed(), QByteArray("LOCKED"));
        auto d = PlistDefaults::open(QStringLiteral("shared"), path);
        EXPECT_TRUE(QFile::exists(folder + QLatin1Char('/') + leftovers.first()));
        holder.closeWriteChannel();
        ASSERT_TRUE(holder.waitForFinished(30000));
    }
    // Opening is enough to clear the leftover; no read or write is needed first.
    auto d = PlistDefaults::open(QStringLiteral("shared"), path);
    EXPECT_FALSE(QFile::exists(folder + QLatin1Char('/') + leftovers.first()));
    for (const QString& name : others)
        EXPECT_EQ(readAll(folder + QLatin1Char('/') + name), "bleibt") << name.toStdString();
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/.shared.plist.Zz9Yy8")).isSymLink());
    EXPECT_EQ(readAll(outside), "fremd");
    // The killed write's b never arrived: the old file stays whole until the rename.
    EXPECT_EQ(fileContents(path), (QVariantMap{{"a", qint64(1)}}));
    EXPECT_EQ(d->integerValue(QStringLiteral("a")), 1);
}

TEST(PlistDefaults, CorruptFileIsKeptAndTheDomainWorksInMemory) {
    FixtureTree tree;
    // Begins with the binary signature, so only a real parse can tell that it is junk.
    const QByteArray junk("bplist00 this is not a property list");
    const QString path = tree.file(QStringLiteral("Prefs/shared.plist"), junk);
    auto d = PlistDefaults::open(QStringLiteral("shared"), path);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->fileReadable());
    EXPECT_TRUE(d->storedKeys().isEmpty());
    d->registerDefaults({{QStringLiteral("r"), true}});
    d->set(QStringLiteral("mine"), 5);
    EXPECT_EQ(d->integerValue(QStringLiteral("mine")), 5);
    EXPECT_EQ(d->boolValue(QStringLiteral("r")), true);
    // Writing would replace contents nobody could read, so the call fails and the change stays
    // pending in memory.
    EXPECT_FALSE(d->synchronize());
    EXPECT_EQ(readAll(path), junk);

    // Once someone puts a readable file there, the pending change joins it.
    QFile::remove(path);
    tree.file(QStringLiteral("Prefs/shared.plist"), PropertyList::toXml(QVariantMap{{"theirs", true}}));
    // The same store looks at the file again here; it does not have to be reopened.
    EXPECT_TRUE(d->fileReadable());
    EXPECT_TRUE(d->synchronize());
    const QVariantMap expected{{"theirs", true}, {"mine", qint64(5)}};
    EXPECT_EQ(fileContents(path), expected);

    // A file that is not a dictionary counts as unreadable too, and the last
    // good values stay visible.
    QFile::remove(path);
    // A well-formed property list, but its top level is a list, which has no keys to merge changes
    // into.
    tree.file(QStringLiteral("Prefs/shared.plist"), PropertyList::toBinary(QVariantList{1}));
    EXPECT_FALSE(d->fileReadable());
    // This value comes from the last successful read, as the file no longer holds it.
    EXPECT_EQ(d->boolValue(QStringLiteral("theirs")), true);
    d->set(QStringLiteral("mine"), 6);
    EXPECT_FALSE(d->synchronize());
    EXPECT_EQ(readAll(path), PropertyList::toBinary(QVariantList{1}));
}

TEST(PlistDefaults, FifoInPlaceOfTheFileNeverHangs) {
    FixtureTree tree;
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here; a plain open would stall the test.
    const QString path = tree.fifo(QStringLiteral("Prefs/shared.plist"));
    auto d = PlistDefaults::open(QStringLiteral("shared"), path);
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->fileReadable());
    d->set(QStringLiteral("k"), 1);
    EXPECT_FALSE(d->synchronize());
    // The refused write must not have renamed a new file over the FIFO either.
    EXPECT_TRUE(tree.exists(QStringLiteral("Prefs/shared.plist")));
}

TEST(PlistDefaults, WritesQueuedChangesFromTheEventLoop) {
    FixtureTree tree;
    const QString path = tree.path(QStringLiteral("Prefs/shared.plist"));
    auto d = PlistDefaults::open(QStringLiteral("shared"), path);
    d->set(QStringLiteral("a"), 1);
    d->set(QStringLiteral("b"), 2);
    // Setting a value only queues the write, so there is no file before the loop turns; one pass
    // then brings both keys.
    EXPECT_FALSE(QFile::exists(path));
    QCoreApplication::processEvents();
    EXPECT_EQ(fileContents(path).size(), 2);
}

// A domain first opened by a worker (a scan asking for folder access) must
// still write from the GUI thread's event loop, not wait for the process's end.
TEST(PlistDefaults, ADomainOpenedOnAWorkerStillWritesFromTheEventLoop) {
    FixtureTree tree;
    const QString path = tree.path(QStringLiteral("Prefs/shared.plist"));
    std::unique_ptr<PlistDefaults> d;
    // The store is built and filled on a thread that has no event loop. The join below makes it
    // safe to use the pointer here afterwards.
    std::thread worker([&] {
        d = PlistDefaults::open(QStringLiteral("shared"), path);
        d->set(QStringLiteral("a"), 1);
    });
    worker.join();
    // Qt delivers queued calls on the thread an object belongs to, so the store must belong to the
    // application's thread for its writes to run at all.
    EXPECT_EQ(d->thread(), QCoreApplication::instance()->thread());
    QCoreApplication::processEvents();
    EXPECT_EQ(fileContents(path).value(QStringLiteral("a")), QVariant(qint64(1)));
    d->set(QStringLiteral("b"), 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(fileContents(path).size(), 2);
}

TEST(DefaultsDomains, FilesLiveInThePlatformPlacesUnderTheRoots) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    // The file names asserted below derive from this identifier, so it is set before the first
    // domain is opened.
    platform::AppIdentity::setBundleIdentifier(QStringLiteral("com.quelvo.Tarnwick"));
    Defaults::standard().set(QStringLiteral("s"), 1);
    ASSERT_TRUE(Defaults::standard().synchronize());
    ASSERT_NE(Defaults::suite(platform::Roots::groupIdentifier()), nullptr);
    // Both routes must lead to one object; two stores for one suite would each hold pending
    // changes of their own.
    EXPECT_EQ(&Defaults::group(), Defaults::suite(platform::Roots::groupIdentifier()));
    Defaults::group().set(QStringLiteral("g"), 2);
    ASSERT_TRUE(Defaults::group().synchronize());
    EXPECT_EQ(Defaults::group().domainName(), QStringLiteral("group.com.quelvo.Tarnwick"));

    const QString prefs = platform::Roots::preferencesFolder();
    EXPECT_EQ(fileContents(prefs + QStringLiteral("/com.quelvo.Tarnwick.plist")), (QVariantMap{{"s", qint64(1)}}));
    EXPECT_EQ(fileContents(prefs + QStringLiteral("/group.com.quelvo.Tarnwick.plist")),
              (QVariantMap{{"g", qint64(2)}}));
    // Under the fixture's own configuration folder; no Library of ours.
    EXPECT_EQ(prefs, tree.path(QStringLiteral(".config/com.quelvo.Tarnwick")));
    EXPECT_FALSE(tree.exists(QStringLiteral("Library")));
    // Names that are no suite, or would leave the folder, open nothing.
    for (const QString& bad : {QString(), QStringLiteral("com.quelvo.Tarnwick"), QStringLiteral("../x"),
                               QStringLiteral("NSGlobalDomain")})
        EXPECT_EQ(Defaults::suite(bad), nullptr) << bad.toStdString();

    // After a reset the domains are opened afresh under the current roots.
    FixtureTree other;
    platform::Roots::setHome(other.root());
    platform::Roots::setConfigHome(QString());  // the other home's own
    // An open domain keeps the file it was opened with, so the new roots count only once the reset
    // has dropped it. The g stored above lies in the first tree and must not be found from here.
    Defaults::resetForTesting();
    EXPECT_FALSE(Defaults::group().hasStoredValue(QStringLiteral("g")));
}

TEST(DefaultsDomains, GroupFallsBackToStandardWhenTheSuiteCannotBeOpened) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    // A regular file in the folder's place stops even root from creating the folder, which
    // permissions alone would not do. The path is made relative because the tree takes names below
    // its root.
    tree.file(QDir(tree.root()).relativeFilePath(platform::Roots::preferencesFolder()), "a file where the folder belongs");
    EXPECT_EQ(Defaults::suite(platform::Roots::groupIdentifier()), nullptr);
    EXPECT_EQ(&Defaults::group(), &Defaults::standard());

    platform::MemoryDefaults fake;
    Defaults::setGroupSuiteForTesting(&fake);
    EXPECT_EQ(&Defaults::group(), &fake);
    // A null suite with false as second argument stands for a group that cannot be opened, so the
    // standard domain answers again.
    Defaults::setGroupSuiteForTesting(nullptr, false);
    EXPECT_EQ(&Defaults::group(), &Defaults::standard());
}

namespace {

struct FileRights {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The mask keeps the permission, set-id and sticky bits and drops the file type. If stat fails,
// the test is marked as failed and the result is all zeros.
FileRights rightsOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    return {st.st_mode & 07777, st.st_uid, st.st_gid};
}

}  // namespace

TEST(PlistDefaults, AWriteKeepsTheFilesModeAndOwner) {
    FixtureTree tree;
    const QString path = tree.file(QStringLiteral("Prefs/shared.plist"), PropertyList::toBinary(QVariantMap{{"a", 1}}));
    const QByteArray native = QFile::encodeName(path);
    // 0644 differs from the 0600 a new file gets, so finding it afterwards proves that the mode
    // was carried over to the replacement.
    ASSERT_EQ(::chmod(native.constData(), 0644), 0);
    const bool root = ::geteuid() == 0;
    // Root may hand the file to anyone; the owner it had must survive a root writer.
    if (root)
        ASSERT_EQ(::chown(native.constData(), 4242, 4343), 0);
    const FileRights before = rightsOf(path);
    {
        auto d = PlistDefaults::open(QStringLiteral("shared"), path);
        d->set(QStringLiteral("b"), 2);
        ASSERT_TRUE(d->synchronize());
    }
    const FileRights after = rightsOf(path);
    EXPECT_EQ(after.mode, 0644u);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
    EXPECT_EQ(fileContents(path), (QVariantMap{{"a", qint64(1)}, {"b", qint64(2)}}));
    // The mode and contents have been checked by now; without root the owner could not have
    // changed anyway, so the run is marked as skipped in part.
    if (!root)
        GTEST_SKIP() << "the owner half needs root to give the file away";
}

// A writer that may not give the file its owner back leaves it alone: run as
// an unprivileged user against a file of root's.
TEST(PlistDefaults, AWriterThatCannotKeepTheOwnerReplacesNothing) {
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "needs root and setpriv to write as another user";
    FixtureTree tree;
    const QString path = tree.file(QStringLiteral("Prefs/shared.plist"), PropertyList::toBinary(QVariantMap{{"a", 1}}));
    // The folder is the writer's, the file root's, as after a run with sudo.
    for (const QString& p : {tree.root(), tree.path(QStringLiteral("Prefs"))})
        ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0777), 0);
    // The other user can read the file and, with the folder at 0777, could also rename over it.
    // That leaves the ownership rule as the only thing to stop the write.
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    const QByteArray original = readAll(path);
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    // setpriv changes user and group, drops the extra groups and then becomes the tool, so the
    // exit code below is the tool's own.
    tool.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                         QStringLiteral("--clear-groups"), toolPath(), QStringLiteral("write-once"), path,
                         QStringLiteral("b"), QStringLiteral("2")});
    ASSERT_TRUE(tool.waitForFinished(60000));
    const QString out = QString::fromUtf8(tool.readAll());
    EXPECT_EQ(tool.exitCode(), 3) << out.toStdString();
    // The word in the output ties the failure to the owner and not to some other error.
    EXPECT_TRUE(out.contains(QStringLiteral("owner"))) << out.toStdString();
    EXPECT_EQ(readAll(path), original);
    EXPECT_EQ(rightsOf(path).uid, 0u);
    // No temporary file is left beside it.
    EXPECT_EQ(QDir(tree.path(QStringLiteral("Prefs"))).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral(".shared.plist.lock"), QStringLiteral("shared.plist")}));
}

TEST(PlistDefaults, AnEmptyFileCountsAsMissing) {
    FixtureTree tree;
    // No bytes are no valid property list, yet there is nothing to lose either, so unlike a
    // corrupt file this one may be written over.
    const QString path = tree.file(QStringLiteral("Prefs/shared.plist"), QByteArray());
    auto d = PlistDefaults::open(QStringLiteral("shared"), path);
    EXPECT_TRUE(d->fileReadable());
    d->set(QStringLiteral("k"), 1);
    EXPECT_TRUE(d->synchronize());
    EXPECT_EQ(fileContents(path), (QVariantMap{{"k", qint64(1)}}));
}

// Another process holds the lock: the GUI thread tries once per turn and
// never waits; the change stays visible and reaches the file once the lock is
// free.
TEST(PlistDefaults, TheGuiThreadNeverWaitsForTheLock) {
    // Retries are timed by the current clock, so with this one installed they run only when the
    // test advances it.
    platform::TestClock clock;
    platform::Clock::setCurrent(&clock);
    FixtureTree tree;
    const QString path = tree.file(QStringLiteral("Prefs/shared.plist"), PropertyList::toBinary(QVariantMap{{"a", 1}}));
    QProcess holder;
    holder.start(toolPath(), {QStringLiteral("hold-lock"), path});
    ASSERT_TRUE(holder.waitForReadyRead(30000));
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("LOCKED"));

    auto d = PlistDefaults::open(QStringLiteral("shared"), path);
    d->set(QStringLiteral("b"), 2);
    QCoreApplication::processEvents();  // the queued write
    EXPECT_EQ(d->lockAttemptsForTesting(), 1) << "one try, no waiting";
    // On this thread an explicit call also makes just one attempt and reports failure instead of
    // waiting.
    EXPECT_FALSE(d->synchronize());
    EXPECT_EQ(d->lockAttemptsForTesting(), 2);
    EXPECT_EQ(d->integerValue(QStringLiteral("b")), 2) << "the change is visible meanwhile";
    EXPECT_EQ(fileContents(path), (QVariantMap{{"a", qint64(1)}}));
    // Two attempts have failed, but they share one retry; they do not pile up.
    EXPECT_EQ(clock.pendingCount(), 1) << "one retry waits on the clock";

    // The lock is still held, so this retry is the third attempt. It fails too and must arrange
    // the next one, which the last advance relies on.
    clock.advance(0.1);
    EXPECT_EQ(d->lockAttemptsForTesting(), 3);
    EXPECT_EQ(fileContents(path), (QVariantMap{{"a", qint64(1)}}));

    holder.closeWriteChannel();
    ASSERT_TRUE(holder.waitForFinished(30000));
    clock.advance(0.1);
    EXPECT_EQ(fileContents(path), (QVariantMap{{"a", qint64(1)}, {"b", qint64(2)}}));
    // A successful write leaves no retry behind.
    EXPECT_EQ(clock.pendingCount(), 0);
    platform::Clock::setCurrent(nullptr);
}

// Files nested far deeper than any real one (which crashed a recursive reader)
// are refused quickly at the suite path, reported once and kept.
TEST(DefaultsDomains, DeeplyNestedSuiteFilesAreRefusedAndKept) {
    const QByteArray binary = tw::test::nestedBinaryPlist(60000);
    const QByteArray xml = tw::test::nestedXmlPlist(100000);
    for (const QByteArray& deep : {xml, binary}) {
        FixtureTree tree;
        ScopedRoots roots(tree.root());
        // The file has to lie exactly where the group domain looks, and before group() is first
        // called under these roots.
        const QString path = tree.file(
            QDir(tree.root()).relativeFilePath(platform::Roots::preferencesFolder() + QStringLiteral("/group.com.quelvo.Tarnwick.plist")),
            deep);
        // Capturing begins before the domain is opened, since the report may already come from the
        // first read.
        testing::internal::CaptureStderr();
        Defaults& d = Defaults::group();
        d.set(QStringLiteral("mine"), 1);
        EXPECT_EQ(d.integerValue(QStringLiteral("mine")), 1);
        EXPECT_FALSE(d.synchronize());
        // The repeated call checks that another failure on the same file adds no second report.
        EXPECT_FALSE(d.synchronize());
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(d.domainName(), QStringLiteral("group.com.quelvo.Tarnwick"));
        EXPECT_NE(err.find("nested more than"), std::string::npos) << err;
        // Counts the occurrences by searching on from one past the last hit.
        size_t reports = 0;
        for (size_t at = err.find("[Defaults] Cannot read"); at != std::string::npos;
             at = err.find("[Defaults] Cannot read", at + 1))
            ++reports;
        EXPECT_EQ(reports, 1u) << err;
        EXPECT_EQ(readAll(path), deep);
    }
}
