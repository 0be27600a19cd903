/*
 * Checks the application's own feed for a version above the running one and publishes the state as
 * properties and signals. UpdateCenter passes requests to its driver and its hint checker, and the
 * implementations here both go through OwnFeedFetcher, which downloads the feed, evaluates it in
 * the reply callback and posts the result to the GUI thread. Each fetcher numbers its calls so
 * that only the newest may deliver. The center mirrors the driver's two flags, read once at
 * construction and changed afterwards through its setters.
 */
#include "features/updater/UpdateCenter.h"

#include "features/updater/UpdateFeedParser.h"
#include "features/updater/UpdateItem.h"
#include "modules/VersionCompare.h"
#include "platform/Defaults.h"
#include "platform/HttpClient.h"
#include "platform/MainThread.h"
#include "ui/Helpers.h"

#include <QCoreApplication>
#include <QPointer>
#include <QXmlStreamReader>

namespace {

constexpr double kOwnFeedDeadline = 30;
constexpr qint64 kOwnFeedCap = 4 * 1024 * 1024;

// The two are never set together: a malformed feed drops whatever was found. Neither set means a
// well-formed feed that names no version.
struct HintParse {
    bool malformed = false;
    std::optional<QString> found;
};

// The first item's short version, as the own feed gives it: the prefixed
// attribute (or the bare one) on any element of the item, or the prefixed
// element's trimmed text, whichever comes first. Names arrive with their
// prefixes (no namespace processing). All state is local to one call. The
// rest of the document is read too: a feed that is not well formed to its
// end (a reply cut short where nothing marked its end) is malformed.
HintParse parseHint(const QByteArray& document) {
    const QString prefixedName = QLatin1String(kFeedNamespacePrefix) + QStringLiteral(":shortVersionString");
    QXmlStreamReader reader(document);
    reader.setNamespaceProcessing(false);
    bool inItem = false;
    bool itemSeen = false;
    bool collecting = false;
    QString buffer;
    std::optional<QString> found;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QString name = reader.qualifiedName().toString();
            // itemSeen stays set after the first item closes, so a later item cannot set inItem
            // again.
            if (name == QLatin1String("item") && !itemSeen) {
                inItem = true;
                itemSeen = true;
            }
            // Once a version is found the other elements are skipped, but the loop runs on so that
            // an error further down is still noticed.
            if (!inItem || found)
                break;
            const QXmlStreamAttributes attributes = reader.attributes();
            std::optional<QString> attribute;
            for (const QXmlStreamAttribute& a : attributes)
                if (a.qualifiedName() == prefixedName)
                    attribute = a.value().toString();
            // The bare name counts only when this element lacks the prefixed one, whatever their
            // order in the tag. An earlier element's bare attribute still wins over a later
            // prefixed one.
            if (!attribute)
                for (const QXmlStreamAttribute& a : attributes)
                    if (a.qualifiedName() == QLatin1String("shortVersionString"))
                        attribute = a.value().toString();
            if (attribute)
                found = attribute;
            if (name == prefixedName) {
                collecting = true;
                buffer.clear();
            }
            break;
        }
        case QXmlStreamReader::Characters:
            // The text of one element can arrive in several pieces, for example around a CDATA
            // section, so it is gathered until the end tag.
            if (collecting)
                buffer += reader.text();
            break;
        case QXmlStreamReader::EndElement: {
            const QString name = reader.qualifiedName().toString();
            if (name == prefixedName && collecting) {
                collecting = false;
                const QString text = buffer.trimmed();
                // An attribute on this same element has already set `found` and wins over the
                // text.
                if (!text.isEmpty() && !found)
                    found = text;
            }
            if (name == QLatin1String("item"))
                inItem = false;  // only the first item counts
            break;
        }
        default:
            break;
        }
    }
    if (reader.hasError())
        return {true, std::nullopt};
    return {false, found};
}

}  // namespace

// Equal versions are not newer; only a result of 1 counts.
bool isNewer(const QString& candidate, const QString& current) { return compareVersions(candidate, current) == 1; }

std::optional<QString> ownFeedHint(const QByteArray& document, const QString& currentVersion) {
    const HintParse parse = parseHint(document);
    // A malformed parse carries no version, so this one test covers it as well.
    if (parse.found && isNewer(*parse.found, currentVersion))
        return parse.found;
    return std::nullopt;
}

