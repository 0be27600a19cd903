/*
 * Checks how programs are matched to desktop entries and how Flatpak installations are read. The
 * first test fills an index from entry texts in memory and looks names up in it. The second builds
 * a system tree, reads it as root, and then runs itself again as an unprivileged user, so its body
 * has one branch for each side.
 */
#include "platform/DesktopApplications.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using platform::DesktopApplicationIndex;

// An entry answers to its file name and to the programs its Exec and TryExec
// lines run; other groups' lines and the first claimant's names stay put.
TEST(DesktopApplicationIndex, FindsAnEntryByItsNameAndTheProgramsItRuns) {
    DesktopApplicationIndex index;
    // Claims firefox-esr by its file name and firefox by TryExec. The Exec under the action group
    // does not count, so other-program stays unknown.
    index.addEntry("/u/firefox-esr.desktop",
                   "[Desktop Entry]\nName=Firefox\nExec=/usr/lib/firefox-esr/firefox-esr %u\nTryExec=firefox\n"
                   "[Desktop Action new]\nExec=other-program\n");
    // env and its assignments are passed over and the quotes keep the path with a space together,
    // which leaves tool.
    index.addEntry("/u/tool.desktop", "[Desktop Entry]\nExec=env LANG=C GDK_BACKEND=x11 \"/opt/My Tool/tool\" --x\n");
    // For flatpak run the application's identifier is the name, with the option before it skipped;
    // the lookup below finds it in lower case too.
    index.addEntry("/u/maps.desktop", "[Desktop Entry]\nExec=/usr/bin/flatpak run --branch=stable org.gnome.Maps\n");
    // firefox is already taken by the first entry, so this one must not replace it.
    index.addEntry("/u/second.desktop", "[Desktop Entry]\nExec=firefox\n");
    index.addEntry("/u/notes.txt", "[Desktop Entry]\nExec=notes\n");

    const struct {
        const char* name;
        const char* entry;  // nullptr: none
    } cases[] = {
        {"firefox-esr", "/u/firefox-esr.desktop"}, {"FIREFOX", "/u/firefox-esr.desktop"},
        {"tool", "/u/tool.desktop"},               {"org.gnome.maps", "/u/maps.desktop"},
        {"other-program", nullptr},                {"env", nullptr},
        {"notes", nullptr},                        {"", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QByteArray> found = index.find(QString::fromUtf8(c.name));
        if (c.entry)
            EXPECT_EQ(found, QByteArray(c.entry)) << c.name;
        else
            EXPECT_FALSE(found) << c.name;
    }
}

// An installation file only root may read (an administrator's 0600) is
// away for everyone else: whatever it names may hold applications. As root
// it reads, and names an installation that is there.
TEST(FlatpakInstallations, AnInstallationFileAPersonCannotReadIsAwayAsANormalUser) {
    const QString conf = QStringLiteral("/etc/flatpak/installations.d/nur-root ü.conf");
    // Set only in the second, unprivileged run, where it names the tree the root run has built;
    // that run ends in this branch.
    if (const std::optional<QByteArray> root = tw::test::unprivilegedArgument()) {
        const QString tree = QFile::decodeName(*root);
        const FlatpakInstallations read =
            FlatpakInstallations::read(tree + QStringLiteral("/sys"), tree + QStringLiteral("/home/.local/share"));
        // The path is reported as the system would know it, without the tree in front.
        EXPECT_EQ(read.away, QStringList{conf});
        EXPECT_FALSE(read.identifiers.contains(QStringLiteral("org.example.Kept")));
        return;
    }
    tw::test::FixtureTree tree;
    tree.file(QStringLiteral("sys") + conf, "[Installation \"zweite\"]\nPath=/srv/zweite\n");
    tree.folder(QStringLiteral("sys/srv/zweite/repo"));
    tree.folder(QStringLiteral("sys/srv/zweite/app/org.example.Kept/current"));
    ASSERT_EQ(::chmod(QFile::encodeName(tree.path(QStringLiteral("sys") + conf)).constData(), 0600), 0);
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a file only root may read";
    const FlatpakInstallations asRoot =
        FlatpakInstallations::read(tree.path(QStringLiteral("sys")), tree.path(QStringLiteral("home/.local/share")));
    EXPECT_TRUE(asRoot.away.isEmpty());
    EXPECT_TRUE(asRoot.identifiers.contains(QStringLiteral("org.example.Kept")));
    // Lets the other user enter the tree, so that the 0600 file is what stops the read.
    ASSERT_EQ(::chmod(QFile::encodeName(tree.root()).constData(), 0755), 0);
    QString reason;
    QByteArray output;
    const std::optional<int> status = tw::test::rerunUnprivileged(QFile::encodeName(tree.root()), &reason, &output);
    if (!status)
        GTEST_SKIP() << reason.toStdString();
    EXPECT_EQ(*status, 0) << output.toStdString();
    // An exit code of 0 would also come from a run that skipped the test or matched none, so the
    // summary line must show that one passed.
    EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << output.toStdString();
}
