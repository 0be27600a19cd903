/*
 * Gathers what a bundle folder says about itself: its property list, its strings in the user's
 * language, the path of its executable, and its icon. BundleFacts::read finds the folder layout,
 * loads Info.plist, picks one localization folder and loads that folder's strings; the lookups
 * afterwards answer from these two maps, with only iconFilePath going back to the disk. decodeIcon
 * works apart from that state: it takes a path, such as iconFilePath gives, and makes a picture no
 * larger than the edge asked for, decoding through readBoundedImage. File contents come in through
 * readBundleFile, which takes regular files only and passes on a size cap. What is missing or
 * malformed comes back as nullopt, an empty value or a null image.
 */
#include "platform/BundleFacts.h"
#include "platform/BoundedImage.h"

#include "platform/DirectoryWalk.h"
#include "platform/FileFacts.h"
#include "platform/PropertyList.h"
#include "platform/SafeFile.h"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QLocale>
#include <QStringDecoder>


namespace platform {

namespace {

bool isDirectory(const QByteArray& path) {
    const auto facts = FileFacts::read(path, /*followLinks=*/true);
    return facts && facts->isDirectory();
}

// A value from outside that names one file inside the bundle.
bool isPlainFileName(const QString& name) {
    // The name is later joined to a folder path, so whatever could change the folder is refused:
    // "../x" fails on the slash, ".." on the comparison, and an empty name would stand for the
    // folder itself. A NUL would end the path early in system calls. A name such as "..x" is an
    // ordinary file name and passes.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0'));
}

// A file of the bundle, read only when it is a regular file: its type is
// learnt before anything opens it (a link named Info.plist may point at a
// device, and opening some devices acts on them).
std::optional<QByteArray> readBundleFile(const QByteArray& path, qint64 cap) {
    const auto facts = FileFacts::read(path, /*followLinks=*/true);
    if (!facts || !facts->isRegular())
        return std::nullopt;
    return SafeFile::read(path, cap);
}

std::optional<QVariantMap> readDictionary(const QByteArray& path) {
    const auto data = readBundleFile(path, BundleFacts::kPropertyListCap);
    if (!data)
        return std::nullopt;
    const auto value = PropertyList::parse(*data);
    // A property list may have an array or a plain value at its root; only a dictionary is of use
    // to the callers, so the rest counts as unreadable.
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

// The ".lproj" folders of a resources folder, without the extension.
QStringList localizationsIn(const QByteArray& resources) {
    QStringList out;
    for (const DirectoryWalk::Entry& e : DirectoryWalk::list(resources, /*skipHidden=*/false)) {
        // ".lproj" is six characters, so a name of that length or less has no language before the
        // extension.
        if (e.name.size() <= 6 || !e.name.toLower().endsWith(".lproj"))
            continue;
        const auto facts = FileFacts::read(e.path, /*followLinks=*/true);
        const QByteArray stem = e.name.left(e.name.size() - 6);
        const QString text = QString::fromUtf8(stem);
        // The round trip through QString must give the same bytes back. A folder name that is not
        // valid UTF-8 would come out changed, and the path later built from it would name
        // something else.
        if (facts && facts->isDirectory() && text.toUtf8() == stem)
            out << text;
    }
    // The order of a directory listing is not fixed. Sorting makes chooseLocalization, where the
    // first of two equivalent names wins, give the same answer each time: with both "English" and
    // "en" present, "English" sorts first.
    out.sort();
    return out;
}

// Lower case, "-" as "_", old English language names as codes.
QString canonicalLocalization(const QString& name) {
    // The keys are in lower case because the lookup comes after toLower(). Only a whole name is
    // translated: "German" becomes "de", while "de-CH" is not in the table and stays "de_ch".
    static const QHash<QString, QString> legacy{
        {QStringLiteral("english"), QStringLiteral("en")},  {QStringLiteral("german"), QStringLiteral("de")},
        {QStringLiteral("french"), QStringLiteral("fr")},   {QStringLiteral("japanese"), QStringLiteral("ja")},
        {QStringLiteral("spanish"), QStringLiteral("es")},  {QStringLiteral("italian"), QStringLiteral("it")},
        {QStringLiteral("dutch"), QStringLiteral("nl")},
    };
    QString c = name.toLower();
    c.replace(QLatin1Char('-'), QLatin1Char('_'));
    return legacy.value(c, c);
}

// --- the text form of ".strings" files ---------------------------------------

class StringsParser {
public:
    // Only a reference to the text is kept, so the string has to outlive the parser.
    explicit StringsParser(const QString& text) : s_(text) {}

    // Reads entries of the form key = value; with an optional pair of braces around them all. A
    // single syntax error gives nullopt for the whole text, not the entries read so far, while an
    // empty text gives an empty map. Each pass of the loop either consumes a token or returns, so
    // it ends on malformed input too.
    std::optional<QVariantMap> parse() {
        QVariantMap out;
        skipSpace();
        bool braced = false;
        if (peek() == u'{') {
            braced = true;
            ++i_;
        }
        for (;;) {
            skipSpace();
            if (i_ >= s_.size())
                break;
            if (braced && peek() == u'}') {
                ++i_;
                skipSpace();
                // The closing brace has to be the last thing in the text, save for spaces and
                // comments.
                if (i_ < s_.size())
                    return std::nullopt;
                return out;
            }
            auto key = token();
            if (!key)
                return std::nullopt;
            skipSpace();
            // A key without "=" stands for itself: "Name"; gives the entry Name with the value
            // Name.
            QString value = *key;
            if (peek() == u'=') {
                ++i_;
                skipSpace();
                auto v = token();
                if (!v)
                    return std::nullopt;
                value = *v;
                skipSpace();
            }
            // The semicolon is required after the last entry as well. When a key occurs twice,
            // insert() replaces the earlier value, so the last one counts.
            if (peek() != u';')
                return std::nullopt;
            ++i_;
            out.insert(*key, value);
        }
        // The text ended before the closing brace, so it may have been cut short and is refused.
        if (braced)
            return std::nullopt;
        return out;
    }

private:
    // Past the end this gives the null character, which equals none of the characters the callers
    // compare with, so they need no bounds check of their own.
    QChar peek() const { return i_ < s_.size() ? s_.at(i_) : QChar(); }

    // Skips any run of white space and comments, in any mix. A slash that opens no comment is left
    // in place, since it may begin a bare token such as /usr/lib.
    void skipSpace() {
        while (i_ < s_.size()) {
            const QChar c = s_.at(i_);
            if (c.isSpace()) {
                ++i_;
            } else if (c == u'/' && i_ + 1 < s_.size() && s_.at(i_ + 1) == u'/') {
                while (i_ < s_.size() && s_.at(i_) != u'\n')
                    ++i_;
            } else if (c == u'/' && i_ + 1 < s_.size() && s_.at(i_ + 1) == u'*') {
                const qsizetype end = s_.indexOf(QLatin1String("*/"), i_ + 2);
                i_ = end < 0 ? s_.size() : end + 2;
            } else {
                break;
            }
        }
    }

    static bool isBareChar(QChar c) {
        return c.isLetterOrNumber() || c == u'_' || c == u'$' || c == u'+' || c == u'/' || c == u':' ||
               c == u'.' || c == u'-';
    }

    // Reads a quoted string or a run of bare characters, from the current position; the caller
    // skips spaces first. Comments are not looked for inside a bare run, so a//b is one token. A
    // run of no characters is an error, not an empty string; an empty string has to be written
    // with quotes.
    std::optional<QString> token() {
        if (peek() == u'"')
            return quoted();
        const qsizetype start = i_;
        while (i_ < s_.size() && isBareChar(s_.at(i_)))
            ++i_;
        if (i_ == start)
            return std::nullopt;
        return s_.mid(start, i_ - start);
    }

    static int hexValue(QChar c) {
        const char16_t u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    }

    // Expects the position to be on the opening quote, and leaves it just after the closing one.
    // Line breaks inside the quotes are kept as they are.
    std::optional<QString> quoted() {
        ++i_;  // opening quote
        QString out;
        while (i_ < s_.size()) {
            const QChar c = s_.at(i_++);
            if (c == u'"')
                return out;
            if (c != u'\\') {
                out.append(c);
                continue;
            }
            if (i_ >= s_.size())
                return std::nullopt;
            const QChar e = s_.at(i_++);
            switch (e.unicode()) {
            case 'n': out.append(u'\n'); break;
            case 't': out.append(u'\t'); break;
            case 'r': out.append(u'\r'); break;
            case 'a': out.append(QChar(7)); break;
            case 'b': out.append(QChar(8)); break;
            case 'f': out.append(QChar(12)); break;
            case 'v': out.append(QChar(11)); break;
            case 'u':
            case 'U': {
                int n = 0;
                char16_t v = 0;
                while (n < 4 && i_ < s_.size() && hexValue(s_.at(i_)) >= 0) {
                    v = static_cast<char16_t>(v * 16 + hexValue(s_.at(i_)));
                    ++i_;
                    ++n;
                }
                if (n == 0)
                    out.append(e);
                else
                    out.append(QChar(v));
                break;
            }
            default:
                if (e >= u'0' && e <= u'7') {
                    int v = e.unicode() - '0';
                    // Up to three octal digits, the first already in v: \101 goes 1, then 8, then
                    // 65, which is "A". The largest, \777, is 511 and fits in one unit.
                    for (int n = 1; n < 3 && i_ < s_.size() && s_.at(i_) >= u'0' && s_.at(i_) <= u'7'; ++n)
                        v = v * 8 + (s_.at(i_++).unicode() - '0');
                    out.append(QChar(static_cast<char16_t>(v)));
                } else {
                    out.append(e);  // \" \\ \' and anything else: the character itself
                }
            }
        }
        return std::nullopt;  // unterminated
    }

    const QString& s_;
    qsizetype i_ = 0;
};

// Chooses the encoding from the first bytes. A byte order mark settles it and is cut off before
// decoding, because the parser would take U+FEFF for neither a space nor a bare character and fail
// on it. The length tests come first in each condition, which keeps the indexing and sliced()
// within the data.
QString decodeStringsText(const QByteArray& data) {
    auto decode = [](QStringConverter::Encoding enc, QByteArrayView bytes) {
        QStringDecoder decoder(enc, QStringConverter::Flag::Stateless);
        return QString(decoder(bytes));
    };
    const auto* b = reinterpret_cast<const unsigned char*>(data.constData());
    const qsizetype n = data.size();
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE)
        return decode(QStringConverter::Utf16LE, QByteArrayView(data).sliced(2));
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF)
        return decode(QStringConverter::Utf16BE, QByteArrayView(data).sliced(2));
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        return decode(QStringConverter::Utf8, QByteArrayView(data).sliced(3));
    // UTF-16 without a mark: ASCII text leaves every other byte zero.
    if (n >= 2 && n % 2 == 0 && b[1] == 0 && b[0] != 0)
        return decode(QStringConverter::Utf16LE, data);
    if (n >= 2 && n % 2 == 0 && b[0] == 0 && b[1] != 0)
        return decode(QStringConverter::Utf16BE, data);
    return decode(QStringConverter::Utf8, data);
}

}  // namespace

