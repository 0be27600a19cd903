#include "scan/FileHashes.h"

#include "platform/MemoryBudget.h"
#include "platform/LazyLibrary.h"

#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"

#include <QCoreApplication>
#include <QFile>

#include <openssl/evp.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kSampleLength = 1024;

constexpr int kRasterSide = 32;


// Reads up to count bytes at offset (clamped to 0) and appends them. Stops
// early at end of file, which is not an error: a file that shrank gives a
// shorter sample. A read error is reported so the caller can give up.
// The buffer has room for count more bytes after used.
bool appendFileSample(qint64 offset, qint64 count, int fd, char* buffer, std::size_t& used) {
    offset = std::max<qint64>(offset, 0);
    qint64 got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, buffer + used + got, static_cast<size_t>(count - got),
                                  static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        got += n;
    }
    used += static_cast<std::size_t>(got);
    return true;
}

// One read buffer per thread, kept for the thread's life: scan workers hash
// thousands of files and a fresh 2 MiB block per file costs page faults.
class ReadBuffer final {
public:
    ReadBuffer() = default;
    ~ReadBuffer() { std::free(data_); }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    char* get(size_t size) {
        if (size > size_) {
            std::free(data_);
            size_ = (size + 4095) & ~size_t(4095);
            data_ = static_cast<char*>(std::aligned_alloc(4096, size_));
            if (!data_)
                size_ = 0;
        }
        return data_;
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
};

constexpr size_t kMaxReadBuffer = 8u * 1024 * 1024;

}  // namespace

// --- SHA-256 ------------------------------------------------------------------

namespace {

// The digest is fetched from OpenSSL once: an implicit fetch on every
// initialisation costs as much as hashing the samples of a small file.
const EVP_MD* sha256Digest() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

// OpenSSL is opened on first use; without it no digest can be made and
// every hash reports failure, as an unreadable file's does.
bool cryptoLibrary() {
    static const bool available = platform::libraryAvailable("libcrypto.so");
    return available;
}

}  // namespace

Sha256::Sha256() : ctx_(cryptoLibrary() ? EVP_MD_CTX_new() : nullptr) { reset(); }

Sha256::~Sha256() {
    if (ctx_)
        EVP_MD_CTX_free(ctx_);
}

void Sha256::reset() {
    ok_ = ctx_ && sha256Digest() && EVP_DigestInit_ex2(ctx_, sha256Digest(), nullptr) == 1;
}

void Sha256::update(const void* data, std::size_t length) {
    if (ok_ && length > 0)
        ok_ = EVP_DigestUpdate(ctx_, data, length) == 1;
}

bool Sha256::copyFrom(const Sha256& other) {
    ok_ = other.ok_ && ctx_ && EVP_MD_CTX_copy_ex(ctx_, other.ctx_) == 1;
    return ok_;
}

std::optional<QByteArray> Sha256::finish() {
    if (!ok_)
        return std::nullopt;
    QByteArray digest(EVP_MAX_MD_SIZE, Qt::Uninitialized);
    unsigned int length = 0;
    ok_ = EVP_DigestFinal_ex(ctx_, reinterpret_cast<unsigned char*>(digest.data()), &length) == 1;
    if (!ok_)
        return std::nullopt;
    digest.truncate(static_cast<qsizetype>(length));
    return digest;
}

// --- file hashes -----------------------------------------------------------------

std::optional<QByteArray> quickHashOfDescriptor(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return quickHashOfDescriptor(fd, st.st_size);
}

std::optional<QByteArray> quickHashOfDescriptor(int fd, qint64 size) {
    char samples[4 * kSampleLength];
    std::size_t used = 0;
    bool ok = true;
    if (size <= kSampleLength) {
        ok = appendFileSample(0, size, fd, samples, used);
    } else if (size <= 3 * kSampleLength) {
        for (const qint64 offset : {qint64(0), size / 2 - 512, size - kSampleLength})
            ok = ok && appendFileSample(offset, kSampleLength, fd, samples, used);
    } else {
        for (const qint64 offset : {qint64(0), size / 3, (2 * size) / 3, size - kSampleLength})
            ok = ok && appendFileSample(offset, kSampleLength, fd, samples, used);
    }
    if (!ok)
        return std::nullopt;
    thread_local Sha256 sha;  // one context per thread, reused
    sha.reset();
    sha.update(samples, used);
    return sha.finish();
}

