/*
 * Runs HelperImpl on a throwaway system root and checks the results it returns, the files on disk
 * and the launchctl calls in a log. SetUp makes the root and a launchctl script that only logs;
 * plist() places input files, helper() builds the object from the current paths, and archived()
 * gives the place a moved file should have. The paths are copied into the configuration when
 * helper() runs, so a test that swaps the script has to do so before that call. The last test uses
 * no fixture and checks only how paths are judged.
 */
#include "helper/HelperImpl.h"
#include "helper/contract/PrivilegedHelperXPC.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using Xpc = PrivilegedHelperXPC;

// A file that cannot be opened reads the same as an empty one, so tests that compare contents give
// their files distinct, non-empty text.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A helper on a system root in a temporary folder, with a launchctl that
// writes its arguments to a log.
class HelperService : public ::testing::Test {
protected:
    void SetUp() override {
        sys = tree.folder(QStringLiteral("sys"));
        log = tree.path(QStringLiteral("launchctl.log"));
        // "$*" joins the arguments with spaces, so one call becomes one line, and >> keeps the
        // earlier ones. The log does not exist until the first call.
        launchctl = writeScript(QStringLiteral("launchctl"), "printf '%s\\n' \"$*\" >> '" + log.toUtf8() + "'\n");
    }

    QString writeScript(const QString& name, const QByteArray& body) {
        const QString path = tree.file(name, "#!/bin/sh\n" + body);
        ::chmod(QFile::encodeName(path).constData(), 0755);
        return path;
    }

    // Builds a new helper on each call. The time limit is generous by default, so that only a test
    // passing its own value gets near it.
    HelperImpl helper(double launchctlSeconds = 20) const {
        HelperConfig c = HelperConfig::defaults();
        c.systemRoot = QFile::encodeName(sys);
        c.launchctlPath = QFile::encodeName(launchctl);
        c.clientPath = "/nonexistent";
        c.launchctlTimeoutSeconds = launchctlSeconds;
        return HelperImpl(c);
    }

