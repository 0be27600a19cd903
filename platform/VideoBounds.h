#pragma once

#include <cstdint>

namespace platform {

// Largest frame a video decoder of the app may allocate: 4096 by 2304, more
// than 4K video. An 8K frame is refused rather than decoded past the memory
// bound of a decode (its reference frames alone would pass it).
inline constexpr std::int64_t kMaxVideoPixels = 4096LL * 2304;

}  // namespace platform
