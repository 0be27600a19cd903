#pragma once

#include "features/updater/UpdateItem.h"
#include "platform/Process.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

class MASClient;

namespace platform {
class BundleFacts;
struct HttpResponse;
}

// The information property list key by which applications name their
// update feed.
inline constexpr char kFeedURLKey[] = "SUFeedURL";

// The blocking work of an update check, callable on any thread but the GUI
// thread. Each gives up on cancel.

// What one application's check found: its update, or why its source could
// not be asked. Neither means the source answered and has nothing newer.
struct UpdateCheck {
    std::optional<UpdateItem> update;
    std::optional<QString> failure;
};

// Asks the source the bundle points to (the store when it carries a store
// receipt, else the https update feed it names) for a newer version. An
// application that names no source cannot be checked: that is a failure.
UpdateCheck checkApplication(const QString& bundlePath, const platform::BundleFacts& bundle, MASClient& store,
                             const platform::CancelToken& cancel = {});

// The first item of the feed at `url`, read with the person's languages.
// Nothing unless the server answers 200 with a feed that has an item;
// `failure`, when given, then says why.
std::optional<FeedSummary> fetchFeedSummary(const QUrl& url, const platform::CancelToken& cancel = {},
                                            QString* failure = nullptr);

// Why a request to `who` ("The update service") brought no usable answer, as
// a sentence; empty when it was cancelled.
QString requestFailure(const platform::HttpResponse& response, const QString& who);

// A page's body as plain text: only a 2xx answer whose body is UTF-8.
std::optional<QString> fetchPageText(const QUrl& url, const platform::CancelToken& cancel = {});

// The summary of a feed's first item; nothing when it has none.
std::optional<FeedSummary> summaryOfFeed(const QByteArray& document, const QStringList& preferredLanguages);

// The icon edge read for updates: 72 points at twice the pixels.
inline constexpr int kUpdateIconEdge = 144;
