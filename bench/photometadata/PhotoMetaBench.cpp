// The metadata stripper against the plain copy of the same bytes: a strict
// remux of a large movie (default 500 MB) beside `cp`, and the per-image time
// of cleaning a 24-megapixel JPEG that carries Exif, GPS and XMP; first, the
// time and peak memory of cleaning a phone's 12-megapixel HEIC in place.
//
//   tw_bench_photometadata [--dir DIR] [--megabytes N] [--rounds N]
#include "features/photometadata/ImageMetadataStripper.h"
#include "platform/ProcessMemory.h"
#include "tests/common/RealPhotos.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QProcess>
#include <QRandomGenerator>

#include <exiv2/exiv2.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// Seconds as a double, so the callers multiply by 1000 for milliseconds. The steady clock keeps a
// change of the system time out of the figures.
double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Takes its list by value, so the sort leaves the caller's order alone. An even count gives the
// upper of the two middle values: of 1, 2, 3, 4 it returns 3. An empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// A movie of the given size: one video track of 1080p frames at 30 per second
// (opaque samples: a remux never decodes them), metadata in the header.
bool writeMovie(const QString& path, qint64 megabytes) {
    AVFormatContext* fmt = nullptr;
    if (avformat_alloc_output_context2(&fmt, nullptr, "mov", QFile::encodeName(path).constData()) < 0)
        return false;
    AVStream* vs = avformat_new_stream(fmt, nullptr);
    vs->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    vs->codecpar->codec_id = AV_CODEC_ID_MJPEG;
    vs->codecpar->width = 1920;
    vs->codecpar->height = 1080;
    vs->time_base = AVRational{1, 30};
    av_dict_set(&fmt->metadata, "location", "+48.8577+002.2950/", 0);
    av_dict_set(&fmt->metadata, "creation_time", "2023-07-14T18:05:09Z", 0);
    if (avio_open(&fmt->pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(fmt, nullptr) < 0)
        return false;
    // Half a MiB a frame makes two frames per megabyte asked for: 500 gives 1000 frames, about 33
    // seconds at 30 per second.
    const int frameBytes = 512 * 1024;
    QByteArray sample(frameBytes, '\0');
    QRandomGenerator rng(7);
    // fillRange counts 32-bit words, not bytes, hence the division by 4. The fixed seed gives the
    // same bytes on every run.
    rng.fillRange(reinterpret_cast<quint32*>(sample.data()), frameBytes / 4);
    const qint64 frames = megabytes * 1024 * 1024 / frameBytes;
    AVPacket* p = av_packet_alloc();
    for (qint64 i = 0; i < frames; ++i) {
        av_new_packet(p, frameBytes);
        std::memcpy(p->data, sample.constData(), frameBytes);
        // The frame number, wrapping after 255, makes neighbouring frames differ though they share
        // the rest of the sample.
        p->data[0] = static_cast<uint8_t>(i);
        p->pts = p->dts = i;
        p->duration = 1;
        p->flags |= AV_PKT_FLAG_KEY;
        p->stream_index = 0;
        // Writing the header may replace the time base asked for above, so timestamps counted in
        // 1/30 s are converted to the one the stream now has. With 1/15360, for instance, frame 1
        // moves to 512.
        av_packet_rescale_ts(p, AVRational{1, 30}, vs->time_base);
        av_write_frame(fmt, p);
        av_packet_unref(p);
    }
    av_packet_free(&p);
    // The trailer holds the index of the samples, without which the movie can't be read back. It
    // needs the output still open, and the output is closed before the context that points to it
    // is freed.
    const bool ok = av_write_trailer(fmt) == 0;
    avio_closep(&fmt->pb);
    avformat_free_context(fmt);
    return ok;
}

bool writeBigJpeg(const QString& path) {
    // 6000 by 4000 is the 24 megapixels reported. RGB32 keeps a pixel in four bytes, which lets a
    // scan line be written as QRgb values.
    QImage img(6000, 4000, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < img.width(); ++x)
            line[x] = qRgb((x * 7) & 255, (y * 3) & 255, (x ^ y) & 255);
    }
    QByteArray bytes;
    QBuffer b(&bytes);
    b.open(QIODevice::WriteOnly);
    // Encoded into memory rather than to the file, so that Exiv2 can add the metadata before
    // anything reaches the disk.
    QImageWriter(&b, "jpg").write(img);
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                           static_cast<long>(bytes.size()));
    image->readMetadata();
    Exiv2::ExifData exif;
    exif["Exif.Image.Orientation"] = uint16_t(6);
    exif["Exif.Image.Make"] = "Quelvo";
    // Degrees, minutes and seconds as fractions: 48 + 51/60 + 28.31/3600, about 48.858 degrees.
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 2831/100";
    image->setExifData(exif);
    Exiv2::XmpData xmp;
    xmp["Xmp.dc.creator"] = "Ada";
    image->setXmpData(xmp);
    image->writeMetadata();
    // writeMetadata changes the image's own memory stream, not `bytes`, so the finished JPEG is
    // read back from there, from its start.
    Exiv2::BasicIo& io = image->io();
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf buf = io.read(static_cast<long>(io.size()));
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(reinterpret_cast<const char*>(buf.pData_), buf.size_) == buf.size_;
}

