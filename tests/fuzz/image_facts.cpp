// The headers of every picture format the app checks before Qt's readers
// see a file: any bytes are answered without reading past them, and the
// cost of a read is a number that adds up without overflow.
#include "platform/ImageBounds.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact copy, so reading a byte past the end is a finding.
    const std::vector<uint8_t> bytes(data, data + size);
    const platform::ImageFacts facts = platform::imageFacts(bytes.data(), bytes.size());
    for (const platform::ImagePart& part : facts.parts) {
        if (part.width < 0 || part.height < 0 || part.decoderBytes < 0)
            std::abort();
        if (platform::readCost(facts, part, 256, 256) < 0 || platform::readCost(facts, part) < 0)
            std::abort();
    }
    if (platform::largestReadCost(facts) < 0)
        std::abort();
    return 0;
}
