// Trash entries: categories, the preview test, the listing with its retry
// table, and entries built from fixture items (links stay links).
#include "features/trash/TrashEntry.h"
#include "tests/common/TestSupport.h"
#include "tests/ui/KitTestSupport.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tw::test::FixtureTree;
using C = TrashFileCategory;

// Turns the fixture's text paths into the bytes that entries and listings work with.
QByteArray bytes(const QString& s) { return QFile::encodeName(s); }

// Fixes the spelling and the order of the raw values. Reading one back needs an exact match: a
// capital letter or a leading space gives no category.
TEST(TrashFileCategory, RawValuesAreExact) {
    QStringList raws;
    for (C c : allTrashFileCategories)
        raws << rawValue(c);
    EXPECT_EQ(raws, (QStringList{"all", "images", "videos", "audio", "archives", "diskImages", "documents",
                                 "applications", "others"}));
    EXPECT_EQ(trashFileCategoryFromRawValue("diskImages"), C::diskImages);
    EXPECT_FALSE(trashFileCategoryFromRawValue("Images"));
    EXPECT_FALSE(trashFileCategoryFromRawValue(" images"));
    // Chip titles are separate from raw values: "others" is shown as "Other".
    EXPECT_EQ(chipTitle(C::others), QStringLiteral("Other"));
    EXPECT_EQ(chipTitle(C::all), QStringLiteral("All Types"));
}

TEST(TrashFileCategory, ClassifyTable) {
    struct Case {
        const char* path;
        // The item's content type if one is known; without it the category has to come from the
        // file name.
        std::optional<QString> type;
        bool plainFolder;
        C expected;
    };
    // The order of the tests shows in the ".dmg" rows: with "public.png" the type decides and
    // gives images, while "public.data" says too little, so the extension decides and gives
    // diskImages. A plain folder is settled before either, so "Photos.jpg" is not a picture.
    const QList<Case> cases{
        {"/t/Photos.jpg", std::nullopt, true, C::others},  // a plain folder named like a picture
        {"/t/a.jpg", std::nullopt, false, C::images},
        {"/t/a.JPG", std::nullopt, false, C::images},
        {"/t/a.dmg", std::nullopt, false, C::diskImages},
        {"/t/a.iso", std::nullopt, false, C::diskImages},
        {"/t/a.dmg", QStringLiteral("public.data"), false, C::diskImages},  // no disk-image type found
        {"/t/a.dmg", QStringLiteral("public.png"), false, C::images},       // the type tests come first
        {"/t/a.zip", std::nullopt, false, C::archives},
        {"/t/a.tar.gz", std::nullopt, false, C::archives},
        {"/t/a.mp3", std::nullopt, false, C::audio},  // audio before audiovisual content
        {"/t/a.mov", std::nullopt, false, C::videos},
        {"/t/a.x", QStringLiteral("public.audiovisual-content"), false, C::videos},
        {"/t/Tool.app", QStringLiteral("com.apple.application-bundle"), false, C::applications},
        {"/t/Plug.bundle", QStringLiteral("com.apple.package"), false, C::others},
        {"/t/Thing.app", QStringLiteral("com.apple.package"), false, C::applications},  // by extension
        {"/t/Talk.key", std::nullopt, false, C::documents},
        {"/t/notes.txt", std::nullopt, false, C::documents},
        {"/t/page.html", std::nullopt, false, C::documents},  // text
        {"/t/README", std::nullopt, false, C::others},
        {"/t/data.sqlite", std::nullopt, false, C::others},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyTrashItem(c.path, c.type, c.plainFolder), c.expected) << c.path;
}

TEST(TrashEntryPreview, PreviewTable) {
    struct Case {
        const char* path;
        std::optional<QString> type;
        bool expected;
    };
    // A type that says little does not rule out a preview: "a.yaml" as plain data and "a.log" as a
    // link still pass by their extension. A folder with no extension has nothing to pass by.
    const QList<Case> cases{
        {"/t/a.yaml", QStringLiteral("public.data"), true},
        {"/t/a.zip", std::nullopt, false},
        {"/t/a.heic", QStringLiteral("public.heic"), true},
        {"/t/a.heic", std::nullopt, true},
        {"/t/a.nothing", std::nullopt, false},
        {"/t/a.pdf", std::nullopt, true},
        {"/t/a.html", std::nullopt, true},  // text
        {"/t/a.log", QStringLiteral("public.symlink"), true},
        {"/t/Folder", QStringLiteral("public.folder"), false},
    };
    for (const Case& c : cases) {
        // The other fields keep their defaults, so the answers here come from the path and the
        // type.
        TrashEntry e;
        e.url = c.path;
        e.contentType = c.type;
        EXPECT_EQ(e.isPreviewable(), c.expected) << c.path;
    }
}

using Step = std::variant<QList<QByteArray>, TrashListingError>;

