/*
 * Measures how the disk's space divides among eight folder categories and turns the result into
 * slices, a cached JSON value and a coloured legend. A measurement runs from targets, which lists
 * the folders, through measureTargets, which sums their allocated bytes by position, to
 * categoriesFromSizes, which adds the slices for the rest of the disk. saveCache and loadCache
 * carry the finished slices through the defaults as text. Position ties the first three together:
 * slot i of the sizes belongs to row i of the target table, so both must change as one.
 */
#include "features/overview/StorageCategories.h"

#include "platform/Defaults.h"
#include "platform/DesktopApplications.h"
#include "platform/DirectoryWalk.h"
#include "platform/FileFacts.h"
#include "platform/Roots.h"
#include "platform/UserFolders.h"

#include <QFile>
#include <QSet>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace storage {
namespace {

// Fixed in UTC so that the stored seconds mean the same instant in any time zone; encodeCache and
// decodeCache must count from the same date.
const QDateTime& referenceDate() {
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

QByteArray jsonString(const QString& text) {
    // QJsonDocument writes one string exactly as a JSON string literal.
    QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    // Cuts off the array's brackets and keeps the quotes: ["Music"] becomes "Music", with escapes
    // inside left as written.
    return array.mid(1, array.size() - 2);
}

// Tries one digit, then two, up to 17, which is enough for any finite double, and stops at the
// first text that parses back to the same value.
QByteArray jsonDouble(double value) {
    QByteArray text = QByteArray::number(value, 'g', 17);
    // The shortest text that reads back as the same double.
    for (int precision = 1; precision <= 17; ++precision) {
        const QByteArray shorter = QByteArray::number(value, 'g', precision);
        if (shorter.toDouble() == value) {
            text = shorter;
            break;
        }
    }
    // The 'g' format turns to an exponent when the digits are too few for the magnitude: 1000
    // already matches as "1e+03" at precision 1. It is then written as 1000.000000, and six
    // decimals are ample for a date in milliseconds.
    if (text.contains('e'))
        text = QByteArray::number(value, 'f', 6);
    return text;
}

}  // namespace

// An empty home serves callers that need only names and colours: the table keeps its eight rows,
// but no user folder, Flatpak or cache location is looked up.
QList<Target> targets(const QString& home) {
    const QString h = home.endsWith(QLatin1Char('/')) ? home.chopped(1) : home;
    // A category's own folder first, then the desktop's folder of the same
    // purpose when user-dirs.dirs names one.
    auto withUserFolder = [&](const QString& own, const char* key) {
        QStringList folders{h + own};
        if (home.isEmpty())
            return folders;
        // When user-dirs.dirs names the same path as the category's own folder, the list keeps one
        // entry.
        if (const auto named = platform::UserFolders::named(QByteArrayView(key), h); named && !folders.contains(*named))
            folders << *named;
        return folders;
    };
    QStringList applications{platform::Roots::system(QStringLiteral("/Applications"))};
    QStringList caches{h + QStringLiteral("/Library/Caches")};
    if (!home.isEmpty()) {
        applications << flatpakSystemInstallation(platform::Roots::systemRoot()) + QStringLiteral("/app");
        // $FLATPAK_USER_DIR moves the person's installation; the default
        // folder keeps what was installed there before.
        const QString usual = platform::Roots::dataHome() + QStringLiteral("/flatpak");
        if (const QString user = flatpakUserInstallation(platform::Roots::dataHome()); !user.isEmpty() && user != usual)
            applications << user + QStringLiteral("/app");
        applications << usual + QStringLiteral("/app") << h + QStringLiteral("/Applications");
        caches << platform::Roots::cacheHome();
    }
    // Row order is a contract: it gives the slot in the sizes array, and it decides who gets
    // shared bytes, since an earlier row claims a folder before a later one. The last number is
    // the index storageCategoryColor understands.
    return {
        {QStringLiteral("Applications"), applications, 0},
        {QStringLiteral("Documents"), withUserFolder(QStringLiteral("/Documents"), "XDG_DOCUMENTS_DIR"), 1},
        {QStringLiteral("Downloads"), withUserFolder(QStringLiteral("/Downloads"), "XDG_DOWNLOAD_DIR"), 2},
        {QStringLiteral("Desktop"), withUserFolder(QStringLiteral("/Desktop"), "XDG_DESKTOP_DIR"), 3},
        {QStringLiteral("Pictures"), withUserFolder(QStringLiteral("/Pictures"), "XDG_PICTURES_DIR"), 4},
        {QStringLiteral("Music"), withUserFolder(QStringLiteral("/Music"), "XDG_MUSIC_DIR"), 5},
        {QStringLiteral("Movies"), withUserFolder(QStringLiteral("/Movies"), "XDG_VIDEOS_DIR"), 6},
        {QStringLiteral("Caches"), caches, 7},
    };
}

// One pair of sets spans all targets, which is what keeps bytes from being counted twice across
// categories. Slots without a target stay 0, and targets past the eighth are ignored.
std::array<std::uint64_t, 8> measureTargets(const QList<Target>& targets, const platform::CancelToken& cancel) {
    using platform::DirectoryWalk;
    std::array<std::uint64_t, 8> sizes{};
    // Every folder is remembered, so one inside another measured folder (or
    // the same folder by two names) is walked once; files only when they
    // have more than one name, which keeps the set small.
    QSet<QPair<quint64, quint64>> folders;
    // Device and inode are kept together because inode numbers are unique only within one device.
    QSet<QPair<quint64, quint64>> linkedFiles;
    for (qsizetype i = 0; i < targets.size() && i < qsizetype(sizes.size()); ++i) {
        for (const QString& folder : targets[i].folders) {
            if (cancel.isCancelled())
                return sizes;
            const QByteArray path = QFile::encodeName(folder);
            const auto root = platform::FileFacts::read(path, /*followLinks=*/true);
            // A folder that doesn't exist is normal here and adds nothing. One already walked is
            // skipped too: if Downloads lies inside Documents, its bytes are in Documents and the
            // Downloads slot gets none from it.
            if (!root || !root->isDirectory() || folders.contains({root->device, root->inode}))
                continue;
            folders.insert({root->device, root->inode});
            DirectoryWalk::Options options;
            options.skipHidden = false;
            options.cancel = cancel;
            DirectoryWalk::walk(path, options, [&](const DirectoryWalk::Entry& e) {
                const platform::FileFacts& f = e.facts;
                if (f.isDirectory()) {
                    if (folders.contains({f.device, f.inode}))
                        return DirectoryWalk::Step::skip;
                    folders.insert({f.device, f.inode});
                    return DirectoryWalk::Step::descend;
                }
                if (!f.isRegular())
                    return DirectoryWalk::Step::descend;
                if (f.linkCount > 1) {
                    if (linkedFiles.contains({f.device, f.inode}))
                        return DirectoryWalk::Step::descend;
                    linkedFiles.insert({f.device, f.inode});
                }
                // Counts allocated space rather than file length, so a sparse file weighs what it
                // occupies. A missing or negative figure becomes 0, as a negative one would turn
                // into a huge unsigned number.
                sizes[std::size_t(i)] += std::uint64_t(std::max<std::int64_t>(f.allocatedSize.value_or(0), 0));
                return DirectoryWalk::Step::descend;
            });
        }
    }
    return sizes;
}

// With total 100, free 30, purgeable 5 and folders summing to 50, used is 70 and 20 remain: Other
// 15, Purgeable 5, Free 30, which adds up to 100 again.
QList<StorageCategory> categoriesFromSizes(const std::array<std::uint64_t, 8>& sizes, std::uint64_t totalBytes,
                                           std::uint64_t freeBytes, std::uint64_t purgeableBytes) {
    // Unsigned subtraction would wrap round to an enormous size if free exceeded total, so that
    // case counts as nothing used.
    const std::uint64_t used = freeBytes > totalBytes ? 0 : totalBytes - freeBytes;
    const QList<Target> names = targets(QString());
    QList<StorageCategory> out;
    std::uint64_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        out.append({QUuid::createUuid(), names[i].name, sizes[i], names[i].colorIndex});
        sum += sizes[i];
    }
    // The folders can sum to more than the used space, for instance when one lies on another
    // volume. Other and Purgeable are then 0, and the slices together exceed the total.
    const std::uint64_t remaining = sum > used ? 0 : used - sum;
    const std::uint64_t purgeable = std::min(remaining, purgeableBytes);
    out.append({QUuid::createUuid(), QStringLiteral("Other"), remaining - purgeable, 8});
    out.append({QUuid::createUuid(), QStringLiteral("Purgeable"), purgeable, 10});
    out.append({QUuid::createUuid(), QStringLiteral("Free"), freeBytes, 9});
    return out;
}

