/*
 * Checks how a root helper is described to launchd and systemd, how its configuration passes
 * through a command line, and how it judges the process at the other end. The job tests compare
 * generated property lists and unit text with literal values, and the configuration test sends a
 * HelperConfig through toArguments and back through fromArguments. The peer tests use real
 * processes and accounts: this program, a forked child and the machine's own users.
 */
#include "helper/HelperConfig.h"
#include "helper/HelperJob.h"
#include "helper/PeerPolicy.h"
#include "platform/PropertyList.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QVariantMap>

#include <gtest/gtest.h>

#include <climits>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QByteArray selfExe() {
    char buffer[PATH_MAX + 1];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    return n > 0 ? QByteArray(buffer, n) : QByteArray();
}

bool rootsAlone(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

TEST(HelperJob, EmbedsItsInformationAndLaunchdJobAsThePlatformExpects) {
    const auto info = platform::PropertyList::parse(HelperJob::infoPlist());
    ASSERT_TRUE(info);
    const QVariantMap i = info->toMap();
    EXPECT_EQ(i.value(QStringLiteral("CFBundleIdentifier")).toString(), QStringLiteral("com.quelvo.Tarnwick.helper"));
    EXPECT_EQ(i.value(QStringLiteral("CFBundleExecutable")).toString(), QStringLiteral("com.quelvo.Tarnwick.helper"));
    EXPECT_EQ(i.value(QStringLiteral("CFBundlePackageType")).toString(), QStringLiteral("BNDL"));
    EXPECT_EQ(i.value(QStringLiteral("LSMinimumSystemVersion")).toString(), QStringLiteral("11.5"));
    const QString requirement = QStringLiteral(
        "anchor apple generic and identifier \"com.quelvo.Tarnwick\" and (certificate "
        "leaf[field.1.2.840.113635.100.6.1.9] /* exists */ or certificate 1[field.1.2.840.113635.100.6.2.6] /* exists */ "
        "and certificate leaf[field.1.2.840.113635.100.6.1.13] /* exists */ and certificate leaf[subject.OU] = "
        "\"R7KQ2M4XZP\")");
    EXPECT_EQ(HelperJob::authorizedClientRequirement(), requirement);
    EXPECT_EQ(i.value(QStringLiteral("SMAuthorizedClients")).toList(), QVariantList{requirement});

    const auto job = platform::PropertyList::parse(HelperJob::launchdPlist());
    ASSERT_TRUE(job);
    const QVariantMap j = job->toMap();
    EXPECT_EQ(j.value(QStringLiteral("Label")).toString(), QStringLiteral("com.quelvo.Tarnwick.helper"));
    EXPECT_EQ(j.value(QStringLiteral("MachServices")).toMap(),
              (QVariantMap{{QStringLiteral("com.quelvo.Tarnwick.helper"), true}}));
    EXPECT_EQ(j.value(QStringLiteral("ProgramArguments")).toList(),
              QVariantList{QString::fromUtf8(HelperJob::programPath())});
    EXPECT_EQ(j.value(QStringLiteral("RunAtLoad")), QVariant(true));
    EXPECT_EQ(j.value(QStringLiteral("UserName")).toString(), QStringLiteral("root"));
}

TEST(HelperJob, UnitArgumentsReadBackExactly) {
    struct Case {
        QByteArray argument;
        QByteArray quoted;
    };
    // systemd expands % and $ itself, so both are doubled: 50%$HOME becomes 50%%$$HOME. A newline
    // would end the unit's line and is written \x0a; that escape takes exactly two hex digits, so
    // the b of "break" stays text. The last case ends in two UTF-8 bytes, c3 and a9, each escaped
    // on its own.
    const Case cases[] = {
        {"/usr/bin/Tarnwick", "\"/usr/bin/Tarnwick\""},
        {"/opt/My Apps/Tarnwick", "\"/opt/My Apps/Tarnwick\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"50%$HOME", "\"50%%$$HOME\""},
        {"line\nbreak", "\"line\\x0abreak\""},
        {"caf\xc3\xa9", "\"caf\\xc3\\xa9\""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HelperJob::quoteForUnit(c.argument), c.quoted) << c.argument.toStdString();

    HelperConfig config = HelperConfig::defaults();
    config.clientPath = "/opt/My Apps/Tarnwick";
    config.adminGid = 27;
    const QByteArray unit = HelperJob::systemdUnit(HelperJob::programPath(), config);
    EXPECT_TRUE(unit.contains("ExecStart=\"/Library/PrivilegedHelperTools/com.quelvo.Tarnwick.helper\" \"--socket\" "
                              "\"/run/com.quelvo.Tarnwick.helper/com.quelvo.Tarnwick.helper.sock\""));
    // The newline after "27" requires the gid to be the last argument on its line. The space in
    // the client's path stays inside one quoted argument.
    EXPECT_TRUE(unit.contains("\"--client\" \"/opt/My Apps/Tarnwick\" \"--admin-gid\" \"27\"\n"));
    EXPECT_TRUE(unit.contains("User=root\n"));
    // systemd makes this folder below /run, the same one the --socket path above lies in, so the
    // two names must change together.
    EXPECT_TRUE(unit.contains("RuntimeDirectory=com.quelvo.Tarnwick.helper\n"));
}

TEST(HelperConfig, ComesOnlyFromItsArguments) {
    HelperConfig config = HelperConfig::defaults();
    config.systemRoot = "/srv/root";
    config.clientPath = "/usr/lib/tarnwick/Tarnwick";
    config.adminGid = 27;
    config.polkitBus = "unix:path=/run/test-bus";
    QString error;
    const auto back = HelperConfig::fromArguments(config.toArguments(), &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->toArguments(), config.toArguments());

    // The client's path is enough beside the option under test, and a trailing slash is dropped:
    // "/srv/" gives "/srv".
    EXPECT_EQ(HelperConfig::fromArguments({"--client", "/a", "--system-root", "/srv/"}, nullptr)->systemRoot,
              QByteArray("/srv"));
    // Each list breaks a rule: the first two name no client, then come a relative path, a negative
    // gid, an unknown option that does have a value, an empty bus address and an option without
    // its value.
    for (const QList<QByteArray>& bad : QList<QList<QByteArray>>{{},
                                                                {"--socket", "/s"},
                                                                {"--client", "relative/Tarnwick"},
                                                                {"--client", "/a", "--admin-gid", "-1"},
                                                                {"--client", "/a", "--verbose", "1"},
                                                                {"--client", "/a", "--polkit-bus", ""},
                                                                {"--client"}})
        EXPECT_FALSE(HelperConfig::fromArguments(bad, nullptr));
}

TEST(PeerPolicy, AdministratorsAreMembersOfTheGroupFixedAtInstallation) {
    EXPECT_FALSE(PeerPolicy::isAdministrator(4242424, 0));  // no such user
    const passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user \"nobody\" on this machine";
    // A primary group stands in the passwd entry and often not in the group's member list, so a
    // check of that list alone would miss it.
    EXPECT_TRUE(PeerPolicy::isAdministrator(nobody->pw_uid, nobody->pw_gid));
    if (const group* sudo = ::getgrnam("sudo"))
        EXPECT_FALSE(PeerPolicy::isAdministrator(nobody->pw_uid, sudo->gr_gid));
}

TEST(PeerPolicy, TheClientIsOneFileOfRootsByPathAndIdentity) {
    const QByteArray self = selfExe();
    EXPECT_FALSE(PeerPolicy::runsClient(::getpid(), "/usr/bin/env"));
    EXPECT_FALSE(PeerPolicy::runsClient(::getpid(), QByteArray()));
    if (!rootsAlone(self))
        GTEST_SKIP() << "the test program is not root's alone, so it cannot stand for an installed client";
    EXPECT_TRUE(PeerPolicy::runsClient(::getpid(), self));

    // A link to the program, or the program's folder spelled through a link,
    // is another path.
    tw::test::FixtureTree tree;
    const QString link = tree.symlink(QStringLiteral("Tarnwick"), QFile::decodeName(self));
    EXPECT_FALSE(PeerPolicy::runsClient(::getpid(), QFile::encodeName(link)));
}

// A process names itself as it likes, spaces and parentheses included; its
// start time, which polkit needs with the pid, is read the same after that.
TEST(PeerPolicy, TheStartTimeIsReadPastANameThatLooksLikeFields) {
    // Two pipes keep the steps in order: the child takes its new name only after "g", and "r"
    // tells the parent that it has.
    int toChild[2], toParent[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(toParent), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(toChild[1]);
        char go = 0;
        if (::read(toChild[0], &go, 1) != 1)
            ::_exit(1);
        ::prctl(PR_SET_NAME, ") R 1 2 3 (4 5");
        if (::write(toParent[1], "r", 1) != 1)
            ::_exit(1);
        // No second byte is sent: the child stays alive here, its /proc entry readable, until the
        // parent closes its write end. The child closed its own copy of that end first, or this
        // read would never end.
        [[maybe_unused]] ssize_t n = ::read(toChild[0], &go, 1);
        ::_exit(0);
    }
    const auto before = PeerPolicy::startTime(child);
    char ready = 0;
    ASSERT_EQ(::write(toChild[1], "g", 1), 1);
    ASSERT_EQ(::read(toParent[0], &ready, 1), 1);
    const auto after = PeerPolicy::startTime(child);
    QFile stat(QStringLiteral("/proc/%1/stat").arg(child));
    // The kernel puts the name in parentheses, so ") R 1 2 3 (4 5" shows as "() R 1 2 3 (4 5)".
    // The first ")" belongs to the name, and counting fields from there would go wrong. At 14
    // characters the name fits the kernel's limit of 15.
    const bool renamed = stat.open(QIODevice::ReadOnly) && stat.readAll().contains("() R 1 2 3 (4 5)");
    // Closing comes before waitpid: the child leaves its last read only when the write end is
    // gone, so the other order would wait forever.
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]})
        ::close(fd);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    EXPECT_TRUE(renamed);
    // Two empty optionals would compare equal, so a value is required first.
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(after, before);
}
