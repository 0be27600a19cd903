// Where a download came from: the agent rules and tables, the quarantine
// record, Chrome's profile names, and the profile lookup through download
// histories read from a private copy (locked, hot-journalled, capped,
// hostile profile names, leftovers).
#include "features/downloads/ChromeHistory.h"
#include "features/downloads/DownloadSource.h"
#include "platform/MainThread.h"
#include "platform/PathResolver.h"
#include "tests/common/TestSupport.h"
#include "tests/features/downloads/DownloadsFixtures.h"
#include "tests/ui/KitTestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

using namespace tw::test::downloads;
using tw::test::FixtureTree;
using K = DownloadSource::Kind;

// Hashes the whole content, so two digests taken around a read show whether a browser's database
// or journal changed by even one byte.
QByteArray digest(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// The path "/nowhere" and the null profiler leave the agent text as the only input. That is why a
// Chrome agent yields chrome() without a profile here, while the profiler tests further down get a
// profile folder with it.
TEST(DownloadSource, AgentRulesInOrder) {
    struct Case {
        // nullopt means that there is no agent at all. The blank " \n" case must end the same way,
        // so text that trims to nothing counts as no agent.
        std::optional<QString> agent;
        DownloadSource source;
        QString display;
    };
    const QString airDrop = QStringLiteral("AirDrop & Sharing");
    // The near misses fix how each rule matches. "sharingd" must be the whole name, in any case,
    // so "sharingd2" stays an ordinary app. The browser and messenger tables match a part of the
    // name: "Archive Utility" contains "Arc" and "Timeline" contains "line", which meets LINE
    // without regard to case. "Chromium" is not taken for Chrome, and a name that no rule knows is
    // shown as it stands.
    const QList<Case> cases{
        {std::nullopt, DownloadSource::unknown(), "Unknown"},
        {QStringLiteral(" \n"), DownloadSource::unknown(), "Unknown"},
        {QStringLiteral("  Google Chrome \n"), DownloadSource::chrome(), "Chrome"},
        {QStringLiteral("Safari"), DownloadSource::safari(), "Safari"},
        {QStringLiteral("Slack"), DownloadSource::slack(), "Slack"},
        {QStringLiteral("sharingd"), DownloadSource::otherApp(airDrop), airDrop},
        {QStringLiteral("SharingD"), DownloadSource::otherApp(airDrop), airDrop},
        {QStringLiteral("sharingd2"), DownloadSource::otherApp("sharingd2"), "sharingd2"},
        {QStringLiteral("Chromium"), DownloadSource::otherApp("Chromium"), "Chromium"},
        {QStringLiteral("Microsoft Teams"), DownloadSource::messenger("Microsoft Teams"), "Microsoft Teams"},
        {QStringLiteral("Microsoft Edge"), DownloadSource::browser("Microsoft Edge"), "Microsoft Edge"},
        {QStringLiteral("Archive Utility"), DownloadSource::browser("Arc"), "Arc"},
        {QStringLiteral("Timeline"), DownloadSource::messenger("LINE"), "LINE"},
        {QStringLiteral("Firefox"), DownloadSource::browser("Firefox"), "Firefox"},
        {QStringLiteral("Transmission"), DownloadSource::otherApp("Transmission"), "Transmission"},
    };
    for (const Case& c : cases) {
        const DetectedSource d = downloadSourceForAgent(c.agent, "/nowhere", nullptr);
        EXPECT_EQ(d.source, c.source) << c.agent.value_or("<none>").toStdString();
        EXPECT_EQ(d.display, c.display) << c.agent.value_or("<none>").toStdString();
    }
    // A Chrome value without a profile and one with "Default" differ.
    EXPECT_NE(DownloadSource::chrome(), DownloadSource::chrome(QStringLiteral("Default")));
}

// A record is text split at semicolons, and the agent is its third field. "0083;5f8e1a2b;Google
// Chrome;ID" gives "Google Chrome", while "0083;5f8e1a2b" ends before a third field and so gives
// no agent.
TEST(DownloadSource, QuarantineRecordFields) {
    FixtureTree tree;
    if (!userAttributesWork(tree.root()))
        GTEST_SKIP() << "no user extended attributes here";
    const QString three = tree.file("three.zip"), two = tree.file("two.zip"), binary = tree.file("binary.zip"),
                  none = tree.file("none.zip");
    ASSERT_TRUE(setQuarantine(three, "0083;5f8e1a2b;Google Chrome;ID"));
    ASSERT_TRUE(setQuarantine(two, "0083;5f8e1a2b"));
    // The third field holds \xff\xfe, which is not valid UTF-8. The expected answer is no agent,
    // not a name with replacement characters in it.
    ASSERT_TRUE(setQuarantine(binary, QByteArray("0083;x;\xff\xfe;id")));
    EXPECT_EQ(quarantineAgentName(QFile::encodeName(three)), QStringLiteral("Google Chrome"));
    EXPECT_EQ(quarantineAgentName(QFile::encodeName(two)), std::nullopt);
    EXPECT_EQ(quarantineAgentName(QFile::encodeName(binary)), std::nullopt);
    EXPECT_EQ(quarantineAgentName(QFile::encodeName(none)), std::nullopt);
    // With no agent to go by, downloadSource still returns text that can be shown, so callers need
    // no special case for a short record.
    EXPECT_EQ(downloadSource(QFile::encodeName(two), nullptr).display, QStringLiteral("Unknown"));
    // A record longer than the first read's buffer is read in full (where
    // the file system stores one that long).
    const QString longer = tree.file("longer.zip");
    // The agent stands before the 3000 filler bytes, so the answer is right only if an oversized
    // record leads to a further read and not to "no record".
    if (setQuarantine(longer, "0083;5f8e1a2b;Slack;" + QByteArray(3000, 'x')))
        EXPECT_EQ(downloadSource(QFile::encodeName(longer), nullptr).source, DownloadSource::slack());
    // A link is an item of its own: it never shows where its target came from.
    tree.symlink(QStringLiteral("link.zip"), three);
    EXPECT_EQ(quarantineAgentName(QFile::encodeName(tree.path(QStringLiteral("link.zip")))), std::nullopt);
}

// The agents a thread met are kept as text: more agents than it keeps, met
// in turn, each still reads as its own record says.
TEST(DownloadSource, ManyAgentsInTurnReadAsTheirRecordsSay) {
    FixtureTree tree;
    if (!userAttributesWork(tree.root()))
        GTEST_SKIP() << "no user extended attributes here";
    struct Case {
        QByteArray record;
        std::optional<QString> agent;
    };
    // An empty third field gives an empty agent, which is not the same as nullopt. "Slac" and
    // "Slack" share a prefix, so telling agents apart needs their full length. UTF-8 is checked
    // over the whole record: "Agent;i\xff" loses its agent although the agent field itself is
    // plain ASCII.
    QList<Case> cases{{"0083;5f8e1a2b;Slack", QStringLiteral("Slack")},  // no field after it
                      {"0083;5f8e1a2b;;id", QString()},
                      {"0083;1;Slac;id", QStringLiteral("Slac")},
                      {"0083;5f8e1a2b;Agent \xc3\xa9;id", QStringLiteral("Agent \u00e9")},
                      {"0083;5f8e1a2b;Agent;id \xc3\xa9", QStringLiteral("Agent")},  // not ASCII past the field
                      {"0083;5f8e1a2b;Agent;i\xff", std::nullopt},
                      {"0083;x;Slack;", QStringLiteral("Slack")}};
    // These twelve bring the list to 19 records. "Agent 1", "Agent 10" and "Agent 11" again differ
    // only in how far they go on.
    for (int i = 0; i < 12; ++i)
        cases.append({"0083;5f8e1a2b;Agent " + QByteArray::number(i) + ";id", QStringLiteral("Agent %1").arg(i)});
    QList<QByteArray> paths;
    for (const Case& c : std::as_const(cases)) {
        // The size is taken before the append, so the files are f0.zip, f1.zip and so on, and
        // paths[i] always belongs to cases[i]. The loops below rely on that pairing.
        paths << QFile::encodeName(tree.file(QStringLiteral("f%1.zip").arg(paths.size())));
        ASSERT_TRUE(setQuarantine(QFile::decodeName(paths.last()), c.record));
    }
    // From the second round on, each agent comes back after the others were met in between. An
    // entry that was replaced meanwhile must be worked out again, not answered with whatever took
    // its place.
    for (int round = 0; round < 3; ++round)
        for (qsizetype i = 0; i < cases.size(); ++i) {
            EXPECT_EQ(quarantineAgentName(paths[i]), cases[i].agent) << cases[i].record.constData();
            const DetectedSource detected = downloadSource(paths[i], nullptr);
            // The right side applies the agent rules to the expected text directly. Equality shows
            // that the answer reached through the record belongs to this agent and not to a
            // neighbour in the list.
            EXPECT_EQ(detected, downloadSourceForAgent(cases[i].agent, paths[i], nullptr)) << cases[i].record.constData();
        }
}

// Each path is first read plainly to get a reference answer, then again under a scope object that
// changes how the record is reached. The answers must not depend on the route, whether the name is
// Korean, holds a line break or is not valid UTF-8, and whether the record is long, missing or
// behind a link.
TEST(DownloadSource, RecordsReadThroughTheOpenFolderEqualThoseReadByPath) {
    FixtureTree tree;
    if (!userAttributesWork(tree.root()))
        GTEST_SKIP() << "no user extended attributes here";
    const QString hangul = tree.file(QStringLiteral("자료 1.zip")), newline = tree.file(QStringLiteral("line\nbreak.txt")),
                  longer = tree.file(QStringLiteral("longer.dmg")), origin = tree.file(QStringLiteral("origin.iso")),
                  none = tree.file(QStringLiteral("none.txt"));
    ASSERT_TRUE(setQuarantine(hangul, "0083;5f8e1a2b;Slack;ID"));
    ASSERT_TRUE(setQuarantine(newline, "0083;5f8e1a2b;Microsoft Teams;ID"));
    // The result is not asserted, because a file system may refuse a record of this length. The
    // file then has no record, and the routes compared below must still agree on that.
    setQuarantine(longer, "0083;5f8e1a2b;Firefox;" + QByteArray(3000, 'x'));
    ASSERT_EQ(::setxattr(QFile::encodeName(origin).constData(), kOriginUrlAttribute, "https://example.org/a", 21, 0), 0);
    // The byte \xff makes this name invalid UTF-8, so a QString could not carry it unchanged. The
    // path stays a QByteArray, and the file is made and marked with system calls.
    const QByteArray bad = QFile::encodeName(tree.root()) + "/bad\xff.zip";
    ::close(::open(bad.constData(), O_CREAT | O_WRONLY, 0644));
    // 16 is the exact length of "0083;1;Safari;ID", and one of the buffer sizes tried below is 16
    // as well. For this record that buffer is just large enough.
    ASSERT_EQ(::setxattr(bad.constData(), kQuarantineAttribute, "0083;1;Safari;ID", 16, 0), 0);
    const QString link = tree.symlink(QStringLiteral("link.zip"), hangul);

    QList<QByteArray> paths{bad};
    for (const QString& p : {hangul, newline, longer, origin, none, link})
        paths << QFile::encodeName(p);
    // The descriptor must stay open as long as any scope below refers to it, so it is closed only
    // at the very end, after the last scope has gone.
    const int folder = ::open(QFile::encodeName(tree.root()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    for (const QByteArray& path : paths) {
        // Both reference answers have to be taken before the scope object exists. Taken after it,
        // they would come by the route under test and the comparison would prove nothing.
        const DetectedSource byPath = downloadSource(path, nullptr);
        const std::optional<QString> agent = quarantineAgentName(path);
        // The object works by its lifetime alone: until the end of this pass, reads of this path
        // may go through the open folder. The calls below are the same as those above and do not
        // mention it.
        const ListedInFolder listed(path, folder);
        EXPECT_EQ(downloadSource(path, nullptr), byPath) << path.toStdString();
        EXPECT_EQ(quarantineAgentName(path), agent) << path.toStdString();
    }
    // A record read ahead answers every read of it as the kernel does: the
    // sources found, and each raw answer (size, value, too small a buffer,
    // a record too large for the first read, none at all).
    for (const QByteArray& path : paths) {
        // No scope is alive at this point, so this answer and the raw answers collected below come
        // from the file itself.
        const DetectedSource byPath = downloadSource(path, nullptr);
        struct Raw {
            ssize_t got;
            int error;
            QByteArray value;
        };
        // Makes one raw read and keeps what a caller could observe. Size 0 passes a null buffer
        // and asks only for the length. errno is cleared first and kept only for a failed read,
        // since a success gives it no meaning.
        auto raw = [&path](std::size_t size) {
            QByteArray value(qsizetype(size), '\0');
            errno = 0;
            const ssize_t got = readOriginAttribute(path, kQuarantineAttribute, size ? value.data() : nullptr, size);
            const int error = got < 0 ? errno : 0;
            // The factor (size > 0) is needed because a length query returns the record's length
            // without writing a byte. For a 16-byte record, size 0 gives got = 16 while value is
            // empty, so first(16) would ask for more than there is. A failed read, with got = -1,
            // is raised to 0 for the same reason.
            return Raw{got, error, value.first(std::max<qsizetype>(got, 0) * (size > 0))};
        };
        std::vector<Raw> kernel;
        // Size 0 asks for the length, and 1 is too small for the records set here. 16 fits the
        // Safari record exactly, kOriginReadBytes is the buffer of the first read, and 4096 holds
        // even the Firefox record of 22 + 3000 = 3022 bytes.
        for (const std::size_t size : {0, 1, 16, int(kOriginReadBytes), 4096})
            kernel.push_back(raw(size));
        char value[kOriginReadBytes];
        // The folder is already open, so only the last part of the path is passed: "/a/b.zip"
        // gives "b.zip". Adding 1 to the position of the last slash skips the slash itself.
        const std::optional<OriginRead> ahead =
            readOriginAttributeAt(folder, path.constData() + path.lastIndexOf('/') + 1, kQuarantineAttribute, value);
        if (!ahead)
            continue;  // no reading relative to a folder on this system
        // From here to the end of the pass, the result in ahead and the bytes in value answer
        // reads of this attribute on this path. A failed read is a result too, so a file without a
        // record must still report the same error.
        const OriginReadAhead scope(path, kQuarantineAttribute, *ahead, value);
        EXPECT_EQ(downloadSource(path, nullptr), byPath) << path.toStdString();
        std::size_t at = 0;
        // The sizes must be the same and in the same order as in the loop that filled kernel,
        // because at pairs the answers by position only.
        for (const std::size_t size : {0, 1, 16, int(kOriginReadBytes), 4096}) {
            const Raw got = raw(size), want = kernel[at++];
            EXPECT_TRUE(got.got == want.got && got.error == want.error && got.value == want.value)
                << path.toStdString() << " " << size << ": " << got.got << "/" << got.error << " against "
                << want.got << "/" << want.error;
        }
        // Another path's record is not this one's.
        EXPECT_EQ(downloadSource(QFile::encodeName(hangul), nullptr).source, DownloadSource::slack());
    }
    // What each one found, so equal answers are not equal for want of any.
    EXPECT_EQ(downloadSource(bad, nullptr).source, DownloadSource::safari());
    EXPECT_EQ(downloadSource(QFile::encodeName(newline), nullptr).display, QStringLiteral("Microsoft Teams"));
    // An origin address proves a download from the web but names no browser, so the generic "Web
    // Browser" stands in.
    EXPECT_EQ(downloadSource(QFile::encodeName(origin), nullptr).display, QStringLiteral("Web Browser"));
    EXPECT_EQ(downloadSource(QFile::encodeName(link), nullptr).source, DownloadSource::unknown());
    {
        // A scope for another path leaves this one to its own path.
        const QByteArray other = QFile::encodeName(tree.path(QStringLiteral("elsewhere.zip")));
        const ListedInFolder listed(other, folder);
        EXPECT_EQ(downloadSource(QFile::encodeName(hangul), nullptr).source, DownloadSource::slack());
    }
    ::close(folder);
}

TEST(DownloadSource, DesktopOriginAttributesWithoutAQuarantineRecord) {
    FixtureTree tree;
    if (!userAttributesWork(tree.root()))
        GTEST_SKIP() << "no user extended attributes here";
    // The two possible answers for a file without a quarantine record when no profiler is given: a
    // web origin makes it a browser download of no particular browser, and anything else leaves it
    // unknown.
    const DetectedSource web{DownloadSource::browser(QStringLiteral("Web Browser")), QStringLiteral("Web Browser")};
    const DetectedSource unknown{DownloadSource::unknown(), QStringLiteral("Unknown")};
    struct Case {
        const char* name;
        const char* attribute;
        QByteArray value;
        DetectedSource expected;
    };
    const QList<Case> cases{
        {"origine é.zip", kOriginUrlAttribute, "https://example.org/f%C3%A9.zip", web},
        {"referrer.zip", kReferrerUrlAttribute, "http://example.org/page", web},
        {"ftp.iso", kOriginUrlAttribute, "FTP://mirror.example.org/x.iso", web},
        {"file.txt", kOriginUrlAttribute, "file:///etc/passwd", unknown},
        {"script.txt", kOriginUrlAttribute, "javascript:alert(1)", unknown},
        {"bare.txt", kOriginUrlAttribute, "https://", unknown},
        {"binary.txt", kOriginUrlAttribute, QByteArray("https://example.org/\xff\xfe"), unknown},
        {"newline.txt", kOriginUrlAttribute, "https://example.org/a\nb", unknown},
        {"nul.txt", kOriginUrlAttribute, QByteArray("https://example.org/a\0b", 23), unknown},
        {"empty.txt", kOriginUrlAttribute, "", unknown},
    };
    for (const Case& c : cases) {
        const QString file = tree.file(QString::fromUtf8(c.name));
        ASSERT_TRUE(setAttribute(file, c.attribute, c.value)) << c.name;
        EXPECT_EQ(downloadSource(QFile::encodeName(file), nullptr), c.expected) << c.name;
    }
    // The address is returned as stored. "%C3%A9" is not decoded into "é", although the file's own
    // name holds that letter.
    EXPECT_EQ(desktopOriginUrl(QFile::encodeName(tree.path(QStringLiteral("origine é.zip"))), kOriginUrlAttribute),
              QStringLiteral("https://example.org/f%C3%A9.zip"));

    // A value over the cap is not read (where the file system stores one that long).
    const QString huge = tree.file(QStringLiteral("huge.zip"));
    if (setAttribute(huge, kOriginUrlAttribute, "https://example.org/" + QByteArray(kOriginUrlMaxBytes, 'a')))
        EXPECT_EQ(downloadSource(QFile::encodeName(huge), nullptr), unknown);

    // A quarantine record decides alone, even one without a usable agent.
    const QString slack = tree.file(QStringLiteral("slack.zip")), bad = tree.file(QStringLiteral("two-fields.zip"));
    // Both files get a valid web origin first. Without the records added next, both would read as
    // "Web Browser".
    for (const QString& f : {slack, bad})
        ASSERT_TRUE(setAttribute(f, kOriginUrlAttribute, "https://example.org/x"));
    ASSERT_TRUE(setAgent(slack, "Slack"));
    ASSERT_TRUE(setQuarantine(bad, "0083;5f8e1a2b"));
    EXPECT_EQ(downloadSource(QFile::encodeName(slack), nullptr).source, DownloadSource::slack());
    EXPECT_EQ(downloadSource(QFile::encodeName(bad), nullptr), unknown);

    // A link never tells where its target came from.
    const QString link = tree.symlink(QStringLiteral("link.zip"), tree.path(QStringLiteral("origine é.zip")));
    EXPECT_EQ(downloadSource(QFile::encodeName(link), nullptr), unknown);
}

TEST(ChromeProfiles, LocalStateShapes) {
    struct Case {
        QByteArray json;  // empty: no file
        QHash<QString, QString> names;
        QString defaultDir;
    };
    // Any break in the chain from the file to "info_cache" leaves no names, and the default folder
    // is then "Default". An entry counts only if it is an object whose "name" is a non-empty
    // string, so of Profiles 3 to 6 only Profile 3 stays and becomes the default. With "Profile 2"
    // listed before "Profile 1" the default is "Profile 1": the order in the file does not matter.
    const QList<Case> cases{
        {"", {}, "Default"},
        {"not json", {}, "Default"},
        {"[1,2]", {}, "Default"},
        {R"({"profile": []})", {}, "Default"},
        {R"({"profile": {"info_cache": "x"}})", {}, "Default"},
        {R"({"profile": {"info_cache": {"Profile 3": {"name": "Home"}, "Profile 4": {"name": ""},
            "Profile 5": {"name": 7}, "Profile 6": 1}}})",
         {{"Profile 3", "Home"}},
         "Profile 3"},
        {R"({"profile": {"info_cache": {"Profile 2": {"name": "Work"}, "Profile 1": {"name": "Me"}}}})",
         {{"Profile 2", "Work"}, {"Profile 1", "Me"}},
         "Profile 1"},
        {R"({"profile": {"info_cache": {"Profile 1": {"name": "Me"}, "Default": {"name": "Person 1"}}}})",
         {{"Profile 1", "Me"}, {"Default", "Person 1"}},
         "Default"},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh home, so the Local State of one case cannot answer for the next,
        // above all for the case that writes no file.
        FixtureTree home;
        if (!c.json.isEmpty())
            home.file(QStringLiteral("Library/Application Support/Google/Chrome/Local State"), c.json);
        const ChromeProfiles p = ChromeProfiles::load(home.root());
        // The root is filled in even when there is no Local State, because "Default" can have a
        // history without it.
        EXPECT_EQ(p.root, home.root() + QStringLiteral("/Library/Application Support/Google/Chrome"));
        EXPECT_EQ(p.namesByDir, c.names) << c.json.constData();
        EXPECT_EQ(p.defaultProfileDir(), c.defaultDir) << c.json.constData();
    }
}

