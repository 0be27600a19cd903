#include "helper/HelperConfig.h"
#include "helper/HelperJob.h"
#include "tests/common/TestSupport.h"
#include "tests/helper/MaskForms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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
// where no helper was installed, and follows no link. Where the helper lies
// where others could change it (a folder on the way that is a user's, that
// others may write, or a link; the copy a link), root would start whatever
// they put there: the old helper is disabled and the output says why. Run on
// a fixture root as dpkg names one (DPKG_ROOT), where no service of this
// machine may be touched; the files must be root's, as installed.
TEST(HelperPackage, AnUpgradeReplacesTheHelperOrDisablesOneOthersCouldChange) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "the installed helper's folders are root's; this runs as root (CI does)";
    const QString script = QStringLiteral(TW_SOURCE_DIR "/cmake/debian/postinst");
    const QString copy = QStringLiteral("Library/PrivilegedHelperTools/com.quelvo.Tarnwick.helper");
    const QString unit = QStringLiteral("etc/systemd/system/com.quelvo.Tarnwick.helper.service");
    const QString wanted = QStringLiteral("etc/systemd/system/multi-user.target.wants/com.quelvo.Tarnwick.helper.service");
    const auto installed = [&](tw::test::FixtureTree& t) {
        t.file(unit, "[Service]\n[Install]\nWantedBy=multi-user.target\n");
        t.symlink(wanted, QStringLiteral("/etc/systemd/system/com.quelvo.Tarnwick.helper.service"));
    };
    const auto chmodAt = [](tw::test::FixtureTree& t, const QString& relative, mode_t mode) {
        ::chmod(QFile::encodeName(t.path(relative)).constData(), mode);
    };
    struct Case {
        const char* name;
        std::function<void(tw::test::FixtureTree&)> before;
        QByteArray installed;  // what the copy holds after
        QByteArray said;       // why it was disabled; empty: silent and left enabled
    };
    const Case cases[] = {
        {"an installed helper",
         [&](tw::test::FixtureTree& t) {
             installed(t);
             t.file(copy, "old helper");
         },
         "new helper", {}},
        {"no helper installed", [](tw::test::FixtureTree&) {}, "(missing)", {}},
        {"a unit without its helper", [&](tw::test::FixtureTree& t) { installed(t); }, "(missing)", {}},
        {"the copy is a link",
         [&](tw::test::FixtureTree& t) {
             installed(t);
             t.folder(QStringLiteral("Library/PrivilegedHelperTools"));
             t.symlink(copy, t.path(QStringLiteral("outside/victim")));
         },
         "outside", "the installed helper is a link"},
        {"others may change its folder",
         [&](tw::test::FixtureTree& t) {
             installed(t);
             t.file(copy, "old helper");
             chmodAt(t, QStringLiteral("Library/PrivilegedHelperTools"), 0777);
         },
         "old helper", "others than root may change /Library/PrivilegedHelperTools"},
        {"its folder is group-writable",
         [&](tw::test::FixtureTree& t) {
             installed(t);
             t.file(copy, "old helper");
             chmodAt(t, QStringLiteral("Library/PrivilegedHelperTools"), 0775);
         },
         "old helper", "others than root may change /Library/PrivilegedHelperTools"},
        {"its folder is a user's",
         [&](tw::test::FixtureTree& t) {
             installed(t);
             t.file(copy, "old helper");
             ASSERT_EQ(::chown(QFile::encodeName(t.path(QStringLiteral("Library/PrivilegedHelperTools"))).constData(),
                               65534, 65534), 0);
         },
         "old helper", "/Library/PrivilegedHelperTools belongs to another user than root"},
        {"Library is a user's",
         [&](tw::test::FixtureTree& t) {
             installed(t);
             t.file(copy, "old helper");
             ASSERT_EQ(::chown(QFile::encodeName(t.path(QStringLiteral("Library"))).constData(), 65534, 65534), 0);
         },
         "old helper", "/Library belongs to another user than root"},
        {"its folder is a link",
         [&](tw::test::FixtureTree& t) {
             installed(t);
             t.file(QStringLiteral("outside/com.quelvo.Tarnwick.helper"), "outside");
             t.symlink(QStringLiteral("Library/PrivilegedHelperTools"), t.path(QStringLiteral("outside")));
         },
         "outside", "/Library/PrivilegedHelperTools is a link"},
        {"Library is a link",
         [&](tw::test::FixtureTree& t) {
             installed(t);
             t.file(QStringLiteral("outside/PrivilegedHelperTools/com.quelvo.Tarnwick.helper"), "outside");
             t.symlink(QStringLiteral("Library"), t.path(QStringLiteral("outside")));
         },
         "outside", "/Library is a link"},
    };
    for (const Case& c : cases) {
        tw::test::FixtureTree tree;
        const QString packaged = tree.file(QStringLiteral("usr/lib/tarnwick/com.quelvo.Tarnwick.helper"), "new helper");
        chmodAt(tree, QStringLiteral("usr/lib/tarnwick/com.quelvo.Tarnwick.helper"), 0755);
        tree.file(QStringLiteral("outside/victim"), "outside");
        // Services are stopped and restarted through this; on a fixture
        // root it must never be called.
        const QString invoked = tree.path(QStringLiteral("invoked"));
        tree.file(QStringLiteral("bin/deb-systemd-invoke"), "#!/bin/sh\necho \"$*\" >>'" + QFile::encodeName(invoked) + "'\n");
        chmodAt(tree, QStringLiteral("bin/deb-systemd-invoke"), 0755);
        c.before(tree);
        QStringList before = QDir(tree.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);

        QProcess run;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DPKG_ROOT"), tree.root());
        env.insert(QStringLiteral("PATH"), tree.path(QStringLiteral("bin")) + QLatin1Char(':') + env.value(QStringLiteral("PATH")));
        run.setProcessEnvironment(env);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QStringLiteral("/bin/sh"), {script, QStringLiteral("configure"), QStringLiteral("0.9")});
        ASSERT_TRUE(run.waitForFinished(60000)) << c.name;
        const QByteArray output = run.readAll();
        EXPECT_EQ(run.exitCode(), 0) << c.name << ": " << output.constData();

        EXPECT_EQ(contentsOf(tree.path(copy)), c.installed) << c.name;
        EXPECT_EQ(contentsOf(tree.path(QStringLiteral("outside/victim"))), QByteArray("outside")) << c.name;
        EXPECT_EQ(contentsOf(packaged), QByteArray("new helper")) << c.name;
        EXPECT_EQ(QDir(tree.root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System), before) << c.name;
        EXPECT_FALSE(QFile::exists(invoked)) << c.name << ": " << contentsOf(invoked).constData();
        if (c.said.isEmpty()) {
            EXPECT_EQ(output, QByteArray()) << c.name;
        } else {
            EXPECT_TRUE(output.contains("tarnwick: the installed helper could not be replaced by this version's: " + c.said +
                                        ". It has been stopped and disabled"))
                << c.name << ": " << output.constData();
        }
        // Disabled is what systemctl disable leaves: the unit, without the
        // target's link to it.
        const bool enabled = QFileInfo(tree.path(wanted)).isSymLink();
        const bool wasEnabled = QFile::exists(tree.path(unit));
        EXPECT_EQ(enabled, wasEnabled && c.said.isEmpty()) << c.name;
        EXPECT_EQ(QFile::exists(tree.path(unit)), wasEnabled) << c.name;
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

