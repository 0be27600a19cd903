#include "helper/HelperConfig.h"
#include "helper/HelperJob.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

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
