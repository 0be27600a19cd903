#pragma once

// Starting the shell's peer program (tests/menubar/programs/ShellPeer.cpp) as
// a second process, and names that keep tests running at the same time on
// one session bus apart. The peer's path (TW_SHELL_PEER) is given only to
// the sources listed in tests/menubar/programs/CMakeLists.txt.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStringList>
#include <QTest>
#include <QUuid>

namespace tw::test {

inline QString shellPeerPath() { return QStringLiteral(TW_SHELL_PEER); }

// A fresh token usable as a D-Bus path element or a bundle-identifier part.
inline QString uniqueToken() {
    return QStringLiteral("t") + QUuid::createUuid().toString(QUuid::Id128).left(16);
}

class ShellPeer {
public:
    explicit ShellPeer(const QStringList& arguments) {
        process_.setProgram(shellPeerPath());
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
    }
    ~ShellPeer() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(2000);
        }
    }
    ShellPeer(const ShellPeer&) = delete;
    ShellPeer& operator=(const ShellPeer&) = delete;

    // Waits (running this process's events) for an output line that equals
    // or starts with the text.
    bool waitForLine(const QString& text, int timeoutMs = 60000) {
        return QTest::qWaitFor(
            [&] {
                readLines();
                for (const QString& l : lines_)
                    if (l == text || l.startsWith(text))
                        return true;
                return false;
            },
            timeoutMs);
    }
    bool waitForExit(int timeoutMs = 60000) {
        const bool done = QTest::qWaitFor([&] { return process_.state() == QProcess::NotRunning; }, timeoutMs);
        readLines();
        return done;
    }
    QStringList lines() {
        readLines();
        return lines_;
    }
    QProcess& process() { return process_; }

private:
    void readLines() {
        while (process_.canReadLine())
            lines_ << QString::fromUtf8(process_.readLine()).trimmed();
        if (process_.state() == QProcess::NotRunning && process_.bytesAvailable())
            for (const QByteArray& l : process_.readAll().split('\n'))
                if (!l.trimmed().isEmpty())
                    lines_ << QString::fromUtf8(l).trimmed();
    }
    QProcess process_;
    QStringList lines_;
};

}  // namespace tw::test
