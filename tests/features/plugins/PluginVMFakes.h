#pragma once

// A plug-ins view model whose scan, sizing and existence checks are fakes
// driven by the test.

#include "features/plugins/PluginManagerVM.h"
#include "tests/features/plugins/PluginFixtures.h"

#include <QHash>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

namespace tw::test::plugins {

// A door a worker waits at until the test opens it (or its scan is cancelled).
class Gate {
public:
    void open() { open_ = true; }
    bool isOpen() const { return open_; }
    bool entered() const { return entered_; }
    // False when the wait ended because `cancelled` said so.
    bool wait(const std::function<bool()>& cancelled = {}) {
        entered_ = true;
        while (!open_) {
            if (cancelled && cancelled())
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

private:
    std::atomic<bool> open_{false};
    std::atomic<bool> entered_{false};
};

inline PluginItem item(const QString& name, PluginKind kind = PluginKind::appPlugin, bool orphan = false,
                       bool system = false, std::optional<QDateTime> modified = std::nullopt,
                       const QByteArray& folder = "/plugins") {
    PluginItem p;
    p.id = QUuid::createUuid();
    p.url = folder + '/' + name.toUtf8() + ".plugin";
    p.name = name;
    p.isOrphan = orphan;
    p.isSystem = system;
    p.kind = orphan ? PluginKind::orphan : kind;
    p.modifiedAt = modified;
    return p;
}

struct FakeScans {
    struct Scan {
        std::vector<PluginItem> items;
        std::shared_ptr<Gate> gate;  // none: returns at once
        bool honourCancel = true;    // the gate gives way to a cancel
    };
    std::mutex mutex;
    QList<Scan> queued;  // one per scan, in order; the last one repeats
    std::atomic<int> calls{0};
    std::vector<std::function<bool()>> cancelTests;
    QHash<QByteArray, qint64> sizes;
    std::shared_ptr<Gate> sizeGate;  // none: sizes at once
    std::atomic<int> measured{0};
    QSet<QByteArray> missing;        // paths the existence check reports gone
    std::atomic<int> existenceChecks{0};

    PluginScanServices services(const std::shared_ptr<FakeScans>& self) const {
        PluginScanServices s;
        s.resolveHome = [] { return QByteArray("/home/fake"); };
        s.collect = [self](const QByteArray&, std::function<bool()> cancelled,
                           std::function<void(const QByteArray&)> onBuilt) {
            Scan scan;
            {
                std::lock_guard lock(self->mutex);
                const int n = self->calls++;
                scan = self->queued.isEmpty() ? Scan() : self->queued.at(std::min<int>(n, int(self->queued.size()) - 1));
                self->cancelTests.push_back(cancelled);
            }
            for (const PluginItem& p : scan.items)
                onBuilt(p.url);
            if (scan.gate)
                scan.gate->wait(scan.honourCancel ? cancelled : std::function<bool()>());
            return cancelled() ? std::vector<PluginItem>() : scan.items;
        };
        s.measureSize = [self](const QByteArray& path, const platform::CancelToken& cancel) -> qint64 {
            std::shared_ptr<Gate> gate;
            {
                std::lock_guard lock(self->mutex);
                gate = self->sizeGate;
            }
            if (gate)
                gate->wait([cancel] { return cancel.isCancelled(); });
            ++self->measured;
            std::lock_guard lock(self->mutex);
            return self->sizes.value(path, 0);
        };
        s.exists = [self](const QByteArray& path) {
            ++self->existenceChecks;
            std::lock_guard lock(self->mutex);
            return !self->missing.contains(path);
        };
        return s;
    }
};

}  // namespace tw::test::plugins
