#include "features/downloads/ChromeHistory.h"
#include "platform/LazyLibrary.h"

#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"

#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

using platform::UniqueFd;

namespace {

constexpr const char* kCopyPrefix = "copy-";

bool isOurPrivateFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == geteuid();
}

// What a copy made in the kernel came to.
enum class KernelCopy { done, failed, unsupported };

// Copies `in` to `out` without passing the bytes through this process: a
// clone of the blocks where the file system shares them, else a copy in the
// kernel. Unsupported (nothing copied) where neither call copies these files.
KernelCopy copyInKernel(int in, int out, const HistoryReadOptions& options) {
    constexpr qint64 kChunk = qint64(8) << 20;
    qint64 copied = 0;
    bool sendfileCall = false;
    for (;;) {
        if (options.cancel && options.cancel->load())
            return KernelCopy::failed;
        // One byte past the cap tells that the file grew past it.
        const auto want = std::size_t(std::min(kChunk, options.maxFileBytes + 1 - copied));
        const ssize_t n = sendfileCall ? ::sendfile(out, in, nullptr, want)
                                       : ::copy_file_range(in, nullptr, out, nullptr, want, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && copied == 0) {
            const int e = errno;
            if (!sendfileCall && (e == EXDEV || e == ENOSYS || e == EINVAL || e == EOPNOTSUPP || e == EPERM)) {
                sendfileCall = true;
                continue;
            }
            if (sendfileCall && (e == ENOSYS || e == EINVAL || e == EOPNOTSUPP))
                return KernelCopy::unsupported;
        }
        if (n < 0)
            return KernelCopy::failed;
        if (n == 0)
            return KernelCopy::done;
        copied += n;
        // The browser may be appending while we copy: the cap holds whatever fstat said.
        if (copied > options.maxFileBytes)
            return KernelCopy::failed;
    }
}

