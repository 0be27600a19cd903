/*
 * Checks that the list of disabled startup items keeps its records through its JSON file, damaged
 * content, parallel writers and rewrites. Each test works in a temporary home of its own, changes
 * the file through DisabledManifest::update or the StartupItemsVM functions, then reads it back as
 * a map or as raw bytes. The raw bytes matter where a decoded map would hide a difference, such as
 * a damaged file that reads as empty. The switch that makes setting aside fail is static, so the
 * test that turns it on must turn it off again.
 */
#include "features/startup/DisabledManifest.h"
#include "features/startup/StartupItemsVM.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <sys/stat.h>

namespace {

// A file that cannot be opened gives the same empty array as an empty file, so a test that means
// "no file" has to ask QFile::exists.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

DisabledRecord record(const QString& path, const QString& stored, const QString& scope = QStringLiteral("userAgents")) {
    DisabledRecord r;
    r.originalPath = path;
    r.storedName = stored;
    r.label = QStringLiteral("com.example.agent");
    // The quarter is exact in binary, so the time can be compared with == after its trip through
    // JSON text.
    r.ts = 789012345.25;
    r.scope = scope;
    return r;
}

class Manifest : public ::testing::Test {
protected:
    // Tests that plant a file spell out its place below "home" by hand; that literal has to name
    // the same file as manifestURL, or they would plant it where nothing reads it.
    QString path() const { return StartupItemsVM::manifestURL(tree.path(QStringLiteral("home"))); }
    tw::test::FixtureTree tree;
};

}  // namespace

TEST_F(Manifest, FirstChangeMakesTheFolderAndAFileOfOneMember) {
    // Nothing has created the folder or the file at this point, so the change starts from an empty
    // map and the update has to make both.
    ASSERT_TRUE(DisabledManifest::update(path(), [](DisabledManifestMap& m) {
        m.insert(QStringLiteral("/h/Library/LaunchAgents/a.plist"), record(QStringLiteral("/h/Library/LaunchAgents/a.plist"), QStringLiteral("a.plist")));
    }));
    const QJsonObject root = QJsonDocument::fromJson(readAll(path())).object();
    ASSERT_EQ(root.keys(), QStringList{QStringLiteral("/h/Library/LaunchAgents/a.plist")});
    const QJsonObject r = root.value(root.keys().first()).toObject();
    EXPECT_EQ(r.value(QStringLiteral("storedName")).toString(), QStringLiteral("a.plist"));
    EXPECT_EQ(r.value(QStringLiteral("ts")).toDouble(), 789012345.25);
    EXPECT_EQ(r.value(QStringLiteral("scope")).toString(), QStringLiteral("userAgents"));
    // The file is compact JSON on a single line.
    EXPECT_FALSE(readAll(path()).contains('\n'));
}

