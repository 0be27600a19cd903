#pragma once

#include "platform/Process.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

// One result of the store's lookup service.
struct MASApp {
    qint64 trackId = 0;
    QString trackName;
    std::optional<QString> bundleId;
    std::optional<QString> version;
    std::optional<QString> currentVersionReleaseDate;
    std::optional<QString> releaseNotes;
    std::optional<QString> fileSizeBytes;
    std::optional<QString> trackViewUrl;
    std::optional<QStringList> screenshotUrls;
};

// One reply of the lookup service, read leniently: a field of the wrong type
// is absent, a trackId may be written as a decimal string, and one result
// without a usable trackId drops every result.
struct MASLookupEnvelope {
    qint64 resultCount = 0;
    QList<MASApp> results;

    // Nothing when the body is not JSON or its top level is not an object;
    // `error` then says why.
    static std::optional<MASLookupEnvelope> decode(const QByteArray& body, QString* error = nullptr);
};

// The store's lookup client: by bundle identifier first, then by a search
// for the name. One request at a time for the whole process, starts at
// least 0.3 seconds apart, and every record found kept for the process's
// life.
class MASClient final {
public:
    static MASClient& shared();
    MASClient();

    MASClient(const MASClient&) = delete;
    MASClient& operator=(const MASClient&) = delete;

    // Blocking (the spacing and up to two requests); never on the GUI thread.
    // Lookups of one client run one at a time.
    // `failure`, when given, says why nothing came back when a request
    // failed (no answer, an error status, an answer that cannot be read);
    // it stays empty when the service answered that it knows no such
    // application.
    std::optional<MASApp> lookup(const QString& bundleID, const QString& name,
                                 const platform::CancelToken& cancel = {}, QString* failure = nullptr);

    // The addresses, made from the lookup service's base.
    static QString lookupAddress(const QString& bundleKey);
    static QString searchAddress(const QString& name);

    static constexpr double minInterval = 0.3;
    // Called as each request starts, on the caller's thread (tests).
    std::function<void(const QString& address)> requestObserver;

    // Seconds a request may take, all told (15); tests shorten it.
    void setRequestDeadline(double seconds) { requestDeadline_ = seconds; }

private:
    std::optional<MASApp> fetchFirstApp(const QString& address, const platform::CancelToken& cancel, QString* failure);

    std::mutex syncQ_;
    QHash<QString, MASApp> cacheByBundle_;
    QHash<QString, MASApp> cacheByName_;
    std::optional<std::chrono::steady_clock::time_point> lastRequestAt_;
    double requestDeadline_ = 15;
};
