#include "features/overview/TopAppsScanner.h"
#include "platform/Roots.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A process table of files: each process an exe link, a statm and a stat.
struct FakeProc {
    tw::test::FixtureTree tree;
    QString root = tree.folder(QStringLiteral("prozesse ä"));
    FakeProc() { platform::Roots::setProcRoot(root); }
    ~FakeProc() { platform::Roots::setProcRoot(QString()); }

    void process(int pid, const QString& exe, qint64 residentBytes, std::uint64_t start = 100) {
        const QString dir = QStringLiteral("prozesse ä/%1").arg(pid);
        tree.folder(dir);
        tree.symlink(dir + QStringLiteral("/exe"), exe);
        const qint64 pages = residentBytes / ::sysconf(_SC_PAGESIZE);
        tree.file(dir + QStringLiteral("/statm"), QByteArray::number(pages * 3) + ' ' + QByteArray::number(pages) + " 0 0 0 0 0\n");
        QByteArray stat = QByteArray::number(pid) + " (a (b) c) S 1 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 " +
                          QByteArray::number(quint64(start)) + " 0 0\n";
        tree.file(dir + QStringLiteral("/stat"), stat);
    }
};

constexpr qint64 MiB = 1024 * 1024;

TEST(TopApps, AggregatesByDesktopEntryAndRanksTheRepresentative) {
    FakeProc proc;
    DesktopEntryIndex entries;
    entries.add("/opt/Zeichner/zeichner", {QStringLiteral("org.quelvo.Zeichner"), QStringLiteral("Zeichner")});
    entries.add("/opt/Zeichner/zeichner-helper", {QStringLiteral("org.quelvo.Zeichner"), QStringLiteral("Zeichner")});
    // The helper is listed first; the main process outranks it.
    proc.process(40, QStringLiteral("/opt/Zeichner/zeichner-helper"), 100 * MiB);
    proc.process(41, QStringLiteral("/opt/Zeichner/zeichner"), 300 * MiB);
    // A background tool stands for itself: its path is its identifier.
    proc.process(50, QStringLiteral("/usr/bin/dämon"), 10 * MiB);
    // Helpers without an entry score 0; a later one with a plain name wins.
    proc.process(60, QStringLiteral("/usr/lib/x/helper"), 2 * MiB);
    proc.process(1, QStringLiteral("/sbin/init"), 500 * MiB);  // never listed
    const QList<TopAppRow> rows = TopAppsScanner::scan(entries);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].bundleID, QStringLiteral("org.quelvo.Zeichner"));
    EXPECT_EQ(rows[0].name, QStringLiteral("Zeichner"));
    EXPECT_EQ(rows[0].bytes, std::int64_t(400 * MiB * 1.6));
    EXPECT_EQ(rows[0].representativePID, 41);
    EXPECT_EQ(rows[0].representativeStartTime, 100u);
    EXPECT_EQ(rows[1].bundleID, QStringLiteral("/usr/bin/dämon"));
    EXPECT_EQ(rows[1].name, QStringLiteral("dämon"));
    EXPECT_EQ(rows[1].representativeExecutable, QByteArray("/usr/bin/d\xc3\xa4mon"));
}

TEST(TopApps, AProcessNoEntryLaunchesStandsForItself) {
    FakeProc proc;
    DesktopEntryIndex entries;
    entries.add("/opt/Post/post", {QStringLiteral("org.quelvo.Post"), QStringLiteral("Post")});
    proc.process(70, QStringLiteral("/opt/Post/post-bg"), 50 * MiB);  // same folder, no entry: its own row
    proc.process(71, QStringLiteral("/opt/Post/post"), 20 * MiB);
    const QList<TopAppRow> rows = TopAppsScanner::scan(entries);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].name, QStringLiteral("post-bg"));
    EXPECT_EQ(rows[1].representativePID, 71);
}

