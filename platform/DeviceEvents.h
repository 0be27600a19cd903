#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QtGlobal>

class QSocketNotifier;

#include <atomic>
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
    // False while no reader is shown.
    virtual bool watching() const = 0;
    // Moves whenever a device of the subsystem is added, removed or renamed,
    // or events may have been lost. Any thread.
    virtual quint64 generation(const QByteArray& subsystem) const = 0;

    // The kernel's events while the system folders are the machine's own;
    // a stand-in that watches nothing under a sample system root.
    static DeviceEvents& shared();
    static void setSharedForTesting(DeviceEvents* events);

    // Whether anything that shows device readings is on screen (GUI thread).
    // While nothing is, the kernel's socket is not watched, so its events
    // (a battery's, every few seconds on a laptop) wake no idle app, and
    // readers list every time; once one is shown again every kept listing
    // is stale, as events may have been missed meanwhile.
    static void setReadersShown(bool shown);
    static bool readersShown();

    // One message of the kernel's uevent socket: "ACTION@DEVPATH\0KEY=VALUE\0...".
    struct Uevent {
        QByteArray action;
        QByteArray subsystem;
    };
    static std::optional<Uevent> parse(const QByteArray& message);
    // Whether an event changes which devices a subsystem has.
    static bool changesDeviceSet(const QByteArray& action);
    // The subsystems whose listings an event makes stale: its own when it
    // changes the set of devices, and "hwmon" when a CPU comes, goes or is
    // taken offline or online, since a chip such as coretemp then has more
    // or fewer readings without an event of its own.
    static QList<QByteArray> staleSubsystems(const QByteArray& action, const QByteArray& subsystem);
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

    bool watching() const override { return fd_ >= 0 && !unread_ && readersShown(); }
    // Follows readersShown(); called by setReadersShown().
    void followReadersShown();

private:
    void listen();
    void readAll();

    int fd_ = -1;
    // A child of the application, so it ends with the event loop it needs
    // even though this object lives on: null from then on. GUI thread only.
    QPointer<QSocketNotifier> notifier_;
    // The notifier ended before this object: nothing reads the socket now.
    std::atomic<bool> unread_{false};
};

// Events a test delivers by hand.
class FakeDeviceEvents final : public DeviceGenerations {
public:
    bool watching() const override { return watching_ && readersShown(); }
    void setWatching(bool watching) { watching_ = watching; }
    void deliver(const QByteArray& action, const QByteArray& subsystem) {
        for (const QByteArray& stale : staleSubsystems(action, subsystem))
            bump(stale);
    }

private:
    bool watching_ = true;
};

// A listing of a class folder kept until its subsystem's devices change:
// `list(base)` runs again only when the base moved or the subsystem's
// generation did (every time when nothing is watched). Any thread.
//
// `list` gives nothing when the folder could not be read: no event tells
// when it can be again, so nothing is kept and the next call lists anew
// (meanwhile the last listing of the same base stands in).
template <typename T>
class DeviceListing {
public:
    explicit DeviceListing(QByteArray subsystem) : subsystem_(std::move(subsystem)) {}

    template <typename List>
    T get(const QString& base, List&& list) {
        DeviceEvents& events = DeviceEvents::shared();
        if (!events.watching())
            return list(base).value_or(T());
        // The generation is taken before listing: a device that comes
        // meanwhile moves it again, and the next call lists anew.
        const quint64 generation = events.generation(subsystem_);
        std::lock_guard lock(mutex_);
        if (!value_ || base_ != base || generation_ != generation || !whole_) {
            std::optional<T> listed = list(base);
            whole_ = listed.has_value();
            if (!listed && (!value_ || base_ != base))
                listed = T();
            if (listed)
                value_ = std::move(listed);
            base_ = base;
            generation_ = generation;
        }
        return *value_;
    }

private:
    const QByteArray subsystem_;
    std::mutex mutex_;
    QString base_;
    quint64 generation_ = 0;
    bool whole_ = false;  // value_ is the base's listing as read
    std::optional<T> value_;
};

}  // namespace platform
