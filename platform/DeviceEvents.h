#pragma once

#include <QByteArray>
#include <QHash>
#include <QtGlobal>

#include <mutex>
#include <optional>

namespace platform {

// When devices of a kernel subsystem ("hwmon", "power_supply", "block")
// come and go. sysfs sends no inotify events for new devices, so readers
// that list a class folder keep the listing and list again only once its
// subsystem's generation has moved.
class DeviceEvents {
public:
    virtual ~DeviceEvents() = default;

    // Whether events arrive at all; without them a reader lists every time.
    virtual bool watching() const = 0;
    // Moves whenever a device of the subsystem is added, removed or renamed,
    // or events may have been lost. Any thread.
    virtual quint64 generation(const QByteArray& subsystem) const = 0;

    // The kernel's events while the system folders are the machine's own;
    // a stand-in that watches nothing under a sample system root.
    static DeviceEvents& shared();
    static void setSharedForTesting(DeviceEvents* events);

    // One message of the kernel's uevent socket: "ACTION@DEVPATH\0KEY=VALUE\0...".
    struct Uevent {
        QByteArray action;
        QByteArray subsystem;
    };
    static std::optional<Uevent> parse(const QByteArray& message);
    // Whether an event changes which devices a subsystem has.
    static bool changesDeviceSet(const QByteArray& action);
};

// Generations kept per subsystem; the base of both implementations.
class DeviceGenerations : public DeviceEvents {
public:
    quint64 generation(const QByteArray& subsystem) const override;

protected:
    void bump(const QByteArray& subsystem);
    void bumpAll();

private:
    mutable std::mutex mutex_;
    QHash<QByteArray, quint64> generations_;
    quint64 everything_ = 0;  // added to every subsystem's count
};

// Events from the kernel's uevent netlink socket (NETLINK_KOBJECT_UEVENT),
// read on the GUI thread when the socket has data. No socket: watches nothing.
class KernelDeviceEvents final : public DeviceGenerations {
public:
    KernelDeviceEvents();
    ~KernelDeviceEvents() override;
    KernelDeviceEvents(const KernelDeviceEvents&) = delete;
    KernelDeviceEvents& operator=(const KernelDeviceEvents&) = delete;

    bool watching() const override { return fd_ >= 0; }

private:
    void listen();
    void readAll();

    int fd_ = -1;
};

// Events a test delivers by hand.
class FakeDeviceEvents final : public DeviceGenerations {
public:
    bool watching() const override { return watching_; }
    void setWatching(bool watching) { watching_ = watching; }
    void deliver(const QByteArray& action, const QByteArray& subsystem) {
        if (changesDeviceSet(action))
            bump(subsystem);
    }

private:
    bool watching_ = true;
};

}  // namespace platform
