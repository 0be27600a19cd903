/*
 * Answers whether a type identifier conforms to an allow list, and limits how often progress
 * reports pass. A query looks first for a decision stored under the list's key and the identifier.
 * On a miss, the identifier and the list's entries are resolved through the type cache and tested
 * for conformance until one matches, and the result is stored. Both caches are process-wide and
 * drop nothing, so a remembered answer outlasts later registry changes.
 */
#include "scan/UTIAllowChecker.h"

#include "platform/MainThread.h"
#include "platform/TypeRegistry.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <shared_mutex>

namespace UTIAllowChecker {

namespace {

struct TypeCache {
    std::shared_mutex lock;
    // An entry holding nullopt means the registry was asked and did not know the identifier; a
    // missing entry means it was not asked yet.
    QHash<QString, std::optional<QString>> types;
};

struct Decisions {
    // Reads share the lock, stores take it alone.
    std::shared_mutex lock;
    QHash<QString, QHash<QString, bool>> byKey;
};

TypeCache& typeCache() {
    static TypeCache* cache = new TypeCache;  // never freed
    return *cache;
}

Decisions& decisions() {
    static Decisions* d = new Decisions;
    return *d;
}

}  // namespace

QString allowListKey(const QSet<QString>& allowed) {
    QStringList ids(allowed.begin(), allowed.end());
    // QSet iterates in no fixed order, so without the sort equal lists could get different keys:
    // {b, a} and {a, b} both give "a|b".
    std::sort(ids.begin(), ids.end());
    return ids.join(QLatin1Char('|'));
}

std::optional<QString> cachedType(const QString& identifier) {
    TypeCache& cache = typeCache();
    {
        std::shared_lock lock(cache.lock);
        auto it = cache.types.constFind(identifier);
        if (it != cache.types.cend())
            return *it;
    }
    std::optional<QString> value;
    if (platform::TypeRegistry::isKnown(identifier))
        value = identifier;
    // No lock is held during the registry call, so two threads missing together may both ask; the
    // later insert replaces the earlier.
    std::unique_lock lock(cache.lock);
    cache.types.insert(identifier, value);
    return value;
}

std::optional<bool> cachedDecision(const QString& key, const QString& identifier) {
    Decisions& d = decisions();
    std::shared_lock lock(d.lock);
    auto it = d.byKey.constFind(key);
    if (it == d.byKey.cend())
        return std::nullopt;
    auto jt = it->constFind(identifier);
    if (jt == it->cend())
        return std::nullopt;
    return *jt;
}

void storeDecision(const QString& key, const QString& identifier, bool flag) {
    Decisions& d = decisions();
    std::unique_lock lock(d.lock);
    d.byKey[key].insert(identifier, flag);
}

bool isAllowed(const std::optional<QString>& identifier, const std::optional<QSet<QString>>& allowed) {
    if (!allowed)
        return true;
    if (!identifier)
        return false;
    return isAllowed(identifier, *allowed, allowListKey(*allowed));
}

// The key must come from this same set, or decisions are filed under another list.
bool isAllowed(const std::optional<QString>& identifier, const QSet<QString>& allowed, const QString& key) {
    if (!identifier)
        return false;
    if (const std::optional<bool> known = cachedDecision(key, *identifier))
        return *known;
    bool decision = false;
    if (const std::optional<QString> t = cachedType(*identifier)) {
        for (const QString& a : allowed) {
            const std::optional<QString> allowedType = cachedType(a);
            if (allowedType && platform::TypeRegistry::conforms(*t, *allowedType)) {
                decision = true;
                break;
            }
        }
    }
    storeDecision(key, *identifier, decision);
    return decision;
}

}  // namespace UTIAllowChecker

_Throttler::_Throttler(std::uint64_t minIntervalNs) : last_(nowNs()), minIntervalNs_(minIntervalNs) {}

std::int64_t _Throttler::nowNs() { return std::llround(platform::Clock::current().now() * 1e9); }

bool _Throttler::shouldFire() {
    const std::int64_t now = nowNs();
    std::lock_guard lock(lock_);
    if (!didFireOnce_) {
        didFireOnce_ = true;
        last_ = now;
        return true;
    }
    // The clock is read before the lock, so now may be behind last_; the signed difference is then
    // negative and the call is refused. With an interval of 100 and last_ at 1000, 1099 is refused
    // and 1100 passes.
    if (now - last_ < static_cast<std::int64_t>(minIntervalNs_))
        return false;
    last_ = now;
    return true;
}