    // A log that was never written gives an empty list, which is how tests prove that nothing ran.
    // Skipping empty parts drops the one after the final newline.
    QStringList launchctlCalls() const {
        return QString::fromUtf8(readAll(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    QString plist(const QString& folder, const QString& name, const QByteArray& body = "<plist/>") {
        return tree.file(QStringLiteral("sys/Library/%1/%2").arg(folder, name), body);
    }
    // Only composes the path and makes nothing, so a test can also use it to show that a file is
    // absent.
    QString archived(const QString& folder, const QString& name) const {
        return sys + QStringLiteral("/Library/Application Support/Tarnwick/") + folder + QLatin1Char('/') + name;
    }

    tw::test::FixtureTree tree;
    QString sys, log, launchctl;
};

}  // namespace

TEST_F(HelperService, ArchivesEachKindIntoItsFolderAndRestoresIt) {
    const QString daemon = plist(QStringLiteral("LaunchDaemons"), QStringLiteral("com.example.daemon.plist"), "daemon");
    const QString agent = plist(QStringLiteral("LaunchAgents"), QStringLiteral("com.example.agent.plist"), "agent");
    const HelperImpl h = helper();

    // The archive folder does not exist yet at this point: the first move has to create the whole
    // chain below Library.
    const StartupToggleResult d = h.moveToArchive(daemon);
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.newPath, archived(QStringLiteral("DisabledGlobalLaunchDaemons"), QStringLiteral("com.example.daemon.plist")));
    EXPECT_EQ(readAll(*d.newPath), QByteArray("daemon"));
    EXPECT_FALSE(QFile::exists(daemon));
    const StartupToggleResult a = h.moveToArchive(agent);
    EXPECT_EQ(a.newPath, archived(QStringLiteral("DisabledGlobalLaunchAgents"), QStringLiteral("com.example.agent.plist")));

    // The original path does double duty here: its folder selects the archive folder to look in,
    // and the path itself is where the file goes back to.
    const StartupToggleResult back = h.restoreFromArchive(daemon, QStringLiteral("com.example.daemon.plist"));
    EXPECT_EQ(back, StartupToggleResult::success());
    EXPECT_EQ(readAll(daemon), QByteArray("daemon"));
    EXPECT_FALSE(QFile::exists(*d.newPath));
    // The log is compared whole, so an extra call or another order fails too. Archiving boots the
    // job out and restoring bootstraps it, both in the system domain and both with the path in the
    // launchd folder, not the one in the archive.
    EXPECT_EQ(launchctlCalls(), (QStringList{QStringLiteral("bootout system ") + daemon,
                                             QStringLiteral("bootout system ") + agent,
                                             QStringLiteral("bootstrap system ") + daemon}));
}

TEST_F(HelperService, AClashingNameTakesTheNextCounterAndReplacesNothing) {
    const QString folder = QStringLiteral("sys/Library/Application Support/Tarnwick/DisabledGlobalLaunchAgents/");
    // The plain name and (1) are both taken, so the first free name is (2). The three contents
    // differ to show which file ended up where.
    tree.file(folder + QStringLiteral("com.example.agent.plist"), "first");
    tree.file(folder + QStringLiteral("com.example.agent (1).plist"), "second");
    const QString agent = plist(QStringLiteral("LaunchAgents"), QStringLiteral("com.example.agent.plist"), "third");

    const StartupToggleResult r = helper().moveToArchive(agent);
    EXPECT_EQ(r.newPath, archived(QStringLiteral("DisabledGlobalLaunchAgents"), QStringLiteral("com.example.agent (2).plist")));
    EXPECT_EQ(readAll(tree.path(folder + QStringLiteral("com.example.agent.plist"))), QByteArray("first"));
    EXPECT_EQ(readAll(tree.path(folder + QStringLiteral("com.example.agent (1).plist"))), QByteArray("second"));
    EXPECT_EQ(readAll(*r.newPath), QByteArray("third"));
}

TEST_F(HelperService, AMissingFileIsNotFoundAndNothingRuns) {
    // The path has the right shape and only the file is missing, so the answer is "not found" and
    // not "invalid path". The archive folders must not be made for it either.
    const StartupToggleResult r = helper().moveToArchive(sys + QStringLiteral("/Library/LaunchDaemons/gone.plist"));
    EXPECT_EQ(r, StartupToggleResult::failure(Xpc::fileNotFound()));
    EXPECT_TRUE(launchctlCalls().isEmpty());
    EXPECT_FALSE(tree.exists(QStringLiteral("sys/Library/Application Support")));
}

TEST_F(HelperService, PathsOfAnyOtherShapeAreRefusedAndTouchNothing) {
    // Real files lie at several of the places the paths below lead to, so those refusals must come
    // from the form of the path and not from a missing file.
    const QString agent = plist(QStringLiteral("LaunchAgents"), QStringLiteral("x.plist"));
    plist(QStringLiteral("LaunchAgents/sub"), QStringLiteral("x.plist"));
    tree.file(QStringLiteral("sys/Library/LaunchAgents/x.txt"));
    tree.file(QStringLiteral("sys/Library/Preferences/x.plist"));
    tree.file(QStringLiteral("etc/Library/LaunchAgents/x.plist"));
    // Among these are relative paths, dot segments, doubled and trailing slashes, wrong case, a
    // subfolder, another extension, another folder, and places outside the system root. The
    // control characters matter as well: a C string ends at the NUL, so the system would see a
    // path cut off after the x.
    const QString hostile[] = {
        QStringLiteral("Library/LaunchAgents/x.plist"),
        sys.mid(1) + QStringLiteral("/Library/LaunchAgents/x.plist"),
        sys + QStringLiteral("/Library/LaunchAgents/../LaunchAgents/x.plist"),
        sys + QStringLiteral("/Library/LaunchAgents/./x.plist"),
        sys + QStringLiteral("/Library//LaunchAgents/x.plist"),
        sys + QStringLiteral("/Library/LaunchAgents/x.plist/"),
        sys + QStringLiteral("/library/launchagents/x.plist"),
        sys + QStringLiteral("/Library/LaunchAgents/sub/x.plist"),
        sys + QStringLiteral("/Library/LaunchAgents/x.txt"),
        sys + QStringLiteral("/Library/Preferences/x.plist"),
        sys + QStringLiteral("/../etc/Library/LaunchAgents/x.plist"),
        tree.path(QStringLiteral("etc/Library/LaunchAgents/x.plist")),
        QStringLiteral("/Library/LaunchAgents/x.plist"),
        sys + QStringLiteral("/Library/LaunchAgents/x\n.plist"),
        sys + QStringLiteral("/Library/LaunchAgents/x") + QChar(0) + QStringLiteral(".plist"),
        QString(),
    };
    const HelperImpl h = helper();
    for (const QString& path : hostile) {
        EXPECT_EQ(h.moveToArchive(path), StartupToggleResult::failure(Xpc::invalidPath())) << path.toStdString();
        // The stored name is a good one, so the refusal can only be due to the path.
        EXPECT_EQ(h.restoreFromArchive(path, QStringLiteral("x.plist")), StartupToggleResult::failure(Xpc::invalidPath()))
            << path.toStdString();
    }
    EXPECT_TRUE(QFile::exists(agent));
    EXPECT_TRUE(tree.exists(QStringLiteral("etc/Library/LaunchAgents/x.plist")));
    EXPECT_FALSE(tree.exists(QStringLiteral("sys/Library/Application Support")));
    EXPECT_TRUE(launchctlCalls().isEmpty());
}

// A request's text must name exactly one file: a lone surrogate would become
// "?" on the way to bytes and name its neighbour.
TEST_F(HelperService, ANameThatIsNotTextAsBytesIsRefusedNeverItsNeighbour) {
    // These are the two names a careless conversion could produce from a lone surrogate: one with
    // a question mark, one with U+FFFD. Both exist, so a wrong match would move a real file.
    const QString question = plist(QStringLiteral("LaunchAgents"), QStringLiteral("x?.plist"), "question");
    const QString replacement = plist(QStringLiteral("LaunchAgents"), QStringLiteral("x\uFFFD.plist"), "replacement");
    const HelperImpl h = helper();
    const QString lone = sys + QStringLiteral("/Library/LaunchAgents/x") + QChar(0xD800) + QStringLiteral(".plist");
    // The surrogate travels as the six ASCII characters of its JSON escape and arises only when
    // the request is parsed, so this covers the way through handle() as well as the direct calls
    // below.
    const QByteArray wire = "{\"selector\":\"moveToArchiveWithPlistPath:reply:\",\"plistPath\":\"" +
                            QFile::encodeName(sys) + "/Library/LaunchAgents/x\\ud800.plist\"}";
    EXPECT_EQ(StartupToggleResult::fromJson(h.handle(wire)), StartupToggleResult::failure(Xpc::invalidPath()));
    EXPECT_EQ(h.moveToArchive(lone), StartupToggleResult::failure(Xpc::invalidPath()));
    EXPECT_EQ(h.restoreFromArchive(lone, QStringLiteral("x.plist")), StartupToggleResult::failure(Xpc::invalidPath()));
    // Now the path is good and the stored name is not. A file already occupies the path, yet the
    // answer is "invalid path", so the name is judged before the target.
    EXPECT_EQ(h.restoreFromArchive(question, QStringLiteral("x") + QChar(0xDC00) + QStringLiteral(".plist")),
              StartupToggleResult::failure(Xpc::invalidPath()));
    EXPECT_EQ(readAll(question), QByteArray("question"));
    EXPECT_EQ(readAll(replacement), QByteArray("replacement"));
    EXPECT_TRUE(launchctlCalls().isEmpty());

    // The neighbour itself, named by its own text, still moves.
    EXPECT_TRUE(h.moveToArchive(question).ok);
    EXPECT_EQ(readAll(replacement), QByteArray("replacement"));
}

// Two requests for one file: the one that finds it gone between its check
// and its move (here the job tool, run in between, stands for the winner)
// answers as a missing file does, never with the system's text.
TEST_F(HelperService, TheLoserOfARaceForOneFileIsToldItIsNotFound) {
    const QString agent = plist(QStringLiteral("LaunchAgents"), QStringLiteral("räce.plist"), "agent");
    const QString taken = tree.path(QStringLiteral("winner"));
    // The helper calls launchctl with bootout, system and the path, so "$3" is the plist. Moving
    // it away here takes the file after the helper has checked it and before the helper moves it.
    launchctl = writeScript(QStringLiteral("launchctl-race"),
                            "[ \"$1\" = bootout ] && mv \"$3\" '" + taken.toUtf8() + "'\n"
                            "exit 0\n");
    const HelperImpl h = helper();
    EXPECT_EQ(h.moveToArchive(agent), StartupToggleResult::failure(Xpc::fileNotFound()));
    EXPECT_EQ(readAll(taken), QByteArray("agent"));
    // The failed move must not leave an entry under the archived name.
    EXPECT_FALSE(QFile::exists(archived(QStringLiteral("DisabledGlobalLaunchAgents"), QStringLiteral("räce.plist"))));
}

TEST_F(HelperService, OnlyARegularFileReachedWithoutLinksMoves) {
    // A link as a folder on the way, a link as the item, a FIFO and a folder.
    tree.file(QStringLiteral("sys/elsewhere/linked.plist"), "elsewhere");
    // LaunchDaemons itself is the link here, so linked.plist is a regular file at the end of a
    // path that passes through a link. Checking only the last component would let it by.
    tree.symlink(QStringLiteral("sys/Library/LaunchDaemons"), tree.path(QStringLiteral("sys/elsewhere")));
    tree.file(QStringLiteral("sys/target.plist"), "target");
    tree.symlink(QStringLiteral("sys/Library/LaunchAgents/link.plist"), tree.path(QStringLiteral("sys/target.plist")));
    // Opening a FIFO for reading normally blocks until a writer comes, so a helper that opened it
    // without care would hang here instead of answering.
    tree.fifo(QStringLiteral("sys/Library/LaunchAgents/fifo.plist"));
    tree.folder(QStringLiteral("sys/Library/LaunchAgents/folder.plist"));
    const HelperImpl h = helper();
    for (const QString& path : {sys + QStringLiteral("/Library/LaunchDaemons/linked.plist"),
                                sys + QStringLiteral("/Library/LaunchAgents/link.plist"),
                                sys + QStringLiteral("/Library/LaunchAgents/fifo.plist"),
                                sys + QStringLiteral("/Library/LaunchAgents/folder.plist")})
        EXPECT_EQ(h.moveToArchive(path), StartupToggleResult::failure(Xpc::invalidPath())) << path.toStdString();
    EXPECT_EQ(readAll(tree.path(QStringLiteral("sys/elsewhere/linked.plist"))), QByteArray("elsewhere"));
    EXPECT_EQ(readAll(tree.path(QStringLiteral("sys/target.plist"))), QByteArray("target"));
    EXPECT_TRUE(tree.exists(QStringLiteral("sys/Library/LaunchAgents/link.plist")));
    // Refused items must not be booted out either: the check comes before launchctl is called.
    EXPECT_TRUE(launchctlCalls().isEmpty());

    // An archive folder reached through a link is not used either.
    tree.folder(QStringLiteral("outside"));
    tree.symlink(QStringLiteral("sys/Library/Application Support"), tree.path(QStringLiteral("outside")));
    const QString agent = plist(QStringLiteral("LaunchAgents"), QStringLiteral("real.plist"));
    const StartupToggleResult r = h.moveToArchive(agent);
    // Only the failure itself is required here, not a certain message. What counts is that the
    // plist stays in place and that no folder appears behind the link.
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(QFile::exists(agent));
    EXPECT_FALSE(tree.exists(QStringLiteral("outside/Tarnwick")));
}

TEST_F(HelperService, RestoreRefusesAnOccupiedPlaceAndUnsafeNames) {
    const QString folder = QStringLiteral("sys/Library/Application Support/Tarnwick/DisabledGlobalLaunchDaemons/");
    tree.file(folder + QStringLiteral("d.plist"), "archived");
    const QString original = plist(QStringLiteral("LaunchDaemons"), QStringLiteral("d.plist"), "newer");
    const HelperImpl h = helper();

    // A newer file at the original place wins: the restore is refused, and both the newer and the
    // archived copy keep their contents.
    EXPECT_EQ(h.restoreFromArchive(original, QStringLiteral("d.plist")),
              StartupToggleResult::failure(Xpc::targetAlreadyExists()));
    EXPECT_EQ(readAll(original), QByteArray("newer"));
    EXPECT_EQ(readAll(tree.path(folder + QStringLiteral("d.plist"))), QByteArray("archived"));

    // The original place is still occupied, but a missing archive entry is reported first.
    EXPECT_EQ(h.restoreFromArchive(original, QStringLiteral("missing.plist")),
              StartupToggleResult::failure(Xpc::archivedFileNotFound()));
    // This file lies one level above the archive folder, just where "../escape.plist" would lead,
    // so following that name would find something to move.
    tree.file(QStringLiteral("sys/Library/Application Support/Tarnwick/escape.plist"), "escape");
    // Nothing creates target.plist in this test, so the link dangles. The expected answer is still
    // "invalid path": the link itself is judged, not whether its target exists.
    tree.symlink(folder + QStringLiteral("link.plist"), tree.path(QStringLiteral("sys/target.plist")));
    for (const QString& name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("../escape.plist"),
                                QStringLiteral("a/b"), QStringLiteral("x\tz"), QStringLiteral("link.plist")})
        EXPECT_EQ(h.restoreFromArchive(sys + QStringLiteral("/Library/LaunchDaemons/other.plist"), name),
                  StartupToggleResult::failure(Xpc::invalidPath()))
            << name.toStdString();
    EXPECT_TRUE(tree.exists(QStringLiteral("sys/Library/Application Support/Tarnwick/escape.plist")));
    EXPECT_TRUE(launchctlCalls().isEmpty());
}

