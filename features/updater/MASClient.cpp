/*
 * Finds an application's store record, first in two in-memory caches and otherwise over HTTP.
 * lookup() holds one mutex for its whole run, tries the bundle identifier and then the name, and
 * hands each address to fetchFirstApp(), which spaces the requests, downloads the reply and has
 * MASLookupEnvelope::decode() turn the JSON into records. The caches and the time of the last
 * request are touched only while that mutex is held. Why a request failed travels back as text,
 * separate from the empty result.
 */
#include "features/updater/MASClient.h"

#include "features/updater/UpdateChecks.h"
#include "features/updater/UpdateItem.h"
#include "platform/HttpClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>
#include <thread>

namespace {

// Records are small and the installed applications few; the bound only
// keeps a strange disk from growing the caches without end.
constexpr qsizetype kCacheBound = 2048;

std::optional<QString> optionalString(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<qint64> readTrackId(const QJsonValue& v) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        // 12.5 fails the floor test. The bound stays just below 2^63 (about 9.223e18), because
        // converting a double outside the range of qint64 is undefined behaviour.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18)
            return qint64(d);
        return std::nullopt;
    }
    if (v.isString())
        return parseDecimalInt(v.toString());
    return std::nullopt;
}

std::optional<MASApp> decodeApp(const QJsonValue& value) {
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject o = value.toObject();
    const auto trackId = readTrackId(o.value(QLatin1String("trackId")));
    if (!trackId)
        return std::nullopt;  // "trackId missing or invalid"
    MASApp app;
    app.trackId = *trackId;
    app.trackName = optionalString(o, "trackName").value_or(QString());
    app.bundleId = optionalString(o, "bundleId");
    app.version = optionalString(o, "version");
    app.currentVersionReleaseDate = optionalString(o, "currentVersionReleaseDate");
    app.releaseNotes = optionalString(o, "releaseNotes");
    app.fileSizeBytes = optionalString(o, "fileSizeBytes");
    app.trackViewUrl = optionalString(o, "trackViewUrl");
    const QJsonValue shots = o.value(QLatin1String("screenshotUrls"));
    if (shots.isString()) {
        app.screenshotUrls = QStringList{shots.toString()};
    } else if (shots.isArray()) {
        // One entry that is not a string drops the whole list: ["a", 5] leaves screenshotUrls
        // unset, while [] sets it to an empty list.
        QStringList list;
        bool allStrings = true;
        for (const QJsonValue& s : shots.toArray()) {
            if (!s.isString()) {
                allStrings = false;
                break;
            }
            list << s.toString();
        }
        if (allStrings)
            app.screenshotUrls = list;
    }
    return app;
}

template <class Map>
void remember(Map& cache, const QString& key, const MASApp& app) {
    // Only a new key can push an entry out; refreshing a known one leaves the others alone. QHash
    // keeps no insertion order, so the entry dropped is an arbitrary one, not the oldest.
    if (cache.size() >= kCacheBound && !cache.contains(key))
        cache.erase(cache.begin());
    cache.insert(key, app);
}

}  // namespace

std::optional<MASLookupEnvelope> MASLookupEnvelope::decode(const QByteArray& body, QString* error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = parseError.errorString();
        return std::nullopt;
    }
    if (!doc.isObject()) {
        if (error)
            *error = QStringLiteral("the top level is not an object");
        return std::nullopt;
    }
    const QJsonObject o = doc.object();
    MASLookupEnvelope envelope;
    const QJsonValue results = o.value(QLatin1String("results"));
    if (results.isArray()) {
        for (const QJsonValue& v : results.toArray()) {
            auto app = decodeApp(v);
            if (!app) {
                // Results read before the bad one go too. The decode still succeeds, so
                // fetchFirstApp() sees an empty list, as for an application the service does not
                // know, and reports no failure.
                envelope.results.clear();
                break;
            }
            envelope.results << *app;
        }
    }
    const QJsonValue count = o.value(QLatin1String("resultCount"));
    const auto countValue = readTrackId(count);
    // readTrackId() would also take a decimal string, so isDouble() narrows the count to JSON
    // numbers. With "resultCount": "5" and one good result the count becomes 1, the size of the
    // list.
    envelope.resultCount = (count.isDouble() && countValue) ? *countValue : envelope.results.size();
    return envelope;
}

MASClient& MASClient::shared() {
    // Never deleted, so a lookup still running on another thread at exit keeps a live mutex and
    // live caches.
    static MASClient* client = new MASClient;
    return *client;
}