TEST(TopApps, TheOneMebibyteThresholdAndTheLimitOfTen) {
    FakeProc proc;
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    // 655,360 resident bytes estimate exactly 1 MiB; one page less does not.
    proc.process(100, QStringLiteral("/bin/genau"), 655360 / page * page);
    proc.process(101, QStringLiteral("/bin/knapp"), 655360 / page * page - page);
    proc.process(102, QStringLiteral("/bin/leer"), 0);
    EXPECT_EQ(TopAppsScanner::scan(DesktopEntryIndex()).size(), 655360 % page == 0 ? 1 : 0);
    for (int i = 0; i < 11; ++i)
        proc.process(200 + i, QStringLiteral("/bin/app%1").arg(i), (i + 2) * MiB);
    const QList<TopAppRow> rows = TopAppsScanner::scan(DesktopEntryIndex());
    ASSERT_EQ(rows.size(), 10);
    EXPECT_EQ(rows.first().name, QStringLiteral("app10"));
    for (int i = 1; i < rows.size(); ++i)
        EXPECT_GE(rows[i - 1].bytes, rows[i].bytes);
}

TEST(TopApps, DesktopEntriesNameTheirProgram) {
    tw::test::FixtureTree tree;
    const QString bin = tree.folder(QStringLiteral("bin ü"));
    tree.file(QStringLiteral("bin ü/rechner"), "#!/bin/sh\n");
    QFile::setPermissions(tree.path(QStringLiteral("bin ü/rechner")), QFile::ReadOwner | QFile::ExeOwner);
    const QStringList path{bin};
    EXPECT_EQ(DesktopEntryIndex::programOf(QStringLiteral("rechner %U"), path), QFile::encodeName(bin + "/rechner"));
    EXPECT_EQ(DesktopEntryIndex::programOf(QStringLiteral("env A=1 B=2 rechner"), path), QFile::encodeName(bin + "/rechner"));
    EXPECT_EQ(DesktopEntryIndex::programOf(QStringLiteral("\"/opt/mit leer/x\" --flag"), path), QByteArray("/opt/mit leer/x"));
    EXPECT_TRUE(DesktopEntryIndex::programOf(QStringLiteral("fehlt"), path).isEmpty());
    EXPECT_TRUE(DesktopEntryIndex::programOf(QStringLiteral("rel/x"), path).isEmpty());

    tree.file(QStringLiteral("apps/org.quelvo.Rechner.desktop"),
              "[Desktop Entry]\nName=Rechner\nExec=\"" + QFile::encodeName(bin) + "/rechner\" %F\n[Desktop Action x]\nName=Nein\n");
    const DesktopEntryIndex index = DesktopEntryIndex::load({tree.path(QStringLiteral("apps"))});
    const auto owner = index.owner(QFile::encodeName(QFileInfo(bin + "/rechner").canonicalFilePath()));
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->id, QStringLiteral("org.quelvo.Rechner"));
    EXPECT_EQ(owner->name, QStringLiteral("Rechner"));
    EXPECT_EQ(decodeCStringBuffer(QByteArray("ab\0cd", 5)), QStringLiteral("ab"));
    EXPECT_EQ(decodeCStringBuffer(QByteArray("a\xff")), QStringLiteral("a\uFFFD"));
}

TEST(TopApps, QuitSignalsOnlyTheProcessTheScanSaw) {
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("1000")});
    ASSERT_TRUE(child.waitForStarted());
    const int pid = int(child.processId());
    const auto exe = TopAppsScanner::processExecutablePath(pid);
    const auto start = TopAppsScanner::processStartTime(pid);
    ASSERT_TRUE(exe && start);

    TopAppRow row{QString(), QStringLiteral("sleep"), QString(), 0, pid, *exe, *start};
    TopAppRow otherStart = row;
    otherStart.representativeStartTime = *start + 1;
    EXPECT_EQ(TopAppsScanner::quit(otherStart), TopAppsScanner::QuitOutcome::refused);
    TopAppRow otherExe = row;
    otherExe.representativeExecutable = "/bin/true";
    EXPECT_EQ(TopAppsScanner::quit(otherExe), TopAppsScanner::QuitOutcome::refused);
    TopAppRow noExe = row;
    noExe.representativeExecutable.clear();
    EXPECT_EQ(TopAppsScanner::quit(noExe), TopAppsScanner::QuitOutcome::refused);
    for (int bad : {1, 0, -1}) {
        TopAppRow r = row;
        r.representativePID = bad;
        EXPECT_EQ(TopAppsScanner::quit(r), TopAppsScanner::QuitOutcome::refused);
    }
    EXPECT_EQ(child.state(), QProcess::Running);

    EXPECT_EQ(TopAppsScanner::quit(row), TopAppsScanner::QuitOutcome::signalled);
    ASSERT_TRUE(child.waitForFinished(60000));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
}

}  // namespace
