#pragma once

#include "platform/Process.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QSet>
#include <QUuid>

#include <functional>
#include <optional>

namespace ui {

// The sizes a results page measures lazily, by item: an item is measured at
// most once at a time, on the runner the page gives, and its size lands on
// the main thread only while the item is still waited for. reset() (a new
// scan) cancels what runs, drops every answer still in flight and draws a new
// token; forget() drops one item's size and answer.
class LazySizes final {
public:
    using Runner = std::function<void(std::function<void()>)>;
    // Runs on the runner. Nothing when no size could be had: the item then
    // stays counted as being measured and is not asked for again.
    using Measure = std::function<std::optional<qint64>(const platform::CancelToken& cancel)>;
    // Runs on the main thread in the owner's context, the size already stored.
    using Landed = std::function<void(const QUuid& id, qint64 bytes)>;

    LazySizes() = default;
    ~LazySizes() { cancel_.cancel(); }
    LazySizes(const LazySizes&) = delete;
    LazySizes& operator=(const LazySizes&) = delete;

    const QHash<QUuid, qint64>& sizes() const { return sizes_; }
    const QSet<QUuid>& measuring() const { return measuring_; }
    bool isKnownOrMeasuring(const QUuid& id) const { return sizes_.contains(id) || measuring_.contains(id); }
    // The identity of the current round of measurements; reset() replaces it.
    const QUuid& token() const { return token_; }

    // Measures the item unless its size is known or being measured. A measure
    // that finds the round cancelled before or after it runs lands nothing.
    void request(QObject* owner, const QUuid& id, const Runner& runner, Measure measure, Landed landed);
    void forget(const QUuid& id);
    void reset();
    // Cancels what runs now (an owner going away waits for less).
    void cancelRunning() const { cancel_.cancel(); }

private:
    void land(const QUuid& token, const QUuid& id, qint64 bytes, const Landed& landed);

    QHash<QUuid, qint64> sizes_;
    QSet<QUuid> measuring_;
    QUuid token_ = QUuid::createUuid();
    platform::CancelToken cancel_;
};

// The size a page counts for an item: the measured one, else the size it was
// found with, 0 while that is unknown (below 0).
qint64 measuredOr(const QHash<QUuid, qint64>& measured, const QUuid& id, qint64 found);

// The size as the page shows it: the measured one, else the size it was
// found with; nothing while neither is known (what a review sheet measures).
std::optional<qint64> shownSize(const QHash<QUuid, qint64>& measured, const QUuid& id, qint64 found = -1);

// Its text: "…" while neither size is known.
QString measuredOrText(const QHash<QUuid, qint64>& measured, const QUuid& id, qint64 found = -1);

}  // namespace ui