std::optional<QVariantMap> BundleFacts::parseStrings(const QByteArray& data) {
    // A strings file may also be a property list, binary or XML. White space is allowed before the
    // XML forms but not before the binary one, whose mark must be the first bytes. Once taken for
    // a property list, data that does not parse is not tried again as text.
    if (data.startsWith("bplist") || data.trimmed().startsWith("<?xml") || data.trimmed().startsWith("<plist")) {
        const auto value = PropertyList::parse(data);
        if (!value || value->typeId() != QMetaType::QVariantMap)
            return std::nullopt;
        return value->toMap();
    }
    const QString text = decodeStringsText(data);
    return StringsParser(text).parse();
}

// Returns one of the available names in its own spelling, since the caller builds a folder path
// from it, or an empty string when nothing matches. Each preferred language is tried with all its
// shorter forms before the next one: with "de" and "fr" available, the preferences "de-CH", "fr"
// give "de". Only the wanted name is shortened, so a wanted "pt" does not find "pt_BR".
QString BundleFacts::chooseLocalization(const QStringList& available, const QStringList& preferredLanguages,
                                        const QString& developmentRegion) {
    if (available.isEmpty())
        return {};
    QHash<QString, QString> byCanonical;  // first spelling of each canonical name wins
    for (const QString& name : available) {
        const QString c = canonicalLocalization(name);
        if (!byCanonical.contains(c))
            byCanonical.insert(c, name);
    }
    auto find = [&](const QString& wanted) -> QString {
        const QString c = canonicalLocalization(wanted);
        if (c.isEmpty())
            return {};
        if (byCanonical.contains(c))
            return byCanonical.value(c);
        // "de_ch" falls back to "de"; "zh_hans_cn" to "zh_hans", then "zh".
        QString shorter = c;
        while (shorter.contains(QLatin1Char('_'))) {
            shorter.truncate(shorter.lastIndexOf(QLatin1Char('_')));
            if (byCanonical.contains(shorter))
                return byCanonical.value(shorter);
        }
        return {};
    };
    for (const QString& language : preferredLanguages) {
        const QString hit = find(language);
        if (!hit.isEmpty())
            return hit;
    }
    // Reached only when no preferred language matched. An empty development region finds nothing
    // in the lookup and passes on to "en".
    for (const QString& fallback : {developmentRegion, QStringLiteral("en"), QStringLiteral("Base")}) {
        const QString hit = find(fallback);
        if (!hit.isEmpty())
            return hit;
    }
    return {};
}

