/*
 * Makes the benchmark's input on disk: a folder tree to walk, a tree of known duplicates, a large
 * file and HEIC images. Names, sizes and contents in the trees come from generators with fixed
 * seeds, so the order of draws is part of the result. Each tree has a stamp beside its root,
 * written last; when its first line matches the request, the stored counts or manifest are
 * returned and the tree is left as it is. A change to what a generator writes needs a new version
 * in its stamp text, or old trees are reused.
 */
#include "BenchTrees.h"

#include <libheif/heif.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace bench {
namespace {

// The splitmix64 generator: the state moves by a constant and the output is a mix of it. Equal
// seeds give equal sequences, so one draw added or removed shifts all that follow from the same
// object.
struct Rng {
    std::uint64_t state;
    std::uint64_t next() {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    // Both ends are included: between(8, 24) takes next() % 17, which is 0 to 16, and adds 8. hi
    // must not be below lo.
    int between(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }
};

// Whole words are copied first, then each leftover byte takes a draw of its own. A 20-byte buffer
// uses two words and four single draws.
void fill(std::vector<char>& buffer, std::uint64_t seed) {
    Rng rng{seed};
    size_t i = 0;
    for (; i + 8 <= buffer.size(); i += 8) {
        const std::uint64_t v = rng.next();
        std::memcpy(buffer.data() + i, &v, 8);
    }
    for (; i < buffer.size(); ++i)
        buffer[i] = static_cast<char>(rng.next());
}

// A size of 0 skips the loop, so data may then be null and an empty file is made.
bool writeFile(const std::string& path, const char* data, size_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "[bench] cannot create %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    size_t done = 0;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped.
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts too.
    return ::close(fd) == 0;
}

// Makes each level in turn: "/a/b" gives "/a/" and then "/a/b/". Levels that already exist make
// mkdir fail, which is expected and ignored.
void mkdirs(const std::string& path) {
    std::string partial;
    std::stringstream parts(path);
    std::string part;
    if (!path.empty() && path[0] == '/')
        partial = "/";
    while (std::getline(parts, part, '/')) {
        if (part.empty())
            continue;
        partial += part + "/";
        ::mkdir(partial.c_str(), 0755);
    }
}

// Only the first line is compared, which leaves makeWalkTree free to keep its counts on the
// second. A missing stamp is no match.
bool stampMatches(const std::string& root, const std::string& stamp) {
    std::ifstream in(root + ".stamp");
    std::string line;
    return std::getline(in, line) && line == stamp;
}

void writeStamp(const std::string& root, const std::string& stamp) {
    std::ofstream(root + ".stamp") << stamp << "\n";
}

// Fills one folder, then goes depth first into its children, with one Rng and one set of counts
// shared by the whole recursion. The buffer must hold at least maxFileBytes. The root is level 1
// and only level == depth stops the descent, so depth must be 1 or more.
void walkFolder(const std::string& dir, int level, const WalkTreeShape& shape, Rng& rng, WalkTreeStats& stats,
                std::vector<char>& buffer) {
    const int files = rng.between(shape.minFiles, shape.maxFiles);
    for (int f = 0; f < files; ++f) {
        // One draw settles both name and size. The hidden name is tested first, so r = 740, a
        // multiple of both 20 and 37, gives a hidden file.
        const std::uint64_t r = rng.next();
        char name[64];
        if (r % 20 == 0)
            std::snprintf(name, sizeof name, ".hidden-%d", f);
        else if (r % 37 == 0)
            std::snprintf(name, sizeof name, "r\xc3\xa9sum\xc3\xa9-%d.txt", f);
        else
            std::snprintf(name, sizeof name, "file-%05d.dat", f);
        // The low eight bits are dropped before the size is taken. With maxFileBytes 2048, r =
        // 0x12345 becomes 0x123, a file of 291 bytes; 0 and 2048 are both possible.
        const size_t size = static_cast<size_t>((r >> 8) % static_cast<std::uint64_t>(shape.maxFileBytes + 1));
        writeFile(dir + "/" + name, buffer.data(), size);
        ++stats.files;
    }
    if (rng.next() % 100 == 0) {
        ::symlink("file-00000.dat", (dir + "/link").c_str());
        ::symlink("missing-target", (dir + "/dangling").c_str());
        stats.links += 2;
    }
    if (level == shape.depth)
        return;
    for (int d = 0; d < shape.fanout; ++d) {
        char name[64];
        // The literal is split because a hex escape runs on through hex digits and would swallow
        // the "be" of "ber".
        if (d == 3 && level == 1)
            std::snprintf(name, sizeof name, "\xc3\xbc" "ber-%d", d);
        else
            std::snprintf(name, sizeof name, "dir-%d", d);
        const std::string child = dir + "/" + name;
        ::mkdir(child.c_str(), 0755);
        ++stats.folders;
        walkFolder(child, level + 1, shape, rng, stats, buffer);
    }
}

}  // namespace

// Each field of the shape goes into the stamp text, so changing one rebuilds the tree. The default
// shape gives "walk v1 10 5 8 24 2048".
WalkTreeStats makeWalkTree(const std::string& root, const WalkTreeShape& shape) {
    std::ostringstream stampText;
    stampText << "walk v1 " << shape.fanout << " " << shape.depth << " " << shape.minFiles << " " << shape.maxFiles
              << " " << shape.maxFileBytes;
    WalkTreeStats stats;
    if (stampMatches(root, stampText.str())) {
        std::ifstream in(root + ".stamp");
        std::string line;
        // Steps over the stamp text; the counts are then read in the order they are written below.
        std::getline(in, line);
        in >> stats.folders >> stats.files >> stats.links;
        return stats;
    }
    mkdirs(root);
    Rng rng{42};
    // The extra byte keeps the buffer from being empty when maxFileBytes is 0.
    std::vector<char> buffer(static_cast<size_t>(shape.maxFileBytes) + 1, 'w');
    walkFolder(root, 1, shape, rng, stats, buffer);
    std::ofstream(root + ".stamp") << stampText.str() << "\n"
                                   << stats.folders << " " << stats.files << " " << stats.links << "\n";
    return stats;
}

// Writes originals and derives copies, links and variants from them, noting each in the list that
// becomes the manifest. At scale 1 there are 1,300 originals with sizes of their own and 160 in
// families of four.
std::vector<DupItem> makeDuplicatesTree(const std::string& root, int scale) {
    const std::string stamp = "dups v1 " + std::to_string(scale);
    if (stampMatches(root, stamp))
        return readManifest(root);

    const int uniqueOriginals = 1300 * scale;
    const int families = 40 * scale;  // same size, other contents
    const int familySize = 4;
    const int folders = 30;
    mkdirs(root);
    for (int d = 0; d < folders; ++d)
        for (int s = 0; s < 4; ++s)
            mkdirs(root + "/d" + std::to_string(d) + "/s" + std::to_string(s));
    // Spreads items over 30 folders of 4 subfolders: i = 47 lands in d17/s1. The offsets added
    // below are under 30, so a derived file is never in its original's folder.
    auto folderOf = [&](int i) {
        return "d" + std::to_string(((i % folders) + folders) % folders) + "/s" + std::to_string((i / folders) % 4);
    };

    std::vector<DupItem> items;
    Rng sizes{7};
    // Sizes are drawn evenly on a log scale from 1 KiB to 4 MiB, so a draw halfway gives about 64
    // KiB and small files are as well covered as large ones.
    const double lo = std::log(1024.0), hi = std::log(4.0 * 1024 * 1024);
    std::vector<std::int64_t> familySizes;
    for (int f = 0; f < families; ++f)
        familySizes.push_back(static_cast<std::int64_t>(
            std::exp(lo + (hi - lo) * static_cast<double>(sizes.next() % 1000000) / 1e6)));

    std::vector<char> data;
    const int originals = uniqueOriginals + families * familySize;
    for (int i = 0; i < originals; ++i) {
        std::int64_t size;
        if (i < uniqueOriginals)
            size = static_cast<std::int64_t>(std::exp(lo + (hi - lo) * static_cast<double>(sizes.next() % 1000000) / 1e6));
        else
            size = familySizes[static_cast<size_t>((i - uniqueOriginals) / familySize)];
        data.resize(static_cast<size_t>(size));
        // The seed differs for each i, so family members differ in contents although their sizes
        // agree.
        fill(data, 1000003ull * static_cast<std::uint64_t>(i) + 17);
        const std::string key = "o" + std::to_string(i);
        const std::string name = (i % 50 == 0) ? "caf\xc3\xa9-" + std::to_string(i) + ".bin"
                                               : "orig-" + std::to_string(i) + ".bin";
        const std::string original = folderOf(i) + "/" + name;
        writeFile(root + "/" + original, data.data(), data.size());
        items.push_back({key, "original", original});

        if (i % 4 == 0) {
            // Copies cycle through 1, 2 and 3: i = 0 gets one, 4 gets two, 8 gets three and 12 one
            // again.
            const int copies = 1 + (i / 4) % 3;
            for (int c = 0; c < copies; ++c) {
                const std::string p = folderOf(i + 7 + c) + "/copy-" + std::to_string(i) + "-" + std::to_string(c) + ".bin";
                writeFile(root + "/" + p, data.data(), data.size());
                items.push_back({key, "copy", p});
            }
        }
        if (i % 7 == 1) {
            const std::string p = folderOf(i + 11) + "/hard-" + std::to_string(i) + ".bin";
            ::link((root + "/" + original).c_str(), (root + "/" + p).c_str());
            items.push_back({key, "hardlink", p});
        }
        if (i % 7 == 2) {
            // The link's target spells out root, so a tree that is kept for reuse has to stay
            // where it was made.
            const std::string p = folderOf(i + 13) + "/sym-" + std::to_string(i) + ".bin";
            ::symlink((root + "/" + original).c_str(), (root + "/" + p).c_str());
            items.push_back({key, "symlink", p});
        }
        // This changes the shared buffer in place, so it must come after the copies, which need
        // the original bytes. A variant has its original's size, and one that differs in the last
        // byte can be told apart only by reading to the end.
        if (i % 5 == 3 || i % 5 == 4) {
            const bool middle = i % 5 == 3;
            const size_t at = middle ? data.size() / 2 : data.size() - 1;
            data[at] = static_cast<char>(data[at] ^ 0x01);
            const std::string vkey = key + (middle ? "-mid" : "-last");
            const std::string kind = middle ? "variant-middle" : "variant-last";
            const std::string p = folderOf(i + 17) + "/variant-" + std::to_string(i) + ".bin";
            writeFile(root + "/" + p, data.data(), data.size());
            items.push_back({vkey, kind, p});
            // i % 20 == 3 implies i % 5 == 3, so only middle variants get a twin. The two share
            // vkey and form a group apart from the original's.
            if (i % 20 == 3) {
                const std::string p2 = folderOf(i + 19) + "/variant-copy-" + std::to_string(i) + ".bin";
                writeFile(root + "/" + p2, data.data(), data.size());
                items.push_back({vkey, kind, p2});
            }
        }
    }
    for (int e = 0; e < 50 * scale; ++e) {
        const std::string p = folderOf(e * 3) + "/empty-" + std::to_string(e);
        writeFile(root + "/" + p, nullptr, 0);
        items.push_back({"empty", "empty", p});
    }

    std::ofstream manifest(root + ".manifest");
    for (const auto& item : items)
        manifest << item.key << '\t' << item.kind << '\t' << item.path << '\n';
    // The manifest is flushed and closed before the stamp is written, so that a stamp does not
    // vouch for lines still in a buffer.
    manifest.close();
    writeStamp(root, stamp);
    return items;
}

// Splits at the first two tabs only, so later ones stay in the path. A missing manifest gives an
// empty list.
std::vector<DupItem> readManifest(const std::string& root) {
    std::vector<DupItem> items;
    std::ifstream in(root + ".manifest");
    std::string line;
    while (std::getline(in, line)) {
        const auto a = line.find('\t');
        // With no tab at all, a + 1 wraps to 0 and this search fails as well; the test below then
        // skips the line.
        const auto b = line.find('\t', a + 1);
        if (a == std::string::npos || b == std::string::npos)
            continue;
        items.push_back({line.substr(0, a), line.substr(a + 1, b - a - 1), line.substr(b + 1)});
    }
    return items;
}

// An existing file is reused on its size alone. A write that broke off leaves a shorter file,
// which the next call makes anew.
bool makeBigFile(const std::string& path, std::int64_t bytes) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && st.st_size == bytes)
        return true;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::vector<char> chunk(8 << 20);
    std::uint64_t seed = 99;
    for (std::int64_t done = 0; done < bytes;) {
        // A new seed per chunk keeps the 8 MiB blocks from repeating. A 20 MiB file uses seeds 99,
        // 100 and 101, with 4 MiB taken from the last.
        fill(chunk, seed++);
        const size_t n = static_cast<size_t>(std::min<std::int64_t>(bytes - done, static_cast<std::int64_t>(chunk.size())));
        if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) {
            ::close(fd);
            return false;
        }
        done += static_cast<std::int64_t>(n);
    }
    return ::close(fd) == 0;
}

