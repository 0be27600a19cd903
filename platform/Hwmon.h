#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace platform {

// One reading of a hardware-monitoring chip (/sys/class/hwmon/hwmonN).
struct HwmonReading {
    int index = 0;   // the N of tempN_ / fanN_
    QString label;   // tempN_label, empty when absent
    double value = 0;  // degrees Celsius for temperatures, RPM for fans
};

struct HwmonChip {
    QString name;  // "applesmc", "coretemp", "k10temp", "nvme", ...
    QList<HwmonReading> temperatures;
    QList<HwmonReading> fans;
};

class Hwmon final {
public:
    Hwmon() = delete;
    // Every chip in order of its number; readings that cannot be read are
    // left out. Empty when there is no hwmon class (a virtual machine). The
    // chips and their readings are listed again only when a chip came or
    // went (DeviceEvents); the values are read on every call.
    static QList<HwmonChip> chips();
};

}  // namespace platform
