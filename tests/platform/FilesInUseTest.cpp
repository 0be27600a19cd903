#include "platform/FilesInUse.h"

#include "platform/MainThread.h"
#include "platform/UniqueFd.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/RunningCopy.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::FilesInUse;
using Use = FilesInUse::Use;

namespace {

QByteArray b(const QString& s) { return QFile::encodeName(s); }

struct stat statOf(const QByteArray& path) {
    struct stat st {};
    ::lstat(path.constData(), &st);
    return st;
}

// The test clock for the life of the object.
struct ScopedTestClock {
    platform::TestClock clock;
    ScopedTestClock() { platform::Clock::setCurrent(&clock); }
    ~ScopedTestClock() { platform::Clock::setCurrent(nullptr); }
};

}  // namespace

// The names Firefox's empty placeholder may have beside its ".part".
TEST(FilesInUse, APartNamesItsPlaceholders) {
    struct Case {
        QByteArray part;
        QList<QByteArray> placeholders;
    };
    for (const Case& c : {
             Case{"Bericht.pdf.part", {"Bericht.pdf", "Bericht"}},
             Case{"Bericht.Xy12ab.pdf.part", {"Bericht.Xy12ab.pdf", "Bericht.Xy12ab", "Bericht.pdf"}},
             Case{"Notiz.Xy12ab.part", {"Notiz.Xy12ab", "Notiz"}},
             Case{".hidden.part", {".hidden"}},
             Case{"Film \xc3\xa9t\xc3\xa9.MKV.PART", {"Film \xc3\xa9t\xc3\xa9.MKV", "Film \xc3\xa9t\xc3\xa9"}},
             Case{"Bericht.pdf", {}},
             Case{"Unconfirmed 123456.crdownload", {}},
             Case{".part", {}},
         })
        EXPECT_EQ(FilesInUse::placeholderNames(c.part), c.placeholders) << c.part.toStdString();
    for (const QByteArray name : {"a.part", "a.PART", "Unconfirmed 123456.crdownload", "b.zip.crdownload"})
        EXPECT_TRUE(FilesInUse::isDownloadName(name)) << name.toStdString();
    for (const QByteArray name : {".part", "a.partial", "apart", "a.part.zip", "crdownload"})
        EXPECT_FALSE(FilesInUse::isDownloadName(name)) << name.toStdString();
}

// Firefox names its running file after the placeholder only sometimes: an
// empty file of the download's extension, or of none, is its placeholder
// whatever the two names are.
TEST(FilesInUse, APlaceholderIsKnownByItsExtensionWhateverThePartsName) {
    struct Case {
        QByteArray name;
        QByteArray part;
        bool placeholder;
    };
    for (const Case& c : {
             Case{"tool_1.0_amd64.deb", "tool_1.1_2OACJ7.0_amd64.deb.part", true},
             Case{"invoice.2026.pdf", "hGjotuq9.pdf.part", true},
             Case{"Invoice.2026.PDF", "hGjotuq9.pdf.part", true},
             Case{"Bericht.pdf", "Bericht.Xy12ab.pdf.part", true},
             Case{"Notiz", "Notiz.Xy12ab.part", true},
             Case{"README", "k3Jd8aQz.part", true},
             Case{"archive.tar.gz", "Zq81abcd.tar.gz.part", true},
             Case{"notes.txt", "hGjotuq9.pdf.part", false},
             Case{"tool_1.0_amd64.deb", "hGjotuq9.pdf.part", false},
             Case{"other.pdf.part", "hGjotuq9.pdf.part", false},
             Case{"invoice.pdf", "Unconfirmed 123456.crdownload", false},
         })
        EXPECT_EQ(FilesInUse::mayBePlaceholder(c.name, c.part), c.placeholder)
            << c.name.toStdString() << " beside " << c.part.toStdString();
}