std::optional<BundleFacts> BundleFacts::read(const QString& bundlePath, const QStringList& preferredLanguages) {
    return read(QFile::encodeName(bundlePath), preferredLanguages);
}

std::optional<BundleFacts> BundleFacts::read(const QByteArray& bundlePath, const QStringList& preferredLanguages) {
    // A NUL in the path would make system calls see a shorter path than the one stored here.
    if (bundlePath.isEmpty() || bundlePath.contains('\0') || !isDirectory(bundlePath))
        return std::nullopt;
    BundleFacts facts;
    facts.path_ = bundlePath;
    QByteArray base = bundlePath;
    // Trailing slashes go so that joined paths have single separators; the root "/" is kept. path_
    // holds the path as it was given.
    while (base.size() > 1 && base.endsWith('/'))
        base.chop(1);

    const QByteArray contents = base + "/Contents";
    // A Contents folder decides the layout. Without one the bundle is flat, and its property list,
    // resources and executable are all looked for at the top. In both layouts a missing or
    // unreadable Info.plist is no failure: hasInfoPlist_ is left unset and reading goes on.
    if (isDirectory(contents)) {
        facts.resources_ = contents + "/Resources";
        facts.executableDir_ = contents + "/MacOS";
        if (auto info = readDictionary(contents + "/Info.plist")) {
            facts.info_ = *info;
            facts.hasInfoPlist_ = true;
        }
    } else {
        facts.resources_ = base;
        facts.executableDir_ = base;
        if (auto info = readDictionary(base + "/Info.plist")) {
            facts.info_ = *info;
            facts.hasInfoPlist_ = true;
        }
    }

    const QStringList languages = preferredLanguages.isEmpty() ? QLocale::system().uiLanguages() : preferredLanguages;
    // The value comes from the file and may have any type; one that is not a string counts as no
    // region.
    const QString region = facts.info_.value(QStringLiteral("CFBundleDevelopmentRegion")).typeId() == QMetaType::QString
                               ? facts.info_.value(QStringLiteral("CFBundleDevelopmentRegion")).toString()
                               : QString();
    facts.localization_ = chooseLocalization(localizationsIn(facts.resources_), languages, region);
    if (!facts.localization_.isEmpty()) {
        const QByteArray stringsPath =
            facts.resources_ + '/' + QFile::encodeName(facts.localization_) + ".lproj/InfoPlist.strings";
        if (const auto data = readBundleFile(stringsPath, kPropertyListCap))
            facts.localized_ = parseStrings(*data).value_or(QVariantMap());
    }
    return facts;
}

