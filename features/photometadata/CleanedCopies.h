#pragma once

// Cleaned copies never replace a file: each copy's name is reserved by
// creating it exclusively, moving on to the next name only when the name is
// taken; any other error fails the copy. A copy that fails removes only the
// file it created.

#include "features/photometadata/ImageMetadataStripper.h"

#include <functional>

namespace photometa {

// "beach (cleaned).jpg", then "beach (cleaned 2).jpg", "beach (cleaned 3).jpg"...
// extensionPart is empty or starts with a dot.
QString cleanedCopyName(const QString& baseName, const QString& extensionPart, int counter);

// Reserves the first free name in folder and runs writer on the new, empty
// file; writtenPath receives the copy's path on success.
StripStatus writeCleanedCopy(const QByteArray& folder, const QString& baseName, const QString& extensionPart,
                             const std::function<StripStatus(int fd, const QString& extension)>& writer,
                             QByteArray* writtenPath = nullptr);

// Cleaned copies of image and video files, named after the source; a file
// another program still writes is refused.
StripStatus writeCleanedImageCopy(const QByteArray& source, const QByteArray& folder, QByteArray* writtenPath = nullptr);
StripStatus writeCleanedVideoCopy(const QByteArray& source, const QByteArray& folder, bool reencode,
                                  const std::atomic<bool>* cancel = nullptr, QByteArray* writtenPath = nullptr);

}  // namespace photometa
