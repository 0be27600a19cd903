#include "ui/Helpers.h"

#include "platform/Process.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <clocale>
#include <cstdio>
#include <limits>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::CancelToken;
using platform::ScopedToolOverride;

namespace {

QByteArray b(const QString& s) { return QFile::encodeName(s); }

// Puts the C library and Qt into German (decimal comma) for the life of the
// object. Debian images often carry no compiled German locale; it is then
// built from the locale sources into a private folder (LOCPATH).
class CommaDecimalLocale {
public:
    CommaDecimalLocale() {
        oldC_ = std::setlocale(LC_ALL, nullptr);
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && dir_.isValid() &&
            QProcess::execute(QStringLiteral("/usr/bin/localedef"),
                              {QStringLiteral("-i"), QStringLiteral("de_DE"), QStringLiteral("-f"),
                               QStringLiteral("UTF-8"), dir_.path() + QStringLiteral("/de_DE.UTF-8")}) == 0) {
            qputenv("LOCPATH", b(dir_.path()));
            std::setlocale(LC_ALL, "de_DE.UTF-8");
        }
        char buf[16];
        std::snprintf(buf, sizeof buf, "%.1f", 1.5);
        cHasComma_ = QByteArray(buf) == "1,5";
    }
    ~CommaDecimalLocale() {
        std::setlocale(LC_ALL, oldC_.c_str());
        qunsetenv("LOCPATH");
        QLocale::setDefault(QLocale::c());
    }
    bool cLibraryHasComma() const { return cHasComma_; }

private:
    std::string oldC_;
    QTemporaryDir dir_;
    bool cHasComma_ = false;
};

QString executableScript(tw::test::FixtureTree& tree, const QString& name, const QByteArray& body) {
    const QString p = tree.file(name, "#!/bin/sh\n" + body);
    ::chmod(b(p).constData(), 0755);
    return p;
}

// What du -sk reports: every entry's allocated blocks (folders too), each
// inode once, rounded up to whole kibibytes.
qint64 expectedDuBytes(const QString& root) {
    qint64 blocks = 0;
    QSet<QPair<quint64, quint64>> seen;
    QStringList paths{root};
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    for (const QString& p : paths) {
        struct stat st {};
        if (::lstat(b(p).constData(), &st) != 0)
            continue;
        if (!seen.contains({st.st_dev, st.st_ino})) {
            seen.insert({st.st_dev, st.st_ino});
            blocks += st.st_blocks;
        }
    }
    return (blocks * 512 + 1023) / 1024 * 1024;
}

}  // namespace

TEST(FormatByteCount, TableInACommaDecimalLocale) {
    CommaDecimalLocale german;
    if (!german.cLibraryHasComma())
        std::fprintf(stderr, "[HelpersTest] no German C locale here; Qt's default locale is German\n");
    const qint64 kb = 1024, mb = kb * kb, pb = mb * mb * kb;
    struct Case {
        qint64 bytes;
        const char* text;
    } cases[] = {
        {0, "0.0 B"},
        {512, "512.0 B"},
        {1023, "1023.0 B"},
        {-5, "-5.0 B"},
        {-5000, "-5000.0 B"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1280, "1.2 KB"},  // 1.25 exactly: "%.1f" rounds the tie to even
        {1048575, "1024.0 KB"},
        {mb, "1.0 MB"},
        {mb * kb * 3 / 2, "1.5 GB"},
        {mb * mb, "1.0 TB"},
        {pb, "1.0 PB"},
        {pb * kb, "1024.0 PB"},
        {std::numeric_limits<qint64>::max(), "8192.0 PB"},
        {std::numeric_limits<qint64>::min(), "-9223372036854775808.0 B"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatByteCount(c.bytes), QString::fromLatin1(c.text)) << c.bytes;
}

TEST(FormatDate, MediumStyleWithoutTimeAndDashForNone) {
    EXPECT_EQ(formatDate(std::nullopt), QStringLiteral("-"));
    EXPECT_EQ(formatDate(QDateTime()), QStringLiteral("-"));
    const QDateTime noon(QDate(2026, 1, 5), QTime(12, 0));  // local time
    struct Case {
        QLocale locale;
        const char* text;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "Jan 5, 2026"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "5 Jan 2026"},
        {QLocale(QLocale::French, QLocale::France), "5 janv. 2026"},
    };
    for (const Case& c : cases) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(formatDate(noon), QString::fromUtf8(c.text)) << c.locale.name().toStdString();
    }
    // Every locale gives the year and no weekday.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_TRUE(formatDate(noon).contains(QLatin1String("2026")));
    EXPECT_FALSE(formatDate(noon).contains(QLatin1String("Montag")));
    QLocale::setDefault(QLocale::c());
}

