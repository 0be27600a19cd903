// Value semantics of the scan service's options and nodes.
#include "scan/TWScanService.h"

#include <QFile>
#include <QHashFunctions>

namespace {

// Order-independent: the sum of the members' mixed hashes.
template <typename T>
std::size_t setHash(const QSet<T>& set, std::size_t seed) {
    // Equal sets may iterate in different orders, so the members are combined by addition, which
    // gives the same total either way.
    std::size_t acc = 0;
    for (const T& v : set) {
        std::size_t h = qHash(v, seed);
        // The shifts and the odd multiplier spread each member's bits before the sum, so that
        // related hashes are less likely to add up to the same total.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdULL;
        h ^= h >> 33;
        acc += h;
    }
    // The size keeps a member whose mixed hash is 0 from vanishing: a set of just that member
    // gives 1, the empty set 0.
    return acc + set.size();
}

// Chains values by feeding the running hash into the next step, so the order of the calls counts.
// Both hash() methods must keep one fixed order of fields.
struct Hasher {
    std::size_t seed;
    std::size_t h;
    explicit Hasher(std::size_t s) : seed(s), h(s) {}
    template <typename T>
    void add(const T& v) { h = qHashMulti(seed, h, v); }
    // Used for tags, counts and finished set hashes, all passed as std::size_t.
    void addRaw(std::size_t v) { h = qHashMulti(seed, h, v); }
    template <typename T, typename Traits>
    void addOptional(const TWCompactOptional<T, Traits>& v) {
        // The tag comes before the value, so an absent field is not confused with a present one
        // holding 0: the first mixes in just 0, the second 1 and then 0.
        if (!v) {
            addRaw(0);
        } else {
            addRaw(1);
            add(*v);
        }
    }
    template <typename T>
    void addOptional(const std::optional<T>& v) {
        if (!v) {
            addRaw(0);
        } else {
            addRaw(1);
            add(*v);
        }
    }
};

// Qt normally picks this seed at random for each process, so the hashes must not be stored or
// compared between runs.
std::size_t processSeed() { return static_cast<std::size_t>(QHashSeed::globalSeed()); }

}  // namespace

TWScanService::Options::Options(bool skipHidden_, bool skipPackages_)
    : skipHidden(skipHidden_), skipPackages(skipPackages_) {}

// Compares the same fields that hash() mixes in. A field added to hash() has to be added here too,
// or options that compare equal could hash differently. Prefixes are compared in order, the name
// sets without regard to it.
bool TWScanService::Options::operator==(const Options& o) const {
    return skipHidden == o.skipHidden && skipPackages == o.skipPackages && recordPackages == o.recordPackages &&
           includeDirectories == o.includeDirectories && followSymlink == o.followSymlink &&
           computeQuickHash == o.computeQuickHash && computeFullHash == o.computeFullHash &&
           computePHash == o.computePHash && allowedUTIs == o.allowedUTIs && skipPlaceholders == o.skipPlaceholders &&
           recordPackageSize == o.recordPackageSize && lazyPackageSize == o.lazyPackageSize &&
           heuristicPlaceholderOnly == o.heuristicPlaceholderOnly && scanKey == o.scanKey &&
           excludedPrefixes == o.excludedPrefixes && excludedDirNames == o.excludedDirNames &&
           excludedFileNames == o.excludedFileNames && excludedFileExtensions == o.excludedFileExtensions &&
           minFileSize == o.minFileSize && skipVolumesMounts == o.skipVolumesMounts;
}

std::size_t TWScanService::Options::hash() const {
    const std::size_t seed = processSeed();
    Hasher h(seed);
    h.add(skipHidden);
    h.add(skipPackages);
    h.add(recordPackages);
    h.add(includeDirectories);
    h.add(followSymlink);
    h.add(computeQuickHash);
    h.add(computeFullHash);
    h.add(computePHash);
    // No filter and an empty filter are different options: the first adds a 0, the second a 1
    // followed by the empty set's hash.
    if (!allowedUTIs) {
        h.addRaw(0);
    } else {
        h.addRaw(1);
        h.addRaw(setHash(*allowedUTIs, seed));
    }
    h.add(skipPlaceholders);
    h.add(recordPackageSize);
    h.add(lazyPackageSize);
    h.add(heuristicPlaceholderOnly);
    h.addOptional(scanKey);
    // The count goes first, marking where the list ends and the following fields begin. The
    // prefixes are then chained in order, matching the ordered comparison in operator==.
    h.addRaw(excludedPrefixes.size());
    for (const QByteArray& p : excludedPrefixes)
        h.add(p);
    h.addRaw(setHash(excludedDirNames, seed));
    h.addRaw(setHash(excludedFileNames, seed));
    h.addRaw(setHash(excludedFileExtensions, seed));
    h.add(minFileSize);
    h.add(skipVolumesMounts);
    return h.h;
}

// "/a/b" has its last slash at 2 and gives "b". The size test returns "/" for the root, which
// would otherwise have an empty name; a path ending in a slash does give one.
QByteArray TWScanService::Node::name() const {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0 || path.size() == 1)
        return path;
    return path.mid(slash + 1);
}

// "/a/b" gives "/a" and "/a" gives "/". The root is its own parent, so a loop that climbs must
// stop there itself rather than wait for an empty result.
QByteArray TWScanService::Node::parentPath() const {
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0)
        return {};
    return slash == 0 ? QByteArray("/") : path.left(slash);
}

QUrl TWScanService::Node::url() const { return QUrl::fromLocalFile(QFile::decodeName(path)); }

// Compares the whole record, not just the path: two nodes for one file differ as soon as one has a
// quickHash the other lacks.
bool TWScanService::Node::operator==(const Node& o) const {
    return id == o.id && path == o.path && isDir == o.isDir && isPackage == o.isPackage &&
           hasOtherNames == o.hasOtherNames && size == o.size && mtime == o.mtime && birth == o.birth &&
           uti == o.uti && dev == o.dev && inode == o.inode && quickHash == o.quickHash && fullHash == o.fullHash &&
           pHash64 == o.pHash64 && width == o.width && height == o.height && fileType == o.fileType &&
           totalSize == o.totalSize;
}

// Covers the same fields as operator==, so changing any of them on a copy, even a late-filled
// hash, means it no longer finds the original in a QSet or QHash.
std::size_t TWScanService::Node::hash() const {
    Hasher h(processSeed());
    h.add(id);
    h.add(path);
    h.add(isDir);
    h.add(isPackage);
    h.add(hasOtherNames);
    h.add(size);
    h.addOptional(mtime);
    h.addOptional(birth);
    h.addOptional(uti);
    h.addOptional(dev);
    h.addOptional(inode);
    h.addOptional(quickHash);
    h.addOptional(fullHash);
    h.addOptional(pHash64);
    h.addOptional(width);
    h.addOptional(height);
    h.addOptional(fileType);
    h.add(totalSize);
    return h.h;
}

std::size_t qHash(const TWScanService::Options& options, std::size_t seed) { return options.hash() ^ seed; }
std::size_t qHash(const TWScanService::Node& node, std::size_t seed) { return node.hash() ^ seed; }
