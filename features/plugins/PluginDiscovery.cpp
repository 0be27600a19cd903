/*
 * Starts one thread per scanner run and gathers what the runs find into a single result list.
 * collectPlugins enters the runs in the group, waits, joins and then takes the list; the runs list
 * one level or walk deep, filter by extension and hand matches to offerPluginCandidate. There the
 * merge lock spans both the duplicate check and the building of the item, so the set of seen paths
 * and the list change together. Cancellation is polled between steps: a cancelled run winds down
 * early but still leaves the group, and the partial list is dropped at the end.
 */
#include "features/plugins/PluginDiscovery.h"

#include "platform/DirectoryWalk.h"
#include "platform/FileFacts.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QFile>

#include <atomic>
#include <thread>

using platform::DirectoryWalk;
using platform::FileFacts;

namespace {

// Leaves the group when the run ends, on every path.
class GroupLeave final {
public:
    explicit GroupLeave(PluginScanGroup& group) : group_(group) {}
    ~GroupLeave() { group_.leave(); }
    GroupLeave(const GroupLeave&) = delete;
    GroupLeave& operator=(const GroupLeave&) = delete;

private:
    PluginScanGroup& group_;
};

QByteArray systemPlace(const QByteArray& path) { return QFile::encodeName(platform::Roots::system(QFile::decodeName(path))); }

bool exists(const QByteArray& path) { return FileFacts::read(path).has_value(); }

// One-level listing of the user place, then the system place.
void listPlaces(const PluginScanContext& c, const char* relative, const char* extension, PluginKind hint) {
    // The user place comes first, so if both places lead to the same resolved path, this run
    // offers the user's listing first and that one becomes the item.
    for (const QByteArray& place : {c.env.home + '/' + relative, systemPlace(QByteArray("/") + relative)}) {
        // A place that cannot be listed gives nothing.
        for (const DirectoryWalk::Entry& e : DirectoryWalk::list(place)) {
            if (FileFacts::lowerExtension(e.name) != extension)
                continue;
            if (c.env.cancelled())
                break;  // the next place is still listed
            if (c.env.cancelled())
                continue;
            offerPluginCandidate(c, e.path, hint);
        }
    }
}

// Walks a folder to full depth and offers every entry with a matching
// extension. False when the walk stopped because the scan was cancelled.
bool walkPlace(const PluginScanContext& c, const QByteArray& root, const QSet<QByteArray>& extensions,
               std::optional<PluginKind> hint) {
    bool cancelled = false;
    DirectoryWalk::Options options;
    options.skipHidden = true;
    DirectoryWalk::walk(root, options, [&](const DirectoryWalk::Entry& e) {
        if (c.env.cancelled()) {
            cancelled = true;
            return DirectoryWalk::Step::stop;
        }
        // Nothing below a name that is not text could become an item.
        if (!platform::Paths::survivesText(e.name))
            return DirectoryWalk::Step::skip;
        if (extensions.contains(FileFacts::lowerExtension(e.name)) && !c.env.cancelled())
            offerPluginCandidate(c, e.path, hint);
        // A match is descended into as well, so Foo.bundle and a
        // Foo.bundle/Contents/PlugIns/Bar.plugin inside it are both offered.
        return DirectoryWalk::Step::descend;
    });
    return !cancelled;
}

}  // namespace

const QSet<QByteArray>& bundlePluginExtensions() {
    // Initialised once even when several runs ask at the same time, as the language guarantees for
    // local statics. Entries must be lower case and without a dot, because they are looked up with
    // the result of lowerExtension.
    static const QSet<QByteArray> set{"plugin", "bundle", "component", "qlgenerator", "mdimporter", "aaxplugin"};
    return set;
}

const QSet<QByteArray>& audioPluginExtensions() {
    // "vst" and "vst3" are missing from the bundle set, so only the walk of the audio folders
    // offers them.
    static const QSet<QByteArray> set{"component", "vst", "vst3", "aaxplugin", "plugin", "bundle"};
    return set;
}

void PluginScanGroup::enter() {
    std::lock_guard lock(mutex_);
    ++entered_;
}

void PluginScanGroup::leave() {
    std::lock_guard lock(mutex_);
    ++left_;
    done_.notify_all();
}

void PluginScanGroup::wait() {
    std::unique_lock lock(mutex_);
    // The test also covers runs that left before the wait began, and with nothing entered it
    // passes at once. Enter all runs before waiting: with one of seven entered and already gone, 1
    // >= 1 would end the wait too early.
    done_.wait(lock, [this] { return left_ >= entered_; });
}

int PluginScanGroup::entered() const {
    std::lock_guard lock(mutex_);
    return entered_;
}

int PluginScanGroup::left() const {
    std::lock_guard lock(mutex_);
    return left_;
}

bool offerPluginCandidate(const PluginScanContext& c, const QByteArray& url, std::optional<PluginKind> hint) {
    if (!platform::Paths::survivesText(url))
        return false;
    // Links are resolved before the merge lock is taken, so a slow disk lookup here does not hold
    // up the merging of other runs.
    const QByteArray key = c.shared->resolver.normalized(url);
    std::optional<PluginItem> built;
    {
        // Check, insert and append must stay under one lock; otherwise two runs could both find
        // the same key unseen and add it twice. The price is that items are built one at a time.
        std::lock_guard lock(c.shared->merge);
        buildPluginItem(c.shared->seenPaths, key, url, hint, c.env, built, c.shared->results);
    }
    // The callback runs after the lock is released, so it cannot stall the merge, but different
    // runs may call it at the same moment. A duplicate leaves built empty and is not reported.
    if (built && c.onBuilt)
        c.onBuilt(url);
    return built.has_value();
}

