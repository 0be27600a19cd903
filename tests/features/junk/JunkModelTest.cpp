/*
 * Checks the values and lookups of the junk model, then the orders in which items are sorted. The
 * model tests compare names, root paths, backup titles and application lookups with fixed results,
 * using trees on disk where a file has to be read. The ordering tests sort the same items by
 * different keys, directions and locales and compare the order of their names. The root overrides
 * and the default locale are global, so they are set for a limited scope or put back at the end.
 */
#include "features/junk/JunkModel.h"
#include "features/junk/JunkOrdering.h"
#include "tests/features/junk/JunkFixture.h"
#include "ui/Helpers.h"

using namespace junk;

using namespace junktest;

// Parsing gives an optional: a raw value in another case, a null string or a number outside the
// known range yields nothing instead of a nearby value. Note that a node's id is the title a
// person sees, "iOS Backups", and not the raw value "iosBackups".
TEST(JunkModel, RawValuesAreExactAndLevelsBounded) {
    EXPECT_EQ(junkCategoryFromRawValue(QStringLiteral("iosBackups")), JunkCategory::iosBackups);
    EXPECT_FALSE(junkCategoryFromRawValue(QStringLiteral("IOSBackups")));
    EXPECT_FALSE(junkCategoryFromRawValue(QString()));
    EXPECT_EQ(title(JunkCategory::xcodeJunk), QStringLiteral("Xcode Junk"));
    EXPECT_EQ(junkSafetyFromRawValue(4), JunkSafety::forbidden);
    EXPECT_FALSE(junkSafetyFromRawValue(5));
    EXPECT_FALSE(junkSafetyFromRawValue(-1));
    EXPECT_LT(JunkSafety::safe, JunkSafety::rebuildable);
    EXPECT_EQ(rawValue(JunkItemKind::virtualGroup), QStringLiteral("virtual"));
    EXPECT_EQ(JunkLeftNode::all().id(), QStringLiteral("All Items"));
    EXPECT_EQ(JunkLeftNode::cat(JunkCategory::iosBackups).id(), QStringLiteral("iOS Backups"));
    EXPECT_NE(JunkLeftNode::all(), JunkLeftNode::cat(JunkCategory::userCache));
}

TEST(JunkModel, RootsHangFromTheHomeOrTheSystemRoot) {
    tw::test::FixtureTree tree;
    {
        // Overrides the home alone, so the system keys still start at the real root. The home
        // passed to junkRootURL decides the user paths, not the overridden one, and a slash at its
        // end is not doubled. The inner block ends this override before the next one begins.
        tw::test::ScopedRoots roots(tree.folder(QStringLiteral("h")));
        EXPECT_EQ(junkRootURL(JunkRootKey::systemLogsVar, "/any/home"), QByteArray("/private/var/log"));
        EXPECT_EQ(junkRootURL(JunkRootKey::userCaches, "/any/home/"), QByteArray("/any/home/Library/Caches"));
        EXPECT_EQ(junkRootURL(JunkRootKey::xcodeDeviceSupportIOS, "/h"),
                  QByteArray("/h/Library/Developer/Xcode/iOS DeviceSupport"));
    }
    // With a system root given as well, the system keys move below it.
    tw::test::ScopedRoots roots(tree.folder(QStringLiteral("h")), tree.folder(QStringLiteral("sys")));
    EXPECT_EQ(junkRootURL(JunkRootKey::systemCaches, "/h"), bytes(tree.path(QStringLiteral("sys/Library/Caches"))));
    // Has to be changed along with the list whenever a root key is added or removed.
    EXPECT_EQ(allJunkRootKeys().size(), 18u);
}

// The name is written in the language of the locale passed in, with the code after it in brackets:
// "de" is German for en_US and Deutsch for de_DE.
TEST(JunkModel, LanguageNamesThroughIcu) {
    const QLocale en(QStringLiteral("en_US"));
    EXPECT_EQ(languageDisplayName(QStringLiteral("de"), en), QStringLiteral("German (de)"));
    EXPECT_EQ(languageDisplayName(QStringLiteral("ja"), en), QStringLiteral("Japanese (ja)"));
    // Nothing to name it by: the code itself.
    EXPECT_EQ(languageDisplayName(QStringLiteral("qqx"), en), QStringLiteral("qqx"));
    // A name equal to the code but for case comes back unchanged.
    EXPECT_EQ(languageDisplayName(QStringLiteral("english"), en), QStringLiteral("english"));
    EXPECT_EQ(languageDisplayName(QStringLiteral("de"), QLocale(QStringLiteral("de_DE"))), QStringLiteral("Deutsch (de)"));
}