TEST_F(HelperService, RestoreMakesMissingFoldersAgain) {
    tree.file(QStringLiteral("sys/Library/Application Support/Tarnwick/DisabledGlobalLaunchAgents/a (1).plist"), "a");
    // No LaunchAgents folder exists yet. The file also has to return as a.plist, the name in the
    // original path, and not under its archived name "a (1).plist".
    const QString original = sys + QStringLiteral("/Library/LaunchAgents/a.plist");
    EXPECT_EQ(helper().restoreFromArchive(original, QStringLiteral("a (1).plist")), StartupToggleResult::success());
    EXPECT_EQ(readAll(original), QByteArray("a"));
}

TEST_F(HelperService, LaunchctlNeitherDecidesNorHoldsTheReply) {
    const QString agent = plist(QStringLiteral("LaunchAgents"), QStringLiteral("a.plist"));
    // The steps of this test build on each other: each move or restore starts from where the one
    // before left the file. An exit status of 3 must change neither direction.
    launchctl = writeScript(QStringLiteral("failing"), "exit 3\n");
    EXPECT_TRUE(helper().moveToArchive(agent).ok);
    EXPECT_TRUE(helper().restoreFromArchive(agent, QStringLiteral("a.plist")).ok);

    // Nothing lies at this path, so launchctl cannot even be started.
    launchctl = tree.path(QStringLiteral("absent"));
    EXPECT_TRUE(helper().moveToArchive(agent).ok);

    // A launchctl that never ends is stopped at its time limit.
    launchctl = writeScript(QStringLiteral("hanging"), "exec sleep 600\n");
    // The limit of 0.3 seconds keeps the test short; the default of 20 would make it wait that
    // long.
    EXPECT_TRUE(helper(0.3).restoreFromArchive(agent, QStringLiteral("a.plist")).ok);
    EXPECT_TRUE(QFile::exists(agent));
}