MASClient::MASClient() = default;

QString MASClient::lookupAddress(const QString& bundleKey) {
    return platform::HttpHosts::base(platform::HostRole::storeLookup).toString() + QStringLiteral("/lookup?bundleId=") +
           percentEncodeQueryValue(bundleKey) + QStringLiteral("&entity=macSoftware");
}

QString MASClient::searchAddress(const QString& name) {
    return platform::HttpHosts::base(platform::HostRole::storeLookup).toString() + QStringLiteral("/search?term=") +
           percentEncodeQueryValue(name) + QStringLiteral("&entity=macSoftware");
}

std::optional<MASApp> MASClient::lookup(const QString& bundleID, const QString& name,
                                        const platform::CancelToken& cancel, QString* failure) {
    // Held through the waiting and both requests. A second caller for the same application
    // therefore waits, and can then take the first one's record from the cache.
    std::lock_guard serial(syncQ_);
    const QString bundleKey = bundleID.trimmed();
    // Lower case serves the cache key only: " Foo " and "foo" share an entry, while the search
    // below sends the name as it was given.
    const QString nameKey = name.trimmed().toLower();
    if (auto it = cacheByBundle_.constFind(bundleKey); it != cacheByBundle_.constEnd())
        return *it;
    QString firstFailure;
    if (auto app = fetchFirstApp(lookupAddress(bundleKey), cancel, &firstFailure)) {
        remember(cacheByBundle_, bundleKey, *app);
        return app;
    }
    // Reached only after the bundle request gave nothing. Misses are not cached, so an application
    // known only by name costs one bundle request at each lookup, but no second search.
    if (auto it = cacheByName_.constFind(nameKey); it != cacheByName_.constEnd())
        return *it;
    QString searchFailure;
    if (auto app = fetchFirstApp(searchAddress(name), cancel, &searchFailure)) {
        remember(cacheByName_, nameKey, *app);
        return app;
    }
    // The bundle request's failure comes first, and is reported even when the search was answered
    // without a match.
    if (failure)
        *failure = firstFailure.isEmpty() ? searchFailure : firstFailure;
    return std::nullopt;
}

// Call with syncQ_ held, since lastRequestAt_ has no other protection, and with a valid `failure`,
// which is written without a test.
std::optional<MASApp> MASClient::fetchFirstApp(const QString& address, const platform::CancelToken& cancel,
                                               QString* failure) {
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid()) {
        *failure = QStringLiteral("The address of the update service is not valid.");
        return std::nullopt;
    }
    // Leaves `failure` empty: an empty result without a reason can also mean a cancelled call. The
    // token is not looked at during the wait below; after it, the request carries it.
    if (cancel.isCancelled())
        return std::nullopt;
    using namespace std::chrono;
    // With the last start 120 ms ago the thread sleeps 180 ms; after a request that took longer
    // than 300 ms it does not sleep at all. The steady clock keeps changes of the wall clock out
    // of this.
    const auto spacing = duration_cast<steady_clock::duration>(duration<double>(minInterval));
    if (lastRequestAt_) {
        const auto elapsed = steady_clock::now() - *lastRequestAt_;
        if (elapsed < spacing)
            std::this_thread::sleep_for(spacing - elapsed);
    }
    // Taken after the sleep and before the request, so the spacing runs from start to start, and
    // failed requests count too.
    lastRequestAt_ = steady_clock::now();
    if (requestObserver)
        requestObserver(address);

    platform::HttpRequest request;
    request.url = url;
    request.deadlineSeconds = requestDeadline_;
    request.bodyCap = 4 * 1024 * 1024;
    request.cancel = cancel;
    const platform::HttpResponse response = platform::HttpClient::shared().get(request);
    if (!response.isFinished() || response.status != 200 || response.body.isEmpty()) {
        *failure = requestFailure(response, QStringLiteral("The update service"));
        return std::nullopt;
    }

    QString error;
    const auto envelope = MASLookupEnvelope::decode(response.body, &error);
    if (!envelope) {
        *failure = QStringLiteral("The update service's answer could not be read.");
        qInfo().noquote() << "MAS decode failed:" << error;
        if (const auto text = decodeUtf8Strictly(response.body))
            qInfo().noquote() << "RAW:" << text->left(400);
        return std::nullopt;
    }
    // `failure` stays untouched here, which lets the caller tell "no such application" from a
    // failed request.
    if (envelope->results.isEmpty())
        return std::nullopt;
    return envelope->results.first();
}