// A phone's HEIC of 4032 by 3024 cleaned in place `rounds` times, while
// the process holds little else: prints the median time and the peak the
// process reached above what it held before the first clean. The photo is
// made by a child, so the encoder's memory is not the process's to reuse.
bool cleanPhoneHeic(const QString& dir, int rounds) {
    const QString heic = dir + QStringLiteral("/IMG_0001 12 MP.heic");
    if (!QFile::exists(heic)) {
        const pid_t child = ::fork();
        if (child == 0) {
            QFile out(heic);
            // _exit ends the child without running the exit handlers and destructors it inherited
            // from the parent. Its status is 0 when the photo was made and written in full, which
            // the parent checks below.
            const QByteArray phone = tw::test::phoneHeic(4032, 3024);
            ::_exit(!phone.isEmpty() && out.open(QIODevice::WriteOnly) && out.write(phone) == phone.size() ? 0 : 1);
        }
        int status = 0;
        if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return false;
    }
    const bool measured = platform::ProcessMemory::resetPeak();
    // The resident size taken here is the base of the peak: 60 MiB now and a high-water mark of
    // 100 MiB later print as 40. The mark covers all rounds together, not one clean.
    const qint64 before = platform::ProcessMemory::statusBytes("VmRSS:");
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const QString target = dir + QStringLiteral("/IMG_0001 clean.heic");
        QFile::remove(target);
        // QFile::copy refuses to overwrite, hence the removal before it. Cleaning changes the file
        // itself, so every round starts from a new copy, made before the clock starts.
        if (!QFile::copy(heic, target))
            return false;
        const auto t = Clock::now();
        if (photometa::ImageMetadataStripper::stripImageMetadataInPlace(QFile::encodeName(target)))
            return false;
        times.push_back(since(t));
        QFile::remove(target);
    }
    // A peak of -1 in the output means the high-water mark could not be reset, so no figure is
    // given.
    const double peak = measured ? double(platform::ProcessMemory::statusBytes("VmHWM:") - before) / (1024 * 1024) : -1;
    std::printf("heic   12 MP (%.0f KB) in place: %.0f ms, peak %.1f MiB above the process\n",
                double(QFileInfo(heic).size()) / 1e3, median(times) * 1000, peak);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QString dir = qEnvironmentVariable("TW_BENCH_DIR", QStringLiteral("/var/tmp/tw-bench-photometa"));
    qint64 megabytes = 500;
    int rounds = 3;
    const QStringList args = app.arguments();
    // Stopping one short of the end means a flag given last, with no value after it, is ignored
    // and its default stays.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--dir"))
            dir = args[++i];
        else if (args[i] == QLatin1String("--megabytes"))
            megabytes = args[++i].toLongLong();
        else if (args[i] == QLatin1String("--rounds"))
            rounds = args[++i].toInt();
    }
    QDir().mkpath(dir);
    // Runs before the movie and the large JPEG, whose memory would otherwise raise the base the
    // peak is measured from. At least five rounds are made, even when fewer are asked for.
    if (!cleanPhoneHeic(dir, std::max(rounds, 5))) {
        std::printf("[bench] cleaning the phone's HEIC failed\n");
        return 1;
    }
    // The size is part of the name, so another --megabytes writes its own movie and a repeated one
    // reuses the file.
    const QString source = dir + QStringLiteral("/movie-%1.mov").arg(megabytes);
    if (!QFile::exists(source)) {
        std::printf("[bench] writing %lld MB movie...\n", static_cast<long long>(megabytes));
        if (!writeMovie(source, megabytes))
            return 1;
    }
    const double size = static_cast<double>(QFileInfo(source).size()) / (1024 * 1024);
    std::vector<double> remux, copy;
    for (int r = 0; r < rounds; ++r) {
        const QString target = dir + QStringLiteral("/out.mov");
        auto t = Clock::now();
        if (photometa::ImageMetadataStripper::stripVideoMetadata(QFile::encodeName(source), QFile::encodeName(target),
                                                                 false)) {
            std::printf("[bench] remux failed\n");
            return 1;
        }
        remux.push_back(since(t));
        QFile::remove(target);
        t = Clock::now();
        QProcess::execute(QStringLiteral("cp"), {source, target});
        // Inside the timed span, so the copy's figure includes flushing to disk as well as
        // starting both programs.
        QProcess::execute(QStringLiteral("sync"), {target});
        copy.push_back(since(t));
        QFile::remove(target);
    }
    std::printf("remux  %.0f MB: %.2f s (%.0f MB/s)\n", size, median(remux), size / median(remux));
    std::printf("cp     %.0f MB: %.2f s (%.0f MB/s)\n", size, median(copy), size / median(copy));

    const QString jpeg = dir + QStringLiteral("/24mp.jpg");
    if (!QFile::exists(jpeg) && !writeBigJpeg(jpeg))
        return 1;
    std::vector<double> images;
    for (int r = 0; r < std::max(rounds, 5); ++r) {
        const QString target = dir + QStringLiteral("/24mp-clean.jpg");
        const auto t = Clock::now();
        if (photometa::ImageMetadataStripper::stripImageMetadata(QFile::encodeName(jpeg), QFile::encodeName(target)))
            return 1;
        images.push_back(since(t));
        QFile::remove(target);
    }
    std::printf("jpeg   24 MP: %.0f ms per image\n", median(images) * 1000);
    return 0;
}
