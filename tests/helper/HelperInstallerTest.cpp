/*
 * Runs HelperInstaller::install against a temporary system root and checks the failure it returns,
 * the files it wrote and the systemctl calls it made. SetUp builds a plan that installs cleanly;
 * each test then spoils one part of it, or the folders around it, and expects a certain status and
 * message with nothing written. The installer sees the disk only through the plan, so tests that
 * go through several layouts give each its own root, set it in the plan again and delete the log
 * first. The tests are skipped without root or without a real systemctl.
 */
#include "helper/HelperJob.h"
#include "helper/installer/HelperInstaller.h"
#include "tests/common/TestSupport.h"
#include "tests/helper/MaskForms.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Gives empty bytes for a file that cannot be opened, so a missing copy fails a comparison with
// real contents.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The installer on a system root in a temporary folder, with a systemctl
// that logs its arguments. Files of root's need root to make.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test's body from running, so no test sees a half-filled
        // plan.
        if (::geteuid() != 0)
            GTEST_SKIP() << "installs files owned by root; runs as root (CI does)";
        sys = tree.folder(QStringLiteral("sys"));
        ::chmod(QFile::encodeName(sys).constData(), 0755);
        log = tree.path(QStringLiteral("systemctl.log"));
        plan.systemRoot = QFile::encodeName(sys);
        plan.helperSource = QFile::encodeName(executable(QStringLiteral("bin/com.quelvo.Tarnwick.helper"), "helper bytes"));
        plan.clientPath = QFile::encodeName(executable(QStringLiteral("bin/Tarnwick"), "client"));
        // The installer accepts only the main application as its client, so the two paths have to
        // be equal for an install to succeed.
        plan.mainApp = plan.clientPath;
        plan.adminGid = 27;
        // What the unit is, systemd itself says; what would act on the
        // running system is only logged.
        if (tw::test::helper_::systemctlProgram().isEmpty())
            GTEST_SKIP() << "needs systemd's systemctl";
        // The script looks at the second argument: for is-enabled it becomes the real systemctl
        // with the same arguments, and that query is not logged. Calls such as "daemon-reload" or
        // "enable" with a unit name fall through to the log, so the running system is never
        // changed.
        plan.systemctl = QFile::encodeName(executable(
            QStringLiteral("systemctl"), "#!/bin/sh\ncase \"$2\" in is-enabled) exec '" +
                                             QFile::encodeName(tw::test::helper_::systemctlProgram()) + "' \"$@\";; esac\n" +
                                             "printf '%s\\n' \"$*\" >> '" + QFile::encodeName(log) + "'\n"));
    }

    // Mode 0755 leaves writing to the owner alone, which the installer demands of its input files.
    // Calling it again with the same name replaces the contents.
    QString executable(const QString& name, const QByteArray& body) {
        const QString path = tree.file(name, body);
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }

    tw::test::FixtureTree tree;
    QString sys, log;
    HelperInstaller::Plan plan;
};

}  // namespace