// Firefox's real names for files with two and three dots, each ".part" held
// open by another process as the browser holds it: every empty placeholder
// is in progress, whatever the age of its download. An empty file of
// another extension, and one of the same beside nothing running, are not.
TEST(FilesInUse, FirefoxsPlaceholdersWithManyDotsAreInProgress) {
    tw::test::FixtureTree tree;
    const QByteArray debPart = b(tree.file(QStringLiteral("Downloads/tool_1.1_2OACJ7.0_amd64.deb.part"), "!<arch>"));
    const QByteArray deb = b(tree.file(QStringLiteral("Downloads/tool_1.0_amd64.deb")));
    const QByteArray pdfPart = b(tree.file(QStringLiteral("Downloads/hGjotuq9.pdf.part"), "%PDF-1.7"));
    const QByteArray pdf = b(tree.file(QStringLiteral("Downloads/invoice.2026.pdf")));
    const QByteArray other = b(tree.file(QStringLiteral("Downloads/Einkauf \u00fc.txt")));
    const QByteArray alone = b(tree.file(QStringLiteral("Elsewhere/invoice.2026.pdf")));
    // A download held open runs however long it has been stalled.
    ASSERT_TRUE(tw::test::writtenAgo(debPart, 90 * 24 * 3600));
    tw::test::HeldOpen debHeld(debPart);
    tw::test::HeldOpen pdfHeld(pdfPart);
    ASSERT_TRUE(debHeld.holding() && pdfHeld.holding());

    const FilesInUse inUse = FilesInUse::read();
    for (const QByteArray& path : {debPart, deb, pdfPart, pdf})
        EXPECT_EQ(inUse.useOf(path), Use::downloading) << path.constData();
    EXPECT_EQ(inUse.useOfListed(deb, 0, std::nullopt), Use::downloading);
    EXPECT_EQ(inUse.useOf(other), Use::none);
    EXPECT_EQ(inUse.useOf(alone), Use::none);
}

// A name alone marks a download in progress only while it was written
// lately (by the clock in force) and lies outside the Trash: one left months
// ago, or thrown away, is an unfinished download nobody holds, which may be
// chosen, and the empty file beside it is nothing. A held one is in
// progress wherever and however old it is.
TEST(FilesInUse, ANameAloneIsInProgressOnlyWhileRecentAndOutsideTheTrash) {
    tw::test::FixtureTree tree;
    tw::test::ScopedRoots roots(tree.path(QStringLiteral("home")));
    ScopedTestClock clock;
    constexpr qint64 day = 24 * 3600;
    struct Case {
        QString path;
        qint64 age;
        bool held;
        Use use;
    };
    const QList<Case> cases{
        {QStringLiteral("home/Downloads/Film \u00e9t\u00e9.mkv.part"), 60, false, Use::downloading},
        {QStringLiteral("home/Downloads/Unconfirmed 1.crdownload"), day - 60, false, Use::downloading},
        {QStringLiteral("home/Downloads/old/hGjotuq9.pdf.part"), 90 * day, false, Use::unfinished},
        {QStringLiteral("home/Downloads/old/invoice.2026.pdf"), 90 * day, false, Use::none},
        {QStringLiteral("home/Downloads/Unconfirmed 2.crdownload"), 90 * day, false, Use::unfinished},
        {QStringLiteral("home/Downloads/Unconfirmed 3.crdownload"), 90 * day, true, Use::downloading},
        {QStringLiteral("home/.local/share/Trash/files/Bericht.pdf.part"), 60, false, Use::unfinished},
        {QStringLiteral("home/.local/share/Trash/files/Ordner/Bild.png.part"), 60, false, Use::unfinished},
        {QStringLiteral("home/.Trash/Paket.deb.part"), 60, false, Use::unfinished},
        {QStringLiteral("vol/.Trash-1000/files/x.iso.part"), 60, false, Use::unfinished},
        {QStringLiteral("vol/.Trash/1000/files/y.iso.crdownload"), 60, false, Use::unfinished},
        {QStringLiteral("home/.local/share/Trash/files/held.zip.part"), 60, true, Use::downloading},
        // A folder only named like one is no Trash.
        {QStringLiteral("home/Trash/Notiz.txt.part"), 60, false, Use::downloading},
    };
    std::vector<std::unique_ptr<tw::test::HeldOpen>> holders;
    for (const Case& c : cases) {
        const QByteArray path = b(c.path.endsWith(QStringLiteral(".pdf")) ? tree.file(c.path)
                                                                          : tree.file(c.path, "data"));
        ASSERT_TRUE(tw::test::writtenAgo(path, c.age));
        if (c.held) {
            holders.push_back(std::make_unique<tw::test::HeldOpen>(path));
            ASSERT_TRUE(holders.back()->holding());
        }
    }
    const FilesInUse inUse = FilesInUse::read();
    for (const Case& c : cases) {
        const QByteArray path = b(tree.path(c.path));
        EXPECT_EQ(inUse.useOf(path), c.use) << c.path.toStdString();
        EXPECT_EQ(inUse.useOfListed(path, statOf(path).st_size, std::nullopt), c.use) << c.path.toStdString();
    }
    // The clock moves on: what was recent is old now.
    clock.clock.advance(2 * day);
    EXPECT_EQ(FilesInUse::read().useOf(b(tree.path(cases.first().path))), Use::unfinished);

    // Only what is in use keeps an item out of a selection; each use but
    // none says why.
    for (const auto& [use, refuses] : {std::pair{Use::downloading, true}, std::pair{Use::writing, true},
                                       std::pair{Use::running, true}, std::pair{Use::diskInUse, true},
                                       std::pair{Use::writingInside, false}, std::pair{Use::unfinished, false},
                                       std::pair{Use::none, false}}) {
        EXPECT_EQ(FilesInUse::refusesChoice(use), refuses) << int(use);
        EXPECT_EQ(FilesInUse::reason(use).isEmpty(), use == Use::none) << int(use);
    }
}

