/*
 * Exercises the vault registry: its location, its JSON form, its strict decoding, and how
 * FileVaultStore keeps it on disk. Records come from sample(); they are written through a store,
 * or raw bytes are planted with writeAll(), and the result is judged by loading it again and by
 * looking at the file itself. Tests that touch the disk work in their own FixtureTree and so share
 * no files. commit() takes both the caller's list and its changes: the changes are merged into a
 * readable file, while the list replaces one that cannot be read.
 */
#include "features/vaults/VaultRegistry.h"
#include "platform/EarlierLayout.h"
#include "platform/Roots.h"
#include "tests/features/vaults/VaultTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <functional>
#include <vector>

#include <sys/stat.h>

using namespace vaults;
using vaults::test::ConsoleCapture;

namespace {

// Both times are whole seconds, because the written form has no fractions and a record with
// milliseconds would not equal itself after a round trip. The state is closed since a loaded
// record comes back closed.
VaultRecord sample(const QString& name, std::optional<QString> mountPoint = std::nullopt) {
    VaultRecord r;
    r.id = QUuid::createUuid();
    r.name = name;
    r.createdAt = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7), Qt::UTC);
    r.updatedAt = QDateTime(QDate(2026, 3, 5), QTime(8, 9, 10), Qt::UTC);
    r.maxSizeBytes = qint64(5) << 40;  // past 2^53 would lose bits as a double; this must not
    // The sum is 5497558138881: too large for 32 bits, and odd, so a narrowed or rounded size
    // shows up as a different number.
    r.maxSizeBytes += 1;
    r.usedBytes = 123;
    r.requireUserPresence = true;
    r.hasSavedPassword = true;
    r.bundlePath = QStringLiteral("/Users/ann/Vaults/") + r.idText() + QStringLiteral(".tarnwickvault");
    r.mountPoint = std::move(mountPoint);
    r.state = VaultOpenState::closed();
    return r;
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the parent folders first, since opening a file does not make them. ASSERT_TRUE returns
// from this helper only: the test is marked as failed, but its own next line still runs.
void writeAll(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

}  // namespace

TEST(VaultRegistry, LocationsFollowTheContainerOrApplicationSupport) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.folder(QStringLiteral("home")));
    EXPECT_EQ(vaultRegistryURL(), platform::Roots::groupContainer() + QStringLiteral("/Vaults/registry.json"));
    EXPECT_EQ(vaultsRootURL(), platform::Roots::groupContainer() + QStringLiteral("/Vaults"));
    // No container: straight inside the data home, no product folder between.
    EXPECT_EQ(vaultRegistryPath({}), platform::Roots::dataHome() + QStringLiteral("/Vaults/registry.json"));
}

// A registry of an earlier version names the vault folders where they were;
// after the move they are read where they are now, and a folder that did not
// move keeps its path.
TEST(VaultRegistry, FoldersMovedFromTheEarlierContainerAreFoundBesideTheRegistry) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.folder(QStringLiteral("home")));
    const QString earlier = platform::EarlierLayout::groupContainer() + QStringLiteral("/Vaults/");
    VaultRecord moved = sample(QStringLiteral("Geheimnis ü"));
    moved.bundlePath = earlier + QStringLiteral("Geheimnis ü.tarnwickvault");
    VaultRecord stayed = sample(QStringLiteral("Stayed"));
    stayed.bundlePath = earlier + QStringLiteral("Stayed.tarnwickvault");
    VaultRecord elsewhere = sample(QStringLiteral("Elsewhere"));
    writeAll(earlier + QStringLiteral("registry.json"), encodeVaultRegistry({moved, stayed, elsewhere}));
    // Of the three vault folders only this one exists when the move runs, so it travels with
    // registry.json. The folder for stayed is made after the move and therefore remains in the
    // earlier place.
    QDir().mkpath(moved.bundlePath);
    platform::EarlierLayout::moveOwnFiles();
    // One still in the earlier place (it could not be moved) is read there.
    QDir().mkpath(stayed.bundlePath);

    FileVaultStore store(vaultRegistryURL());
    VaultResult<QList<VaultRecord>> loaded = store.load();
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded.value().size(), 3);
    // The stored path still names the earlier container; the loaded one must have the same folder
    // name under the current vaults root.
    EXPECT_EQ(loaded.value()[0].bundlePath, vaultsRootURL() + QStringLiteral("/Geheimnis ü.tarnwickvault"));
    EXPECT_TRUE(QFileInfo(loaded.value()[0].bundlePath).isDir());
    EXPECT_EQ(loaded.value()[1].bundlePath, stayed.bundlePath);
    EXPECT_EQ(loaded.value()[2].bundlePath, elsewhere.bundlePath);
}

