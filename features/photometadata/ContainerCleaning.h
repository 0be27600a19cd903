#pragma once

// Metadata taken out of a picture's container, its coded pictures never
// decoded nor encoded: a JPEG's segments, a PNG's and a WebP's chunks, a
// GIF's extension blocks, a TIFF's tags. Whatever shows the picture stays
// byte for byte (its coded data, every frame and page with its timing,
// alpha, colour space, depth and colour profile, a JPEG's other pictures
// and a motion photo's film after its end). Each reads the file once into
// a small model of its pieces, writes from that model, and reads what it
// wrote back against it; a file it cannot read whole is refused with why.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>
#include <variant>

namespace photometa::detail {

// The cleaned bytes, or why the file is left as it was.
using Cleaned = std::variant<QByteArray, QString>;

// A motion photo's film, cleaned as a film is (its container's metadata
// gone, its samples kept and read back), or why it cannot be.
using CleanFilm = std::function<Cleaned(const QByteArray& film)>;

// A JPEG keeps its coded picture, JFIF, Adobe and colour profile segments,
// its MPF index (set right for the sizes that change) and every picture it
// names, each cleaned too, and whatever follows them; a motion photo's film
// there is cleaned by `cleanFilm`. Its Exif is the orientation alone; its
// XMP keeps only what finds its other pictures and its film (and a gain
// map's rendering), with the lengths of the parts as they are once cleaned,
// read back against where they lie.
Cleaned jpegWithoutMetadata(const QByteArray& source, int orientation, const CleanFilm& cleanFilm);
// Where a motion photo's film lies in a JPEG (its start and length), as its
// XMP says or as what follows its pictures is: nothing where it has none.
std::optional<std::pair<qsizetype, qsizetype>> motionPhotoFilm(const QByteArray& jpeg);
// A PNG keeps every critical chunk, its frames and what shows its colours;
// text, time and Exif go (an orientation other than 1 stays as an Exif of
// that value alone).
Cleaned pngWithoutMetadata(const QByteArray& source);
// The same from the start of one open file to another (open for reading
// and writing, to be read back): neither is ever held, only a buffer.
// Nothing, or why the file is left as it was (empty: the write failed,
// `writeError` then holds its errno).
std::optional<QString> streamPngWithoutMetadata(int sourceFd, int outFd, int* writeError = nullptr);
// A GIF keeps every frame with its timing, transparency and loop; comments
// and other applications' blocks go.
Cleaned gifWithoutMetadata(const QByteArray& source);
// A WebP keeps every chunk of its pictures, frames and colour profile;
// Exif, XMP and unknown chunks go. Where it had Exif, the orientation
// stays as its only value.
Cleaned webpWithoutMetadata(const QByteArray& source, int orientation);
// A TIFF keeps every page with its strips or tiles as they were coded and
// every tag but those of metadata (Exif, GPS, XMP, IPTC, the Photoshop
// block's metadata, names of the camera, the software and the author, a
// page's name and the picture's ID, GeoTIFF's and GDAL's position).
Cleaned tiffWithoutMetadata(const QByteArray& source);
// The same streamed, as a PNG is: a scan of hundreds of megabytes is
// cleaned a buffer at a time.
std::optional<QString> streamTiffWithoutMetadata(int sourceFd, int outFd, int* writeError = nullptr);

// Whether a JPEG or a TIFF holds its picture as inks (CMYK), which a
// picture decoded here would turn to light.
bool holdsCmyk(const QByteArray& source);

// Exif that holds one value, the orientation (big-endian TIFF structure).
QByteArray exifWithOrientation(int orientation);

}  // namespace photometa::detail