// A folder that holds a file another process writes to, at any depth; the
// folder beside it does not.
TEST(FilesInUse, AFolderHoldingAFileBeingWrittenToSaysSo) {
    tw::test::FixtureTree tree;
    const QByteArray log = b(tree.file(QStringLiteral(".cache/openbox/sub/openbox.log"), "started"));
    tree.file(QStringLiteral(".cache/fontconfig/cache-1"), "fonts");
    tw::test::HeldOpen held(log);
    ASSERT_TRUE(held.holding());
    const FilesInUse inUse = FilesInUse::read();
    EXPECT_EQ(inUse.useOfFolder(b(tree.path(QStringLiteral(".cache/openbox")))), Use::writingInside);
    EXPECT_EQ(inUse.useOfFolder(b(tree.path(QStringLiteral(".cache/fontconfig")))), Use::none);
    EXPECT_EQ(inUse.useOfFolder(b(tree.path(QStringLiteral("missing")))), Use::none);
    EXPECT_FALSE(FilesInUse::reason(Use::writingInside).isEmpty());
}

// Downloads by their names, the placeholder beside a ".part" while it is
// empty, and a file another process writes to; a file this process writes
// to, one another process has only read open, and folders are not in use.
TEST(FilesInUse, TellsDownloadsAndFilesAnotherProcessWritesTo) {
    tw::test::FixtureTree tree;
    const QByteArray firefox = b(tree.file(QStringLiteral("Downloads/Bericht \u00fc.Xy12ab.pdf.part"), "%PDF-1."));
    const QByteArray placeholder = b(tree.file(QStringLiteral("Downloads/Bericht \u00fc.pdf")));
    const QByteArray chromium = b(tree.file(QStringLiteral("Downloads/Unconfirmed 123456.crdownload"), "PK"));
    const QByteArray written = b(tree.file(QStringLiteral("Downloads/Film.mkv"), "frames"));
    const QByteArray finished = b(tree.file(QStringLiteral("Downloads/Fertig.zip"), "PK"));
    const QByteArray emptyAlone = b(tree.file(QStringLiteral("Other/Bericht \u00fc.pdf")));
    const QByteArray sameNameWithData = b(tree.file(QStringLiteral("Third/Notiz.txt"), "text"));
    tree.file(QStringLiteral("Third/Notiz.txt.part"), "more");
    const QByteArray ours = b(tree.file(QStringLiteral("Downloads/ours.log"), "log"));
    const QByteArray folder = b(tree.folder(QStringLiteral("Downloads/Ordner.part")));

    tw::test::HeldOpen held(written);
    ASSERT_TRUE(held.holding());
    tw::test::HeldOpen onlyRead(finished, O_RDONLY);
    ASSERT_TRUE(onlyRead.holding());
    QFile self(QFile::decodeName(ours));
    ASSERT_TRUE(self.open(QIODevice::Append));

    const FilesInUse inUse = FilesInUse::read();
    const struct stat st = statOf(written);
    EXPECT_TRUE(inUse.isHeldForWriting(st.st_dev, st.st_ino));
    EXPECT_TRUE(inUse.holdsWriterInside(b(tree.path(QStringLiteral("Downloads")))));
    EXPECT_FALSE(inUse.holdsWriterInside(b(tree.path(QStringLiteral("Other")))));

    EXPECT_EQ(inUse.useOf(firefox), Use::downloading);
    EXPECT_EQ(inUse.useOf(placeholder), Use::downloading);
    EXPECT_EQ(inUse.useOf(chromium), Use::downloading);
    EXPECT_EQ(inUse.useOf(written), Use::writing);
    EXPECT_EQ(inUse.useOf(finished), Use::none);
    EXPECT_EQ(inUse.useOf(emptyAlone), Use::none);
    EXPECT_EQ(inUse.useOf(sameNameWithData), Use::none);  // a placeholder is empty
    EXPECT_EQ(inUse.useOf(ours), Use::none);
    EXPECT_EQ(inUse.useOf(folder), Use::none);
    EXPECT_FALSE(FilesInUse::reason(Use::downloading).isEmpty());
    EXPECT_FALSE(FilesInUse::reason(Use::writing).isEmpty());

    // Once the writer is gone, a new reading no longer holds the file.
    {
        tw::test::HeldOpen writer(finished);
        ASSERT_TRUE(writer.holding());
        EXPECT_EQ(FilesInUse::read().useOf(finished), Use::writing);
    }
    EXPECT_EQ(FilesInUse::read().useOf(finished), Use::none);
}

