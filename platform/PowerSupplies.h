#pragma once

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace platform {

// One entry of /sys/class/power_supply, its attributes as the kernel gives
// them (micro-units: µWh, µAh, µW, µA; temp in tenths of a degree Celsius;
// times in seconds).
struct PowerSupply {
    QString name;
    QString type;    // "Battery", "UPS", "Mains", "USB", ...
    QString scope;   // "System", "Device", or empty when absent
    QString status;  // "Charging", "Discharging", "Full", "Not charging", "Unknown", or empty
    std::optional<std::int64_t> online, present, capacity;
    std::optional<std::int64_t> energyNow, energyFull, energyFullDesign, powerNow;
    std::optional<std::int64_t> chargeNow, chargeFull, chargeFullDesign, currentNow;
    std::optional<std::int64_t> timeToEmptyNow, timeToFullNow, cycleCount, temp;

    // A battery of the machine itself: a system battery or a UPS. A mouse's
    // battery (scope Device) or a USB-C port never is.
    bool isMachineBattery() const;
    // A supply feeding the machine from the wall: an online Mains or USB supply.
    bool isOnlineWallPower() const;
};

class PowerSupplies final {
public:
    PowerSupplies() = delete;
    // In the kernel's order of names; empty when the class folder is absent.
    // The names are listed again only when a supply came or went
    // (DeviceEvents); the attributes are read on every call.
    static QList<PowerSupply> list();
};

}  // namespace platform
