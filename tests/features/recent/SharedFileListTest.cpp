/*
 * Tests the layers below the view model: parsing and editing XBEL text, turning file addresses
 * into paths, reading and rewriting the system lists, and decoding item kinds. The list tests
 * write a file into a temporary home, read its entries, pass some of them back for removal and
 * then read again. Removal goes by key and not by position: an entry whose target exists is keyed
 * by its address, another by its lower-cased name. Paths are handled as bytes throughout, because
 * file names need not be valid UTF-8.
 */
#include "features/recent/RecentModel.h"
#include "platform/SharedFileList.h"
#include "tests/features/recent/RecentFixtures.h"

#include <QFile>
#include <QJsonDocument>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tw::test;
using namespace tw::test::recent;
using platform::SharedFileList;
using platform::Xbel;

namespace {

class SharedFileListTest : public ::testing::Test {
protected:
    // Declared in the order of dependence: the home is made in the tree, and the roots point at
    // the home.
    FixtureTree tree;
    QString home = tree.folder(QStringLiteral("Heim \u00e4\u00f6"));
    ScopedRoots roots{home};
};

}  // namespace

TEST(XbelTest, RefusesWhatIsNotAWellFormedList) {
    const QByteArray good = xbel({{QStringLiteral("file:///a"), QString()}});
    // Each of these has to be refused as a whole instead of giving a partial list. Cutting 10
    // bytes takes the closing root tag (8 with its line break) and 2 more, so the text ends inside
    // the last bookmark's closing tag. The entity is tiny, so it is the declaration that is
    // refused, not its size. The 200 nested folders are well-formed and fail on depth alone.
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"not xml", "hello"},
        {"unclosed", good.left(good.size() - 10)},
        {"other root", "<opml><bookmark href=\"file:///a\"/></opml>"},
        {"entity declarations", "<?xml version=\"1.0\"?><!DOCTYPE xbel [<!ENTITY a \"aaaa\">]><xbel>&a;</xbel>"},
        {"not utf-8", "<xbel><bookmark href=\"file:///\xff\"/></xbel>"},
        {"too deep", "<xbel>" + QByteArray("<folder>").repeated(200) + QByteArray("</folder>").repeated(200) + "</xbel>"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(Xbel::parse(c.data).has_value()) << c.name;
    // The uncut list parses, so the refusals above are not simply a parser that accepts nothing.
    const auto marks = Xbel::parse(good);
    ASSERT_TRUE(marks.has_value());
    EXPECT_EQ(marks->size(), 1);
}

TEST(XbelTest, RemovingBookmarksKeepsEveryOtherByte) {
    // The first mark has an escaped address and a title with "&", both of which a rewrite through
    // an XML writer could spell differently.
    const QByteArray data = xbel({{QStringLiteral("file:///tmp/Stra%C3%9Fe.txt"), QStringLiteral("Stra\u00dfe & Co")},
                                  {QStringLiteral("file:///tmp/b.txt"), QString()},
                                  {QStringLiteral("file:///tmp/c.txt"), QString()}});
    int removed = 0;
    // The callback says which bookmarks to drop, and the count comes back through the last
    // argument.
    const auto out = Xbel::without(data, [](const platform::XbelBookmark& b) { return b.href.endsWith("b.txt"); }, &removed);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(removed, 1);
    // The expected text is built from the two remaining marks. Equality means that the dropped
    // bookmark took its indentation and line break along and left no gap.
    const QByteArray expected = xbel({{QStringLiteral("file:///tmp/Stra%C3%9Fe.txt"), QStringLiteral("Stra\u00dfe & Co")},
                                      {QStringLiteral("file:///tmp/c.txt"), QString()}});
    EXPECT_EQ(*out, expected);
    const auto marks = Xbel::parse(*out);
    ASSERT_TRUE(marks.has_value());
    ASSERT_EQ(marks->size(), 2);
    // Parsing undoes the escaping, so the title has a plain "&" again.
    EXPECT_EQ(marks->at(0).title, QStringLiteral("Stra\u00dfe & Co"));

    // Nothing dropped: the text comes back unchanged.
    EXPECT_EQ(*Xbel::without(data, [](const platform::XbelBookmark&) { return false; }), data);
}