// A running program's own file, as a running AppImage is: the file a
// process executes (its /proc/PID/exe) and one the dynamic loader maps
// executable for it are in use, however they are listed; so is the folder
// that holds one. The same program's file not running, and a file beside
// it, are not.
static void expectRunningProgramsFilesInUse() {
    tw::test::FixtureTree tree;
    tree.folder(QStringLiteral("home/Applications ä"));
    const QByteArray appImage = b(tree.path(QStringLiteral("home/Applications ä/Werkzeug-2.1-x86_64.AppImage")));
    const QByteArray mapped = b(tree.path(QStringLiteral("home/Applications ä/Rechner.AppImage")));
    const QByteArray notes = b(tree.file(QStringLiteral("home/Applications ä/Notizen.txt"), "text"));
    const tw::test::RunningCopy executed(appImage);
    const tw::test::RunningCopy loaded(mapped, true);
    ASSERT_TRUE(executed.running() && loaded.running());
    const QByteArray idle = b(tree.path(QStringLiteral("home/Alt/Werkzeug-1.0-x86_64.AppImage")));
    tree.folder(QStringLiteral("home/Alt"));
    ASSERT_TRUE(QFile::copy(QFile::decodeName(appImage), QFile::decodeName(idle)));

    const FilesInUse inUse = FilesInUse::read();
    for (const QByteArray& path : {appImage, mapped}) {
        const struct stat st = statOf(path);
        EXPECT_EQ(inUse.useOf(path), Use::running) << path.constData();
        EXPECT_EQ(inUse.useOfListed(path, st.st_size, std::pair<quint64, quint64>(st.st_dev, st.st_ino)), Use::running)
            << path.constData();
        EXPECT_TRUE(inUse.holdOf(st.st_dev, st.st_ino) & FilesInUse::holdExecute) << path.constData();
    }
    EXPECT_EQ(inUse.useOf(idle), Use::none);
    EXPECT_EQ(inUse.useOf(notes), Use::none);
    EXPECT_EQ(FilesInUse::reason(Use::running), QStringLiteral("A running program is started from this file."));
    // Who runs it: the program itself, or the loader that maps it.
    const struct stat st = statOf(appImage);
    EXPECT_EQ(inUse.holderOf(st.st_dev, st.st_ino), QStringLiteral("Werkzeug-2.1-x86_64.AppImage"));
    const struct stat loadedSt = statOf(mapped);
    EXPECT_EQ(inUse.holderOf(loadedSt.st_dev, loadedSt.st_ino),
              QFileInfo(QFile::decodeName(tw::test::RunningCopy::dynamicLoader())).fileName());
    EXPECT_EQ(inUse.useOfFolder(b(tree.path(QStringLiteral("home/Applications ä")))), Use::writingInside);
    EXPECT_EQ(inUse.useOfFolder(b(tree.path(QStringLiteral("home/Alt")))), Use::none);
}

TEST(FilesInUse, ARunningProgramsOwnFileIsInUseWhetherItRunsItOrOnlyMapsIt) { expectRunningProgramsFilesInUse(); }

