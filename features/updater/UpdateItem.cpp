/*
 * Supplies the conversions that the update check relies on: names and raw texts for items, markup
 * to plain text, and strict readers for numbers, addresses, dates and UTF-8. The readers answer
 * with nothing when the input does not fit, leaving the caller to decide whether that matters.
 * Release notes from a feed pass through stripHTML and then tidyReleaseNotes. Nothing is kept
 * between calls except compiled patterns.
 */
#include "features/updater/UpdateItem.h"

#include "platform/BundleFacts.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

QString rawValue(UpdateSource source) {
    switch (source) {
    case UpdateSource::appStore: return QStringLiteral("App Store");
    case UpdateSource::updateFeed: return QStringLiteral("Update Feed");
    case UpdateSource::website: return QStringLiteral("Website");
    }
    // Reached only by a value outside the enumeration.
    return {};
}

// Searches through rawValue, so the texts are written down in one place. The match is exact, case
// included, and a new source must be added to this list to be found.
std::optional<UpdateSource> updateSourceFromRawValue(const QString& raw) {
    for (UpdateSource s : {UpdateSource::appStore, UpdateSource::updateFeed, UpdateSource::website})
        if (rawValue(s) == raw)
            return s;
    return std::nullopt;
}

QString UpdateItem::mergeKey() const {
    // Bundles without an identifier are told apart by where they are, so two
    // different applications never collapse into one row.
    return bundleID.isEmpty() ? QStringLiteral("path:") + appPath : QStringLiteral("id:") + bundleID;
}

QString appDisplayName(const platform::BundleFacts& bundle, const QString& bundlePath) {
    for (const char* key : {"CFBundleDisplayName", "CFBundleName"}) {
        const QString k = QLatin1String(key);
        // The key is the outer loop, so an unlocalized "CFBundleDisplayName" still beats a
        // localized "CFBundleName".
        for (const QVariantMap* dict : {&bundle.localizedInfoDictionary(), &bundle.infoDictionary()}) {
            const QVariant v = dict->value(k);
            // Values that are empty or not text are passed over, and the search goes on.
            if (v.typeId() == QMetaType::QString && !v.toString().isEmpty())
                return v.toString();
        }
    }
    // Only the last extension is cut: "Foo 2.1.app" gives "Foo 2.1".
    return QFileInfo(bundlePath).completeBaseName();
}

namespace {

// Removes every "<tag ... </tag>" block, case-insensitively, the shortest
// match each time, in one pass: once no closing tag follows, none of the
// later openings can close either.
QString removeBlocks(const QString& text, QLatin1String open, QLatin1String close) {
    QString out;
    out.reserve(text.size());
    qsizetype from = 0;
    while (true) {
        const qsizetype start = text.indexOf(open, from, Qt::CaseInsensitive);
        if (start < 0)
            break;
        const qsizetype end = text.indexOf(close, start + open.size(), Qt::CaseInsensitive);
        // An opening that is never closed stays in the text together with everything after it.
        if (end < 0)
            break;
        out += QStringView(text).mid(from, start - from);
        from = end + close.size();
    }
    out += QStringView(text).mid(from);
    return out;
}

// Every "<" followed by at least one character and a ">" becomes one space.
QString replaceTags(const QString& text) {
    QString out;
    out.reserve(text.size());
    const qsizetype n = text.size();
    qsizetype i = 0;
    // The position of the next ">" is remembered and searched for again only once it lies behind,
    // so a text with many "<" is not scanned to its end for each of them.
    qsizetype nextClose = text.indexOf(QLatin1Char('>'));
    while (i < n) {
        if (text[i] == QLatin1Char('<') && nextClose >= 0) {
            if (nextClose < i)
                nextClose = text.indexOf(QLatin1Char('>'), i);
            // Without another ">" no further tag can close, so the rest is copied whole.
            if (nextClose < 0) {
                out += QStringView(text).mid(i);
                break;
            }
            // For "<>" the two positions are adjacent and both characters are kept. "<b>Hi</b>"
            // becomes " Hi ".
            if (nextClose > i + 1) {
                out += QLatin1Char(' ');
                i = nextClose + 1;
                continue;
            }
        }
        out += text[i];
        ++i;
    }
    return out;
}

bool isNewline(QChar c) {
    const char16_t u = c.unicode();
    return (u >= 0x0A && u <= 0x0D) || u == 0x85 || u == 0x2028 || u == 0x2029;
}

QString trimmedWhiteAndNewlines(const QString& s) {
    qsizetype b = 0, e = s.size();
    while (b < e && (s[b].isSpace() || isNewline(s[b])))
        ++b;
    // The bound at b makes a text of nothing but white space come out empty.
    while (e > b && (s[e - 1].isSpace() || isNewline(s[e - 1])))
        --e;
    return s.mid(b, e - b);
}

}  // namespace

