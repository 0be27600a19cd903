#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// One application in the top-memory list. An application is what a desktop
// entry launches; a process that no entry launches stands for itself.
struct TopAppRow {
    QString id;        // same as bundleID
    QString name;
    QString bundleID;  // the desktop entry's id, else the executable's path
    std::int64_t bytes = 0;
    // The best-ranked process of the application, as the scan saw it: Quit
    // acts on it only while the same process still runs that executable.
    std::optional<int> representativePID;
    QByteArray representativeExecutable;  // the executable link's bytes
    std::uint64_t representativeStartTime = 0;  // clock ticks after boot
};

// The text of a byte buffer up to its first NUL (all of it without one),
// decoded as UTF-8 with invalid sequences replaced.
QString decodeCStringBuffer(const QByteArray& buffer);

// Which executable each installed desktop entry launches (Exec, and TryExec).
class DesktopEntryIndex final {
public:
    struct Entry {
        QString id;    // file name without ".desktop"
        QString name;  // Name
    };
    // The folders of the person's and the system's entries.
    static QStringList standardFolders();
    static DesktopEntryIndex load(const QStringList& folders);
    // The entry whose program resolves to this executable path.
    std::optional<Entry> owner(const QByteArray& executable) const;
    void add(const QByteArray& executable, const Entry& entry) { byExecutable_.insert(executable, entry); }
    // One entry's text, as the file "<id>.desktop" holds it: its programs
    // are added unless an earlier entry claimed them or it is hidden.
    void addEntryText(const QString& id, const QByteArray& data, const QStringList& searchPath);

    // The program of an Exec line: the first word after any "env VAR=..."
    // prefix, unquoted; resolved through PATH when it is no path.
    static QByteArray programOf(const QString& exec, const QStringList& searchPath);

private:
    QHash<QByteArray, Entry> byExecutable_;
};

// The ten applications with the largest estimated memory, from the process
// table under the process root.
class TopAppsScanner final {
public:
    TopAppsScanner() = delete;

    static constexpr int limit = 10;
    static constexpr std::int64_t minimumBytes = 1048576;

    static QList<TopAppRow> scan(const DesktopEntryIndex& entries);
    static QList<TopAppRow> scan();

    // The executable link's bytes; none when it cannot be read.
    static std::optional<QByteArray> processExecutablePath(int pid);
    static std::optional<std::uint64_t> processStartTime(int pid);

    enum class QuitOutcome { signalled, ownProcess, refused };
    // Asks the row's process to end with SIGTERM through a process file
    // descriptor, after checking that it still runs the executable and start
    // time the scan recorded. Never a pid of 1 or less; for this process,
    // the application quits normally.
    static QuitOutcome quit(const TopAppRow& row);
};