TEST(PathForRow, TheHomeIsATildeAndALongPathIsCutInTheMiddle) {
    const tw::test::ScopedRoots roots(QStringLiteral("/home/anna"));
    const struct {
        const char* path;
        const char* shown;
    } cases[] = {
        {"/home/anna", "~"},
        {"/home/anna/", "~/"},
        {"/home/anna/Library/Caches/Édition", "~/Library/Caches/Édition"},
        {"/home/anna2/notes", "/home/anna2/notes"},  // beside the home, not in it
        {"/srv/home/anna/x", "/srv/home/anna/x"},
        {"/home/anna/two\nlines", "~/two lines"},
        {"relative/home/anna", "relative/home/anna"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pathForRow(QString::fromUtf8(c.path)), QString::fromUtf8(c.shown)) << c.path;

    const QFontMetrics fm(QApplication::font());
    const QString deep = QStringLiteral("/home/anna/Library/Application Support/Vendor/Caches/a/b/c/last-part.bin");
    const int width = fm.horizontalAdvance(QStringLiteral("~/Library/Application…"));
    const QString cut = pathForRow(deep, fm, width);
    EXPECT_LE(fm.horizontalAdvance(cut), width);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("~/"))) << cut.toStdString();
    EXPECT_TRUE(cut.contains(QChar(0x2026))) << cut.toStdString();
    EXPECT_EQ(pathForRow(deep, fm, 10000), QStringLiteral("~/Library/Application Support/Vendor/Caches/a/b/c/last-part.bin"));

    const tw::test::ScopedRoots rootHome(QStringLiteral("/"));
    EXPECT_EQ(pathForRow(QStringLiteral("/etc/hosts")), QStringLiteral("/etc/hosts"));
}

TEST(FolderSizeWithDu, MeasuresAFixtureIncludingHiddenFiles) {
    tw::test::FixtureTree tree;
    tree.sizedFile("Con 자백/a.bin", 100000);
    tree.sizedFile("Con 자백/sub/b.bin", 5000);
    tree.sizedFile(".hidden/c.bin", 1 << 20);
    tree.sizedFile("d.bin", 3);
    tree.hardlink("d-again.bin", "d.bin");
    tree.symlink("link-out", QStringLiteral("/usr"));  // a link is sized as a link

    const auto size = folderSizeWithDu(tree.root());
    ASSERT_TRUE(size.has_value());
    EXPECT_EQ(*size, expectedDuBytes(tree.root()));

    // The fallback leaves hidden entries out: the two measurements differ by
    // at least the hidden megabyte.
    const qint64 enumerated = folderSizeByEnumeration(tree.root());
    EXPECT_GT(enumerated, 100000);
    EXPECT_GE(*size - enumerated, 1 << 20);
}

TEST(FolderSizeWithDu, MissingFolderAndNamesThatAreNotUtf8) {
    tw::test::FixtureTree tree;
    EXPECT_FALSE(folderSizeWithDu(tree.path("missing")).has_value());
    // A name starting with "-" reaches du as a path, not an option.
    tree.sizedFile("-s/x", 10);
    EXPECT_TRUE(folderSizeWithDu(b(tree.path("-s"))).has_value());
    // du echoes the path back; a name that is not UTF-8 must not cost the value.
    const QByteArray odd = b(tree.root()) + "/caf\xe9";
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    const auto size = folderSizeWithDu(odd);
    ::rmdir(odd.constData());
    ASSERT_TRUE(size.has_value());
    EXPECT_GT(*size, 0);
}