// The order of the steps matters. "<p>One</p><br>Two" becomes "<p>One</p>\nTwo", then " One
// \nTwo", then " One\nTwo", and finally "One\nTwo".
QString stripHTML(const QString& text) {
    static const QRegularExpression br(QStringLiteral("(?i)<br\\s*/?>"));
    static const QRegularExpression spaces(QStringLiteral(" +"));
    static const QRegularExpression spaceNewline(QStringLiteral(" \n"));
    QString s = text;
    // Done before the other tags, which would turn these into spaces as well. A break tag with
    // attributes does not match and does end up as a space.
    s.replace(br, QStringLiteral("\n"));
    // Whole blocks must go while their tags are still there; afterwards their contents could not
    // be told from ordinary text.
    s = removeBlocks(s, QLatin1String("<style"), QLatin1String("</style>"));
    s = removeBlocks(s, QLatin1String("<script"), QLatin1String("</script>"));
    s = replaceTags(s);
    // Runs shrink to one space first, so that removing a single space before each new line is
    // enough.
    s.replace(spaces, QStringLiteral(" "));
    s.replace(spaceNewline, QStringLiteral("\n"));
    return trimmedWhiteAndNewlines(s);
}

// Lines of only spaces and tabs count as blank. "a\n\n \n  b" keeps "a", one empty line and "  b".
std::optional<QString> tidyReleaseNotes(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    QStringList kept;
    bool inBlankRun = false;
    qsizetype start = 0;
    const QString& t = *text;
    // Runs one step past the end so that the last line is handled even without a line break after
    // it.
    for (qsizetype i = 0; i <= t.size(); ++i) {
        if (i < t.size() && !isNewline(t[i]))
            continue;
        const QString line = t.mid(start, i - start);
        start = i + 1;
        bool blank = true;
        for (QChar c : line)
            if (c != QLatin1Char(' ') && c != QLatin1Char('\t')) {
                blank = false;
                break;
            }
        if (!blank) {
            kept << line;
            inBlankRun = false;
        } else if (!inBlankRun) {
            kept << QString();
            inBlankRun = true;
        }
    }
    // Whatever character ended a line before, the lines are joined with "\n". The trim also takes
    // the indentation of the very first line.
    return trimmedWhiteAndNewlines(kept.join(QLatin1Char('\n')));
}

std::optional<qint64> parseDecimalInt(const std::optional<QString>& text) {
    if (!text)
        return std::nullopt;
    // Stricter than toLongLong, which would accept surrounding white space.
    static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
    if (!digits.match(*text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 v = text->toLongLong(&ok, 10);
    // Digits beyond 64 bits pass the pattern but fail the conversion: "9223372036854775808" gives
    // nothing.
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

// "a&b=c" becomes "a%26b%3Dc". The encoded form is pure ASCII, so reading it as Latin-1 loses
// nothing.
QString percentEncodeQueryValue(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

bool isOpenableRemoteURL(const QUrl& url, bool allowStoreScheme) {
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https"))
        return !url.host().isEmpty();
    return allowStoreScheme && scheme == QLatin1String("macappstore");
}

std::optional<QUrl> urlFromText(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    // Strict mode rejects malformed text where the tolerant default would repair it. Relative
    // addresses and any scheme still pass, so callers that fetch must check those themselves.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QDateTime> parseISO8601(const QString& text) {
    // The zone is mandatory, because a time without one would be read as local time and mean
    // something different on each machine.
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    const QDateTime d = QDateTime::fromString(text, Qt::ISODateWithMs);
    // The pattern counts digits only; a month of 13 is caught here.
    if (!d.isValid())
        return std::nullopt;
    return d.toUTC();
}

std::optional<QString> decodeUtf8Strictly(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end an error, where the decoder would otherwise
    // hold it back for a next piece.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The call returns a lazy result, and storing it in a QString is what runs the decoding. With
    // auto, the error check below would come too early.
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
