#pragma once

#include <QString>

#include <optional>

namespace platform {

// The SMART verdict of a whole disk, as the disk utility words it:
// "Verified", "Failing" or "Not Supported". Asking may block for up to the
// time-out; callers ask off any thread that must stay responsive.
class SmartStatusSource {
public:
    virtual ~SmartStatusSource() = default;
    // Nothing when the disk or the service is unknown.
    virtual std::optional<QString> smartStatus(const QString& wholeDisk, int timeoutMs) = 0;
};

// UDisks2 on the system bus: the ATA drive's SmartFailing flag (with
// SmartSupported false read as "Not Supported"), else the NVMe controller's
// critical warnings. Nothing without UDisks2.
class UDisksSmartStatus final : public SmartStatusSource {
public:
    std::optional<QString> smartStatus(const QString& wholeDisk, int timeoutMs) override;
};

}  // namespace platform
