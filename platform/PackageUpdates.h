#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

// The number of pending updates of the system's own software, as the
// system's package manager tells it; nothing is downloaded or installed.
class SystemUpdateCounter {
public:
    virtual ~SystemUpdateCounter() = default;

    // Starts a count and returns at once. `done` runs once on the GUI thread
    // with the count, or with none when it cannot be had (no package
    // manager service, an error, no answer within timeoutSeconds on the
    // clock in force); never when `context` is gone first.
    virtual void count(QObject* context, double timeoutSeconds, std::function<void(std::optional<int>)> done) = 0;
};

// PackageKit on the system bus: CreateTransaction, then GetUpdates on the
// transaction, counting its Package signals until Finished. All calls are
// asynchronous; the GUI thread never waits for the service.
class PackageKitUpdateCounter final : public SystemUpdateCounter {
public:
    // busAddress: the bus PackageKit is on ("unix:path=..."); empty: the
    // system bus.
    explicit PackageKitUpdateCounter(QString busAddress = {});
    ~PackageKitUpdateCounter() override;
    PackageKitUpdateCounter(const PackageKitUpdateCounter&) = delete;
    PackageKitUpdateCounter& operator=(const PackageKitUpdateCounter&) = delete;

    void count(QObject* context, double timeoutSeconds, std::function<void(std::optional<int>)> done) override;

    static constexpr const char* service = "org.freedesktop.PackageKit";

private:
    QString busAddress_;
    QString connectionName_;
};

}  // namespace platform