// A disk image that a running process holds open, for reading only or
// mapped, is its disk: known by its first bytes (a qcow2, an ISO, a raw disk
// with a partition table) or, where they tell nothing (a raw disk not yet
// written), by its name. Another file only read or mapped is not in use for
// the pages, though the reading names who holds it; an image nobody holds
// is not in use either.
static void expectDisksInUse() {
    tw::test::FixtureTree tree;
    QByteArray qcow("QFI\xfb\0\0\0\3", 8);
    qcow.append(QByteArray(4096, '\0'));
    QByteArray iso(0x8800, '\0');
    iso.replace(0x8001, 5, "CD001");
    QByteArray mbr(4096, '\0');
    mbr[510] = '\x55';
    mbr[511] = '\xaa';
    const QByteArray base = b(tree.file(QStringLiteral("VMs ü/debian-basis"), qcow));
    const QByteArray disc = b(tree.file(QStringLiteral("VMs ü/installer"), iso));
    const QByteArray raw = b(tree.file(QStringLiteral("VMs ü/platte"), mbr));
    const QByteArray blank = b(tree.file(QStringLiteral("VMs ü/leer \u00e9t\u00e9.img"), QByteArray(8192, '\0')));
    const QByteArray film = b(tree.file(QStringLiteral("Filme/Urlaub.mkv"), QByteArray(8192, 'f')));
    const QByteArray font = b(tree.file(QStringLiteral("Schriften/Fett.ttf"), QByteArray(8192, 's')));
    const QByteArray spare = b(tree.file(QStringLiteral("VMs ü/ersatz.qcow2"), qcow));
    tw::test::HeldOpen baseHeld(base, O_RDONLY);
    tw::test::HeldOpen discHeld(disc, O_RDONLY);
    tw::test::HeldOpen rawMapped(raw, O_RDONLY, true);
    tw::test::HeldOpen blankHeld(blank, O_RDONLY);
    tw::test::HeldOpen filmHeld(film, O_RDONLY);
    tw::test::HeldOpen fontMapped(font, O_RDONLY, true);
    for (const tw::test::HeldOpen* h : {&baseHeld, &discHeld, &rawMapped, &blankHeld, &filmHeld, &fontMapped})
        ASSERT_TRUE(h->holding());

    const FilesInUse inUse = FilesInUse::read();
    const QString holder = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    for (const auto& [path, use] : {std::pair{base, Use::diskInUse}, std::pair{disc, Use::diskInUse},
                                    std::pair{raw, Use::diskInUse}, std::pair{blank, Use::diskInUse},
                                    std::pair{film, Use::none}, std::pair{font, Use::none},
                                    std::pair{spare, Use::none}}) {
        const struct stat st = statOf(path);
        EXPECT_EQ(inUse.useOf(path), use) << path.constData();
        EXPECT_EQ(inUse.useOfListed(path, st.st_size, std::pair<quint64, quint64>(st.st_dev, st.st_ino)), use)
            << path.constData();
        // Whoever holds it, in any mode, is named: the shredder refuses it.
        EXPECT_EQ(inUse.holderOf(st.st_dev, st.st_ino), path == spare ? std::nullopt : std::optional(holder))
            << path.constData();
    }
    EXPECT_TRUE(FilesInUse::refusesChoice(Use::diskInUse));
    EXPECT_EQ(FilesInUse::reason(Use::diskInUse), QStringLiteral("A running program uses this file as its disk."));
    // A folder that holds a disk in use holds a file in use; one that holds
    // only a film read or a font mapped does not.
    for (const auto& [folder, use] : {std::pair{QStringLiteral("VMs ü"), Use::writingInside},
                                      std::pair{QStringLiteral("Filme"), Use::none},
                                      std::pair{QStringLiteral("Schriften"), Use::none}})
        EXPECT_EQ(inUse.useOfFolder(b(tree.path(folder))), use) << folder.toStdString();
}

TEST(FilesInUse, ADiskImageHeldInAnyModeIsInUseAndAnyOtherFileOnlyReadIsNot) { expectDisksInUse(); }