TEST(VaultRegistry, MissingFileLoadsEmptyAndFirstSaveCreatesTheFolder) {
    tw::test::FixtureTree tree;
    const QString path = tree.path(QStringLiteral("c/Vaults/registry.json"));
    FileVaultStore store(path);
    VaultResult<QList<VaultRecord>> loaded = store.load();
    ASSERT_TRUE(loaded.ok());
    EXPECT_TRUE(loaded.value().isEmpty());
    // This check has to stand between load and save: loading must create nothing, while the save
    // below makes both missing folders, c and Vaults.
    EXPECT_FALSE(QFileInfo::exists(tree.path(QStringLiteral("c/Vaults"))));

    ASSERT_TRUE(store.save({}).ok());
    EXPECT_EQ(QJsonDocument::fromJson(readAll(path)).array().size(), 0);
    writeAll(path, "[]");
    ASSERT_TRUE(store.load().ok());
    EXPECT_TRUE(store.load().value().isEmpty());
}

TEST(VaultRegistry, RoundTripKeepsEveryFieldButStateAndFractions) {
    tw::test::FixtureTree tree;
    const QString path = tree.path(QStringLiteral("Vaults/registry.json"));
    FileVaultStore store(path);
    VaultRecord open = sample(QStringLiteral("Tax “2025” / ünïcode"), QStringLiteral("/Volumes/Tax-abc123"));
    open.state = VaultOpenState::open();
    VaultRecord plain = sample(QStringLiteral("Plain"));
    plain.createdAt = plain.createdAt.addMSecs(250);  // fractional seconds are dropped on writing
    ASSERT_TRUE(store.save({open, plain}).ok());

    const QByteArray bytes = readAll(path);
    EXPECT_TRUE(bytes.contains("\"/Volumes/Tax-abc123\"")) << bytes.constData();  // slashes not escaped
    EXPECT_FALSE(bytes.contains("\\/"));
    EXPECT_TRUE(bytes.contains("\n    ")) << "pretty-printed";
    EXPECT_TRUE(bytes.contains("\"2026-03-04T05:06:07Z\""));
    EXPECT_TRUE(bytes.contains(open.idText().toUtf8()));
    EXPECT_FALSE(bytes.contains("state"));
    const QJsonArray array = QJsonDocument::fromJson(bytes).array();
    // An absent mount point leaves the key out instead of writing null, though the decoder accepts
    // both.
    EXPECT_FALSE(array.at(1).toObject().contains(QStringLiteral("mountPoint")));

    VaultResult<QList<VaultRecord>> loaded = store.load();
    ASSERT_TRUE(loaded.ok());
    ASSERT_EQ(loaded.value().size(), 2);
    VaultRecord back = loaded.value()[0];
    EXPECT_EQ(back.state, VaultOpenState::closed());
    EXPECT_NE(back, open);  // only the state differs
    back.state = VaultOpenState::open();
    EXPECT_EQ(back, open);
    EXPECT_EQ(back.maxSizeBytes, open.maxSizeBytes);
    EXPECT_NE(loaded.value()[1], plain);
    // Saved as 05:06:07.250 and read back as 05:06:07, so taking 250 ms off the saved time gives
    // the loaded one.
    EXPECT_EQ(loaded.value()[1].createdAt, plain.createdAt.addMSecs(-250));
    EXPECT_FALSE(loaded.value()[1].mountPoint.has_value());
}

