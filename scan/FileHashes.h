#pragma once

#include <QByteArray>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// Content fingerprints of the scan engine. Digests are the 32 raw bytes of
// SHA-256, never hex. Every failure gives nothing. Only regular files are
// opened, their type learned before the open (platform::SafeFile), so a FIFO
// never blocks a caller and a device is never opened; reads leave the
// access time alone where the caller may ask that. Stateless: safe on any
// thread.

// SHA-256 over at most four 1,024-byte samples of the file.
std::optional<QByteArray> quickHashOfFile(const QByteArray& path, bool followLinks = true);

// SHA-256 over the whole file, read in chunks of chunkSize bytes. A read
// error (not end of file) gives nothing, and so does a cancel (isCancelled is
// asked between chunks).
std::optional<QByteArray> fullHashOfFile(const QByteArray& path, qint64 chunkSize = 0x200000,
                                         bool followLinks = true, const std::function<bool()>& isCancelled = {});

// 64-bit perceptual hash of an image: DCT of a 32 by 32 grey raster. The
// image decoders are a module of their own, loaded on first use.
std::optional<std::uint64_t> perceptualHash64OfImage(const QByteArray& path, bool followLinks = true);
// The raster that hash is taken from: the picture as shown, over black,
// area-averaged to 32 by 32, grey by Rec. 601 luma; top row first.
std::optional<std::array<std::uint8_t, 1024>> greyRasterOfImage(const QByteArray& path, bool followLinks = true);
std::optional<std::array<std::uint8_t, 1024>> greyRasterOfDescriptor(int fd);

// The same three on a regular file already open for reading (the walk opens
// it relative to its folder, its type known from the listing).
std::optional<QByteArray> quickHashOfDescriptor(int fd);
// The same when the caller already knows the file is regular and its size.
std::optional<QByteArray> quickHashOfDescriptor(int fd, qint64 size);
std::optional<QByteArray> fullHashOfDescriptor(int fd, qint64 chunkSize = 0x200000,
                                               const std::function<bool()>& isCancelled = {});
std::optional<std::uint64_t> perceptualHash64OfDescriptor(int fd);
// The same when the caller already knows the file is regular and its size,
// and that it reads from its start.
std::optional<std::uint64_t> perceptualHash64OfDescriptor(int fd, qint64 size);

// Why an image got no perceptual hash.
enum class ImageHashFailure : std::uint8_t {
    notDecoded,          // not a picture the decoders read, or damaged
    tooMuchMemory,       // refused: its decode would pass the memory budget
    tooManyScans,        // refused: a JPEG of more scans than the limit
    heifUnavailable,     // a HEIF file, and libheif cannot be opened
    decoderUnavailable,  // the image decoder module cannot be loaded
    cancelled,           // isCancelled answered true between scans or rows
};
struct ImageHashOutcome {
    std::optional<std::uint64_t> hash;
    ImageHashFailure failure = ImageHashFailure::notDecoded;  // when no hash
};
// The hash, or why there is none. isCancelled is asked between the scans
// of a JPEG and between its rows.
ImageHashOutcome perceptualHashOutcomeOfDescriptor(int fd, qint64 size, const std::function<bool()>& isCancelled = {});

// Whether the image decoder module loads (it is loaded here when not yet).
bool imageDecoderAvailable();
// For tests: the module is looked for at `path` alone (a path that does not
// exist makes it unavailable), or as usual again for null; and the file name
// of libheif the module opens at its next HEIF file (null: the usual one).
void setImageDecoderPathForTesting(const char* path);
void setHeifLibraryForTesting(const char* fileName);

// A SHA-256 computation whose state can be copied (the duplicate search
// hashes the bytes shared by several files once, then goes on per file).
class Sha256 final {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void reset();
    void update(const void* data, std::size_t length);
    bool copyFrom(const Sha256& other);
    std::optional<QByteArray> finish();  // nothing when OpenSSL failed

private:
    struct evp_md_ctx_st* ctx_;
    bool ok_ = false;
};

// The exact steps after the raster: 1,024 grey bytes, top row first. Only
// the 8 by 8 lowest frequencies of the transform are computed; each is the
// value the full two-dimensional dctII gives, bit for bit.
std::uint64_t perceptualHash64OfRaster(const std::uint8_t* raster1024);

// One-dimensional orthonormal DCT-II.
std::vector<double> dctII(const std::vector<double>& values);
