#pragma once

#include "features/plugins/PluginItemBuilder.h"
#include "platform/PathResolver.h"

#include <QByteArray>
#include <QSet>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

// Finding plug-in candidates in the fixed places of the user's and the
// system's Library folders. Every scanner run of one scan offers its
// candidates to the item builder under one merge lock, so all runs fill one
// result list without duplicates.
//
// Threads: each scanner run has a thread of its own and the container walks
// have their own small pool inside their run; nothing here waits on a shared
// pool, so a scan finishes on any number of cores. Walks never follow links:
// a folder is entered only when lstat says it is one.

// "plugin", "bundle", "component", "qlgenerator", "mdimporter", "aaxplugin".
const QSet<QByteArray>& bundlePluginExtensions();
// "component", "vst", "vst3", "aaxplugin", "plugin", "bundle".
const QSet<QByteArray>& audioPluginExtensions();

// Counts the scanner runs of one scan: entered before a run starts and left
// by the run exactly once, whatever way it ends.
class PluginScanGroup final {
public:
    void enter();
    void leave();
    void wait();
    int entered() const;
    int left() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable done_;
    int entered_ = 0;
    int left_ = 0;
};

// What the scanner runs of one scan share.
struct PluginScanShared {
    std::mutex merge;  // guards the two below
    QSet<QByteArray> seenPaths;
    std::vector<PluginItem> results;
    // Candidates of one folder share its resolved path: each folder is
    // resolved once per scan.
    platform::PathResolver resolver;
};

struct PluginScanContext {
    PluginBuildEnv env;  // home, cancel test, application folders
    PluginScanShared* shared = nullptr;
    // Called on the scanner's thread for every new item, with the url as listed.
    std::function<void(const QByteArray& url)> onBuilt;
    int containerThreads = 3;
};

// Offers one candidate: names that do not survive the trip to text are
// skipped; the path key is the listed path with links resolved (through the
// nearest existing parent for a dangling link). True when it became an item.
bool offerPluginCandidate(const PluginScanContext& context, const QByteArray& url, std::optional<PluginKind> hint);

// The scanner runs. Each leaves the group exactly once before it returns.
void scanQuickLookGenerators(PluginScanGroup& group, const PluginScanContext& context);
void scanSpotlightImporters(PluginScanGroup& group, const PluginScanContext& context);
void scanPreferencePanes(PluginScanGroup& group, const PluginScanContext& context);
void scanApplicationSupportRoot(PluginScanGroup& group, const PluginScanContext& context, const QByteArray& root);
void scanSandboxContainers(PluginScanGroup& group, const PluginScanContext& context);
void scanAudioPlugIns(PluginScanGroup& group, const PluginScanContext& context);
// One container, walked to full depth (a run of the containers' own pool).
void scanSandboxContainer(const PluginScanContext& context, const QByteArray& container);

// The seven scanner runs in the order the page starts them, bound to a group
// and a context that outlive them; each is entered in the group before it runs.
std::vector<std::function<void()>> pluginScanRuns(PluginScanGroup& group, const PluginScanContext& context);

// Runs the seven scanner runs at once and waits for all of them. The result
// in the order the items were merged; empty when the scan was cancelled.
std::vector<PluginItem> collectPlugins(const QByteArray& home, std::function<bool()> isCancelled,
                                       std::function<void(const QByteArray& url)> onBuilt = {});
