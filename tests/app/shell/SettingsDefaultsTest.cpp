/*
 * Checks that registering the settings defaults fills the shared suite with the 22 expected keys,
 * without overwriting values already stored there. Tests that touch storage first build a fixture
 * tree and point the platform roots at it, then call registerSettingsDefaults and look at the
 * result through Defaults::group(). What was really saved is confirmed separately, by a helper
 * process, by reopening the plist or by reading raw bytes. Both the table and the stored values
 * are compared as compact JSON text against kExpected, so a changed default has to be changed
 * there too.
 */
#include "app/shell/SettingsDefaults.h"

#include "platform/Defaults.h"
#include "platform/PlistDefaults.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

using platform::Defaults;
using tw::test::FixtureTree;
using tw::test::ScopedRoots;

namespace {

// Built from the current roots on each call, so a test must have its ScopedRoots in place before
// calling this.
QString suiteFile() {
    return platform::Roots::preferencesFolder() + QStringLiteral("/group.com.quelvo.Tarnwick.plist");
}

// The shared settings as JSON values, the way a second process prints them.
const std::vector<std::pair<const char*, const char*>> kExpected{
    {"settings.general.playSounds", "true"},
    {"settings.general.showLeftoversAfterUninstall", "true"},
    {"settings.ignore.duplicates", "[]"},
    {"settings.ignore.junk.browserCache", "[]"},
    {"settings.ignore.junk.iosBackups", "[]"},
    {"settings.ignore.junk.languages", "[]"},
    {"settings.ignore.junk.systemCache", "[]"},
    {"settings.ignore.junk.systemLogs", "[]"},
    {"settings.ignore.junk.userCache", "[]"},
    {"settings.ignore.junk.userLogs", "[]"},
    {"settings.ignore.junk.xcodeJunk", "[]"},
    {"settings.ignore.largeOld", "[]"},
    {"settings.ignore.leftovers", "[]"},
    {"settings.ignore.mailAttachments", "[]"},
    {"settings.ignore.similarPhotos", "[]"},
    {"settings.ignore.uninstaller", "[]"},
    {"settings.ignore.uninstaller.ignoreSystemApps", "true"},
    {"settings.menu.launchAtLogin", "true"},
    {"settings.menu.retentionOption", "0"},
    {"settings.scanning.duplicate.minSizeBytes", "204800"},
    {"settings.scanning.largeOld.minSizeBytes", "52428800"},
    {"settings.scanning.similar.minSizeBytes", "40960"},
};

// What another process finds in the suite of `home`: key -> JSON value, and
// the domain it read.
std::pair<std::map<QString, QString>, QString> readFromSecondProcess(const QString& home, const QString& bundleId) {
    QProcess p;
    p.start(QCoreApplication::applicationDirPath() + QStringLiteral("/tw_defaults_tool"),
            {QStringLiteral("dump-group"), home, bundleId});
    // False on a timeout after 30 seconds, and also if the tool could not be started. These are
    // EXPECT checks because ASSERT macros need a function returning void.
    EXPECT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    std::map<QString, QString> values;
    QString domain;
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split('\t');
        // A line with two tab-separated fields names the domain; one with three is a setting, with
        // the key first and the JSON value last. The middle field is ignored, as is the empty
        // piece that split leaves after a final newline.
        if (parts.size() == 2 && parts[0] == "domain")
            domain = QString::fromUtf8(parts[1]);
        else if (parts.size() == 3)
            values[QString::fromUtf8(parts[0])] = QString::fromUtf8(parts[2]);
    }
    return {values, domain};
}

// The expected table with one entry replaced, or added if the key is not in it. A null key gives
// the plain table, and json is then not read.
std::map<QString, QString> expectedWith(const char* key, const char* json) {
    std::map<QString, QString> out;
    for (const auto& [k, v] : kExpected)
        out[QString::fromLatin1(k)] = QString::fromLatin1(v);
    if (key)
        out[QString::fromLatin1(key)] = QString::fromLatin1(json);
    return out;
}

}  // namespace

TEST(SettingsDefaults, TablesMergeIntoTheTwentyTwoSharedSettings) {
    EXPECT_EQ(generalSettingsDefaults().size(), 2u);
    EXPECT_EQ(menuSettingsDefaults().size(), 2u);
    EXPECT_EQ(scanningSizeDefaults().size(), 3u);
    EXPECT_EQ(ignoreListDefaults().size(), 15u);
    EXPECT_EQ(ignoreListDefaults().back().first, QStringLiteral("settings.ignore.uninstaller.ignoreSystemApps"));
    const QVariantMap table = settingsDefaultsTable();
    // 2 + 2 + 3 + 15 = 22 holds only if no key occurs in two tables, since a map would fold
    // duplicates into one entry.
    ASSERT_EQ(table.size(), 22);
    for (const auto& [key, json] : kExpected) {
        const QVariant v = table.value(QString::fromLatin1(key));
        // A JSON document needs an array or object at the top, so the value is wrapped in an array
        // and the outer brackets are cut off again: [true] becomes true, and [[]] becomes [].
        const QByteArray doc = QJsonDocument(QJsonArray{QJsonValue::fromVariant(v)}).toJson(QJsonDocument::Compact);
        EXPECT_EQ(doc.mid(1, doc.size() - 2), QByteArray(json)) << key;
    }
    // Property-list types: integers are 64-bit, lists hold strings.
    EXPECT_EQ(table.value("settings.menu.retentionOption").typeId(), QMetaType::LongLong);
    EXPECT_EQ(table.value("settings.general.playSounds").typeId(), QMetaType::Bool);
}