TEST_F(Manifest, ReadsWholeRecordsOrNothing) {
    // The label is missing and "extra" is unknown: neither makes the record unreadable, and the
    // missing label comes out as nullopt rather than as an empty string.
    const QByteArray good = R"({"/a":{"originalPath":"/a","storedName":"a.plist","ts":1.5,"scope":"globalAgents","extra":[1]}})";
    const auto map = DisabledManifest::decode(good);
    ASSERT_TRUE(map);
    EXPECT_EQ(map->value(QStringLiteral("/a")).label, std::nullopt);
    EXPECT_EQ(map->value(QStringLiteral("/a")).ts, 1.5);
    // The time counts seconds from the start of 2001 in UTC, so 1.5 is one second and 500
    // milliseconds past that midnight.
    EXPECT_EQ(map->value(QStringLiteral("/a")).date(), QDateTime(QDate(2001, 1, 1), QTime(0, 0, 1, 500), Qt::UTC));
    // A time beyond what a date can hold reads as a record with no date.
    const auto far = DisabledManifest::decode(R"({"/a":{"originalPath":"/a","storedName":"a","ts":-9.8e207,"scope":"userAgents"}})");
    ASSERT_TRUE(far);
    EXPECT_FALSE(far->value(QStringLiteral("/a")).date().isValid());
    // A null label is accepted like an absent one, while the number 3 as a label is refused below.
    EXPECT_TRUE(DisabledManifest::decode(R"({"/a":{"originalPath":"/a","storedName":"a","label":null,"ts":0,"scope":"userAgents"}})"));
    EXPECT_EQ(DisabledManifest::decode("{}")->size(), 0);
    // In turn: no JSON, a root that is no object, a record that is no object, a missing scope, a
    // time given as text, a label of the wrong type. The last one holds a whole record beside an
    // incomplete one and is refused altogether: a map with only "/a" would lose "/b" when written
    // back.
    for (const char* bad : {"", "[]", R"({"/a":7})",
                            R"({"/a":{"originalPath":"/a","storedName":"a","ts":1}})",
                            R"({"/a":{"originalPath":"/a","storedName":"a","ts":"1","scope":"userAgents"}})",
                            R"({"/a":{"originalPath":"/a","storedName":"a","ts":1,"scope":"userAgents","label":3}})",
                            R"({"/a":{"originalPath":"/a","storedName":"a","ts":1,"scope":"userAgents"},"/b":{"storedName":"b"}})"})
        EXPECT_FALSE(DisabledManifest::decode(bad)) << bad;

    // A record without a label is written back without the key; paths that
    // differ only in case or a trailing slash are members of their own.
    DisabledManifestMap m;
    DisabledRecord unlabelled = record(QStringLiteral("/x/A.plist"), QStringLiteral("A.plist"));
    unlabelled.label.reset();
    m.insert(QStringLiteral("/x/A.plist"), unlabelled);
    m.insert(QStringLiteral("/x/a.plist"), record(QStringLiteral("/x/a.plist"), QStringLiteral("a.plist")));
    m.insert(QStringLiteral("/x/a.plist/"), record(QStringLiteral("/x/a.plist/"), QStringLiteral("a.plist")));
    const QByteArray encoded = DisabledManifest::encode(m);
    EXPECT_EQ(DisabledManifest::decode(encoded), m);
    // The round trip cannot show this, because decode accepts a null label as well as an absent
    // one.
    EXPECT_FALSE(QJsonDocument::fromJson(encoded).object().value(QStringLiteral("/x/A.plist")).toObject().contains(QStringLiteral("label")));
}

TEST_F(Manifest, AnUnreadableFileIsSetAsideBeforeTheNextWrite) {
    const QString folder = QFileInfo(path()).absolutePath();
    tree.file(QStringLiteral("home/Library/Application Support/Tarnwick/disabled_startup_manifest.json"), "{broken");
    // To a reader a damaged file looks like an empty list; only the raw bytes tell the two apart.
    EXPECT_TRUE(StartupItemsVM::readManifest(path()).isEmpty());
    auto add = [&](const QString& p) {
        return DisabledManifest::update(path(), [&](DisabledManifestMap& m) { m.insert(p, record(p, QStringLiteral("x"))); });
    };
    ASSERT_TRUE(add(QStringLiteral("/one")));
    // The damaged bytes are kept under another name, and the new file starts from an empty map, so
    // "/one" is its only key.
    EXPECT_EQ(readAll(folder + QStringLiteral("/disabled_startup_manifest.unreadable.json")), QByteArray("{broken"));
    EXPECT_EQ(StartupItemsVM::readManifest(path()).keys(), QStringList{QStringLiteral("/one")});

    // A second unreadable file keeps the first one set aside too; a FIFO in
    // the manifest's place is set aside rather than waited on.
    QFile::remove(path());
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here: a plain open would hang the test.
    tree.fifo(QStringLiteral("home/Library/Application Support/Tarnwick/disabled_startup_manifest.json"));
    EXPECT_TRUE(StartupItemsVM::readManifest(path()).isEmpty());
    ASSERT_TRUE(add(QStringLiteral("/two")));
    EXPECT_EQ(readAll(folder + QStringLiteral("/disabled_startup_manifest.unreadable.json")), QByteArray("{broken"));
    // The plain name is still taken by "{broken", so the FIFO gets the next free one, with " (1)"
    // before the extension.
    EXPECT_TRUE(QFileInfo(folder + QStringLiteral("/disabled_startup_manifest.unreadable (1).json")).exists());
    EXPECT_EQ(StartupItemsVM::readManifest(path()).keys(), QStringList{QStringLiteral("/two")});

    // When it cannot be set aside, nothing is written over it.
    QFile::remove(path());
    tree.file(QStringLiteral("home/Library/Application Support/Tarnwick/disabled_startup_manifest.json"), "still broken");
    DisabledManifest::setSetAsideFailsForTesting(true);
    // EXPECT rather than ASSERT, so that a failure here still reaches the line that turns the
    // switch off for later tests.
    EXPECT_FALSE(add(QStringLiteral("/three")));
    DisabledManifest::setSetAsideFailsForTesting(false);
    EXPECT_EQ(readAll(path()), QByteArray("still broken"));
}

