#include "helper/HelperConfig.h"
#include "helper/HelperJob.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

// systemd's own checker reads the unit the installer writes. The program path
// points into the fixture (the checker wants an executable there); everything
// else is the unit as installed, with arguments that need quoting.
TEST(HelperUnit, SystemdAcceptsTheUnitTheInstallerWrites) {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    tw::test::FixtureTree tree;
    const QString program = tree.file(QStringLiteral("Privileged Helper Tools/com.quelvo.Tarnwick.helper"), "#!/bin/sh\n");
    ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

    HelperConfig config = HelperConfig::defaults();
    config.clientPath = "/usr/lib/tarnwick/Tarnwick \"quoted\" 100%";
    config.adminGid = 27;
    const QString unit = tree.file(QStringLiteral("com.quelvo.Tarnwick.helper.service"),
                                   HelperJob::systemdUnit(QFile::encodeName(program), config));

    QProcess check;
    check.setProcessChannelMode(QProcess::MergedChannels);
    check.start(analyze, {QStringLiteral("verify"), unit});
    ASSERT_TRUE(check.waitForFinished(120000));
    const QByteArray output = check.readAll();
    EXPECT_EQ(check.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(check.exitCode(), 0) << output.constData();
    // Unknown keys and bad values are only warnings to the checker.
    EXPECT_FALSE(output.contains("com.quelvo.Tarnwick.helper.service")) << output.constData();
}

namespace {

QByteArray contentsOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

}  // namespace

// The helper the main application installed is a copy, which a package
// upgrade does not touch by itself: the package's configure step puts the
// new helper in its place, so the old one stops serving. It writes nothing
// where no helper was installed, and follows no link. Run on a fixture root
// as dpkg names one (DPKG_ROOT); the files must be root's, as installed.
TEST(HelperPackage, AnUpgradeReplacesTheInstalledHelperAndNothingElse) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the installed helper's folders are root's; this runs as root (CI does)";
    const QString script = QStringLiteral(TW_SOURCE_DIR "/cmake/debian/postinst");
    const QString copy = QStringLiteral("Library/PrivilegedHelperTools/com.quelvo.Tarnwick.helper");
    const QString unit = QStringLiteral("etc/systemd/system/com.quelvo.Tarnwick.helper.service");
    struct Case {
        const char* name;
        std::function<void(tw::test::FixtureTree&)> before;
        QByteArray installed;  // what the copy holds after
    };
    const Case cases[] = {
        {"an installed helper",
         [&](tw::test::FixtureTree& t) {
             t.file(unit, "[Service]\n");
             t.file(copy, "old helper");
         },
         "new helper"},
        {"no helper installed", [](tw::test::FixtureTree&) {}, "(missing)"},
        {"a unit without its helper", [&](tw::test::FixtureTree& t) { t.file(unit, "[Service]\n"); }, "(missing)"},
        {"the copy is a link",
         [&](tw::test::FixtureTree& t) {
             t.file(unit, "[Service]\n");
             t.folder(QStringLiteral("Library/PrivilegedHelperTools"));
             t.symlink(copy, t.path(QStringLiteral("outside/victim")));
         },
         "outside"},
        {"others may change its folder",
         [&](tw::test::FixtureTree& t) {
             t.file(unit, "[Service]\n");
             t.file(copy, "old helper");
             ::chmod(QFile::encodeName(t.path(QStringLiteral("Library/PrivilegedHelperTools"))).constData(), 0777);
         },
         "old helper"},
        {"its folder is a link",
         [&](tw::test::FixtureTree& t) {
             t.file(unit, "[Service]\n");
             t.file(QStringLiteral("outside/com.quelvo.Tarnwick.helper"), "outside");
             t.symlink(QStringLiteral("Library/PrivilegedHelperTools"), t.path(QStringLiteral("outside")));
         },
         "outside"},
    };
    for (const Case& c : cases) {
        tw::test::FixtureTree tree;
        const QString packaged = tree.file(QStringLiteral("usr/lib/tarnwick/com.quelvo.Tarnwick.helper"), "new helper");
        ASSERT_TRUE(QFile::setPermissions(packaged, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                        QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                                        QFile::ExeOther));
        tree.file(QStringLiteral("outside/victim"), "outside");
        c.before(tree);
        const QStringList before = QDir(tree.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DPKG_ROOT"), tree.root());
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("/bin/sh"), {script, QStringLiteral("configure"), QStringLiteral("0.9")});
        ASSERT_TRUE(run.waitForFinished(60000)) << c.name;
        EXPECT_EQ(run.exitCode(), 0) << c.name << ": " << run.readAll().constData();

        EXPECT_EQ(contentsOf(tree.path(copy)), c.installed) << c.name;
        EXPECT_EQ(contentsOf(tree.path(QStringLiteral("outside/victim"))), QByteArray("outside")) << c.name;
        EXPECT_EQ(contentsOf(packaged), QByteArray("new helper")) << c.name;
        EXPECT_EQ(QDir(tree.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before) << c.name;
        if (c.installed == "new helper") {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(tree.path(copy)).constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0755u);
            EXPECT_EQ(st.st_uid, 0u);
            // No temporary is left beside it.
            EXPECT_EQ(QDir(tree.path(QStringLiteral("Library/PrivilegedHelperTools")))
                          .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                      QStringList{QStringLiteral("com.quelvo.Tarnwick.helper")});
        }
        if (QByteArray(c.name) == "its folder is a link")
            EXPECT_EQ(QDir(tree.path(QStringLiteral("outside"))).entryList(QDir::Files | QDir::Hidden),
                      (QStringList{QStringLiteral("com.quelvo.Tarnwick.helper"), QStringLiteral("victim")}));
    }
}
