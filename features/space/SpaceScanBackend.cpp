/*
 * Connects the space analyzer to the services that do the real work: a stateless adapter forwards
 * each request and reshapes the answers. A scan passes its progress callback straight through, and
 * its result is repacked into a completion whose entries the size tree can read. How those entries
 * are held is chosen at compile time from the result's node list type: either a handle-based view
 * over the list or a vector of copied entries. Paths travel as raw bytes and are decoded only
 * where a Qt or platform call wants a QString.
 */
#include "features/space/SpaceScanBackend.h"

#include "platform/Notifications.h"
#include "platform/Roots.h"
#include "platform/Volumes.h"
#include "platform/Workspace.h"
#include "scan/DeletabilityGuard.h"
#include "scan/DirectoryAccessManager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStorageInfo>

#include <algorithm>
#include <type_traits>

namespace space {

// Unknown free space counts as none, so a total of 100 gives 0.75 with 25 available but 1.0 with
// no figure. The clamp covers inconsistent readings: 120 available of 100 would be -0.2 and
// becomes 0.
std::optional<double> usedFractionOf(std::optional<qint64> total, std::optional<qint64> available) {
    if (!total || *total < 1)
        return std::nullopt;
    const double fraction = double(*total - available.value_or(0)) / double(*total);
    return std::clamp(fraction, 0.0, 1.0);
}

namespace {

// A result whose nodes sit in a shared compact store: the tree reads each
// node through a handle, and holding the list keeps the store alive.
template <class List>
class NodeListSource final : public SizeEntrySource {
public:
    NodeListSource(QByteArray root, List nodes) : root_(std::move(root)), nodes_(std::move(nodes)) {}
    QByteArray rootPath() const override { return root_; }
    std::size_t count() const override { return nodes_.size(); }
    // The pointer refers to this object's own member, so it is valid only while the source lives.
    const TWScanService::NodeList* nodeList() const override {
        if constexpr (std::is_same_v<List, TWScanService::NodeList>)
            return &nodes_;
        else
            return nullptr;
    }
    void entry(std::size_t i, Entry& out) const override {
        const auto ref = nodes_.ref(i);
        out.path = ref.path();
        out.size = ref.size();
        out.isDir = ref.isDir();
        out.isPackage = ref.isPackage();
        // Both ids must be present before they are dereferenced below; a node lacking either is
        // reported as having no other names, with zero ids.
        out.hasOtherNames = ref.hasOtherNames() && ref.dev() && ref.inode();
        out.device = out.hasOtherNames ? quint64(*ref.dev()) : 0;
        out.inode = out.hasOtherNames ? quint64(*ref.inode()) : 0;
    }

private:
    QByteArray root_;
    List nodes_;
};

// Nodes held as full values are copied down to the four facts the tree
// reads; nodes in a compact store are read in place.
template <class Result>
std::shared_ptr<const SizeEntrySource> entriesFrom(const Result& result) {
    using List = std::decay_t<decltype(result.nodes)>;
    // The test is made at compile time and the other branch is never instantiated, so a list type
    // needs only the interface its own branch uses.
    if constexpr (requires(const List& l) { l.ref(std::size_t(0)).path(); }) {
        return std::make_shared<NodeListSource<List>>(result.root, result.nodes);
    } else {
        std::vector<SizeEntrySource::Entry> entries;
        entries.reserve(result.nodes.size());
        for (const TWScanService::Node& n : result.nodes) {
            const bool shared = n.hasOtherNames && n.dev && n.inode;
            // The values are positional and must follow the field order of Entry.
            entries.push_back({n.path, n.size, n.isDir, n.isPackage, shared, shared ? quint64(*n.dev) : 0,
                               shared ? quint64(*n.inode) : 0});
        }
        return std::make_shared<VectorEntrySource>(result.root, std::move(entries));
    }
}

class StandardBackend final : public SpaceScanBackend {
public:
    QString usersRoot() override {
        // The folder that holds the home ("/home" for "/home/me").
        const QString home = QDir::cleanPath(platform::Roots::home());
        // The path was cleaned first because QFileInfo would answer "/home/me" for "/home/me/",
        // not "/home".
        const QString parent = QFileInfo(home).path();
        return parent.isEmpty() ? home : parent;
    }

    void ensureAccess(const QString& folder, QObject* context, std::function<void(bool)> done) override {
        DirectoryAccessManager::shared().ensureAccessAsync(
            folder, context, [done = std::move(done)](DirectoryAccessManager::AccessResult r) { done(r.granted); });
    }

    void scan(const QByteArray& root, QObject* context, std::function<void(const Progress&)> progress,
              std::function<void(Completion)> done) override {
        const TWScanService::Options options =
            TWScanService::Options::preset(TWScanService::Options::PresetKind::spaceAnalyzer, root);
        TWScanService::shared().scan(
            root, options, {}, std::move(progress),
            [done = std::move(done)](const TWScanService::Result& result) {
                Completion c;
                c.root = result.root;
                c.cancelled = result.isCancelled();
                // A cancelled scan leaves entries null, so receivers must check cancelled before
                // using them; the unreadable folders are filled in either way.
                if (!c.cancelled)
                    c.entries = entriesOf(result);
                c.unreadable = result.unreadableFolders;
                c.unreadablePaths = result.unreadablePaths;
                done(std::move(c));
            },
            context);
    }

    void requestCancel() override {
        // The request names no particular scan and returns nothing; the outcome shows up as the
        // cancelled flag in the scan's completion.
        platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(TWScanServiceRequestCancel));
    }

    void markDeleted(const std::vector<QByteArray>& paths) override { TWScanService::shared().markDeleted(paths); }

    bool canDeleteItem(const QByteArray& path) override { return DeletabilityGuard::canDeleteItem(path); }

    std::optional<double> volumeUsedFraction(const QByteArray& path) override {
        QStorageInfo info(QFile::decodeName(path));
        if (!info.isValid())
            return std::nullopt;
        // bytesAvailable() is what the current user may still write, so blocks reserved by the
        // file system count as used.
        return usedFractionOf(info.bytesTotal(), info.bytesAvailable());
    }

    QString volumeName(const QByteArray& path) override {
        const std::optional<platform::MountedVolume> v = platform::Volumes::find(QFile::decodeName(path));
        // No mounted volume found and a volume with an empty name look the same to the caller.
        return v ? v->name : QString();
    }

    void reveal(const QByteArray& path) override {
        platform::Workspace::shared().revealInFileManager(QFile::decodeName(path));
    }
};

}  // namespace

std::shared_ptr<SpaceScanBackend> SpaceScanBackend::standard() { return std::make_shared<StandardBackend>(); }

std::shared_ptr<const SizeEntrySource> SpaceScanBackend::entriesOf(const TWScanService::Result& result) {
    return entriesFrom(result);
}

}  // namespace space
