/*
 * Extracts the first item of an update feed with a streaming XML reader. parse hands start tags to
 * startElement and end tags to endElement, and collects text in between while the capture flag is
 * on. Both methods share the text buffer, the pending languages and the item being built. When the
 * item closes, rank decides which description and link suit the reader's languages, and the
 * finished item is copied out. Once an item is stored the parser keeps it for good, so each
 * document needs its own parser.
 */
#include "features/updater/UpdateFeedParser.h"

#include "features/updater/UpdateItem.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QXmlStreamReader>

namespace {

// Keeps the mixed case, as in "sparkle:shortVersionString". Attributes are compared with it as it
// stands, while element names are lowered first, so those comparisons lower this result too.
QString prefixed(const char* local) { return QLatin1String(kFeedNamespacePrefix) + QLatin1Char(':') + QLatin1String(local); }

// Names are case-sensitive here. An attribute that is present but empty gives an empty text, not
// nothing.
std::optional<QString> attribute(const QXmlStreamAttributes& attributes, const QString& name) {
    for (const QXmlStreamAttribute& a : attributes)
        if (a.qualifiedName() == name)
            return a.value().toString();
    return std::nullopt;
}

// "xml:lang" wins over a plain "lang". The value is lowered because rank compares it with lowered
// candidates.
std::optional<QString> elementLanguage(const QXmlStreamAttributes& attributes) {
    auto lang = attribute(attributes, QStringLiteral("xml:lang"));
    if (!lang)
        lang = attribute(attributes, QStringLiteral("lang"));
    if (lang)
        return lang->toLower();
    return std::nullopt;
}

// The English day and month names are matched literally, so the system's locale has no influence.
// The weekday must be one of the seven but is not checked against the date.
std::optional<QDateTime> parseRFC822(const QString& text, bool withSeconds) {
    static const QRegularExpression withSec(QStringLiteral(
        "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\\d{1,2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\\d{4}) "
        "(\\d{2}):(\\d{2}):(\\d{2}) (?:([+-])(\\d{2})(\\d{2})|GMT)$"));
    // The empty group after the minutes holds the place of the seconds, so sign, offset hours and
    // offset minutes stay groups 8, 9 and 10 in both patterns.
    static const QRegularExpression noSec(QStringLiteral(
        "^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\\d{1,2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\\d{4}) "
        "(\\d{2}):(\\d{2})() (?:([+-])(\\d{2})(\\d{2})|GMT)$"));
    const auto m = (withSeconds ? withSec : noSec).match(text);
    if (!m.hasMatch())
        return std::nullopt;
    static const QStringList months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The pattern admits only names from the list, so the index is always found: "Mar" is at 2 and
    // gives month 3.
    const QDate date(m.captured(4).toInt(), months.indexOf(m.captured(3)) + 1, m.captured(2).toInt());
    const QTime time(m.captured(5).toInt(), m.captured(6).toInt(), withSeconds ? m.captured(7).toInt() : 0);
    // The pattern checks digits, not ranges; a day such as 31 Feb or an hour of 25 is caught here.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    int offset = 0;
    // With "GMT" the sign group is empty and the offset stays 0.
    if (!m.captured(8).isEmpty()) {
        const int hours = m.captured(9).toInt(), minutes = m.captured(10).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "-0530" gives (5 * 3600 + 30 * 60) * -1 = -19800 seconds, so 10:00 becomes 15:30 UTC.
        offset = (hours * 3600 + minutes * 60) * (m.captured(8) == QLatin1String("-") ? -1 : 1);
    }
    return QDateTime(date, time, QTimeZone(offset)).toUTC();
}

}  // namespace

UpdateFeedParser::UpdateFeedParser(QStringList preferredLanguages) : preferredLangs_(std::move(preferredLanguages)) {}

// No text fits more than one of the forms, so the order of the attempts does not affect the
// result.
std::optional<QDateTime> UpdateFeedParser::parseDate(const QString& text) {
    if (auto d = parseRFC822(text, true))
        return d;
    if (auto d = parseRFC822(text, false))
        return d;
    return parseISO8601(text);
}