TEST_F(SharedFileListTest, ReadsEntriesInListOrderAndResolvesOnlyTargetsThatExist) {
    const QString there = tree.file(QStringLiteral("Heim \u00e4\u00f6/Dokumente/Bericht \u00fc.txt"), "x");
    const QString gone = home + QStringLiteral("/Dokumente/weg.txt");
    tree.file(QStringLiteral("Heim \u00e4\u00f6/.local/share/recently-used.xbel"),
              xbel({{fileUrl(there), QString()}, {fileUrl(gone), QStringLiteral("Weg")}}));
    // Two servers lists are in play. The second, in gtk-4.0, is not XML; it must add nothing and
    // must not spoil the first.
    tree.file(QStringLiteral("Heim \u00e4\u00f6/.config/gtk-3.0/servers"),
              xbel({{QStringLiteral("sftp://files.example/"), QStringLiteral("files")}}));
    tree.file(QStringLiteral("Heim \u00e4\u00f6/.config/gtk-4.0/servers"), "not xml");

    const QList<SystemRecentEntry> docs = SystemRecentLists::readSystemEntries(SystemRecentKind::documents);
    ASSERT_EQ(docs.size(), 2);
    // Without a title the name comes from the address, decoded, not in its percent form.
    EXPECT_EQ(docs[0].displayName, QStringLiteral("Bericht \u00fc.txt"));
    EXPECT_EQ(docs[0].url, fileUrl(there));
    EXPECT_EQ(docs[1].displayName, QStringLiteral("Weg"));
    // A missing target leaves the address unset, so the key falls back to the name in lower case:
    // "Weg" becomes "name:weg".
    EXPECT_FALSE(docs[1].url.has_value());
    EXPECT_EQ(SystemRecentLists::entryKey(docs[1]), QStringLiteral("name:weg"));

    const QList<SystemRecentEntry> servers = SystemRecentLists::readSystemEntries(SystemRecentKind::servers);
    ASSERT_EQ(servers.size(), 1);
    // A server's address is no local file, so it is kept without a target on disk.
    EXPECT_EQ(servers[0].url, QStringLiteral("sftp://files.example/"));
    // No list file for applications exists here, which reads as no entries.
    EXPECT_TRUE(SystemRecentLists::readSystemEntries(SystemRecentKind::applications).isEmpty());
}

TEST_F(SharedFileListTest, RemovesEveryItemWithAClearedKeyAndReportsWhatWent) {
    const QString a = tree.file(QStringLiteral("Heim \u00e4\u00f6/a \u00e9.txt"), "x");
    const QString b = tree.file(QStringLiteral("Heim \u00e4\u00f6/b.txt"), "x");
    const QString list = documentsList(home);
    tree.file(QStringLiteral("Heim \u00e4\u00f6/.local/share/recently-used.xbel"),
              xbel({{fileUrl(a), QString()},
                    {fileUrl(b), QString()},
                    {fileUrl(a), QStringLiteral("again")},
                    {fileUrl(home + "/gone-1"), QStringLiteral("Alt")},
                    {fileUrl(home + "/gone-2"), QStringLiteral("ALT")}}));
    ::chmod(QFile::encodeName(list).constData(), 0640);

    const QList<SystemRecentEntry> entries = SystemRecentLists::readSystemEntries(SystemRecentKind::documents);
    // Two entries are passed, but four of the five items go, since each key matches two of them:
    // "Alt" and "ALT" both become "name:alt".
    ASSERT_EQ(entries.size(), 5);
    // Clearing the first "a" takes its twin; clearing one unresolved "alt" takes both.
    const QSet<QString> gone = SystemRecentLists::removeSystemEntries(SystemRecentKind::documents, {entries[0], entries[3]});
    // The result holds keys, not items, so two come back for the four removed.
    EXPECT_EQ(gone, (QSet<QString>{SystemRecentLists::entryKey(entries[0]), QStringLiteral("name:alt")}));

    const QList<SystemRecentEntry> left = SystemRecentLists::readSystemEntries(SystemRecentKind::documents);
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].url, fileUrl(b));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(list).constData(), &st), 0);
    // The mode was set to 0640 before the removal, and rewriting the list must not widen it. The
    // mask drops the file type and keeps the permission bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // The documents themselves are untouched.
    EXPECT_TRUE(QFile::exists(a));
    EXPECT_TRUE(QFile::exists(b));

    // An entry already gone counts as removed. So does one whose target
    // stopped resolving: the list item now has another key and stays in the
    // file (the next read lists it by name).
    EXPECT_EQ(SystemRecentLists::removeSystemEntries(SystemRecentKind::documents, {entries[0]}),
              QSet<QString>{SystemRecentLists::entryKey(entries[0])});
    // From here the item's key changes from its address to its name, while left[0] still carries
    // the old one.
    QFile::remove(b);
    EXPECT_EQ(SystemRecentLists::removeSystemEntries(SystemRecentKind::documents, {left[0]}).size(), 1);
    const auto renamed = SystemRecentLists::readSystemEntries(SystemRecentKind::documents);
    ASSERT_EQ(renamed.size(), 1);
    // The mark has no title, so the name in the key is taken from the last part of the address.
    EXPECT_EQ(SystemRecentLists::entryKey(renamed[0]), QStringLiteral("name:b.txt"));
}