namespace {

// Runs the package's removal script on a fixture root as dpkg names one.
QByteArray runPrerm(const tw::test::FixtureTree& tree, int* status) {
    QProcess run;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DPKG_ROOT"), tree.root());
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QStringLiteral("/bin/sh"), {QStringLiteral(TW_SOURCE_DIR "/cmake/debian/prerm"), QStringLiteral("remove")});
    *status = run.waitForFinished(60000) ? run.exitCode() : -1;
    return run.readAll();
}

}  // namespace

// Removing the package takes the helper, the unit it wrote and the target's
// link to it (what enabling it made), and leaves every mask an administrator
// put in the unit's place or over it: the link goes whatever masks the unit,
// and systemd ("systemctl --root") still reads the unit as masked afterwards.
TEST(HelperPackage, RemovalTakesTheHelperAndItsLinkAndLeavesAnAdministratorsMask) {
    using tw::test::helper_::kUnitName;
    const QString copy = QStringLiteral("Library/PrivilegedHelperTools/com.quelvo.Tarnwick.helper");
    const QString unit = QStringLiteral("etc/systemd/system/") + kUnitName;
    const QString wanted = QStringLiteral("etc/systemd/system/multi-user.target.wants/") + kUnitName;
    const QByteArray written = "[Service]\nExecStart=/Library/PrivilegedHelperTools/com.quelvo.Tarnwick.helper\n"
                               "[Install]\nWantedBy=multi-user.target\n";
    // Installed and enabled as the application does it.
    const auto installed = [&](tw::test::FixtureTree& t) {
        t.file(copy, "helper");
        t.file(unit, written);
        t.symlink(wanted, QStringLiteral("/etc/systemd/system/") + kUnitName);
    };
    {
        tw::test::FixtureTree tree;
        installed(tree);
        int status = 0;
        const QByteArray output = runPrerm(tree, &status);
        EXPECT_EQ(status, 0) << output.constData();
        EXPECT_FALSE(QFileInfo::exists(tree.path(copy)));
        EXPECT_FALSE(QFileInfo(tree.path(QStringLiteral("Library"))).exists());
        EXPECT_FALSE(QFileInfo(tree.path(wanted)).isSymLink());
        EXPECT_FALSE(QFileInfo(tree.path(unit)).exists());
    }
    if (tw::test::helper_::systemctlProgram().isEmpty())
        GTEST_SKIP() << "the masks are judged by systemd's systemctl";
    for (const tw::test::helper_::MaskForm& form : tw::test::helper_::maskForms()) {
        SCOPED_TRACE(form.name);
        tw::test::FixtureTree tree;
        installed(tree);
        // A mask in the unit's place replaced it ("systemctl mask --force");
        // the target's link stays, as masking leaves it.
        if (form.inUnitsPlace)
            QFile::remove(tree.path(unit));
        form.lay(tree, QStringLiteral("."));
        const auto maskFiles = [&] {
            QStringList out;
            for (const char* folder : {"etc/systemd/system", "etc/systemd/system.control", "run/systemd/system",
                                       "run/systemd/system.control", "run/systemd/transient", "run/systemd/generator.early"})
                for (const QFileInfo& f : QDir(tree.path(QLatin1String(folder)))
                                              .entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
                    if (f.fileName() != QStringLiteral("multi-user.target.wants") && !(f.isFile() && f.size() > 0 && !f.isSymLink()))
                        out << f.filePath() + QStringLiteral(" -> ") + f.symLinkTarget();
            return out;
        };
        const QStringList masks = maskFiles();
        ASSERT_FALSE(masks.isEmpty());

        int status = 0;
        const QByteArray output = runPrerm(tree, &status);
        EXPECT_EQ(status, 0) << output.constData();
        EXPECT_FALSE(QFileInfo::exists(tree.path(copy)));
        EXPECT_FALSE(QFileInfo(tree.path(wanted)).isSymLink()) << "the target's link to the unit stays";
        EXPECT_EQ(maskFiles(), masks);
        // The unit the application wrote goes; a mask in its place stays.
        EXPECT_EQ(tw::test::helper_::unitStateBelow(tree.root()), std::string(form.state));
        if (!form.inUnitsPlace)
            EXPECT_FALSE(QFileInfo::exists(tree.path(unit)));
    }
}