// The position in the result is the rank used later. "zh-Hans-CN" gives "zh-hans-cn", "zh-hans",
// "zh". A repeated form keeps its earliest place, so "en-US", "en-GB" gives "en-us", "en",
// "en-gb".
QStringList UpdateFeedParser::languageCandidates(const QStringList& preferredLanguages) {
    QStringList out;
    auto add = [&](const QString& c) {
        if (!c.isEmpty() && !out.contains(c))
            out << c;
    };
    for (const QString& tag : preferredLanguages) {
        const QString t = tag.toLower();
        add(t);
        const QStringList parts = t.split(QLatin1Char('-'));
        bool allNonEmpty = true;
        for (const QString& p : parts)
            allNonEmpty = allNonEmpty && !p.isEmpty();
        // A tag with an empty part, such as "en--us", gets no two-part form, which would otherwise
        // end in a bare hyphen.
        if (parts.size() >= 2 && allNonEmpty)
            add(parts[0] + QLatin1Char('-') + parts[1]);
        add(parts.value(0));
    }
    return out;
}

void UpdateFeedParser::parse(const QByteArray& document) {
    QXmlStreamReader reader(document);
    // With namespaces processed, a prefix the document does not declare is an XML error, and that
    // ends the reading.
    reader.setNamespaceProcessing(true);
    // This also turns true after an XML error, so malformed input cannot keep the loop running.
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QString name = reader.qualifiedName().isEmpty() ? reader.name().toString()
                                                                   : reader.qualifiedName().toString();
            if (!startElement(name, reader.attributes()))
                return;  // the second item: the reading ends here
            break;
        }
        case QXmlStreamReader::EndElement: {
            const QString name = reader.qualifiedName().isEmpty() ? reader.name().toString()
                                                                   : reader.qualifiedName().toString();
            endElement(name);
            break;
        }
        case QXmlStreamReader::Characters:
            // The reader may deliver one element's text in several pieces, so they are appended
            // and not assigned.
            if (captureText_)
                textBuffer_ += reader.text();
            break;
        default:
            break;
        }
    }
}

// Returns false only when a second item opens, which tells parse to stop.
bool UpdateFeedParser::startElement(const QString& rawName, const QXmlStreamAttributes& attributes) {
    const QString name = rawName.toLower();
    currentElement_ = name;
    if (name == QLatin1String("item")) {
        if (foundFirst_)
            return false;
        // The channel has a title and description of its own, read through the same code before
        // the first item. Starting afresh keeps them out of the item.
        currentItem_ = Item();
        descriptions_.clear();
        links_.clear();
    }
    if (name == QLatin1String("enclosure") && !attributes.isEmpty()) {
        auto url = attribute(attributes, QStringLiteral("url"));
        if (!url)
            url = attribute(attributes, QStringLiteral("URL"));
        if (url)
            if (auto u = urlFromText(*url))
                currentItem_.enclosureURL = *u;
        // A length that is not a whole number is ignored and the rest of the enclosure still
        // counts.
        if (auto length = attribute(attributes, QStringLiteral("length")); length && !length->isEmpty())
            if (auto n = parseDecimalInt(*length))
                currentItem_.enclosureLength = *n;
        auto shortVersion = attribute(attributes, prefixed("shortVersionString"));
        if (!shortVersion)
            shortVersion = attribute(attributes, QStringLiteral("shortVersionString"));
        if (shortVersion)
            currentItem_.shortVersion = *shortVersion;
        auto version = attribute(attributes, prefixed("version"));
        if (!version)
            version = attribute(attributes, QStringLiteral("version"));
        if (version)
            currentItem_.version = *version;
    }
    // Every start tag empties the buffer and switches capture off, so text belongs to the
    // innermost element. Markup in release notes therefore has to arrive escaped or as CDATA, not
    // as child elements.
    textBuffer_.clear();
    captureText_ = false;
    if (name == QLatin1String("title") || name == QLatin1String("pubdate") || name == prefixed("version").toLower() ||
        name == prefixed("shortVersionString").toLower()) {
        captureText_ = true;
    } else if (name == QLatin1String("description")) {
        captureText_ = true;
        // The end tag carries no attributes, so the language is remembered until endElement can
        // pair it with the text.
        currentDescriptionLang_ = elementLanguage(attributes);
    } else if (name == prefixed("releaseNotesLink").toLower() || name == QLatin1String("releasenoteslink")) {
        captureText_ = true;
        currentLinkLang_ = elementLanguage(attributes);
    }
    return true;
}