// Four folders get a tenth each, Other the rest of the first half, and Free the second half. The
// last two absorb the rounding: for 15 bytes that is four times 1, then 3 and 8.
QList<StorageCategory> placeholderCategories(std::uint64_t totalBytes) {
    const std::uint64_t t = totalBytes == 0 ? 1 : totalBytes;
    const std::uint64_t half = t / 2, tenth = t / 10;
    auto make = [](const char* name, std::uint64_t bytes, int color) {
        return StorageCategory{QUuid::createUuid(), QString::fromLatin1(name), bytes, color};
    };
    return {make("Applications", tenth, 0), make("Documents", tenth, 1), make("Downloads", tenth, 2),
            make("Pictures", tenth, 4),     make("Other", half - 4 * tenth, 8), make("Free", t - half, 9)};
}

// The text is put together by hand, so the keys keep this order and byte counts are written as
// integers with all their digits.
QByteArray encodeCache(const StorageOverviewCache& cache) {
    const double seconds = referenceDate().msecsTo(cache.date) / 1000.0;
    QByteArray out = "{\"date\":" + jsonDouble(seconds) + ",\"categories\":[";
    for (qsizetype i = 0; i < cache.categories.size(); ++i) {
        const StorageCategory& c = cache.categories[i];
        if (i > 0)
            out += ',';
        out += "{\"id\":\"" + c.id.toString(QUuid::WithoutBraces).toUpper().toLatin1() + "\",\"name\":" +
               jsonString(c.name) + ",\"bytes\":" + QByteArray::number(quint64(c.bytes)) +
               ",\"colorIndex\":" + QByteArray::number(c.colorIndex) + '}';
    }
    out += "]}";
    return out;
}

