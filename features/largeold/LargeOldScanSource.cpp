/*
 * Turns a request for one root folder into an outcome and, if the scan finishes, the records of
 * its large files. Folder access comes first and the scan starts only once it is granted. A
 * finished result is then filtered on a pool thread, and the records are posted back to the main
 * thread. The object's one field is a reference to the scan service, so what belongs to a single
 * run travels in the callbacks' captures.
 */
#include "features/largeold/LargeOldScanSource.h"

#include "platform/MainThread.h"
#include "platform/Notifications.h"
#include "platform/WorkPool.h"
#include "scan/DirectoryAccessManager.h"

#include <QFile>
#include <QPointer>
#include <QThreadPool>

#include <cstdio>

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
    // An inode number is unique only within its device, so the two count as a pair: with either
    // one missing, the record gets no identity.
    if (n.dev && n.inode)
        r.identity = std::pair<quint64, quint64>(static_cast<quint64>(*n.dev), static_cast<quint64>(*n.inode));
    // The scan leaves links out (it follows none).
    r.isLink = false;
    out.push_back(std::move(r));
}

}  // namespace

std::vector<LargeOldRecord> ScanServiceLargeOldSource::recordsOf(const TWScanService::Result& result,
                                                                 qint64 minimumBytes) {
    // The test reads the compact store through references; only the files
    // kept become full nodes.
    std::vector<LargeOldRecord> out;
    for (std::size_t i = 0; i < result.nodes.size(); ++i) {
        const TWScanService::NodeRef ref = result.nodes.ref(i);
        // The bound is inclusive: with a minimum of 1000, a file of 1000 bytes is kept and one of
        // 999 is not.
        if (!ref.isDir() && ref.size() >= minimumBytes)
            addRecord(ref.node(), out);
    }
    return out;
}

void ScanServiceLargeOldSource::scan(const QString& root, std::function<qint64()> minimumBytes, QObject* context,
                                     Progress progress, Done done) {
    // The callbacks capture this pointer instead of the source object, so the service is what must
    // outlive them.
    TWScanService* service = &service_;
    DirectoryAccessManager::shared().ensureAccessAsync(
        root, context,
        [service, root, context, minimumBytes = std::move(minimumBytes), progress = std::move(progress),
         done = std::move(done)](DirectoryAccessManager::AccessResult access) mutable {
            // A grant without a url counts as a refusal too, since the path to scan is taken from
            // the url and not from root.
            if (!access.granted || !access.url) {
                std::fprintf(stderr, "无权访问 %s\n", qPrintable(root));
                done(Outcome::refused, {});
                return;
            }
            const QByteArray path = QFile::encodeName(*access.url);
            const auto options =
                TWScanService::Options::preset(TWScanService::Options::PresetKind::largeOldFinder, path);
            const QPointer<QObject> ctx(context);
            service->scan(
                path, options, {}, std::move(progress),
                [ctx, minimumBytes = std::move(minimumBytes), done = std::move(done)](const TWScanService::Result& result) {
                    if (result.isCancelled()) {
                        done(Outcome::cancelled, {});
                        return;
                    }
                    if (result.unreadableFolders > 0)
                        std::fprintf(stderr, "[largeOld] %lld folders could not be read\n",
                                     static_cast<long long>(result.unreadableFolders));
                    // A result is a cheap, thread-safe copy of a shared store:
                    // its files are picked out on a pool thread.
                    const qint64 minimum = minimumBytes();
                    // The minimum is read before the hop, so the caller's function never runs on
                    // the pool thread. The context can die while the records are picked out, hence
                    // the second test of ctx after the post: done is then dropped.
                    platform::workPool()->start([ctx, result, minimum, done] {
                        auto records = std::make_shared<std::vector<LargeOldRecord>>(recordsOf(result, minimum));
                        platform::MainThread::post(ctx.data(), [ctx, records, done] {
                            if (ctx)
                                done(Outcome::finished, std::move(*records));
                        });
                    });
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
