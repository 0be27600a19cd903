/*
 * Runs the application listing against bundles built in a temporary home and system root, then
 * checks the helpers around it. Each test writes its Info.plist files first and then calls
 * enumerateInstalledApps for all roots or makeAppItem for one bundle. The expected items show
 * which value wins when names, versions, vendors or dates are missing or disagree. The ordering
 * tests need no disk: they sort hand-made items, with ties and missing dates placed on purpose.
 */
#include "catalog/AppOrdering.h"
#include "catalog/InstalledApps.h"
#include "modules/IgnoreLists.h"
#include "scan/DirectoryAccessManager.h"
#include "tests/catalog/CatalogFixture.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>

using tw::test::UninstallerFixture;

namespace {

// Encodes a real image, so that Editor's icon file can be decoded and its item gets an icon that
// is not null.
QByteArray png() {
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QStringList names(const std::vector<UninstallAppItem>& apps) {
    QStringList out;
    for (const auto& a : apps)
        out << a.name;
    return out;
}

// The reference points into the caller's vector and lasts only as long as that does. For an
// unknown name it records a failure and returns a static empty item, so the caller can carry on
// without a dangling reference.
const UninstallAppItem& named(const std::vector<UninstallAppItem>& apps, const QString& name) {
    for (const auto& a : apps) {
        if (a.name == name)
            return a;
    }
    static UninstallAppItem none;
    ADD_FAILURE() << "no app " << name.toStdString();
    return none;
}

InstalledAppsOptions options(bool ignoreSystem = true, QStringList ignored = {}) {
    InstalledAppsOptions o;
    o.ignoreSystemApps = [ignoreSystem] { return ignoreSystem; };
    o.ignoredPaths = std::move(ignored);
    return o;
}

// Answers every folder prompt as a user who cancels would, so access that is missing stays
// missing.
class RefusingPrompter final : public FolderPrompter {
public:
    std::optional<QString> chooseFolder(const FolderPrompt&) override { return std::nullopt; }
};

// A fixture with bundles under every root.
struct Installed : UninstallerFixture {
    Installed() {
        bundle("sys/Applications/Editor.app", {{"CFBundleIdentifier", "com.example.editor"},
                                               {"CFBundleName", "Editor"},
                                               {"CFBundleShortVersionString", "2.0"},
                                               {"CFBundleIconFile", "Editor.png"}});
        tree.file("sys/Applications/Editor.app/Contents/Resources/Editor.png", png());
        app("sys/Applications/Binary.app", "org.mozilla.firefox", "Binary", /*binary=*/true);
        app("sys/Applications/Folder/Nested.app", "com.nested.app", "Nested");
        app("sys/Applications/Folder.app", "com.folder.app", "Folder");
        app("sys/Applications/Utilities/Terminal.app", "com.example.terminal", "Terminal");
        // Lies inside another bundle and is absent from the expected list: the listing does not
        // look for applications within an application.
        app("sys/Applications/Editor.app/Contents/Helpers/Inner.app", "com.inner", "Inner");
        // The extension is matched without regard to case, so this one is listed, while the
        // dot-named bundle after it is not.
        app("sys/Applications/Upper.APP", "x", "Upper");
        app("sys/Applications/.Hidden.app", "com.hidden", "Hidden");
        tree.file("sys/Applications/plain.app", "not a bundle");
        tree.folder("sys/Applications/Fifo.app/Contents");
        // A plain blocking open of a FIFO waits for a writer, and none ever comes. The listing
        // must get past this one and still give an item for it.
        tree.fifo("sys/Applications/Fifo.app/Contents/Info.plist");
        app("sys/Applications/Store.app", "com.store.app", "Store");
        // The receipt is what marks Store as an App Store application; Editor has none and counts
        // as other.
        tree.file("sys/Applications/Store.app/Contents/_MASReceipt/receipt", "r");
        app("sys/System/Applications/Calculator.app", "com.apple.calculator", "Calculator");
        app("home/Applications/Mine.app", "com.quelvo.mine", "Mine");
    }
};

}  // namespace

TEST(InstalledApps, ListsEveryBundleOnceInNameOrder) {
    Installed fx;
    QStringList progress;
    InstalledAppsOptions o = options();
    o.progress = [&](const QByteArray& path) { progress << QFile::decodeName(path); };
    // Calculator is missing from the names below because options() leaves system applications out
    // by default. The order ignores case: "plain" stands between Nested and Store.
    const auto apps = enumerateInstalledApps(o);
    // Terminal is reached through "/Applications" and "/Applications/Utilities": listed once.
    EXPECT_EQ(names(apps), (QStringList{"Binary", "Editor", "Fifo", "Folder", "Mine", "Nested", "plain", "Store",
                                        "Terminal", "Upper"}));
    // One progress call for each of the ten listed applications, none for the skipped ones.
    EXPECT_EQ(progress.size(), 10);

    const auto& editor = named(apps, "Editor");
    EXPECT_EQ(editor.bundleID, QStringLiteral("com.example.editor"));
    EXPECT_EQ(editor.version, QStringLiteral("2.0"));
    EXPECT_EQ(editor.vendor, QStringLiteral("Example"));
    // The listing measures nothing: -1 stands for a size not yet known.
    EXPECT_EQ(editor.size, -1);
    EXPECT_FALSE(editor.icon.isNull());
    EXPECT_EQ(editor.store, UninstallStoreKind::other);
    EXPECT_TRUE(editor.createdAt || editor.modifiedAt);
    EXPECT_EQ(editor.url, fx.bytes(fx.sys("Applications/Editor.app")));
    // This Info.plist is in the binary form, so the vendor also shows that its identifier could be
    // read.
    EXPECT_EQ(named(apps, "Binary").vendor, QStringLiteral("Mozilla"));
    EXPECT_EQ(named(apps, "Store").store, UninstallStoreKind::appStore);
    EXPECT_EQ(named(apps, "Mine").vendor, QStringLiteral("Quelvo"));
    // A bundle that cannot be read still gives an item.
    for (const char* name : {"plain", "Fifo"}) {
        // With no readable Info.plist the name comes from the file name without ".app", the
        // version is a dash and the vendor is "Other".
        const auto& broken = named(apps, name);
        EXPECT_TRUE(broken.bundleID.isEmpty());
        EXPECT_EQ(broken.version, QStringLiteral("—"));
        EXPECT_EQ(broken.vendor, QStringLiteral("Other"));
    }
    QSet<QUuid> ids;
    for (const auto& a : apps)
        ids.insert(a.id);
    EXPECT_EQ(ids.size(), int(apps.size()));

    // System applications when asked for them; ignored paths never.
    const auto all = enumerateInstalledApps(options(false, {fx.sys("Applications/Folder"), fx.sys("Applications/Store.app")}));
    EXPECT_TRUE(names(all).contains("Calculator"));
    EXPECT_EQ(named(all, "Calculator").vendor, QStringLiteral("Apple"));
    EXPECT_FALSE(names(all).contains("Nested"));
    EXPECT_TRUE(names(all).contains("Folder"));
    EXPECT_FALSE(names(all).contains("Store"));
}

TEST(InstalledApps, AnUnreadableHomeStillGivesTheOtherRoots) {
    Installed fx;
    auto& access = DirectoryAccessManager::shared();
    access.setPrompter(std::make_shared<RefusingPrompter>());
    const QString home = fx.home();
    // Only the home itself is reported as unreadable. The path is captured by value because the
    // shared manager holds on to the check.
    access.setReadableCheckForTesting([home](const QString& path) { return path != home; });
    const auto apps = enumerateInstalledApps(options());
    // The manager is shared by the process, so both hooks are taken out before the checks, and
    // later tests get its normal behaviour.
    access.setReadableCheckForTesting({});
    access.setPrompter(nullptr);
    EXPECT_FALSE(names(apps).contains("Mine"));
    EXPECT_TRUE(names(apps).contains("Editor"));
}

TEST(InstalledApps, NamesVersionsAndVendors) {
    UninstallerFixture fx;
    // An empty display name is passed over for CFBundleName, but an empty version is kept as it
    // is. The dash appears only when the version key is missing, as in None.app.
    fx.bundle("a/Empty.app", {{"CFBundleDisplayName", ""}, {"CFBundleName", "Fallback"}, {"CFBundleShortVersionString", ""}});
    // The development region picks en.lproj, and the display name found there wins over
    // CFBundleName, giving "Lokal".
    fx.bundle("a/Local.app", {{"CFBundleName", "Local"}, {"CFBundleDevelopmentRegion", "en"}});
    fx.tree.file("a/Local.app/Contents/Resources/en.lproj/InfoPlist.strings", "\"CFBundleDisplayName\" = \"Lokal\";");
    // A number is no usable name, so the bundle's file name is taken instead.
    fx.bundle("a/None.app", {{"CFBundleName", 5}});
    const auto opts = options();
    EXPECT_EQ(makeAppItem(fx.bytes(fx.tree.path("a/Empty.app")), opts).name, QStringLiteral("Fallback"));
    EXPECT_EQ(makeAppItem(fx.bytes(fx.tree.path("a/Empty.app")), opts).version, QString(""));
    EXPECT_EQ(makeAppItem(fx.bytes(fx.tree.path("a/Local.app")), opts).name, QStringLiteral("Lokal"));
    EXPECT_EQ(makeAppItem(fx.bytes(fx.tree.path("a/None.app")), opts).name, QStringLiteral("None"));
    EXPECT_EQ(makeAppItem(fx.bytes(fx.tree.path("a/None.app")), opts).version, QStringLiteral("—"));

    // The vendor as the bundle writes it (its name, its copyright line), else
    // as the identifier does, never all in lower case for a lower-case part.
    struct VendorCase {
        const char* id;
        QStringList writings;
        const char* vendor;
    };
    // The vendor is normally the second part of the identifier, with a lower-case first letter
    // raised: mozilla gives Mozilla. Capitals already there stay, as in APPLE and acmeCorp. A
    // writing counts only if it spells that part, spaces and case aside: "Pixel Forge" fits
    // pixelforge, "Exemplary" does not fit example. A single part gives Other.
    const VendorCase vendors[] = {
        {"com.apple.Safari", {}, "Apple"},
        {"COM.APPLE.Safari", {}, "APPLE"},
        {"com.example.quelvotool", {}, "Quelvo"},
        {"org.mozilla.firefox", {}, "Mozilla"},
        {"org.mozilla.firefox", {"Firefox", "© 2025 the Mozilla Foundation"}, "Mozilla"},
        {"io.pixelforge.editor", {"Pixel Forge"}, "Pixel Forge"},
        {"org.kde.kate", {"Kate", "KDE e.V."}, "KDE"},
        {"com.acmeCorp.tool", {}, "acmeCorp"},
        {"org.übersetzer.app", {"Übersetzer"}, "Übersetzer"},
        {"org.example.editor", {"Editor", "Exemplary"}, "Example"},
        {"org.7zip.ui", {}, "7zip"},
        {"example", {}, "Other"},
        {"", {}, "Other"},
        {"a..b", {}, "A"},
        {"com.adobe.Photoshop", {}, "Adobe"},
    };
    for (const VendorCase& c : vendors)
        EXPECT_EQ(vendorForBundleID(QString::fromUtf8(c.id), c.writings), QString::fromUtf8(c.vendor)) << c.id;
    // Unlike the displayed vendor, the key does not follow the identifier's capitals:
    // COM.APPLE.Safari is shown as "APPLE" but has the key "Apple".
    const std::pair<const char*, const char*> keys[] = {
        {"COM.APPLE.Safari", "Apple"}, {"org.x.quelvo", "Quelvo"}, {"com.quelvo.Tarnwick", "Quelvo"},
        {"", "Other"},                 {"com.google.Chrome", "Google"},
    };
    for (const auto& [id, key] : keys)
        EXPECT_EQ(vendorKeyForBundleID(QString::fromUtf8(id)), QString::fromUtf8(key)) << id;

    // An entry covers itself and what lies below it, with or without a closing slash. Foo does not
    // cover Foo.app, nor Bar.app the longer Bar.app2.
    const QStringList ignored{"/Applications/Foo", "/Applications/Bar.app", "/Applications/Slash/"};
    EXPECT_TRUE(ignorelists::isPathIgnored(ignored, "/Applications/Foo/Bar.app"));
    EXPECT_FALSE(ignorelists::isPathIgnored(ignored, "/Applications/Foo.app"));
    EXPECT_TRUE(ignorelists::isPathIgnored(ignored, "/Applications/Bar.app"));
    EXPECT_TRUE(ignorelists::isPathIgnored(ignored, "/Applications/Slash/X.app"));
    EXPECT_FALSE(ignorelists::isPathIgnored(ignored, "/Applications/Bar.app2"));
}

TEST(InstalledApps, LastUsedComesFromTheMainExecutable) {
    UninstallerFixture fx;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const qint64 day = 86400;
    fx.bundle("a/Used.app", {{"CFBundleExecutable", "Used"}});
    fx.tree.file("a/Used.app/Contents/MacOS/Used", "#!");
    // The times are set after the file is written, because writing would renew them. Access is the
    // newer of the two, at 100 days against 200, and is the date expected below.
    UninstallerFixture::setTimes(fx.tree.path("a/Used.app/Contents/MacOS/Used"), now.toSecsSinceEpoch() - 100 * day,
                                 now.toSecsSinceEpoch() - 200 * day);
    // The executable's path leads out of the bundle, so it is not used and the bundle's own dates
    // decide.
    fx.bundle("a/NoExec.app", {{"CFBundleExecutable", "../../../etc/passwd"}});
    UninstallerFixture::setTimes(fx.tree.path("a/NoExec.app"), now.toSecsSinceEpoch() - 300 * day,
                                 now.toSecsSinceEpoch() - 5 * day);

    InstalledAppsOptions o = options();
    o.now = now;
    const auto used = makeAppItem(fx.bytes(fx.tree.path("a/Used.app")), o);
    ASSERT_TRUE(used.lastOpenedAt);
    EXPECT_EQ(used.lastOpenedAt->toSecsSinceEpoch(), now.toSecsSinceEpoch() - 100 * day);
    EXPECT_TRUE(used.isUnused);  // the bundle's own recent dates do not count
    // No usable executable: the newer of the bundle's modification and birth times.
    const auto noExec = makeAppItem(fx.bytes(fx.tree.path("a/NoExec.app")), o);
    ASSERT_TRUE(noExec.lastOpenedAt);
    // A lower bound, not an exact value: utimensat cannot set the birth time, and where the file
    // system records one it is the moment this test made the folder.
    EXPECT_GE(noExec.lastOpenedAt->toSecsSinceEpoch(), now.toSecsSinceEpoch() - 5 * day);
    EXPECT_FALSE(noExec.isUnused);

    using UninstallerCore::isUnused;
    // No date at all counts as unused. Otherwise the limit is more than 90 days: 91 is unused,
    // exactly 90 is not.
    EXPECT_TRUE(isUnused(std::nullopt, now));
    EXPECT_TRUE(isUnused(now.addSecs(-91 * day), now));
    EXPECT_FALSE(isUnused(now.addSecs(-90 * day), now));
}

TEST(AppOrdering, SizeWaitsForTheLastSizeAndTiesKeepNameOrder) {
    // The day counts from the epoch; without one the item stays undated.
    auto make = [](const char* name, qint64 size, std::optional<qint64> day) {
        UninstallAppItem a;
        a.id = QUuid::createUuid();
        a.name = QString::fromUtf8(name);
        a.size = size;
        if (day)
            a.modifiedAt = QDateTime::fromSecsSinceEpoch(*day * 86400, Qt::UTC);
        return a;
    };
    // The base is already in A to Z order, with "notes" ahead of "Notes", so a tie that loses its
    // order shows up in the results.
    const std::vector<UninstallAppItem> base{make("Alpha", 10, 3), make("beta", 30, std::nullopt), make("Gamma", 10, 1),
                                             make("notes", 5, 2), make("Notes", 5, std::nullopt)};
    auto order = [&](SortKey key, bool ascending, bool sized) {
        // sortApps works in place, so each case sorts a fresh copy.
        auto apps = base;
        sortApps(apps, key, ascending, sized, [](const UninstallAppItem& a) { return a.size; });
        return names(apps);
    };
    // While sizing runs, the size order is A to Z whatever the direction.
    EXPECT_EQ(order(SortKey::size, false, false), (QStringList{"Alpha", "beta", "Gamma", "notes", "Notes"}));
    EXPECT_EQ(order(SortKey::size, true, false), (QStringList{"Alpha", "beta", "Gamma", "notes", "Notes"}));
    // Sizes run 30, 10, 10, 5, 5. Equal sizes stay in A to Z order in both directions, so the
    // ascending list is not simply this one reversed.
    EXPECT_EQ(order(SortKey::size, false, true), (QStringList{"beta", "Alpha", "Gamma", "notes", "Notes"}));
    EXPECT_EQ(order(SortKey::size, true, true), (QStringList{"notes", "Notes", "Alpha", "Gamma", "beta"}));
    // Names equal but for case keep their order in both directions.
    EXPECT_EQ(order(SortKey::name, false, true), (QStringList{"notes", "Notes", "Gamma", "beta", "Alpha"}));
    // Dates: oldest or newest first, undated last either way.
    EXPECT_EQ(order(SortKey::date, true, true), (QStringList{"Gamma", "notes", "Alpha", "beta", "Notes"}));
    // Only the dated items change direction: days 3, 2, 1 here and 1, 2, 3 above, with beta and
    // Notes at the end both times.
    EXPECT_EQ(order(SortKey::date, false, true), (QStringList{"Alpha", "notes", "Gamma", "beta", "Notes"}));

    UninstallAppItem app = make("App", 1, 1);
    app.url = "/Applications/App.app";
    auto file = [](const QByteArray& url, qint64 size, const char* reason) {
        return UninstallRelatedFile{QUuid::createUuid(), url, size, QString::fromUtf8(reason), url};
    };
    const std::vector<UninstallRelatedFile> files{file("/x/small", 1, "r"), file("/x/eq1", 5, "r"),
                                                  file(app.url, 2, "Application Bundle"), file("/x/big", 100, "r"),
                                                  file("/x/eq2", 5, "r")};
    QList<QByteArray> urls;
    for (const auto& f : detailFileOrder(app, files))
        urls << f.url;
    // The bundle leads although it has only 2 bytes. The rest go by falling size, 100, 5, 5, 1,
    // and the two equal files keep the order they came in.
    EXPECT_EQ(urls, (QList<QByteArray>{app.url, "/x/big", "/x/eq1", "/x/eq2", "/x/small"}));
}