TEST_F(Installer, PlacesTheHelperAndItsUnitThenStartsIt) {
    // An empty optional means success; otherwise it holds the status and the message.
    ASSERT_FALSE(HelperInstaller::install(plan));

    // The program path is absolute, so it can be appended to the root as it is.
    const QString program = sys + QString::fromUtf8(HelperJob::programPath());
    EXPECT_EQ(readAll(program), QByteArray("helper bytes"));
    struct stat st {};
    // lstat does not follow links, so mode and owner are those of the copy itself. The mask 07777
    // includes the set-user-ID, set-group-ID and sticky bits, none of which may be set.
    ASSERT_EQ(::lstat(QFile::encodeName(program).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);

    const QByteArray unit = readAll(sys + QStringLiteral("/etc/systemd/system/com.quelvo.Tarnwick.helper.service"));
    EXPECT_TRUE(unit.contains("ExecStart=" + HelperJob::quoteForUnit(QFile::encodeName(program))));
    EXPECT_TRUE(unit.contains("\"--system-root\" " + HelperJob::quoteForUnit(plan.systemRoot)));
    EXPECT_TRUE(unit.contains("\"--client\" " + HelperJob::quoteForUnit(plan.clientPath)));
    // The plan sets no launchctl, so this is the default. Matching across the next option also
    // fixes the order of the two.
    EXPECT_TRUE(unit.contains("\"--launchctl\" \"/bin/launchctl\" \"--client\""));
    EXPECT_TRUE(unit.contains("\"--admin-gid\" \"27\""));
    // The order matters: systemd has to reload before it knows the new unit, and restart, unlike
    // start, also replaces a helper that is already running.
    EXPECT_EQ(readAll(log), QByteArray("daemon-reload\nenable com.quelvo.Tarnwick.helper.service\n"
                                       "restart com.quelvo.Tarnwick.helper.service\n"));

    // Installing again replaces both in place.
    executable(QStringLiteral("bin/com.quelvo.Tarnwick.helper"), "newer helper");
    // The copy exists by now, so this install must overwrite it and not stop at an occupied place.
    ASSERT_FALSE(HelperInstaller::install(plan));
    EXPECT_EQ(readAll(program), QByteArray("newer helper"));
}

TEST_F(Installer, RefusesFilesThatOthersCouldChange) {
    ::chmod(plan.clientPath.constData(), 0775);
    // The client is writable by its group here, and nothing else in the plan is wrong.
    auto failure = HelperInstaller::install(plan);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, HelperInstaller::kUnsafeFile);
    ::chmod(plan.clientPath.constData(), 0755);

    ::chmod(plan.helperSource.constData(), 0757);
    // The client is back at 0755, so this refusal is due to the helper's source alone, which
    // others may now write.
    failure = HelperInstaller::install(plan);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, HelperInstaller::kUnsafeFile);
    // No Library folder and no log: the files are checked before the first folder is made and
    // before systemctl changes anything.
    EXPECT_FALSE(tree.exists(QStringLiteral("sys/Library")));
    EXPECT_FALSE(QFile::exists(log));
}

TEST_F(Installer, WritesNothingThroughALinkAndReportsSystemctl) {
    tree.folder(QStringLiteral("elsewhere"));
    tree.symlink(QStringLiteral("sys/etc"), tree.path(QStringLiteral("elsewhere")));
    auto failure = HelperInstaller::install(plan);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, HelperInstaller::kUnsafeFolder);
    // The message names the folder as seen from the system root, so it says /etc and not the
    // temporary path.
    EXPECT_EQ(failure->message, QStringLiteral("Cannot write the helper's unit: /etc is a link"));
    EXPECT_FALSE(tree.exists(QStringLiteral("elsewhere/systemd")));
    EXPECT_FALSE(QFile::exists(log));

    // This removes the link, not the folder it points to, so the second half starts with no etc at
    // all.
    QFile::remove(tree.path(QStringLiteral("sys/etc")));
    // The is-enabled query still reaches the real systemctl, so the install gets past the mask
    // check and fails at its first real command, daemon-reload.
    plan.systemctl = QFile::encodeName(executable(
        QStringLiteral("failing-systemctl"), "#!/bin/sh\ncase \"$2\" in is-enabled) exec '" +
                                                 QFile::encodeName(tw::test::helper_::systemctlProgram()) +
                                                 "' \"$@\";; esac\necho 'Failed to connect to bus'\nexit 1\n"));
    failure = HelperInstaller::install(plan);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, HelperInstaller::kSystemctlFailed);
    // What the command printed becomes the reason, without its final newline.
    EXPECT_EQ(failure->message, QStringLiteral("systemctl daemon-reload failed: Failed to connect to bus"));
}