TEST(SettingsDefaults, FirstStartStoresEveryDefaultKeepsStoredValuesAndAnotherProcessReadsThem) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    // An earlier start left the person's choice in the suite.
    {
        auto earlier = platform::PlistDefaults::open(QStringLiteral("group.com.quelvo.Tarnwick"),
                                                     suiteFile());
        earlier->set(QStringLiteral("settings.general.playSounds"), false);
        // This key has no default, so it shows that registering leaves unrelated stored values
        // alone.
        earlier->set(QStringLiteral("settings.menubar.showVaults"), true);
        ASSERT_TRUE(earlier->synchronize());
    }
    registerSettingsDefaults();

    Defaults& d = Defaults::group();
    EXPECT_EQ(d.domainName(), QStringLiteral("group.com.quelvo.Tarnwick"));
    EXPECT_EQ(d.integerValue(QStringLiteral("settings.scanning.largeOld.minSizeBytes")), 52428800);
    EXPECT_EQ(d.boolValue(QStringLiteral("settings.general.playSounds")), false);
    // Neither stored nor in the defaults table, so the lookup has nothing to fall back on.
    EXPECT_FALSE(d.object(QStringLiteral("settings.menubar.showClipboard")).isValid());

    // The other application, before registering anything, finds them all.
    auto [values, domain] = readFromSecondProcess(tree.root(), QStringLiteral("com.quelvo.Tarnwick.Menubar"));
    EXPECT_EQ(domain, QStringLiteral("group.com.quelvo.Tarnwick"));
    // The maps must match exactly: the 22 defaults with playSounds still false, plus showVaults,
    // 23 entries in all. A missing or surplus key fails the test.
    auto expected = expectedWith("settings.general.playSounds", "false");
    expected[QStringLiteral("settings.menubar.showVaults")] = QStringLiteral("true");
    EXPECT_EQ(values, expected);
}

TEST(SettingsDefaults, RemovedKeyReadsItsDefaultAndIsStoredAgainAtTheNextStart) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    registerSettingsDefaults();
    Defaults& d = Defaults::group();
    d.remove(QStringLiteral("settings.menu.launchAtLogin"));
    ASSERT_TRUE(d.synchronize());
    // A stored value and a readable one are different things: after the removal nothing is stored,
    // yet the read below still gives the registered default.
    EXPECT_FALSE(d.hasStoredValue(QStringLiteral("settings.menu.launchAtLogin")));
    EXPECT_EQ(d.boolValue(QStringLiteral("settings.menu.launchAtLogin")), true);

    Defaults::resetForTesting();  // the next start
    // Fetched again rather than through d, which was obtained before the reset. The key is still
    // absent here, so the store two lines down is the work of registerSettingsDefaults.
    EXPECT_FALSE(Defaults::group().hasStoredValue(QStringLiteral("settings.menu.launchAtLogin")));
    registerSettingsDefaults();
    EXPECT_TRUE(Defaults::group().hasStoredValue(QStringLiteral("settings.menu.launchAtLogin")));
}

TEST(SettingsDefaults, WithoutTheSuiteTheKeysEndUpInTheStandardDefaults) {
    FixtureTree tree;
    ScopedRoots roots(tree.root());
    // The suite is taken away and the bundle identifier set before registering, because the domain
    // that receives the keys is then expected to carry that identifier.
    Defaults::setGroupSuiteForTesting(nullptr, false);
    platform::AppIdentity::setBundleIdentifier(QStringLiteral("com.quelvo.Tarnwick"));
    registerSettingsDefaults();
    EXPECT_EQ(Defaults::group().domainName(), QStringLiteral("com.quelvo.Tarnwick"));

    // The standard defaults' file holds every key.
    auto file = platform::PlistDefaults::open(
        QStringLiteral("com.quelvo.Tarnwick"), platform::Roots::preferencesFolder() + QStringLiteral("/com.quelvo.Tarnwick.plist"));
    ASSERT_TRUE(file);
    std::map<QString, QString> values;
    // Reads stored entries only, so a default that was merely registered and never written would
    // be missing from the map.
    for (const QString& key : file->storedKeys()) {
        const QByteArray doc =
            QJsonDocument(QJsonArray{QJsonValue::fromVariant(file->storedObject(key))}).toJson(QJsonDocument::Compact);
        values[key] = QString::fromUtf8(doc.mid(1, doc.size() - 2));
    }
    EXPECT_EQ(values, expectedWith(nullptr, nullptr));
}

TEST(SettingsDefaults, ACorruptSuiteFileLeavesTheAppWorkingAndTheFileKept) {
    FixtureTree tree;
    const QByteArray junk("<?xml version=\"1.0\"?><plist><dict><key>settings.general");
    ScopedRoots roots(tree.root());
    // The fixture takes a path relative to its root, hence the conversion. The content breaks off
    // inside an open key element, so it cannot be parsed as a property list.
    const QString path = tree.file(QDir(tree.root()).relativeFilePath(suiteFile()), junk);
    registerSettingsDefaults();
    Defaults& d = Defaults::group();
    EXPECT_EQ(d.domainName(), QStringLiteral("group.com.quelvo.Tarnwick"));
    EXPECT_EQ(d.integerValue(QStringLiteral("settings.scanning.largeOld.minSizeBytes")), 52428800);
    // Changes still work in memory for this run, while synchronize reports failure and the bytes
    // on disk stay as they were.
    d.set(QStringLiteral("settings.general.playSounds"), false);
    EXPECT_EQ(d.boolValue(QStringLiteral("settings.general.playSounds")), false);
    EXPECT_FALSE(d.synchronize());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), junk);
    // Nothing was written beside it either.
    EXPECT_EQ(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{QStringLiteral(".group.com.quelvo.Tarnwick.plist.lock"),
                           QStringLiteral("group.com.quelvo.Tarnwick.plist")}));
}
