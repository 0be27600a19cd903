/*
 * Sorts a downloaded file into a category, decides whether it can be previewed, and matches the
 * nodes of a source tree against the source of a download. Classification and the preview test
 * start alike: the last path component gives an extension, TypeRegistry turns that into a type
 * identifier, and conformance tests on it are backed up by fixed extension lists. The order of
 * those tests matters, since a type can conform to several of them. The raw values, titles, node
 * ids and node matching are plain switches over enums.
 */
#include "features/downloads/DownloadItem.h"

#include "platform/FileFacts.h"
#include "platform/TypeRegistry.h"

using platform::TypeRegistry;

namespace {

// Trailing slashes go first, so "/a/Foo.app/" gives "Foo.app"; "/" alone gives an empty view. The
// result points into the caller's bytes and must not outlive them.
QByteArrayView lastComponent(QByteArrayView path) {
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? path : path.sliced(slash + 1);
}

bool conforms(const QString& type, const char* to) { return TypeRegistry::conforms(type, QString::fromLatin1(to)); }

// Empty both for a missing extension and for one the registry has no type for; a caller that must
// tell these apart checks ext itself.
std::optional<QString> typeForExtension(const QByteArray& ext) {
    if (ext.isEmpty())
        return std::nullopt;
    return TypeRegistry::identifierForExtension(ext);
}

}  // namespace

QString rawValue(FileCategory c) {
    switch (c) {
    case FileCategory::all: return QStringLiteral("all");
    case FileCategory::images: return QStringLiteral("images");
    case FileCategory::videos: return QStringLiteral("videos");
    case FileCategory::audio: return QStringLiteral("audio");
    case FileCategory::archives: return QStringLiteral("archives");
    case FileCategory::diskImages: return QStringLiteral("diskImages");
    case FileCategory::documents: return QStringLiteral("documents");
    case FileCategory::applications: return QStringLiteral("applications");
    case FileCategory::others: return QStringLiteral("others");
    }
    return {};
}

// The match is exact and case-sensitive, and only categories listed in allFileCategories can be
// found.
std::optional<FileCategory> fileCategoryFromRawValue(const QString& raw) {
    for (FileCategory c : allFileCategories)
        if (rawValue(c) == raw)
            return c;
    return std::nullopt;
}

QString chipTitle(FileCategory c) {
    switch (c) {
    case FileCategory::all: return QStringLiteral("All Types");
    case FileCategory::images: return QStringLiteral("Images");
    case FileCategory::videos: return QStringLiteral("Videos");
    case FileCategory::audio: return QStringLiteral("Audio");
    case FileCategory::archives: return QStringLiteral("Archives");
    case FileCategory::diskImages: return QStringLiteral("Disk Images");
    case FileCategory::documents: return QStringLiteral("Documents");
    case FileCategory::applications: return QStringLiteral("Applications");
    case FileCategory::others: return QStringLiteral("Other");
    }
    return {};
}

const QList<QByteArray>& downloadDocumentExtensions() {
    // Entries are lower case without a dot, because they are compared with the result of
    // lowerExtension.
    static const QList<QByteArray> list{"txt",  "md",  "rtf", "pdf",   "doc",     "docx", "xls",
                                        "xlsx", "ppt", "pptx", "pages", "numbers", "key"};
    return list;
}

const QList<QByteArray>& downloadPreviewTextExtensions() {
    static const QList<QByteArray> list{"txt", "md", "log", "json", "plist", "csv", "xml", "yaml", "yml"};
    return list;
}

const QList<QByteArray>& downloadPreviewExtensions() {
    static const QList<QByteArray> list{"png", "jpg", "jpeg", "gif", "heic", "tiff", "bmp", "webp",
                                        "mp4", "mov", "m4v",  "avi", "mkv",  "mp3",  "m4a", "aac",
                                        "wav", "aiff", "flac", "pdf", "txt",  "md",   "rtf", "log"};
    return list;
}

