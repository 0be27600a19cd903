/*
 * Lists the entries of the desktop's recent-items files and cuts chosen ones out without touching
 * the surrounding text. A list type is mapped to its file paths; each file is read, strictly
 * decoded and scanned into bookmarks that carry their offsets in the decoded text, and these
 * become items with a display name and a target looked up at that moment. Removal repeats the read
 * and scan, asks the caller about each item, joins the pieces of text that stay and writes them
 * where the link check allows. Nothing is kept between calls, so offsets are only used on the very
 * text they were measured in.
 */
#include "platform/SharedFileList.h"

#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QFile>
#include <QStringDecoder>
#include <QUrl>
#include <QXmlStreamReader>

#include <cstdlib>
#include <sys/stat.h>

namespace platform {

namespace {

// Stateless makes a multi-byte sequence cut off at the end of the data an error instead of input
// held back for a next call. Refusing bad bytes matters because the text is written back later:
// replacement characters would change parts nobody asked to remove.
std::optional<QString> decodeUtf8(const QByteArray& data) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isBlank(QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); }

// Widens an element's range over the indentation before it and the line end
// after it, when the element stands on lines of its own, so that removing it
// leaves no empty line behind.
void widenToLines(const QString& text, qsizetype& begin, qsizetype& end) {
    // Works on copies, so every early return leaves the element's own range as it was. In
    // "<xbel>\n  <bookmark/>\n</xbel>" the element spans 9 to 20 and is widened to 7 to 21, which
    // takes the two spaces and the line end with it.
    qsizetype b = begin;
    while (b > 0 && isBlank(text.at(b - 1)))
        --b;
    if (b != 0 && text.at(b - 1) != QLatin1Char('\n'))
        return;
    qsizetype e = end;
    while (e < text.size() && isBlank(text.at(e)))
        ++e;
    if (e < text.size() && text.at(e) == QLatin1Char('\r'))
        ++e;
    // The end of the text counts as a line end too. Anything else after the blanks means another
    // element or text shares the line, so its spacing has to stay.
    if (e < text.size() && text.at(e) == QLatin1Char('\n'))
        ++e;
    else if (e != text.size())
        return;
    begin = b;
    end = e;
}

// One pass over the tokens. depth counts the open elements (the root is 1), open holds the
// bookmark being read and openDepth its level, so that its own end tag and its direct children can
// be told from deeper ones.
std::optional<QList<XbelBookmark>> parseText(const QString& text) {
    QXmlStreamReader reader(text);
    QList<XbelBookmark> out;
    int depth = 0;
    bool sawRoot = false;
    std::optional<XbelBookmark> open;
    int openDepth = 0;
    bool inTitle = false;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
        // The predefined entities such as "&amp;" arrive as Characters; an EntityReference token
        // is one the reader could not resolve, and going on would silently drop it from a title.
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::EntityReference:
            return std::nullopt;
        case QXmlStreamReader::StartElement:
            if (++depth > Xbel::maxDepth)
                return std::nullopt;
            if (depth == 1) {
                if (sawRoot || reader.name() != QLatin1String("xbel"))
                    return std::nullopt;
                sawRoot = true;
            } else if (!open && reader.name() == QLatin1String("bookmark")) {
                XbelBookmark b;
                b.href = reader.attributes().value(QLatin1String("href")).toString();
                // The offset stands just past the start tag, which holds
                // no other "<" (attribute values cannot).
                b.begin = text.lastIndexOf(QLatin1Char('<'), reader.characterOffset() - 1);
                if (b.begin < 0)
                    return std::nullopt;
                open = b;
                openDepth = depth;
            } else if (open && depth == openDepth + 1 && reader.name() == QLatin1String("title")) {
                inTitle = true;
            }
            break;
        case QXmlStreamReader::EndElement:
            if (open && depth == openDepth) {
                // The reader stands just past the end tag here, so end is exclusive, as the
                // slicing in Xbel::without expects.
                open->end = reader.characterOffset();
                open->title = open->title.trimmed();
                out.append(*open);
                open.reset();
            }
            if (open && depth == openDepth + 1)
                inTitle = false;
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (open && inTitle)
                open->title += reader.text();
            break;
        default:
            break;
        }
    }
    // atEnd() is also true after a parse error, so leaving the loop does not by itself mean the
    // document was complete. Without this check a truncated file would pass as a shorter list.
    if (reader.hasError() || !sawRoot)
        return std::nullopt;
    for (XbelBookmark& b : out)
        widenToLines(text, b.begin, b.end);
    return out;
}

std::optional<QByteArray> readListFile(const QString& path) {
    return SafeFile::read(QFile::encodeName(path), Xbel::maxFileBytes);
}

}  // namespace