std::optional<QByteArray> fullHashOfDescriptor(int fd, qint64 chunkSize, const std::function<bool()>& isCancelled) {
    if (chunkSize <= 0)
        return std::nullopt;
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    // Reading in smaller pieces than asked changes nothing in the digest.
    thread_local ReadBuffer readBuffer;
    const size_t length = std::min<size_t>(static_cast<size_t>(chunkSize), kMaxReadBuffer);
    char* buffer = readBuffer.get(length);
    if (!buffer)
        return std::nullopt;
    thread_local Sha256 sha;
    sha.reset();
    for (;;) {
        if (isCancelled && isCancelled())
            return std::nullopt;
        const ssize_t n = ::read(fd, buffer, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (n == 0)
            break;
        sha.update(buffer, static_cast<size_t>(n));
    }
    return sha.finish();
}

std::optional<QByteArray> quickHashOfFile(const QByteArray& path, bool followLinks) {
    const platform::UniqueFd fd(platform::SafeFile::openRegular(path, followLinks, true));
    if (!fd.valid())
        return std::nullopt;
    return quickHashOfDescriptor(fd.get());
}

std::optional<QByteArray> fullHashOfFile(const QByteArray& path, qint64 chunkSize, bool followLinks,
                                         const std::function<bool()>& isCancelled) {
    if (chunkSize <= 0)
        return std::nullopt;
    const platform::UniqueFd fd(platform::SafeFile::openRegular(path, followLinks, true));
    if (!fd.valid())
        return std::nullopt;
    return fullHashOfDescriptor(fd.get(), chunkSize, isCancelled);
}

namespace {

using DecodeRaster = int (*)(int fd, long long size, unsigned char* raster1024, int (*isCancelled)(void*),
                            int (*reserve)(void*, long long), void* context);
using UseHeifLibrary = void (*)(const char* fileName);

// The module's answers besides 1 and 0 (its TW_DECODE_* reasons).
ImageHashFailure failureOfAnswer(int answer) {
    switch (answer) {
    case -1: return ImageHashFailure::tooMuchMemory;
    case -2: return ImageHashFailure::tooManyScans;
    case -3: return ImageHashFailure::cancelled;
    case -4: return ImageHashFailure::heifUnavailable;
    default: return ImageHashFailure::notDecoded;
    }
}

struct DecoderModule {
    bool tried = false;
    DecodeRaster decode = nullptr;
    UseHeifLibrary useHeif = nullptr;
};

std::mutex& decoderLock() {
    static std::mutex lock;
    return lock;
}
DecoderModule& decoderModule() {
    static DecoderModule module;
    return module;
}
std::optional<std::string>& decoderPathForTesting() {
    static std::optional<std::string> path;
    return path;
}

// Image decoding lives in a module of its own, loaded the first time an
// image is hashed, so a walk never pays for Qt's image stack or libjpeg.
DecodeRaster imageDecoder() {
    std::lock_guard guard(decoderLock());
    DecoderModule& m = decoderModule();
    if (m.tried)
        return m.decode;
    m.tried = true;
#ifndef TW_IMAGE_DECODER_BUILD_PATH
#define TW_IMAGE_DECODER_BUILD_PATH ""
#endif
    if (const std::optional<std::string>& forced = decoderPathForTesting()) {
        if (void* module = ::dlopen(forced->c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
            m.decode = reinterpret_cast<DecodeRaster>(::dlsym(module, "tw_decode_grey_raster_bounded"));
            m.useHeif = reinterpret_cast<UseHeifLibrary>(::dlsym(module, "tw_decode_use_heif_library"));
        }
    } else if (void* entry = platform::openOwnModule("libtw_imagedecode.so", "TW_IMAGE_DECODER",
                                                     TW_IMAGE_DECODER_BUILD_PATH, "tw_decode_grey_raster_bounded")) {
        m.decode = reinterpret_cast<DecodeRaster>(entry);
        Dl_info info{};
        if (::dladdr(entry, &info) && info.dli_fname)
            if (void* module = ::dlopen(info.dli_fname, RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD))
                m.useHeif = reinterpret_cast<UseHeifLibrary>(::dlsym(module, "tw_decode_use_heif_library"));
    }
    if (!m.decode)
        std::fprintf(stderr, "[Scan] the image decoder module was not found: no perceptual hashes\n");
    return m.decode;
}

// What the module asks of the engine while it decodes one picture: whether
// to stop, and memory from the budget every decode of the process shares,
// so that the scan's workers decoding side by side hold no more together
// than one decode may.
struct DecodeCalls {
    const std::function<bool()>& isCancelled;
    platform::MemoryReservation reservation;
};

int askCancel(void* context) {
    const auto* calls = static_cast<DecodeCalls*>(context);
    return calls->isCancelled && calls->isCancelled() ? 1 : 0;
}

// `bytes` in all for the decode: waited for when it holds nothing yet,
// else only if the rest fits at once (0: cancelled, or it does not fit,
// and the module lets go of what it read and asks again after a release);
// 0 bytes releases what it holds.
int reserveForDecode(void* context, long long bytes) {
    auto* calls = static_cast<DecodeCalls*>(context);
    if (bytes <= 0) {
        calls->reservation.release();
        return 1;
    }
    return calls->reservation.hold(bytes) ? 1 : 0;
}

ImageHashOutcome rasterOutcome(int fd, qint64 size, const std::function<bool()>& isCancelled,
                               std::array<std::uint8_t, 1024>& raster) {
    if (size <= 0)
        return {};
    const DecodeRaster decode = imageDecoder();
    if (!decode)
        return {std::nullopt, ImageHashFailure::decoderUnavailable};
    DecodeCalls calls{isCancelled, platform::MemoryReservation(&platform::MemoryBudget::decoding(), [&isCancelled] {
                          return isCancelled && isCancelled();
                      })};
    const int answer = decode(fd, static_cast<long long>(size), raster.data(), askCancel, reserveForDecode, &calls);
    if (answer == 1)
        return {0, ImageHashFailure::notDecoded};
    return {std::nullopt, failureOfAnswer(answer)};
}

std::optional<std::array<std::uint8_t, 1024>> greyRasterOfSized(int fd, qint64 size) {
    std::array<std::uint8_t, 1024> raster{};
    if (!rasterOutcome(fd, size, {}, raster).hash)
        return std::nullopt;
    return raster;
}

}  // namespace

bool imageDecoderAvailable() { return imageDecoder() != nullptr; }

void setImageDecoderPathForTesting(const char* path) {
    std::lock_guard guard(decoderLock());
    decoderPathForTesting() = path ? std::optional<std::string>(path) : std::nullopt;
    decoderModule() = {};
}

void setHeifLibraryForTesting(const char* fileName) {
    if (!imageDecoder())
        return;
    std::lock_guard guard(decoderLock());
    if (decoderModule().useHeif)
        decoderModule().useHeif(fileName);
}

ImageHashOutcome perceptualHashOutcomeOfDescriptor(int fd, qint64 size, const std::function<bool()>& isCancelled) {
    std::array<std::uint8_t, 1024> raster{};
    ImageHashOutcome outcome = rasterOutcome(fd, size, isCancelled, raster);
    if (outcome.hash)
        outcome.hash = perceptualHash64OfRaster(raster.data());
    return outcome;
}

std::optional<std::array<std::uint8_t, 1024>> greyRasterOfDescriptor(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return greyRasterOfSized(fd, st.st_size);
}

std::optional<std::array<std::uint8_t, 1024>> greyRasterOfImage(const QByteArray& path, bool followLinks) {
    const platform::UniqueFd fd(platform::SafeFile::openRegular(path, followLinks, true));
    if (!fd.valid())
        return std::nullopt;
    return greyRasterOfDescriptor(fd.get());
}

std::optional<std::uint64_t> perceptualHash64OfDescriptor(int fd) {
    const auto raster = greyRasterOfDescriptor(fd);
    if (!raster)
        return std::nullopt;
    return perceptualHash64OfRaster(raster->data());
}

std::optional<std::uint64_t> perceptualHash64OfDescriptor(int fd, qint64 size) {
    const auto raster = greyRasterOfSized(fd, size);
    if (!raster)
        return std::nullopt;
    return perceptualHash64OfRaster(raster->data());
}

std::optional<std::uint64_t> perceptualHash64OfImage(const QByteArray& path, bool followLinks) {
    const platform::UniqueFd fd(platform::SafeFile::openRegular(path, followLinks, true));
    if (!fd.valid())
        return std::nullopt;
    return perceptualHash64OfDescriptor(fd.get());
}

namespace {

constexpr int kLowSide = 8;

// The cosines of the 32-point transform for the eight lowest frequencies,
// each computed by the same expression as dctII, so a sum over them rounds
// exactly as dctII's does.
struct LowCosines {
    std::array<std::array<double, kRasterSide>, kLowSide> cos{};
    std::array<double, kLowSide> scale{};
};

const LowCosines& lowCosines() {
    static const LowCosines table = [] {
        LowCosines t;
        const double pi = 3.141592653589793;
        const double twoN = static_cast<double>(2 * kRasterSide);
        for (int k = 0; k < kLowSide; ++k) {
            const double a = static_cast<double>(k) * pi;
            for (int i = 0; i < kRasterSide; ++i)
                t.cos[size_t(k)][size_t(i)] = std::cos((static_cast<double>(2 * i + 1) * a) / twoN);
            t.scale[size_t(k)] = std::sqrt((k == 0 ? 1.0 : 2.0) / static_cast<double>(kRasterSide));
        }
        return t;
    }();
    return table;
}

// The 8 by 8 low block of the two-dimensional transform (rows first, then
// columns), summed in dctII's order so every coefficient is the one the
// full transform gives, bit for bit. No fused multiply-add may change the
// rounding.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
__attribute__((optimize("fp-contract=off")))
#endif
// Where the processor has AVX2, the eight sums advance in two registers
// instead of four: the same multiplications and additions in the same order
// (AVX2 brings no fused multiply-add), so the same bits.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
__attribute__((target_clones("avx2", "default")))
#endif
void lowBlock(const std::uint8_t* raster1024, std::array<double, kLowSide * kLowSide>& block) {
    const LowCosines& t = lowCosines();
    // rows[r][k]: frequency k of row r.
    std::array<std::array<double, kLowSide>, kRasterSide> rows{};
    // Each sum still adds its terms in dctII's order; the eight sums of a
    // row (or of a frequency) advance side by side, which vectorises.
    for (int r = 0; r < kRasterSide; ++r) {
        std::array<double, kLowSide> sum{};
        for (int i = 0; i < kRasterSide; ++i) {
            const double value = static_cast<double>(raster1024[r * kRasterSide + i]);
            for (int k = 0; k < kLowSide; ++k)
                sum[size_t(k)] = sum[size_t(k)] + t.cos[size_t(k)][size_t(i)] * value;
        }
        for (int k = 0; k < kLowSide; ++k)
            rows[size_t(r)][size_t(k)] = sum[size_t(k)] * t.scale[size_t(k)];
    }
    std::array<std::array<double, kLowSide>, kLowSide> sums{};  // [u][k]
    for (int r = 0; r < kRasterSide; ++r)
        for (int u = 0; u < kLowSide; ++u) {
            const double c = t.cos[size_t(u)][size_t(r)];
            for (int k = 0; k < kLowSide; ++k)
                sums[size_t(u)][size_t(k)] = sums[size_t(u)][size_t(k)] + c * rows[size_t(r)][size_t(k)];
        }
    for (int u = 0; u < kLowSide; ++u)
        for (int k = 0; k < kLowSide; ++k)
            block[size_t(u * kLowSide + k)] = sums[size_t(u)][size_t(k)] * t.scale[size_t(u)];
}

}  // namespace

std::uint64_t perceptualHash64OfRaster(const std::uint8_t* raster1024) {
    std::array<double, kLowSide * kLowSide> low{};
    lowBlock(raster1024, low);
    // The 63 coefficients after the constant one, row by row.
    std::array<double, 63> block{};
    std::copy(low.begin() + 1, low.end(), block.begin());
    std::array<double, 63> sorted = block;
    std::nth_element(sorted.begin(), sorted.begin() + 31, sorted.end());
    const double median = sorted[31];

    std::uint64_t hash = 0;
    for (int j = 0; j < 63; ++j)
        if (block[size_t(j)] > median)
            hash |= std::uint64_t(1) << j;
    return hash;
}

// The hash must be reproducible bit for bit, so no fused multiply-add may
// change the rounding of the sum.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
__attribute__((optimize("fp-contract=off")))
#endif
std::vector<double> dctII(const std::vector<double>& values) {
    const size_t count = values.size();
    std::vector<double> out(count);
    if (count == 0)
        return out;
    const double pi = 3.141592653589793;
    const double twoN = static_cast<double>(2 * count);
    const double scale0 = std::sqrt(1.0 / static_cast<double>(count));
    const double scaleK = std::sqrt(2.0 / static_cast<double>(count));
    for (size_t k = 0; k < count; ++k) {
        const double a = static_cast<double>(k) * pi;
        double sum = 0.0;
        for (size_t i = 0; i < count; ++i) {
            const double angle = (static_cast<double>(2 * i + 1) * a) / twoN;
            sum = sum + std::cos(angle) * values[i];
        }
        out[k] = sum * (k == 0 ? scale0 : scaleK);
    }
    return out;
}
