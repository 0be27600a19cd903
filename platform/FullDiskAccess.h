#pragma once

#include <QStringList>

#include <functional>

namespace platform {

// Whether the app may read the person's protected folders: the one probe
// that every page and the settings ask. Here there is no such grant to give:
// access counts as present when the home folder can be listed and so can
// each of "Library/Messages", "Library/Mail" and "Library/Safari" that the
// home has (the folders whose listing the system refuses without the grant).
class FullDiskAccess final {
public:
    FullDiskAccess() = delete;

    static bool granted();
    // Whether this system has a grant that the person can give in its
    // settings. Not here: what the app can read is what the account can
    // read, so pages speak of reading the home rather than of the grant.
    static constexpr bool systemHasGrant() { return false; }
    // Tests: replace the probe (an empty function puts the real one back).
    static void setProbeForTesting(std::function<bool()> probe);
    // The folders of the home's top two levels (its own folders and theirs,
    // hidden ones too) that this account cannot read, which scans leave out;
    // in name order. Links are not followed, no other file system is
    // entered, and at most `limit` folders are looked at. Blocks on the
    // file system: for a worker.
    static QStringList unreadableInHome(int limit = 4000);
};

}  // namespace platform