TEST(FolderSizeWithDu, AnUnreadableSubfolderGivesNoValue) {
    // du totals what it can read but exits 1 when a part is unreadable. These
    // tests run as root, which reads everything; du is then run without the
    // two capabilities that let root bypass permissions, as any user would be.
    tw::test::FixtureTree tree;
    tree.sizedFile("open/readable.bin", 50000);
    tree.sizedFile("open/locked/secret.bin", 50000);
    const QByteArray locked = b(tree.path("open/locked"));
    ASSERT_EQ(::chmod(locked.constData(), 0), 0);
    std::unique_ptr<ScopedToolOverride> asUser;
    if (::geteuid() == 0) {
        if (::access("/usr/bin/setpriv", X_OK) != 0) {
            ::chmod(locked.constData(), 0755);
            GTEST_SKIP() << "running as root without setpriv";
        }
        const QString wrapper = executableScript(
            tree, "du-as-user",
            "exec /usr/bin/setpriv --inh-caps=-dac_override,-dac_read_search "
            "--bounding-set=-dac_override,-dac_read_search /usr/bin/du \"$@\"\n");
        asUser = std::make_unique<ScopedToolOverride>("/usr/bin/du", b(wrapper));
        // The wrapper itself works: a readable folder still gets its value.
        EXPECT_TRUE(folderSizeWithDu(tree.path("open/readable.bin")).has_value());
    }
    const auto size = folderSizeWithDu(tree.path("open"));
    asUser.reset();
    // The caller's fallback then measures what it can.
    const qint64 enumerated = folderSizeByEnumeration(tree.path("open"));
    ::chmod(locked.constData(), 0755);
    EXPECT_FALSE(size.has_value());
    EXPECT_GE(enumerated, 50000);
}

TEST(FolderSizeWithDu, ReadsOnlyTheFirstFieldOfASuccessfulRun) {
    // A stand-in for du prints a chosen output and exit status, and records
    // its arguments.
    tw::test::FixtureTree tree;
    const QString fake = executableScript(tree, "du",
                                          "d=$(dirname \"$0\")\n"
                                          "printf '%s\\n' \"$@\" > \"$d/args\"\n"
                                          "head -c 1048576 /dev/zero >&2\n"  // more than a pipe holds
                                          "cat \"$d/out\"\n"
                                          "exit $(cat \"$d/status\")\n");
    ScopedToolOverride o("/usr/bin/du", b(fake));
    struct Case {
        QByteArray out;
        int status;
        std::optional<qint64> bytes;
    } cases[] = {
        {"123\t/p\n", 0, 123 * 1024},
        {"  +7\n", 0, 7 * 1024},
        {"0\t/p\n", 0, 0},
        {"5\t/caf\xe9\n", 0, 5 * 1024},
        {"123\t/p\n", 1, std::nullopt},
        {"", 0, std::nullopt},
        {"abc\t/p\n", 0, std::nullopt},
        {"12x\t/p\n", 0, std::nullopt},
        {"1.5\t/p\n", 0, std::nullopt},
        {"9223372036854775807\t/p\n", 0, std::nullopt},  // would overflow as bytes
    };
    for (const Case& c : cases) {
        tree.file("out", c.out);
        tree.file("status", QByteArray::number(c.status));
        EXPECT_EQ(folderSizeWithDu(QStringLiteral("/some/-folder")), c.bytes) << c.out.constData();
    }
    QFile args(tree.path("args"));
    ASSERT_TRUE(args.open(QIODevice::ReadOnly));
    EXPECT_EQ(args.readAll(), "-sk\n-x\n--\n/some/-folder\n");
}