// The localized value goes before the one in Info.plist; a key in neither gives an invalid
// QVariant.
QVariant BundleFacts::object(const QString& key) const {
    const auto it = localized_.constFind(key);
    if (it != localized_.constEnd())
        return *it;
    return info_.value(key);
}

// Reads Info.plist alone, past the localized strings, so a translation cannot change the
// identifier, the executable or the icon name, which are looked up through here.
std::optional<QString> BundleFacts::infoString(const QString& key) const {
    const QVariant v = info_.value(key);
    if (v.typeId() != QMetaType::QString)
        return std::nullopt;
    return v.toString();
}

QString BundleFacts::bundleIdentifier() const {
    return infoString(QStringLiteral("CFBundleIdentifier")).value_or(QString());
}

// The path is only put together; whether such a file exists is not checked.
std::optional<QByteArray> BundleFacts::executablePath() const {
    const auto name = infoString(QStringLiteral("CFBundleExecutable"));
    if (!name || !isPlainFileName(*name))
        return std::nullopt;
    return executableDir_ + '/' + QFile::encodeName(*name);
}

std::optional<QByteArray> BundleFacts::iconFilePath() const {
    QStringList candidates;
    if (const auto file = infoString(QStringLiteral("CFBundleIconFile")); file && isPlainFileName(*file)) {
        candidates << *file;
        if (!file->contains(QLatin1Char('.')))
            candidates.prepend(*file + QStringLiteral(".icns"));
    }
    const QVariant icons = info_.value(QStringLiteral("CFBundleIcons"));
    if (icons.typeId() == QMetaType::QVariantMap) {
        const QVariant primary = icons.toMap().value(QStringLiteral("CFBundlePrimaryIcon"));
        if (primary.typeId() == QMetaType::QVariantMap) {
            const QVariant files = primary.toMap().value(QStringLiteral("CFBundleIconFiles"));
            if (files.typeId() == QMetaType::QVariantList) {
                for (const QVariant& f : files.toList()) {
                    if (f.typeId() != QMetaType::QString || !isPlainFileName(f.toString()))
                        continue;
                    const QString name = f.toString();
                    if (!name.contains(QLatin1Char('.'))) {
                        candidates << name + QStringLiteral("@2x.png") << name + QStringLiteral(".png");
                    }
                    candidates << name;
                }
            }
        }
    }
    for (const QString& name : candidates) {
        const QByteArray path = resources_ + '/' + QFile::encodeName(name);
        const auto facts = FileFacts::read(path, /*followLinks=*/true);
        if (facts && facts->isRegular())
            return path;
    }
    return std::nullopt;
}