void UpdateFeedParser::endElement(const QString& rawName) {
    const QString name = rawName.toLower();
    const QString text = textBuffer_.trimmed();
    if (name == QLatin1String("title")) {
        currentItem_.title += text;
    } else if (name == QLatin1String("pubdate")) {
        if (auto d = parseDate(text))
            currentItem_.pubDate = *d;
    } else if (name == prefixed("version").toLower()) {
        // An empty element leaves a value from the enclosure's attributes in place; a filled one
        // replaces it.
        if (!text.isEmpty())
            currentItem_.version = text;
    } else if (name == prefixed("shortVersionString").toLower()) {
        if (!text.isEmpty())
            currentItem_.shortVersion = text;
    } else if (name == QLatin1String("description")) {
        descriptions_.append({currentDescriptionLang_, text});
        currentDescriptionLang_.reset();
    } else if (name == prefixed("releaseNotesLink").toLower() || name == QLatin1String("releasenoteslink")) {
        // Only links that parse are listed, so pickLink needs no check of its own.
        if (auto u = urlFromText(text))
            links_.append({currentLinkLang_, *u});
        currentLinkLang_.reset();
    } else if (name == QLatin1String("item")) {
        // Both pick methods read the first entry without looking, so they may be called only with
        // a filled list.
        if (!descriptions_.isEmpty())
            currentItem_.releaseNotesHTML = pickDescription();
        if (!links_.isEmpty())
            currentItem_.releaseNotesLink = pickLink();
        if (!foundFirst_) {
            foundFirst_ = true;
            // This is a copy, so channel elements that follow the item can still change
            // currentItem_ without touching the result.
            firstItem_ = currentItem_;
        }
    }
    captureText_ = false;
    textBuffer_.clear();
}

// Lower is better: a preferred language, then English, then any other language, then none stated.
// With candidates "de-de", "de", the tag "de-at" ranks 1, "en-gb" 2, "fr" 3 and a missing tag 4.
// The added hyphen keeps "de" from matching a longer code that merely starts with those letters.
int UpdateFeedParser::rank(const std::optional<QString>& lang, const QStringList& candidates) const {
    const int n = int(candidates.size());
    if (!lang)
        return n + 2;
    for (int i = 0; i < n; ++i)
        if (*lang == candidates[i] || lang->startsWith(candidates[i] + QLatin1Char('-')))
            return i;
    if (*lang == QLatin1String("en") || lang->startsWith(QLatin1String("en-")))
        return n;
    return n + 1;
}

QString UpdateFeedParser::pickDescription() const {
    const QStringList candidates = languageCandidates(preferredLangs_);
    int best = 0;
    // Only a strictly better rank replaces the choice, so among equals the one listed first in the
    // feed wins.
    for (int i = 1; i < descriptions_.size(); ++i)
        if (rank(descriptions_[i].lang, candidates) < rank(descriptions_[best].lang, candidates))
            best = i;
    // If the best match is blank, the first description is taken whatever its language, and it may
    // be blank as well.
    if (!descriptions_[best].html.trimmed().isEmpty())
        return descriptions_[best].html;
    return descriptions_.first().html;
}

QUrl UpdateFeedParser::pickLink() const {
    const QStringList candidates = languageCandidates(preferredLangs_);
    int best = 0;
    for (int i = 1; i < links_.size(); ++i)
        if (rank(links_[i].lang, candidates) < rank(links_[best].lang, candidates))
            best = i;
    return links_[best].url;
}