// One malformed category rejects the whole value, since a list with a slice left out would no
// longer add up.
std::optional<StorageOverviewCache> decodeCache(const QByteArray& data) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    const QJsonValue date = root.value(QLatin1String("date"));
    const QJsonValue list = root.value(QLatin1String("categories"));
    if (!date.isDouble() || !std::isfinite(date.toDouble()) || !list.isArray())
        return std::nullopt;
    StorageOverviewCache cache;
    // Rounds to the nearest millisecond, because a decimal fraction times 1000 can land just below
    // the whole number and truncation would lose one.
    cache.date = referenceDate().addMSecs(qint64(std::llround(date.toDouble() * 1000.0)));
    for (const QJsonValue& v : list.toArray()) {
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue name = o.value(QLatin1String("name"));
        const QJsonValue bytes = o.value(QLatin1String("bytes"));
        const QJsonValue color = o.value(QLatin1String("colorIndex"));
        if (!name.isString() || !bytes.isDouble() || !color.isDouble())
            return std::nullopt;
        const double b = bytes.toDouble();
        const double ci = color.toDouble();
        // 2^64 and above is no size a disk has, and would not convert.
        if (b < 0 || b >= 18446744073709551616.0 || std::floor(b) != b || std::floor(ci) != ci ||
            std::abs(ci) > 2147483647.0)
            return std::nullopt;
        // Integers above 2^53 are read exactly when Qt kept them as integers.
        const qint64 exact = bytes.toInteger(-1);
        // Values from 2^63 up don't fit a qint64, so toInteger gives -1 and the double is used,
        // exact only to steps of 2048 in that range.
        cache.categories.append({QUuid::createUuid(), name.toString(),
                                 exact >= 0 ? std::uint64_t(exact) : std::uint64_t(b), int(ci)});
    }
    return cache;
}