// Names in Latin-1 are found on their own bytes: each is its own entry with
// its own key, and clearing one leaves the other.
TEST_F(SharedFileListTest, NamesThatAreNotUtf8AreResolvedAndClearedOnTheirBytes) {
    const QByteArray folder = QFile::encodeName(home);
    // Made with open() because a QString path would be encoded on its way to the file system and
    // could not give the single bytes E9 and E8. O_EXCL makes the call fail if a name already
    // exists, so two successes mean two separate files.
    for (const QByteArray name : {QByteArray("caf\xe9.txt"), QByteArray("caf\xe8.txt")}) {
        const QByteArray path = folder + '/' + name;
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const QString base = fileUrl(home);
    // One escape is in upper case and the other in lower case. Addresses and keys must keep the
    // spelling of the list and not a normalised one.
    const QString e9 = base + QStringLiteral("/caf%E9.txt");
    const QString e8 = base + QStringLiteral("/caf%e8.txt");
    // No such file was made, so this entry stays unresolved.
    const QString gone = base + QStringLiteral("/weg%E0.txt");
    tree.file(QStringLiteral("Heim \u00e4\u00f6/.local/share/recently-used.xbel"),
              xbel({{e9, QString()}, {e8, QString()}, {gone, QString()}}));

    const QList<SystemRecentEntry> docs = SystemRecentLists::readSystemEntries(SystemRecentKind::documents);
    ASSERT_EQ(docs.size(), 3);
    EXPECT_EQ(docs[0].url, e9);
    EXPECT_EQ(docs[1].url, e8);
    EXPECT_EQ(SystemRecentLists::entryKey(docs[0]), QStringLiteral("url:") + e9);
    // Decoded as UTF-8, both names would turn into the same replacement character and so share one
    // key.
    EXPECT_NE(SystemRecentLists::entryKey(docs[0]), SystemRecentLists::entryKey(docs[1]));
    EXPECT_FALSE(docs[2].url.has_value());
    // The address as written is kept even though the target did not resolve.
    EXPECT_EQ(docs[2].address, gone);
    EXPECT_TRUE(docs[2].displayName.startsWith(QStringLiteral("weg")));
    // The two forms serve different ends: the local path keeps byte E0 and can be opened, while
    // the display path shows U+FFFD in its place and can no longer lead back to the file.
    EXPECT_EQ(SharedFileList::localPathOf(gone), QFile::encodeName(home) + "/weg\xe0.txt");
    EXPECT_EQ(SharedFileList::displayPathOf(gone), home + QStringLiteral("/weg\ufffd.txt"));

    SystemRecentLists::removeSystemEntries(SystemRecentKind::documents, {docs[0]});
    const QList<SystemRecentEntry> left = SystemRecentLists::readSystemEntries(SystemRecentKind::documents);
    // Only the first entry went; the one that differs from it in a single byte is still there.
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left[0].url, e8);

    // Addresses that name no local file.
    for (const char* href : {"file://elsewhere/tmp/a", "file:relative", "https://example.org/a", "file:///a%00b", "nonsense"})
        EXPECT_FALSE(SharedFileList::localPathOf(QString::fromLatin1(href)).has_value()) << href;
    // The host "localhost" means this machine, just like an empty one, whereas another host is
    // refused above. %20 decodes to a space.
    EXPECT_EQ(SharedFileList::localPathOf(QStringLiteral("file://localhost/tmp/a%20b")), QByteArray("/tmp/a b"));
}

