#pragma once

#include <QSet>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

// Whether a file's type identifier is admitted by a scan's allow list. Each
// answer is remembered for the life of the process.
namespace UTIAllowChecker {

// A type is admitted when it conforms to one of allowed. No list admits
// everything; a list and no identifier admits nothing.
bool isAllowed(const std::optional<QString>& identifier, const std::optional<QSet<QString>>& allowed);

// The same with the allow-list key computed once by the caller.
bool isAllowed(const std::optional<QString>& identifier, const QSet<QString>& allowed, const QString& key);

// Identifiers sorted and joined with "|".
QString allowListKey(const QSet<QString>& allowed);

// The identifier itself when it names a known type (negative answers are
// cached too).
std::optional<QString> cachedType(const QString& identifier);

std::optional<bool> cachedDecision(const QString& key, const QString& identifier);
void storeDecision(const QString& key, const QString& identifier, bool flag);

}  // namespace UTIAllowChecker

// Minimum-interval gate of progress reports; the first report always passes.
// Safe to share between workers. Reads platform::Clock, so tests drive it.
class _Throttler final {
public:
    explicit _Throttler(std::uint64_t minIntervalNs);
    _Throttler(const _Throttler&) = delete;
    _Throttler& operator=(const _Throttler&) = delete;

    bool shouldFire();
    std::uint64_t minIntervalNs() const { return minIntervalNs_; }

private:
    static std::int64_t nowNs();
    std::mutex lock_;
    std::int64_t last_;
    const std::uint64_t minIntervalNs_;
    bool didFireOnce_ = false;
};
