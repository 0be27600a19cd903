#include "platform/PlistDefaults.h"

#include "platform/AtomicFile.h"
#include "platform/MainThread.h"
#include "platform/PropertyList.h"
#include "platform/SafeFile.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QMetaMethod>
#include <QMutexLocker>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// A writer holds the lock for a read, a merge and a write of a small file; a
// lock held far longer belongs to a stuck process. Threads that may wait give
// up after about 2 s and the write is retried later from the event loop.
constexpr int kLockAttempts = 400;
constexpr useconds_t kLockPauseMicros = 5000;
// How soon the GUI thread tries again while another process holds the lock.
constexpr double kLockRetrySeconds = 0.1;

qint64 nanos(const timespec& t) { return qint64(t.tv_sec) * 1000000000LL + t.tv_nsec; }

QString errnoText(int err) { return QString::fromLocal8Bit(std::strerror(err)); }

class LockFile final {
public:
    LockFile(const QByteArray& path, bool mayWait, std::atomic<int>* attempts) {
        fd_ = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        for (int attempt = 0; attempt < (mayWait ? kLockAttempts : 1); ++attempt) {
            if (attempt > 0)
                ::usleep(kLockPauseMicros);
            ++*attempts;
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                locked_ = true;
                return;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error_ = errno;
                return;
            }
        }
        error_ = EWOULDBLOCK;
    }
    ~LockFile() {
        if (fd_ >= 0)
            ::close(fd_);  // closing drops the lock
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;
    bool locked() const { return locked_; }
    bool busy() const { return !locked_ && error_ == EWOULDBLOCK; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    bool locked_ = false;
    int error_ = 0;
};

}  // namespace

std::unique_ptr<PlistDefaults> PlistDefaults::open(const QString& domain, const QString& filePath) {
    const QFileInfo info(filePath);
    const QString folder = info.absolutePath();
    struct stat st {};
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (!QDir().mkpath(folder))
            return nullptr;
    }
    std::unique_ptr<PlistDefaults> d(new PlistDefaults(domain, info.absoluteFilePath()));
    {
        QMutexLocker lock(&d->mutex_);
        d->refreshLocked();
    }
    // A start removes what killed writes left; the lock is taken only when
    // there is something to remove, and tried once: while another process
    // holds it, this process's first write does it.
    if (d->removeKilledWrites(true)) {
        LockFile fileLock(d->lockPathBytes_, false, &d->lockAttempts_);
        if (fileLock.locked())
            d->removeKilledWrites(false);
    }
    return d;
}

bool PlistDefaults::removeKilledWrites(bool onlyLook) {
    // replaceFile's temporary files: ".<name>." and six letters or digits,
    // beside the file. Every writer holds the lock while its temporary file
    // exists, so with the lock held any that is left is a killed write's.
    const int dirFd = ::open(folderBytes_.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return false;
    const std::vector<QByteArray> names =
        AtomicFile::killedWritesAt(dirFd, '.' + QFile::encodeName(QFileInfo(path_).fileName()));
    if (!onlyLook) {
        for (const QByteArray& name : names)
            ::unlinkat(dirFd, name.constData(), 0);
        killedWritesRemoved_ = true;
    } else if (names.empty()) {
        killedWritesRemoved_ = true;
    }
    ::close(dirFd);
    return !names.empty();
}

PlistDefaults::PlistDefaults(QString domain, QString filePath)
    : domain_(std::move(domain)),
      path_(std::move(filePath)),
      pathBytes_(QFile::encodeName(path_)),
      folderBytes_(QFile::encodeName(QFileInfo(path_).absolutePath())),
      lockPathBytes_(folderBytes_ + "/." + QFile::encodeName(QFileInfo(path_).fileName()) + ".lock") {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        // Queued writes and the folder watch run on the GUI thread's event
        // loop, also when a worker (without a loop of its own) opened the domain.
        moveToThread(app->thread());
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            // The last chance to write: worth a bounded wait for the lock.
            quitting_ = true;
            synchronize();
        });
    }
}

PlistDefaults::~PlistDefaults() {
    bool changed = false;
    write(true, &changed);
}

PlistDefaults::Stamp PlistDefaults::stampOf(const QByteArray& path) {
    Stamp s;
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return s;
    s.exists = true;
    s.dev = st.st_dev;
    s.ino = st.st_ino;
    s.size = st.st_size;
    s.mtimeNs = nanos(st.st_mtim);
    s.ctimeNs = nanos(st.st_ctim);
    return s;
}

