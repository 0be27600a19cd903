/*
 * Finds out whether one installed application has a newer version. checkApplication picks a single
 * source: a store receipt leads to a store lookup, otherwise the bundle's own feed address is
 * used. fetchFeedSummary downloads that feed and summaryOfFeed condenses its first item, whose
 * version is then compared with the installed one. When the feed request fails, requestFailure
 * words the reason, and the sentence travels up through the why text into the result.
 * fetchPageText stands apart and turns a web page into plain text.
 */
#include "features/updater/UpdateChecks.h"

#include "features/updater/MASClient.h"
#include "features/updater/UpdateFeedParser.h"
#include "modules/VersionCompare.h"
#include "platform/BundleFacts.h"
#include "platform/HttpClient.h"

#include <QFile>
#include <QLocale>

#include <sys/stat.h>

namespace {

constexpr double kFeedDeadline = 12;
constexpr double kPageDeadline = 12;
constexpr qint64 kFeedCap = 8 * 1024 * 1024;
constexpr qint64 kPageCap = 4 * 1024 * 1024;

// Only the existence of the path counts; its contents are not read. Any error from stat, a denied
// permission included, reads as having no receipt and sends the application down the feed path.
bool hasStoreReceipt(const QString& bundlePath) {
    struct stat st {};
    return ::stat(QFile::encodeName(bundlePath + QStringLiteral("/Contents/_MASReceipt")).constData(), &st) == 0;
}

}  // namespace

// The parser reports no errors, so a feed broken off before its first item closes looks the same
// as a feed without items: both give nothing.
std::optional<FeedSummary> summaryOfFeed(const QByteArray& document, const QStringList& preferredLanguages) {
    UpdateFeedParser parser(preferredLanguages);
    parser.parse(document);
    const auto& item = parser.firstItem();
    if (!item)
        return std::nullopt;
    FeedSummary s;
    s.shortVersion = item->shortVersion;
    s.version = item->version;
    s.pubDate = item->pubDate;
    s.enclosureURL = item->enclosureURL;
    s.enclosureLength = item->enclosureLength;
    s.releaseNotesLink = item->releaseNotesLink;
    // The notes stay unset when the item had no description. Tags go first and blank lines are
    // thinned afterwards, because removing tags is what leaves many of the blank lines behind.
    if (!item->releaseNotesHTML.isEmpty())
        s.releaseNotes = tidyReleaseNotes(stripHTML(item->releaseNotesHTML));
    return s;
}

// Meant for a response the caller has already rejected; it does not test for success itself.
QString requestFailure(const platform::HttpResponse& response, const QString& who) {
    using Outcome = platform::HttpResponse::Outcome;
    switch (response.outcome) {
    // The empty text is a signal: checkApplication records no failure for it.
    case Outcome::cancelled: return {};
    case Outcome::timedOut: return QStringLiteral("%1 did not answer in time.").arg(who);
    case Outcome::tooLarge: return QStringLiteral("%1 sent more than can be read.").arg(who);
    case Outcome::refused:
    case Outcome::transportError: return QStringLiteral("%1 could not be reached.").arg(who);
    case Outcome::finished: break;
    }
    // Other 2xx answers land here too, so a 204 reads as "answered with status 204". What falls
    // through is a 200 without a body, or an answer that carries no status.
    if (response.status && *response.status != 200)
        return QStringLiteral("%1 answered with status %2.").arg(who).arg(*response.status);
    return QStringLiteral("%1 sent an empty answer.").arg(who);
}

std::optional<FeedSummary> fetchFeedSummary(const QUrl& url, const platform::CancelToken& cancel, QString* failure) {
    platform::HttpRequest request;
    request.url = url;
    request.deadlineSeconds = kFeedDeadline;
    request.bodyCap = kFeedCap;
    request.cancel = cancel;
    const platform::HttpResponse response = platform::HttpClient::shared().get(request);
    // The status is optional, and a missing one compares unequal to 200, so it is rejected as
    // well.
    if (!response.isFinished() || response.status != 200 || response.body.isEmpty()) {
        if (failure)
            *failure = requestFailure(response, QStringLiteral("The update feed"));
        return std::nullopt;
    }
    // The request itself succeeded, so from here on the one possible failure is a feed without a
    // complete item.
    std::optional<FeedSummary> summary = summaryOfFeed(response.body, QLocale::system().uiLanguages());
    if (!summary && failure)
        *failure = QStringLiteral("The update feed lists no version.");
    return summary;
}

