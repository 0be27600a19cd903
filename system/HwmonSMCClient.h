#pragma once

#include "platform/Hwmon.h"
#include "platform/PowerSupplies.h"
#include "system/SMCMonitor.h"

#include <QHash>

#include <mutex>

// The controller's user client answered from Linux's hardware-monitoring
// chips. An applesmc chip names its sensors by their controller keys and is
// taken as it stands; otherwise the processor package (coretemp, k10temp),
// the graphics edge (amdgpu, nouveau), the NVMe composite and the battery
// stand for the keys the readers ask for. Values are clamped to the key
// type's range before encoding; keys with no source are unknown.
class HwmonSMCClient final : public SMCUserClient {
public:
    struct Entry {
        std::uint32_t type = 0;  // "sp78" or "fpe2", packed like a key
        std::array<std::uint8_t, 2> bytes{};
    };
    using KeyTable = QHash<std::uint32_t, Entry>;

    // Result byte of a key the controller does not know.
    static constexpr std::uint8_t kKeyNotFound = 132;

    bool callStructMethod(std::uint32_t selector, const SMCParamBlock::Raw& in, SMCParamBlock::Raw& out) override;

    static KeyTable buildTable(const QList<platform::HwmonChip>& chips, const QList<platform::PowerSupply>& supplies);

private:
    // One refresh reads every key twice in a burst; the chips are read once
    // for it, not once per call.
    const KeyTable& table();
    std::mutex mutex_;
    KeyTable table_;
    double tableTime_ = -1;
};
