#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>

namespace platform {

// Uniform type identifiers by file-name extension, with their conformance
// ("public.jpeg" conforms to "public.image", which conforms to
// "public.content" and "public.data"). The table is built once and read
// from any thread.
class TypeRegistry final {
public:
    TypeRegistry() = delete;

    // The identifier of a data type for a file-name extension (any case,
    // without the dot); nothing when no known type uses it.
    static std::optional<QString> identifierForExtension(QByteArrayView extension);
    // The same for a file name or path: its last extension decides.
    static std::optional<QString> identifierForFileName(QByteArrayView name);
    // The type of a picture or film by what its first bytes say, whatever
    // its name (downloads are often misnamed: a WebP saved as ".jpg"):
    // JPEG, PNG, GIF, WebP, TIFF, BMP, icons, and the ISO family by its
    // brands (HEIC, HEIF, AVIF, QuickTime, MPEG-4, 3GPP). Nothing for
    // anything else. `head`: the file's first kContentHeadBytes or fewer.
    static constexpr qsizetype kContentHeadBytes = 64;
    static std::optional<QString> identifierForContent(QByteArrayView head);

    // Whether the identifier names a known type.
    static bool isKnown(const QString& identifier);
    // Reflexive, transitive conformance. Unknown identifiers conform to
    // nothing, not even themselves.
    static bool conforms(const QString& identifier, const QString& to);
    // Every type the identifier conforms to, itself first; empty when unknown.
    static QStringList supertypes(const QString& identifier);
    // The preferred extension of a type, if it has one.
    static std::optional<QString> preferredExtension(const QString& identifier);
};

}  // namespace platform
