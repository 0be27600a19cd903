#pragma once

#include <QString>

#include <optional>

namespace platform {

// The name of the Wi-Fi network the interface is joined to, asked of
// NetworkManager on the system bus within the time-out; nothing without
// NetworkManager, an access point or a name.
std::optional<QString> wifiNetworkName(const QString& interfaceName, int timeoutMs);

}  // namespace platform
