/*
 * Answers SMC key requests from Linux sensor chips and power supplies. buildTable turns their
 * readings into a table from key to type and two encoded bytes, and callStructMethod serves key
 * information and values out of it. The first value stored under a key stays, so the order of the
 * steps in buildTable sets which source wins. The table is kept for a second and is built and read
 * under the mutex.
 */
#include "system/HwmonSMCClient.h"

#include "platform/MainThread.h"

namespace {

constexpr double kTableLifetime = 1.0;

void putTemp(HwmonSMCClient::KeyTable& t, const QString& key, double celsius) {
    const std::uint32_t k = SMCMonitor::encodeKey(key);
    if (!t.contains(k))
        t.insert(k, {SMCMonitor::encodeKey(QStringLiteral("sp78")), SMCMonitor::encodeSP78(celsius)});
}

void putFan(HwmonSMCClient::KeyTable& t, int index, double rpm) {
    const std::uint32_t k = SMCMonitor::encodeKey(QStringLiteral("F%1Ac").arg(index));
    if (!t.contains(k))
        t.insert(k, {SMCMonitor::encodeKey(QStringLiteral("fpe2")), SMCMonitor::encodeFPE2(rpm)});
}

// The order of the labels decides, not that of the sensors: Tdie is taken before Tctl even if the
// chip lists Tctl first. Labels match by their beginning, so "Package id" finds "Package id 0".
std::optional<double> labelled(const platform::HwmonChip& chip, std::initializer_list<const char*> labels) {
    for (const char* label : labels) {
        for (const auto& r : chip.temperatures) {
            if (r.label.startsWith(QLatin1String(label)))
                return r.value;
        }
    }
    return std::nullopt;
}

std::optional<double> firstTemp(const platform::HwmonChip& chip) {
    if (chip.temperatures.isEmpty())
        return std::nullopt;
    return chip.temperatures.constFirst().value;
}

}  // namespace

HwmonSMCClient::KeyTable HwmonSMCClient::buildTable(const QList<platform::HwmonChip>& chips,
                                                    const QList<platform::PowerSupply>& supplies) {
    KeyTable t;
    // The applesmc chip goes first so that its own keys are not displaced by the substitutes
    // below.
    for (const auto& chip : chips) {
        if (chip.name != QLatin1String("applesmc"))
            continue;
        for (const auto& r : chip.temperatures) {
            // Its labels are used as keys directly, and a key has four characters.
            if (r.label.size() == 4)
                putTemp(t, r.label, r.value);
        }
        // The chip's fans count from 1 and the keys from 0, so fan 1 becomes F0Ac.
        for (const auto& f : chip.fans)
            putFan(t, f.index - 1, f.value);
    }
    for (const auto& chip : chips) {
        std::optional<double> v;
        if (chip.name == QLatin1String("coretemp"))
            v = labelled(chip, {"Package id"});
        else if (chip.name == QLatin1String("k10temp") || chip.name == QLatin1String("zenpower"))
            v = labelled(chip, {"Tdie", "Tctl"});
        else if (chip.name == QLatin1String("cpu_thermal"))
            v = firstTemp(chip);
        // A second processor chip also gets here, but putTemp leaves the first one's value in
        // place.
        if (v) {
            putTemp(t, QStringLiteral("TC0P"), *v);
            continue;
        }
        if (chip.name == QLatin1String("amdgpu")) {
            if (const auto g = labelled(chip, {"edge"}))
                putTemp(t, QStringLiteral("TG0P"), *g);
        } else if (chip.name == QLatin1String("nouveau")) {
            if (const auto g = firstTemp(chip))
                putTemp(t, QStringLiteral("TG0P"), *g);
        } else if (chip.name == QLatin1String("nvme")) {
            const auto c = labelled(chip, {"Composite"});
            if (const auto d = c ? c : firstTemp(chip))
                putTemp(t, QStringLiteral("TH0P"), *d);
        }
    }
    for (const auto& s : supplies) {
        // The supply gives tenths of a degree: 301 is stored as 30.1.
        if (s.type == QLatin1String("Battery") && s.isMachineBattery() && s.temp) {
            putTemp(t, QStringLiteral("TB0T"), *s.temp / 10.0);
            break;
        }
    }
    // Fans of the first chip that has any, when the controller gave none.
    if (!t.contains(SMCMonitor::encodeKey(QStringLiteral("F0Ac")))) {
        for (const auto& chip : chips) {
            if (chip.fans.isEmpty())
                continue;
            // Keys follow the position in the list, so they run on from F0Ac without gaps whatever
            // the chip's own numbering.
            for (int i = 0; i < chip.fans.size(); ++i)
                putFan(t, i, chip.fans[i].value);
            break;
        }
    }
    return t;
}

// Must be called with mutex_ held, and the reference used only while it is, since a later call may
// replace the table. A negative time means none was built yet; a clock that went back also
// rebuilds.
const HwmonSMCClient::KeyTable& HwmonSMCClient::table() {
    const double now = platform::Clock::current().now();
    if (tableTime_ < 0 || now - tableTime_ >= kTableLifetime || now < tableTime_) {
        table_ = buildTable(platform::Hwmon::chips(), platform::PowerSupplies::list());
        tableTime_ = now;
    }
    return table_;
}

// Returns false, leaving out untouched, for another selector or command. A missing key is still an
// answered call: it returns true with the error in the reply's result.
bool HwmonSMCClient::callStructMethod(std::uint32_t selector, const SMCParamBlock::Raw& in, SMCParamBlock::Raw& out) {
    if (selector != SMCMonitor::kKernelIndexSMC)
        return false;
    const SMCParamBlock req = SMCParamBlock::decode(in);
    std::lock_guard lock(mutex_);
    const KeyTable& t = table();
    SMCParamBlock reply;
    reply.key = req.key;
    const auto it = t.constFind(req.key);
    switch (req.command) {
    case SMCMonitor::kReadKeyInfo:
        if (it == t.constEnd()) {
            reply.result = kKeyNotFound;
        } else {
            // Both stored formats, sp78 and fpe2, take two bytes.
            reply.dataSize = 2;
            reply.dataType = it->type;
        }
        break;
    case SMCMonitor::kReadBytes:
        // The caller must send back the size and type it got from the key information; a mismatch
        // is answered like a missing key.
        if (it == t.constEnd() || req.dataSize != 2 || req.dataType != it->type) {
            reply.result = kKeyNotFound;
        } else {
            reply.bytes[0] = it->bytes[0];
            reply.bytes[1] = it->bytes[1];
        }
        break;
    default:
        return false;
    }
    out = reply.encode();
    return true;
}
