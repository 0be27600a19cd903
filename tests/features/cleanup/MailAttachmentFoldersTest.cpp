/*
 * Checks how mail folders are recognised, resolved and walked, using real files, links and pipes
 * in fixture trees. A path first gives a client and an account, then the candidate folders under a
 * home become roots or a request for access, and the walk turns roots into a sorted list of
 * attachments. Most walks get their file dates from a stub, so results don't depend on the file
 * system. Tests that need true birth times skip where there are none. The candidate folders are
 * used by index, so changing their order changes what many tests mean.
 */
#include "features/cleanup/MailAttachmentFolders.h"
#include "features/cleanup/MailAttachmentsVM.h"

#include "tests/common/TestSupport.h"
#include "tests/features/cleanup/CleanupTestPrinters.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using tw::test::FixtureTree;

QByteArray bytes(const QString& p) { return QFile::encodeName(p); }

// Every file is a fresh copy unless its name says "edited".
MailFileDates freshDates(const QByteArray& path) {
    // The two dates are an hour apart here and 5 seconds apart below, on either side of the
    // 60-second limit tested further down. The whole path is searched, so a folder with this word
    // in its name would affect its files too.
    if (path.contains("edited"))
        return {1000000, 1000000 + 3600000};
    return {1000000, 1000000 + 5000};
}

TEST(MailClients, RawValuesMatchExactly) {
    for (MailClient c : allMailClients)
        EXPECT_EQ(mailClientFromRawValue(rawValue(c)), c);
    // Neither a different case nor a trailing space is forgiven: both give no client rather than a
    // near match.
    EXPECT_EQ(mailClientFromRawValue(QStringLiteral("spark")), std::nullopt);
    EXPECT_EQ(mailClientFromRawValue(QStringLiteral("Apple Mail ")), std::nullopt);
}

TEST(MailFolders, ClientAndAccountFromThePath) {
    const QString h = QStringLiteral("/home/ann/");
    struct Case {
        QString path;
        MailClient client;
        const char* account;
    } cases[] = {
        {h + mailCandidateFolders()[0].relativePath, MailClient::appleMail, "All Accounts"},
        {h + mailCandidateFolders()[1].relativePath, MailClient::appleMail, "All Accounts"},
        {h + mailCandidateFolders()[2].relativePath, MailClient::outlook, "Main Profile"},
        {h + mailCandidateFolders()[3].relativePath, MailClient::spark, "All Accounts"},
        {h + mailCandidateFolders()[4].relativePath, MailClient::spark, "All Accounts"},
        {h + mailCandidateFolders()[5].relativePath, MailClient::thunderbird, "Default"},
        // Outlook only inside its own group container; a picked folder of
        // no known kind counts as Apple Mail.
        {h + "Library/Group Containers/Other.Office/Outlook/Outlook Temp", MailClient::appleMail, "All Accounts"},
        {QStringLiteral("/media/disk/My Attachments"), MailClient::appleMail, "All Accounts"},
    };
    for (const Case& c : cases) {
        const MailFolderClient got = folderClient(c.path);
        EXPECT_EQ(got.client, c.client) << c.path.toStdString();
        EXPECT_EQ(got.accountName, QString::fromLatin1(c.account)) << c.path.toStdString();
    }
}

struct AccessLog {
    QStringList asked;
    QHash<QString, QString> bookmarks;
    QSet<QString> readable;
    std::optional<QString> grant;  // what a request answers with, none = cancelled

    // The callbacks point back to this log, so it must stay in place while they are in use.
    // Changes to its fields take effect even for an access object made earlier.
    MailFolderAccess access() {
        MailFolderAccess a;
        a.resolveBookmark = [this](const QString& p) -> std::optional<QString> {
            if (bookmarks.contains(p))
                return bookmarks.value(p);
            return std::nullopt;
        };
        a.isReadable = [this](const QString& p) { return readable.contains(p); };
        a.requestAccess = [this](const QString& p) {
            // Recorded before the answer is given, so refused requests are listed too, in the
            // order they were made.
            asked << p;
            return DirectoryAccessManager::AccessResult{grant, grant.has_value()};
        };
        return a;
    }
};