std::optional<QList<XbelBookmark>> Xbel::parse(const QByteArray& data) {
    const std::optional<QString> text = decodeUtf8(data);
    if (!text)
        return std::nullopt;
    return parseText(*text);
}

std::optional<QByteArray> Xbel::without(const QByteArray& data, const std::function<bool(const XbelBookmark&)>& drop,
                                        int* removed) {
    if (removed)
        *removed = 0;
    const std::optional<QString> text = decodeUtf8(data);
    if (!text)
        return std::nullopt;
    const std::optional<QList<XbelBookmark>> marks = parseText(*text);
    if (!marks)
        return std::nullopt;
    QString out;
    out.reserve(text->size());
    // from marks where the text not yet copied begins. With dropped ranges 7 to 21 and 30 to 35,
    // the pieces 0 to 7, 21 to 30 and 35 to the end are joined.
    qsizetype from = 0;
    for (const XbelBookmark& b : *marks) {
        // drop() is asked first, so it sees each bookmark exactly once, in document order. The
        // second test keeps the length passed to mid() below from going negative, which would copy
        // the whole rest.
        if (!drop(b) || b.begin < from)
            continue;
        out += QStringView(*text).mid(from, b.begin - from);
        from = b.end;
        if (removed)
            ++*removed;
    }
    out += QStringView(*text).mid(from);
    return out.toUtf8();
}

QString SharedFileList::folder() {
    return Roots::homePath(QStringLiteral("Library/Application Support/com.apple.sharedfilelist"));
}

// The paths are built without checking that the files exist; snapshot and remove skip those that
// cannot be read.
QStringList SharedFileList::files(Type type) {
    const QString sfl = folder() + QStringLiteral("/com.apple.LSSharedFileList.");
    switch (type) {
    case Type::recentDocuments:
        return {sfl + QStringLiteral("RecentDocuments.xbel"), Roots::dataHome() + QStringLiteral("/recently-used.xbel")};
    case Type::recentApplications:
        return {sfl + QStringLiteral("RecentApplications.xbel")};
    case Type::recentServers:
        return {sfl + QStringLiteral("RecentServers.xbel"), Roots::configHome() + QStringLiteral("/gtk-3.0/servers"),
                Roots::configHome() + QStringLiteral("/gtk-4.0/servers")};
    }
    return {};
}

std::optional<QByteArray> SharedFileList::localPathOf(const QString& href) {
    if (!href.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return std::nullopt;
    QString rest = href.mid(5);
    // A file address has no query and no fragment: the desktop's reader takes
    // a '?' as part of the name and refuses an address with a '#', so
    // neither may cut the path short and name another file.
    if (rest.contains(QLatin1Char('#')))
        return std::nullopt;
    if (rest.startsWith(QLatin1String("//"))) {
        const qsizetype slash = rest.indexOf(QLatin1Char('/'), 2);
        const QString host = rest.mid(2, slash < 0 ? -1 : slash - 2);
        if (!host.isEmpty() && host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0)
            return std::nullopt;  // a file of another machine
        rest = slash < 0 ? QString() : rest.mid(slash);
    }
    // Decoded strictly, as the desktop's own reader does: a '%' not followed
    // by two hex digits would otherwise turn "pass%wd" into "pass}", and an
    // escaped '/' would step into a folder the address does not name.
    const QByteArray text = rest.toUtf8();
    QByteArray path;
    path.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            path += text[i];
            continue;
        }
        // The bounds test covers both digits, and the second is only read when the first was
        // valid. "%E9" gives 14 and 9, so 14 << 4 | 9 is the single byte 0xE9, whether or not that
        // is valid UTF-8.
        const int high = i + 2 < text.size() ? hex(text[i + 1]) : -1;
        const int low = high >= 0 ? hex(text[i + 2]) : -1;
        if (low < 0)
            return std::nullopt;
        const char byte = char(high << 4 | low);
        // A zero byte would end the path early in the C calls that take it, such as lstat, and so
        // name a different file.
        if (byte == '/' || byte == '\0')
            return std::nullopt;
        path += byte;
        i += 2;
    }
    if (!path.startsWith('/') || path.contains('\0'))
        return std::nullopt;
    return path;
}

QString SharedFileList::displayNameFor(const QString& href) {
    if (const std::optional<QByteArray> local = localPathOf(href)) {
        QByteArray path = *local;
        // "/srv/docs/" is shortened to "/srv/docs" and shown as "docs". The size test keeps "/"
        // itself, whose last name is empty, so the whole path is shown instead.
        while (path.size() > 1 && path.endsWith('/'))
            path.chop(1);
        const QByteArray name = path.mid(path.lastIndexOf('/') + 1);
        return QFile::decodeName(name.isEmpty() ? path : name);
    }
    const QUrl url(href, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty())
        return url.host();
    return href;
}

