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
}

// The information property list key by which applications name their
// update feed.
inline constexpr char kFeedURLKey[] = "SUFeedURL";

// The blocking work of an update check, callable on any thread but the GUI
// thread. Each gives up on cancel.

// Asks the source the bundle points to (the store when it carries a store
// receipt, else the https update feed it names) for a newer version.
std::optional<UpdateItem> checkApplication(const QString& bundlePath, const platform::BundleFacts& bundle,
                                           MASClient& store, const platform::CancelToken& cancel = {});

// The first item of the feed at `url`, read with the person's languages.
// Nothing unless the server answers 200 with a feed that has an item.
std::optional<FeedSummary> fetchFeedSummary(const QUrl& url, const platform::CancelToken& cancel = {});

// A page's body as plain text: only a 2xx answer whose body is UTF-8.
std::optional<QString> fetchPageText(const QUrl& url, const platform::CancelToken& cancel = {});

// The summary of a feed's first item; nothing when it has none.
std::optional<FeedSummary> summaryOfFeed(const QByteArray& document, const QStringList& preferredLanguages);

// The icon edge read for updates: 72 points at twice the pixels.
inline constexpr int kUpdateIconEdge = 144;