// Starts from one valid record and changes one key at a time, so a refusal can be put down to that
// key.
TEST(VaultRegistry, DecodingIsStrict) {
    const VaultRecord r = sample(QStringLiteral("A"));
    const QJsonObject good = QJsonDocument::fromJson(encodeVaultRegistry({r})).array().at(0).toObject();
    // Each call works on a fresh copy of good, so changes do not add up. Undefined removes the
    // key; Null is a real JSON value and is inserted.
    auto with = [&](const QString& key, const QJsonValue& value) {
        QJsonObject o = good;
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        return QJsonDocument(QJsonArray{o}).toJson();
    };
    // A null or missing mount point is fine, unknown keys are ignored.
    EXPECT_TRUE(decodeVaultRegistry(with(QStringLiteral("mountPoint"), QJsonValue::Null)).ok());
    EXPECT_TRUE(decodeVaultRegistry(with(QStringLiteral("extra"), 1)).ok());
    // An offset is accepted as well as Z: 10:09:10+02:00 is the same moment as the 08:09:10 UTC
    // set by sample().
    EXPECT_TRUE(decodeVaultRegistry(with(QStringLiteral("updatedAt"), QStringLiteral("2026-03-05T10:09:10+02:00"))).ok());
    // The last moment that can be written reads back as itself.
    const auto last = decodeVaultRegistry(with(QStringLiteral("createdAt"), QStringLiteral("9999-12-31T23:59:59Z")));
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(decodeVaultRegistry(encodeVaultRegistry(last.value())).value(), last.value());

    // Each entry must be refused on its own. Two dates cross the year limit only after conversion:
    // 9999-12-31T23:50 at -05:30 is 05:20 on the first day of year 10000, and 0001-01-01T00:00 at
    // +01:00 is 23:00 on the day before year 1 begins. The signed 64-bit range ends near 9.2e18,
    // so 1e300 and -1e19 lie outside it. Booleans must be JSON booleans: neither 1 nor the string
    // "true" will do.
    const struct {
        const char* key;
        QJsonValue value;
    } bad[] = {
        {"id", QJsonValue::Undefined},
        {"id", QStringLiteral("not-a-uuid")},
        {"name", 5},
        {"bundlePath", QJsonValue::Undefined},
        {"createdAt", QStringLiteral("2026-03-04T05:06:07.5Z")},
        // Moments whose universal time falls outside the years 1 to 9999
        // could not be written back in this form.
        {"createdAt", QStringLiteral("9999-12-31T23:50:00-05:30")},
        {"updatedAt", QStringLiteral("0001-01-01T00:00:00+01:00")},
        {"updatedAt", QStringLiteral("March 4")},
        {"maxSizeBytes", QStringLiteral("12")},
        {"usedBytes", 1.5},
        {"maxSizeBytes", 1e300},  // beyond 64 bits: refused, never converted
        {"usedBytes", -1e19},
        {"requireUserPresence", 1},
        {"autoMountOnLaunch", QJsonValue::Undefined},
        {"hasSavedPassword", QStringLiteral("true")},
        {"mountPoint", 7},
    };
    for (const auto& b : bad)
        EXPECT_FALSE(decodeVaultRegistry(with(QLatin1String(b.key), b.value)).ok()) << b.key;
    EXPECT_FALSE(decodeVaultRegistry("{}").ok());
    EXPECT_FALSE(decodeVaultRegistry("not json").ok());
    // One bad record spoils the whole file: nothing partial.
    QJsonArray mixed = QJsonDocument::fromJson(encodeVaultRegistry({r})).array();
    // The second record has only an id. The first is valid, yet the result must be an error and
    // not a list of one.
    mixed.append(QJsonObject{{QStringLiteral("id"), r.idText()}});
    EXPECT_FALSE(decodeVaultRegistry(QJsonDocument(mixed).toJson()).ok());
}

TEST(VaultRegistry, ErrorTexts) {
    // An empty message falls back to a general sentence; a given one is passed on word for word.
    EXPECT_EQ(VaultError::processFailed({}).errorDescription(), QStringLiteral("Operation failed."));
    EXPECT_EQ(VaultError::processFailed(QStringLiteral("Exactly this.")).errorDescription(),
              QStringLiteral("Exactly this."));
    const std::pair<VaultError::Kind, const char*> table[] = {
        {VaultError::Kind::invalidName, "Invalid vault name."},
        {VaultError::Kind::passwordEmpty, "Password is empty."},
        {VaultError::Kind::passwordMissing, "Password not found in the keyring."},
        {VaultError::Kind::passwordRequired, "Password required."},
        {VaultError::Kind::vaultMustBeClosed, "Please close the vault first."},
        {VaultError::Kind::notFound, "Vault not found."},
    };
    for (const auto& [kind, text] : table)
        EXPECT_EQ(VaultError::of(kind).errorDescription(), QLatin1String(text));
}