TEST_F(Manifest, ChangesFromManyThreadsAreAllKept) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // threads run.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                const QString p = QStringLiteral("/agents/%1-%2.plist").arg(t).arg(i);
                // An update reads, changes and writes the whole file. If two of them overlapped,
                // the later write would drop the other's record, and the count below would fall
                // short of 8 × 20 = 160. The keys are distinct, such as "/agents/3-7.plist", so no
                // insert replaces another.
                DisabledManifest::update(path(), [&](DisabledManifestMap& m) { m.insert(p, record(p, QStringLiteral("s"))); });
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(StartupItemsVM::readManifest(path()).size(), 160);
}

TEST_F(Manifest, ARewriteKeepsTheFilesMode) {
    tree.file(QStringLiteral("home/Library/Application Support/Tarnwick/disabled_startup_manifest.json"), "{}");
    ::chmod(QFile::encodeName(path()).constData(), 0600);
    ASSERT_TRUE(StartupItemsVM::writeManifest({{QStringLiteral("/a"), record(QStringLiteral("/a"), QStringLiteral("a"))}}, path()));
    struct stat st {};
    ::lstat(QFile::encodeName(path()).constData(), &st);
    // The mask drops the file type bits that st_mode also carries and leaves the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(QDir(QFileInfo(path()).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);  // no temporary left
}

TEST_F(Manifest, HelperRepliesAreRecordedAndRemovedWithoutChangingThem) {
    StartupEntry entry;
    entry.bundleID = QStringLiteral("com.example.daemon");
    const QString original = QStringLiteral("/Library/LaunchDaemons/com.example.daemon.plist");

    // A failed switch has nothing to record, which counts as done: the result is true and no file
    // is made.
    EXPECT_TRUE(StartupItemsVM::recordDisabled(StartupToggleResult::failure(QStringLiteral("File not found")), original,
                                               entry, QStringLiteral("globalDaemons"), path()));
    EXPECT_FALSE(QFile::exists(path()));

    // With no archive path in the reply, the stored name falls back to the last part of the
    // original path.
    EXPECT_TRUE(StartupItemsVM::recordDisabled(StartupToggleResult::success(QString()), original, entry,
                                               QStringLiteral("globalDaemons"), path()));
    DisabledRecord r = StartupItemsVM::readManifest(path()).value(original);
    EXPECT_EQ(r.storedName, QStringLiteral("com.example.daemon.plist"));
    EXPECT_EQ(r.label, QStringLiteral("com.example.daemon"));
    EXPECT_EQ(r.scope, QStringLiteral("globalDaemons"));

    // With a path in the reply, its last part becomes the stored name, and the new record replaces
    // the one under the same key.
    EXPECT_TRUE(StartupItemsVM::recordDisabled(StartupToggleResult::success(QStringLiteral("/x/com.example.daemon (1).plist")),
                                               original, entry, QStringLiteral("globalDaemons"), path()));
    EXPECT_EQ(StartupItemsVM::readManifest(path()).value(original).storedName, QStringLiteral("com.example.daemon (1).plist"));

    const QByteArray before = readAll(path());
    QFile::remove(path());
    tree.file(QStringLiteral("home/Library/Application Support/Tarnwick/disabled_startup_manifest.json"), before);
    StartupItemsVM::removeDisabledRecord(StartupToggleResult::success(), QStringLiteral("/not/recorded.plist"), path());
    EXPECT_EQ(StartupItemsVM::readManifest(path()).keys(), QStringList{original});
    // After a failed restore the item is still archived, so its record has to stay.
    StartupItemsVM::removeDisabledRecord(StartupToggleResult::failure(QStringLiteral("Target already exists")), original, path());
    EXPECT_EQ(StartupItemsVM::readManifest(path()).size(), 1);
    StartupItemsVM::removeDisabledRecord(StartupToggleResult::success(), original, path());
    EXPECT_TRUE(StartupItemsVM::readManifest(path()).isEmpty());
    // Removing the last record leaves an empty object in the file rather than removing the file.
    EXPECT_EQ(readAll(path()), QByteArray("{}"));
}