// The outcome starts as failed, so the early returns only need to fill in the error. The document
// is read twice: parseHint() decides on the version, and a second parser is run for the page only
// when that version is newer.
OwnUpdateCheck evaluateOwnFeed(const QByteArray& document, const QString& currentVersion) {
    OwnUpdateCheck check;
    const HintParse parse = parseHint(document);
    if (parse.malformed) {
        check.error = QStringLiteral("The update feed could not be read.");
        return check;
    }
    if (!parse.found) {
        check.error = QStringLiteral("The update feed names no version.");
        return check;
    }
    if (!isNewer(*parse.found, currentVersion)) {
        check.outcome = OwnUpdateCheck::Outcome::upToDate;
        return check;
    }
    check.outcome = OwnUpdateCheck::Outcome::newer;
    check.version = *parse.found;
    UpdateFeedParser items({QStringLiteral("en")});
    items.parse(document);
    if (const auto& item = items.firstItem()) {
        // The release notes are preferred to the download itself. When neither address may be
        // opened, or the parser yields no item, `page` stays empty and the outcome is still newer.
        for (const auto& candidate : {item->releaseNotesLink, item->enclosureURL})
            if (candidate && isOpenableRemoteURL(*candidate)) {
                check.page = candidate;
                break;
            }
    }
    return check;
}

// ---- fetching --------------------------------------------------------------------

OwnFeedFetcher::OwnFeedFetcher(QUrl feedURL, QString currentVersion)
    : feedURL_(std::move(feedURL)), currentVersion_(std::move(currentVersion)) {}

// Call it on the GUI thread: the counter is raised here and compared there without a lock. Of two
// quick calls numbered 1 and 2, only the second reaches its `done`; the first download is not
// cancelled, its result is just dropped. `done` also never runs once `context` or the fetcher is
// gone.
void OwnFeedFetcher::fetch(QObject* context, std::function<void(OwnUpdateCheck)> done) {
    const quint64 generation = ++*generation_;
    // Held weakly so that a reply arriving after the fetcher's end finds the counter expired
    // instead of touching freed memory. For the same reason the callback gets its own copy of the
    // version.
    const std::weak_ptr<quint64> newest = generation_;
    platform::HttpRequest request;
    request.url = feedURL_;
    request.deadlineSeconds = kOwnFeedDeadline;
    request.bodyCap = kOwnFeedCap;
    const QPointer<QObject> alive(context);
    platform::HttpClient::shared().getAsync(
        request, [alive, newest, generation, current = currentVersion_, done = std::move(done)](platform::HttpResponse r) {
            OwnUpdateCheck check;
            if (!r.is2xx() || r.body.isEmpty())
                check.error = r.error.isEmpty() ? QStringLiteral("The update feed could not be downloaded.") : r.error;
            else
                check = evaluateOwnFeed(r.body, current);
            platform::MainThread::post(alive, [alive, newest, generation, check, done] {
                const auto n = newest.lock();
                // A newer check has replaced this one: its result is dropped.
                if (alive && n && *n == generation)
                    done(check);
            });
        });
}

// ---- driver ----------------------------------------------------------------------

FeedUpdateDriver::FeedUpdateDriver(QUrl feedURL, QString currentVersion)
    : interactive_(feedURL, currentVersion), background_(feedURL, currentVersion) {}

// Interactive and background checks have separate fetchers, so neither supersedes the other.
// Capturing `this` relies on context_ and the fetcher's counter ending with the driver, since the
// delivery tests both before it calls back.
void FeedUpdateDriver::checkNow(bool) {
    interactive_.fetch(&context_, [this](const OwnUpdateCheck& check) {
        if (presenter)
            presenter(check);
    });
}

void FeedUpdateDriver::checkInBackground() {
    background_.fetch(&context_, [this](const OwnUpdateCheck& check) {
        if (onBackgroundResult)
            onBackgroundResult(check);
    });
}

void FeedUpdateDriver::setAutoCheck(bool on) {
    platform::Defaults::standard().set(QLatin1String(autoCheckKey), on);
    if (on)
        checkInBackground();
}

bool FeedUpdateDriver::isAutoCheckOn() const {
    // Checking is on until a choice has been stored.
    return platform::Defaults::standard().boolValue(QLatin1String(autoCheckKey)).value_or(true);
}

AppcastHintChecker::AppcastHintChecker(QUrl appcastURL, QString currentVersion)
    : fetcher_(std::move(appcastURL), std::move(currentVersion)) {}