// Copies one regular file (never through a link at its end) into a new file
// of the copy folder. False when the source is missing, not regular, too
// large, or the copy fails.
bool copyFile(const QByteArray& from, int toDirFd, const QByteArray& toName, const HistoryReadOptions& options) {
    UniqueFd in(platform::SafeFile::openRegular(from, false));
    if (!in.valid())
        return false;
    struct stat st {};
    if (fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > options.maxFileBytes)
        return false;
    UniqueFd out(openat(toDirFd, toName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return false;
    switch (copyInKernel(in.get(), out.get(), options)) {
    case KernelCopy::done: return true;
    case KernelCopy::failed: return false;
    case KernelCopy::unsupported: break;
    }
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    qint64 copied = 0;
    for (;;) {
        if (options.cancel && options.cancel->load())
            return false;
        const ssize_t n = ::read(in.get(), buffer.data(), size_t(buffer.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        copied += n;
        if (copied > options.maxFileBytes)
            return false;
        const char* p = buffer.constData();
        ssize_t left = n;
        while (left > 0) {
            const ssize_t w = ::write(out.get(), p, size_t(left));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0)
                return false;
            p += w;
            left -= w;
        }
    }
    return true;
}

// Removes every entry of a copy folder (they are plain files made by us or
// by SQLite), then the folder itself. A link is unlinked, never followed.
void removeCopyFolder(int parentFd, const char* name) {
    const int fd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Not a folder (or a link posing as one): remove the entry itself.
        unlinkat(parentFd, name, 0);
        return;
    }
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    QList<QByteArray> names;
    while (dirent* e = readdir(dir)) {
        const QByteArray n(e->d_name);
        if (n != "." && n != "..")
            names.append(n);
    }
    for (const QByteArray& n : names)
        if (unlinkat(dirfd(dir), n.constData(), 0) != 0 && errno == EISDIR)
            unlinkat(dirfd(dir), n.constData(), AT_REMOVEDIR);
    closedir(dir);
    unlinkat(parentFd, name, AT_REMOVEDIR);
}

struct Deadline {
    double until;
    const std::atomic<bool>* cancel;
};

int interruptWhenDue(void* context) {
    const auto* d = static_cast<const Deadline*>(context);
    if (d->cancel && d->cancel->load())
        return 1;
    return platform::Clock::current().now() > d->until ? 1 : 0;
}

HistoryReadStatus readRows(const QByteArray& copyPath, const HistoryReadOptions& options,
                           const std::function<void(QByteArrayView)>& take) {
    HistoryReadStatus result;
    // SQLite is opened on first use: without it the history is unreadable,
    // as a history that will not open is.
    if (!platform::libraryAvailable("libsqlite3.so"))
        return result;
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
#ifdef SQLITE_OPEN_NOFOLLOW
    flags |= SQLITE_OPEN_NOFOLLOW;
#endif
    if (sqlite3_open_v2(copyPath.constData(), &db, flags, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return result;
    }
    // The schema comes from outside: nothing in it may run with our rights.
#ifdef SQLITE_DBCONFIG_DEFENSIVE
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
#endif
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
#endif
    sqlite3_busy_timeout(db, 0);
    Deadline deadline{platform::Clock::current().now() + options.maxSeconds, options.cancel};
    sqlite3_progress_handler(db, 1000, &interruptWhenDue, &deadline);
    // The rows are read once, in table order: a small page cache whose
    // buffers serve page after page reads them as well as SQLite's default
    // of two megabytes, every page of which is fresh memory to fault in.
    // (A map of the copy costs as much again at the first read of each of
    // its pages on a virtual machine.)
    sqlite3_exec(db, "PRAGMA cache_size = -64", nullptr, nullptr, nullptr);

    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT target_path FROM downloads LIMIT ?1", -1, &stmt, nullptr) == SQLITE_OK) {
        result.read = true;
        // One row more than the cap tells whether the cap cut the list.
        sqlite3_bind_int64(stmt, 1, options.maxRows + 1);
        qint64 taken = 0;
        int rc;
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
            if (taken >= options.maxRows) {
                result.truncated = true;
                break;
            }
            // The bytes as stored, with no conversion; NULL gives none.
            const auto* text = static_cast<const char*>(sqlite3_column_blob(stmt, 0));
            const int bytes = sqlite3_column_bytes(stmt, 0);
            if (text && bytes > 0) {
                ++taken;
                take(QByteArrayView(text, bytes));
            }
        }
        if (rc == SQLITE_INTERRUPT)
            result.truncated = true;
    } else if (sqlite3_errcode(db) == SQLITE_INTERRUPT) {
        result.truncated = true;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

}  // namespace

QByteArray defaultHistoryCopyFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/'))
        return runtime + "/com.quelvo.Tarnwick.history";
    return QFile::encodeName(platform::Roots::ownCacheFolder() + QStringLiteral("/History Copies"));
}

bool preparePrivateFolder(const QByteArray& folder) {
    if (folder.isEmpty() || !folder.startsWith('/'))
        return false;
    const qsizetype slash = folder.lastIndexOf('/');
    const QByteArray parent = slash > 0 ? folder.left(slash) : QByteArray("/");
    QDir().mkpath(QFile::decodeName(parent));
    if (mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    const UniqueFd fd(open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !isOurPrivateFolder(st))
        return false;
    if ((st.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0)
        return false;
    return true;
}

int removeHistoryCopyLeftovers(const QByteArray& folder) {
    const UniqueFd fd(open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid())
        return 0;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !isOurPrivateFolder(st))
        return 0;
    const int listFd = dup(fd.get());
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            close(listFd);
        return 0;
    }
    QList<QByteArray> names;
    while (dirent* e = readdir(dir)) {
        const QByteArray n(e->d_name);
        if (n.startsWith(kCopyPrefix))
            names.append(n);
    }
    closedir(dir);
    for (const QByteArray& n : names)
        removeCopyFolder(fd.get(), n.constData());
    return int(names.size());
}

HistoryReadStatus forEachDownloadTarget(const QByteArray& historyFile, const HistoryReadOptions& options,
                                        const std::function<void(QByteArrayView)>& take) {
    HistoryReadStatus result;
    const QByteArray folder = options.copyFolder.isEmpty() ? defaultHistoryCopyFolder() : options.copyFolder;
    if (!preparePrivateFolder(folder))
        return result;
    QByteArray copyDir = folder + "/" + kCopyPrefix + "XXXXXX";
    if (!mkdtemp(copyDir.data()))
        return result;
    const QByteArray copyName = copyDir.mid(folder.size() + 1);
    const UniqueFd parentFd(open(folder.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const UniqueFd copyFd(open(copyDir.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (parentFd.valid() && copyFd.valid() && copyFile(historyFile, copyFd.get(), "History", options)) {
        // The journals carry committed pages the main file may not have yet.
        for (const char* suffix : {"-journal", "-wal"})
            copyFile(historyFile + suffix, copyFd.get(), QByteArray("History") + suffix, options);
        result = readRows(copyDir + "/History", options, take);
    }
    if (parentFd.valid())
        removeCopyFolder(parentFd.get(), copyName.constData());
    return result;
}

HistoryReadResult readDownloadTargets(const QByteArray& historyFile, const HistoryReadOptions& options) {
    HistoryReadResult result;
    const HistoryReadStatus status =
        forEachDownloadTarget(historyFile, options, [&result](QByteArrayView target) {
            result.targets.append(target.toByteArray());
        });
    result.read = status.read;
    result.truncated = status.truncated;
    return result;
}
