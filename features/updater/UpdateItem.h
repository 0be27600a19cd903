#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

#include <optional>

namespace platform {
class BundleFacts;
}

// Where an update comes from; stored and compared as its raw text.
enum class UpdateSource { appStore, updateFeed, website };
QString rawValue(UpdateSource source);  // "App Store", "Update Feed", "Website"
std::optional<UpdateSource> updateSourceFromRawValue(const QString& raw);

// Where an installed application comes from: the store when its bundle
// carries a store receipt ("Contents/_MASReceipt").
enum class UpdateStoreKind { appStore, other };

// One installed application with an available update. Two items are the same
// item exactly when their ids are.
struct UpdateItem {
    QUuid id = QUuid::createUuid();
    QString appPath;  // the bundle as the walk found it
    QString name;
    QString bundleID;  // empty when the bundle has none
    QString currentVersion;
    QImage icon;  // decoded on the worker; made into a pixmap by the page
    UpdateStoreKind storeKind = UpdateStoreKind::other;
    UpdateSource source = UpdateSource::updateFeed;
    QString newVersion;
    std::optional<QDateTime> releaseDate;
    std::optional<qint64> downloadSize;
    std::optional<QString> whatsNew;
    QList<QUrl> screenshotURLs;
    std::optional<qint64> appStoreTrackID;
    std::optional<QUrl> appStoreURL;
    std::optional<QUrl> updateFeedURL;
    std::optional<QUrl> homepageURL;

    // The key under which the list keeps one row per application: the
    // bundle identifier, or the bundle's path for bundles without one.
    QString mergeKey() const;

    friend bool operator==(const UpdateItem& a, const UpdateItem& b) { return a.id == b.id; }
};

// What the first item of an update feed says.
struct FeedSummary {
    std::optional<QString> shortVersion;
    std::optional<QString> version;
    std::optional<QDateTime> pubDate;
    std::optional<QUrl> enclosureURL;
    std::optional<qint64> enclosureLength;
    std::optional<QUrl> releaseNotesLink;
    std::optional<QString> releaseNotes;
};

// The name an application shows: "CFBundleDisplayName", then "CFBundleName"
// (localized first), else the bundle's file name without its extension.
QString appDisplayName(const platform::BundleFacts& bundle, const QString& bundlePath);

// Markup to plain text: line breaks become new lines, style and script
// blocks go, other tags become spaces; entities stay as they are.
QString stripHTML(const QString& text);

// Keeps at most one blank line in a row and trims the whole text's ends;
// inner lines keep their indentation.
std::optional<QString> tidyReleaseNotes(const std::optional<QString>& text);

// An optional sign and ASCII digits only, within 64 bits.
std::optional<qint64> parseDecimalInt(const std::optional<QString>& text);

// Percent-encodes a query value: every byte of its UTF-8 form outside the
// unreserved characters (letters, digits, "-", ".", "_", "~") as "%XX", so
// no value can add a parameter or end the query.
QString percentEncodeQueryValue(const QString& value);

// Whether a URL from a reply or a feed may be fetched or opened: http or
// https (any case), or, with allowStoreScheme, the store's "macappstore".
bool isOpenableRemoteURL(const QUrl& url, bool allowStoreScheme = false);

// A text parsed as a URL; nothing when it does not parse.
std::optional<QUrl> urlFromText(const QString& text);

// ISO 8601 internet date and time, with fractional seconds or without.
std::optional<QDateTime> parseISO8601(const QString& text);

// The text of bytes that are valid UTF-8; nothing when any sequence is not.
std::optional<QString> decodeUtf8Strictly(const QByteArray& bytes);
