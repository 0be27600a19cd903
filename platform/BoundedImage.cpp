#include "platform/BoundedImage.h"

#include "platform/ConsoleLog.h"
#include "platform/DeepRows.h"
#include "platform/LazyLibrary.h"
#include "platform/LibtiffMessages.h"

#include <QBuffer>
#include <QColorSpace>
#include <QIODevice>
#include <QImageReader>
#include <QTransform>

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace platform {

namespace {

constexpr int kBudgetMiB = int(kDecodeBudgetBytes >> 20);

// The part Qt's reader decodes: the entry or page it stands at for an icon
// file or a TIFF (in file order, as Qt counts them), else the costliest one,
// as it is not known here which one Qt takes.
const ImagePart* partRead(const ImageFacts& facts, QImageReader& reader, qint64 scaledWidth, qint64 scaledHeight) {
    if (facts.parts.empty())
        return nullptr;
    if (facts.format == ImageFormat::ico || facts.format == ImageFormat::tiff) {
        const int at = reader.currentImageNumber();
        if (at >= 0 && std::size_t(at) < facts.parts.size())
            return &facts.parts[std::size_t(at)];
    }
    const ImagePart* costliest = &facts.parts.front();
    for (const ImagePart& p : facts.parts)
        if (readCost(facts, p, scaledWidth, scaledHeight) > readCost(facts, *costliest, scaledWidth, scaledHeight))
            costliest = &p;
    return costliest;
}

// All a read holds at its peak: the bytes, the read itself, and the copy an
// automatic turn of the picture makes.
qint64 costOf(const ImageFacts& facts, QImageReader& reader, QSize scaled, qint64 held) {
    const qint64 width = scaled.isValid() ? scaled.width() : 0, height = scaled.isValid() ? scaled.height() : 0;
    const ImagePart* part = partRead(facts, reader, width, height);
    if (!part) {
        // A format the headers were not read for: its reader's size, when
        // it tells one, else Qt's allocation limit alone.
        const QSize size = reader.size();
        if (!size.isValid())
            return held;
        return held + unknownFormatReadCost(size.width(), size.height(), width, height,
                                            reader.supportsOption(QImageIOHandler::ScaledSize));
    }
    qint64 cost = held + readCost(facts, *part, width, height);
    if (reader.autoTransform() && reader.transformation() != QImageIOHandler::TransformationNone)
        cost += width > 0 ? image_bounds::times(width * height, 4) : image_bounds::times(part->width * part->height, 4);
    return cost;
}

bool isGzip(const QByteArray& bytes) { return bytes.size() >= 2 && bytes[0] == '\x1f' && bytes[1] == '\x8b'; }

// The text of a gzip stream, or nothing when it does not inflate or its
// text passes `most` bytes.
std::optional<QByteArray> gunzip(const QByteArray& bytes, qint64 most) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    QByteArray out;
    int result = Z_OK;
    while (result == Z_OK) {
        const qsizetype had = out.size();
        if (had >= most) {
            result = Z_BUF_ERROR;
            break;
        }
        const qsizetype piece = std::min<qsizetype>(1 << 20, qsizetype(most) - had + 1);
        out.resize(had + piece);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + had);
        stream.avail_out = uInt(piece);
        result = inflate(&stream, Z_NO_FLUSH);
        out.resize(had + piece - qsizetype(stream.avail_out));
        if (result == Z_BUF_ERROR && stream.avail_in > 0)
            result = Z_OK;  // room ran out: more is asked for above
    }
    inflateEnd(&stream);
    if (result != Z_STREAM_END || out.size() > most)
        return std::nullopt;
    return out;
}

void libtiffToLog(const char* text) {
    if (twLibraries().isWarningEnabled())
        qCWarning(twLibraries).noquote() << "[libtiff]" << QString::fromUtf8(text);
}

// A picture turned as TIFF's Orientation (1 to 8) says it is shown.
QImage oriented(const QImage& image, int orientation) {
    switch (orientation) {
    case 2: return image.mirrored(true, false);
    case 3: return image.mirrored(true, true);
    case 4: return image.mirrored(false, true);
    case 5: return image.mirrored(false, true).transformed(QTransform().rotate(90));
    case 6: return image.transformed(QTransform().rotate(90));
    case 7: return image.mirrored(true, false).transformed(QTransform().rotate(90));
    case 8: return image.transformed(QTransform().rotate(270));
    default: return image;
    }
}

}  // namespace

