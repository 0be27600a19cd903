#pragma once

#include "deletion/DeletionHistory.h"

#include <QList>
#include <QObject>

// What the history screens show: the runs that removed something, newest
// first, and the running totals. One shared instance, on the GUI thread;
// the stores ask it to reload after every change.
class DeletionHistoryVM final : public QObject {
    Q_OBJECT
public:
    // Created on first use, which has the stores read once on the history's
    // writer (the runs show when that lands) unless the writer's
    // publishShared came first; lives for the process.
    static DeletionHistoryVM& shared();

    const QList<DeletionHistoryRecord>& records() const { return records_; }
    const DeletionAggregateStats& stats() const { return stats_; }

    // Reads both stores and publishes them, changed or not: runs in which
    // nothing was removed are left out, the rest sorted by date, later first
    // (stable, so runs of one date keep their stored order).
    void reload();
    // Publishes what the history's writer read back after a write: the
    // runs as shownRecords() gives them, and the totals.
    void publish(QList<DeletionHistoryRecord> shown, const DeletionAggregateStats& stats);
    // The same on the shared instance, which it creates without a reload
    // when this is its first use.
    static void publishShared(QList<DeletionHistoryRecord> shown, const DeletionAggregateStats& stats);
    // The runs to show from the stored ones (any thread).
    static QList<DeletionHistoryRecord> shownRecords(QList<DeletionHistoryRecord> stored);

signals:
    void recordsChanged();
    void statsChanged();

private:
    DeletionHistoryVM();
    static DeletionHistoryVM& instance();

    bool published_ = false;  // reloaded or published at least once
    bool reloadAsked_ = false;  // the first use's read on the writer is asked for

    QList<DeletionHistoryRecord> records_;
    DeletionAggregateStats stats_;
};
