/*
 * Loads the media module's library on the first request and then hands out the same pointer for
 * the rest of the process.
 */
#include "ui/MediaModule.h"

#include "platform/LazyLibrary.h"
#include "platform/ProcessThreads.h"

#include <QByteArray>

#include <cstdio>

namespace {

bool threadNamed(const char* name) { return platform::processHasThreadNamed(QByteArray(name)); }

ui::MediaModule* open() {
#ifndef TW_MEDIA_MODULE_BUILD_PATH
#define TW_MEDIA_MODULE_BUILD_PATH ""
#endif
    // Never closed: the module's effects and its quit guard live as long as
    // the process.
    if (void* entry = platform::openOwnModule("libtw_media.so", "TW_MEDIA_MODULE", TW_MEDIA_MODULE_BUILD_PATH,
                                              "tw_media_module"))
        return reinterpret_cast<TwMediaModuleEntry>(entry)(threadNamed);
    std::fprintf(stderr, "[Media] the media module was not found: no sounds and no media playback\n");
    return nullptr;
}

}  // namespace

ui::MediaModule* ui::mediaModule() {
    // The static runs open() once, whatever the outcome: a null is kept too, so later calls
    // neither search again nor repeat the message.
    static MediaModule* const module = open();
    return module;
}
