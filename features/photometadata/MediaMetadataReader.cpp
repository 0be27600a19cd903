/*
 * Gathers place, date, device, software, author and descriptive texts from pictures and films,
 * given as files, bytes or photo library assets. Picture bytes are decoded by exiv2, with libheif
 * as a second way to the Exif block, into a map of grouped properties, from which separate
 * functions pick the coordinate, date and author. Films are opened through MediaInput, and their
 * container tags are searched in order of preference. For library assets the library's own date
 * and place come first, and the file supplies other details. Values that are missing or malformed
 * are passed over, so one bad tag need not spoil the others.
 */
#include "features/photometadata/MediaMetadataReader.h"

#include "features/photometadata/ContainerCleaning.h"
#include "features/photometadata/MediaIo.h"
#include "platform/HeifBounds.h"
#include "platform/LazyLibrary.h"
#include "platform/PhotoLibrary.h"
#include "platform/SafeFile.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>
#include <QTimeZone>

#include <exiv2/exiv2.hpp>
#include <libheif/heif.h>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <span>

#include <sys/stat.h>
#include <unistd.h>

namespace photometa {

using platform::GeoCoordinate;

namespace {

// Metadata lives at the start of most images, but a TIFF may keep it
// anywhere; a larger file is still read whole, up to this.
constexpr qint64 kImageCap = 512LL * 1024 * 1024;

// Both settings are global to exiv2. BMFF support has to be on before an image is opened, or
// HEIF-like files would not be recognised.
struct ExivInit {
    ExivInit() {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::enableBMFF(true);
    }
};

// A function-local static is constructed once, even when several threads arrive together.
void initExiv() { static ExivInit once; }

// 48/1, 30/1, 36/1 gives 48 + 30/60 + 36/3600 = 48.51. Fewer than three parts are accepted, and
// the sign is left to the reference tags.
double rationalDegrees(const Exiv2::Value& v) {
    // Degrees, minutes and seconds as up to three rationals.
    double out = 0;
    double scale = 1;
    for (long i = 0; i < v.count() && i < 3; ++i) {
        const Exiv2::Rational r = v.toRational(i);
        // A zero denominator spoils the whole value: the NaN is filtered out by imageProperties,
        // so no coordinate is built from the remaining parts.
        if (r.second == 0)
            return std::nan("");
        out += static_cast<double>(r.first) / r.second / scale;
        scale *= 60;
    }
    return out;
}

QString exifText(const Exiv2::Exifdatum& d) {
    // Exif ASCII values may carry their terminating NULs.
    QString s = QString::fromStdString(d.toString());
    while (s.endsWith(QChar(0)))
        s.chop(1);
    return s;
}

// Needs a full date, time and zone, so a text without a zone gives nothing. The zone may be
// written +02:00 or +0200.
std::optional<QDateTime> parseIsoInternet(const QString& text) {
    static const QRegularExpression re(QStringLiteral(
        R"(^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2}):(\d{2})(?:\.(\d+))?(Z|[+-]\d{2}:?\d{2})$)"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    int ms = 0;
    // The fraction may have any number of digits: ".5" is 500 ms and ".25" is 250 ms.
    if (!m.captured(7).isEmpty())
        ms = static_cast<int>(QStringLiteral("0.%1").arg(m.captured(7)).toDouble() * 1000);
    // A long run of nines can round up to 1000 ms, which QTime would refuse, hence the cap at 999.
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), std::min(ms, 999));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QString zone = m.captured(8);
    int offset = 0;
    if (zone != QLatin1String("Z")) {
        QString digits = zone.mid(1);
        digits.remove(QLatin1Char(':'));
        // For "-05:30" the digits are "0530", so the offset is (5 * 3600 + 30 * 60) * -1 = -19800
        // seconds.
        offset = (digits.left(2).toInt() * 3600 + digits.mid(2).toInt() * 60) * (zone.startsWith('-') ? -1 : 1);
    }
    const QDateTime out(date, time, QTimeZone(offset));
    // An offset too large for QTimeZone makes the date invalid and is dropped here.
    return out.isValid() ? std::optional(out) : std::nullopt;
}

// The form Exif uses, with colons in the date: "2024:05:01 10:20:30", or "2024:05:01 10:20:30.123"
// with milliseconds. Each pattern refuses the other's form.
std::optional<QDateTime> parseFixed(const QString& text, bool withMillis) {
    static const QRegularExpression plain(QStringLiteral(R"(^(\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2}):(\d{2})$)"));
    static const QRegularExpression millis(
        QStringLiteral(R"(^(\d{4}):(\d{2}):(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3})$)"));
    const auto m = (withMillis ? millis : plain).match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(),
                     withMillis ? m.captured(7).toInt() : 0);
    // The pattern checks digits alone, so an unset date such as "0000:00:00 00:00:00" gets this
    // far and is refused here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The text names no zone, so the time is taken as local to this device.
    const QDateTime out(date, time, Qt::LocalTime);
    return out.isValid() ? std::optional(out) : std::nullopt;
}

// A number in the C locale, the whole text, an optional leading sign.
std::optional<double> parseDecimal(const QString& text) {
    // Takes "12", "12." and ".5", but not "1e3", "nan" or an empty text, some of which the
    // conversion alone would accept.
    static const QRegularExpression re(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)$)"));
    if (!re.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = QLocale::c().toDouble(text.startsWith('+') ? text.mid(1) : text, &ok);
    return ok ? std::optional(v) : std::nullopt;
}

// The Exif block of a HEIF file's primary image, as libheif finds it: a
// four-byte offset to the TIFF header, then the block.
std::optional<Exiv2::ExifData> heifExif(const QByteArray& bytes) {
    if (!platform::libraryAvailable("libheif.so"))
        return std::nullopt;
    // The type check gets at most the first 64 bytes. A "maybe" is let through because the full
    // read below settles it.
    const heif_filetype_result kind = heif_check_filetype(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                          static_cast<int>(std::min<qsizetype>(bytes.size(), 64)));
    if (kind != heif_filetype_yes_supported && kind != heif_filetype_maybe)
        return std::nullopt;
    // libheif gathers every item's bytes as it reads the file: one whose
    // items name its bytes again and again is not read.
    const platform::HeifCodedFacts facts =
        platform::heifCodedFacts(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
    if (!facts.readable || facts.namesMoreThan(std::size_t(bytes.size())))
        return std::nullopt;
    heif_context* ctx = heif_context_alloc();
    std::optional<Exiv2::ExifData> out;
    heif_image_handle* handle = nullptr;
    // Each step runs if the one before succeeded, so `handle` is valid inside the block. libheif
    // reads `bytes` in place, and the context is freed before the caller's bytes can go away.
    if (ctx &&
        heif_context_read_from_memory_without_copy(ctx, bytes.constData(), static_cast<size_t>(bytes.size()), nullptr)
                .code == heif_error_Ok &&
        heif_context_get_primary_image_handle(ctx, &handle).code == heif_error_Ok) {
        heif_item_id id = 0;
        // Room for one ID is offered, so further Exif blocks would not be looked at.
        if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) == 1) {
            const size_t size = heif_image_handle_get_metadata_size(handle, id);
            std::vector<uint8_t> block(size);
            if (size > 4 && heif_image_handle_get_metadata(handle, id, block.data()).code == heif_error_Ok) {
                // The offset is big-endian and counts from after its own four bytes. 00 00 00 06
                // skips a six-byte prefix, so the TIFF header is at byte 10 of the block.
                const uint32_t offset = (uint32_t(block[0]) << 24) | (uint32_t(block[1]) << 16) |
                                        (uint32_t(block[2]) << 8) | uint32_t(block[3]);
                // `size` is known to exceed 4, so the subtraction cannot wrap, and at least one
                // byte is left to decode.
                if (offset < size - 4) {
                    Exiv2::ExifData exif;
                    // exiv2 throws on a malformed block. Catching it here lets the handle and
                    // context below still be released.
                    try {
                        Exiv2::ExifParser::decode(exif, block.data() + 4 + offset, static_cast<uint32_t>(size - 4 - offset));
                        out = exif;
                    } catch (const std::exception&) {
                    }
                }
            }
        }
        heif_image_handle_release(handle);
    }
    heif_context_free(ctx);
    return out;
}