// A title has the form name - product - version. Here the plist gives just the device name, which
// loses its surrounding blanks and line break, and the other two parts fall back to "iOS Device"
// and a dash. Without a plist the title is the name of the backup's folder.
TEST(JunkModel, BackupTitlesFromInfoPlist) {
    tw::test::FixtureTree tree;
    const QString bare = tree.folder(QStringLiteral("Backup/1234"));
    EXPECT_EQ(iosBackupTitle(bytes(bare)), QStringLiteral("1234"));

    tree.file(QStringLiteral("Backup/5678/Info.plist"), plist({{QStringLiteral("Device Name"), QStringLiteral("  Ann \n")}}));
    EXPECT_EQ(iosBackupTitle(bytes(tree.path(QStringLiteral("Backup/5678")))),
              QStringLiteral("Ann - iOS Device - \u2014"));

    // A valid property list whose top level is an array has no keys to read, so the folder name is
    // used here too.
    tree.file(QStringLiteral("Backup/9/Info.plist"), platform::PropertyList::toXml(QVariantList{1, 2}));
    EXPECT_EQ(iosBackupTitle(bytes(tree.path(QStringLiteral("Backup/9")))), QStringLiteral("9"));

    // A FIFO named Info.plist is never opened (it would block).
    tree.fifo(QStringLiteral("Backup/fifo/Info.plist"));
    EXPECT_EQ(iosBackupTitle(bytes(tree.path(QStringLiteral("Backup/fifo")))), QStringLiteral("fifo"));
}

