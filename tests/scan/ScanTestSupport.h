#pragma once

#include "scan/FileHashes.h"
#include "scan/TWScanOperation.h"
#include "scan/TWScanService.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace tw::test {

inline QByteArray bytes(const QString& path) { return QFile::encodeName(path); }

// The hash bodies land separately; tests that need real digests skip until
// then (and pass once they are in).
inline bool realHashesAvailable() {
    static const bool available = [] {
        QFile self(QCoreApplication::applicationFilePath());
        return quickHashOfFile(QFile::encodeName(self.fileName())).has_value();
    }();
    return available;
}
#define TW_REQUIRE_REAL_HASHES()                                         \
    do {                                                                 \
        if (!::tw::test::realHashesAvailable())                          \
            GTEST_SKIP() << "needs the real file hashes (scan/FileHashes)"; \
    } while (0)

inline std::optional<TWScanService::Node> findNode(const TWScanService::Result& r, const QByteArray& name) {
    for (std::size_t i = 0; i < r.nodes.size(); ++i) {
        if (r.nodes.ref(i).name() == name)
            return r.nodes[i];
    }
    return std::nullopt;
}

inline std::vector<QByteArray> names(const TWScanService::Result& r) {
    std::vector<QByteArray> out;
    for (std::size_t i = 0; i < r.nodes.size(); ++i)
        out.push_back(r.nodes.ref(i).name().toByteArray());
    std::sort(out.begin(), out.end());
    return out;
}

// Holds the threads that pass it until released, counting them.
class HoldGate {
public:
    // Counts one arrival; waits while the gate is closed when hold is set.
    void pass(bool hold = true) {
        std::unique_lock lock(m_);
        ++arrived_;
        cv_.notify_all();
        if (hold)
            cv_.wait(lock, [this] { return open_; });
    }
    void release() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    int arrived() {
        std::lock_guard lock(m_);
        return arrived_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    int arrived_ = 0;
};

// Holds every walk at its start until released (installed for the life of
// the object).
class WalkGate : public HoldGate {
public:
    WalkGate() {
        TWScanOperation::setStartHookForTesting([this](const QByteArray&) { pass(); });
    }
    ~WalkGate() {
        release();
        TWScanOperation::setStartHookForTesting({});
    }
};

}  // namespace tw::test