// Stands in for reading the folder: call n answers with step n, and once the script is used up the
// last step repeats. {EINTR} therefore means interrupted every time. The script must not be empty,
// because steps.last() is evaluated on each call.
struct ScriptedLister {
    QList<Step> steps;
    int calls = 0;
    Step operator()(const QByteArray&) { return steps.value(calls++, steps.last()); }
};

TEST(TrashListing, RetryTable) {
    struct Case {
        const char* name;
        QList<Step> steps;
        TrashListingOutcome outcome;
        QList<int> waits;
        int calls;
    };
    // The second value marks an error as a permission problem. EPERM without the mark and the mark
    // without an errno are both in the table, as either alone must lead to "denied".
    const TrashListingError eintr{EINTR, false}, eagain{EAGAIN, false}, ebusy{EBUSY, false},
        etimedout{ETIMEDOUT, false}, eacces{EACCES, true}, eperm{EPERM, false}, enoent{ENOENT, false},
        noPermission{0, true};
    const QList<QByteArray> names{"a"};
    // The wait depends on the latest error and on how many attempts came before: 10 ms plus 20 for
    // each after EINTR, 20 plus 30 for each after the busy kinds. In "mixed kinds" EINTR comes
    // first and gives 10, then ETIMEDOUT comes second and gives 20 + 30 = 50. After four attempts
    // the listing gives up, with a wait after the fourth too. Denied and missing folders are not
    // tried again.
    const QList<Case> cases{
        {"interrupted every time", {eintr}, TrashListingOutcome::failed, {10, 30, 50, 70}, 4},
        {"busy every time", {ebusy}, TrashListingOutcome::failed, {20, 50, 80, 110}, 4},
        {"try again then listed", {eagain, names}, TrashListingOutcome::listed, {20}, 2},
        {"mixed kinds", {eintr, etimedout, names}, TrashListingOutcome::listed, {10, 50}, 3},
        {"permission denied", {eacces}, TrashListingOutcome::denied, {}, 1},
        {"not permitted", {eperm}, TrashListingOutcome::denied, {}, 1},
        {"no permission without errno", {noPermission}, TrashListingOutcome::denied, {}, 1},
        {"missing folder", {enoent}, TrashListingOutcome::failed, {}, 1},
        {"busy, then denied", {ebusy, eacces}, TrashListingOutcome::denied, {20}, 2},
    };
    for (const Case& c : cases) {
        ScriptedLister script{c.steps};
        QList<int> waits;
        // std::ref keeps the count in this script and not in a copy, so calls can be read
        // afterwards. The second callable records the waits instead of sleeping.
        const TrashListing out =
            listTrashFolder("/t", std::ref(script), [&](int ms) { waits << ms; });
        EXPECT_EQ(out.outcome, c.outcome) << c.name;
        EXPECT_EQ(waits, c.waits) << c.name;
        EXPECT_EQ(script.calls, c.calls) << c.name;
        // Names are handed out after a successful listing alone; a failed or denied one leaves the
        // list empty.
        EXPECT_EQ(out.urls.isEmpty(), c.outcome != TrashListingOutcome::listed) << c.name;
    }
}

TEST(TrashListing, ReadsOneLevelKeepsHiddenDropsDSStoreAndNonTextNames) {
    FixtureTree t;
    t.file(".Trash/.DS_Store");
    t.file(".Trash/.hidden");
    t.file(".Trash/Notiz \u00fcber Caf\u00e9.txt", "x");
    // Creates "Folder" with something inside, to show that the folder is listed and its contents
    // are not.
    t.file(".Trash/Folder/.DS_Store");
    // A lone 0xe9 is "é" in Latin-1 but incomplete in UTF-8, so the name is not text.
    const QByteArray bad = bytes(t.path(".Trash")) + "/Latin\xe9";
    // If open fails it gives -1, and close then fails as well, so one check covers both calls.
    ASSERT_EQ(::close(::open(bad.constData(), O_CREAT | O_WRONLY, 0644)), 0);
    const TrashListing out = listTrashFolder(bytes(t.path(".Trash")));
    EXPECT_EQ(out.outcome, TrashListingOutcome::listed);
    const QByteArray base = bytes(t.path(".Trash")) + "/";
    // The list holds full paths in sorted order, with hidden names kept.
    EXPECT_EQ(out.urls, (QList<QByteArray>{base + ".hidden", base + "Folder",
                                           base + bytes("Notiz \u00fcber Caf\u00e9.txt")}));
    ::unlink(bad.constData());  // the temporary folder cannot remove a name that is not text
}