std::vector<std::pair<QString, QString>> containerMetadata(AVFormatContext* format) {
    std::vector<std::pair<QString, QString>> out;
    const AVDictionaryEntry* e = nullptr;
    // An empty key with the ignore-suffix flag matches every entry, and passing the last one back
    // moves on to the next.
    while ((e = av_dict_get(format->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
        out.emplace_back(QString::fromUtf8(e->key), QString::fromUtf8(e->value));
    return out;
}

std::optional<int64_t> localFileSize(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    // The space taken on disk comes first, as st_blocks counts units of 512 bytes: a 100-byte file
    // in 8 blocks reports 4096. The file's length is used when no blocks are allocated.
    return static_cast<int64_t>(st.st_blocks) * 512 > 0 ? static_cast<int64_t>(st.st_blocks) * 512
                                                         : static_cast<int64_t>(st.st_size);
}

}  // namespace

std::optional<QString> MediaMetadataReader::trimmedNonEmpty(const QString& text) {
    const QString t = text.trimmed();
    return t.isEmpty() ? std::nullopt : std::optional(t);
}

// An empty map means the picture was read but held none of these tags, while nothing means it
// could not be read.
std::optional<QVariantMap> MediaMetadataReader::imageProperties(const QByteArray& bytes) {
    if (bytes.isEmpty() || !platform::libraryAvailable("libexiv2.so"))
        return std::nullopt;
    initExiv();
    try {
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(bytes.constData()),
                                               static_cast<long>(bytes.size()));
        if (!image.get())
            return std::nullopt;
        image->readMetadata();
        QVariantMap props;
        QVariantMap gps, tiff, exif, iptc;
        Exiv2::ExifData heifData;
        // libheif is asked when exiv2 found no Exif at all; IPTC and XMP still come from exiv2's
        // image.
        if (image->exifData().empty())
            if (auto fromHeif = heifExif(bytes))
                heifData = *fromHeif;
        // Refers to one of two objects that both live until the end of this block, as do the
        // pointers exifKey returns into it.
        const Exiv2::ExifData& ed = heifData.empty() ? image->exifData() : heifData;
        auto exifKey = [&](const char* key) -> const Exiv2::Exifdatum* {
            const auto it = ed.findKey(Exiv2::ExifKey(key));
            return it == ed.end() ? nullptr : &*it;
        };
        if (const auto* d = exifKey("Exif.Image.Orientation"); d && d->count() > 0) {
            props.insert(QStringLiteral("Orientation"), static_cast<int>(d->toLong()));
            tiff.insert(QStringLiteral("Orientation"), static_cast<int>(d->toLong()));
        }
        for (auto [key, name] : {std::pair{"Exif.GPSInfo.GPSLatitude", "Latitude"},
                                 std::pair{"Exif.GPSInfo.GPSLongitude", "Longitude"}})
            if (const auto* d = exifKey(key); d && d->count() > 0) {
                const double v = rationalDegrees(d->value());
                // Stored as plain magnitudes; gpsCoordinate applies the hemisphere from the
                // reference tags inserted next.
                if (std::isfinite(v))
                    gps.insert(QLatin1String(name), v);
            }
        for (auto [key, name] : {std::pair{"Exif.GPSInfo.GPSLatitudeRef", "LatitudeRef"},
                                 std::pair{"Exif.GPSInfo.GPSLongitudeRef", "LongitudeRef"}})
            if (const auto* d = exifKey(key))
                gps.insert(QLatin1String(name), exifText(*d));
        for (auto [key, name] : {std::pair{"Exif.Image.Make", "Make"}, std::pair{"Exif.Image.Model", "Model"},
                                 std::pair{"Exif.Image.Software", "Software"},
                                 std::pair{"Exif.Image.DateTime", "DateTime"}})
            if (const auto* d = exifKey(key))
                tiff.insert(QLatin1String(name), exifText(*d));
        // A scan's page name and the path of the picture it stands for, and
        // where a GeoTIFF lies: tags of the first page, found by number
        // (exiv2 names not all of them).
        QStringList geo;
        for (const Exiv2::Exifdatum& d : ed) {
            // Other directories may use the same tag numbers, so the group is checked before the
            // number.
            if (d.groupName() != "Image")
                continue;
            switch (d.tag()) {
            case 285: tiff.insert(QStringLiteral("PageName"), exifText(d)); break;
            case 32781: tiff.insert(QStringLiteral("ImageID"), exifText(d)); break;
            case 33922: {
                // A tie point (pixel, then place) in a geographic model is
                // the longitude and latitude themselves.
                bool okX = false, okY = false;
                // A tie point is six numbers, and the fourth and fifth are the place. 0 0 0 13.4
                // 52.5 0 gives latitude 52.5 N and longitude 13.4 E. Further tie points are not
                // read.
                const double x = d.count() >= 6 ? QString::fromStdString(d.toString(3)).toDouble(&okX) : 0;
                const double y = d.count() >= 6 ? QString::fromStdString(d.toString(4)).toDouble(&okY) : 0;
                // Map coordinates in metres, such as x = 500000, fall outside these ranges and are
                // not taken for degrees.
                if (okX && okY && std::fabs(y) <= 90 && std::fabs(x) <= 180) {
                    // Replaces any Exif position inserted above. All four entries are written
                    // together, so a magnitude cannot end up with another position's hemisphere.
                    gps.insert(QStringLiteral("Latitude"), std::fabs(y));
                    gps.insert(QStringLiteral("LatitudeRef"), y < 0 ? QStringLiteral("S") : QStringLiteral("N"));
                    gps.insert(QStringLiteral("Longitude"), std::fabs(x));
                    gps.insert(QStringLiteral("LongitudeRef"), x < 0 ? QStringLiteral("W") : QStringLiteral("E"));
                }
                geo << QString::number(d.tag());
                break;
            }
            case 33550: case 33918: case 33919: case 33920: case 34264: case 34735: case 34736: case 34737:
            case 42112: case 42113:
                // The number alone is collected: readImageBytes reports that such tags are
                // present, not what they hold.
                geo << QString::number(d.tag());
                break;
            default: break;
            }
        }
        if (!geo.isEmpty())
            tiff.insert(QStringLiteral("GeoTIFF"), geo);
        for (auto [key, name] : {std::pair{"Exif.Photo.DateTimeOriginal", "DateTimeOriginal"},
                                 std::pair{"Exif.Photo.DateTimeDigitized", "DateTimeDigitized"}})
            if (const auto* d = exifKey(key))
                exif.insert(QLatin1String(name), exifText(*d));

        // IPTC fields may repeat: one is a string, several a list.
        const Exiv2::IptcData& id = image->iptcData();
        // The names on the right are the keys iptcAuthor looks up, so the two lists must change
        // together.
        for (auto [key, name] : {std::pair{"Iptc.Application2.Byline", "By-line"},
                                 std::pair{"Iptc.Application2.Writer", "Writer/Editor"},
                                 std::pair{"Iptc.Application2.Credit", "Credit"},
                                 std::pair{"Iptc.Application2.Copyright", "CopyrightNotice"},
                                 std::pair{"Iptc.Application2.Source", "Source"}}) {
            QStringList values;
            // All entries are walked because a lookup by key would give the first one alone.
            for (const auto& d : id)
                if (d.key() == key)
                    values << QString::fromStdString(d.toString());
            if (values.size() == 1)
                iptc.insert(QLatin1String(name), values.front());
            else if (values.size() > 1)
                iptc.insert(QLatin1String(name), values);
        }
        const Exiv2::XmpData& xd = image->xmpData();
        const auto creator = xd.findKey(Exiv2::XmpKey("Xmp.dc.creator"));
        if (creator != xd.end()) {
            QStringList values;
            for (long i = 0; i < creator->count(); ++i)
                values << QString::fromStdString(creator->toString(i));
            // Kept as a list even for a single creator, and filed with the IPTC fields so that
            // iptcAuthor finds it in the same map.
            iptc.insert(QStringLiteral("Creator"), values);
        }
        // Groups without entries are left out, so a reader can tell from the value's type whether
        // the group exists.
        if (!gps.isEmpty())
            props.insert(QStringLiteral("{GPS}"), gps);
        if (!tiff.isEmpty())
            props.insert(QStringLiteral("{TIFF}"), tiff);
        if (!exif.isEmpty())
            props.insert(QStringLiteral("{Exif}"), exif);
        if (!iptc.isEmpty())
            props.insert(QStringLiteral("{IPTC}"), iptc);
        return props;
    } catch (const std::exception&) {
        // An exception also discards the groups gathered before it, so the caller gets a complete
        // map or nothing.
        return std::nullopt;
    }
}

std::optional<MediaMetadataReader::Result> MediaMetadataReader::readImageFile(const QByteArray& path) {
    const auto bytes = platform::SafeFile::read(path, kImageCap);
    if (!bytes)
        return std::nullopt;
    return readImageBytes(*bytes);
}

// Nothing when the properties cannot be read; in that case an embedded film is not searched for
// either.
std::optional<MediaMetadataReader::Result> MediaMetadataReader::readImageBytes(const QByteArray& bytes) {
    const auto props = imageProperties(bytes);
    if (!props)
        return std::nullopt;
    Result r;
    // A missing group gives an invalid QVariant, whose type is not a map, so this covers absent
    // and unexpected values alike.
    if (props->value(QStringLiteral("{GPS}")).typeId() == QMetaType::QVariantMap)
        r.coord = gpsCoordinate(props->value(QStringLiteral("{GPS}")).toMap());
    if (props->value(QStringLiteral("{TIFF}")).typeId() == QMetaType::QVariantMap) {
        const QVariantMap tiff = props->value(QStringLiteral("{TIFF}")).toMap();
        auto text = [&](const char* key) -> std::optional<QString> {
            const QVariant v = tiff.value(QLatin1String(key));
            // Values of another type, and texts that are blank, count as absent.
            return v.typeId() == QMetaType::QString ? trimmedNonEmpty(v.toString()) : std::nullopt;
        };
        const auto make = text("Make");
        const auto model = text("Model");
        QStringList parts;
        if (make)
            parts << *make;
        if (model)
            parts << *model;
        // With the model alone there is no leading space, and with neither part the empty text
        // becomes nothing.
        r.device = trimmedNonEmpty(parts.join(QLatin1Char(' ')));
        r.software = text("Software");
        QStringList texts;
        if (const auto page = text("PageName"))
            texts << QStringLiteral("Page name: ") + *page;
        if (const auto id = text("ImageID"))
            texts << QStringLiteral("Image ID: ") + *id;
        if (tiff.contains(QStringLiteral("GeoTIFF")))
            texts << QStringLiteral("GeoTIFF position");
        if (!texts.isEmpty())
            r.texts = texts.join(QStringLiteral(" \u00B7 "));
    }
    r.date = imageCaptureDate(*props);
    r.author = iptcAuthor(*props);
    // A motion photo's film keeps a place, a time and a title of its own.
    if (const auto film = detail::motionPhotoFilm(bytes)) {
        // The pair is used as offset and length, so the film is cut out of the picture's bytes and
        // read from memory.
        MemoryMediaSource source(bytes.mid(film->first, film->second));
        const Result video = readVideoSource(source);
        // The picture's own date and place win; the film's fill the gaps.
        if (!r.date)
            r.date = video.date;
        if (!r.coord)
            r.coord = video.coord;
        // Texts are joined rather than replaced: "Page name: A" and the film's "Title: B" are
        // shown side by side with a dot between them.
        if (video.texts)
            r.texts = r.texts ? *r.texts + QStringLiteral(" \u00B7 ") + *video.texts : video.texts;
    }
    return r;
}

std::optional<GeoCoordinate> MediaMetadataReader::gpsCoordinate(const QVariantMap& gps) {
    auto number = [&](const char* key) -> std::optional<double> {
        const QVariant v = gps.value(QLatin1String(key));
        const int t = v.typeId();
        // The type is tested first because QVariant would also turn a text into a number.
        if (t != QMetaType::Double && t != QMetaType::Int && t != QMetaType::LongLong && t != QMetaType::Float)
            return std::nullopt;
        return v.toDouble();
    };
    auto lat = number("Latitude");
    auto lon = number("Longitude");
    if (!lat || !lon)
        return std::nullopt;
    const QVariant latRef = gps.value(QStringLiteral("LatitudeRef"));
    const QVariant lonRef = gps.value(QStringLiteral("LongitudeRef"));
    // Taking the magnitude first keeps a value that is already negative from flipping north: 33.9
    // and -33.9 with "S" both become -33.9. Any other reference leaves the sign as it is.
    if (latRef.typeId() == QMetaType::QString && latRef.toString().toUpper() == QLatin1String("S"))
        *lat = -std::fabs(*lat);
    if (lonRef.typeId() == QMetaType::QString && lonRef.toString().toUpper() == QLatin1String("W"))
        *lon = -std::fabs(*lon);
    const GeoCoordinate c{*lat, *lon};
    return c.isValid() ? std::optional(c) : std::nullopt;
}

std::optional<QDateTime> MediaMetadataReader::imageCaptureDate(const QVariantMap& properties) {
    auto fromGroup = [&](const char* group, std::initializer_list<const char*> keys) -> std::optional<QDateTime> {
        const QVariant g = properties.value(QLatin1String(group));
        if (g.typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        const QVariantMap map = g.toMap();
        // A text that does not parse is passed over, so a malformed DateTimeOriginal still lets
        // DateTimeDigitized answer.
        for (const char* key : keys) {
            const QVariant v = map.value(QLatin1String(key));
            if (v.typeId() == QMetaType::QString)
                if (auto d = parseImageDateString(v.toString()))
                    return d;
        }
        return std::nullopt;
    };
    // The moments of capture and digitizing come before the TIFF DateTime, which programs may
    // rewrite when the file is changed.
    if (auto d = fromGroup("{Exif}", {"DateTimeOriginal", "DateTimeDigitized"}))
        return d;
    return fromGroup("{TIFF}", {"DateTime"});
}

std::optional<QString> MediaMetadataReader::iptcAuthor(const QVariantMap& properties) {
    const QVariant g = properties.value(QStringLiteral("{IPTC}"));
    if (g.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap iptc = g.toMap();
    // The order is the preference: the first key with a usable text wins, and names from different
    // keys are not combined.
    for (const char* key : {"By-line", "Writer/Editor", "Credit", "CopyrightNotice", "Source", "Creator", "creator"}) {
        const QVariant v = iptc.value(QLatin1String(key));
        if (v.typeId() == QMetaType::QString) {
            if (auto t = trimmedNonEmpty(v.toString()))
                return t;
        } else if (v.typeId() == QMetaType::QStringList || v.typeId() == QMetaType::QVariantList) {
            QStringList kept;
            bool allStrings = true;
            // One entry that is not a text rejects the whole list and the search goes on to the
            // next key. Blank entries are merely left out, so "A", " ", "B" becomes "A, B".
            for (const QVariant& e : v.toList()) {
                if (e.typeId() != QMetaType::QString) {
                    allStrings = false;
                    break;
                }
                if (auto t = trimmedNonEmpty(e.toString()))
                    kept << *t;
            }
            if (allStrings)
                if (auto t = trimmedNonEmpty(kept.join(QStringLiteral(", "))))
                    return t;
        }
    }
    return std::nullopt;
}

std::optional<QDateTime> MediaMetadataReader::parseImageDateString(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // A text with a T that is not a full ISO date still falls through to the two Exif forms.
    if (t.contains(QLatin1Char('T')))
        if (auto d = parseIsoInternet(t))
            return d;
    if (auto d = parseFixed(t, false))
        return d;
    return parseFixed(t, true);
}

std::optional<QDateTime> MediaMetadataReader::parseVideoDateString(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty())
        return std::nullopt;
    // A zone in the text fixes the moment exactly; the fallback form carries none and is read as
    // local time.
    if (auto d = parseIsoInternet(t))
        return d;
    return parseFixed(t, false);
}

// Splits the text at its signs. "+48.8577+002.295+035/" loses its slash, then splits at positions
// 8 and 16 into latitude 48.8577 and longitude 2.295; the altitude is ignored.
std::optional<GeoCoordinate> MediaMetadataReader::parseISO6709(const QString& text) {
    QString t = text;
    while (t.startsWith(QLatin1Char('/')))
        t.remove(0, 1);
    while (t.endsWith(QLatin1Char('/')))
        t.chop(1);
    t = t.trimmed();
    if (t.size() < 2)
        return std::nullopt;
    auto isSign = [](QChar c) { return c == QLatin1Char('+') || c == QLatin1Char('-'); };
    qsizetype first = -1;
    // Starts at 1 to step over the latitude's own sign, so the sign found here begins the
    // longitude.
    for (qsizetype i = 1; i < t.size(); ++i)
        if (isSign(t[i])) {
            first = i;
            break;
        }
    if (first < 0)
        return std::nullopt;
    // Without a third sign the longitude runs to the end of the text.
    qsizetype second = t.size();
    for (qsizetype i = first + 1; i < t.size(); ++i)
        if (isSign(t[i])) {
            second = i;
            break;
        }
    // parseDecimal must match each piece entirely, so stray letters inside a number make the whole
    // location fail.
    const auto lat = parseDecimal(t.left(first));
    const auto lon = parseDecimal(t.mid(first, second - first));
    if (!lat || !lon)
        return std::nullopt;
    const GeoCoordinate c{*lat, *lon};
    return c.isValid() ? std::optional(c) : std::nullopt;
}

std::optional<QDateTime> MediaMetadataReader::videoCreationDate(const std::vector<std::pair<QString, QString>>& metadata) {
    // The common key first (QuickTime's creation date), then any key that
    // names a creation time (the movie header's, for one).
    for (const auto& [key, value] : metadata)
        if (key == QLatin1String("com.apple.quicktime.creationdate") || key == QLatin1String("creationDate"))
            if (auto d = parseVideoDateString(value))
                return d;
    // Keys from the first pass may be met again here, but their values have already failed to
    // parse, so they cannot win now.
    for (const auto& [key, value] : metadata)
        if (key.toLower().contains(QLatin1String("creation")))
            if (auto d = parseVideoDateString(value))
                return d;
    return std::nullopt;
}

std::optional<GeoCoordinate> MediaMetadataReader::videoLocation(const std::vector<std::pair<QString, QString>>& metadata) {
    // QuickTime metadata first, then the user data ("location" from ©xyz),
    // then anything else that names a location.
    const auto tryKeys = [&](auto&& accept) -> std::optional<GeoCoordinate> {
        // A key must suit the current pass and also name a location. A value that is blank or does
        // not parse is skipped, and the search goes on to the next entry.
        for (const auto& [key, value] : metadata) {
            const QString k = key.toLower();
            if (!accept(k) || !(k.contains(QLatin1String("iso6709")) || k.contains(QLatin1String("location"))))
                continue;
            if (auto t = trimmedNonEmpty(value))
                if (auto c = parseISO6709(*t))
                    return c;
        }
        return std::nullopt;
    };
    if (auto c = tryKeys([](const QString& k) { return k.startsWith(QLatin1String("com.apple.quicktime.")); }))
        return c;
    // Keys without a dot are the plain user-data names, such as "location" or "location-eng".
    if (auto c = tryKeys([](const QString& k) { return !k.contains(QLatin1Char('.')); }))
        return c;
    // Accepts any key that names a location; those tried before have already failed, so repeating
    // them changes nothing.
    return tryKeys([](const QString&) { return true; });
}

MediaMetadataReader::Result MediaMetadataReader::readVideoSource(MediaSource& source) {
    Result r;
    // Set before opening, so a film that cannot be read still comes back marked as a video, with
    // its other fields unset.
    r.isVideo = true;
    const auto input = MediaInput::open(source);
    if (!input)
        return r;
    const auto metadata = containerMetadata(input->format());
    r.date = videoCreationDate(metadata);
    r.coord = videoLocation(metadata);
    for (const auto& [key, value] : metadata)
        if (key == QLatin1String("title"))
            if (const auto title = trimmedNonEmpty(value))
                r.texts = QStringLiteral("Title: ") + *title;
    return r;
}

MediaMetadataReader::Result MediaMetadataReader::readVideoFile(const QByteArray& path) {
    const int fd = platform::SafeFile::openRegular(path);
    if (fd < 0) {
        Result r;
        r.isVideo = true;
        return r;
    }
    FdMediaSource source(fd);
    // The input opened on this source is gone by the time the call returns, so the descriptor can
    // be closed next. FdMediaSource leaves that to its owner.
    Result r = readVideoSource(source);
    ::close(fd);
    return r;
}

std::optional<platform::PhotoAssetResource> MediaMetadataReader::primaryResource(platform::PhotoLibrary& library,
                                                                                  const platform::PhotoAsset& asset) {
    using T = platform::PhotoResourceType;
    // Chooses the resource that stands for the asset: the full-size one before the plain one, and
    // for a video the paired films last.
    const auto list = library.resources(asset.localIdentifier);
    if (list.empty())
        return std::nullopt;
    // Held in arrays of their own: a braced list assigned to a variable
    // would end with its statement.
    static constexpr T imageOrder[] = {T::fullSizePhoto, T::photo};
    static constexpr T videoOrder[] = {T::fullSizeVideo, T::video, T::fullSizePairedVideo, T::pairedVideo};
    std::span<const T> order;
    if (asset.mediaType == platform::PhotoMediaType::image)
        order = imageOrder;
    else if (asset.mediaType == platform::PhotoMediaType::video)
        order = videoOrder;
    // Types form the outer loop, so the preference counts for more than the order in which the
    // library lists its resources.
    for (T t : order)
        for (const auto& r : list)
            if (r.type == t)
                return r;
    // Reached when no preferred type is present, or when the asset is neither image nor video and
    // `order` is empty.
    return list.front();
}

// Tries the cheapest answer first: the size the library recorded, then a local file, then the
// resource itself when `allowNetwork` permits it.
std::optional<int64_t> MediaMetadataReader::fetchPhotosAssetSizeBytes(platform::PhotoLibrary& library,
                                                                       const platform::PhotoAsset& asset,
                                                                       const platform::ContentEditingInput* input,
                                                                       bool allowNetwork) {
    const auto primary = primaryResource(library, asset);
    // A recorded size of zero counts as unknown, and the search goes on.
    if (primary && primary->fileSize && *primary->fileSize > 0)
        return primary->fileSize;
    if (asset.mediaType == platform::PhotoMediaType::video) {
        // The locally kept video file, never downloaded.
        if (primary)
            if (auto s = localFileSize(primary->localPath))
                return s;
    }
    // Without an editing input there is no path to measure, and a picture goes straight to the
    // last step.
    if (asset.mediaType == platform::PhotoMediaType::image && input && !input->fullSizeImagePath.isEmpty())
        if (auto s = localFileSize(input->fullSizeImagePath))
            return s;
    if (allowNetwork && primary) {
        // Streaming the resource: here the resource is the local file.
        struct stat st {};
        // Uses the file's length, not the space on disk that localFileSize prefers. An empty file
        // gives no size.
        if (!primary->localPath.isEmpty() && ::stat(QFile::encodeName(primary->localPath).constData(), &st) == 0 &&
            st.st_size > 0)
            return static_cast<int64_t>(st.st_size);
        return std::nullopt;
    }
    return std::nullopt;
}

// Combines the library's record of an asset with what its file says. Without an editing input the
// record, and the size if wanted, is still returned.
MediaMetadataReader::Result MediaMetadataReader::readPhotosAsset(platform::PhotoLibrary& library,
                                                                 const QString& localIdentifier, bool includeSize,
                                                                 bool allowNetwork) {
    Result r;
    const auto asset = library.fetchAsset(localIdentifier);
    // An unknown identifier yields an untouched Result, not an error.
    if (!asset)
        return r;
    r.isVideo = asset->mediaType == platform::PhotoMediaType::video;
    r.date = asset->creationDate;
    r.coord = asset->location;
    const auto input = library.requestContentEditingInput(localIdentifier, allowNetwork);
    if (!input) {
        if (includeSize)
            r.sizeBytes = fetchPhotosAssetSizeBytes(library, *asset, nullptr, allowNetwork);
        return r;
    }
    if (asset->mediaType == platform::PhotoMediaType::image && !input->fullSizeImagePath.isEmpty()) {
        // Device, software and author alone are taken from the picture; date and place stay as the
        // library has them, even when it has none.
        if (auto file = readImageFile(QFile::encodeName(input->fullSizeImagePath))) {
            r.device = file->device;
            r.software = file->software;
            r.author = file->author;
        }
    } else if (asset->mediaType == platform::PhotoMediaType::video && !input->audiovisualAssetPath.isEmpty()) {
        // The film is opened only if the library lacks a date or a place, and then fills just what
        // is missing.
        if (!r.date || !r.coord) {
            const Result video = readVideoFile(QFile::encodeName(input->audiovisualAssetPath));
            if (!r.date)
                r.date = video.date;
            if (!r.coord)
                r.coord = video.coord;
        }
    }
    // Measured last, with the input passed along so that a picture's full-size file can be used.
    if (includeSize)
        r.sizeBytes = fetchPhotosAssetSizeBytes(library, *asset, &*input, allowNetwork);
    return r;
}

}  // namespace photometa
