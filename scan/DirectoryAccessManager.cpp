/*
 * Regains access to a folder and remembers the answer, so that the next request for it needs no
 * dialog. A request tries the stored record for that path, then plain existence and readability,
 * and only then a dialog; a readable pick is saved under the path that was asked for and read back
 * through the same lookup. Records are checked against the file system at each lookup, so a
 * replaced folder sends the request on to the later steps. One mutex guards the stored map and the
 * replaceable hooks, and is released before the slow or foreign calls: file checks, test hooks and
 * the dialog.
 */
#include "scan/DirectoryAccessManager.h"

#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"
#include "platform/VolumeFacts.h"

#include <QFile>
#include <QMutexLocker>
#include <QVariantMap>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Bookmarks

namespace {

constexpr quint64 kBookmarkVersion = 1;

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

// stat follows links, so the record holds the path as given but the device and inode of the folder
// a link leads to. Pointing the link at another folder later makes the record stale.
std::optional<QByteArray> FolderBookmark::make(const QString& path, QString* error) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // The empty path is tested first and never reaches stat, so errno says nothing about it; the
    // error text below therefore tests for it again.
    if (path.isEmpty() || ::stat(native.constData(), &st) != 0) {
        if (error)
            *error = path.isEmpty() ? QStringLiteral("No path") : errnoText(errno);
        return std::nullopt;
    }
    using platform::PlistValue;
    PlistValue dict = PlistValue::dictionary();
    dict.insert(QStringLiteral("version"), PlistValue::unsignedInteger(kBookmarkVersion));
    // The path as bytes: a Linux file name need not be valid text.
    dict.insert(QStringLiteral("path"), PlistValue::data(native));
    // An inode number is unique only within one file system, so the device is kept beside it.
    dict.insert(QStringLiteral("device"), PlistValue::unsignedInteger(static_cast<quint64>(st.st_dev)));
    dict.insert(QStringLiteral("inode"), PlistValue::unsignedInteger(static_cast<quint64>(st.st_ino)));
    QByteArray data = platform::PropertyList::encode(dict, platform::PropertyList::Format::Binary);
    if (data.isEmpty()) {
        if (error)
            *error = QStringLiteral("The bookmark could not be encoded");
        return std::nullopt;
    }
    return data;
}

// A stale record is still a success here: the path comes back with stale set, and the caller
// decides. Only data of the wrong shape gives nothing.
std::optional<FolderBookmark::Resolved> FolderBookmark::resolve(const QByteArray& data, QString* error) {
    const auto fail = [error]() -> std::optional<Resolved> {
        if (error)
            *error = QStringLiteral("The bookmark data is not valid");
        return std::nullopt;
    };
    // The size is tested before decoding, so an oversized value costs no parsing: 65536 bytes
    // pass, 65537 do not.
    if (data.isEmpty() || data.size() > 64 * 1024)
        return fail();
    using platform::PlistValue;
    const auto dict = platform::PropertyList::decode(data);
    // make() writes the binary form only, so a dictionary that decodes from any other form is
    // refused too.
    if (!dict || dict->type() != PlistValue::Type::Dictionary || !data.startsWith("bplist"))
        return fail();
    const PlistValue* pathNode = dict->find(QStringLiteral("path"));
    const PlistValue* devNode = dict->find(QStringLiteral("device"));
    const PlistValue* inoNode = dict->find(QStringLiteral("inode"));
    // The null tests come first, since the type tests after them dereference the same pointers.
    if (!pathNode || !devNode || !inoNode || pathNode->type() != PlistValue::Type::Data ||
        devNode->type() != PlistValue::Type::Integer || inoNode->type() != PlistValue::Type::Integer)
        return fail();
    const QByteArray native = pathNode->dataValue();
    // A relative path would name a different folder whenever the working directory changed. This
    // also refuses an empty path.
    if (!native.startsWith('/'))
        return fail();
    const quint64 device = devNode->unsignedValue(), inode = inoNode->unsignedValue();

    Resolved out;
    out.path = QFile::decodeName(native);
    struct stat st {};
    // The stored bytes go to stat, not the decoded text. A record with inode 100 whose folder was
    // removed and made again as inode 101 is stale, although the path still exists. The fields of
    // st are read only when stat succeeded.
    out.stale = ::stat(native.constData(), &st) != 0 || static_cast<quint64>(st.st_dev) != device ||
                static_cast<quint64>(st.st_ino) != inode;
    return out;
}