// Root starts whatever lies at the helper's path: a folder on the way that
// another user owns or may write, or a link, would let them put their own
// program there. Each is refused with the reason before anything is written.
TEST_F(Installer, RefusesFoldersOthersCouldChangeWithTheReason) {
    struct Case {
        const char* name;
        // A layout gets the tree and a base folder relative to it, and changes the root below that
        // base before the install runs.
        std::function<void(tw::test::FixtureTree&, const QString& base)> layout;
        QString message;  // empty: installed
    };
    // folder() gives the path of the folder, and chmod then sets the exact mode, which the umask
    // does not affect.
    const auto chmodAt = [](tw::test::FixtureTree& t, const QString& relative, mode_t mode) {
        ::chmod(QFile::encodeName(t.folder(relative)).constData(), mode);
    };
    // The messages name folders from the system root, so the root itself appears as "/". The cases
    // cover the root, Library and the helper's own folder, since a change to any of them would be
    // enough to swap the program.
    const Case cases[] = {
        {"the system root is others' to change", [&](auto& t, const QString& b) { chmodAt(t, b + "/sys", 0777); },
         QStringLiteral("Cannot install the helper: others than root may change /")},
        {"Library belongs to a user",
         [](auto& t, const QString& b) {
             // Giving the folder away needs root, which SetUp has made sure of. A failed ASSERT
             // leaves only this lambda, not the test.
             ASSERT_EQ(::chown(QFile::encodeName(t.folder(b + "/sys/Library")).constData(), 65534, 65534), 0);
         },
         QStringLiteral("Cannot install the helper: /Library belongs to another user than root")},
        {"the helper's folder is group-writable",
         [&](auto& t, const QString& b) { chmodAt(t, b + "/sys/Library/PrivilegedHelperTools", 0775); },
         QStringLiteral("Cannot install the helper: others than root may change /Library/PrivilegedHelperTools")},
        {"Library is a link",
         [](auto& t, const QString& b) { t.symlink(b + "/sys/Library", t.folder(b + "/elsewhere")); },
         QStringLiteral("Cannot install the helper: /Library is a link")},
        {"the helper's folder is a link",
         [](auto& t, const QString& b) {
             t.folder(b + "/sys/Library");
             t.symlink(b + "/sys/Library/PrivilegedHelperTools", t.folder(b + "/elsewhere"));
         },
         QStringLiteral("Cannot install the helper: /Library/PrivilegedHelperTools is a link")},
        // A link in the helper's own place is replaced, never written through.
        {"the copy is a link",
         [](auto& t, const QString& b) {
             t.folder(b + "/sys/Library/PrivilegedHelperTools");
             // The victim file shows what happens to the link: writing through it would change the
             // victim, replacing it leaves the victim's bytes alone.
             t.symlink(b + "/sys/Library/PrivilegedHelperTools/com.quelvo.Tarnwick.helper",
                       t.file(b + "/elsewhere/victim", "victim"));
         },
         {}},
    };
    int i = 0;
    for (const Case& c : cases) {
        // A fresh system root for each layout.
        const QString base = QStringLiteral("layout%1").arg(i++);
        // The script appends, so a log left by an earlier layout would look like a call made by
        // this one.
        QFile::remove(log);
        sys = tree.folder(base + "/sys");
        ::chmod(QFile::encodeName(sys).constData(), 0755);
        plan.systemRoot = QFile::encodeName(sys);
        c.layout(tree, base);

        const auto failure = HelperInstaller::install(plan);
        const QString unit = sys + QStringLiteral("/etc/systemd/system/com.quelvo.Tarnwick.helper.service");
        if (c.message.isEmpty()) {
            // The streamed text is evaluated only when the expectation fails, and then there is a
            // failure to read the message from.
            EXPECT_FALSE(failure) << c.name << ": " << failure->message.toStdString();
            EXPECT_EQ(readAll(sys + QString::fromUtf8(HelperJob::programPath())), QByteArray("helper bytes")) << c.name;
            EXPECT_TRUE(QFile::exists(unit)) << c.name;
        } else {
            // ASSERT ends the test here, because the lines below read through the optional.
            ASSERT_TRUE(failure) << c.name;
            EXPECT_EQ(failure->status, HelperInstaller::kUnsafeFolder) << c.name;
            EXPECT_EQ(failure->message, c.message) << c.name;
            EXPECT_FALSE(QFile::exists(unit)) << c.name;
            EXPECT_FALSE(QFile::exists(log)) << c.name << ": nothing is enabled";
        }
        // Nothing is reached through a link.
        const QStringList outside = QDir(tree.path(base + "/elsewhere"))
                                        .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        // Layouts without an elsewhere folder give an empty list, and so must those whose link was
        // refused. Only the last one has a file there, which has to be the sole entry.
        EXPECT_TRUE(outside.isEmpty() || outside == QStringList{QStringLiteral("victim")})
            << c.name << ": " << outside.join(u' ').toStdString();
        if (!outside.isEmpty())
            EXPECT_EQ(readAll(tree.path(base + "/elsewhere/victim")), QByteArray("victim")) << c.name;
    }
}