// Two applications share the file: each writes its own changes over what the
// file holds at that moment.
TEST(VaultRegistry, TwoWritersMergeRecordByRecord) {
    tw::test::FixtureTree tree;
    const QString path = tree.path(QStringLiteral("Vaults/registry.json"));
    FileVaultStore mainApp(path), menubar(path);
    VaultRecord a = sample(QStringLiteral("A")), b = sample(QStringLiteral("B"));
    ASSERT_TRUE(mainApp.save({a, b}).ok());

    // The menu-bar app loaded {a, b}; meanwhile the main app creates c and
    // deletes b.
    QList<VaultRecord> menubarList = menubar.load().value();
    VaultRecord c = sample(QStringLiteral("C"));
    QList<VaultRecord> mainList{a, b, c};
    ASSERT_TRUE(mainApp.commit(mainList, {{VaultRegistryChange::Kind::append, c}}).ok());
    mainList.removeAt(1);
    ASSERT_TRUE(mainApp.commit(mainList, {{VaultRegistryChange::Kind::remove, b}}).ok());

    // The menu-bar app's refresh updates a and b from its stale list.
    menubarList[0].usedBytes = 999;
    menubarList[1].usedBytes = 777;
    // The file now holds a and c. The update of a replaces its record; the update of b finds none
    // and is dropped. Writing menubarList out as it stands would bring b back and lose c.
    ASSERT_TRUE(menubar
                    .commit(menubarList, {{VaultRegistryChange::Kind::update, menubarList[0]},
                                          {VaultRegistryChange::Kind::update, menubarList[1]}})
                    .ok());

    const QList<VaultRecord> now = mainApp.load().value();
    ASSERT_EQ(now.size(), 2);
    EXPECT_EQ(now[0].id, a.id);
    EXPECT_EQ(now[0].usedBytes, 999);
    EXPECT_EQ(now[1].id, c.id) << "the vault just created survives the stale writer";
    // b is never re-added by an update.
}

TEST(VaultRegistry, UnreadableFileIsKeptAsideOnceThenWrittenFromMemory) {
    tw::test::FixtureTree tree;
    const QString path = tree.path(QStringLiteral("Vaults/registry.json"));
    writeAll(path, "[{\"id\": broken");
    FileVaultStore store(path);
    EXPECT_FALSE(store.load().ok());

    ConsoleCapture console;
    VaultRecord a = sample(QStringLiteral("A"));
    // With nothing readable to merge into, the list passed here becomes the new content, even
    // though the change is only an update.
    ASSERT_TRUE(store.commit({a}, {{VaultRegistryChange::Kind::update, a}}).ok());
    // The first commit left a readable file, so this one merges as usual and must make neither a
    // second copy nor a second log line.
    ASSERT_TRUE(store.commit({a}, {{VaultRegistryChange::Kind::update, a}}).ok());

    const QStringList copies =
        QDir(tree.path(QStringLiteral("Vaults"))).entryList({QStringLiteral("registry.json.unreadable-*")});
    ASSERT_EQ(copies.size(), 1);
    EXPECT_EQ(readAll(tree.path(QStringLiteral("Vaults/")) + copies[0]), "[{\"id\": broken");
    EXPECT_EQ(ConsoleCapture::lines().filter(QStringLiteral("unreadable")).size(), 1);
    ASSERT_TRUE(store.load().ok());
    EXPECT_EQ(store.load().value().size(), 1);
}