namespace {

// Picks the best of several sizes: the smallest at least `edge`, else the largest.
bool betterEdge(int candidate, int best, int edge) {
    // With an edge of 64 and sizes 32, 128, 256 and 64 in turn: 32 is taken as the first, 128
    // because 32 was too small, 256 is passed over, and 64 replaces 128 as the smaller one that is
    // still enough.
    if (best <= 0)
        return candidate > 0;
    if (best < edge)
        return candidate > best;
    return candidate >= edge && candidate < best;
}

// The entries of an icon file (ICO or ICNS) in the order they are tried:
// the smallest at least `edge`, then the larger ones, then the smaller ones
// from the largest down.
std::vector<std::size_t> entriesByEdge(const ImageFacts& facts, int edge) {
    std::vector<std::size_t> order(facts.parts.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    auto side = [&](std::size_t i) { return std::max(facts.parts[i].width, facts.parts[i].height); };
    // For an edge of 64, sides of 16, 128, 64 and 48 come out as 64, 128, 48, 16. Entries of equal
    // side keep their order in the file. The result holds indexes into facts.parts, which
    // bestEntry needs for finding the entry's data.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const bool bigA = side(a) >= edge, bigB = side(b) >= edge;
        if (bigA != bigB)
            return bigA;
        return bigA ? side(a) < side(b) : side(a) > side(b);
    });
    return order;
}

// Fits the read within edge by edge, scaled as it is read.
PrepareImageReader fitWithin(int edge, int entry = -1) {
    return [edge, entry](QImageReader& reader) {
        // The jump has to come before size() is asked, because the size is that of the picture the
        // reader stands on. A picture that fits already gets an invalid scaled size and is read at
        // its own.
        if (entry >= 0)
            reader.jumpToImage(entry);
        reader.setScaledSize(scaledToFit(reader.size(), QSize(edge, edge)));
    };
}