TEST_F(HelperService, AnswersEveryRequestAsJson) {
    const HelperImpl h = helper();
    EXPECT_EQ(h.handle(Xpc::Request::ping().toJson()), QByteArray(R"({"ok":true})"));
    // A selector nobody knows is a bad request, whereas the well-formed request below fails only
    // on its path. Both still get an answer in JSON.
    EXPECT_EQ(StartupToggleResult::fromJson(h.handle("{\"selector\":\"rm\"}")),
              StartupToggleResult::failure(Xpc::badRequest()));
    EXPECT_EQ(StartupToggleResult::fromJson(h.handle(Xpc::Request::moveToArchive(QStringLiteral("/etc/passwd")).toJson())),
              StartupToggleResult::failure(Xpc::invalidPath()));
}

TEST(HelperPaths, OnTheRealRootOnlyTheTwoLaunchdFoldersCount) {
    // With "/" as the root no prefix has to be removed. The test makes no such files, so it
    // expects the answer to follow from the path's text and the root alone.
    const auto daemon = HelperImpl::checkPlistPath(QStringLiteral("/Library/LaunchDaemons/com.x.plist"), "/");
    ASSERT_TRUE(daemon);
    EXPECT_TRUE(daemon->daemon);
    EXPECT_EQ(HelperImpl::archiveFolderName(*daemon), QByteArray("DisabledGlobalLaunchDaemons"));
    const auto agent = HelperImpl::checkPlistPath(QStringLiteral("/Library/LaunchAgents/com.x.plist"), "/");
    ASSERT_TRUE(agent);
    EXPECT_EQ(HelperImpl::archiveFolderName(*agent), QByteArray("DisabledGlobalLaunchAgents"));
    // The right folder name below /System does not count, and neither does a launchd folder
    // without an item in it.
    EXPECT_FALSE(HelperImpl::checkPlistPath(QStringLiteral("/System/Library/LaunchDaemons/com.x.plist"), "/"));
    EXPECT_FALSE(HelperImpl::checkPlistPath(QStringLiteral("/Library/LaunchDaemons"), "/"));
}