// A program of root's others may run is not enough: the helper would serve
// it as root (a shell or an interpreter would ask on anyone's behalf).
TEST_F(Installer, ServesOnlyTheMainApplicationItCameWith) {
    // This program has the same owner and mode as the real client, so the check of its file would
    // pass. It differs from mainApp only by its path, and that alone has to stop the install.
    plan.clientPath = QFile::encodeName(executable(QStringLiteral("usr/bin/perl"), "#!/bin/sh\n"));
    const auto failure = HelperInstaller::install(plan);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, HelperInstaller::kBadArguments);
    EXPECT_EQ(failure->message, QStringLiteral("The client must be the installed main application ") + QFile::decodeName(plan.mainApp));
    EXPECT_FALSE(tree.exists(QStringLiteral("sys/Library")));
    EXPECT_FALSE(tree.exists(QStringLiteral("sys/etc")));
    EXPECT_FALSE(QFile::exists(log));
}

// An administrator who masked the helper's unit has said it must not run:
// whatever form the mask takes, systemd's own reading of it refuses the
// install, with the reason, before anything is written, and the mask stays
// as it was. Each form on a system root of its own, judged by the real
// "systemctl --root" before and after.
TEST_F(Installer, LeavesEveryMaskSystemdHonoursAndWritesNothingWhenRefused) {
    using tw::test::helper_::kUnitName;
    using tw::test::helper_::unitStateBelow;
    // Hidden and System are needed to list dot files and dangling links as well, since a mask may
    // be a link.
    const auto entries = [](const QString& folder) {
        return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    };
    int i = 0;
    for (const tw::test::helper_::MaskForm& form : tw::test::helper_::maskForms()) {
        SCOPED_TRACE(form.name);
        const QString base = QStringLiteral("masked%1").arg(i++);
        QFile::remove(log);
        sys = tree.folder(base + "/sys");
        ::chmod(QFile::encodeName(sys).constData(), 0755);
        plan.systemRoot = QFile::encodeName(sys);
        form.lay(tree, base + "/sys");
        // Makes sure that the form really is a mask in the eyes of the systemctl at hand;
        // otherwise the refusal below would prove nothing.
        ASSERT_EQ(unitStateBelow(sys), std::string(form.state));
        QStringList before;
        // The names from these six folders go into one list in a fixed order. The same walk after
        // the install must give an equal list, so an added or removed entry shows up.
        for (const char* folder : {"etc/systemd/system", "etc/systemd/system.control", "run/systemd/system",
                                   "run/systemd/system.control", "run/systemd/transient", "run/systemd/generator.early"})
            before << entries(sys + '/' + QLatin1String(folder));

        const auto failure = HelperInstaller::install(plan);
        ASSERT_TRUE(failure);
        // A mask has its own status, so a caller can tell it from a folder problem or a failing
        // systemctl.
        EXPECT_EQ(failure->status, HelperInstaller::kMasked);
        EXPECT_EQ(failure->message, QStringLiteral("Cannot install the helper: an administrator has masked %1 "
                                                   "(systemd reads it as %2)")
                                        .arg(kUnitName, QLatin1String(form.state)));
        EXPECT_FALSE(QFile::exists(sys + QStringLiteral("/Library"))) << "the helper's copy or its folders were left";
        EXPECT_FALSE(QFile::exists(log)) << "nothing is enabled";
        QStringList after;
        for (const char* folder : {"etc/systemd/system", "etc/systemd/system.control", "run/systemd/system",
                                   "run/systemd/system.control", "run/systemd/transient", "run/systemd/generator.early"})
            after << entries(sys + '/' + QLatin1String(folder));
        EXPECT_EQ(after, before);
        // The names alone would not show a changed link target or content, so systemd is asked
        // once more.
        EXPECT_EQ(unitStateBelow(sys), std::string(form.state));
    }
}