std::optional<QString> fetchPageText(const QUrl& url, const platform::CancelToken& cancel) {
    // Unlike update feeds, pages may come over plain http; other schemes and addresses without a
    // host are turned away before a request is made.
    if (!isOpenableRemoteURL(url))
        return std::nullopt;
    platform::HttpRequest request;
    request.url = url;
    request.deadlineSeconds = kPageDeadline;
    request.bodyCap = kPageCap;
    request.cancel = cancel;
    const platform::HttpResponse response = platform::HttpClient::shared().get(request);
    // An error page is no release notes.
    if (!response.is2xx() || response.body.isEmpty())
        return std::nullopt;
    // A page in another encoding that is not also valid UTF-8 gives nothing, rather than text with
    // replacement characters.
    const auto text = decodeUtf8Strictly(response.body);
    if (!text)
        return std::nullopt;
    return stripHTML(*text);
}

UpdateCheck checkApplication(const QString& bundlePath, const platform::BundleFacts& bundle, MASClient& store,
                             const platform::CancelToken& cancel) {
    UpdateCheck check;
    // A failure reads with the application's name, so the page can say
    // which one could not be checked.
    auto failed = [&](const QString& name, const QString& why) {
        // Empty when cancelled: a superseded check is no failure.
        if (!why.isEmpty())
            check.failure = QStringLiteral("%1: %2").arg(name, why);
        // Each call to this comes before an update is stored, so a result never holds both an
        // update and a failure.
        return check;
    };
    UpdateItem item;
    item.appPath = bundlePath;
    item.name = appDisplayName(bundle, bundlePath);
    item.bundleID = bundle.bundleIdentifier();
    // The dash stands in for a missing short version, and it is also what gets compared with the
    // offered version.
    item.currentVersion = bundle.infoString(QStringLiteral("CFBundleShortVersionString")).value_or(QStringLiteral("—"));

    // Called only once an update is certain, so no icon is decoded for applications that turn out
    // to be current. Without an icon file the image stays null.
    auto withIcon = [&](UpdateItem& found) {
        if (const auto iconPath = bundle.iconFilePath())
            found.icon = platform::BundleFacts::decodeIcon(*iconPath, kUpdateIconEdge);
    };

    // Every path in this block returns, so an application with a receipt never has its feed read,
    // even if it names one.
    if (hasStoreReceipt(bundlePath)) {
        QString why;
        const auto record = store.lookup(item.bundleID, item.name, cancel, &why);
        if (!record && !why.isEmpty())
            return failed(item.name, why);
        // No record and no reason, or a record without a version, leaves both fields of the result
        // empty, the same as an application that is up to date.
        if (!record || !record->version)
            return check;
        // Only -1, the installed version being the older one, goes on to an update.
        if (compareVersions(item.currentVersion, *record->version) != -1)
            return check;
        item.storeKind = UpdateStoreKind::appStore;
        item.source = UpdateSource::appStore;
        item.newVersion = *record->version;
        if (record->currentVersionReleaseDate)
            item.releaseDate = parseISO8601(*record->currentVersionReleaseDate);
        // A size that is not a plain whole number leaves the field empty and does not spoil the
        // update.
        item.downloadSize = parseDecimalInt(record->fileSizeBytes);
        item.appStoreTrackID = record->trackId;
        if (record->trackViewUrl) {
            item.appStoreURL = urlFromText(*record->trackViewUrl);
            item.homepageURL = item.appStoreURL;
        }
        withIcon(item);
        check.update = item;
        return check;
    }

    const auto feedText = bundle.infoString(QLatin1String(kFeedURLKey));
    // Nothing was asked, so nothing is known of a newer version: the
    // application is not checked, and the page must not call it up to date.
    if (!feedText)
        return failed(item.name, QStringLiteral("It has no update source (no App Store receipt and no update feed)."));
    const auto feedURL = urlFromText(*feedText);
    // Plain http feeds are never read: an update feed decides what the
    // person is told to install.
    if (!feedURL || feedURL->scheme().toLower() != QLatin1String("https") || feedURL->host().isEmpty())
        return failed(item.name, QStringLiteral("Its update feed is not a secure (https) address."));
    QString why;
    const auto summary = fetchFeedSummary(*feedURL, cancel, &why);
    if (!summary)
        return failed(item.name, why);
    // The short version goes first because the installed side is a short version too. A feed with
    // short version "2.1" and version "2100" is compared as "2.1"; "2100" is used only when the
    // short one is absent.
    const QString remote = summary->shortVersion.value_or(summary->version.value_or(QString()));
    if (remote.isEmpty())
        return failed(item.name, QStringLiteral("The update feed lists no version."));
    if (compareVersions(item.currentVersion, remote) != -1)
        return check;
    item.storeKind = UpdateStoreKind::other;
    item.source = UpdateSource::updateFeed;
    item.newVersion = remote;
    item.releaseDate = summary->pubDate;
    item.downloadSize = summary->enclosureLength;
    item.whatsNew = summary->releaseNotes;
    item.updateFeedURL = *feedURL;
    // The release notes page is preferred, then the download itself; with neither, the field stays
    // empty.
    item.homepageURL = summary->releaseNotesLink ? summary->releaseNotesLink : summary->enclosureURL;
    withIcon(item);
    check.update = item;
    return check;
}
