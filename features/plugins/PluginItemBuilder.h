#pragma once

#include "features/plugins/PluginModel.h"

#include <QByteArray>
#include <QSet>

#include <array>
#include <functional>
#include <optional>
#include <vector>

// The application a plug-in belongs to, as far as its location tells.
struct HostResolution {
    std::optional<QString> hostAppName;
    std::optional<QString> hostBundleID;
    std::optional<QByteArray> hostURL;  // the host bundle when one was found on disk
    bool hostMissing = false;           // a host was expected from the location, none found

    friend bool operator==(const HostResolution&, const HostResolution&) = default;
};

// What the item builder needs of the running scan. Paths are bytes.
struct PluginBuildEnv {
    QByteArray home;          // the home folder as the scan resolved it
    QByteArray resolvedHome;  // the same with links resolved
    std::function<bool()> isCancelled;
    // "/Applications", "/Applications/Utilities" (under the system root) and
    // the home's "Applications", searched in this order.
    std::array<QByteArray, 3> applicationFolders;
    QByteArray systemPrefix;  // "/System/" under the system root, links resolved

    static PluginBuildEnv make(const QByteArray& home, std::function<bool()> isCancelled = {});
    bool cancelled() const { return isCancelled && isCancelled(); }
};

// Whether a resolved path lies in the user's domain: it equals the resolved
// home or continues it with "/" (so "/home/anna" is not inside "/home/ann").
bool isInUserDomain(const QByteArray& pathKey, const QByteArray& resolvedHome);

// The type from the scanner's hint, else from the extension (any letter
// case), else from where the plug-in lies (containers first).
PluginKind inferPluginKind(const QByteArray& url, std::optional<PluginKind> hint);

// The host application: an enclosing ".app" bundle, else the owner folder
// below "Application Support", else the sandbox container. The empty
// resolution when cancelled or when none applies.
HostResolution resolveHostApplication(const QByteArray& url, const PluginBuildEnv& env);

// Part of macOS or an Apple application: the plug-in's own identifier or its
// host's starts with "com.apple.", or it lies below "/System/".
bool isSystemPlugin(const QByteArray& url, const std::optional<QString>& hostBundleID, const QByteArray& pathKey,
                    const PluginBuildEnv& env);

// One item, with a fresh id and its size unmeasured (-1).
PluginItem makePluginItem(const QByteArray& pathKey, const QByteArray& url, std::optional<PluginKind> hint,
                          const PluginBuildEnv& env);

// The merge step of one candidate: the first offer of a path key wins. A key
// seen before changes nothing; otherwise the key is recorded, the item built,
// stored in `built` and appended to `results`.
void buildPluginItem(QSet<QByteArray>& seenPaths, const QByteArray& pathKey, const QByteArray& url,
                     std::optional<PluginKind> hint, const PluginBuildEnv& env, std::optional<PluginItem>& built,
                     std::vector<PluginItem>& results);