QImage readDeepImage(const QByteArray& bytes, QSize size, bool autoTransform) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.constData());
    if (!(bytes.startsWith("\x89PNG") || libraryAvailable("libtiff.so")))
        return {};
    routeLibtiffMessages();
    QImage out;
    int channels = 3, orientation = 1, width = 0, height = 0, row = 0, outRow = 0;
    // Each pixel of the picture made is the mean of the box of pixels it
    // stands for: columns and rows map down by their place.
    std::vector<int> column;                 // source column -> its pixel
    std::vector<std::uint32_t> columnCount;  // pixels in each column's box
    std::vector<std::uint64_t> sums;         // of the rows summed so far, by pixel and channel
    int rowsSummed = 0;
    auto flush = [&] {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(outRow));
        for (int x = 0; x < out.width(); ++x) {
            const std::uint64_t n = std::uint64_t(columnCount[std::size_t(x)]) * std::uint64_t(rowsSummed);
            const std::uint64_t* p = sums.data() + std::size_t(x) * 4;
            if (n == 0)
                continue;
            line[x] = qRgba(int(p[0] / n), int(p[1] / n), int(p[2] / n), channels == 4 ? int(p[3] / n) : 255);
        }
        std::fill(sums.begin(), sums.end(), 0);
        rowsSummed = 0;
        ++outRow;
    };
    const DeepRowsOutcome outcome = readDeepRows(
        data, std::size_t(bytes.size()),
        [&](const DeepRowsPicture& picture) {
            channels = picture.channels;
            orientation = picture.orientation;
            width = picture.width;
            height = picture.height;
            const QSize made = size.isValid() ? size.boundedTo(QSize(width, height)).expandedTo(QSize(1, 1))
                                              : QSize(width, height);
            out = QImage(made, channels == 4 ? QImage::Format_ARGB32 : QImage::Format_RGB32);
            if (out.isNull())
                return false;
            if (!picture.iccProfile.empty())
                out.setColorSpace(QColorSpace::fromIccProfile(
                    QByteArray(reinterpret_cast<const char*>(picture.iccProfile.data()), qsizetype(picture.iccProfile.size()))));
            column.resize(std::size_t(width));
            columnCount.assign(std::size_t(made.width()), 0);
            for (int x = 0; x < width; ++x) {
                column[std::size_t(x)] = int(qint64(x) * made.width() / width);
                ++columnCount[std::size_t(column[std::size_t(x)])];
            }
            sums.assign(std::size_t(made.width()) * 4, 0);
            return true;
        },
        [&](const std::uint8_t* samples) {
            for (int x = 0; x < width; ++x, samples += channels) {
                std::uint64_t* p = sums.data() + std::size_t(column[std::size_t(x)]) * 4;
                p[0] += samples[0];
                p[1] += samples[1];
                p[2] += samples[2];
                if (channels == 4)
                    p[3] += samples[3];
            }
            ++rowsSummed;
            ++row;
            // The last source row of this picture row?
            if (row == height || int(qint64(row) * out.height() / height) != outRow)
                flush();
            return true;
        });
    if (outcome != DeepRowsOutcome::done || outRow != out.height())
        return {};
    return autoTransform ? oriented(out, orientation) : out;
}

QString describe(ImageRefusal refusal) {
    switch (refusal) {
    case ImageRefusal::none: return {};
    case ImageRefusal::tooMuchMemory: return QStringLiteral("Too large to decode safely.");
    case ImageRefusal::tooManyScans: return QStringLiteral("Too many scans to decode safely.");
    }
    return {};
}

DocumentCheck checkDocument(const QByteArray& bytes) {
    DocumentCheck check;
    if (isGzip(bytes)) {
        std::optional<QByteArray> text = gunzip(bytes, kMaxSvgBytes / 3);
        if (!text) {
            check.refusal = ImageRefusal::tooMuchMemory;
            return check;
        }
        check.text = std::move(*text);
    }
    const QByteArray& judged = check.text.isNull() ? bytes : check.text;
    const auto* data = reinterpret_cast<const std::uint8_t*>(judged.constData());
    check.refusal = svgRefusal(data, std::size_t(judged.size()));
    check.namesOtherFiles = check.refusal == ImageRefusal::none && svgNamesOtherFiles(data, std::size_t(judged.size()));
    return check;
}