PlistDefaults::Load PlistDefaults::readFile(PlistValue* root, Stamp* stamp, QString* problem,
                                            PropertyList::Format* format) const {
    *root = PlistValue();
    *stamp = Stamp{};
    const int fd = SafeFile::openRegular(pathBytes_);
    if (fd < 0) {
        if (errno == ENOENT)
            return Load::Missing;
        *problem = errnoText(errno);
        *stamp = stampOf(pathBytes_);
        return Load::Unreadable;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        *problem = errnoText(errno);
        ::close(fd);
        return Load::Unreadable;
    }
    stamp->exists = true;
    stamp->dev = st.st_dev;
    stamp->ino = st.st_ino;
    stamp->size = st.st_size;
    stamp->mtimeNs = nanos(st.st_mtim);
    stamp->ctimeNs = nanos(st.st_ctim);
    if (st.st_size > PropertyList::maxFileBytes) {
        ::close(fd);
        *problem = QStringLiteral("the file is too large");
        return Load::Unreadable;
    }
    QByteArray data;
    data.reserve(static_cast<qsizetype>(st.st_size));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            *problem = errnoText(errno);
            ::close(fd);
            return Load::Unreadable;
        }
        if (n == 0)
            break;
        data.append(buf, n);
        if (data.size() > PropertyList::maxFileBytes) {
            ::close(fd);
            *problem = QStringLiteral("the file is too large");
            return Load::Unreadable;
        }
    }
    ::close(fd);
    // An empty file holds no settings: there is nothing in it to lose.
    if (data.isEmpty())
        return Load::Missing;
    auto value = PropertyList::decode(data, format, problem);
    if (!value)
        return Load::Unreadable;
    if (value->type() != PlistValue::Type::Dictionary) {
        *problem = QStringLiteral("not a property-list dictionary");
        return Load::Unreadable;
    }
    *root = std::move(*value);
    return Load::Read;
}

void PlistDefaults::reportUnreadableLocked(const Stamp& stamp, const QString& problem) const {
    if (reportedStamp_ && *reportedStamp_ == stamp)
        return;
    reportedStamp_ = stamp;
    qWarning().noquote() << QStringLiteral("[Defaults] Cannot read %1 (%2); the file is kept as it is and "
                                           "changes to %3 stay in memory.")
                                .arg(path_, problem, domain_);
}

void PlistDefaults::rebuildValuesLocked() const {
    values_ = fileValues_;
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it.value().value)
            values_.insert(it.key(), it.value().visible);
        else
            values_.remove(it.key());
    }
}

bool PlistDefaults::refreshLocked() const {
    if (loaded_ && stampOf(pathBytes_) == stamp_)
        return false;
    const bool first = !loaded_;
    loaded_ = true;
    PlistValue root;
    Stamp stamp;
    QString problem;
    const Load load = readFile(&root, &stamp, &problem);
    stamp_ = stamp;
    switch (load) {
    case Load::Missing:
        fileValues_.clear();
        unreadable_ = false;
        break;
    case Load::Read:
        fileValues_ = PropertyList::toVariant(root).toMap();
        unreadable_ = false;
        reportedStamp_.reset();
        break;
    case Load::Unreadable:
        // Keep the last good values: the app keeps working.
        unreadable_ = true;
        reportUnreadableLocked(stamp, problem);
        break;
    }
    const QVariantMap before = values_;
    rebuildValuesLocked();
    return !first && before != values_;
}

bool PlistDefaults::write(bool mayWait, bool* changed) {
    *changed = false;
    {
        QMutexLocker lock(&mutex_);
        if (pending_.isEmpty()) {
            bool ok = false;
            *changed = writeLocked(&ok);
            return ok;
        }
    }
    // The folder itself may have been removed while running; its parents are
    // not recreated, so nothing is written where the home no longer is.
    if (::mkdir(folderBytes_.constData(), 0700) != 0 && errno != EEXIST) {
        qWarning().noquote() << QStringLiteral("[Defaults] Cannot write %1: %2").arg(path_, errnoText(errno));
        return false;
    }
    // Taken before the mutex, so that readers in this process never wait
    // behind a writer that waits for another process.
    LockFile fileLock(lockPathBytes_, mayWait, &lockAttempts_);
    if (!fileLock.locked()) {
        if (fileLock.busy()) {
            if (mayWait)
                qWarning().noquote() << QStringLiteral("[Defaults] %1 stays locked by another process; "
                                                       "the changes are written once it is free.")
                                            .arg(path_);
            scheduleRetry();
        } else {
            qWarning().noquote() << QStringLiteral("[Defaults] Cannot lock %1: %2")
                                        .arg(QFile::decodeName(lockPathBytes_), errnoText(fileLock.error()));
        }
        return false;
    }
    if (!killedWritesRemoved_)
        removeKilledWrites(false);
    QMutexLocker lock(&mutex_);
    bool ok = false;
    *changed = writeLocked(&ok);
    return ok;
}

