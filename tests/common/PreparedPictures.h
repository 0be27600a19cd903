#pragma once

// The heavy pictures of the decoding tests (photos of tens of megapixels,
// deep PNG and TIFF, a HEIF of 32 megapixels), made once by the build
// (tests/decoding/programs) rather than by every test that reads one: a
// test given the build's folder reads the file there, and makes the picture
// itself where the build did not. A test that includes this links libjpeg,
// libpng, libtiff and libheif.

#include "tests/common/HeifPictures.h"
#include "tests/common/HostileImages.h"
#include "tests/common/RealPhotos.h"

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tw::test {

enum class Prepared {
    camera24,              // progressive, 6000 by 4000, chroma halved
    camera24WholeChroma,   // the same, chroma whole
    camera50,              // progressive, 8688 by 5792
    camera24Scans75,       // progressive, 6000 by 4000 at quality 75, for more scans
    deepPng,               // 6000 by 4000, 16 bits a sample
    deepPngOfSensorNoise,  // the same with a sensor's noise, which compresses little
    deepTiff,              // 6000 by 4000, 16 bits a sample
    cmyk24,                // 6000 by 4000 of inks
    phoneHeic,             // 4032 by 3024 as a phone keeps it
    heif8192By4096,        // a gradient, HEVC
};

inline constexpr Prepared kPrepared[] = {Prepared::camera24,        Prepared::camera24WholeChroma,
                                         Prepared::camera50,        Prepared::camera24Scans75,
                                         Prepared::deepPng,         Prepared::deepPngOfSensorNoise,
                                         Prepared::deepTiff,        Prepared::cmyk24,
                                         Prepared::phoneHeic,       Prepared::heif8192By4096};

inline const char* fileNameOf(Prepared p) {
    switch (p) {
    case Prepared::camera24: return "camera-24.jpg";
    case Prepared::camera24WholeChroma: return "camera-24-444.jpg";
    case Prepared::camera50: return "camera-50.jpg";
    case Prepared::camera24Scans75: return "camera-24-q75.jpg";
    case Prepared::deepPng: return "deep-24.png";
    case Prepared::deepPngOfSensorNoise: return "deep-24-noise.png";
    case Prepared::deepTiff: return "deep-24.tif";
    case Prepared::cmyk24: return "cmyk-24.jpg";
    case Prepared::phoneHeic: return "phone-12.heic";
    case Prepared::heif8192By4096: return "gradient-8192.heic";
    }
    return "";
}

inline QByteArray makePicture(Prepared p) {
    switch (p) {
    case Prepared::camera24: return progressivePhoto(6000, 4000);
    case Prepared::camera24WholeChroma: return progressivePhoto(6000, 4000, true);
    case Prepared::camera50: return progressivePhoto(8688, 5792);
    case Prepared::camera24Scans75: return progressivePhoto(6000, 4000, false, 75);
    case Prepared::deepPng: return deepPng(6000, 4000);
    case Prepared::deepPngOfSensorNoise: return deepPng(6000, 4000, 14);
    case Prepared::deepTiff: return deepTiff(6000, 4000);
    case Prepared::cmyk24: return cmykJpeg(6000, 4000);
    case Prepared::phoneHeic: return phoneHeic(4032, 3024);
    case Prepared::heif8192By4096: return heifPicture(8192, 4096);
    }
    return {};
}

// The picture as the build made it in `folder`, else made here. Empty
// where it cannot be made (a libheif that cannot encode).
inline QByteArray preparedPicture(Prepared p, const char* folder) {
    QFile made(QFile::decodeName(folder) + QLatin1Char('/') + QLatin1String(fileNameOf(p)));
    if (made.open(QIODevice::ReadOnly)) {
        const QByteArray bytes = made.readAll();
        if (!bytes.isEmpty())
            return bytes;
    }
    return makePicture(p);
}

}  // namespace tw::test
