/*
 * Builds the shredder page's queue, runs it and reports on it. Paths pass the folder access check
 * on the GUI thread, are expanded to items on the one-thread pool, and are merged into the list
 * back on the GUI thread. A run copies what each item needs into a job for the worker pool;
 * progress and results come back as posted calls that find their item by id. The list and the
 * counters are touched on the GUI thread alone, so they need no lock; the jobs share just the
 * shredder and the two stop flags.
 */
#include "features/shredder/ShredderViewModel.h"

#include "deletion/DeletionHistory.h"
#include "platform/FileFacts.h"
#include "platform/MainThread.h"
#include "platform/UniqueFd.h"
#include "platform/VolumeFacts.h"
#include "scan/DirectoryAccessManager.h"
#include "ui/Helpers.h"
#include "ui/Sound.h"

#include <QFile>
#include <QThread>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>

namespace {

ShredItem makeItem(const QByteArray& path, qint64 size, std::optional<platform::FileStamp> identity) {
    ShredItem item;
    item.id = QUuid::createUuid();
    item.path = path;
    item.size = size;
    item.identity = identity;
    return item;
}

// An item that went between the two looks keeps only its device and inode,
// which no later file can match in full: the run then refuses it.
platform::FileStamp stampOf(std::optional<platform::FileStamp> read, const struct stat& st) {
    if (read && read->device == st.st_dev && read->inode == st.st_ino)
        return *read;
    platform::FileStamp bare;
    bare.device = st.st_dev;
    bare.inode = st.st_ino;
    return bare;
}

// For "/a/b.app" the last slash is at 2, so the result is "b.app". Without a slash the index is -1
// and the whole path comes back.
QByteArray lastName(const QByteArray& path) { return path.mid(path.lastIndexOf('/') + 1); }

// A package that cannot be measured is still queued, with size 0.
qint64 packageSize(const QByteArray& path) { return folderSizeWithDu(path).value_or(0); }

// Files at every depth, packages as single entries; hidden entries, folders
// themselves, other devices, mounts (a bind mount of this file system shares
// its device number) and whatever links point to stay out.
void walkFolder(int dirFd, const QByteArray& path, dev_t device, const AtomicFlag& stop, QList<ShredItem>& out) {
    std::vector<QByteArray> names;
    {
        // closedir closes the descriptor given to fdopendir, so the stream gets a copy: dirFd
        // belongs to the caller and is needed below for fstatat and openat. Reading all names
        // first also closes the stream before the walk goes deeper.
        const int copy = ::dup(dirFd);
        DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
        if (!dir) {
            // A failed fdopendir does not take over the descriptor, so the copy must be closed
            // here.
            if (copy >= 0)
                ::close(copy);
            return;
        }
        while (dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != ".." && !platform::FileFacts::isHiddenName(name))
                names.push_back(name);
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting by bytes makes the queue come out the same for the same
    // folder.
    std::sort(names.begin(), names.end());
    for (const QByteArray& name : names) {
        if (stop.value())
            return;
        struct stat st {};
        // When it cannot be told whether the entry is a mount, it counts as one and is skipped.
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != device ||
            platform::VolumeFacts::isMountRootAt(dirFd, name.constData()).value_or(true))
            continue;
        // The root already ends in a slash: "/" and "etc" must give "/etc", not "//etc", or the
        // same file would not be recognised as a duplicate.
        const QByteArray child = (path == "/" ? QByteArray() : path) + '/' + name;
        const platform::FileStamp identity = stampOf(platform::FileStamp::readAt(dirFd, name.constData()), st);
        if (S_ISDIR(st.st_mode)) {
            if (platform::FileFacts::isPackageName(name)) {
                out << makeItem(child, packageSize(child), identity);
                continue;
            }
            // O_NOFOLLOW makes the open fail if the folder was replaced by a link after fstatat. A
            // folder that cannot be opened is left out and the walk goes on.
            platform::UniqueFd sub(::openat(dirFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (sub.valid())
                walkFolder(sub.get(), child, device, stop, out);
            continue;
        }
        // Only regular files and links have a length that counts as data; pipes, sockets and
        // devices are queued with size 0.
        out << makeItem(child, S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? st.st_size : 0, identity);
    }
}

}  // namespace

// Stopping early returns the items found so far. Duplicates, such as a folder and a file inside
// it, are kept here and dropped in mergeNewItems.
QList<ShredItem> expandShredPaths(const QList<QByteArray>& paths, const AtomicFlag& stop) {
    QList<ShredItem> out;
    for (QByteArray path : paths) {
        if (stop.value())
            break;
        // With a trailing slash lstat would follow a link to its folder instead of seeing the
        // link. "/a/b//" becomes "/a/b", while "/" stays as it is.
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0)
            continue;  // nothing there to shred
        const platform::FileStamp identity = stampOf(platform::FileStamp::read(path), st);
        if (!S_ISDIR(st.st_mode)) {
            out << makeItem(path, S_ISREG(st.st_mode) || S_ISLNK(st.st_mode) ? st.st_size : 0, identity);
        } else if (platform::FileFacts::isPackageName(lastName(path))) {
            out << makeItem(path, packageSize(path), identity);
        } else {
            platform::UniqueFd dir(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat opened {};
            // The path may name another folder by the time it is opened; it is walked only if the
            // descriptor has the device and inode that lstat saw.
            if (dir.valid() && ::fstat(dir.get(), &opened) == 0 && opened.st_ino == st.st_ino &&
                opened.st_dev == st.st_dev)
                walkFolder(dir.get(), path, st.st_dev, stop, out);
        }
    }
    return out;
}

ShredderViewModel::ShredderViewModel(QObject* parent, FileShredder shredder)
    : QObject(parent), shredder_(std::move(shredder)) {
    workers_.setMaxThreadCount(std::clamp(QThread::idealThreadCount(), 1, 4));
    adder_.setMaxThreadCount(1);
}

ShredderViewModel::~ShredderViewModel() {
    // Both flags go up before the waits, so that jobs can end early. The waits must finish before
    // the members go, since running jobs use the shredder and the flags through this.
    cancelFlag_.set(true);
    closing_.set(true);
    workers_.waitForDone();
    adder_.waitForDone();
}

QString ShredderViewModel::progressText(double share) {
    return QStringLiteral("Total %1%").arg(qint64(std::round(share * 100)));
}

QString ShredderViewModel::storageWarningText() {
    return QStringLiteral(
        "On this kind of storage, overwriting cannot guarantee that earlier copies of the data are gone.");
}

bool ShredderViewModel::mayQueueFrom(const QString& folder) {
    // A check that was set replaces all the steps below. Otherwise the two silent checks come
    // first, so the person is asked only when neither allows the folder.
    if (accessCheck_)
        return accessCheck_(folder);
    DirectoryAccessManager& access = DirectoryAccessManager::shared();
    if (access.resolveBookmark(folder))
        return true;
    if (platform::VolumeFacts::isReadableFolder(QFile::encodeName(folder)))
        return true;
    return access.requestAccessOnMain(folder).granted;
}

void ShredderViewModel::addURLs(const QList<QByteArray>& paths) {
    QList<QByteArray> accepted;
    for (const QByteArray& path : paths) {
        if (!path.startsWith('/'))
            continue;
        QByteArray folder = path;
        // "/a/b.txt" is checked as "/a". For "/x" the last slash is at 0, and the minimum of 1
        // keeps "/" instead of an empty name. A path that ends in a slash is checked as the folder
        // itself.
        if (!folder.endsWith('/'))
            folder = folder.left(std::max<qsizetype>(folder.lastIndexOf('/'), 1));
        if (mayQueueFrom(QFile::decodeName(folder)))
            accepted << path;
    }
    // With nothing accepted no addition is started, so neither a hint nor addFinished follows.
    if (accepted.isEmpty())
        return;
    ++pendingAdds_;
    const bool hadURLs = !paths.isEmpty();
    adder_.start([this, accepted, hadURLs] {
        const QList<ShredItem> built = expandShredPaths(accepted, closing_);
        platform::MainThread::post(this, [this, built, hadURLs] {
            // Lowered before the signals below, so that a listener asking isAdding() no longer
            // counts this addition.
            --pendingAdds_;
            mergeNewItems(built, hadURLs);
            emit addFinished();
        });
    });
}

void ShredderViewModel::mergeNewItems(const QList<ShredItem>& built, bool hadURLs) {
    int appended = 0;
    for (const ShredItem& item : built) {
        // Compares with items appended earlier in this loop too, so a path occurring twice in one
        // addition is queued once and the first one stays.
        const bool known = std::any_of(items_.begin(), items_.end(), [&](const ShredItem& i) { return i.path == item.path; });
        if (!known) {
            items_ << item;
            ++appended;
        }
    }
    if (appended == 0 && hadURLs) {
        lastHint_ = QStringLiteral("No files detected in the dropped items");
        emit runStateChanged();
    }
    if (appended > 0)
        emit itemsChanged();
}

void ShredderViewModel::remove(const QUuid& id) {
    if (isShredding_)
        return;
    const int row = rowOf(id);
    if (row < 0)
        return;
    items_.removeAt(row);
    emit itemsChanged();
}

void ShredderViewModel::clearAll() {
    if (isShredding_)
        return;
    items_.clear();
    totalProgress_ = 0;
    emit itemsChanged();
}

int ShredderViewModel::rowOf(const QUuid& id) const {
    for (int i = 0; i < items_.size(); ++i)
        if (items_[i].id == id)
            return i;
    return -1;
}

qint64 ShredderViewModel::totalBytes() const {
    qint64 total = 0;
    for (const ShredItem& item : items_)
        total += item.size;
    return total;
}

double ShredderViewModel::overallProgress() const {
    qint64 sum = 0;
    // Items weigh by size: 100 bytes at 0.5 and 300 bytes at 1.0 give 350 / 400 = 0.875. The
    // minimum divisor of 1 avoids dividing by zero when all sizes are 0.
    for (const ShredItem& item : items_)
        sum += qint64(std::clamp(item.progress, 0.0, 1.0) * double(item.size));
    return std::min(double(sum) / double(std::max<qint64>(totalBytes(), 1)), 1.0);
}

void ShredderViewModel::startShredding() {
    if (isShredding_ || items_.isEmpty())
        return;
    isShredding_ = true;
    // Cleared before the signals below, so a cancel left from the last run does not stop this one,
    // while one made by a listener still counts.
    cancelFlag_.set(false);
    totalProgress_ = 0;
    lastHint_.reset();
    // Every item starts afresh, including those done or failed in an earlier run.
    for (ShredItem& item : items_) {
        item.status = ShredStatus::queued;
        item.progress = 0;
        item.freedBytes = 0;
        item.errorMessage.reset();
    }
    emit itemsChanged();
    emit runStateChanged();
    // The choices are read once, so changing them during a run affects the next run only.
    const ShredPasses passes = passes_;
    const bool rename = renameBeforeDelete_;
    const int n = int(items_.size());
    for (int i = 0; i < n; ++i) {
        if (cancelFlag_.value())
            break;
        ShredItem& item = items_[i];
        item.status = ShredStatus::inProgress;
        emit itemChanged(i);
        ++outstanding_;
        const FileShredder::Request request{item.path, passes, rename, item.identity};
        const QUuid id = item.id;
        const qint64 size = item.size;
        // The job holds copies and an id, not a reference into the list, which may grow or move
        // while it runs.
        workers_.start([this, request, id, size] {
            qint64 written = 0;
            const ShredOutcome outcome = shredder_.shred(request, cancelFlag_, [&](qint64 bytes) {
                written += bytes;
                // The callback's byte counts add up: for size 200, calls with 50 and 100 give 0.25
                // and then 0.75. The cap holds when more is written than was measured.
                const double fraction = std::min(double(written) / double(std::max<qint64>(size, 1)), 1.0);
                platform::MainThread::post(this, [this, id, fraction] { setItemProgress(id, fraction); });
            });
            platform::MainThread::post(this, [this, id, outcome] { finishItem(id, outcome); });
        });
    }
    // A cancel before the first item leaves no job whose result would end the run, so the end is
    // posted here.
    if (outstanding_ == 0)
        platform::MainThread::post(this, [this] { finishRun(); });
}

void ShredderViewModel::setItemProgress(const QUuid& id, double fraction) {
    const int row = rowOf(id);
    if (row < 0)
        return;
    items_[row].progress = fraction;
    totalProgress_ = overallProgress();
    emit itemChanged(row);
}

void ShredderViewModel::finishItem(const QUuid& id, const ShredOutcome& outcome) {
    const int row = rowOf(id);
    if (row >= 0) {
        ShredItem& item = items_[row];
        if (outcome.kind == ShredOutcome::Kind::shredded) {
            item.status = ShredStatus::done;
            item.freedBytes = outcome.freedBytes;
            item.progress = 1.0;
            totalProgress_ = overallProgress();
        } else {
            // A file gone before its worker looked was not shredded here.
            item.status = ShredStatus::failed;
            item.errorMessage = outcome.kind == ShredOutcome::Kind::alreadyGone
                                    ? shredErrorMessage(ShredOutcome::posix(ENOENT).error)
                                    : shredErrorMessage(outcome.error);
        }
        emit itemChanged(row);
    }
    // Counted down even when the row is not found; otherwise the run would never end.
    if (--outstanding_ == 0)
        finishRun();
}

void ShredderViewModel::finishRun() {
    isShredding_ = false;
    // A cancelled run ends here, without a history record or sound, even if some items were
    // already done.
    if (cancelFlag_.value()) {
        lastHint_ = QStringLiteral("Shredding cancelled");
        emit runStateChanged();
        return;
    }
    recordShredHistory();
    const auto failed = std::count_if(items_.begin(), items_.end(),
                                      [](const ShredItem& i) { return i.status == ShredStatus::failed; });
    lastHint_ = failed > 0 ? QStringLiteral("Completed with %1 failed").arg(failed) : QStringLiteral("Shredding completed");
    emit runStateChanged();
    playSound(SoundCue::removalFinished);
}

void ShredderViewModel::recordShredHistory() {
    DeletionHistoryRecord record;
    for (const ShredItem& item : items_) {
        // What was freed is what the volume got back, not a sparse file's length.
        if (item.status == ShredStatus::done) {
            record.doneFiles.insert(item.url(), item.freedBytes);
            record.totalDoneBytes += item.freedBytes;
        } else if (item.status == ShredStatus::failed) {
            record.failedFiles.insert(item.url(), item.size);
            record.totalFailedBytes += item.size;
        }
    }
    // A run in which nothing was shredded leaves no record, even if items failed.
    if (record.doneFiles.isEmpty())
        return;
    record.id = QUuid::createUuid();
    record.createdAt = referenceSecondsFromDate(platform::Clock::current().wallNow());
    record.module = BarModule::fileShredder;
    record.permanentlyDelete = true;
    DeletionHistoryStore::append(record);
}

void ShredderViewModel::checkStorage() {
    QList<QByteArray> paths;
    for (const ShredItem& item : items_)
        paths << item.path;
    // Each check gets a new number, and an answer is passed on only if no later check has begun,
    // so a slow old answer cannot replace a newer one.
    const quint64 generation = ++storageGeneration_;
    adder_.start([this, paths, generation] {
        bool risky = false;
        for (const QByteArray& path : paths) {
            if (closing_.value())
                return;
            // One such path settles the answer, so the rest are not looked at.
            if ((risky = storageMayKeepCopies(path)))
                break;
        }
        platform::MainThread::post(this, [this, risky, generation] {
            if (generation == storageGeneration_)
                emit storageChecked(risky);
        });
    });
}