// Neither error can pass with time, so both must fail without a single wait. The real folder
// reader is used here and not a script.
TEST(TrashListing, MissingOrLinkedFolderFailsAtOnce) {
    FixtureTree t;
    t.file("real/a");
    t.symlink("link", t.path("real"));
    int waits = 0;
    auto count = [&](int) { ++waits; };
    EXPECT_EQ(listTrashFolder(bytes(t.path("missing")), listFolderNames, count).outcome, TrashListingOutcome::failed);
    // The Trash folder itself is never read through a link.
    EXPECT_EQ(listTrashFolder(bytes(t.path("link")), listFolderNames, count).outcome, TrashListingOutcome::failed);
    EXPECT_EQ(waits, 0);
}

TEST(TrashEntryBuild, FilesFoldersPackagesAndLinks) {
    FixtureTree t;
    const auto domain = TrashDomain::disk("Macintosh HD", "/", bytes(t.path(".Trash")));
    t.sizedFile(".Trash/Bild.jpg", 10000);
    t.file(".Trash/Urlaub.jpg/inside.txt", "x");
    t.file(".Trash/Tool.app/Contents/Info.plist", "x");
    // Lies outside the Trash and is far larger than a link, so a size or a folder flag taken from
    // the target would be noticed.
    t.sizedFile("big/blob", 200000);
    t.symlink(".Trash/Shortcut", t.path("big"));
    // Has the name of a video but is a pipe, which holds no stored content and must count as 0
    // bytes.
    t.fifo(".Trash/pipe.mp4");

    const TrashEntry file = makeTrashEntry(bytes(t.path(".Trash/Bild.jpg")), domain);
    EXPECT_EQ(file.displayName, QStringLiteral("Bild.jpg"));
    EXPECT_EQ(file.category, C::images);
    EXPECT_FALSE(file.isDirectory);
    EXPECT_GE(file.baseSize, 10000);
    EXPECT_TRUE(file.date.has_value());
    EXPECT_EQ(file.domain, domain);
    EXPECT_TRUE(file.note.isEmpty());
    EXPECT_EQ(file.parentPath(), t.path(".Trash"));

    const TrashEntry folder = makeTrashEntry(bytes(t.path(".Trash/Urlaub.jpg")), domain);
    EXPECT_TRUE(folder.isDirectory);
    EXPECT_EQ(folder.category, C::others);
    // -1 says that the size is not known from the item itself, as for folders and packages; 0 is a
    // real size.
    EXPECT_EQ(folder.baseSize, -1);

    const TrashEntry app = makeTrashEntry(bytes(t.path(".Trash/Tool.app")), domain);
    // A package is a folder on disk but is treated as one item, so isPackage is set and
    // isDirectory is not.
    EXPECT_TRUE(app.isPackage);
    EXPECT_FALSE(app.isDirectory);
    EXPECT_EQ(app.note, QStringLiteral("Package"));
    EXPECT_EQ(app.category, C::applications);
    EXPECT_EQ(app.baseSize, -1);

    // A link is an entry of its own, sized as the link: never its target.
    const TrashEntry link = makeTrashEntry(bytes(t.path(".Trash/Shortcut")), domain);
    EXPECT_FALSE(link.isDirectory);
    EXPECT_FALSE(link.isPackage);
    // A link's own size is small, so it lies below the 200000 bytes of the blob behind it.
    EXPECT_GE(link.baseSize, 0);
    EXPECT_LT(link.baseSize, 200000);

    const TrashEntry pipe = makeTrashEntry(bytes(t.path(".Trash/pipe.mp4")), domain);
    EXPECT_EQ(pipe.baseSize, 0);

    // Nothing was ever created at this path, as when an item disappears between listing and
    // reading. An entry still comes back, with size 0, no date and a category taken from its name.
    const TrashEntry gone = makeTrashEntry(bytes(t.path(".Trash/vanished.pdf")), domain);
    EXPECT_EQ(gone.baseSize, 0);
    EXPECT_FALSE(gone.date);
    EXPECT_EQ(gone.category, C::documents);
    // Each call gives a new id, even for the same path, so an id cannot be used to recognise an
    // item after the folder is read again.
    EXPECT_NE(gone.id, makeTrashEntry(bytes(t.path(".Trash/vanished.pdf")), domain).id);
}

// The result says whether the first date goes before the second, and the last argument chooses
// ascending order. It turns dated pairs round but leaves undated entries at the end.
TEST(TrashEntryDates, UndatedGoLastBothWays) {
    const QDateTime early = QDateTime::fromSecsSinceEpoch(1000), late = QDateTime::fromSecsSinceEpoch(2000);
    EXPECT_TRUE(compareOptionalDates(early, late, true));
    EXPECT_FALSE(compareOptionalDates(early, late, false));
    EXPECT_TRUE(compareOptionalDates(late, std::nullopt, true));
    EXPECT_TRUE(compareOptionalDates(late, std::nullopt, false));
    EXPECT_FALSE(compareOptionalDates(std::nullopt, late, false));
    // Two undated entries count as equal, so neither goes before the other; sorting needs this to
    // be false.
    EXPECT_FALSE(compareOptionalDates(std::nullopt, std::nullopt, true));
}

}  // namespace