TEST(JunkModel, ApplicationOfACacheFolder) {
    // Records what the lookup is asked. For "Google", a plain name without dots, the answer is
    // nothing and the lookup is not called at all; the second name is trimmed before it is passed
    // on.
    QStringList asked;
    const ApplicationLookup lookup = [&](const QString& id) -> std::optional<QByteArray> {
        asked << id;
        return id == QLatin1String("com.example.App") ? std::optional<QByteArray>("/Applications/Example.app")
                                                      : std::nullopt;
    };
    EXPECT_FALSE(applicationURLForBundleID(QStringLiteral("Google"), lookup));
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(applicationURLForBundleID(QStringLiteral(" com.example.App\n"), lookup),
              QByteArray("/Applications/Example.app"));
    EXPECT_EQ(asked, QStringList{QStringLiteral("com.example.App")});

    JunkHome fx;
    fx.splist(QStringLiteral("Applications/Example.app/Contents/Info.plist"),
              {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.App")}});
    // Opening a FIFO for reading waits for a writer, so building the index would hang here if it
    // opened whatever is called Info.plist. The application is left out of the index instead.
    fx.tree.fifo(QStringLiteral("system/Applications/Stuck.app/Contents/Info.plist"));
    const ApplicationIndex index = ApplicationIndex::build(bytes(fx.home));
    EXPECT_EQ(index.find(QStringLiteral("com.example.App")), bytes(fx.s(QStringLiteral("Applications/Example.app"))));
    EXPECT_FALSE(index.find(QStringLiteral("com.example.Stuck")));
}

// The long CoreSimulator prefixes are cut from runtime and type and the rest is joined with a bar;
// an empty part leaves no bar behind. "custom.runtime" does not have the prefix and stays whole,
// so the rule is not simply to keep the text after the last dot.
TEST(JunkModel, SimulatorSubtitle) {
    struct Case {
        QString runtime, type, expected;
    };
    const Case cases[] = {
        {QStringLiteral("com.apple.CoreSimulator.SimRuntime.iOS-17-0"),
         QStringLiteral("com.apple.CoreSimulator.SimDeviceType.iPhone-15"), QStringLiteral("iOS-17-0 | iPhone-15")},
        {QString(), QStringLiteral("com.apple.CoreSimulator.SimDeviceType.iPad"), QStringLiteral("iPad")},
        {QString(), QString(), QString()},
        {QStringLiteral("custom.runtime"), QString(), QStringLiteral("custom.runtime")},
    };
    for (const Case& c : cases) {
        SimDeviceEntry d;
        d.runtime = c.runtime;
        d.deviceType = c.type;
        EXPECT_EQ(d.subtitle(), c.expected);
    }
}

// A path is claimed once: beginSizing refuses it while the measuring is under way and also after
// finishSizing has stored the result. A path that was not begun has no size, which differs from a
// size of 0.
TEST(JunkModel, SizingIsBegunOncePerPath) {
    URLSizeCache cache;
    EXPECT_TRUE(cache.beginSizing("/a"));
    EXPECT_FALSE(cache.beginSizing("/a"));
    cache.finishSizing("/a", 10);
    EXPECT_FALSE(cache.beginSizing("/a"));
    EXPECT_EQ(cache.get("/a"), 10);
    EXPECT_FALSE(cache.get("/b"));

    AtomicBool flag;
    // Taken before the flag is set and still sees the change, so the token shares the flag's state
    // and is no snapshot of it.
    const platform::CancelToken token = flag.token();
    flag.set(true);
    EXPECT_TRUE(flag.value());
    EXPECT_TRUE(token.isCancelled());
}

TEST(JunkOrdering, PlainAndLocalizedOrders) {
    // The plain order compares character values, where the capital B comes before the small a; the
    // collator below puts apple first. Composed and decomposed accents count as equal in the plain
    // order as well.
    EXPECT_LT(plainCompare(QStringLiteral("Banana"), QStringLiteral("apple")), 0);
    EXPECT_EQ(plainCompare(QStringLiteral("Caf\u00e9"), QStringLiteral("Cafe\u0301")), 0);
    EXPECT_EQ(junkCollator().compare(QStringLiteral("cache"), QStringLiteral("Cache")), 0);
    EXPECT_LT(junkCollator().compare(QStringLiteral("apple"), QStringLiteral("Banana")), 0);
    EXPECT_EQ(searchFolded(QStringLiteral("Café Files")), searchFolded(QStringLiteral("CAFE files")));

    // Each item needs an id of its own because sizes are looked up by id. Without a day the date
    // is left unset.
    auto make = [](const char* name, std::optional<int> day) {
        JunkItem i;
        i.id = QUuid::createUuid();
        i.displayName = QString::fromUtf8(name);
        if (day)
            i.modified = QDateTime(QDate(2026, 1, *day), QTime(0, 0));
        return i;
    };
    auto names = [](const std::vector<JunkItem>& v) {
        QStringList out;
        for (const JunkItem& i : v)
            out << i.displayName;
        return out.join(QLatin1Char(','));
    };
    // The order matters: "cache" stands before "Cache", and Banana and apple share a date, so the
    // results show whether ties keep their earlier order.
    const std::vector<JunkItem> base{make("Banana", 2), make("cache", std::nullopt), make("apple", 2),
                                     make("Cache", 1), make("zeta", std::nullopt)};
    QHash<QUuid, qint64> sizes{{base[4].id, 50}};

    struct Case {
        SortKey key;
        bool ascending;
        const char* expected;
    };
    // Descending is not ascending read backwards. "cache" and "Cache" tie for the collator and
    // keep their given order both ways. For sizes zeta alone has one, 50, so it changes ends while
    // the other four stay in plain name order.
    const Case cases[] = {
        {SortKey::name, true, "apple,Banana,cache,Cache,zeta"},
        {SortKey::name, false, "zeta,cache,Cache,Banana,apple"},
        // Unsized items count 0 and tie by plain name order in both directions.
        {SortKey::size, true, "Banana,Cache,apple,cache,zeta"},
        {SortKey::size, false, "zeta,Banana,Cache,apple,cache"},
        // No date: last, in prior order, both ways; equal dates keep order.
        {SortKey::date, true, "Cache,Banana,apple,cache,zeta"},
        {SortKey::date, false, "Banana,apple,Cache,cache,zeta"},
    };
    // The C locale folds case itself; other locales collate through ICU.
    for (const char* locale : {"C", "en_US", "de_DE"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        for (const Case& c : cases) {
            // Sorting works in place, so each case starts from a fresh copy in the original order.
            std::vector<JunkItem> v = base;
            sortJunkItems(v, c.key, c.ascending, sizes);
            EXPECT_EQ(names(v), QString::fromLatin1(c.expected)) << locale << int(c.key) << c.ascending;
        }
    }
    // The default locale belongs to the whole process and would otherwise stay at the last one
    // tried for the tests that follow.
    QLocale::setDefault(QLocale::system());
}

TEST(JunkOrdering, EqualSizesFollowThePlainOrderForAwkwardNames) {
    // Composed and decomposed accents, text past U+0300, and characters past
    // U+FFFF, whose code units sort before U+FF21 but whose value sorts after.
    const QStringList awkward{QStringLiteral("Cafe\u0301 b"), QStringLiteral("Caf\u00e9 a"), QStringLiteral("\U0001F600"),
                              QStringLiteral("\uFF21"),      QStringLiteral("\u00c5ngstr\u00f6m"),
                              QStringLiteral("A\u030angstrom"), QStringLiteral("\u03a9mega"), QStringLiteral("zeta"),
                              QStringLiteral("Zeta"),         QStringLiteral("\u4e2d\u6587"), QStringLiteral("")};
    std::vector<JunkItem> items;
    for (const QString& name : awkward) {
        JunkItem i;
        i.id = QUuid::createUuid();
        i.displayName = name;
        items.push_back(i);
    }
    // The expected order comes from plainCompare itself. The items have no sizes and all tie, so
    // sorting by size has to arrive at the same order through its tie rule alone.
    QStringList expected = awkward;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const QString& a, const QString& b) { return plainCompare(a, b) < 0; });
    std::vector<JunkItem> sorted = items;
    sortJunkItems(sorted, SortKey::size, false, {});
    QStringList got;
    for (const JunkItem& i : sorted)
        got << i.displayName;
    EXPECT_EQ(got, expected);
    // Has to agree with the front of the sorted list, but leaves the items as they are and returns
    // a pointer to one of them, so the vector must not change while it is in use.
    const JunkItem* first = firstJunkItem(items, SortKey::size, false, {});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->displayName, expected.first());
    // Reversing the input and the direction leaves the winner the same: among equal sizes neither
    // of them decides, just the name.
    std::reverse(items.begin(), items.end());
    EXPECT_EQ(firstJunkItem(items, SortKey::size, true, {})->displayName, expected.first());
}