TEST_F(SharedFileListTest, ALinkedListHasItsTargetRewrittenInsideTheHomeOnly) {
    const QString doc = tree.file(QStringLiteral("Heim \u00e4\u00f6/d.txt"), "x");
    // The same two-entry list is used for both halves of the test, so only the place of the link's
    // target differs.
    const QByteArray data = xbel({{fileUrl(doc), QString()}, {QStringLiteral("smb://nas/share"), QString()}});
    const QString inside = tree.file(QStringLiteral("Heim \u00e4\u00f6/lists/real.xbel"), data);
    tree.folder(QStringLiteral("Heim \u00e4\u00f6/.local/share"));
    // The list file is a link from the start, and its target lies in another folder of the same
    // home.
    ASSERT_EQ(::symlink(QFile::encodeName(inside).constData(), QFile::encodeName(documentsList(home)).constData()), 0);

    const auto entries = SystemRecentLists::readSystemEntries(SystemRecentKind::documents);
    ASSERT_EQ(entries.size(), 2);
    // Takes the server entry and leaves the document, so one of two is left in the target.
    EXPECT_EQ(SystemRecentLists::removeSystemEntries(SystemRecentKind::documents, {entries[1]}).size(), 1);
    struct stat st {};
    // lstat() looks at the link itself. Replacing the list by renaming a new file over it would
    // have turned the link into a plain file.
    ASSERT_EQ(::lstat(QFile::encodeName(documentsList(home)).constData(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Xbel::parse(readAll(inside))->size(), 1);

    // A link that leads out of the home is never written through.
    const QString outside = tree.file(QStringLiteral("au\u00dfen/servers.xbel"), data);
    tree.folder(QStringLiteral("Heim \u00e4\u00f6/.config/gtk-3.0"));
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(serversList(home)).constData()), 0);
    const auto servers = SystemRecentLists::readSystemEntries(SystemRecentKind::servers);
    // Reading through such a link is allowed; only writing is not.
    ASSERT_EQ(servers.size(), 2);
    // An empty result says that no key was removed, which is how the caller learns of the failure.
    EXPECT_TRUE(SystemRecentLists::removeSystemEntries(SystemRecentKind::servers, {servers[1]}).isEmpty());
    EXPECT_EQ(readAll(outside), data);
}

