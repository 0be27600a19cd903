#include "ui/MediaModule.h"

#include "platform/ProcessThreads.h"

#include <QByteArray>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

namespace {

QByteArray executableFolder() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    const QByteArray exe(buf, static_cast<qsizetype>(n));
    return exe.left(exe.lastIndexOf('/'));
}

bool threadNamed(const char* name) { return platform::processHasThreadNamed(QByteArray(name)); }

ui::MediaModule* open() {
    std::vector<QByteArray> candidates;
    if (const QByteArray forced = qgetenv("TW_MEDIA_MODULE"); !forced.isEmpty())
        candidates.push_back(forced);
    if (const QByteArray folder = executableFolder(); !folder.isEmpty())
        for (const char* relative : {"/libtw_media.so", "/../lib/libtw_media.so", "/../lib/tarnwick/libtw_media.so"})
            candidates.push_back(folder + relative);
#ifdef TW_MEDIA_MODULE_BUILD_PATH
    candidates.push_back(QByteArray(TW_MEDIA_MODULE_BUILD_PATH));
#endif
    for (const QByteArray& path : candidates) {
        // Never closed: the module's effects and its quit guard live as long
        // as the process.
        if (void* module = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
            if (void* entry = ::dlsym(module, "tw_media_module"))
                return reinterpret_cast<TwMediaModuleEntry>(entry)(threadNamed);
            ::dlclose(module);
        }
    }
    std::fprintf(stderr, "[Media] the media module was not found: no sounds and no media playback\n");
    return nullptr;
}

}  // namespace

ui::MediaModule* ui::mediaModule() {
    static MediaModule* const module = open();
    return module;
}
