#pragma once

#include <QByteArray>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Content fingerprints of the scan engine. Digests are the 32 raw bytes of
// SHA-256, never hex. Every failure gives nothing. Only regular files are
// opened (non-blocking open, then fstat), so a FIFO never blocks a caller.
// Stateless: safe on any thread.

// SHA-256 over at most four 1,024-byte samples of the file.
std::optional<QByteArray> quickHashOfFile(const QByteArray& path, bool followLinks = true);

// SHA-256 over the whole file, read in chunks of chunkSize bytes. A read
// error (not end of file) gives nothing, and so does a cancel (isCancelled is
// asked between chunks).
std::optional<QByteArray> fullHashOfFile(const QByteArray& path, qint64 chunkSize = 0x200000,
                                         bool followLinks = true, const std::function<bool()>& isCancelled = {});

// 64-bit perceptual hash of an image: DCT of a 32 by 32 grey raster.
std::optional<std::uint64_t> perceptualHash64OfImage(const QByteArray& path, bool followLinks = true);

// The exact steps after the raster: 1,024 grey bytes, top row first.
std::uint64_t perceptualHash64OfRaster(const std::uint8_t* raster1024);

// One-dimensional orthonormal DCT-II.
std::vector<double> dctII(const std::vector<double>& values);
