/*
 * Keeps a fixed table of type identifiers and answers questions about it: which type an extension,
 * a file name or a file's first bytes stand for, what a type descends from, and which extension it
 * prefers. The table is turned once, on first use, into hash maps that hold each type's full
 * ancestry, so later questions are plain lookups. File names are reduced to their extension and go
 * through the extension lookup. Content is judged apart from names, by image signature first and
 * then by the brands of an ISO media header. Whatever matches nothing gives an empty result rather
 * than a fallback type.
 */
#include "platform/TypeRegistry.h"

#include "platform/ImageBounds.h"

#include <QHash>

#include <vector>

namespace platform {

namespace {

// One row of the table. The strings are literals, so the pointers stay valid for the whole run.
struct TypeDecl {
    // The key by which other rows name this one in conformsTo, and the string handed back to
    // callers, so both must match it exactly.
    const char* identifier;
    std::vector<const char*> conformsTo;  // direct parents
    // Written in lower case and without the dot: lookups lower their input before comparing, so an
    // entry with a capital would not be found.
    std::vector<const char*> extensions;  // first is preferred
};

// The abstract types first, then concrete ones. Only identifiers listed here
// are known.
const std::vector<TypeDecl>& declarations() {
    // A row may name a parent that stands further down, as com.apple.application does with
    // public.executable, because ancestry is worked out only after every row has been indexed.
    // Order does count for extensions: if two data types claim the same one, the upper row gets
    // it.
    static const std::vector<TypeDecl> decls = {
        {"public.item", {}, {}},
        {"public.content", {}, {}},
        {"public.data", {"public.item"}, {}},
        {"public.directory", {"public.item"}, {}},
        {"public.folder", {"public.directory"}, {}},
        {"com.apple.package", {"public.directory"}, {}},
        {"com.apple.bundle", {"public.directory"}, {"bundle"}},
        {"com.apple.application", {"public.executable"}, {}},
        {"com.apple.application-bundle", {"com.apple.application", "com.apple.bundle", "com.apple.package"}, {"app"}},
        {"public.executable", {"public.item"}, {}},
        {"public.symlink", {"public.item"}, {}},
        {"public.composite-content", {"public.content"}, {}},
        {"public.text", {"public.data", "public.content"}, {}},
        {"public.plain-text", {"public.text"}, {"txt", "text"}},
        {"public.utf8-plain-text", {"public.plain-text"}, {}},
        {"public.log", {"public.plain-text"}, {"log"}},
        {"public.comma-separated-values-text", {"public.delimited-values-text"}, {"csv"}},
        {"public.delimited-values-text", {"public.text"}, {}},
        {"public.source-code", {"public.plain-text"}, {}},
        {"public.c-source", {"public.source-code"}, {"c"}},
        {"public.c-header", {"public.source-code"}, {"h"}},
        {"public.c-plus-plus-source", {"public.source-code"}, {"cpp", "cc", "cxx"}},
        {"public.swift-source", {"public.source-code"}, {"swift"}},
        {"public.python-script", {"public.script"}, {"py"}},
        {"public.shell-script", {"public.script"}, {"sh", "command"}},
        {"public.script", {"public.source-code"}, {}},
        {"com.netscape.javascript-source", {"public.source-code"}, {"js"}},
        {"public.html", {"public.text"}, {"html", "htm"}},
        {"public.xml", {"public.text"}, {"xml"}},
        {"public.json", {"public.text"}, {"json"}},
        {"public.rtf", {"public.text"}, {"rtf"}},
        {"net.daringfireball.markdown", {"public.plain-text"}, {"md", "markdown"}},
        {"com.apple.property-list", {"public.data"}, {"plist"}},
        {"com.adobe.pdf", {"public.data", "public.composite-content"}, {"pdf"}},
        {"com.microsoft.word.doc", {"public.data", "public.composite-content"}, {"doc"}},
        {"org.openxmlformats.wordprocessingml.document", {"public.zip-archive", "public.composite-content"}, {"docx"}},
        {"com.microsoft.excel.xls", {"public.data", "public.composite-content"}, {"xls"}},
        {"org.openxmlformats.spreadsheetml.sheet", {"public.zip-archive", "public.composite-content"}, {"xlsx"}},
        {"com.microsoft.powerpoint.ppt", {"public.data", "public.composite-content"}, {"ppt"}},
        {"org.openxmlformats.presentationml.presentation", {"public.zip-archive", "public.composite-content"}, {"pptx"}},
        {"org.oasis-open.opendocument.text", {"public.data", "public.composite-content"}, {"odt"}},
        {"public.presentation", {"public.composite-content"}, {}},
        {"com.apple.keynote.key", {"com.apple.package", "public.presentation"}, {"key"}},
        {"com.apple.iwork.pages.sffpages", {"com.apple.package", "public.composite-content"}, {"pages"}},
        {"com.apple.iwork.numbers.sffnumbers", {"com.apple.package", "public.composite-content"}, {"numbers"}},

        {"public.image", {"public.data", "public.content"}, {}},
        {"public.jpeg", {"public.image"}, {"jpeg", "jpg", "jpe"}},
        {"public.png", {"public.image"}, {"png"}},
        {"com.compuserve.gif", {"public.image"}, {"gif"}},
        {"public.tiff", {"public.image"}, {"tiff", "tif"}},
        {"com.microsoft.bmp", {"public.image"}, {"bmp"}},
        {"com.microsoft.ico", {"public.image"}, {"ico"}},
        {"com.apple.icns", {"public.image"}, {"icns"}},
        {"public.heic", {"public.heif-standard"}, {"heic"}},
        {"public.heif", {"public.heif-standard"}, {"heif"}},
        {"public.heif-standard", {"public.image"}, {"hif"}},
        {"org.webmproject.webp", {"public.image"}, {"webp"}},
        {"public.avif", {"public.image"}, {"avif"}},
        {"public.svg-image", {"public.image", "public.xml"}, {"svg"}},
        {"com.adobe.photoshop-image", {"public.image"}, {"psd"}},
        {"public.camera-raw-image", {"public.image"}, {}},
        {"com.adobe.raw-image", {"public.camera-raw-image"}, {"dng"}},
        {"com.canon.cr2-raw-image", {"public.camera-raw-image"}, {"cr2"}},
        {"com.canon.cr3-raw-image", {"public.camera-raw-image"}, {"cr3"}},
        {"com.nikon.raw-image", {"public.camera-raw-image"}, {"nef"}},
        {"com.sony.arw-raw-image", {"public.camera-raw-image"}, {"arw"}},
        {"com.fuji.raw-image", {"public.camera-raw-image"}, {"raf"}},
        {"com.olympus.raw-image", {"public.camera-raw-image"}, {"orf"}},
        {"com.panasonic.rw2-raw-image", {"public.camera-raw-image"}, {"rw2"}},

        {"public.audiovisual-content", {"public.data", "public.content"}, {}},
        {"public.movie", {"public.audiovisual-content"}, {}},
        {"public.video", {"public.movie"}, {}},
        {"com.apple.quicktime-movie", {"public.movie"}, {"mov", "qt"}},
        {"public.mpeg-4", {"public.movie"}, {"mp4", "mpg4"}},
        {"com.apple.m4v-video", {"public.movie"}, {"m4v"}},
        {"public.avi", {"public.movie"}, {"avi"}},
        {"public.mpeg", {"public.movie"}, {"mpeg", "mpg"}},
        {"public.mpeg-2-transport-stream", {"public.movie"}, {"ts", "mts", "m2ts"}},
        {"org.matroska.mkv", {"public.movie"}, {"mkv"}},
        {"org.webmproject.webm", {"public.movie"}, {"webm"}},
        {"com.microsoft.windows-media-wmv", {"public.movie"}, {"wmv"}},
        {"public.3gpp", {"public.movie"}, {"3gp"}},
        {"com.adobe.flash.video", {"public.movie"}, {"flv"}},

        {"public.audio", {"public.audiovisual-content"}, {}},
        {"public.mp3", {"public.audio"}, {"mp3"}},
        {"public.mpeg-4-audio", {"public.audio"}, {"m4a"}},
        {"com.apple.m4a-audio", {"public.audio"}, {}},
        {"com.apple.protected-mpeg-4-audio", {"public.audio"}, {"m4p"}},
        {"public.aac-audio", {"public.audio"}, {"aac"}},
        {"com.microsoft.waveform-audio", {"public.audio"}, {"wav", "wave"}},
        {"public.aiff-audio", {"public.audio"}, {"aiff", "aif"}},
        {"public.aifc-audio", {"public.audio"}, {"aifc"}},
        {"org.xiph.flac", {"public.audio"}, {"flac"}},
        {"org.xiph.ogg-audio", {"public.audio"}, {"ogg", "oga"}},
        {"org.xiph.opus", {"public.audio"}, {"opus"}},
        {"com.microsoft.windows-media-wma", {"public.audio"}, {"wma"}},
        {"public.midi-audio", {"public.audio"}, {"mid", "midi"}},

        {"public.archive", {"public.data"}, {}},
        {"com.pkware.zip-archive", {"public.archive"}, {}},
        {"public.zip-archive", {"com.pkware.zip-archive"}, {"zip"}},
        {"org.gnu.gnu-zip-archive", {"public.archive"}, {"gz", "gzip"}},
        {"org.gnu.gnu-zip-tar-archive", {"org.gnu.gnu-zip-archive"}, {"tgz"}},
        {"public.tar-archive", {"public.archive"}, {"tar"}},
        {"public.bzip2-archive", {"public.archive"}, {"bz2", "bzip2"}},
        {"org.tukaani.xz-archive", {"public.archive"}, {"xz"}},
        {"org.7-zip.7-zip-archive", {"public.archive"}, {"7z"}},
        {"com.rarlab.rar-archive", {"public.archive"}, {"rar"}},
        {"com.apple.xar-archive", {"public.archive"}, {"xar"}},
        {"public.cpio-archive", {"public.archive"}, {"cpio"}},
        {"org.debian.deb-archive", {"public.archive"}, {"deb"}},
        {"com.redhat.rpm-archive", {"public.archive"}, {"rpm"}},
        {"com.apple.installer-package-archive", {"com.apple.xar-archive"}, {"pkg", "mpkg"}},
        {"public.disk-image", {"public.archive"}, {}},
        {"com.apple.disk-image", {"public.disk-image"}, {}},
        {"com.apple.disk-image-udif", {"com.apple.disk-image"}, {"dmg"}},
        {"com.apple.disk-image-sparse", {"com.apple.disk-image"}, {"sparseimage"}},
        {"com.apple.disk-image-sparsebundle", {"com.apple.disk-image", "com.apple.package"}, {"sparsebundle"}},
        {"public.iso-image", {"public.disk-image"}, {"iso"}},
        {"com.apple.disk-image-cdr", {"com.apple.disk-image"}, {"cdr"}},
        {"com.microsoft.windows-executable", {"public.executable", "public.data"}, {"exe"}},
        {"com.microsoft.windows-installer", {"public.archive"}, {"msi"}},
        {"public.app-image", {"public.executable", "public.data"}, {"appimage"}},
        {"public.font", {"public.data", "public.content"}, {}},
        {"public.truetype-ttf-font", {"public.font"}, {"ttf"}},
        {"public.opentype-font", {"public.font"}, {"otf"}},
        {"public.database", {"public.data"}, {}},
        {"org.sqlite.sqlite3", {"public.database"}, {"sqlite", "sqlite3", "db"}},
        {"com.apple.photos.library", {"com.apple.package"}, {"photoslibrary"}},
        {"com.apple.framework", {"com.apple.bundle"}, {"framework"}},
        {"com.apple.plugin", {"com.apple.bundle"}, {"plugin"}},
        {"com.apple.kernel-extension", {"com.apple.bundle"}, {"kext"}},
    };
    return decls;
}

// The lookup maps derived from the table. They are filled in the constructor and only read
// afterwards, which is why iterators and references into them stay good.
struct Registry {
    QHash<QString, QStringList> supertypes;  // identifier -> itself and every ancestor
    QHash<QByteArray, QString> byExtension;  // data types only
    // Identifier to its first extension. A type without extensions has no entry, and package types
    // are included here although most of them are missing from byExtension.
    QHash<QString, QString> preferred;

