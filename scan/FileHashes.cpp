// Placeholder bodies until the hashes land.
#include "scan/FileHashes.h"

std::optional<QByteArray> quickHashOfFile(const QByteArray&, bool) { return std::nullopt; }
std::optional<QByteArray> fullHashOfFile(const QByteArray&, qint64, bool) { return std::nullopt; }
std::optional<std::uint64_t> perceptualHash64OfImage(const QByteArray&) { return std::nullopt; }
std::uint64_t perceptualHash64OfRaster(const std::uint8_t*) { return 0; }
std::vector<double> dctII(const std::vector<double>& values) { return values; }
