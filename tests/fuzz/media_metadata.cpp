// Movies from outside, read for their date and place through our own I/O
// context on an in-memory file: whatever the bytes, the reader ends, opens
// nothing else, and answers a video reading.
#include "features/photometadata/MediaIo.h"
#include "features/photometadata/MediaMetadataReader.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)quiet;
    photometa::MemoryMediaSource source(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    const auto result = photometa::MediaMetadataReader::readVideoSource(source);
    if (!result.isVideo || result.device || result.software || result.author)
        std::abort();
    if (result.coord && !result.coord->isValid())
        std::abort();
    return 0;
}
