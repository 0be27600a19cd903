#pragma once

#include <functional>

namespace platform {

// Whether the app may read the person's protected folders. Here there is no
// such grant: access counts as present when the home folder can be listed
// and, where the home has one, so can "Library/Messages" (the folder whose
// listing the system refuses without the grant).
class FullDiskAccess final {
public:
    FullDiskAccess() = delete;

    static bool granted();
    // Tests: replace the probe (an empty function puts the real one back).
    static void setProbeForTesting(std::function<bool()> probe);
};

}  // namespace platform