TEST(VaultRegistry, ReplacementKeepsTheFileMode) {
    tw::test::FixtureTree tree;
    const QString path = tree.path(QStringLiteral("Vaults/registry.json"));
    FileVaultStore store(path);
    ASSERT_TRUE(store.save({}).ok());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "a new registry is private";
    ::chmod(QFile::encodeName(path).constData(), 0640);
    // 0640 differs from the 0600 of a new registry, so finding it after this save shows that the
    // mode was carried over from the replaced file.
    ASSERT_TRUE(store.save({sample(QStringLiteral("A"))}).ok());
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // No temporary file is left behind.
    EXPECT_EQ(QDir(tree.path(QStringLiteral("Vaults"))).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".registry.json.")).size(), 0);
}

// Whatever stands at the registry's name and cannot be read is moved aside
// whole (never opened when it is not a regular file) before the list is
// written from memory, and the log names the true reason.
TEST(VaultRegistry, AnyUnreadableRegistryIsMovedAsideWithItsReason) {
    // make plants the item at the given path, with its folder; reason is a fragment expected both
    // in the load error and in the log line.
    struct Case {
        const char* what;
        std::function<void(const QString& path)> make;
        QString reason;
    };
    // The nested arrays are balanced, so their depth is the only problem. The large file begins
    // with a valid [] and is then stretched to 200 MiB, far past the limit. Opening the fifo for
    // reading in the usual way would wait for a writer and hang the test, so its type has to be
    // checked first. The folder is not empty, so its content has to move with it.
    const std::vector<Case> cases{
        {"broken", [](const QString& p) { writeAll(p, "[{\"id\": broken"); }, QStringLiteral("could not be read:")},
        {"nested",
         [](const QString& p) { writeAll(p, QByteArray(100000, '[') + QByteArray(100000, ']')); },
         QStringLiteral("could not be read:")},
        {"too large",
         [](const QString& p) {
             writeAll(p, "[]");
             ASSERT_TRUE(QFile::resize(p, qint64(200) << 20));
         },
         QStringLiteral("larger than 16 MB")},
        {"fifo",
         [](const QString& p) {
             QDir().mkpath(QFileInfo(p).absolutePath());
             ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
         },
         QStringLiteral("not a regular file")},
        {"folder", [](const QString& p) { QDir().mkpath(p + QStringLiteral("/inner")); },
         QStringLiteral("not a regular file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tw::test::FixtureTree tree;
        const QString folder = tree.path(QStringLiteral("Vaults ünïcode"));
        const QString path = folder + QStringLiteral("/registry.json");
        c.make(path);
        struct stat before {};
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &before), 0);
        FileVaultStore store(path);
        VaultResult<QList<VaultRecord>> loaded = store.load();
        ASSERT_FALSE(loaded.ok());
        EXPECT_TRUE(loaded.error().errorDescription().contains(c.reason)) << qPrintable(loaded.error().errorDescription());

        ConsoleCapture console;
        // The collected lines outlive a ConsoleCapture object, so without this the lines of the
        // previous case would be counted too.
        ConsoleCapture::clear();
        VaultRecord a = sample(QStringLiteral("A"));
        ASSERT_TRUE(store.commit({a}, {{VaultRegistryChange::Kind::update, a}}).ok());
        const QStringList lines = ConsoleCapture::lines().filter(QStringLiteral("unreadable"));
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].contains(c.reason)) << qPrintable(lines[0]);
        EXPECT_TRUE(lines[0].contains(QStringLiteral("moved it to"))) << qPrintable(lines[0]);
        EXPECT_FALSE(lines[0].contains(QStringLiteral("File exists"))) << qPrintable(lines[0]);

        // The very item, untouched, under the new name; the list is readable.
        const QStringList aside = QDir(folder).entryList({QStringLiteral("registry.json.unreadable-*")},
                                                         QDir::AllEntries | QDir::System | QDir::Hidden);
        // QDir::System is in the filter because QDir otherwise leaves a fifo out of the listing,
        // and the count would be 0.
        ASSERT_EQ(aside.size(), 1);
        struct stat after {};
        ASSERT_EQ(::lstat(QFile::encodeName(folder + QLatin1Char('/') + aside[0]).constData(), &after), 0);
        // The same inode number shows that the item was renamed; a copy would be a new item with
        // its own number.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        ASSERT_TRUE(store.load().ok());
        EXPECT_EQ(store.load().value().size(), 1);
    }
}
