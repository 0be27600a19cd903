#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace platform {

// What an application bundle (or any bundle folder) says about itself: the
// information property list, its localization, the main executable and the
// icon file. The one reader of bundles for every feature (uninstaller,
// leftovers, updates, plug-ins, installers); nothing else opens Info.plist.
//
// Bundles come from anywhere on the disk, so every file is read as outside
// input: only a regular file (after following a final link) is opened,
// without blocking and up to a size cap (property lists and strings files
// 16 MiB, icons 16 MiB), through SafeFile, and property lists go through the
// project's PropertyList codec in either form (XML or binary). A FIFO or a
// device named "Info.plist" is never opened, only skipped.
//
// Layouts: a Mac bundle keeps "Contents/Info.plist" and its resources in
// "Contents/Resources"; a flat bundle (mobile apps, some plug-ins) keeps
// "Info.plist" and the ".lproj" folders at its top level. Paths are bytes, so
// bundles whose names are not UTF-8 read like any other.
class BundleFacts final {
public:
    // Reads the bundle at bundlePath. Nothing when nothing is there or it is
    // not a folder (a final link is followed, as the platform's bundle does):
    // a bundle that cannot be opened. A folder without a readable Info.plist
    // still opens, with an empty information dictionary.
    //
    // preferredLanguages picks the localization (e.g. "de-CH", "de", "en");
    // empty means the user's interface languages (QLocale::uiLanguages()).
    static std::optional<BundleFacts> read(const QByteArray& bundlePath,
                                           const QStringList& preferredLanguages = {});
    static std::optional<BundleFacts> read(const QString& bundlePath, const QStringList& preferredLanguages = {});

    QByteArray path() const { return path_; }
    // Whether the information property list was found and parsed.
    bool hasInfoPlist() const { return hasInfoPlist_; }

    // The information property list as read (infoDictionary).
    const QVariantMap& infoDictionary() const { return info_; }
    // The entries of the chosen localization's "InfoPlist.strings"
    // (localizedInfoDictionary); empty when the bundle has none.
    const QVariantMap& localizedInfoDictionary() const { return localized_; }
    // The ".lproj" folder name chosen ("de", "en_GB", "English"); empty when
    // none.
    QString localization() const { return localization_; }

    // objectForInfoDictionaryKey: the localized value when there is one, else
    // the information property list's value; invalid when neither has it.
    QVariant object(const QString& key) const;
    // A string of the information property list only; nothing when absent
    // or of another type.
    std::optional<QString> infoString(const QString& key) const;
    // "CFBundleIdentifier" when it is a string, else empty.
    QString bundleIdentifier() const;

    // "Contents/MacOS/<CFBundleExecutable>" (flat bundles: "<CFBundleExecutable>")
    // when the executable name is one plain file name. Whether a file is
    // there is not checked.
    std::optional<QByteArray> executablePath() const;

    // The bundle's icon file: "CFBundleIconFile" (".icns" added when it has
    // no extension), else the first name of "CFBundleIcons" /
    // "CFBundlePrimaryIcon" / "CFBundleIconFiles" (".png" added when missing),
    // looked up in the resources folder. Only a plain file name is accepted
    // and only a regular file found there is returned. Asset catalogs
    // ("CFBundleIconName" alone) cannot be read and give nothing.
    std::optional<QByteArray> iconFilePath() const;

    // Decodes an icon file (".icns" with several sizes, ".png", any format
    // Qt reads) to an image fitting edge x edge pixels: of several images
    // the smallest one at least that large is taken, else the largest. A
    // null image when the file cannot be read or decoded. Safe on any
    // thread; meant for worker threads (decoding a large icon takes time).
    static QImage decodeIcon(const QByteArray& iconPath, int edge);

    // Parses a ".strings" file: the old text form ("key" = "value"; with
    // comments and escapes; UTF-16 with a byte-order mark, UTF-16 without
    // one, or UTF-8) or a property-list dictionary. Nothing when the data is
    // neither.
    static std::optional<QVariantMap> parseStrings(const QByteArray& data);

    // The localization a bundle with these ".lproj" names shows for the
    // preferred languages, falling back to the development region and then
    // to English; empty when none fits.
    static QString chooseLocalization(const QStringList& available, const QStringList& preferredLanguages,
                                      const QString& developmentRegion);

    static constexpr qint64 kPropertyListCap = 16 * 1024 * 1024;
    static constexpr qint64 kIconCap = 16 * 1024 * 1024;

private:
    BundleFacts() = default;

    QByteArray path_;
    QByteArray resources_;   // folder holding the ".lproj" folders and icons
    QByteArray executableDir_;
    bool hasInfoPlist_ = false;
    QVariantMap info_;
    QVariantMap localized_;
    QString localization_;
};

}  // namespace platform