// A failed check and an up-to-date feed both give none; the reason for a failure does not get
// through.
void AppcastHintChecker::checkForNewerVersion(std::function<void(std::optional<QString>)> done) {
    fetcher_.fetch(&context_, [done = std::move(done)](const OwnUpdateCheck& check) {
        done(check.outcome == OwnUpdateCheck::Outcome::newer ? std::optional<QString>(check.version) : std::nullopt);
    });
}

// ---- center ----------------------------------------------------------------------

UpdateCenter::Config UpdateCenter::defaultConfig() {
    Config c;
    c.appcastURL = defaultAppcastURL();
    c.appStoreAppID = QStringLiteral("1234567890");
    const QString version = QCoreApplication::applicationVersion();
    c.currentVersion = version.isEmpty() ? QStringLiteral("0") : version;
    return c;
}

// The driver must not be null, as it is used at once and without tests later. The hint checker may
// be null, and refreshRemoteHint() then does nothing.
UpdateCenter::UpdateCenter(Config config, std::unique_ptr<UpdateDriver> driver,
                           std::unique_ptr<UpdateHintChecker> hintChecker, QObject* parent)
    : QObject(parent), config_(std::move(config)), driver_(std::move(driver)), hintChecker_(std::move(hintChecker)) {
    platform::HttpHosts::loadRunTimeSettings();
    autoCheckEnabled_ = driver_->isAutoCheckOn();
    autoInstallEnabled_ = driver_->isAutoInstallOn();
}

// `config` is copied into the first argument and not moved, because the others read it too and the
// order in which arguments are evaluated is not fixed. Without a feed address the driver gets an
// empty URL and there is no hint checker.
UpdateCenter::UpdateCenter(Config config, QObject* parent)
    : UpdateCenter(config,
                   std::make_unique<FeedUpdateDriver>(config.appcastURL.value_or(QUrl()), config.currentVersion),
                   config.appcastURL ? std::make_unique<AppcastHintChecker>(*config.appcastURL, config.currentVersion)
                                     : nullptr,
                   parent) {}

UpdateCenter::~UpdateCenter() = default;

// Records when a check was asked for, not when it ended or whether it succeeded. The time is set
// before the signals, so slots already read the new value.
void UpdateCenter::stampCheck() {
    lastCheckedAt_ = platform::Clock::current().wallNow();
    emit lastCheckedAtChanged();
    emit checked();
}

void UpdateCenter::setRemoteNewerVersion(std::optional<QString> version) {
    // Two empty values compare equal as well, so repeated checks that find nothing newer emit no
    // signal.
    if (remoteNewerVersion_ == version)
        return;
    remoteNewerVersion_ = std::move(version);
    emit remoteNewerVersionChanged();
}

void UpdateCenter::refreshRemoteHint() {
    if (!hintChecker_)
        return;
    stampCheck();
    // Guards against a checker that answers after the center has gone.
    const QPointer<UpdateCenter> self(this);
    hintChecker_->checkForNewerVersion([self](std::optional<QString> version) {
        if (self)
            self->setRemoteNewerVersion(std::move(version));
    });
}

void UpdateCenter::backgroundCheckIfEnabled() {
    if (!driver_->supportsAutoCheck() || !autoCheckEnabled_)
        return;
    stampCheck();
    driver_->checkInBackground();
}

// The driver is told even when the flag does not change, while the signal marks real changes only.
// Switching on starts a check even if it was already on.
void UpdateCenter::setAutoCheckEnabled(bool on) {
    if (!driver_->supportsAutoCheck())
        return;
    driver_->setAutoCheck(on);
    if (autoCheckEnabled_ != on) {
        autoCheckEnabled_ = on;
        emit autoCheckEnabledChanged();
    }
    if (on) {
        stampCheck();
        driver_->checkInBackground();
    }
}

void UpdateCenter::setAutoInstallEnabled(bool on) {
    // FeedUpdateDriver stops here, so with it the flag keeps the false read at construction and no
    // signal is sent.
    if (!driver_->supportsAutoInstall())
        return;
    driver_->setAutoInstall(on);
    if (autoInstallEnabled_ != on) {
        autoInstallEnabled_ = on;
        emit autoInstallEnabledChanged();
    }
}

void UpdateCenter::checkNow(bool userInitiated) {
    stampCheck();
    driver_->checkNow(userInitiated);
}

void UpdateCenter::showUpdater() { driver_->showUpdater(); }

// The automatic check obeys the person's setting, the hint does not: with automatic checks off,
// the feed is still asked for the hint. When both run, checked() is emitted twice.
void UpdateCenter::runStartupChecks() {
    backgroundCheckIfEnabled();
    refreshRemoteHint();
}