// A given contentType replaces the type derived from the extension, but the extension still counts
// in the later tests: "report.pdf" given as "public.data" ends up in documents through the
// extension list.
FileCategory classifyDownload(QByteArrayView path, const std::optional<QString>& contentType) {
    const QByteArray ext = platform::FileFacts::lowerExtension(lastComponent(path));
    const QString type = contentType ? *contentType : typeForExtension(ext).value_or(QStringLiteral("public.data"));
    if (conforms(type, "public.image"))
        return FileCategory::images;
    // Tested before video because audio types also conform to "public.audiovisual-content", which
    // would claim them as videos.
    if (conforms(type, "public.audio"))
        return FileCategory::audio;
    if (conforms(type, "public.movie") || conforms(type, "public.audiovisual-content"))
        return FileCategory::videos;
    // Disk images are archives in the type tree; they have a category of their own.
    const bool diskImage = conforms(type, "public.disk-image") || ext == "dmg" || ext == "iso";
    if (conforms(type, "public.archive") && !diskImage)
        return FileCategory::archives;
    if (diskImage)
        return FileCategory::diskImages;
    if (conforms(type, "com.apple.application") || conforms(type, "com.apple.bundle") || ext == "app")
        return FileCategory::applications;
    // Kept after the specific tests because "public.content" is broad: images conform to it too
    // and would land here.
    if (downloadDocumentExtensions().contains(ext) || conforms(type, "public.content") || conforms(type, "public.text"))
        return FileCategory::documents;
    return FileCategory::others;
}

bool DownloadItem::isPreviewable() const {
    const QByteArray ext = platform::FileFacts::lowerExtension(lastComponent(url));
    // Every extension has a type that conforms at least to data (an extension
    // no type claims gets such a dynamic type); only no extension has none.
    const std::optional<QString> t =
        ext.isEmpty() ? std::nullopt : std::optional(typeForExtension(ext).value_or(QStringLiteral("public.data")));
    // Reached only with an empty extension, which the list does not hold, so such a file is not
    // previewable.
    if (!t)
        return downloadPreviewExtensions().contains(ext);
    for (const char* to : {"public.image", "public.movie", "public.audiovisual-content", "public.audio", "com.adobe.pdf",
                           "public.text", "public.rtf"})
        if (conforms(*t, to))
            return true;
    if (conforms(*t, "public.data") && downloadPreviewTextExtensions().contains(ext))
        return true;
    // Catches listed extensions the registry does not know: an unclaimed "mkv" falls back to
    // "public.data", fails the tests above and is accepted here.
    return downloadPreviewExtensions().contains(ext);
}

QString DownloadLeftNode::id() const {
    switch (kind) {
    case Kind::all: return QStringLiteral("all");
    case Kind::chromeAll: return QStringLiteral("chrome-all");
    case Kind::chromeProfile: return QStringLiteral("chrome-") + payload;
    case Kind::safari: return QStringLiteral("safari");
    case Kind::browser: return QStringLiteral("browser-") + payload;
    case Kind::slack: return QStringLiteral("slack");
    case Kind::messenger: return QStringLiteral("messenger-") + payload;
    case Kind::otherApps: return QStringLiteral("otherApps");
    case Kind::otherAppName: return QStringLiteral("otherApp-") + payload;
    case Kind::unknown: return QStringLiteral("unknown");
    }
    return {};
}

// Nodes overlap: a chrome source with the text "Default" belongs to all, to chromeAll and to the
// chromeProfile node whose payload is "Default". A source without text matches no node that
// compares payloads, not even one with an empty payload, since an empty optional never equals a
// string.
bool DownloadLeftNode::contains(const DownloadSource& s) const {
    using S = DownloadSource::Kind;
    switch (kind) {
    case Kind::all: return true;
    case Kind::chromeAll: return s.kind == S::chrome;
    case Kind::chromeProfile: return s.kind == S::chrome && s.text && *s.text == payload;
    case Kind::safari: return s.kind == S::safari;
    case Kind::browser: return s.kind == S::browser && s.text == payload;
    case Kind::slack: return s.kind == S::slack;
    case Kind::messenger: return s.kind == S::messenger && s.text == payload;
    case Kind::otherApps: return s.kind == S::otherApp;
    case Kind::otherAppName: return s.kind == S::otherApp && s.text == payload;
    case Kind::unknown: return s.kind == S::unknown;
    }
    return false;
}

// Equal nodes must hash alike, so node equality has to compare both kind and payload, even for
// kinds whose id leaves the payload out.
size_t qHash(const DownloadLeftNode& node, size_t seed) {
    return qHashMulti(seed, static_cast<int>(node.kind), node.payload);
}