    // Works in two passes: the first computes every ancestry, the second relies on those finished
    // lists to tell which types are data.
    Registry() {
        QHash<QString, const TypeDecl*> byId;
        // Indexes all rows before any parent is followed. The stored pointers lead into the static
        // table, which does not change, and the index itself is dropped when the constructor ends.
        for (const TypeDecl& d : declarations())
            byId.insert(QString::fromLatin1(d.identifier), &d);
        for (const TypeDecl& d : declarations()) {
            const QString id = QString::fromLatin1(d.identifier);
            QStringList all{id};
            // Walks the ancestry breadth first, with the list serving as its own queue: parents
            // appended below are visited by later turns, so the size must be read anew each time.
            // For public.svg-image it grows to itself, public.image, public.xml, public.data,
            // public.content, public.text, public.item.
            for (qsizetype i = 0; i < all.size(); ++i) {
                const TypeDecl* decl = byId.value(all[i]);
                // A parent without a row of its own would stay in the list but add no further
                // ancestors.
                if (!decl)
                    continue;
                // A type reached by two routes is listed once. The same check ends the walk even
                // if the rows were ever to form a cycle.
                for (const char* parent : decl->conformsTo) {
                    const QString p = QString::fromLatin1(parent);
                    if (!all.contains(p))
                        all.append(p);
                }
            }
            supertypes.insert(id, all);
            // For public.jpeg this stores "jpeg", not "jpg", since only the front entry counts.
            if (!d.extensions.empty())
                preferred.insert(id, QString::fromLatin1(d.extensions.front()));
        }
        // Extensions map to the first data type that claims them; folder
        // types (bundles) answer only through the package test.
        for (const TypeDecl& d : declarations()) {
            const QString id = QString::fromLatin1(d.identifier);
            // "app" is left out here, because its type reaches public.item only through executable
            // and directory types. "sparsebundle" is kept: its type is a package, yet it also
            // descends from public.data by way of the disk image and archive types.
            if (!supertypes.value(id).contains(QStringLiteral("public.data")))
                continue;
            for (const char* ext : d.extensions) {
                // Without this check a later row would overwrite an earlier claim, as insert()
                // replaces the value of an existing key.
                if (!byExtension.contains(ext))
                    byExtension.insert(QByteArray(ext), id);
            }
        }
    }
};

// The function-local static is built by the first call, and the language makes that safe when
// several threads arrive at once. All later calls share the one constant object.
const Registry& registry() {
    static const Registry r;
    return r;
}

}  // namespace

// Expects the extension without its dot and ignores ASCII case, so "JPG" gives public.jpeg. Only
// data types are found this way.
std::optional<QString> TypeRegistry::identifierForExtension(QByteArrayView extension) {
    // The limit keeps the copy below within its fixed buffer. Raising it means enlarging the
    // buffer too, and a table extension of more than 32 bytes could not be found.
    if (extension.isEmpty() || extension.size() > 32)
        return std::nullopt;
    char lower[33];
    for (qsizetype i = 0; i < extension.size(); ++i) {
        const char c = extension[i];
        // Only A to Z are changed, whatever the locale. Other bytes, including those of UTF-8
        // sequences, pass through as they are.
        lower[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    const Registry& r = registry();
    // Wraps the buffer without copying or allocating. The key is only compared during the lookup
    // and not kept, so it may point at a local array that has no terminating zero.
    auto it = r.byExtension.constFind(QByteArray::fromRawData(lower, extension.size()));
    if (it == r.byExtension.cend())
        return std::nullopt;
    return *it;
}

// Accepts a bare name or a whole path and looks only at the text, not at the disk.
// "archive.tar.gz" is judged by "gz" alone and gives org.gnu.gnu-zip-archive.
std::optional<QString> TypeRegistry::identifierForFileName(QByteArrayView name) {
    // Drops the folders first, so that a dot in a folder's name is not taken for the start of an
    // extension: "a.txt/b" has none. A path ending in "/" leaves an empty name and so no type.
    const qsizetype slash = name.lastIndexOf('/');
    if (slash >= 0)
        name = name.sliced(slash + 1);
    const qsizetype dot = name.lastIndexOf('.');
    // Rejects a name with no dot (-1), one whose only dot leads, such as ".bashrc" (0), and one
    // that ends in a dot, such as "name.".
    if (dot <= 0 || dot + 1 >= name.size())
        return std::nullopt;
    return identifierForExtension(name.sliced(dot + 1));
}

// Needs only the beginning of a file. The identifiers returned here are literals that must also
// have a row in the table, or the other lookups would not know them.
std::optional<QString> TypeRegistry::identifierForContent(QByteArrayView head) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(head.data());
    // A recognised signature settles the answer at once. The mng format has no row in the table,
    // so it goes on to the test below just as unknown does.
    switch (imageFormat(data, std::size_t(head.size()))) {
    case ImageFormat::jpeg: return QStringLiteral("public.jpeg");
    case ImageFormat::png: return QStringLiteral("public.png");
    case ImageFormat::gif: return QStringLiteral("com.compuserve.gif");
    case ImageFormat::webp: return QStringLiteral("org.webmproject.webp");
    case ImageFormat::tiff: return QStringLiteral("public.tiff");
    case ImageFormat::bmp: return QStringLiteral("com.microsoft.bmp");
    case ImageFormat::ico: return QStringLiteral("com.microsoft.ico");
    case ImageFormat::icns: return QStringLiteral("com.apple.icns");
    case ImageFormat::mng:
    case ImageFormat::unknown: break;
    }
    // The ISO family: a 'ftyp' box first, its major brand, then the
    // brands it is compatible with. A picture's brands come before a
    // film's: a HEIF image sequence is compatible with MPEG-4 players too.
    if (head.size() < 16 || head.sliced(4, 4) != "ftyp")
        return std::nullopt;
    // Sixteen bytes are certain from here on: box size at 0, "ftyp" at 4, major brand at 8 and
    // minor version at 12. The fixed reads that follow depend on that.
    const image_bounds::Bytes b{data, std::size_t(head.size())};
    // The box's stated size is capped by the bytes at hand, so a large value cannot lead past the
    // end. With a size of 32 and a head of 24 bytes, boxEnd is 24.
    const std::size_t boxEnd = std::min<std::size_t>(b.be32(0), std::size_t(head.size()));
    // The major brand goes in first, and the film tests below count on finding it at the front.
    // The views point into head and copy nothing.
    std::vector<QByteArrayView> brands{head.sliced(8, 4)};
    // Compatible brands start after the minor version. A boxEnd of 24 yields those at 16 and 20;
    // below 20 only the major brand is left, and a trailing piece shorter than four bytes is
    // ignored.
    for (std::size_t at = 16; at + 4 <= boxEnd; at += 4)
        brands.push_back(head.sliced(qsizetype(at), 4));
    // True when one of the names equals any collected brand, major or compatible.
    auto any = [&](std::initializer_list<const char*> names) {
        for (const QByteArrayView brand : brands)
            for (const char* name : names)
                if (brand == name)
                    return true;
        return false;
    };
    // The picture tests run from specific to general. AVIF and HEIC files commonly list "mif1" as
    // well, so testing that first would report them all as public.heif.
    if (any({"avif", "avis"}))
        return QStringLiteral("public.avif");
    // A file with major brand "mif1" and a compatible "heic" ends here, as public.heic.
    if (any({"heic", "heix", "heim", "heis", "hevc", "hevx"}))
        return QStringLiteral("public.heic");
    if (any({"mif1", "msf1"}))
        return QStringLiteral("public.heif");
    // Films and sound are told apart by the major brand alone: "isom" with a compatible "3gp4" is
    // still public.mpeg-4.
    const QByteArrayView major = brands.front();
    // Brands are four bytes padded with spaces, so the spaces in these literals are part of the
    // comparison.
    if (major == "qt  ")
        return QStringLiteral("com.apple.quicktime-movie");
    // Matched by prefix because the fourth character varies with the release, as in "3gp4" and
    // "3gp5".
    if (major.startsWith("3gp") || major.startsWith("3g2"))
        return QStringLiteral("public.3gpp");
    if (major == "M4V " || major == "M4VH" || major == "M4VP")
        return QStringLiteral("com.apple.m4v-video");
    if (major == "M4A " || major == "M4B " || major == "M4P ")
        return QStringLiteral("public.mpeg-4-audio");
    // Every remaining major brand lands here, including ones unknown to this code, so a "ftyp"
    // header always yields some type.
    return QStringLiteral("public.mpeg-4");
}

// An exact, case-sensitive match. Each row has an entry in supertypes, even one without parents,
// so this map can stand for the whole table.
bool TypeRegistry::isKnown(const QString& identifier) { return registry().supertypes.contains(identifier); }

// A known type conforms to itself, since its list begins with its own identifier. If either
// identifier is unknown the answer is false, even when both are the same string.
bool TypeRegistry::conforms(const QString& identifier, const QString& to) {
    auto it = registry().supertypes.constFind(identifier);
    // The end test must come first, as the iterator may be read only when the identifier was
    // found.
    return it != registry().supertypes.cend() && isKnown(to) && it->contains(to);
}

// The type itself comes first, then its ancestors, nearer levels before farther ones. An unknown
// identifier gives an empty list.
QStringList TypeRegistry::supertypes(const QString& identifier) { return registry().supertypes.value(identifier); }

// Not a strict inverse of identifierForExtension: com.apple.application-bundle gives "app" here,
// while "app" gives no identifier there. Unknown types and those without extensions, such as
// public.image, give nothing.
std::optional<QString> TypeRegistry::preferredExtension(const QString& identifier) {
    auto it = registry().preferred.constFind(identifier);
    if (it == registry().preferred.cend())
        return std::nullopt;
    return *it;
}

}  // namespace platform