TEST(MailFolders, ResolutionOfTheCandidates) {
    FixtureTree home;
    AccessLog log;
    // This desktop's mail programs keep their folders elsewhere: none is read.
    home.file(QStringLiteral(".thunderbird/abc.default-release/ImapMail/a/INBOX"), "mail");
    home.file(QStringLiteral(".local/share/evolution/mail/local/cur/1"), "mail");
    EXPECT_EQ(mailAttachmentRoots(home.root(), log.access()), MailRootStatus::noneFound());
    // When no candidate exists, the user must not be asked for anything.
    EXPECT_TRUE(log.asked.isEmpty());

    // Made out of order on purpose: the requests below follow the order of the candidates, not the
    // order of creation. Candidates 1 and 2 are not made and so are not asked for.
    const QString spark2 = home.folder(mailCandidateFolders()[4].relativePath);
    const QString apple1 = home.folder(mailCandidateFolders()[0].relativePath);
    // A plain file at a candidate's path is still asked for and returned as a root, so resolution
    // looks at existence and not at the kind of entry.
    const QString spark1 = home.file(mailCandidateFolders()[3].relativePath, "a plain file");
    const QString tb = home.folder(mailCandidateFolders()[5].relativePath);
    // Unreadable and refused everywhere.
    EXPECT_EQ(mailAttachmentRoots(home.root(), log.access()), MailRootStatus::needAuthorization());
    EXPECT_EQ(log.asked, (QStringList{apple1, spark1, spark2, tb}));

    // Three folders can now be read directly, while the fourth is reached through its bookmark.
    // The root returned is the bookmark's target and not the candidate's path. No request is
    // granted in this test, so the result can't come from one.
    log.readable = {apple1, spark1, spark2};
    log.bookmarks.insert(tb, QStringLiteral("/elsewhere/Profiles"));
    EXPECT_EQ(mailAttachmentRoots(home.root(), log.access()),
              MailRootStatus::ready({apple1, spark1, spark2, QStringLiteral("/elsewhere/Profiles")}));
}