// The difference is signed, so a future date gives a negative age and passes; an age of exactly
// 86,400,000 ms does not.
bool isFresh(const StorageOverviewCache& cache, const QDateTime& now) {
    return cache.date.msecsTo(now) < qint64(cacheLifetimeSeconds * 1000);
}

// Returns a stale value as readily as a new one; age is judged separately by isFresh. An absent
// value and an unreadable one look alike to the caller.
std::optional<StorageOverviewCache> loadCache() {
    const std::optional<QByteArray> data = platform::Defaults::group().dataValue(QString::fromLatin1(cacheKey));
    if (!data)
        return std::nullopt;
    return decodeCache(*data);
}

void saveCache(const QList<StorageCategory>& categories, const QDateTime& now) {
    platform::Defaults& d = platform::Defaults::group();
    d.set(QString::fromLatin1(cacheKey), encodeCache({now, categories}));
    d.synchronize();
}

}  // namespace storage

// Index 9, Free, has no case of its own and takes the default, the faintest of the three greys. So
// does an unknown index, which decodeCache lets through.
QColor storageCategoryColor(int colorIndex) {
    auto c = [](int r, int g, int b, double a) {
        QColor color(r, g, b);
        color.setAlphaF(float(a));
        return color;
    };
    switch (colorIndex) {
    case 0: return c(0, 122, 255, 0.82);   // blue
    case 1: return c(175, 82, 222, 0.82);  // purple
    case 2: return c(255, 149, 0, 0.82);   // orange
    case 3: return c(52, 199, 89, 0.82);   // green
    case 4: return c(255, 45, 85, 0.82);   // pink
    case 5: return c(255, 59, 48, 0.82);   // red
    case 6: return c(255, 204, 0, 0.82);   // yellow
    case 7: return c(0, 153, 153, 0.82);
    case 8: return c(142, 142, 147, 0.65);
    case 10: return c(142, 142, 147, 0.32);
    default: return c(142, 142, 147, 0.28);
    }
}

// Separators go only between entries, so n categories give 3n - 1 runs: 32 for eleven. Only the
// dot carries a colour.
QList<LegendRun> storageLegendRuns(const QList<StorageCategory>& categories) {
    QList<LegendRun> runs;
    for (qsizetype i = 0; i < categories.size(); ++i) {
        if (i > 0)
            runs.append({QStringLiteral("   "), std::nullopt});
        runs.append({QStringLiteral("\u25CF"), storageCategoryColor(categories[i].colorIndex)});
        runs.append({QLatin1Char(' ') + categories[i].name, std::nullopt});
    }
    return runs;
}

QString storageLegendText(const QList<StorageCategory>& categories, const QColor& secondary) {
    QString html;
    for (const LegendRun& run : storageLegendRuns(categories)) {
        const QColor color = run.color.value_or(secondary);
        // The name is filled in last, so a "%1" inside it is not taken for a placeholder. Escaping
        // comes before the spaces are replaced, or the "&" of "&nbsp;" would itself be escaped;
        // plain spaces would collapse in HTML.
        html += QStringLiteral("<span style=\"color:rgba(%1,%2,%3,%4)\">%5</span>")
                    .arg(color.red())
                    .arg(color.green())
                    .arg(color.blue())
                    .arg(color.alphaF())
                    .arg(run.text.toHtmlEscaped().replace(QLatin1Char(' '), QStringLiteral("&nbsp;")));
    }
    return html;
}
