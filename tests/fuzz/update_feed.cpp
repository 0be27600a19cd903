// Update feeds fetched from the web: the first release of an application's
// feed (its versions, dates, enclosure and release notes chosen by language)
// and the own feed's newer-version hint. Whatever the document, reading ends
// and a page it offers is a web address.
#include "features/updater/UpdateCenter.h"
#include "features/updater/UpdateFeedParser.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray document(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    UpdateFeedParser parser({QStringLiteral("de-AT"), QStringLiteral("zh-Hans-CN"), QStringLiteral("en")});
    parser.parse(document);
    if (const auto& item = parser.firstItem(); item && item->pubDate && !item->pubDate->isValid())
        std::abort();
    (void)UpdateFeedParser::parseDate(QString::fromUtf8(document));

    const OwnUpdateCheck check = evaluateOwnFeed(document, QStringLiteral("1.0"));
    if (check.page && check.page->scheme() != QLatin1String("http") && check.page->scheme() != QLatin1String("https"))
        std::abort();
    (void)ownFeedHint(document, QStringLiteral("1.0"));
    return 0;
}
