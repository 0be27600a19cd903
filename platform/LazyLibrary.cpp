// The other half of cmake/LazyLibrary.cmake: a library linked that way is
// opened here on the first call of one of its functions, and its table of
// functions filled, so later calls jump straight to the library.
#include "platform/LazyLibrary.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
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

}  // namespace

void platform::whenLibraryOpens(const char* name, void (*setUp)()) {
    std::lock_guard guard(openLock());
    if (isLoaded(name)) {
        setUp();
        return;
    }
    waiting().emplace_back(name, setUp);
}

extern "C" void* tw_lazy_library_resolve(LazyLibrary* library, std::uint64_t index) {
    std::lock_guard guard(openLock());
    if (!library->handle) {
        void* handle = dlopen(library->soname, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // The same end as a library missing at start, only later.
            std::fprintf(stderr, "[LazyLibrary] cannot open %s: %s\n", library->soname, dlerror());
            std::abort();
        }
        for (std::uint64_t i = 0; i < library->count; ++i)
            if (void* function = dlsym(handle, library->names[i]))
                library->table[i] = function;
        library->handle = handle;
        runArrived();
    }
    void* function = dlsym(library->handle, library->names[index]);
    if (!function) {
        std::fprintf(stderr, "[LazyLibrary] %s has no %s\n", library->soname, library->names[index]);
        std::abort();
    }
    return function;
}