bool PlistDefaults::writeLocked(bool* ok) {
    *ok = false;
    if (pending_.isEmpty()) {
        const bool changed = refreshLocked();
        *ok = !unreadable_;
        return changed;
    }
    // Re-read under the lock: another process may have written since.
    PlistValue root;
    Stamp stamp;
    QString problem;
    // A file someone wrote as XML stays XML; a new file is binary.
    PropertyList::Format format = PropertyList::Format::Binary;
    const Load load = readFile(&root, &stamp, &problem, &format);
    const QVariantMap before = values_;
    if (load == Load::Unreadable) {
        loaded_ = true;
        stamp_ = stamp;
        unreadable_ = true;
        reportUnreadableLocked(stamp, problem);
        rebuildValuesLocked();
        return before != values_;
    }
    if (load == Load::Missing)
        root = PlistValue::dictionary();
    // Only our own keys change; every other value goes back as it was read.
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        if (it.value().value)
            root.insert(it.key(), *it.value().value);
        else
            root.remove(it.key());
    }
    const QByteArray bytes = PropertyList::encode(root, load == Load::Read ? format : PropertyList::Format::Binary);
    if (bytes.isEmpty() || !PropertyList::replaceFile(pathBytes_, bytes, &problem)) {
        if (bytes.isEmpty())
            problem = QStringLiteral("the values have no property-list form");
        qWarning().noquote() << QStringLiteral("[Defaults] Cannot write %1: %2").arg(path_, problem);
        return false;
    }

    loaded_ = true;
    stamp_ = stampOf(pathBytes_);
    unreadable_ = false;
    reportedStamp_.reset();
    fileValues_ = PropertyList::toVariant(root).toMap();
    pending_.clear();
    rebuildValuesLocked();
    *ok = true;
    return before != values_;
}

QVariant PlistDefaults::storedObject(const QString& key) const {
    QVariant v;
    bool changed = false;
    {
        QMutexLocker lock(&mutex_);
        changed = refreshLocked();
        v = values_.value(key);
    }
    if (changed)
        emit const_cast<PlistDefaults*>(this)->changed();
    return v;
}

QStringList PlistDefaults::storedKeys() const {
    QStringList keys;
    bool changed = false;
    {
        QMutexLocker lock(&mutex_);
        changed = refreshLocked();
        keys = values_.keys();
    }
    if (changed)
        emit const_cast<PlistDefaults*>(this)->changed();
    return keys;
}

bool PlistDefaults::fileReadable() const {
    QMutexLocker lock(&mutex_);
    refreshLocked();
    return !unreadable_;
}

void PlistDefaults::set(const QString& key, const QVariant& value) {
    if (!value.isValid()) {
        remove(key);
        return;
    }
    // Keep what a reader in any process will get back: integers as qint64,
    // string lists as lists, UUIDs as text.
    auto plist = PropertyList::fromVariant(value);
    if (!plist) {
        qWarning().noquote() << QStringLiteral("[Defaults] %1 cannot be stored under \"%2\": not a property-list value.")
                                    .arg(QString::fromLatin1(value.typeName()), key);
        return;
    }
    const QVariant stored = PropertyList::toVariant(*plist);
    {
        QMutexLocker lock(&mutex_);
        refreshLocked();
        pending_.insert(key, Pending{std::move(plist), stored});
        values_.insert(key, stored);
    }
    scheduleWrite();
    emit changed();
}

void PlistDefaults::remove(const QString& key) {
    {
        QMutexLocker lock(&mutex_);
        refreshLocked();
        pending_.insert(key, Pending{});
        values_.remove(key);
    }
    scheduleWrite();
    emit changed();
}

bool PlistDefaults::synchronize() {
    bool changed = false;
    const bool ok = write(!MainThread::isCurrent() || quitting_, &changed);
    if (changed)
        emit this->changed();
    return ok;
}

void PlistDefaults::scheduleWrite() {
    {
        QMutexLocker lock(&mutex_);
        if (writeScheduled_)
            return;
        writeScheduled_ = true;
    }
    // Changes made together are written together, once control is back in
    // the event loop; without an application the write happens now.
    if (QCoreApplication::instance())
        QMetaObject::invokeMethod(this, &PlistDefaults::writeScheduled, Qt::QueuedConnection);
    else
        writeScheduled();
}

void PlistDefaults::scheduleRetry() {
    if (!QCoreApplication::instance() || retryScheduled_.exchange(true))
        return;
    MainThread::after(kLockRetrySeconds, this, [this] {
        retryScheduled_ = false;
        writeScheduled();
    });
}

void PlistDefaults::writeScheduled() {
    {
        QMutexLocker lock(&mutex_);
        writeScheduled_ = false;
    }
    bool changed = false;
    write(!MainThread::isCurrent() || quitting_, &changed);
    if (changed)
        emit this->changed();
}

void PlistDefaults::connectNotify(const QMetaMethod& signal) {
    if (signal != QMetaMethod::fromSignal(&Defaults::changed))
        return;
    if (QThread::currentThread() == thread())
        startWatching();
    else
        QMetaObject::invokeMethod(this, &PlistDefaults::startWatching, Qt::QueuedConnection);
}

void PlistDefaults::startWatching() {
    if (watcher_)
        return;
    watcher_ = new QFileSystemWatcher(this);
    watcher_->addPath(QFile::decodeName(folderBytes_));
    connect(watcher_, &QFileSystemWatcher::directoryChanged, this, [this] {
        bool changed = false;
        {
            QMutexLocker lock(&mutex_);
            changed = refreshLocked();
        }
        if (changed)
            emit this->changed();
    });
}

}  // namespace platform
