/*
 * Finds cached mail attachment copies on disk and holds what a page shows of them, from the items
 * and the selection to the scan progress. requestScan resolves the roots, startScan clears the old
 * state and hands scanAttachmentFolders to the runWalk service, and the walk posts progress
 * batches and its final list to the main thread, where recordProgress and finishScan take them.
 * The walk itself touches no field of the model. walkRun_ numbers the runs, and a post carrying an
 * outdated number is dropped. Visible items are not stored but derived on each call from the
 * items, the chosen client, the query and the order.
 */
#include "features/cleanup/MailAttachmentsVM.h"

#include "modules/IgnoreLists.h"
#include "platform/FileFacts.h"
#include "platform/MainThread.h"
#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"
#include "platform/WorkPool.h"
#include "ui/Helpers.h"
#include "ui/ModelWrites.h"

#include <QCollator>
#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---- the walk ----------------------------------------------------------------

namespace {

// Folders below a profile deeper than this are not entered: every level
// holds a descriptor open.
constexpr int kMaxWalkDepth = 256;

bool equalsIgnoringCase(const QByteArray& a, const char* b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The names of a folder that are listed: no "." and "..", no hidden names, no
// names that do not survive the trip to text. Sorted by bytes, so a walk
// meets entries in the same order every time.
std::vector<QByteArray> listNames(int dirFd) {
    std::vector<QByteArray> names;
    // fdopendir takes its descriptor over and closedir closes it, so a duplicate is read and the
    // caller's stays open for the fstatat and openat calls that follow. If fdopendir fails, the
    // duplicate is still ours to close.
    const int fd = ::dup(dirFd);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    // The copy shares its position with the original: start from the top.
    ::rewinddir(dir);
    // readdir returns null at the end and on an error alike, so after a read error the names
    // gathered so far are used.
    while (dirent* e = ::readdir(dir)) {
        // Copied, because the entry may be overwritten by the next readdir.
        const QByteArray name(e->d_name);
        if (name.isEmpty() || name == "." || name == ".." || platform::FileFacts::isHiddenName(name))
            continue;
        if (!platform::Paths::survivesText(name))
            continue;
        names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// What the walk has to know about one candidate folder: which client and account it belongs to,
// whether the Thunderbird profile rules apply, and the device it lies on, which the walk does not
// leave.
struct Root {
    MailFolderClient owner;
    bool thunderbird = false;
    dev_t device = 0;
};

AttachmentItem makeItem(const Root& root, const QString& path, const MailFileDates& d) {
    AttachmentItem item;
    // Ids are made up per scan: the same file gets a different one next time, so selection, focus
    // and sizes cannot be carried over by id.
    item.id = QUuid::createUuid();
    item.client = root.owner.client;
    item.accountName = root.owner.accountName;
    item.path = path;
    // For "/a/b.pdf" the slash is at 2 and the name starts at 3. Without a slash, -1 + 1 keeps the
    // whole text.
    item.displayName = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    if (d.modifiedMs)
        item.modified = QDateTime::fromMSecsSinceEpoch(*d.modifiedMs, Qt::UTC);
    if (d.createdMs)
        item.created = QDateTime::fromMSecsSinceEpoch(*d.createdMs, Qt::UTC);
    item.identity = d.identity;
    return item;
}

// One entry of an open folder, read relative to it so that a copy deeper
// than the longest path the system takes is judged like any other.
void considerFile(const Root& root, int dirFd, const QByteArray& name, const QString& path, const MailWalkOptions& o,
                  QList<AttachmentItem>& found) {
    // An empty result means that the file is not taken for an unmodified cached copy, and it is
    // left out.
    if (const auto dates = unmodifiedCachedCopyDates(dirFd, name, QFile::encodeName(path), o.fileDates))
        found << makeItem(root, path, *dates);
}

// Everything below one top-level folder, parents before children, up to the
// cap of examined entries.
void walkBelow(int topFd, const QString& topPath, const Root& root, const MailWalkOptions& o,
               QList<AttachmentItem>& found) {
    // One open folder on the way down. An explicit stack replaces recursion: next remembers where
    // to go on after a subfolder is done, and popping the frame closes its descriptor.
    struct Frame {
        platform::UniqueFd fd;
        QString path;
        std::vector<QByteArray> names;
        std::size_t next = 0;
    };
    std::vector<Frame> stack;
    {
        Frame top;
        // A duplicate, so that the frame owns what it closes and the caller keeps its own
        // descriptor.
        top.fd.reset(::dup(topFd));
        if (!top.fd.valid())
            return;
        top.path = topPath;
        top.names = listNames(top.fd.get());
        stack.push_back(std::move(top));
    }
    // Counts each name met below this one top-level folder, including subfolders and skipped
    // profile data. With a cap of 3 and four names, the fourth finds examined at 3 and ends the
    // walk; what was found up to then is kept.
    int examined = 0;
    while (!stack.empty()) {
        if (o.cancel.isCancelled())
            return;
        // This refers into the vector, so it must not be used after a pop or push below; both go
        // straight on to the next round.
        Frame& f = stack.back();
        if (f.next >= f.names.size()) {
            stack.pop_back();
            continue;
        }
        // The index moves on before any check, so each continue below leads to the next name and
        // not to the same one again.
        const QByteArray name = f.names[f.next++];
        if (examined >= o.entryCap)
            return;
        ++examined;
        const QString path = f.path + QLatin1Char('/') + QFile::decodeName(name);
        struct stat st {};
        // Links are looked at as themselves and not followed. When the read fails the name still
        // counts towards the cap and may be reported as progress, but it is not judged as a file.
        const bool known = ::fstatat(f.fd.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
        if (known && S_ISDIR(st.st_mode)) {
            // Mail stores and profile data count as one entry and are never entered.
            if (root.thunderbird && isThunderbirdProfileData(name, true))
                continue;
            // A folder on another device, such as a mount point, is not entered. The top folder
            // makes the stack size 1 and nothing is pushed at 256, so at most 256 frames hold
            // descriptors.
            if (st.st_dev != root.device || stack.size() >= std::size_t(kMaxWalkDepth))
                continue;
            Frame child;
            // The entry may have changed since fstatat. The flags make the open fail if it is now
            // a link or no folder, and it is passed over.
            child.fd.reset(::openat(f.fd.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!child.fd.valid())
                continue;
            child.path = path;
            child.names = listNames(child.fd.get());
            stack.push_back(std::move(child));
            continue;
        }
        if (root.thunderbird && isThunderbirdProfileData(name, false))
            continue;
        // Checked before the progress call, so ignored files are neither shown as the current path
        // nor judged.
        if (ignorelists::isPathIgnored(o.ignoreList, path))
            continue;
        if (o.progress)
            o.progress(path);
        if (known)
            considerFile(root, f.fd.get(), name, path, o, found);
    }
}

// The same fallback as in the date column, so the date order agrees with what the rows show.
std::optional<QDateTime> itemDate(const AttachmentItem& i) { return i.modified ? i.modified : i.created; }

}  // namespace

// Tells a profile's own stores and settings from possible attachments, ignoring case. Folders
// match by whole name or the "gmp-" prefix, files by suffix: the folder "imapmail" matches but
// "Mail-old" does not, the file "prefs.js" matches but "notes.js.pdf" does not. The walk asks this
// only under a Thunderbird root, so a .json file of another client is judged as usual.
bool isThunderbirdProfileData(const QByteArray& name, bool isFolder) {
    if (isFolder) {
        for (const char* n : {"Mail", "ImapMail", "News", "extensions", "storage", "calendar-data"})
            if (equalsIgnoringCase(name, n))
                return true;
        return name.toLower().startsWith("gmp-");
    }
    const QByteArray lower = name.toLower();
    for (const char* suffix : {".sqlite", ".sqlite-wal", ".sqlite-shm", ".db", ".json", ".js", ".ini", ".msf", ".mab",
                               ".dat", ".mozlz4", ".xpi"})
        if (lower.endsWith(suffix))
            return true;
    return false;
}

// Handles the direct entries of each candidate folder here and gives each subfolder to walkBelow,
// which starts a new count towards the entry cap.
QList<AttachmentItem> scanAttachmentFolders(const QStringList& folders, const MailWalkOptions& o) {
    QList<AttachmentItem> found;
    for (const QString& folder : folders) {
        if (o.cancel.isCancelled())
            break;
        Root root;
        root.owner = folderClient(folder);
        root.thunderbird = root.owner.client == MailClient::thunderbird;
        // A candidate that is a link, or no folder at all, is passed over.
        platform::UniqueFd dir(
            ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        // Read from the open descriptor and not from the path, so the device is that of the folder
        // actually opened.
        struct stat st {};
        if (!dir.valid() || ::fstat(dir.get(), &st) != 0)
            continue;
        root.device = st.st_dev;
        for (const QByteArray& name : listNames(dir.get())) {
            if (o.cancel.isCancelled())
                break;
            const QString path = folder + QLatin1Char('/') + QFile::decodeName(name);
            // Top-level folders are checked as well, so an ignored one is skipped together with
            // everything below it.
            if (ignorelists::isPathIgnored(o.ignoreList, path))
                continue;
            if (o.progress)
                o.progress(path);
            struct stat entry {};
            if (::fstatat(dir.get(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (!S_ISDIR(entry.st_mode)) {
                considerFile(root, dir.get(), name, path, o, found);
                continue;
            }
            // Mount points are passed over here just as further down.
            if (entry.st_dev != root.device)
                continue;
            platform::UniqueFd child(::openat(dir.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.valid())
                walkBelow(child.get(), path, root, o, found);
        }
    }
    // A cancelled walk gives nothing: its caller has moved on.
    if (o.cancel.isCancelled())
        return {};
    sortMailScanOrder(found);
    return found;
}

// Client first, then path, both as plain string comparisons that do not depend on the language.
// This becomes the order of items_, which the later stable sorts fall back on for ties.
void sortMailScanOrder(QList<AttachmentItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const AttachmentItem& a, const AttachmentItem& b) {
        const QString ca = rawValue(a.client), cb = rawValue(b.client);
        if (ca != cb)
            return ca < cb;
        return a.path < b.path;
    });
}

// The sorts are stable, so items that compare as equal keep the order they came in with.
void sortMailItems(QList<AttachmentItem>& items, SortKey key, bool ascending, const QHash<QUuid, qint64>& sizes) {
    switch (key) {
    case SortKey::name: {
        const QCollator collator = sortNameCollator();
        std::stable_sort(items.begin(), items.end(), [&](const AttachmentItem& a, const AttachmentItem& b) {
            // Descending turns the comparison round and does not reverse the list, so equal names
            // keep the same order among themselves in both directions.
            const int c = collator.compare(a.displayName, b.displayName);
            return ascending ? c < 0 : c > 0;
        });
        break;
    }
    case SortKey::size:
        std::stable_sort(items.begin(), items.end(), [&](const AttachmentItem& a, const AttachmentItem& b) {
            // Sizes not measured yet count as 0: such items stand at the front when ascending and
            // at the end when descending, and move once their size lands. Equal sizes go by path
            // in both directions.
            const qint64 sa = sizes.value(a.id, 0), sb = sizes.value(b.id, 0);
            if (sa == sb)
                return a.path < b.path;
            return ascending ? sa < sb : sa > sb;
        });
        break;
    case SortKey::date:
        std::stable_sort(items.begin(), items.end(), [&](const AttachmentItem& a, const AttachmentItem& b) {
            // Items without a date go last in both directions. Testing the left side first makes
            // two undated items compare as equal, which the sort's ordering rules require.
            const auto da = itemDate(a), db = itemDate(b);
            if (!da)
                return false;
            if (!db)
                return true;
            return ascending ? *da < *db : *da > *db;
        });
        break;
    }
}

// ---- services ----------------------------------------------------------------

MailAttachmentsServices MailAttachmentsServices::standard() {
    MailAttachmentsServices s;
    s.homeFolder = [] { return mailHomeFolderURL(); };
    s.resolveRoots = [](const QString& home) { return mailAttachmentRoots(home); };
    // No date reader: the walk reads the dates relative to the open folder.
    s.allocatedSize = [](const QString& path) -> qint64 {
        // The space taken on disk, not the length. A file that cannot be read, or that gives no
        // allocated size, counts as 0.
        const auto facts = platform::FileFacts::read(QFile::encodeName(path), false);
        return facts && facts->allocatedSize ? *facts->allocatedSize : 0;
    };
    s.runWalk = [](std::function<void()> work) { platform::workPool()->start(std::move(work)); };
    s.runSizing = [](std::function<void()> work) {
        // Sizing has its own pool of at most 4 threads, apart from the one the walk uses. It is
        // made on first use and deliberately not deleted, so no static destructor has to wait for
        // running work at exit. Idle threads end after 30000 ms.
        static QThreadPool* pool = [] {
            auto* p = new QThreadPool;
            p->setMaxThreadCount(4);
            p->setExpiryTimeout(30000);
            return p;
        }();
        pool->start(std::move(work));
    };
    return s;
}

// ---- the model ---------------------------------------------------------------

MailAttachmentsVM::MailAttachmentsVM(MailAttachmentsServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {}

// A walk still running stops at its next check. Whatever it posts finds the guarded pointer empty
// and does nothing.
MailAttachmentsVM::~MailAttachmentsVM() { walkCancel_.cancel(); }

void MailAttachmentsVM::setStage(Stage stage) {
    setAndNotify(stage_, stage, this, &MailAttachmentsVM::stageChanged);
}

void MailAttachmentsVM::setQuery(const QString& query) {
    setAndNotify(query_, query, this, &MailAttachmentsVM::queryChanged);
}

void MailAttachmentsVM::setSortKey(SortKey key) {
    setAndNotify(sortKey_, key, this, &MailAttachmentsVM::orderChanged);
}

void MailAttachmentsVM::setAscending(bool ascending) {
    setAndNotify(isAscending_, ascending, this, &MailAttachmentsVM::orderChanged);
}

void MailAttachmentsVM::setLeftSelection(const MailLeftNode& node) {
    setAndNotify(leftSelection_, node, this, &MailAttachmentsVM::leftSelectionChanged);
}

void MailAttachmentsVM::setFocusedID(std::optional<QUuid> id) {
    setAndNotify(focusedID_, id, this, &MailAttachmentsVM::focusChanged);
}

void MailAttachmentsVM::setPreviewURL(std::optional<QString> url) {
    setAndNotify(previewURL_, std::move(url), this, &MailAttachmentsVM::previewChanged);
}

void MailAttachmentsVM::requestScan() {
    // A missing homeFolder gives an empty path, and a missing resolveRoots counts as no folders
    // found.
    const QString home = services_.homeFolder ? services_.homeFolder() : QString();
    rootStatus_ = services_.resolveRoots ? services_.resolveRoots(home) : MailRootStatus::noneFound();
    // Sent on each request, even if the status is the same, and before the stage moves. Listeners
    // therefore see the new status together with the old stage for a moment.
    emit rootStatusChanged();
    switch (rootStatus_.kind) {
    case RootStatus::Kind::noneFound:
        setStage(Stage::empty);
        break;
    case RootStatus::Kind::needAuthorization:
        setStage(Stage::landing);
        break;
    case RootStatus::Kind::ready:
        if (services_.playStartSound)
            services_.playStartSound();
        startScan(rootStatus_.folders);
        break;
    // Nothing is known about the roots, so the stage stays as it is.
    case RootStatus::Kind::unknown:
        break;
    }
}

void MailAttachmentsVM::startScan(const QStringList& folders) {
    // Ready roots with an empty folder list end like no roots at all.
    if (folders.isEmpty()) {
        setStage(Stage::empty);
        return;
    }
    // One walk at a time: a request during a scan leaves the running one alone.
    if (stage_ == Stage::scanning)
        return;
    // The stage moves first because the signals below reach the page at once: seeing a scan in
    // progress, it neither re-places the focus nor asks for sizes.
    setStage(Stage::scanning);
    setLeftSelection(MailLeftNode::all());
    setQuery(QString());
    // The selection and the sizes are keyed by item id, so they have to go together with the
    // items.
    items_.clear();
    selectedIDs_.clear();
    sizes_.reset();
    scannedCount_ = 0;
    currentPath_.clear();
    // The number of entries is unknown until the walk ends. This guess gives the bar a scale, and
    // recordProgress raises it when the count comes near.
    estimatedTotal_ = 120;
    emit itemsChanged();
    emit selectionChanged();
    emit sizesChanged();
    emit progressChanged();

    // A walk left behind by a cancel still runs down: it stops at its next
    // entry, and whatever it posts is for an older run.
    walkCancel_.cancel();
    // A new token for this run, so that the cancel of the previous one does not reach it.
    walkCancel_ = platform::CancelToken();
    // Copied into the work below. cancelScan and a later start raise walkRun_, which makes posts
    // from this run outdated.
    const quint64 run = ++walkRun_;
    // Everything the walk needs is gathered here, before the work is handed over, so the worker
    // has no reason to read the model.
    MailWalkOptions options;
    options.ignoreList = ignorelists::loadIgnoreList(ignoreKey);
    options.fileDates = services_.fileDates;
    options.cancel = walkCancel_;
    // The walk may outlive the model. self is tested only inside the posted calls, which run on
    // the thread the model lives on, so it cannot vanish between the test and the use.
    const QPointer<MailAttachmentsVM> self(this);
    auto work = [self, run, folders, options]() mutable {
        // The progress steps go to the GUI thread in small batches.
        auto pending = std::make_shared<QStringList>();
        // flush is copied into the progress callback, so the batch sits behind a shared pointer
        // that lets both copies work on one list.
        const auto flush = [self, run, pending] {
            if (pending->isEmpty())
                return;
            platform::MainThread::post(nullptr, [self, run, batch = std::move(*pending)] {
                if (!self || self->walkRun_ != run)
                    return;
                for (const QString& p : batch)
                    self->recordProgress(p);
            });
            // Its contents were moved into the post; clearing puts the list back into a known
            // state for the next batch.
            pending->clear();
        };
        // Posted in groups of 64: 150 paths go out as two full batches, and the flush after the
        // walk sends the remaining 22.
        options.progress = [pending, flush](const QString& path) {
            pending->append(path);
            if (pending->size() >= 64)
                flush();
        };
        QList<AttachmentItem> found = scanAttachmentFolders(folders, options);
        // Sends the rest before the result is posted, so the last paths go ahead of finishScan.
        flush();
        // A cancelled walk hands over an empty list. cancelScan has raised walkRun_ by then, so
        // that list is not mistaken for a scan that found nothing.
        platform::MainThread::post(nullptr, [self, run, found = std::move(found)]() mutable {
            if (self && self->walkRun_ == run)
                self->finishScan(std::move(found));
        });
    };
    // Without a runner the whole walk runs here, before startScan returns.
    if (services_.runWalk)
        services_.runWalk(std::move(work));
    else
        work();
}

void MailAttachmentsVM::cancelScan() {
    // Both steps are needed: the token stops the walk, and the new number discards what it has
    // already posted. Results on screen stay, as only a scan in progress returns to landing.
    walkCancel_.cancel();
    ++walkRun_;
    if (stage_ == Stage::scanning)
        setStage(Stage::landing);
}

void MailAttachmentsVM::recordProgress(const QString& path) {
    currentPath_ = path;
    ++scannedCount_;
    // Raises the estimate once the count reaches 92 percent of it. From 120 that happens at 111,
    // since 11100 >= 11040 while 110 gives only 11000. The new estimate is the largest of 420, 188
    // and 161, so the bar steps back from about 0.92 to 0.26 and does not run full early. The
    // 64-bit products avoid an int overflow.
    const int e = estimatedTotal_ >= 51 ? estimatedTotal_ : 50;
    if (qint64(scannedCount_) * 100 >= qint64(e) * 92)
        estimatedTotal_ = std::max({e + 300, int(scannedCount_ * 1.25) + 50, scannedCount_ + 50});
    emit progressChanged();
}

void MailAttachmentsVM::finishScan(QList<AttachmentItem> found) {
    items_ = std::move(found);
    // The items are in place before the stage changes, because a listener of stageChanged reads
    // visibleItems() at once.
    setStage(items_.isEmpty() ? Stage::empty : Stage::results);
    const QList<AttachmentItem> visible = visibleItems();
    // Set anew in any case, since an id left from an earlier scan matches none of the new items.
    setFocusedID(visible.isEmpty() ? std::nullopt : std::optional<QUuid>(visible.first().id));
    // Found copies start unselected: the person chooses what goes.
    selectedIDs_.clear();
    estimatedTotal_ = std::max(estimatedTotal_, scannedCount_);
    emit itemsChanged();
    emit selectionChanged();
    emit progressChanged();
}

double MailAttachmentsVM::progressFraction() const {
    // An estimate below 2 is taken as 1, which rules out a division by zero.
    const double fraction = double(scannedCount_) / double(estimatedTotal_ < 2 ? 1 : estimatedTotal_);
    // Held just below full during a scan, so the bar is not shown as complete before the results
    // are in.
    return std::min(fraction, stage_ == Stage::scanning ? 0.999 : 1.0);
}

QList<AttachmentItem> MailAttachmentsVM::nodeItems(const MailLeftNode& node) const {
    if (node.isAll())
        return items_;
    // A node other than the all node must carry a client, because mailClient() is dereferenced
    // here and in nodeSize.
    QList<AttachmentItem> out;
    for (const AttachmentItem& i : items_)
        if (i.client == *node.mailClient())
            out << i;
    return out;
}

// Narrows by client, then by the search, then sorts. The work is done on each call, so a caller
// that needs the list repeatedly should hold on to the result.
QList<AttachmentItem> MailAttachmentsVM::visibleItems() const {
    QList<AttachmentItem> items = nodeItems(leftSelection_);
    // A query of blanks counts as no query.
    const QString search = query_.trimmed();
    if (!search.isEmpty()) {
        // Folded once for the whole loop, then looked for in the name, the path and the account
        // name.
        const QString needle = searchFolded(search);
        QList<AttachmentItem> passing;
        for (const AttachmentItem& i : items)
            if (searchFinds(needle, {i.displayName, i.path, i.accountName}))
                passing << i;
        items = std::move(passing);
    }
    return sortItems(std::move(items));
}

QList<AttachmentItem> MailAttachmentsVM::sortItems(QList<AttachmentItem> items) const {
    sortMailItems(items, sortKey_, isAscending_, sizes_.sizes());
    return items;
}

// Keeps the focus while its item is visible and otherwise moves it to the first visible one. It
// also sets the stage, so calling it during a scan would end the scanning stage; the page checks
// for that before it calls.
void MailAttachmentsVM::ensureFocus() {
    const QList<AttachmentItem> visible = visibleItems();
    if (visible.isEmpty()) {
        setFocusedID(std::nullopt);
        // No visible item is not the same as no item: while the search or the client merely hides
        // them, the stage stays at results.
        setStage(items_.isEmpty() ? Stage::empty : Stage::results);
        return;
    }
    const bool focusedVisible =
        focusedID_ && std::any_of(visible.begin(), visible.end(), [&](const AttachmentItem& i) { return i.id == *focusedID_; });
    if (!focusedVisible)
        setFocusedID(visible.first().id);
    setStage(Stage::results);
}

void MailAttachmentsVM::showPreview(const AttachmentItem& item) {
    // Every listed copy was a regular file when the walk met it: nothing is
    // read here, so a mount that stopped answering cannot hold the GUI
    // thread. The preview reads the file on its own threads and says so if
    // it is gone.
    setPreviewURL(item.path);
}

void MailAttachmentsVM::ignore(const QString& path) {
    // The preview is closed before its item leaves the list. An empty previewURL_ does not equal
    // any path.
    if (previewURL_ == path)
        setPreviewURL(std::nullopt);
    // Stored before the lookup, so the path is ignored by later scans even if it is not listed
    // now.
    ignorelists::addToIgnoreList(ignoreKey, path);
    const auto it = std::find_if(items_.begin(), items_.end(), [&](const AttachmentItem& i) { return i.path == path; });
    // The id goes into a list of its own, because the iterator does not survive the removal.
    if (it != items_.end())
        dropItems({it->id});
    // dropItems leaves the focus alone, so it may still name the item just removed. This moves it,
    // and sets the empty stage if that was the last item.
    ensureFocus();
}

// Takes the ids out of the items, the selection and the size cache together, so no ticked id is
// left without its item. Focus, preview and stage are not touched; callers follow up with
// ensureFocus.
void MailAttachmentsVM::dropItems(const QList<QUuid>& ids) {
    items_.removeIf([&](const AttachmentItem& i) { return ids.contains(i.id); });
    for (const QUuid& id : ids) {
        selectedIDs_.remove(id);
        sizes_.forget(id);
    }
    // Signals go out only after all three agree, because the slots read them straight away.
    emit itemsChanged();
    emit selectionChanged();
    emit sizesChanged();
}

void MailAttachmentsVM::selectAllVisible() {
    for (const AttachmentItem& i : visibleItems())
        selectedIDs_.insert(i.id);
    // One signal for the whole batch, so the page redraws once and not per item.
    emit selectionChanged();
}

void MailAttachmentsVM::deselectAllVisible() {
    for (const AttachmentItem& i : visibleItems())
        selectedIDs_.remove(i.id);
    emit selectionChanged();
}

void MailAttachmentsVM::setSelected(const QUuid& id, bool on) {
    if (setMember(selectedIDs_, id, on))
        emit selectionChanged();
}

int MailAttachmentsVM::nodeCount(const MailLeftNode& node) const { return int(nodeItems(node).size()); }

// Adds up the node's items whatever the search hides. An item without a measured size adds 0.
qint64 MailAttachmentsVM::nodeSize(const MailLeftNode& node) const {
    qint64 sum = 0;
    for (const AttachmentItem& i : items_)
        if (node.isAll() || i.client == *node.mailClient())
            sum += sizes_.sizes().value(i.id, 0);
    return sum;
}

qint64 MailAttachmentsVM::selectedBytes() const {
    qint64 sum = 0;
    for (const AttachmentItem& i : items_)
        if (selectedIDs_.contains(i.id))
            sum += sizes_.sizes().value(i.id, 0);
    return sum;
}

void MailAttachmentsVM::ensureSize(const AttachmentItem& item) {
    // Without a runner the measuring is done on the calling thread.
    const auto runner = services_.runSizing ? services_.runSizing : [](std::function<void()> work) { work(); };
    // The job carries copies of the path and the measuring function and not the model, so it can
    // run on another thread. Without a measuring function the size is 0.
    sizes_.request(
        this, item.id, runner,
        [path = item.path, measure = services_.allocatedSize](const platform::CancelToken&) -> std::optional<qint64> {
            return measure ? measure(path) : 0;
        },
        [this](const QUuid&, qint64) { emit sizesChanged(); });
}

QList<MailDeletionItem> MailAttachmentsVM::deletionItems() const {
    QList<MailDeletionItem> out;
    for (const AttachmentItem& i : items_) {
        if (!selectedIDs_.contains(i.id))
            continue;
        // A size that has not arrived yet is measured here on the calling thread, so the review
        // does not have to show a gap. The value is passed on but not put into the cache.
        const auto cached = sizes_.sizes().constFind(i.id);
        const qint64 size = cached != sizes_.sizes().constEnd() ? *cached
                            : services_.allocatedSize ? services_.allocatedSize(i.path)
                                                      : 0;
        // What the scan saw of the file travels with it: its identity and the modification time in
        // whole seconds, so 1999 ms becomes 1. If neither is known, seen stays empty and does not
        // become a record without content.
        std::optional<ItemRemoval::Seen> seen;
        if (i.modified || i.identity) {
            seen.emplace();
            seen->identity = i.identity;
            if (i.modified)
                seen->mtimeSeconds = i.modified->toSecsSinceEpoch();
        }
        out << MailDeletionItem{i.path, i.displayName, i.path, size, seen};
    }
    return out;
}

void MailAttachmentsVM::removeDeleted(const QStringList& urls) {
    if (urls.isEmpty())
        return;
    // Both sides go through standardizedPath, so the reported path and the listed one are compared
    // in the same form.
    QSet<QString> gone;
    for (const QString& u : urls)
        gone.insert(ignorelists::standardizedPath(u));
    // The ids are collected first, because dropItems changes the list this loop walks.
    QList<QUuid> removed;
    for (const AttachmentItem& i : std::as_const(items_))
        if (gone.contains(ignorelists::standardizedPath(i.path)))
            removed << i.id;
    // When no listed item matches, no signal is sent and the focus stays where it is.
    if (removed.isEmpty())
        return;
    dropItems(removed);
    ensureFocus();
    setStage(items_.isEmpty() ? Stage::empty : Stage::results);
}