TEST(MailFolders, UnmodifiedCopiesByDate) {
    FixtureTree t;
    const QString f = t.file(QStringLiteral("copy.pdf"), "pdf");
    // The limit of 60000 ms is inclusive and works in both directions, so a file modified before
    // its creation date can still be a copy. If either date is missing, the file is not treated as
    // one.
    struct Case {
        std::optional<qint64> created, modified;
        bool copy;
    } cases[] = {
        {0, 60000, true}, {0, 61000, false}, {60000, 0, true}, {61000, 0, false},
        {std::nullopt, 0, false}, {0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        const MailFileDatesReader dates = [&](const QByteArray&) { return MailFileDates{c.created, c.modified}; };
        EXPECT_EQ(isUnmodifiedCachedCopy(bytes(f), dates), c.copy)
            << c.created.value_or(-1) << " -> " << c.modified.value_or(-1);
    }
    // Only regular files by lstat: not a folder, a package, a link or a FIFO.
    const MailFileDatesReader same = [](const QByteArray&) { return MailFileDates{0, 0}; };
    // The dates given here are equal, so an entry can be turned down for its kind alone. The link
    // points to a file that would pass, which shows that links aren't followed.
    for (const QString& other : {t.folder(QStringLiteral("folder")), t.folder(QStringLiteral("Viewer.app")),
                                 t.symlink(QStringLiteral("link.pdf"), f), t.fifo(QStringLiteral("pipe.pdf")),
                                 t.path(QStringLiteral("missing.pdf"))})
        EXPECT_FALSE(isUnmodifiedCachedCopy(bytes(other), same)) << other.toStdString();
}

TEST(MailFolders, BirthTimesComeFromStatx) {
    FixtureTree t;
    const QString f = t.file(QStringLiteral("copy.pdf"), "pdf");
    const MailFileDates d = readMailFileDates(bytes(f));
    ASSERT_TRUE(d.modifiedMs.has_value());
    if (!d.createdMs)
        GTEST_SKIP() << "this file system keeps no birth times";
    // A birth time can't be set, so the test moves the modification time relative to it. The
    // access time is left alone, and milliseconds are split into seconds and nanoseconds: 1234567
    // ms becomes 1234 s and 567000000 ns.
    const auto setModified = [&](qint64 ms) {
        const timespec times[2] = {{0, UTIME_OMIT}, {time_t(ms / 1000), long(ms % 1000) * 1000000}};
        ASSERT_EQ(::utimensat(AT_FDCWD, bytes(f).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
    };
    // Exactly 60 seconds after creation still counts as a copy, and one second more does not.
    setModified(*d.createdMs + 60000);
    EXPECT_TRUE(isUnmodifiedCachedCopy(bytes(f), readMailFileDates));
    setModified(*d.createdMs + 61000);
    EXPECT_FALSE(isUnmodifiedCachedCopy(bytes(f), readMailFileDates));
}

// ---- the walk ------------------------------------------------------------------

struct Walk {
    QList<AttachmentItem> found;
    QStringList reported;
};

// Runs a walk with stubbed dates and records each reported path. The default cap repeats the one
// in MailWalkOptions, which a test below checks, so the two have to change together.
Walk walk(const QStringList& folders, QStringList ignore = {}, int cap = 5001) {
    Walk w;
    MailWalkOptions o;
    o.ignoreList = std::move(ignore);
    o.fileDates = freshDates;
    o.entryCap = cap;
    o.progress = [&](const QString& p) { w.reported << p; };
    w.found = scanAttachmentFolders(folders, o);
    return w;
}

QStringList names(const QList<AttachmentItem>& items, const QString& root) {
    QStringList out;
    // Cuts off the root and the slash after it: with a root of /t/r, the path /t/r/p/b.pdf becomes
    // p/b.pdf. This holds only for items that lie under the root.
    for (const AttachmentItem& i : items)
        out << i.path.mid(root.size() + 1);
    return out;
}

TEST(MailWalk, ThunderbirdStoresAreNeverListedAtAnyDepth) {
    FixtureTree h;
    const QString root = h.folder(QStringLiteral("Library/Thunderbird/Profiles"));
    const QString p = QStringLiteral("Library/Thunderbird/Profiles/x1.default/");
    // Just the last two files should be found. The others sit in a store folder or have a store
    // file's name, and spellings such as MAIL, Storage and secmod.DAT show that case doesn't
    // matter.
    for (const char* f : {"Mail/Local Folders/Inbox", "Mail/inv.pdf", "ImapMail/imap.example.org/INBOX", "News/n.pdf",
                          "extensions/addon.pdf", "storage/default/a.pdf", "calendar-data/local.pdf",
                          "gmp-widevinecdm/lib.pdf", "places.sqlite", "places.sqlite-wal", "cookies.sqlite-shm",
                          "prefs.js", "times.json", "x.ini", "Inbox.msf", "abook.mab", "cert9.db", "search.mozlz4",
                          "addon.xpi", "secmod.DAT", "deep/er/Storage/b.pdf", "deep/er/MAIL/c.pdf", "deep/er/user.js",
                          "attachments/offer.pdf", "deep/er/scan.pdf"})
        h.file(p + QString::fromLatin1(f), "x");
    const Walk w = walk({root});
    EXPECT_EQ(names(w.found, root), (QStringList{"x1.default/attachments/offer.pdf", "x1.default/deep/er/scan.pdf"}));
    // Progress may name the profile folder or a PDF, so reporting a store file such as prefs.js
    // would fail here.
    for (const QString& r : w.reported)
        EXPECT_TRUE(r.endsWith(QLatin1String("x1.default")) || r.endsWith(QLatin1String(".pdf"))) << r.toStdString();
    for (const AttachmentItem& i : w.found) {
        EXPECT_EQ(i.client, MailClient::thunderbird);
        EXPECT_EQ(i.accountName, QStringLiteral("Default"));
        // The files hold one byte each, so -1 shows that the walk leaves the size unmeasured.
        EXPECT_EQ(i.size, -1);
    }
    // The same names elsewhere are ordinary attachments.
    const QString apple = h.folder(mailCandidateFolders()[1].relativePath);
    // Both the folder name storage and the ending .json would be skipped in a Thunderbird profile,
    // so the skipping must depend on the client.
    h.file(mailCandidateFolders()[1].relativePath + "/storage/notes.json", "x");
    EXPECT_EQ(names(walk({apple}).found, apple), QStringList{"storage/notes.json"});
}

TEST(MailWalk, TheEntryCapCountsFoldersSkippedAndIgnoredEntries) {
    FixtureTree h;
    const QString root = h.folder(QStringLiteral("Library/Thunderbird/Profiles"));
    const QString p = QStringLiteral("Library/Thunderbird/Profiles/p/");
    // Byte order: "Mail" < "a" < "b" < "c/" < "c/d" < "e".
    h.file(p + "Mail/m.pdf", "x");  // skipped folder: one entry, its file not counted
    h.file(p + "a.pdf", "x");        // ignored: still counts
    h.file(p + "b.pdf", "x");
    h.file(p + "c/d.pdf", "x");      // the folder counts, then its file
    h.file(p + "e.pdf", "x");
    h.file(QStringLiteral("Library/Thunderbird/Profiles/top.pdf"), "x");  // a direct entry is always examined
    const QStringList ignore{root + "/p/a.pdf"};
    // Inside p the count runs Mail 1, a.pdf 2, b.pdf 3, c 4, d.pdf 5, e.pdf 6. A cap of 4 is used
    // up by the folder c, before its file. A cap of 5 lets d.pdf in and still leaves out e.pdf.
    EXPECT_EQ(names(walk({root}, ignore, 4).found, root), (QStringList{"p/b.pdf", "top.pdf"}));
    EXPECT_EQ(names(walk({root}, ignore, 5).found, root), (QStringList{"p/b.pdf", "p/c/d.pdf", "top.pdf"}));
    EXPECT_EQ(MailWalkOptions().entryCap, 5001);
}

TEST(MailWalk, TheDefaultCapIsFiveThousandAndOneEntries) {
    FixtureTree h;
    const QString root = h.folder(QStringLiteral("Library/Mail/Downloads"));
    const QString dir = h.folder(QStringLiteral("Library/Mail/Downloads/big"));
    // Numbers are padded to five digits, so byte order is also number order and the last file
    // found can be predicted. The QFile is a temporary that closes after each round, so open files
    // don't pile up.
    for (int i = 0; i < 5002; ++i)
        QFile(dir + QStringLiteral("/f%1.pdf").arg(i, 5, 10, QLatin1Char('0'))).open(QIODevice::WriteOnly);
    const Walk w = walk({root});
    // One file more than the cap exists. Numbering starts at 0, so the 5001st is f05000.pdf and
    // f05001.pdf is left out.
    EXPECT_EQ(w.found.size(), 5001);
    EXPECT_EQ(w.found.last().displayName, QStringLiteral("f05000.pdf"));
}

TEST(MailWalk, OnlyTextNamedVisibleRegularFilesOfRealFoldersAreFound) {
    FixtureTree h;
    const QString root = h.folder(mailCandidateFolders()[1].relativePath);
    const QString rel = mailCandidateFolders()[1].relativePath + "/";
    // The name mixes combining accents with a ready-made one, so any normalising of the text on
    // the way would change it and fail the comparison below.
    h.file(rel + "Re\u0301sume\u0301 caf\u00e9.pdf", "x");
    // The stub dates this file an hour after its creation, so it is dropped as modified although
    // its name and kind are fine.
    h.file(rel + "edited.docx", "x");
    h.file(rel + ".hidden.pdf", "x");
    h.file(rel + ".cache/inner.pdf", "x");
    // Opening a pipe for reading can block until something writes to it, so a walk that opened
    // entries without checking their kind could hang here.
    h.fifo(rel + "pipe.pdf");
    // Can be reached from the root through two links, one to the file and one to its folder. Its
    // name must turn up neither in the results nor in the progress reports.
    const QString outside = h.file(QStringLiteral("outside/secret.pdf"), "x");
    h.symlink(rel + "link.pdf", outside);
    h.symlink(rel + "linked folder", h.path(QStringLiteral("outside")));
    // The byte 0xff can't occur in UTF-8, so this name has no faithful text form. The file is made
    // with the system call because the fixture's functions take text.
    const QByteArray bad = bytes(root) + "/bad-\xff-name.pdf";
    ::close(::open(bad.constData(), O_CREAT | O_WRONLY, 0644));
    const Walk w = walk({root});
    EXPECT_EQ(names(w.found, root), QStringList{"Re\u0301sume\u0301 caf\u00e9.pdf"});
    for (const QString& r : w.reported)
        EXPECT_FALSE(r.contains(QLatin1String("hidden")) || r.contains(QLatin1String("inner")) ||
                     r.contains(QLatin1String("secret")));

    // A candidate folder that is a link is passed over.
    const QString linked = h.symlink(QStringLiteral("Library/Containers/com.apple.mail/Data/Library/Mail Downloads"),
                                     root);
    // The link leads to a folder in which the walk above found a file, so the empty result is due
    // to the link itself.
    EXPECT_TRUE(walk({linked}).found.isEmpty());
}

TEST(MailWalk, IgnoredTopLevelEntriesAreNeitherReportedNorWalked) {
    FixtureTree h;
    const QString root = h.folder(mailCandidateFolders()[2].relativePath);
    const QString rel = mailCandidateFolders()[2].relativePath + "/";
    h.file(rel + "skip/a.pdf", "x");
    h.file(rel + "keep/b.pdf", "x");
    // The ignore list names the folder, not the file in it, and that is enough to leave out
    // everything below it.
    const Walk w = walk({root}, {root + "/skip"});
    EXPECT_EQ(names(w.found, root), QStringList{"keep/b.pdf"});
    EXPECT_FALSE(w.reported.join(QLatin1Char('|')).contains(QLatin1String("skip")));
}

TEST(MailWalk, ResultsComeInClientThenPathOrder) {
    FixtureTree h;
    QStringList roots;
    // The roots are handed over from Thunderbird back to Apple Mail, and z.pdf is made before
    // a/b.pdf. The expected order can therefore come only from sorting by client and then by path.
    for (int i : {5, 3, 2, 0}) {
        roots << h.folder(mailCandidateFolders()[i].relativePath);
        h.file(mailCandidateFolders()[i].relativePath + "/z.pdf", "x");
        h.file(mailCandidateFolders()[i].relativePath + "/a/b.pdf", "x");
    }
    QStringList clients;
    for (const AttachmentItem& i : walk(roots).found)
        clients << rawValue(i.client) + ":" + i.displayName;
    EXPECT_EQ(clients, (QStringList{"Apple Mail:b.pdf", "Apple Mail:z.pdf", "Microsoft Outlook:b.pdf",
                                    "Microsoft Outlook:z.pdf", "Spark:b.pdf", "Spark:z.pdf", "Thunderbird:b.pdf",
                                    "Thunderbird:z.pdf"}));
}

TEST(MailWalk, ACancelledWalkStopsAtTheNextEntryAndGivesNothing) {
    FixtureTree h;
    const QString root = h.folder(mailCandidateFolders()[1].relativePath);
    for (const char* f : {"a.pdf", "b.pdf", "sub/c.pdf", "sub/d.pdf", "sub/e.pdf", "z.pdf"})
        h.file(mailCandidateFolders()[1].relativePath + "/" + f, "x");
    struct Case {
        int cancelAfter;  // reported entries before the cancel; 0: cancelled before the walk
        int reported;
    } cases[] = {{0, 0}, {1, 1}, {3, 3}, {5, 5}};
    for (const Case& c : cases) {
        MailWalkOptions o;
        o.fileDates = freshDates;
        // Cancelled before the walk starts, so not even the first entry may be reported.
        if (c.cancelAfter == 0)
            o.cancel.cancel();
        int reported = 0;
        // Cancels from inside the callback. The count then has to stop at exactly that number,
        // which means the walk looks at the token before it reports another entry.
        o.progress = [&](const QString&) {
            if (++reported == c.cancelAfter)
                o.cancel.cancel();
        };
        // Copies found before the cancel are dropped, so a caller can't mistake a partial list for
        // a full one.
        EXPECT_TRUE(scanAttachmentFolders({root}, o).isEmpty()) << c.cancelAfter;
        EXPECT_EQ(reported, c.reported) << c.cancelAfter;
    }
    // The same tree gives six files without a cancel, which shows that the empty results above are
    // not caused by the fixture.
    EXPECT_EQ(walk({root}).found.size(), 6);
}

TEST(MailWalk, CopiesDeeperThanTheLongestPathAreListed) {
    FixtureTree h;
    const QString root = h.folder(mailCandidateFolders()[1].relativePath);
    h.file(mailCandidateFolders()[1].relativePath + "/top.pdf", "x");
    // 24 folders of 200-byte names: the bottom's path is longer than PATH_MAX,
    // while the walk's depth limit is far away.
    const tw::test::DeepChain chain(root, 24, "deep.pdf", "x", QByteArray(200, 'n'));
    ASSERT_GT(chain.bottom().size(), PATH_MAX);
    QStringList found;
    for (const AttachmentItem& i : walk({root}).found)
        found << i.displayName;
    EXPECT_EQ(found, (QStringList{"deep.pdf", "top.pdf"}));
    // The deep file comes first because its folder names begin with n, which sorts before top.pdf.
    // Its path must be complete, even though it is too long to be opened in one go.
    EXPECT_EQ(walk({root}).found.first().path, QFile::decodeName(chain.bottom() + "/deep.pdf"));

    // The dates themselves, read where the file system keeps birth times.
    const MailFileDates d = readMailFileDates(bytes(root + "/top.pdf"));
    // Skips as well when a file just made doesn't pass as an unmodified copy, since the walk below
    // would then find nothing for reasons of its dates.
    if (!d.createdMs || !isUnmodifiedCachedCopy(bytes(root + "/top.pdf"), readMailFileDates))
        GTEST_SKIP() << "this file system keeps no birth times";
    // No date reader is set this time, so the walk falls back on its own and has to read the dates
    // of the deep file too.
    MailWalkOptions o;
    found.clear();
    for (const AttachmentItem& i : scanAttachmentFolders({root}, o))
        found << i.displayName;
    EXPECT_EQ(found, (QStringList{"deep.pdf", "top.pdf"}));
}

}  // namespace
