#pragma once

#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

// Generated trees the scan benchmark runs every tool on. Each generator is
// deterministic and writes a stamp file, so a tree made once is reused.
namespace bench {

struct WalkTreeShape {
    int fanout = 10;  // folders per folder
    int depth = 5;    // the root, then 10 + 100 + 1,000 + 10,000 folders
    int minFiles = 8;
    int maxFiles = 24;  // about 16 a folder, 180,000 in all
    int maxFileBytes = 2048;
};

struct WalkTreeStats {
    long folders = 0;
    long files = 0;
    long links = 0;
};

// Folders and small files, a few hidden files, links and non-ASCII names.
WalkTreeStats makeWalkTree(const std::string& root, const WalkTreeShape& shape);

// One line per item of the duplicates tree: what its contents are (items
// with the same key hold the same bytes) and how it was made.
struct DupItem {
    std::string key;
    std::string kind;  // original, copy, hardlink, symlink, variant-middle, variant-last, empty
    std::string path;  // relative to the root
};

std::vector<DupItem> makeDuplicatesTree(const std::string& root, int scale);
std::vector<DupItem> readManifest(const std::string& root);

// A file of pseudo-random bytes for hash throughput.
bool makeBigFile(const std::string& path, std::int64_t bytes);


// Writes a HEIC with libheif's encoder, with a thumbnail that fits in
// thumbnailBox pixels when it is not 0; false when libheif has no encoder.
bool writeHeic(const QImage& image, const std::string& path, int thumbnailBox);

}  // namespace bench