// The same as a person who is not root reads /proc: their own processes'
// programs, descriptors and mappings.
TEST(FilesInUse, RunningProgramsAndTheirDisksAreInUseAsANormalUser) {
    if (tw::test::unprivilegedArgument()) {
        expectRunningProgramsFilesInUse();
        expectDisksInUse();
        return;
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "The suite runs as a normal user: the cases above ran as one already";
    QString reason;
    QByteArray output;
    const std::optional<int> status = tw::test::rerunUnprivileged("both", &reason, &output);
    if (!status)
        GTEST_SKIP() << reason.toStdString();
    EXPECT_EQ(*status, 0) << "As a normal user:\n" << output.constData();
    EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << "As a normal user:\n" << output.constData();
}

// The kinds of disk image by their bytes, and the names that tell one where
// the bytes do not.
TEST(FilesInUse, ADiskImageIsToldByItsBytesElseByItsName) {
    auto at = [](qsizetype size, qsizetype offset, QByteArrayView magic) {
        QByteArray head(size, '\0');
        head.replace(offset, magic.size(), magic.toByteArray());
        return head;
    };
    const QByteArray vdi = at(0x50, 0x40, "\x7f\x10\xda\xbe").replace(0, 4, "<<< ");
    struct Case {
        const char* what;
        QByteArray head;
        QByteArray tail;
        bool disk;
    };
    const QList<Case> cases{
        {"qcow2", at(512, 0, "QFI\xfb"), {}, true},
        {"vmdk", at(512, 0, "KDMV"), {}, true},
        {"vmdk descriptor", at(512, 0, "# Disk DescriptorFile"), {}, true},
        {"vdi", vdi, {}, true},
        {"vhdx", at(512, 0, "vhdxfile"), {}, true},
        {"fixed vhd", at(512, 0, "x"), at(512, 0, "conectix"), true},
        {"dmg", at(512, 0, "x"), at(512, 0, "koly"), true},
        {"iso 9660", at(0x8800, 0x8001, "CD001"), {}, true},
        {"udf", at(0x8800, 0x8001, "BEA01"), {}, true},
        {"gpt", at(1024, 512, "EFI PART"), {}, true},
        {"mbr", at(1024, 510, "\x55\xaa"), {}, true},
        {"ext4", at(2048, 0x438, "\x53\xef"), {}, true},
        {"luks", at(512, 0, "LUKS\xba\xbe"), {}, true},
        {"zeros", QByteArray(0x10050, '\0'), QByteArray(512, '\0'), false},
        {"text <<< without the vdi mark", at(512, 0, "<<< Oracle"), {}, false},
        {"pdf", at(512, 0, "%PDF-1.7"), {}, false},
        {"short", QByteArray("QF"), {}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FilesInUse::isDiskImageContent(c.head, c.tail), c.disk) << c.what;
    for (const char* name : {"disk.img", "Basis.QCOW2", "a.raw", "b.vmdk", "c.vdi", "d.vhd", "e.vhdx", "f.iso", "g.dmg"})
        EXPECT_TRUE(FilesInUse::isDiskImageName(name)) << name;
    for (const char* name : {"img", ".img", "disk.img.txt", "film.mkv", "notes"})
        EXPECT_FALSE(FilesInUse::isDiskImageName(name)) << name;
}

// A process already read maps a disk image afterwards, then lets it go: each
// new reading says so. (A process's mappings are read again only when its
// address space or faults moved since; a new mapping moves them.)
TEST(FilesInUse, AMappingMadeOrDroppedAfterAReadingIsInTheNext) {
    tw::test::FixtureTree tree;
    const QByteArray disk = b(tree.file(QStringLiteral("VMs/platte \u00fc.img"), QByteArray(8192, '\0')));
    int ask[2], told[2];
    ASSERT_EQ(::pipe2(ask, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(told, O_CLOEXEC), 0);
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(1);
        ::close(ask[1]);
        ::close(told[0]);
        // Maps the file at the first word, lets it go at the second; ends
        // when the test closes its end.
        char word = 0;
        void* mapped = MAP_FAILED;
        while (::read(ask[0], &word, 1) == 1) {
            if (mapped == MAP_FAILED) {
                const int fd = ::open(disk.constData(), O_RDONLY);
                mapped = ::mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0);
                ::close(fd);
            } else {
                ::munmap(mapped, 8192);
            }
            if (::write(told[1], "y", 1) != 1)
                ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(ask[0]);
    ::close(told[1]);
    auto step = [&] {
        char said = 0;
        return ::write(ask[1], "m", 1) == 1 && ::read(told[0], &said, 1) == 1;
    };
    const struct stat st = statOf(disk);
    EXPECT_EQ(FilesInUse::read().holdOf(st.st_dev, st.st_ino), 0);
    ASSERT_TRUE(step());
    const FilesInUse mapped = FilesInUse::read();
    EXPECT_EQ(mapped.holdOf(st.st_dev, st.st_ino), FilesInUse::holdMap);
    EXPECT_EQ(mapped.useOf(disk), Use::diskInUse);
    ASSERT_TRUE(step());
    EXPECT_EQ(FilesInUse::read().holdOf(st.st_dev, st.st_ino), 0);
    ::close(ask[1]);
    ::close(told[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
}