std::optional<QString> SharedFileList::resolve(const QString& href) {
    // A file address is looked up on its own bytes and kept as written, so
    // two names that only differ in bytes that are not text stay two.
    if (const std::optional<QByteArray> local = localPathOf(href)) {
        struct stat st {};
        if (::lstat(local->constData(), &st) != 0)
            return std::nullopt;
        return href;
    }
    const QUrl url(href, QUrl::StrictMode);
    // A file address that reaches this line was refused by localPathOf. Returning it as a URL
    // would present it as a target that was found.
    if (!url.isValid() || url.scheme().isEmpty() || url.isLocalFile())
        return std::nullopt;
    return url.toString(QUrl::FullyEncoded);
}

QString SharedFileList::displayPathOf(const QString& url) {
    if (const std::optional<QByteArray> local = localPathOf(url))
        return QFile::decodeName(*local);
    return url;
}

// Files are not merged: a target listed in two of them gives two items, told apart by their file
// field.
QList<SharedFileList::Item> SharedFileList::snapshot(Type type) {
    QList<Item> items;
    for (const QString& file : files(type)) {
        const std::optional<QByteArray> data = readListFile(file);
        if (!data)
            continue;
        const std::optional<QList<XbelBookmark>> marks = Xbel::parse(*data);
        if (!marks)
            continue;
        for (const XbelBookmark& b : *marks) {
            Item item;
            item.displayName = b.title.isEmpty() ? displayNameFor(b.href) : b.title;
            item.resolvedURL = resolve(b.href);
            item.address = b.href;
            item.file = file;
            items.append(item);
        }
    }
    return items;
}

void SharedFileList::remove(Type type, const std::function<bool(const Item&)>& drop, int* failures) {
    if (failures)
        *failures = 0;
    for (const QString& file : files(type)) {
        const std::optional<QByteArray> data = readListFile(file);
        if (!data)
            continue;
        int removed = 0;
        const std::optional<QByteArray> rewritten = Xbel::without(
            *data,
            [&](const XbelBookmark& b) {
                // Built the same way as in snapshot, so a condition chosen from a snapshot's items
                // matches here. The target is looked up again, though, so resolvedURL can differ
                // if the file has come or gone since.
                Item item;
                item.displayName = b.title.isEmpty() ? displayNameFor(b.href) : b.title;
                item.resolvedURL = resolve(b.href);
                item.address = b.href;
                item.file = file;
                return drop(item);
            },
            &removed);
        // A file that cannot be parsed is left alone and not counted as a failure, since nothing
        // in it was found to remove.
        if (!rewritten || removed == 0)
            continue;
        const std::optional<QByteArray> target = rewriteTarget(QFile::encodeName(file));
        if (!target || !PropertyList::replaceFile(*target, *rewritten)) {
            if (failures)
                ++*failures;
        }
    }
}

QByteArray canonicalHome() {
    const QString home = Roots::home();
    if (home.isEmpty())
        return {};
    // With a null buffer realpath allocates the result itself, so it has to be released with free
    // once copied.
    char* real = ::realpath(QFile::encodeName(home).constData(), nullptr);
    if (!real)
        return {};
    QByteArray out(real);
    std::free(real);
    return out;
}

bool isStrictlyInsideHome(const QByteArray& canonicalPath) {
    const QByteArray home = canonicalHome();
    if (home.isEmpty() || canonicalPath.isEmpty())
        return false;
    // The closing slash makes whole names compare: for home "/home/u" the prefix "/home/u/" does
    // not match "/home/u2/x". A home of "/" already ends in one. The comparison is purely textual,
    // so the caller must pass a path with links and ".." already resolved.
    const QByteArray prefix = home == "/" ? home : home + '/';
    return canonicalPath.size() > prefix.size() && canonicalPath.startsWith(prefix);
}

std::optional<QByteArray> rewriteTarget(const QByteArray& path) {
    struct stat st {};
    if (path.isEmpty() || ::lstat(path.constData(), &st) != 0)
        return std::nullopt;
    // lstat looks at the path itself, so a link is never taken for the regular file it points to.
    // No home check is made on this branch; the path is expected to lie inside the home already.
    if (S_ISREG(st.st_mode))
        return path;
    if (!S_ISLNK(st.st_mode))
        return std::nullopt;
    char* real = ::realpath(path.constData(), nullptr);
    if (!real)
        return std::nullopt;
    const QByteArray target(real);
    std::free(real);
    struct stat ts {};
    // The home check is made on the resolved target, not on the link, because a link inside the
    // home can lead anywhere. Returning the target makes the caller replace that file and leaves
    // the link in place.
    if (::lstat(target.constData(), &ts) != 0 || !S_ISREG(ts.st_mode) || !isStrictlyInsideHome(target))
        return std::nullopt;
    return target;
}

}  // namespace platform
