/*
 * Pairs a list ordered by last use with a hash from key to list node, so lookup, promotion and
 * eviction need no scan; the list, index and cost total change together.
 */
#include "ui/ThumbnailCache.h"

ThumbnailCache::ThumbnailCache(int countLimit, qint64 costLimit) : countLimit_(countLimit), costLimit_(costLimit) {}

std::optional<QImage> ThumbnailCache::find(const QString& key) {
    const auto it = index_.constFind(key);
    if (it == index_.constEnd())
        return std::nullopt;
    // Splicing relinks the node without copying it, so the iterator in index_ stays valid.
    entries_.splice(entries_.begin(), entries_, *it);
    return entries_.front().image;
}

void ThumbnailCache::remove(std::list<Entry>::iterator it) {
    totalCost_ -= it->cost;
    index_.remove(it->key);
    entries_.erase(it);
}

void ThumbnailCache::insert(const QString& key, const QImage& image, qint64 cost) {
    cost = std::max<qint64>(0, cost);
    if (const auto it = index_.constFind(key); it != index_.constEnd())
        remove(*it);
    if (cost > costLimit_ || countLimit_ <= 0)
        return;
    entries_.push_front({key, image, cost});
    index_.insert(key, entries_.begin());
    totalCost_ += cost;
    // Ends with the new entry kept at the latest, since it alone fits both limits.
    while (count() > countLimit_ || totalCost_ > costLimit_)
        remove(std::prev(entries_.end()));
}

void ThumbnailCache::clear() {
    entries_.clear();
    index_.clear();
    totalCost_ = 0;
}
