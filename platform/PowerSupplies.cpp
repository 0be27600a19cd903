/*
 * Reads the machine's power supplies from sysfs and sorts batteries from wall power.
 * PowerSupplies::list() takes the names from a listing kept between calls, then fills a fresh
 * PowerSupply for each from one small file per attribute. The two predicates look only at those
 * stored values, so they describe the moment of the list() call, not the present.
 */
#include "platform/PowerSupplies.h"

#include "platform/DeviceEvents.h"
#include "platform/KernelFiles.h"
#include "platform/Roots.h"

#include <mutex>
#include <optional>

namespace platform {

bool PowerSupply::isMachineBattery() const {
    // A UPS counts whatever its scope says; scope decides only for the type Battery.
    if (type == QLatin1String("UPS"))
        return true;
    // A battery that states no scope counts as the machine's own; one with scope "Device" does
    // not.
    return type == QLatin1String("Battery") && (scope.isEmpty() || scope == QLatin1String("System"));
}

bool PowerSupply::isOnlineWallPower() const {
    // Without an online value the supply counts as offline; any value above 0 counts as online.
    return (type == QLatin1String("Mains") || type == QLatin1String("USB")) && online.value_or(0) > 0;
}

namespace {

// The supplies' names: listed again only when a supply came or went; their
// attributes are read on every call.
QStringList supplyNames(const QString& base) {
    static DeviceListing<QStringList> listing("power_supply");
    return listing.get(base, [](const QString& b) { return KernelFiles::listing(b); });
}

}  // namespace

QList<PowerSupply> PowerSupplies::list() {
    QList<PowerSupply> out;
    const QString base = Roots::sys(QStringLiteral("class/power_supply"));
    for (const QString& name : supplyNames(base)) {
        const QString dir = base + QLatin1Char('/') + name + QLatin1Char('/');
        auto text = [&](const char* attr) {
            const auto v = KernelFiles::line(dir + QLatin1String(attr));
            return v ? QString::fromUtf8(*v) : QString();
        };
        auto num = [&](const char* attr) { return KernelFiles::integer(dir + QLatin1String(attr)); };
        PowerSupply s;
        s.name = name;
        s.type = text("type");
        // A supply may vanish between the listing and this read. Without a type neither predicate
        // could place it, so it is left out.
        if (s.type.isEmpty())
            continue;
        s.scope = text("scope");
        s.status = text("status");
        s.online = num("online");
        s.present = num("present");
        s.capacity = num("capacity");
        s.energyNow = num("energy_now");
        s.energyFull = num("energy_full");
        s.energyFullDesign = num("energy_full_design");
        s.powerNow = num("power_now");
        s.chargeNow = num("charge_now");
        s.chargeFull = num("charge_full");
        s.chargeFullDesign = num("charge_full_design");
        s.currentNow = num("current_now");
        s.timeToEmptyNow = num("time_to_empty_now");
        s.timeToFullNow = num("time_to_full_now");
        s.cycleCount = num("cycle_count");
        s.temp = num("temp");
        out.append(s);
    }
    return out;
}

}  // namespace platform