TEST(RecentItemKindTest, DecodesExactlyOneKnownMember) {
    // The error column has three uses: a text is compared, while "" and nullptr both skip the
    // comparison, the first for cases that succeed and the second for a failure whose wording is
    // left open. Unknown members are not counted: "systemServers" beside "other" is one known key,
    // but beside "appSpecific" it makes two.
    const struct {
        const char* json;
        std::optional<RecentItemKind> expected;
        const char* error;
    } cases[] = {
        {"{}", std::nullopt, "Invalid number of keys found, expected one."},
        {R"({"systemServers":{},"appSpecific":{"appId":"x"}})", std::nullopt, "Invalid number of keys found, expected one."},
        {R"({"systemServers":{},"other":1})", RecentItemKind::systemServers(), ""},
        {R"({"appSpecific":{"appId":"com.x"}})", RecentItemKind::appSpecific("com.x"), ""},
        {R"({"appSpecific":{}})", std::nullopt, "No value associated with key \"appId\"."},
        {R"({"systemDocuments":1})", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        QString error;
        const auto kind = RecentItemKind::fromJson(QJsonDocument::fromJson(c.json).object(), &error);
        EXPECT_EQ(kind.has_value(), c.expected.has_value()) << c.json;
        if (kind && c.expected)
            EXPECT_TRUE(*kind == *c.expected) << c.json;
        if (c.error && *c.error)
            EXPECT_EQ(error, QString::fromUtf8(c.error)) << c.json;
    }
    const RecentItemKind app = RecentItemKind::appSpecific(QStringLiteral("com.y"));
    // What toJson() writes has to be read back as the same kind.
    EXPECT_TRUE(*RecentItemKind::fromJson(app.toJson()) == app);
    // The identity has the id in upper case and without braces, unlike the text QUuid gives by
    // itself.
    EXPECT_EQ(RecentLeftNode::app(QUuid("{0f8fad5b-d9cb-469f-a165-70867728950e}")).identity(),
              QStringLiteral("app-0F8FAD5B-D9CB-469F-A165-70867728950E"));
}

TEST_F(SharedFileListTest, AnAddressWithABadOrSlashEscapeNamesNoFile) {
    // Files a loose decoder would reach: "%wd" read as hex gives '}', and an
    // escaped slash would step into a folder.
    tree.file(QStringLiteral("Heim \u00e4\u00f6/pass}"), "x");
    tree.file(QStringLiteral("Heim \u00e4\u00f6/a/b"), "x");
    // This file's name really ends in a percent sign, so the address with a bare "%" at its end
    // fails on its form and not because the file is missing.
    tree.file(QStringLiteral("Heim \u00e4\u00f6/z\u00fcge%"), "x");
    const QString base = fileUrl(home);
    // A percent sign needs two hex digits after it. "%7" is one short, and in "%%7D" the first
    // sign is followed by another, although the rest would decode to "}". One bad escape refuses
    // the whole address, and an escaped slash is refused in either case.
    for (const char* tail : {"/pass%wd", "/pass%7", "/pass%", "/pass%%7D", "/a%2Fb", "/a%2fb", "/z%C3%BCge%"}) {
        const QString href = base + QLatin1String(tail);
        EXPECT_FALSE(SharedFileList::localPathOf(href).has_value()) << tail;
        EXPECT_FALSE(SharedFileList::resolve(href).has_value()) << tail;
    }
    // Well-formed escapes still decode, to bytes.
    EXPECT_EQ(SharedFileList::localPathOf(base + QStringLiteral("/pass%7D")), QFile::encodeName(home) + "/pass}");
    // A percent sign in a name has to be written as %25. The two bytes of "ü" come out as they
    // are.
    EXPECT_EQ(SharedFileList::localPathOf(base + QStringLiteral("/z%C3%BCge%25")), QFile::encodeName(home) + "/z\xc3\xbcge%");
    // A plain slash separates folders as usual; only the escaped one is refused.
    EXPECT_EQ(SharedFileList::localPathOf(base + QStringLiteral("/a/b")), QFile::encodeName(home) + "/a/b");
}

// A file address has no query: "?" is part of the name, as the desktop's
// reader takes it, and "#" makes no file at all (that reader refuses it), so
// neither ever names the shorter file "a" that sits beside them.
TEST_F(SharedFileListTest, QuestionMarksAndHashesStayInTheNameOrNameNoFile) {
    // This is the file a reader would hit by cutting the address at "?" or "#". It exists, so such
    // a mistake would resolve instead of failing quietly.
    tree.file(QStringLiteral("Heim \u00e4\u00f6/a"), "the other file");
    tree.file(QStringLiteral("Heim \u00e4\u00f6/a?b"), "x");
    tree.file(QStringLiteral("Heim \u00e4\u00f6/a#b"), "x");
    tree.file(QStringLiteral("Heim \u00e4\u00f6/a?b#c"), "x");
    const QString base = fileUrl(home);
    const struct {
        QString href;
        const char* name;  // the file in the home it names; nullptr: none
    } cases[] = {
        {base + "/a?b", "a?b"},
        {base + "/a%3Fb", "a?b"},
        {base + "/a%3fb", "a?b"},
        {base + "/a%23b", "a#b"},
        {base + "/a%3Fb%23c", "a?b#c"},
        {base + "/a#b", nullptr},
        {base + "/a?b#c", nullptr},
        {base + "/a#", nullptr},
        {"file://localhost" + base.mid(7) + "/a?b", "a?b"},
        {"file://local#host" + base.mid(7) + "/a", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QByteArray> path = SharedFileList::localPathOf(c.href);
        // The placeholder stands for "no path" on both sides, so one comparison covers both
        // outcomes and a failure prints readable text.
        const QByteArray expected = c.name ? QFile::encodeName(home) + '/' + c.name : QByteArray("(no file)");
        EXPECT_EQ(path.value_or("(no file)").toStdString(), expected.toStdString()) << c.href.toStdString();
        // Each address that names a file names one that is there.
        EXPECT_EQ(SharedFileList::resolve(c.href).has_value(), c.name != nullptr) << c.href.toStdString();
    }
}
