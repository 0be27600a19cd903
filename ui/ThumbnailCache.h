#pragma once

#include <QHash>
#include <QImage>
#include <QString>

#include <list>
#include <optional>

// The thumbnail cache: at most countLimit images and costLimit bytes of
// decoded bitmaps. Icons are stored with cost 0, so they count only toward
// the entry limit. The least recently used entries go first.
class ThumbnailCache final {
public:
    static constexpr int defaultCountLimit = 1000;
    static constexpr qint64 defaultCostLimit = 256LL * 1024 * 1024;

    explicit ThumbnailCache(int countLimit = defaultCountLimit, qint64 costLimit = defaultCostLimit);
    ThumbnailCache(const ThumbnailCache&) = delete;
    ThumbnailCache& operator=(const ThumbnailCache&) = delete;

    std::optional<QImage> find(const QString& key);
    bool contains(const QString& key) const { return index_.contains(key); }
    // Replaces any entry under the key. An entry dearer than the whole limit is not kept.
    void insert(const QString& key, const QImage& image, qint64 cost);
    void clear();

    int count() const { return static_cast<int>(entries_.size()); }
    qint64 totalCost() const { return totalCost_; }
    int countLimit() const { return countLimit_; }
    qint64 costLimit() const { return costLimit_; }

private:
    struct Entry {
        QString key;
        QImage image;
        qint64 cost;
    };
    void remove(std::list<Entry>::iterator it);

    int countLimit_;
    qint64 costLimit_;
    qint64 totalCost_ = 0;
    std::list<Entry> entries_;  // most recent first
    QHash<QString, std::list<Entry>::iterator> index_;
};