// ---------------------------------------------------------------------------
// The manager

namespace {

// Flushed line by line, because stdout is fully buffered when it is a pipe or a file.
void printLine(const QString& line) {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

bool exists(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

}  // namespace

// A pointer, so no destructor runs at exit while another thread or a static object may still use
// the manager.
DirectoryAccessManager& DirectoryAccessManager::shared() {
    static DirectoryAccessManager* instance = new DirectoryAccessManager;  // never freed
    return *instance;
}

QString DirectoryAccessManager::realHomeURL() const { return platform::Roots::home(); }

void DirectoryAccessManager::setPrompter(std::shared_ptr<FolderPrompter> prompter) {
    QMutexLocker lock(&mutex_);
    prompter_ = std::move(prompter);
}

// The caller gets its own reference, so a prompter replaced by setPrompter() during a dialog lives
// until that dialog returns.
std::shared_ptr<FolderPrompter> DirectoryAccessManager::prompter() const {
    QMutexLocker lock(&mutex_);
    return prompter_ ? prompter_ : dialogPrompter();
}

void DirectoryAccessManager::setReadableCheckForTesting(std::function<bool(const QString&)> check) {
    QMutexLocker lock(&mutex_);
    readable_ = std::move(check);
}

bool DirectoryAccessManager::isReadable(const QString& folder) const {
    std::function<bool(const QString&)> check;
    {
        QMutexLocker lock(&mutex_);
        // Copied out so that the hook runs unlocked: QMutex is not recursive, and a hook that
        // called back into the manager would deadlock.
        check = readable_;
    }
    if (check)
        return check(folder);
    const QByteArray native = QFile::encodeName(folder);
    struct stat st {};
    // A path that is no folder needs only the read bit. AT_EACCESS tests the effective ids, the
    // ones an open would use; plain access() tests the real ones.
    if (::stat(native.constData(), &st) == 0 && !S_ISDIR(st.st_mode))
        return ::faccessat(AT_FDCWD, native.constData(), R_OK, AT_EACCESS) == 0;
    return platform::VolumeFacts::isReadableFolder(native);
}

// Absent, malformed and stale records all give nothing, so ensureAccess() simply goes on to its
// next step. The lock covers only the map lookup; the stat inside resolve() runs after it is
// released.
std::optional<QString> DirectoryAccessManager::resolveBookmark(const QString& path) {
    QByteArray data;
    {
        QMutexLocker lock(&mutex_);
        const std::optional<QVariantMap> map = platform::Defaults::standard().dictionaryValue(bookmarksKey());
        if (!map || map->isEmpty())
            return std::nullopt;
        // A map that holds anything but data counts as absent; the next save
        // drops the bad values and heals it.
        for (auto it = map->cbegin(); it != map->cend(); ++it) {
            if (it.value().typeId() != QMetaType::QByteArray)
                return std::nullopt;
        }
        // The key is the exact text of the request: "/data/a" and "/data/a/" are two entries.
        const auto entry = map->constFind(path);
        if (entry == map->cend())
            return std::nullopt;
        data = entry.value().toByteArray();
    }
    QString error;
    const std::optional<FolderBookmark::Resolved> resolved = FolderBookmark::resolve(data, &error);
    if (!resolved) {
        printLine(QStringLiteral("❌ Failed to resolve bookmark for ") + path + QStringLiteral(": ") + error);
        return std::nullopt;
    }
    if (resolved->stale)
        return std::nullopt;
    // Nothing to start on Linux: the grant is the folder's own permissions.
    return resolved->path;
}

// The two paths may differ: url is the folder recorded, path the key it is found by. If "/data/a"
// was asked for and "/data/b" picked, the entry "/data/a" holds the record of "/data/b".
void DirectoryAccessManager::saveBookmark(const QString& url, const QString& path) {
    QString error;
    const std::optional<QByteArray> data = FolderBookmark::make(url, &error);
    if (!data) {
        printLine(QStringLiteral("❌ Failed to save bookmark for ") + path + QStringLiteral(": ") + error);
        return;
    }
    // Held from the read to the write back, or two saves at once could each write a map without
    // the other's entry.
    QMutexLocker lock(&mutex_);
    platform::Defaults& defaults = platform::Defaults::standard();
    QVariantMap map = defaults.dictionaryValue(bookmarksKey()).value_or(QVariantMap());
    // Every other entry is kept; a value that is not data is dropped alone.
    for (auto it = map.begin(); it != map.end();) {
        if (it.value().typeId() != QMetaType::QByteArray)
            it = map.erase(it);
        else
            ++it;
    }
    map.insert(path, *data);
    defaults.set(bookmarksKey(), map);
}

// The bookmark comes first because it may lead to another folder than the one asked for. Callers
// must therefore use the returned url, not their own argument.
DirectoryAccessManager::AccessResult DirectoryAccessManager::ensureAccess(const QString& folder) {
    if (const std::optional<QString> url = resolveBookmark(folder))
        return {url, true};
    // Nothing to ask for: the feature finds the folder empty.
    if (!exists(folder))
        return {folder, true};
    if (isReadable(folder))
        return {folder, true};
    return requestAccess(folder);
}

DirectoryAccessManager::AccessResult DirectoryAccessManager::requestAccess(const QString& folder) {
    // Waiting on the GUI thread from a worker could deadlock against a GUI
    // thread that waits on that worker: off the GUI thread, never prompt.
    if (!platform::MainThread::isCurrent())
        return {};
    return requestAccessOnMain(folder);
}

DirectoryAccessManager::AccessResult DirectoryAccessManager::requestAccessOnMain(const QString& folder) {
    // The thread test must stay first: prompting_ has no lock, and the short circuit keeps other
    // threads from reading it. The flag refuses a nested request, which can arrive because an open
    // dialog runs its own event loop.
    if (!platform::MainThread::isCurrent() || prompting_)
        return {};
    const std::shared_ptr<FolderPrompter> asker = prompter();
    if (!asker)
        return {};
    FolderPrompt prompt;
    prompt.startIn = folder;
    prompt.title = QStringLiteral("Select Folder");
    prompt.message = QStringLiteral("Please authorize access to this folder");
    prompt.acceptLabel = QStringLiteral("Grant Access");
    prompting_ = true;
    const std::optional<QString> picked = asker->chooseFolder(prompt);
    prompting_ = false;
    if (!picked || picked->isEmpty())
        return {};
    // The dialog grants nothing by itself: only a folder this process can
    // read is an answer.
    if (!isReadable(*picked))
        return {};
    // Saved under the folder asked for, not the one picked, so the next ensureAccess() for it
    // finds the record without a dialog.
    saveBookmark(*picked, folder);
    if (const std::optional<QString> url = resolveBookmark(folder))
        return {url, true};
    // Reached when the record could not be saved or read back: access holds for this call, but
    // nothing is remembered.
    return {*picked, true};
}

void DirectoryAccessManager::ensureAccessAsync(const QString& folder, QObject* context,
                                               std::function<void(AccessResult)> done) {
    // Posted even when the caller is already on the GUI thread, so done never runs inside this
    // call. As ensureAccess() then runs on the GUI thread, it may open the dialog.
    platform::MainThread::post(context, [this, folder, done = std::move(done)] { done(ensureAccess(folder)); });
}

void DirectoryAccessManager::ensureHomeAccessAsync(QObject* context, std::function<void(AccessResult)> done) {
    ensureAccessAsync(realHomeURL(), context, std::move(done));
}

// ---------------------------------------------------------------------------
// The folder dialog: the only widget code here.

#include "ui/WindowSheets.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPointer>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

class DialogPrompter final : public FolderPrompter {
public:
    std::optional<QString> chooseFolder(const FolderPrompt& prompt) override {
        // Creating a widget without a QApplication aborts the process, so a console program gets
        // the same answer as a cancelled dialog.
        if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
            return std::nullopt;
        QWidget* parent = QApplication::activeWindow();
        // On the heap and watched: the parent may be destroyed while the
        // dialog runs its own event loop, and takes the dialog with it.
        QPointer<QDialog> owner = new QDialog(parent);
        QDialog& dialog = *owner;
        dialog.setWindowTitle(prompt.title.isEmpty() ? QStringLiteral("Select Folder") : prompt.title);
        auto* layout = new QVBoxLayout(&dialog);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(8);
        if (!prompt.message.isEmpty()) {
            auto* message = new QLabel(prompt.message, &dialog);
            message->setWordWrap(true);
            message->setContentsMargins(9, 0, 9, 0);  // in line with the file dialog's own margin
            QFont f = message->font();
            f.setBold(true);
            message->setFont(f);
            layout->addWidget(message);
        }
        // The file dialog embedded as a widget, so that the message can sit above it.
        auto* files = new QFileDialog(&dialog, prompt.title, prompt.startIn);
        files->setWindowFlags(Qt::Widget);
        // A native dialog is a window of the desktop and cannot be placed in a layout; the Qt one
        // can.
        files->setOption(QFileDialog::DontUseNativeDialog, true);
        files->setOption(QFileDialog::ShowDirsOnly, true);
        files->setOption(QFileDialog::ReadOnly, !prompt.canCreateFolders);
        files->setFileMode(QFileDialog::Directory);
        if (!prompt.acceptLabel.isEmpty())
            files->setLabelText(QFileDialog::Accept, prompt.acceptLabel);
        layout->addWidget(files);
        // The two widths add up to the 720 given to resize() below.
        if (auto* splitter = files->findChild<QSplitter*>())
            splitter->setSizes({180, 540});
        // Only folders are picked: the file-type row says nothing.
        for (const char* name : {"fileTypeCombo", "fileTypeLabel"}) {
            // These are object names inside Qt's own dialog, so a missing one is passed over.
            if (auto* w = files->findChild<QWidget*>(QLatin1String(name)))
                w->hide();
        }
        // The buttons belong to the embedded dialog and would close only that. Passing both
        // signals on is what ends the outer dialog and sets its answer.
        QObject::connect(files, &QFileDialog::accepted, &dialog, &QDialog::accept);
        QObject::connect(files, &QFileDialog::rejected, &dialog, &QDialog::reject);
        dialog.resize(720, 480);
        // A sheet of the window that asked; alone when no window is active.
        const int answer = ui::execInWindow(parent, &dialog);
        // Tested before files is touched: it is a child of the dialog and is destroyed with it.
        if (!owner)
            return std::nullopt;
        const QStringList picked = answer == QDialog::Accepted ? files->selectedFiles() : QStringList();
        // Only after selectedFiles() was read, since this deletes files as well.
        delete owner.data();
        if (picked.isEmpty() || picked.first().isEmpty())
            return std::nullopt;
        return picked.first();
    }
};

}  // namespace

std::shared_ptr<FolderPrompter> DirectoryAccessManager::dialogPrompter() {
    static const std::shared_ptr<FolderPrompter> dialog = std::make_shared<DialogPrompter>();
    return dialog;
}
