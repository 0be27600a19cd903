// The other half of cmake/LazyLibrary.cmake: a library linked that way is
// opened here on the first call of one of its functions, and its table of
// functions filled, so later calls jump straight to the library.
#include "platform/LazyLibrary.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Laid out as the generated stand-ins lay it out.
struct LazyLibrary {
    const char* soname;
    std::uint64_t count;
    const char* const* names;
    void** table;
    void* handle;
};

// Recursive: a set-up step may call into another library opened on first use.
std::recursive_mutex& openLock() {
    static std::recursive_mutex lock;
    return lock;
}

std::vector<std::pair<std::string, void (*)()>>& waiting() {
    static std::vector<std::pair<std::string, void (*)()>> steps;
    return steps;
}

bool isLoaded(const std::string& name) {
    std::pair<const std::string*, bool> search{&name, false};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<std::pair<const std::string*, bool>*>(data);
            const char* path = info->dlpi_name ? info->dlpi_name : "";
            const char* slash = std::strrchr(path, '/');
            const char* file = slash ? slash + 1 : path;
            if (std::strncmp(file, s->first->c_str(), s->first->size()) == 0)
                s->second = true;
            return s->second ? 1 : 0;
        },
        &search);
    return search.second;
}

// Runs the waiting steps whose library is in the process now (one opened on
// first use brings its own dependencies along).
void runArrived() {
    auto& steps = waiting();
    for (std::size_t i = 0; i < steps.size();) {
        if (isLoaded(steps[i].first)) {
            void (*step)() = steps[i].second;
            steps.erase(steps.begin() + static_cast<std::ptrdiff_t>(i));
            step();
        } else {
            ++i;
        }
    }
}

std::vector<LazyLibrary*>& registered() {
    static std::vector<LazyLibrary*> libraries;
    return libraries;
}

// What opening each library came to, kept so it is tried and told once.
std::map<const LazyLibrary*, bool>& outcomes() {
    static std::map<const LazyLibrary*, bool> opened;
    return opened;
}

struct Substitute {
    std::string name;
    std::string path;
    std::optional<bool> answer;
};

std::vector<Substitute>& substitutes() {
    static std::vector<Substitute> list;
    return list;
}

// Opens the library and finds every function it should have, or none: the
// table is filled only when all are there, so a stand-in never jumps into a
// library that was closed again. Called with openLock() held.
bool openWhole(LazyLibrary* library) {
    if (const auto it = outcomes().find(library); it != outcomes().end())
        return it->second;
    bool whole = false;
    if (void* handle = dlopen(library->soname, RTLD_NOW | RTLD_LOCAL)) {
        std::vector<void*> functions(library->count);
        whole = true;
        for (std::uint64_t i = 0; i < library->count && whole; ++i) {
            functions[i] = dlsym(handle, library->names[i]);
            if (!functions[i]) {
                std::fprintf(stderr, "[LazyLibrary] %s lacks %s, so what needs it is left undone: %s\n",
                             library->soname, library->names[i], dlerror());
                whole = false;
            }
        }
        if (whole) {
            for (std::uint64_t i = 0; i < library->count; ++i)
                library->table[i] = functions[i];
            library->handle = handle;
        } else {
            dlclose(handle);
        }
    } else {
        std::fprintf(stderr, "[LazyLibrary] %s cannot be opened, so what needs it is left undone: %s\n",
                     library->soname, dlerror());
    }
    outcomes()[library] = whole;
    if (whole)
        runArrived();
    return whole;
}

}  // namespace

void platform::whenLibraryOpens(const char* name, void (*setUp)()) {
    std::lock_guard guard(openLock());
    if (isLoaded(name)) {
        setUp();
        return;
    }
    waiting().emplace_back(name, setUp);
}

bool platform::libraryAvailable(const char* name) {
    std::lock_guard guard(openLock());
    for (auto& [library, path, answer] : substitutes())
        if (library == name) {
            if (!answer) {
                void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
                if (!handle)
                    std::fprintf(stderr, "[LazyLibrary] %s cannot be opened, so what needs it is left undone: %s\n",
                                 name, dlerror());
                else
                    dlclose(handle);
                answer = handle != nullptr;
            }
            return *answer;
        }
    for (LazyLibrary* library : registered())
        if (std::strncmp(library->soname, name, std::strlen(name)) == 0)
            return openWhole(library);
    return true;
}

void platform::setLibraryPathForTesting(const char* name, const char* path) {
    std::lock_guard guard(openLock());
    auto& list = substitutes();
    std::erase_if(list, [&](const Substitute& s) { return s.name == name; });
    if (path)
        list.push_back({name, path, std::nullopt});
}

// Run before main, once for each library linked to open on first use.
extern "C" void tw_lazy_library_register(LazyLibrary* library) {
    std::lock_guard guard(openLock());
    registered().push_back(library);
}

extern "C" void* tw_lazy_library_resolve(LazyLibrary* library, std::uint64_t index) {
    std::lock_guard guard(openLock());
    if (!openWhole(library)) {
        // Only a call that skipped libraryAvailable() gets here, and it cannot
        // be answered: the stand-in does not know what its function returns.
        std::fprintf(stderr, "[LazyLibrary] %s called without %s, which could not be opened\n",
                     library->names[index], library->soname);
        std::abort();
    }
    return library->table[index];
}

namespace {

// Where one of our own files may be, in the order to try.
std::vector<std::string> ownFileCandidates(const char* fileName, const char* environmentName, const char* buildPath) {
    std::vector<std::string> candidates;
    if (const char* forced = std::getenv(environmentName); forced && *forced)
        candidates.emplace_back(forced);
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string folder = n > 0 ? std::string(exe, std::size_t(n)) : std::string();
    folder = folder.substr(0, folder.rfind('/') == std::string::npos ? 0 : folder.rfind('/'));
    if (!folder.empty()) {
        for (const char* relative : {"/", "/../lib/", "/../lib/tarnwick/", "/../../lib/"})
            candidates.push_back(folder + relative + fileName);
    }
    // The build's own copy: its lib folder's parent is the build tree.
    if (buildPath && *buildPath && !folder.empty()) {
        std::string tree = buildPath;
        for (int up = 0; up < 2 && tree.rfind('/') != std::string::npos; ++up)
            tree.resize(tree.rfind('/'));
        if (!tree.empty() && (folder + '/').rfind(tree + '/', 0) == 0)
            candidates.emplace_back(buildPath);
    }
    return candidates;
}

}  // namespace

std::string platform::ownProgramPath(const char* fileName, const char* environmentName, const char* buildPath) {
    for (const std::string& path : ownFileCandidates(fileName, environmentName, buildPath))
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    return {};
}

void* platform::openOwnModule(const char* fileName, const char* environmentName, const char* buildPath,
                              const char* symbol) {
    for (const std::string& path : ownFileCandidates(fileName, environmentName, buildPath)) {
        if (void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
            if (void* entry = ::dlsym(module, symbol))
                return entry;
            ::dlclose(module);
        }
    }
    return nullptr;
}
