// tarnwick-thumbnailer: decodes one frame of a video or the first page of a
// PDF for a thumbnail, in a process of its own, as the desktop's thumbnailers
// do. Usage: tarnwick-thumbnailer video|pdf WIDTH HEIGHT MEMORY_MIB PARENT_PID,
// with the file open on descriptor 3 (the app opened and checked it; no path
// is ever opened here). The process gives itself an address-space limit so
// that its resident size never passes MEMORY_MIB, and the app ends it at its
// deadline; it ends with the app (PARENT_PID) and limits its own processor
// time, so that a page that never ends cannot outlive an app that was
// killed. Writes a ThumbnailerRecord, and the pixels, on standard output.

#include <QByteArray>
#include <QVariant>

#include <poppler-qt6.h>

extern "C" {
#include <libavutil/log.h>
}

#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ui/thumbnailer/FrameDecoders.h"

using ui::thumbs::ChildDecode;
using ui::thumbs::ChildStatus;
using ui::thumbs::ThumbnailerRecord;

namespace {

constexpr int kFileDescriptor = 3;
// Processor time of its own, past the app's deadline of 8 s of wall time
// with room for a decoder's threads; the app ends it sooner.
constexpr rlim_t kCpuSeconds = 20;

// Ends this process when the app does, even where the app is killed and
// cannot end it: the signal is asked for first, then the parent checked,
// so an app that went before the ask is seen too.
bool endWithParent(long long parent) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0)
        return false;
    if (::getppid() != pid_t(parent))
        return false;
    rlimit cpu{kCpuSeconds, kCpuSeconds + 1};
    return ::setrlimit(RLIMIT_CPU, &cpu) == 0;
}

// A line of /proc/self/status in bytes; -1 when unread.
long long statusBytes(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f)
        return -1;
    char line[256];
    long long value = -1;
    const size_t keyLength = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, keyLength) == 0) {
            value = std::atoll(line + keyLength) * 1024;
            break;
        }
    }
    std::fclose(f);
    return value;
}

// Every mapping made from now on counts against what is left of the bound:
// resident memory can only grow into address space, so the peak stays
// within `bound` bytes with what is resident now.
void limitMemory(long long bound) {
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);  // a hostile file's crash leaves no core behind
#if defined(__SANITIZE_ADDRESS__)
    (void)bound;  // the sanitizer reserves terabytes of shadow memory up front
#else
    const long long mapped = statusBytes("VmSize:");
    const long long resident = statusBytes("VmRSS:");
    if (mapped < 0 || resident < 0)
        return;
    const long long room = std::max(16LL << 20, bound - resident);
    rlimit limit{rlim_t(mapped + room), rlim_t(mapped + room)};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
}

bool writeAll(const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= size_t(n);
    }
    return true;
}

bool parseInt(const char* text, long long low, long long high, long long* out) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno || !end || *end || end == text || v < low || v > high)
        return false;
    *out = v;
    return true;
}

void quietPoppler(const QString&, const QVariant&) {}

}  // namespace

int main(int argc, char** argv) {
    long long width = 0, height = 0, mib = 0, parent = 0;
    if (argc != 6 || !parseInt(argv[2], 1, 16384, &width) || !parseInt(argv[3], 1, 16384, &height) ||
        !parseInt(argv[4], 16, 4096, &mib) || !parseInt(argv[5], 2, 1LL << 30, &parent)) {
        std::fprintf(stderr,
                     "usage: tarnwick-thumbnailer video|pdf WIDTH HEIGHT MEMORY_MIB PARENT_PID (file on descriptor 3)\n");
        return 2;
    }
    if (!endWithParent(parent))
        return 3;
    const bool video = std::strcmp(argv[1], "video") == 0;
    if (!video && std::strcmp(argv[1], "pdf") != 0)
        return 2;
    limitMemory(mib << 20);
    // Damaged files are expected: their complaints are the refusal the app
    // reports, not lines on a console.
    av_log_set_level(AV_LOG_QUIET);
    Poppler::setDebugErrorFunction(quietPoppler, QVariant());

    ChildDecode decoded;
    try {
        const QSize maxPixels{int(width), int(height)};
        decoded = video ? ui::thumbs::decodeVideoFrame(kFileDescriptor, maxPixels)
                        : ui::thumbs::renderPdfPage(kFileDescriptor, maxPixels);
    } catch (const std::bad_alloc&) {
        decoded = ChildDecode{ChildStatus::tooLarge, {}};
    }
    if (decoded.status == ChildStatus::decoded && !decoded.image.isNull() && decoded.image.depth() != 32)
        decoded.image = decoded.image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    ThumbnailerRecord record;
    record.status = std::uint32_t(decoded.status);
    if (decoded.status == ChildStatus::decoded && !decoded.image.isNull()) {
        record.width = std::uint32_t(decoded.image.width());
        record.height = std::uint32_t(decoded.image.height());
        record.format = std::uint32_t(decoded.image.format());
    } else if (decoded.status == ChildStatus::decoded) {
        record.status = std::uint32_t(ChildStatus::unreadable);
    }
    record.peakBytes = std::uint64_t(std::max(0LL, statusBytes("VmHWM:")));
    if (!writeAll(&record, sizeof record))
        return 1;
    for (std::uint32_t y = 0; y < record.height; ++y)
        if (!writeAll(decoded.image.constScanLine(int(y)), size_t(record.width) * 4))
            return 1;
    return 0;
}
