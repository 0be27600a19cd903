#include "features/overview/TopAppsScanner.h"

#include "platform/Roots.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QStringDecoder>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr qint64 smallFileCap = 64 * 1024;

// Files under /proc are read whole through a plain descriptor, up to a cap.
std::optional<QByteArray> readSmall(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    QByteArray out;
    char buffer[4096];
    while (out.size() < smallFileCap) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        out.append(buffer, n);
    }
    ::close(fd);
    return out;
}

std::optional<QByteArray> readLink(const QString& path) {
    QByteArray buffer(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), buffer.data(), buffer.size());
    if (n <= 0 || n >= buffer.size())
        return std::nullopt;
    buffer.truncate(n);
    return buffer;
}

std::int64_t residentBytes(int pid) {
    const std::optional<QByteArray> statm = readSmall(platform::Roots::proc(QStringLiteral("%1/statm").arg(pid)));
    if (!statm)
        return 0;
    const QList<QByteArray> fields = statm->simplified().split(' ');
    if (fields.size() < 2)
        return 0;
    bool ok = false;
    const qint64 pages = fields[1].toLongLong(&ok);
    if (!ok || pages <= 0)
        return 0;
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    return pages * pageSize;
}

struct Agg {
    QString name;
    QString bid;
    std::int64_t bytes = 0;
    int repPID = 0;
    QByteArray repExecutable;
    std::uint64_t repStart = 0;
    int bestScore = 0;
    int order = 0;
};

QStringList splitExec(const QString& exec) {
    // Desktop-entry quoting: words apart by spaces, double quotes group, a
    // backslash escapes inside quotes.
    QStringList words;
    QString word;
    bool quoted = false, any = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec[i];
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                word += exec[++i];
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = any = true;
        } else if (c.isSpace()) {
            if (any || !word.isEmpty())
                words.append(word);
            word.clear();
            any = false;
        } else {
            word += c;
            any = true;
        }
    }
    if (any || !word.isEmpty())
        words.append(word);
    return words;
}

QByteArray realPath(const QByteArray& path) {
    char resolved[PATH_MAX];
    if (::realpath(path.constData(), resolved))
        return QByteArray(resolved);
    return path;
}

}  // namespace

QString decodeCStringBuffer(const QByteArray& buffer) {
    const qsizetype nul = buffer.indexOf('\0');
    const QByteArray bytes = nul < 0 ? buffer : buffer.left(nul);
    return QString::fromUtf8(bytes);  // invalid sequences become U+FFFD
}

// ---- desktop entries ---------------------------------------------------------

QStringList DesktopEntryIndex::standardFolders() {
    QStringList folders{platform::Roots::dataHome() + QStringLiteral("/applications")};
    QByteArray dirs = qgetenv("XDG_DATA_DIRS");
    if (dirs.isEmpty())
        dirs = "/usr/local/share:/usr/share";
    for (const QByteArray& d : dirs.split(':'))
        if (d.startsWith('/'))
            folders.append(QFile::decodeName(d) + QStringLiteral("/applications"));
    folders.append(platform::Roots::homePath(QStringLiteral(".local/share/flatpak/exports/share/applications")));
    folders.append(QStringLiteral("/var/lib/flatpak/exports/share/applications"));
    folders.removeDuplicates();
    return folders;
}

QByteArray DesktopEntryIndex::programOf(const QString& exec, const QStringList& searchPath) {
    QStringList words = splitExec(exec);
    if (!words.isEmpty() && (words.first() == QLatin1String("env") || words.first().endsWith(QLatin1String("/env")))) {
        words.removeFirst();
        while (!words.isEmpty() && (words.first().contains(QLatin1Char('=')) || words.first().startsWith(QLatin1Char('-'))))
            words.removeFirst();
    }
    if (words.isEmpty())
        return {};
    const QString program = words.first();
    if (program.startsWith(QLatin1Char('/')))
        return QFile::encodeName(program);
    if (program.contains(QLatin1Char('/')))
        return {};
    for (const QString& dir : searchPath) {
        const QString candidate = dir + QLatin1Char('/') + program;
        if (QFileInfo(candidate).isExecutable())
            return QFile::encodeName(candidate);
    }
    return {};
}

DesktopEntryIndex DesktopEntryIndex::load(const QStringList& folders) {
    DesktopEntryIndex index;
    QStringList searchPath;
    for (const QByteArray& d : qgetenv("PATH").split(':'))
        if (d.startsWith('/'))
            searchPath.append(QFile::decodeName(d));
    QSet<QString> seenIds;
    for (const QString& folder : folders) {
        QDir dir(folder);
        const QStringList files = dir.entryList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable, QDir::Name);
        for (const QString& file : files) {
            const QString id = file.chopped(8);
            // The first folder that holds an id wins, as with launchers.
            if (seenIds.contains(id))
                continue;
            seenIds.insert(id);
            const std::optional<QByteArray> data = readSmall(dir.filePath(file));
            if (!data)
                continue;
            index.addEntryText(id, *data, searchPath);
        }
    }
    return index;
}