bool writeHeic(const QImage& source, const std::string& path, int thumbnailBox) {
    heif_init(nullptr);
    if (!heif_have_encoder_for_format(heif_compression_HEVC))
        return false;
    const QImage rgb = source.convertToFormat(QImage::Format_RGB888);
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    // The chain stops at the first failure and leaves the later pointers null, which is why each
    // release below tests its pointer.
    bool ok = heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok
        && heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code
            == heif_error_Ok
        && heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code == heif_error_Ok;
    if (ok) {
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        // Rows are copied one by one because the two sides may pad them differently: QImage aligns
        // rows to 4 bytes, so 5 pixels take 15 bytes in a row of 16.
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(plane + y * stride, rgb.constScanLine(y), static_cast<size_t>(rgb.width()) * 3);
        heif_encoder_set_lossy_quality(encoder, 85);
        heif_image_handle* handle = nullptr;
        // The thumbnail is attached to the main image's handle, so that image is encoded first,
        // and the file is written once both are in the context.
        ok = heif_context_encode_image(ctx, image, encoder, nullptr, &handle).code == heif_error_Ok
            && (thumbnailBox == 0
                || heif_context_encode_thumbnail(ctx, image, handle, encoder, nullptr, thumbnailBox, nullptr).code
                    == heif_error_Ok)
            && heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
        if (handle)
            heif_image_handle_release(handle);
    }
    if (image)
        heif_image_release(image);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(ctx);
    return ok;
}

}  // namespace bench