// A unit folder others could change refuses the install before systemd is
// even asked, and writes nothing.
TEST_F(Installer, RefusesAUnitFolderOthersCouldChange) {
    struct Case {
        const char* name;
        std::function<void(tw::test::FixtureTree&, const QString& base)> layout;
        QString message;
    };
    // Both folders lie on the way to the unit and not to the program, so the message speaks of
    // writing the unit.
    const Case cases[] = {
        {"the unit's folder is group-writable",
         [](auto& t, const QString& b) {
             ::chmod(QFile::encodeName(t.folder(b + "/sys/etc/systemd/system")).constData(), 0775);
         },
         QStringLiteral("Cannot write the helper's unit: others than root may change /etc/systemd/system")},
        {"the unit's folder is a link",
         [](auto& t, const QString& b) {
             t.folder(b + "/sys/etc/systemd");
             t.symlink(b + "/sys/etc/systemd/system", t.folder(b + "/elsewhere"));
         },
         QStringLiteral("Cannot write the helper's unit: /etc/systemd/system is a link")},
    };
    int i = 0;
    for (const Case& c : cases) {
        const QString base = QStringLiteral("unsafe%1").arg(i++);
        QFile::remove(log);
        sys = tree.folder(base + "/sys");
        ::chmod(QFile::encodeName(sys).constData(), 0755);
        plan.systemRoot = QFile::encodeName(sys);
        c.layout(tree, base);
        const auto failure = HelperInstaller::install(plan);
        ASSERT_TRUE(failure) << c.name;
        EXPECT_EQ(failure->status, HelperInstaller::kUnsafeFolder) << c.name;
        EXPECT_EQ(failure->message, c.message) << c.name;
        // The helper's copy would go below Library, so its absence shows that the unit's folder is
        // judged before the program is placed.
        EXPECT_FALSE(QFile::exists(sys + QStringLiteral("/Library"))) << c.name;
        EXPECT_FALSE(QFile::exists(log)) << c.name;
        // The first layout makes no elsewhere folder, and a folder that does not exist counts as
        // empty here.
        EXPECT_TRUE(QDir(tree.path(base + "/elsewhere")).isEmpty()) << c.name;
    }
}

// Where systemd gives no answer, no one can tell whether the unit is
// masked: nothing is installed.
TEST_F(Installer, WritesNothingWhereSystemdCannotSayWhatTheUnitIs) {
    // This script ignores its arguments, so the is-enabled query fails too. It writes to standard
    // error, where the failing script in the test above used standard output; the text has to
    // reach the message from either.
    plan.systemctl = QFile::encodeName(executable(QStringLiteral("mute-systemctl"), "#!/bin/sh\necho 'Segmentation fault' >&2\nexit 139\n"));
    const auto failure = HelperInstaller::install(plan);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, HelperInstaller::kSystemctlFailed);
    EXPECT_EQ(failure->message, QStringLiteral("Cannot tell whether an administrator has masked %1: Segmentation fault")
                                    .arg(tw::test::helper_::kUnitName));
    // Both trees must be absent: the question about the mask comes before the first folder is made
    // for the program or the unit.
    EXPECT_FALSE(QFile::exists(sys + QStringLiteral("/Library")));
    EXPECT_FALSE(QFile::exists(sys + QStringLiteral("/etc")));
}