TEST(ChromeProfiles, HostileFolderNamesBuildNoPath) {
    ChromeProfiles p;
    p.root = QStringLiteral("/home/u/Library/Application Support/Google/Chrome");
    // A profile name comes from a file and is joined into a path, so it must be exactly one
    // ordinary folder name. ".." would lead to the History beside the Chrome folder, a slash would
    // reach further folders, and a zero byte would end the path early in a system call.
    for (const QString& bad : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../../etc"),
                               QStringLiteral("a/b"), QStringLiteral("x") + QChar(0) + QStringLiteral("y")})
        EXPECT_EQ(p.historyFile(bad), std::nullopt) << bad.toStdString();
    EXPECT_EQ(p.historyFile(QStringLiteral("Profile 2")),
              QByteArray("/home/u/Library/Application Support/Google/Chrome/Profile 2/History"));
    // Such a profile still has its name.
    p.namesByDir.insert(QStringLiteral(".."), QStringLiteral("Odd"));
    EXPECT_EQ(p.displayName(QStringLiteral("..")), QStringLiteral("Odd"));
}

// A throwaway home laid out as Chrome's is on macOS, with a separate place for the private copies.
// localState and history fill it, and they have to run before ChromeProfiles::load and the
// profiler read it.
struct ChromeHome {
    FixtureTree home;
    QString copies;
    QString chrome() const { return home.root() + QStringLiteral("/Library/Application Support/Google/Chrome"); }
    ChromeHome() { copies = home.folder(QStringLiteral("copies")); }
    HistoryReadOptions options() const {
        HistoryReadOptions o;
        // Only "copies" exists beforehand. The "private" folder inside it has to be made by the
        // code that reads a history, which lets a test check the mode it was given.
        o.copyFolder = QFile::encodeName(copies + QStringLiteral("/private"));
        return o;
    }
    void localState(const QByteArray& json) {
        home.file(QStringLiteral("Library/Application Support/Google/Chrome/Local State"), json);
    }
    void history(const QString& dir, const QList<QByteArray>& targets) {
        home.folder(QStringLiteral("Library/Application Support/Google/Chrome/") + dir);
        // The profile folder must exist before the database can be made in it. The targets become
        // rows in the order given, and the tests of row order and row count rely on that.
        makeHistory(chrome() + QLatin1Char('/') + dir + QStringLiteral("/History"), targets);
    }
    QStringList leftInCopies() const {
        // QDir::System adds what a plain listing leaves out, such as broken links and pipes, so
        // these count as leftovers too. A folder that was never made also lists as empty.
        return QDir(copies + QStringLiteral("/private")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    }
};

TEST(ChromeDownloadProfiler, ProfilesFromHistoriesAndFallbacks) {
    ChromeHome h;
    const QString file = h.home.file(QStringLiteral("Downloads/report.pdf"));
    const QString other = h.home.file(QStringLiteral("Downloads/other.pdf"));
    const QString tilde = h.home.file(QStringLiteral("Downloads/Sub dir/tilde é.zip"));
    h.localState(R"({"profile": {"info_cache": {"Profile 2": {"name": "Work"}, "Profile 3": {"name": "Home"}}}})");
    // The rows cover an absolute path, one that starts with "~", a blank one and one whose file
    // does not exist. The last two must not disturb the lookups of the others.
    h.history(QStringLiteral("Profile 2"), {QFile::encodeName(file), "~/Downloads/Sub dir/tilde \xc3\xa9.zip", "  ",
                                           "/gone/file.zip"});
    ChromeDownloadProfiler profiler(ChromeProfiles::load(h.home.root()), h.home.root(), h.options());
    // Building the profiler reads no history. That waits for the first lookup that needs a
    // profile, so a folder without Chrome downloads costs nothing.
    EXPECT_FALSE(profiler.mappingBuilt());

    const DetectedSource listed = downloadSourceForAgent(QStringLiteral("Google Chrome"), QFile::encodeName(file), &profiler);
    EXPECT_EQ(listed.source, DownloadSource::chrome(QStringLiteral("Profile 2")));
    EXPECT_EQ(listed.display, QStringLiteral("Chrome \u2013 Work"));
    // Local State names two profiles, but "Profile 3" has no History file. Only a history that was
    // really read is counted.
    EXPECT_EQ(profiler.historiesRead(), 1);
    // A "~" line meets the file under the home, also when reached through "..".
    EXPECT_EQ(profiler.profileDir(QFile::encodeName(tilde)), QStringLiteral("Profile 2"));
    EXPECT_EQ(profiler.profileDir(QFile::encodeName(h.home.root() + "/Downloads/Sub dir/../Sub dir/tilde é.zip")),
              QStringLiteral("Profile 2"));
    // In no history: the default folder, which is the smallest known one here.
    const DetectedSource unlisted = downloadSourceForAgent(QStringLiteral("Google Chrome"), QFile::encodeName(other), &profiler);
    EXPECT_EQ(unlisted.source, DownloadSource::chrome(QStringLiteral("Profile 2")));
    EXPECT_TRUE(h.leftInCopies().isEmpty()) << h.leftInCopies().join(", ").toStdString();
    struct stat st {};
    ASSERT_EQ(stat(QFile::encodeName(h.copies + "/private").constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// Rows placed while a walk runs and settled after it give each file the
// profile of the last row naming it, over a history long enough that its
// table outgrows its first blocks and rows of two folders alternate.
TEST(ChromeDownloadProfiler, LongHistorySettledAfterTheWalkKeepsTheLastRow) {
    ChromeHome h;
    const QByteArray downloads = QFile::encodeName(h.home.folder(QStringLiteral("Downloads")));
    constexpr int kFolders = 40, kFiles = 3000;
    QSet<QByteArray> walkedFolders;
    for (int f = 0; f < kFolders; ++f)
        walkedFolders.insert(
            QFile::encodeName(h.home.folder(QStringLiteral("Downloads/F\u00f6lder %1").arg(f))));
    auto fileOf = [&](int i) {
        return downloads + "/F\xc3\xb6lder " + QByteArray::number(i % kFolders) + "/Download " +
               QByteArray::number(i) + " \xc3\xbc" + QByteArray(40, 'x') + ".zip";
    };
    // "first" alternates 3000 real paths with 3000 that lie under no walked folder. "later"
    // repeats every third real path, 1000 in all, so those files are named by two histories.
    QList<QByteArray> first, later;
    for (int i = 0; i < kFiles; ++i) {
        first << fileOf(i) << "/nowhere/gone " + QByteArray::number(i) + ".zip";
        if (i % 3 == 0)
            later << fileOf(i);
    }
    h.localState(R"({"profile": {"info_cache": {"Profile 2": {"name": "Work"}}}})");
    // "Default" is not in Local State, yet its history is read all the same. Its rows come before
    // those of "Profile 2", so a file in both histories ends up with "Profile 2".
    h.history(QStringLiteral("Default"), first);
    h.history(QStringLiteral("Profile 2"), later);
    platform::PathResolver resolver;
    ChromeDownloadProfiler profiler(ChromeProfiles::load(h.home.root()), h.home.root(), h.options());
    // The order of calls matters: lookups are deferred before the rows are read, the rows are
    // settled once the walked folders are known, and only then can settledProfileDir answer.
    profiler.deferLookups(&resolver, downloads, downloads);
    profiler.readRows();
    ChromeDownloadProfiler::Walked walked;
    walked.folders = walkedFolders;
    profiler.settle(walked);
    int wrong = 0;
    for (int i = 0; i < kFiles; ++i) {
        // A null pointer means that no profile was settled for the path. It is tested first so
        // that it counts as wrong and is not dereferenced. File 6 must give "Profile 2" because 6
        // % 3 is 0, and file 7 must give "Default".
        const QString* dir = profiler.settledProfileDir(fileOf(i));
        wrong += !dir || *dir != (i % 3 == 0 ? QStringLiteral("Profile 2") : QStringLiteral("Default"));
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(profiler.settledProfileDir(downloads + "/F\xc3\xb6lder 1/unlisted.zip"), nullptr);
    // This path does have a row in the "Default" history, but its folder is not among the walked
    // ones, so its row settles nothing.
    EXPECT_EQ(profiler.settledProfileDir("/nowhere/gone 1.zip"), nullptr);
}

TEST(ChromeDownloadProfiler, DefaultWithoutLocalStateAndNoLookupForOtherAgents) {
    ChromeHome h;
    const QString file = h.home.file(QStringLiteral("Downloads/a.zip"));
    h.history(QStringLiteral("Profile 9"), {QFile::encodeName(file)});  // not in Local State: never read
    ChromeDownloadProfiler profiler(ChromeProfiles::load(h.home.root()), h.home.root(), h.options());
    const DetectedSource safari = downloadSourceForAgent(QStringLiteral("Safari"), QFile::encodeName(file), &profiler);
    EXPECT_EQ(safari.source, DownloadSource::safari());
    // Safari is decided by its agent alone, so even with a profiler at hand no history is opened.
    EXPECT_FALSE(profiler.mappingBuilt());
    const DetectedSource chrome = downloadSourceForAgent(QStringLiteral("Google Chrome"), QFile::encodeName(file), &profiler);
    EXPECT_EQ(chrome.source, DownloadSource::chrome(QStringLiteral("Default")));
    // There is no Local State to give the profile a name, so its folder name is shown instead.
    EXPECT_EQ(chrome.display, QStringLiteral("Chrome \u2013 Default"));
    EXPECT_EQ(profiler.historiesRead(), 0);
}

TEST(ChromeDownloadProfiler, HostileProfileNameReadsNothingOutsideChrome) {
    ChromeHome h;
    const QString file = h.home.file(QStringLiteral("Downloads/a.zip"));
    // "..": the History one level up, inside "Google", must never be read.
    h.home.folder(QStringLiteral("Library/Application Support/Google"));
    // This is the file that "Chrome/../History" would lead to. It lists the very download asked
    // about, so reading it would show up as a found profile.
    makeHistory(h.home.root() + QStringLiteral("/Library/Application Support/Google/History"), {QFile::encodeName(file)});
    h.localState(R"({"profile": {"info_cache": {"..": {"name": "Sneaky"}}}})");
    ChromeDownloadProfiler profiler(ChromeProfiles::load(h.home.root()), h.home.root(), h.options());
    EXPECT_EQ(profiler.profileDir(QFile::encodeName(file)), std::nullopt);
    EXPECT_EQ(profiler.historiesRead(), 0);
    // It keeps its name, and as the only known folder it is the default.
    const DetectedSource d = downloadSourceForAgent(QStringLiteral("Google Chrome"), QFile::encodeName(file), &profiler);
    EXPECT_EQ(d.display, QStringLiteral("Chrome \u2013 Sneaky"));
}

TEST(ChromeDownloadProfiler, LinuxProfilesNameDesktopOriginDownloads) {
    ChromeHome h;
    if (!userAttributesWork(h.home.root()))
        GTEST_SKIP() << "no user extended attributes here";
    const QString config = h.home.folder(QStringLiteral(".config"));
    const QString work = h.home.file(QStringLiteral("Downloads/Bericht ü.pdf"));
    const QString mine = h.home.file(QStringLiteral("Downloads/chromium.deb"));
    const QString curl = h.home.file(QStringLiteral("Downloads/curl.tar.gz"));
    const QString plain = h.home.file(QStringLiteral("Downloads/listed but no origin.zip"));
    h.home.file(QStringLiteral(".config/google-chrome/Local State"),
                R"({"profile": {"info_cache": {"Profile 1": {"name": "Arbeit"}}}})");
    h.home.folder(QStringLiteral(".config/google-chrome/Profile 1"));
    makeHistory(config + QStringLiteral("/google-chrome/Profile 1/History"), {QFile::encodeName(work), QFile::encodeName(plain)});
    // Chromium without "Local State": its "Default" profile is still read.
    h.home.folder(QStringLiteral(".config/chromium/Default"));
    const QString chromiumHistory = config + QStringLiteral("/chromium/Default/History");
    makeHistory(chromiumHistory, {QFile::encodeName(mine)});
    const QByteArray before = digest(chromiumHistory);
    // Three of the four files get an origin. The fourth is left without one although the Chrome
    // history lists it, to separate what a history proves from what an origin proves.
    for (const QString& f : {work, mine, curl})
        ASSERT_TRUE(setAttribute(f, kOriginUrlAttribute, "https://example.org/download"));

    // The second argument adds the browser folders under .config to the search, google-chrome and
    // chromium among them. Each has its own Local State and its own histories.
    const ChromeProfiles profiles = ChromeProfiles::load(h.home.root(), config);
    ASSERT_EQ(profiles.folders.size(), 3);
    EXPECT_EQ(profiles.folders.at(1).root, config + QStringLiteral("/google-chrome"));
    EXPECT_EQ(profiles.namesByDir.value(QStringLiteral("Profile 1")), QStringLiteral("Arbeit"));
    ChromeDownloadProfiler profiler(profiles, h.home.root(), h.options());

    EXPECT_EQ(downloadSource(QFile::encodeName(work), &profiler),
              (DetectedSource{DownloadSource::chrome(QStringLiteral("Profile 1")), QStringLiteral("Chrome \u2013 Arbeit")}));
    EXPECT_EQ(downloadSource(QFile::encodeName(mine), &profiler).source, DownloadSource::chrome(QStringLiteral("Default")));
    // The origin shows a web download, but no history lists the file, so it may come from any
    // program. Unlike a file whose agent says Chrome, it gets no default profile.
    EXPECT_EQ(downloadSource(QFile::encodeName(curl), &profiler).source, DownloadSource::browser(QStringLiteral("Web Browser")));
    // A history entry alone says nothing about a file that carries no origin.
    EXPECT_EQ(downloadSource(QFile::encodeName(plain), &profiler).source, DownloadSource::unknown());
    // One history of Chrome and one of Chromium. The count stays at 2 after four lookups because
    // the mapping is built once and then reused.
    EXPECT_EQ(profiler.historiesRead(), 2);
    // Read from a copy: the browser's file is untouched and no copy is left.
    EXPECT_EQ(digest(chromiumHistory), before);
    EXPECT_TRUE(h.leftInCopies().isEmpty());
    // A quarantine agent naming Chrome also finds a Linux profile.
    EXPECT_EQ(downloadSourceForAgent(QStringLiteral("Google Chrome"), QFile::encodeName(work), &profiler).source,
              DownloadSource::chrome(QStringLiteral("Profile 1")));
}

TEST(ChromeHistory, LockedAndHotJournalledDatabaseIsReadFromACopy) {
    ChromeHome h;
    h.history(QStringLiteral("Default"), {"/d/one.zip", "/d/two.zip"});
    const QString db = h.chrome() + QStringLiteral("/Default/History");
    // The browser holds it exclusively, in the middle of a write.
    sqlite3* browser = nullptr;
    ASSERT_EQ(sqlite3_open(QFile::encodeName(db).constData(), &browser), SQLITE_OK);
    // With room for hardly any page in memory, SQLite may have to write changed pages into the
    // database file before the commit. A reader that ignored the journal could then meet
    // uncommitted rows.
    exec(browser, "PRAGMA cache_size=1");
    exec(browser, "BEGIN EXCLUSIVE");
    // One new row and one changed row: undoing the transaction must both drop the first and bring
    // back the old text of the second.
    exec(browser, "INSERT INTO downloads (target_path) VALUES ('/d/uncommitted.zip')");
    exec(browser, "UPDATE downloads SET target_path = '/d/changed.zip' WHERE id = 1");
    // Without a journal on disk there would be nothing to roll back, and the checks below would
    // pass without testing recovery.
    ASSERT_TRUE(QFile::exists(db + QStringLiteral("-journal")));
    const QByteArray before = digest(db), journalBefore = digest(db + QStringLiteral("-journal"));

    const HistoryReadResult r = readDownloadTargets(QFile::encodeName(db), h.options());
    EXPECT_TRUE(r.read);
    EXPECT_FALSE(r.truncated);
    // The copy's hot journal is rolled back in the copy: only committed rows.
    EXPECT_EQ(r.targets, (QList<QByteArray>{"/d/one.zip", "/d/two.zip"}));
    EXPECT_EQ(digest(db), before);
    EXPECT_EQ(digest(db + QStringLiteral("-journal")), journalBefore);
    EXPECT_TRUE(h.leftInCopies().isEmpty());
    // This has to wait until the digests are compared, since a rollback restores the database file
    // and does away with the journal.
    exec(browser, "ROLLBACK");
    sqlite3_close(browser);
}

TEST(ChromeHistory, RowsAndTimeAreCapped) {
    ChromeHome h;
    QList<QByteArray> many;
    for (int i = 0; i < 3000; ++i)
        many << "/d/file-" + QByteArray::number(i);
    h.history(QStringLiteral("Default"), many);
    const QByteArray db = QFile::encodeName(h.chrome() + QStringLiteral("/Default/History"));
    HistoryReadOptions o = h.options();
    // Reaching the row cap is a partial success: the first 5 rows are kept and truncated tells the
    // caller that more were there.
    o.maxRows = 5;
    HistoryReadResult r = readDownloadTargets(db, o);
    EXPECT_EQ(r.targets.size(), 5);
    EXPECT_TRUE(r.truncated);

    platform::TestClock clock;
    // The clock is shared by the whole process and this one lives on the stack, so it is taken out
    // again right after the read, before other tests could use it.
    platform::Clock::setCurrent(&clock);
    o = h.options();
    o.maxSeconds = -1;  // already past on a clock that never moves
    r = readDownloadTargets(db, o);
    platform::Clock::setCurrent(nullptr);
    EXPECT_TRUE(r.truncated);
    // The time limit ends the read at some point before the last row. How many rows come through
    // until then is not fixed, so only the upper bound is checked.
    EXPECT_LT(r.targets.size(), 3000);

    o = h.options();
    // A database with 3000 rows is far larger than 1024 bytes. The size cap refuses the file as a
    // whole, with read false, where the row and time caps return part of it.
    o.maxFileBytes = 1024;
    EXPECT_FALSE(readDownloadTargets(db, o).read);
    EXPECT_TRUE(h.leftInCopies().isEmpty());
}

// The private folder usually lies on the runtime folder's memory file
// system, the history on the disk: the copy crosses file systems.
TEST(ChromeHistory, CopiedIntoAFolderOnAnotherFileSystem) {
    ChromeHome h;
    QList<QByteArray> rows;
    for (int i = 0; i < 2000; ++i)
        rows << "/d/\xed\x95\x9c file " + QByteArray::number(i) + ".zip";
    h.history(QStringLiteral("Default"), rows);
    const QByteArray db = QFile::encodeName(h.chrome() + QStringLiteral("/Default/History"));
    struct stat here {}, shm {};
    // The test means something only if the two places lie on different file systems, which
    // differing st_dev values show. It also needs /dev/shm to exist and be writable, so it is
    // skipped otherwise.
    if (::stat(db.constData(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable memory file system apart from the fixture's";
    QTemporaryDir elsewhere(QStringLiteral("/dev/shm/tw-history-XXXXXX"));
    ASSERT_TRUE(elsewhere.isValid());
    HistoryReadOptions o = h.options();
    o.copyFolder = QFile::encodeName(elsewhere.path() + QStringLiteral("/private"));
    const HistoryReadResult r = readDownloadTargets(db, o);
    EXPECT_TRUE(r.read);
    // Comparing the whole list shows that the copy lost no page: 2000 rows with non-ASCII names
    // arrive complete and in order.
    EXPECT_EQ(r.targets, rows);
    EXPECT_TRUE(QDir(elsewhere.path() + QStringLiteral("/private")).isEmpty());
}

TEST(ChromeHistory, NotADatabaseOrNotAFileGivesNothing) {
    ChromeHome h;
    const QString text = h.home.file(QStringLiteral("History"), "just text");
    EXPECT_FALSE(readDownloadTargets(QFile::encodeName(text), h.options()).read);
    // Opening a pipe for reading normally waits until someone opens it for writing, and nobody
    // does so here. The reader has to find out that it is no regular file without waiting.
    const QString fifo = h.home.fifo(QStringLiteral("Pipe"));
    EXPECT_FALSE(readDownloadTargets(QFile::encodeName(fifo), h.options()).read);  // never hangs
    h.history(QStringLiteral("Default"), {"/d/x"});
    const QString link = h.home.symlink(QStringLiteral("Linked"), h.chrome() + QStringLiteral("/Default/History"));
    // The target is a sound history, so the refusal is due to the link alone.
    EXPECT_FALSE(readDownloadTargets(QFile::encodeName(link), h.options()).read);
    EXPECT_TRUE(h.leftInCopies().isEmpty());
}

TEST(ChromeHistory, PrivateFolderIsOursAndLeftoversGoWithNothingElse) {
    FixtureTree t;
    const QByteArray folder = QFile::encodeName(t.path(QStringLiteral("private")));
    ASSERT_TRUE(preparePrivateFolder(folder));
    // Loosens the folder between two calls. The second call must accept the folder it finds and
    // narrow it to 0700 again, since the copies in it hold someone's download history.
    chmod(folder.constData(), 0755);
    ASSERT_TRUE(preparePrivateFolder(folder));
    struct stat st {};
    stat(folder.constData(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A link in its place is not ours.
    t.folder(QStringLiteral("elsewhere"));
    t.symlink(QStringLiteral("linked"), t.path(QStringLiteral("elsewhere")));
    EXPECT_FALSE(preparePrivateFolder(QFile::encodeName(t.path(QStringLiteral("linked")))));

    // Only the entries whose names start with "copy-" are leftovers. "keep.txt" and "other" lie
    // beside them and must stay, even though "other" also holds a file called History.
    t.file(QStringLiteral("private/copy-abc123/History"), "x");
    t.file(QStringLiteral("private/copy-abc123/History-journal"), "x");
    t.file(QStringLiteral("private/keep.txt"), "x");
    t.file(QStringLiteral("private/other/History"), "x");
    t.file(QStringLiteral("outside/History"), "precious");
    t.symlink(QStringLiteral("private/copy-link"), t.path(QStringLiteral("outside")));
    // The count is of entries directly in the folder: "copy-abc123" counts once although it holds
    // two files, and "copy-link" is the second.
    EXPECT_EQ(removeHistoryCopyLeftovers(folder), 2);
    EXPECT_FALSE(t.exists(QStringLiteral("private/copy-abc123")));
    // isSymLink looks at the link itself and not at what it points to, so it shows that the link
    // is gone.
    EXPECT_FALSE(QFileInfo(t.path(QStringLiteral("private/copy-link"))).isSymLink());
    EXPECT_TRUE(t.exists(QStringLiteral("private/keep.txt")));
    EXPECT_TRUE(t.exists(QStringLiteral("private/other/History")));
    // The link was removed as a link. Following it would have deleted this file, which lies
    // outside the private folder.
    EXPECT_TRUE(t.exists(QStringLiteral("outside/History")));
}

}  // namespace
