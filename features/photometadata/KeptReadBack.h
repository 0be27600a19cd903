#pragma once

// What a cleaned copy must still hold, read back from it as it lies on the
// volume and compared with the original before the copy may take the
// original's name (ReplaceInPlace). Each takes the two files open at their
// start and answers nothing when everything is kept, else why not.

#include "features/photometadata/StripStatus.h"

struct AVStream;

namespace photometa::detail {

// A track a cleaned film keeps: every video (not the cover picture some
// files carry as one), audio and subtitle track. Data tracks (timecodes,
// a camera's positions) go with the rest of the metadata.
bool isKeptTrack(const AVStream* stream);

// Every picture of the file (pages, entries) at its size, and every frame of
// an animation, as their headers name them.
StripStatus pictureKept(int sourceFd, int cleanedFd);

// Every video (not a cover picture), audio and subtitle track, in order, each
// with its codec and, when it was copied rather than encoded again, every
// sample.
StripStatus filmKept(int sourceFd, int cleanedFd, bool samplesCopied);

}  // namespace photometa::detail
