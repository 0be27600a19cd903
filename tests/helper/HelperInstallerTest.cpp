#include "helper/HelperJob.h"
#include "helper/installer/HelperInstaller.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The installer on a system root in a temporary folder, with a systemctl
// that logs its arguments. Files of root's need root to make.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "installs files owned by root; runs as root (CI does)";
        sys = tree.folder(QStringLiteral("sys"));
        log = tree.path(QStringLiteral("systemctl.log"));
        plan.systemRoot = QFile::encodeName(sys);
        plan.helperSource = QFile::encodeName(executable(QStringLiteral("bin/com.quelvo.Tarnwick.helper"), "helper bytes"));
        plan.clientPath = QFile::encodeName(executable(QStringLiteral("bin/Tarnwick"), "client"));
        plan.adminGid = 27;
        plan.systemctl = QFile::encodeName(
            executable(QStringLiteral("systemctl"), "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + QFile::encodeName(log) + "'\n"));
    }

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
    ASSERT_FALSE(HelperInstaller::install(plan));

    const QString program = sys + QString::fromUtf8(HelperJob::programPath());
    EXPECT_EQ(readAll(program), QByteArray("helper bytes"));
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(program).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);

    const QByteArray unit = readAll(sys + QStringLiteral("/etc/systemd/system/com.quelvo.Tarnwick.helper.service"));
    EXPECT_TRUE(unit.contains("ExecStart=" + HelperJob::quoteForUnit(QFile::encodeName(program))));
    EXPECT_TRUE(unit.contains("\"--system-root\" " + HelperJob::quoteForUnit(plan.systemRoot)));
    EXPECT_TRUE(unit.contains("\"--client\" " + HelperJob::quoteForUnit(plan.clientPath)));
    EXPECT_TRUE(unit.contains("\"--launchctl\" \"/bin/launchctl\" \"--client\""));
    EXPECT_TRUE(unit.contains("\"--admin-gid\" \"27\""));
    EXPECT_EQ(readAll(log), QByteArray("daemon-reload\nenable com.quelvo.Tarnwick.helper.service\n"
                                       "restart com.quelvo.Tarnwick.helper.service\n"));

    // Installing again replaces both in place.
    executable(QStringLiteral("bin/com.quelvo.Tarnwick.helper"), "newer helper");
    ASSERT_FALSE(HelperInstaller::install(plan));
    EXPECT_EQ(readAll(program), QByteArray("newer helper"));
}

TEST_F(Installer, RefusesFilesThatOthersCouldChange) {
    ::chmod(plan.clientPath.constData(), 0775);
    auto failure = HelperInstaller::install(plan);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, HelperInstaller::kUnsafeFile);
    ::chmod(plan.clientPath.constData(), 0755);

    ::chmod(plan.helperSource.constData(), 0757);
    failure = HelperInstaller::install(plan);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, HelperInstaller::kUnsafeFile);
    EXPECT_FALSE(tree.exists(QStringLiteral("sys/Library")));
    EXPECT_FALSE(QFile::exists(log));
}

TEST_F(Installer, WritesNothingThroughALinkAndReportsSystemctl) {
    tree.folder(QStringLiteral("elsewhere"));
    tree.symlink(QStringLiteral("sys/etc"), tree.path(QStringLiteral("elsewhere")));
    auto failure = HelperInstaller::install(plan);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, HelperInstaller::kUnitFailed);
    EXPECT_FALSE(tree.exists(QStringLiteral("elsewhere/systemd")));
    EXPECT_FALSE(QFile::exists(log));

    QFile::remove(tree.path(QStringLiteral("sys/etc")));
    plan.systemctl = QFile::encodeName(
        executable(QStringLiteral("failing-systemctl"), "#!/bin/sh\necho 'Failed to connect to bus'\nexit 1\n"));
    failure = HelperInstaller::install(plan);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->status, HelperInstaller::kSystemctlFailed);
    EXPECT_EQ(failure->message, QStringLiteral("systemctl daemon-reload failed: Failed to connect to bus"));
}