TEST(FolderSizeWithDu, StaysOnTheFoldersFileSystem) {
    tw::test::FixtureTree tree;
    tree.sizedFile("own.bin", 4096);
    const QByteArray mountPoint = b(tree.folder("mnt"));
    if (::mount("tw-test", mountPoint.constData(), "tmpfs", 0, "size=8m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    tree.sizedFile("mnt/inside.bin", 4 << 20);
    const auto size = folderSizeWithDu(tree.root());
    ::umount2(mountPoint.constData(), MNT_DETACH);
    ASSERT_TRUE(size.has_value());
    EXPECT_LT(*size, 1 << 20);
}

TEST(FolderSizeWithDu, DeadlineAndCancelGiveNoValue) {
    // A du that prints its number, says it is ready, and then never exits.
    tw::test::FixtureTree tree;
    const QString ready = tree.path("ready");
    executableScript(tree, "du", "echo 1 /p\ntouch \"$(dirname \"$0\")/ready\"\nexec sleep 600\n");
    ScopedToolOverride o("/usr/bin/du", b(tree.path("du")));

    // Past the deadline there is no value, whether or not du got as far as
    // printing before it was ended (a loaded machine may start it late), and
    // the call returns long before du would have exited by itself.
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(folderSizeWithDu(tree.root(), 0.2).has_value());
    EXPECT_LT(elapsed.elapsed(), 60000);

    // Cancelled once du has printed its number (it says so through the
    // file): still no value.
    QFile::remove(ready);
    CancelToken token;
    std::thread canceller([&] {
        while (!QFile::exists(ready))
            QThread::msleep(5);
        token.cancel();
    });
    EXPECT_FALSE(folderSizeWithDu(tree.root(), kFolderSizeDuDeadlineSeconds, token).has_value());
    canceller.join();
    EXPECT_TRUE(QFile::exists(ready));
}

// The in-process answer stands in for the tool's: on every tree it answers,
// it must give exactly what du gives.
TEST(FolderSizeInProcess, GivesWhatDuGives) {
    tw::test::FixtureTree tree;
    tree.sizedFile("app/Con 자백/a.bin", 100000);
    tree.sizedFile("app/Contents/Info.plist", 1);
    tree.sizedFile("app/.hidden/c.bin", 1 << 20);
    tree.folder("app/empty");
    tree.sizedFile("app/d.bin", 3);
    tree.hardlink("app/sub/d-again.bin", "app/d.bin");  // counted once
    tree.sizedFile("outside.bin", 70000);
    tree.hardlink("app/linked-out.bin", "outside.bin");  // its other name lies outside
    tree.symlink("app/link-out", QStringLiteral("/usr"));
    tree.symlink("app/link-in", tree.path("app/Con 자백"));
    const QByteArray odd = b(tree.path("app")) + "/caf\xe9";
    ASSERT_EQ(::mkdir(odd.constData(), 0755), 0);
    {
        // A sparse file: its blocks, not its length.
        QFile sparse(tree.path("app/sparse.bin"));
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        sparse.seek(50 << 20);
        sparse.write("x", 1);
    }
    for (const QString& folder : {tree.path("app"), tree.path("app/Con 자백"), tree.path("app/empty"), tree.root()}) {
        const auto tool = folderSizeWithDu(folder);
        ASSERT_TRUE(tool.has_value()) << folder.toStdString();
        EXPECT_EQ(folderSizeInProcess(b(folder)), tool) << folder.toStdString();
    }
    EXPECT_EQ(folderSizeInProcess(odd), folderSizeWithDu(odd));
}

TEST(FolderSizeInProcess, LeavesToDuWhatItCannotBeSureOf) {
    tw::test::FixtureTree tree;
    tree.sizedFile("f/a.bin", 10);
    tree.symlink("link", tree.path("f"));
    EXPECT_FALSE(folderSizeInProcess(b(tree.path("missing"))).has_value());
    EXPECT_FALSE(folderSizeInProcess(b(tree.path("f/a.bin"))).has_value());
    EXPECT_FALSE(folderSizeInProcess(b(tree.path("link"))).has_value());  // a link is not followed
    CancelToken cancelled;
    cancelled.cancel();
    EXPECT_FALSE(folderSizeInProcess(b(tree.path("f")), cancelled).has_value());
    // Deeper than it walks: du's answer is still there to be had.
    QString deep = QStringLiteral("deep");
    for (int i = 0; i < 60; ++i)
        deep += QStringLiteral("/d");
    tree.sizedFile(deep + "/x.bin", 10);
    EXPECT_FALSE(folderSizeInProcess(b(tree.path("deep"))).has_value());
    EXPECT_TRUE(folderSizeWithDu(tree.path("deep")).has_value());

    // A mount inside: du's -x decides it.
    const QString point = tree.folder("f/share");
    std::optional<qint64> inside = 0;
    QString reason;
    if (!tw::test::withMountOn(point, [&] { inside = folderSizeInProcess(b(tree.path("f"))); }, &reason))
        GTEST_SKIP() << reason.toStdString();
    EXPECT_FALSE(inside.has_value());
}

TEST(FolderSizeByEnumeration, CountsVisibleRegularFilesWithoutFollowingLinks) {
    tw::test::FixtureTree tree;
    tree.sizedFile("a.bin", 8192);
    tree.sizedFile("Con 자백/b.bin", 8192);
    tree.sizedFile(".hidden-file", 1 << 20);
    tree.sizedFile(".hidden-folder/c.bin", 1 << 20);
    tree.sizedFile("elsewhere/big.bin", 1 << 20);
    tree.folder("measured");
    tree.sizedFile("measured/d.bin", 8192);
    tree.sizedFile("measured/sub/e.bin", 4096);
    tree.symlink("measured/link-to-folder", tree.path("elsewhere"));
    tree.symlink("measured/link-to-file", tree.path("elsewhere/big.bin"));
    tree.fifo("measured/pipe");
    tree.sizedFile("measured/.dot/f.bin", 1 << 20);
    tree.file("measured/empty");

    auto allocated = [&](const QString& rel) {
        struct stat st {};
        ::lstat(b(tree.path(rel)).constData(), &st);
        return static_cast<qint64>(st.st_blocks) * 512;
    };
    EXPECT_EQ(folderSizeByEnumeration(tree.path("measured")),
              allocated("measured/d.bin") + allocated("measured/sub/e.bin"));
    EXPECT_EQ(folderSizeByEnumeration(tree.root()),
              allocated("a.bin") + allocated("Con 자백/b.bin") + allocated("elsewhere/big.bin") +
                  allocated("measured/d.bin") + allocated("measured/sub/e.bin"));
    // The folder itself given as a link is not followed; a missing one is 0.
    EXPECT_EQ(folderSizeByEnumeration(tree.symlink("link-to-measured", tree.path("measured"))), 0);
    EXPECT_EQ(folderSizeByEnumeration(tree.path("missing")), 0);
    // A cancelled token stops the walk.
    CancelToken stop;
    stop.cancel();
    EXPECT_EQ(folderSizeByEnumeration(tree.root(), &stop), 0);
}

TEST(ProgramHelpers, FixedValues) {
    EXPECT_EQ(defaultAppcastURL().scheme(), QStringLiteral("https"));
    EXPECT_EQ(defaultAppcastURL().path(), QStringLiteral("/updates/tarnwick/appcast.xml"));
    const SystemTheme dark{SystemTheme::ColorScheme::dark, QColor(Qt::blue)};
    const SystemTheme light{SystemTheme::ColorScheme::light, QColor(Qt::blue)};
    EXPECT_EQ(dark.dangerFill(), QColor::fromRgbF(1, 0.3f, 0.3f, 0.4f));
    EXPECT_EQ(light.dangerFill(), QColor::fromRgbF(1, 0.23f, 0.19f, 0.35f));
}

TEST(FolderSizeByEnumeration, StaysOnTheFolderFileSystem) {
    tw::test::FixtureTree tree;
    tree.sizedFile("measured/a.bin", 8192);
    const QString point = tree.folder("measured/share");
    struct stat st {};
    ::lstat(b(tree.path("measured/a.bin")).constData(), &st);
    qint64 size = -1;
    QString reason;
    if (!tw::test::withMountOn(point, [&] { size = folderSizeByEnumeration(tree.path("measured")); }, &reason))
        GTEST_SKIP() << reason.toStdString();
    EXPECT_EQ(size, static_cast<qint64>(st.st_blocks) * 512);  // nothing of the mount's megabyte
}