void DesktopEntryIndex::addEntryText(const QString& id, const QByteArray& data, const QStringList& searchPath) {
    bool inMain = false;
    QString name, exec, tryExec;
    bool hidden = false;
    for (const QByteArray& rawLine : data.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inMain = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        if (!inMain)
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (key == QLatin1String("Name"))
            name = value;
        else if (key == QLatin1String("Exec"))
            exec = value;
        else if (key == QLatin1String("TryExec"))
            tryExec = value;
        else if (key == QLatin1String("Hidden"))
            hidden = value == QLatin1String("true");
    }
    if (hidden)
        return;
    const Entry entry{id, name.isEmpty() ? id : name};
    for (const QString& program : {exec, tryExec}) {
        if (program.isEmpty())
            continue;
        const QByteArray path = programOf(program, searchPath);
        if (path.isEmpty())
            continue;
        const QByteArray resolved = realPath(path);
        if (!byExecutable_.contains(resolved))
            byExecutable_.insert(resolved, entry);
    }
}

std::optional<DesktopEntryIndex::Entry> DesktopEntryIndex::owner(const QByteArray& executable) const {
    const auto it = byExecutable_.constFind(executable);
    if (it == byExecutable_.constEnd())
        return std::nullopt;
    return *it;
}

// ---- scan --------------------------------------------------------------------

std::optional<QByteArray> TopAppsScanner::processExecutablePath(int pid) {
    return readLink(platform::Roots::proc(QStringLiteral("%1/exe").arg(pid)));
}

std::optional<std::uint64_t> TopAppsScanner::processStartTime(int pid) {
    const std::optional<QByteArray> stat = readSmall(platform::Roots::proc(QStringLiteral("%1/stat").arg(pid)));
    if (!stat)
        return std::nullopt;
    // The name in parentheses may hold spaces and parentheses: fields count
    // from the last ')'.
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat->mid(close + 2).simplified().split(' ');
    // starttime is field 22 of the line, the 20th after the name.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const std::uint64_t start = fields[19].toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return start;
}

QList<TopAppRow> TopAppsScanner::scan() { return scan(DesktopEntryIndex::load(DesktopEntryIndex::standardFolders())); }

QList<TopAppRow> TopAppsScanner::scan(const DesktopEntryIndex& entries) {
    QList<int> pids;
    QDir proc(platform::Roots::procRoot());
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int pid = name.toInt(&ok);
        if (ok && pid > 1)
            pids.append(pid);
    }
    std::sort(pids.begin(), pids.end());

    QHash<QString, Agg> byBundle;
    int order = 0;
    for (int pid : pids) {
        const std::optional<QByteArray> exe = processExecutablePath(pid);
        if (!exe)
            continue;
        // The owner is resolved before the memory is read, so processes of
        // no interest cost no further reads.
        const std::optional<DesktopEntryIndex::Entry> entry = entries.owner(*exe);
        const QString bid = entry ? entry->id : decodeCStringBuffer(*exe);
        const QString name = entry ? entry->name : QFileInfo(decodeCStringBuffer(*exe)).fileName();
        const std::int64_t resident = residentBytes(pid);
        if (resident <= 0)
            continue;
        const std::int64_t estimate = std::int64_t(double(resident) * 1.6);
        if (estimate <= 1048575)
            continue;
        // A helper is told by its own program's name: an application's
        // processes all share the entry's name.
        const QString programName = QFileInfo(decodeCStringBuffer(*exe)).fileName();
        const int score = (entry ? 3 : 0) + (programName.toLower().contains(QLatin1String("helper")) ? 0 : 2);
        const std::uint64_t start = processStartTime(pid).value_or(0);
        auto it = byBundle.find(bid);
        if (it == byBundle.end()) {
            byBundle.insert(bid, Agg{name, bid, estimate, pid, *exe, start, score, order++});
            continue;
        }
        it->bytes += estimate;
        if (it->bestScore < score) {
            it->repPID = pid;
            it->repExecutable = *exe;
            it->repStart = start;
            it->name = name;
            it->bestScore = score;
        }
    }

    QList<Agg> all = byBundle.values();
    std::sort(all.begin(), all.end(), [](const Agg& a, const Agg& b) {
        return a.bytes != b.bytes ? a.bytes > b.bytes : a.order < b.order;
    });
    QList<TopAppRow> rows;
    for (const Agg& a : all) {
        if (rows.size() == limit)
            break;
        rows.append({a.bid, a.name, a.bid, a.bytes, a.repPID, a.repExecutable, a.repStart});
    }
    return rows;
}

TopAppsScanner::QuitOutcome TopAppsScanner::quit(const TopAppRow& row) {
    if (!row.representativePID || *row.representativePID <= 1 || row.representativeExecutable.isEmpty())
        return QuitOutcome::refused;
    const int pid = *row.representativePID;
    if (pid == int(::getpid())) {
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
        return QuitOutcome::ownProcess;
    }
    // The descriptor pins the process: once it is open, a check through /proc
    // that still matches speaks of this very process, never a reused pid.
    const int pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0)
        return QuitOutcome::refused;
    const std::optional<QByteArray> exe = processExecutablePath(pid);
    const std::optional<std::uint64_t> start = processStartTime(pid);
    QuitOutcome outcome = QuitOutcome::refused;
    if (exe && *exe == row.representativeExecutable && start && *start == row.representativeStartTime &&
        ::syscall(SYS_pidfd_send_signal, pidfd, SIGTERM, nullptr, 0) == 0)
        outcome = QuitOutcome::signalled;
    ::close(pidfd);
    return outcome;
}
