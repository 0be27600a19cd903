#pragma once

#include "features/largeold/LargeOldFile.h"
#include "scan/TWScanService.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <vector>

// Where the finder's files come from: folder access, the scan of a root, the
// cancel request every file tool shares, and the record of removed paths. The
// finder keeps only what LargeOldRecord holds of each file, so the engine's
// result can change shape without the model noticing.
class LargeOldScanSource {
public:
    enum class Outcome { finished, cancelled, refused };
    using Progress = std::function<void(const TWScanService::ProgressInfo&)>;
    // The regular files of the result at or above the minimum (read once,
    // when the result arrives), in the result's order.
    using Done = std::function<void(Outcome outcome, std::vector<LargeOldRecord> records)>;

    virtual ~LargeOldScanSource() = default;

    // Asks for access to root, then scans it with the large-and-old-files
    // options; progress and done run on the GUI thread, and only while
    // context lives; done runs once.
    virtual void scan(const QString& root, std::function<qint64()> minimumBytes, QObject* context,
                      Progress progress, Done done) = 0;
    // Posts the shared cancel request (every running and queued scan stops).
    virtual void requestCancel() = 0;
    // Tells the scanner which paths were removed; how many were new.
    virtual int markDeleted(const QList<QByteArray>& paths) = 0;
};

// The shared scan service behind the folder access manager.
class ScanServiceLargeOldSource final : public LargeOldScanSource {
public:
    explicit ScanServiceLargeOldSource(TWScanService& service = TWScanService::shared());

    void scan(const QString& root, std::function<qint64()> minimumBytes, QObject* context, Progress progress,
              Done done) override;
    void requestCancel() override;
    int markDeleted(const QList<QByteArray>& paths) override;

    // The records of a finished result (the engine's side of the adapter).
    static std::vector<LargeOldRecord> recordsOf(const TWScanService::Result& result, qint64 minimumBytes);

private:
    TWScanService& service_;
};
