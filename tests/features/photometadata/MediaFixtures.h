#pragma once

// Media files made by the tests: images that carry location, device, date,
// software, author, comments and text chunks, and movies with container
// metadata, a rotation and an optional audio track.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <string>
#include <vector>

namespace phototest {

struct ImageMeta {
    int orientation = 0;  // 0: none
    bool gps = true;
    bool exif = true;
    bool iptc = true;
    bool xmp = true;
    QByteArray comment;  // JPEG comment / PNG text
    std::string make = "Quelvo";
    std::string model = "Tarn One";
};

// A gradient with a distinct corner, so orientation mistakes show.
QImage testPicture(int width = 64, int height = 48);
// The image's own bytes with the metadata written into them (JPEG, WebP, TIFF).
QByteArray withMetadata(QByteArray bytes, const ImageMeta& meta);
QByteArray jpegWithMetadata(const ImageMeta& meta);
QByteArray pngWithText(const QByteArray& key, const QByteArray& text);
// Frames of distinct colours, with a loop block and a comment.
QByteArray animatedGif(int frames);
QByteArray heicWithMetadata(int orientation, bool gps);
// Frame `index` of the animations and pages below: the test picture with a
// coloured bar of its own (half transparent on frame 1).
QImage framePicture(int index, int width, int height);
// An animated WebP as img2webp makes one (lossless frames, each lasting
// the duration given, looping `loops` times, 0 for ever), with the camera's
// Exif, an XMP packet naming the photographer and the colour profile given.
QByteArray animatedWebp(const std::vector<int>& durations, int loops, int width, int height,
                        const QByteArray& icc = {});
struct TiffPage {
    int width = 64, height = 48;
    bool grey = false, alpha = false;
    int orientation = 1;
    QByteArray iccProfile;
};
// A TIFF of these pages (LZW, 8 bits a sample), each naming the scanner's
// software and the artist.
QByteArray multiPageTiff(const std::vector<TiffPage>& pages);

struct MovieSpec {
    bool mp4 = false;
    bool audio = true;
    bool faststart = true;  // index before the samples, so a cut keeps it
    int frames = 12;
    int rotation = 90;  // 0: no display matrix
    bool metadata = true;
    bool coverArt = false;
    bool subtitle = false;
    // When given, every picture of the film is these bytes (a JPEG that
    // lies about itself), whatever the track's header says.
    QByteArray frameBytes;
};
QByteArray movie(const MovieSpec& spec);
// Byte offsets where samples start, in file order.
std::vector<std::pair<int64_t, int>> samplePositions(const QByteArray& movie);
// Rotation of the first video track, 0 when it has none.
double movieRotation(const QByteArray& movie);
// Number of video and audio tracks, and the container's metadata keys.
struct MovieFacts {
    int video = 0;
    int audio = 0;
    int other = 0;
    QStringList keys;
    QString muxer;
    int videoPackets = 0;
};
MovieFacts movieFacts(const QByteArray& movie);

bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);

}  // namespace phototest