void scanQuickLookGenerators(PluginScanGroup& group, const PluginScanContext& c) {
    // Created before the cancel test so that the early way out counts as a leave too; a run that
    // never left would keep wait() blocked.
    GroupLeave leave(group);
    if (!c.env.cancelled())
        listPlaces(c, "Library/QuickLook", "qlgenerator", PluginKind::quickLook);
}

void scanSpotlightImporters(PluginScanGroup& group, const PluginScanContext& c) {
    GroupLeave leave(group);
    if (!c.env.cancelled())
        listPlaces(c, "Library/Spotlight", "mdimporter", PluginKind::spotlight);
}

void scanPreferencePanes(PluginScanGroup& group, const PluginScanContext& c) {
    GroupLeave leave(group);
    if (!c.env.cancelled())
        listPlaces(c, "Library/PreferencePanes", "prefpane", PluginKind::preferencePane);
}

void scanApplicationSupportRoot(PluginScanGroup& group, const PluginScanContext& c, const QByteArray& root) {
    GroupLeave leave(group);
    if (c.env.cancelled() || !exists(root))
        return;
    // Without a hint the builder decides by extension first and then by path, so a .qlgenerator
    // found here becomes quickLook and a .plugin becomes appSupport.
    walkPlace(c, root, bundlePluginExtensions(), std::nullopt);
}

void scanSandboxContainer(const PluginScanContext& c, const QByteArray& container) {
    if (c.env.cancelled())
        return;
    // A container that is a link is not entered: walks go by lstat only.
    const auto facts = FileFacts::read(container);
    if (!facts || !facts->isDirectory())
        return;
    walkPlace(c, container, bundlePluginExtensions(), PluginKind::sandboxPlugin);
}

void scanSandboxContainers(PluginScanGroup& group, const PluginScanContext& c) {
    GroupLeave leave(group);
    if (c.env.cancelled())
        return;
    const QByteArray place = c.env.home + "/Library/Containers";
    if (!exists(place))
        return;
    const std::vector<DirectoryWalk::Entry> containers = DirectoryWalk::list(place);
    // The containers' own pool: its threads wait on nothing but the disk, and
    // this run waits for them on a thread of its own.
    std::atomic<size_t> next{0};
    std::atomic<bool> stopAdding{false};
    auto work = [&] {
        for (;;) {
            if (stopAdding.load())
                return;
            // The counter hands each index to one worker. With 5 containers and 3 workers, 0 to 4
            // are walked, and the draws of 5, 6 and 7 end the workers.
            const size_t i = next.fetch_add(1);
            if (i >= containers.size())
                return;
            if (c.env.cancelled()) {
                // Tells the other workers to draw no further container; walks already under way
                // notice the cancel themselves.
                stopAdding = true;
                return;
            }
            scanSandboxContainer(c, containers[i].path);
        }
    };
    // No more threads than containers, but at least one: an empty list gives max(1, 0) = 1, and
    // that worker returns on its first draw.
    const int threads = std::max(1, std::min<int>(c.containerThreads, int(containers.size())));
    std::vector<std::thread> pool;
    pool.reserve(threads);
    for (int i = 0; i < threads; ++i)
        pool.emplace_back(work);
    // The workers hold references to the list, the counter and the flag on this stack, so they
    // must end before the function returns.
    for (std::thread& t : pool)
        t.join();
}

void scanAudioPlugIns(PluginScanGroup& group, const PluginScanContext& c) {
    GroupLeave leave(group);
    if (c.env.cancelled())
        return;
    for (const QByteArray& place : {c.env.home + "/Library/Audio/Plug-Ins", systemPlace("/Library/Audio/Plug-Ins")}) {
        if (c.env.cancelled())
            return;
        if (!exists(place))
            continue;
        walkPlace(c, place, audioPluginExtensions(), PluginKind::appSupport);
    }
}

std::vector<std::function<void()>> pluginScanRuns(PluginScanGroup& group, const PluginScanContext& c) {
    return {
        [&] { scanQuickLookGenerators(group, c); },
        [&] { scanSpotlightImporters(group, c); },
        [&] { scanPreferencePanes(group, c); },
        [&] { scanApplicationSupportRoot(group, c, c.env.home + "/Library/Application Support"); },
        [&] { scanApplicationSupportRoot(group, c, systemPlace("/Library/Application Support")); },
        [&] { scanSandboxContainers(group, c); },
        [&] { scanAudioPlugIns(group, c); },
    };
}

std::vector<PluginItem> collectPlugins(const QByteArray& home, std::function<bool()> isCancelled,
                                       std::function<void(const QByteArray& url)> onBuilt) {
    PluginScanShared shared;
    PluginScanContext context;
    context.env = PluginBuildEnv::make(home, isCancelled);
    context.shared = &shared;
    context.onBuilt = std::move(onBuilt);
    const PluginScanContext& c = context;

    PluginScanGroup group;
    const std::vector<std::function<void()>> runs = pluginScanRuns(group, c);
    std::vector<std::thread> threads;
    threads.reserve(runs.size());
    for (auto& run : runs) {
        // Counted here and not inside the thread, since a thread that is slow to start would
        // otherwise be unknown to wait().
        group.enter();
        threads.emplace_back(run);
    }
    group.wait();
    // Leaving the group comes shortly before a thread really ends, and destroying an unjoined
    // std::thread terminates the program.
    for (std::thread& t : threads)
        t.join();
    if (c.env.cancelled())
        return {};
    // No lock is needed any more, as the threads that wrote to the list have been joined.
    return std::move(shared.results);
}