ImageFacts imageFacts(const QByteArray& bytes) {
    return platform::imageFacts(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
}

ImageRefusal imageRefusal(const QByteArray& bytes) { return imageFacts(bytes).refusal; }

QSize scaledToFit(QSize image, QSize box) {
    if (!image.isValid() || image.isEmpty() || box.isEmpty()
        || (image.width() <= box.width() && image.height() <= box.height()))
        return {};
    return image.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

void routeLibtiffMessages() { platform::routeLibtiffMessages(libtiffToLog); }

BoundedImageRead readBoundedImage(const QByteArray& bytes, const PrepareImageReader& prepare) {
    const ImageFacts facts = imageFacts(bytes);
    if (facts.refusal != ImageRefusal::none)
        return {QImage(), facts.refusal};
    if (facts.format == ImageFormat::mng)
        return {};  // not read at all (see ImageFormat)
    // What a decoder holds beside the picture whatever size is asked (a
    // progressive JPEG's coefficients, the segments Qt's JPEG reader keeps
    // as it reads the headers) is judged before anything reads them.
    if (!facts.parts.empty()) {
        std::int64_t least = facts.parts.front().decoderBytes;
        for (const ImagePart& p : facts.parts)
            least = std::min(least, p.decoderBytes);
        if (bytes.size() + least > kDecodeBudgetBytes)
            return {QImage(), ImageRefusal::tooMuchMemory};
    }
    // A document only Qt's SVG reader knows (compressed or not) is judged by
    // its text, and the text judged is what Qt reads.
    QByteArray text;
    if (facts.format == ImageFormat::unknown) {
        DocumentCheck check = checkDocument(bytes);
        if (check.refusal != ImageRefusal::none)
            return {QImage(), check.refusal};
        if (check.namesOtherFiles)
            return {};  // what it draws is not all in it: not read
        text = std::move(check.text);
    }
    QBuffer buffer;
    buffer.setData(text.isNull() ? bytes : text);
    if (!buffer.open(QIODevice::ReadOnly))
        return {};
    // The format the headers were read as is the one decoded: Qt's guess
    // from the content could take another reader.
    QImageReader reader(&buffer, formatName(facts.format));
    reader.setDecideFormatFromContent(true);
    reader.setAllocationLimit(kBudgetMiB);
    // Before anything reads the TIFF's directories (prepare may ask its size).
    if (facts.format == ImageFormat::tiff && reader.canRead())
        routeLibtiffMessages();
    if (prepare)
        prepare(reader);
    if (reader.allocationLimit() <= 0 || reader.allocationLimit() > kBudgetMiB)
        reader.setAllocationLimit(kBudgetMiB);
    qint64 cost = costOf(facts, reader, reader.scaledSize(), bytes.size());
    if (cost > kDecodeBudgetBytes && facts.format == ImageFormat::jpeg && !reader.scaledSize().isValid()) {
        // Read whole, the picture would not fit beside the coefficients:
        // the largest eighth of it that does.
        const qint64 width = facts.parts.front().width, height = facts.parts.front().height;
        for (int eighths = 7; eighths >= 1 && cost > kDecodeBudgetBytes; --eighths) {
            const QSize smaller(int((width * eighths + 7) / 8), int((height * eighths + 7) / 8));
            cost = costOf(facts, reader, smaller, bytes.size());
            if (cost <= kDecodeBudgetBytes)
                reader.setScaledSize(smaller);
        }
    }
    // A deep picture is read a row at a time, at the size asked, or
    // without one at the largest half of its size that fits (see ImagePart).
    const ImagePart* part = partRead(facts, reader, 0, 0);
    // Only a TIFF's first page is read by rows; Qt would make a later deep
    // one 64-bit whole, which its facts do not count.
    if (part && part->rows && reader.currentImageNumber() > 0)
        return {QImage(), ImageRefusal::tooMuchMemory};
    if (part && part->rows) {
        QSize size = reader.scaledSize();
        const bool asked = size.isValid();
        if (!asked)
            size = QSize(int(part->width), int(part->height));
        cost = costOf(facts, reader, size, bytes.size());
        while (!asked && cost > kDecodeBudgetBytes && size.width() > 1 && size.height() > 1) {
            size = QSize((size.width() + 1) / 2, (size.height() + 1) / 2);
            cost = costOf(facts, reader, size, bytes.size());
        }
        if (cost > kDecodeBudgetBytes)
            return {QImage(), ImageRefusal::tooMuchMemory};
        const bool turned = reader.autoTransform() && reader.transformation() != QImageIOHandler::TransformationNone;
        return {readDeepImage(bytes, size, turned), ImageRefusal::none};
    }
    if (cost > kDecodeBudgetBytes)
        return {QImage(), ImageRefusal::tooMuchMemory};
    BoundedImageRead out;
    out.image = reader.read();
    return out;
}

BoundedImageRead readBoundedImage(QIODevice& device, const PrepareImageReader& prepare) {
    // Read whole, so what was checked is what is decoded. Bytes past the
    // budget could not be decoded within it anyway.
    if (!device.isSequential() && device.size() - device.pos() > kDecodeBudgetBytes)
        return {QImage(), ImageRefusal::tooMuchMemory};
    QByteArray bytes;
    if (!device.isSequential())
        bytes.reserve(qsizetype(device.size() - device.pos()));
    while (bytes.size() <= kDecodeBudgetBytes) {
        const QByteArray piece = device.read(1 << 20);
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (bytes.size() > kDecodeBudgetBytes)
        return {QImage(), ImageRefusal::tooMuchMemory};
    return readBoundedImage(bytes, prepare);
}

}  // namespace platform
