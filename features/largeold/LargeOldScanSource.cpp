#include "features/largeold/LargeOldScanSource.h"

#include "platform/Notifications.h"
#include "scan/DirectoryAccessManager.h"

#include <QFile>
#include <QPointer>

#include <cstdio>
#include <type_traits>

ScanServiceLargeOldSource::ScanServiceLargeOldSource(TWScanService& service) : service_(service) {}

namespace {

void addRecord(const TWScanService::Node& n, std::vector<LargeOldRecord>& out) {
    LargeOldRecord r;
    r.path = n.path;
    r.size = n.size;
    if (n.mtime)
        r.mtimeMs = n.mtime->toMSecsSinceEpoch();
    if (n.uti)
        r.uti = *n.uti;
    out.push_back(std::move(r));
}

// Works on the engine's node list of either shape.
template <class List>
void collectFiles(const List& nodes, qint64 minimumBytes, std::vector<LargeOldRecord>& out) {
    if constexpr (requires(const List& l) { l.ref(std::size_t(0)).isDir(); }) {
        // A compact node list: the test reads the store, and only the files
        // kept become full nodes.
        for (std::size_t i = 0; i < nodes.size(); ++i) {
            const auto ref = nodes.ref(i);
            if (!ref.isDir() && ref.size() >= minimumBytes)
                addRecord(ref.node(), out);
        }
    } else {
        for (const TWScanService::Node& n : nodes)
            if (!n.isDir && n.size >= minimumBytes)
                addRecord(n, out);
    }
}

}  // namespace

std::vector<LargeOldRecord> ScanServiceLargeOldSource::recordsOf(const TWScanService::Result& result,
                                                                 qint64 minimumBytes) {
    std::vector<LargeOldRecord> out;
    collectFiles(result.nodes, minimumBytes, out);
    return out;
}

void ScanServiceLargeOldSource::scan(const QString& root, std::function<qint64()> minimumBytes, QObject* context,
                                     Progress progress, Done done) {
    TWScanService* service = &service_;
    DirectoryAccessManager::shared().ensureAccessAsync(
        root, context,
        [service, root, context, minimumBytes = std::move(minimumBytes), progress = std::move(progress),
         done = std::move(done)](DirectoryAccessManager::AccessResult access) mutable {
            if (!access.granted || !access.url) {
                std::fprintf(stderr, "无权访问 %s\n", qPrintable(root));
                done(Outcome::refused, {});
                return;
            }
            const QByteArray path = QFile::encodeName(*access.url);
            const auto options =
                TWScanService::Options::preset(TWScanService::Options::PresetKind::largeOldFinder, path);
            service->scan(
                path, options, {}, std::move(progress),
                [minimumBytes = std::move(minimumBytes), done = std::move(done)](const TWScanService::Result& result) {
                    if (result.isCancelled()) {
                        done(Outcome::cancelled, {});
                        return;
                    }
                    done(Outcome::finished, recordsOf(result, minimumBytes()));
                },
                context);
        });
}

void ScanServiceLargeOldSource::requestCancel() {
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(TWScanServiceRequestCancel));
}

int ScanServiceLargeOldSource::markDeleted(const QList<QByteArray>& paths) {
    return service_.markDeleted(std::vector<QByteArray>(paths.begin(), paths.end()));
}