// One entry of an icon file, the one that will be drawn, decoded scaled: an
// entry's header tells its size before anything is decoded, so no entry is
// decoded to learn it. When the chosen one does not decode the next is
// tried, while what the entries decoded so far cost stays within one
// decode's budget.
QImage bestEntry(const QByteArray& data, const ImageFacts& facts, int edge) {
    qint64 spent = 0;
    bool anyPng = false;
    for (const ImagePart& p : facts.parts)
        anyPng = anyPng || p.png;
    for (const std::size_t i : entriesByEdge(facts, edge)) {
        const ImagePart& part = facts.parts[i];
        // An icon family's other elements are read by Qt's reader of the
        // whole family, in an order of its own: only a family without PNG
        // elements (whose pictures are all small) is left to it.
        if (facts.format == ImageFormat::icns && !part.png)
            continue;
        // One too large to decode costs nothing: it is refused unread.
        const qint64 cost = readCost(facts, part, edge, edge);
        // An entry too large by itself is passed over, since a later one may fit. One that only
        // passes the budget together with earlier attempts ends the loop instead, so a file full
        // of broken entries cannot make the work add up.
        if (cost > kDecodeBudgetBytes)
            continue;
        if (spent + cost > kDecodeBudgetBytes)
            break;
        spent += cost;
        // A PNG element is a complete file of its own, so its bytes are cut out and read without a
        // jump. Otherwise the reader gets the whole file and jumps to i, the entry's place in the
        // file and not its rank in the sorted order.
        const QByteArray entry = part.png ? data.mid(qsizetype(part.offset), qsizetype(part.length)) : data;
        const QImage image = readBoundedImage(entry, fitWithin(edge, part.png ? -1 : int(i))).image;
        if (!image.isNull())
            return image;
    }
    // Only an icon family without PNG elements goes on. Its parts were all skipped above, so
    // nothing has been spent yet.
    if (facts.format != ImageFormat::icns || anyPng)
        return {};
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "icns");
    QImage best;
    // This reader serves only to count the pictures; each one is decoded by a reader of its own
    // below. A count of zero still gets one attempt, and a large one is cut to 16.
    const int count = std::clamp(reader.imageCount(), 1, 16);
    for (int i = 0; i < count; ++i) {
        // The first part's cost stands in for every picture, as the reader's numbering need not
        // follow that of the parts. The sum is checked before each decode.
        spent += readCost(facts, facts.parts.empty() ? ImagePart{} : facts.parts.front());
        if (spent > kDecodeBudgetBytes)
            break;
        // Read at full size, because betterEdge compares the true sides; decodeIcon scales the
        // chosen one down afterwards.
        QImage image = readBoundedImage(data, [i](QImageReader& r) { r.jumpToImage(i); }).image;
        if (!image.isNull() && betterEdge(std::max(image.width(), image.height()),
                                          std::max(best.width(), best.height()), edge))
            best = std::move(image);
    }
    return best;
}

}  // namespace

// Returns a null image for an edge of zero or less, an unreadable or empty file, headers that
// break the bounds, or a failed decode. ICO and ICNS files hold several pictures and go through
// bestEntry; other formats are read as one picture, scaled during the read.
QImage BundleFacts::decodeIcon(const QByteArray& iconPath, int edge) {
    if (edge <= 0)
        return {};
    const auto data = readBundleFile(iconPath, kIconCap);
    if (!data || data->isEmpty())
        return {};
    const ImageFacts facts = imageFacts(*data);
    if (facts.refusal != ImageRefusal::none)
        return {};
    QImage image = facts.format == ImageFormat::icns || facts.format == ImageFormat::ico
                       ? bestEntry(*data, facts, edge)
                       : readBoundedImage(*data, fitWithin(edge)).image;
    if (image.isNull())
        return {};
    // Needed for pictures that were not scaled while being read, such as those of a family without
    // PNG elements. The proportions are kept, so 128 by 64 at an edge of 32 becomes 32 by 16; a
    // smaller picture is not enlarged.
    if (image.width() > edge || image.height() > edge)
        image = image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

}  // namespace platform
