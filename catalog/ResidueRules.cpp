/*
 * Converts residue rules between JSON and structs, holds a built-in rule table, and supplies the
 * one rule set the process works with. On first use load calls loadFrom, which reads a bundled
 * resource and a user file through readSource and decode, merges them by rule id, and falls back
 * to the in-code table when neither is usable. Decoding is all or nothing: one bad member in one
 * rule discards its whole source. The cached set is guarded by a mutex and handed out by copy;
 * filtered reduces such a set for a quick scan.
 */
#include "catalog/ResidueRules.h"

#include "platform/Roots.h"
#include "platform/SafeFile.h"

#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>

#include <cmath>

// Stands outside the unnamed namespaces because Q_INIT_RESOURCE declares an external function and
// cannot expand inside a namespace. The call registers the compiled-in files, which a static
// library could otherwise leave out of the ":/" tree.
static void initEngineResources() {
    Q_INIT_RESOURCE(UninstallerEngine);
}

QString rawValue(ResidueScanMode mode) {
    return mode == ResidueScanMode::quick ? QStringLiteral("quick") : QStringLiteral("deep");
}

std::optional<ResidueScanMode> residueScanModeFromRawValue(const QString& raw) {
    if (raw == QLatin1String("quick"))
        return ResidueScanMode::quick;
    if (raw == QLatin1String("deep"))
        return ResidueScanMode::deep;
    return std::nullopt;
}

bool ResidueRule::isDeepOnly() const {
    // An explicit value decides in both directions: false lets a rule with match terms run in
    // quick mode, true holds a plain path back for deep.
    if (sensitive)
        return *sensitive;
    const QString text = (path.value_or(QString()) + QLatin1Char('\n') + glob.value_or(QString())).toLower();
    for (const char* folder : {"/library/containers/", "/library/group containers/", "/library/application scripts/"}) {
        if (text.contains(QLatin1String(folder)))
            return true;
    }
    if (glob) {
        const QString g = glob->toLower();
        const bool folderWildcard =
            g.contains(QLatin1String("**")) || g.contains(QLatin1String("*/")) || g.contains(QLatin1String("/*/"));
        if (folderWildcard && (g.contains(QLatin1String("/library/")) || g.contains(QLatin1String("$library")) ||
                               g.contains(QLatin1String("$home/library"))))
            return true;
    }
    // Terms mean that candidates get tested against text, so the rule is deep-only; an empty list
    // counts as no terms.
    return match && !match->isEmpty();
}

namespace {

// Reads one optional member: absent and null are "no value"; any other type
// than the wanted one makes the whole object unusable.
template <class T, class Get>
bool optionalMember(const QJsonObject& o, const char* key, QJsonValue::Type type, std::optional<T>& out, Get get) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isUndefined() || v.isNull())
        return true;
    // No conversion takes place: a number 1 for a boolean key fails here and takes the rule with
    // it.
    if (v.type() != type)
        return false;
    out = get(v);
    return true;
}

bool requiredString(const QJsonObject& o, const char* key, QString& out) {
    const QJsonValue v = o.value(QLatin1String(key));
    // Absent and null members fail here too, since neither is a string; an empty string passes.
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

}  // namespace

// Gives nothing at the first member that fails. A rule may arrive with both a path and a glob or
// with neither, so code that reads them has to test the optionals.
std::optional<ResidueRule> ResidueRule::fromJson(const QJsonObject& o) {
    ResidueRule r;
    if (!requiredString(o, "id", r.id) || !requiredString(o, "domain", r.domain) ||
        !requiredString(o, "reason", r.reason))
        return std::nullopt;
    auto str = [](const QJsonValue& v) { return v.toString(); };
    auto boolean = [](const QJsonValue& v) { return v.toBool(); };
    if (!optionalMember(o, "path", QJsonValue::String, r.path, str) ||
        !optionalMember(o, "glob", QJsonValue::String, r.glob, str) ||
        !optionalMember(o, "file", QJsonValue::Bool, r.file, boolean) ||
        !optionalMember(o, "sensitive", QJsonValue::Bool, r.sensitive, boolean))
        return std::nullopt;
    // A missing list stays absent while [] becomes an empty list. isDeepOnly treats the two alike,
    // but toJson and operator== keep them apart.
    const QJsonValue m = o.value(QLatin1String("match"));
    if (!m.isUndefined() && !m.isNull()) {
        if (!m.isArray())
            return std::nullopt;
        QStringList terms;
        for (const QJsonValue& t : m.toArray()) {
            if (!t.isString())
                return std::nullopt;
            terms << t.toString();
        }
        r.match = terms;
    }
    return r;
}

// Only optionals that hold a value are written, so fromJson rebuilds an equal rule: false comes
// back as false, absent stays absent.
QJsonObject ResidueRule::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("id"), id);
    o.insert(QStringLiteral("domain"), domain);
    if (path)
        o.insert(QStringLiteral("path"), *path);
    if (glob)
        o.insert(QStringLiteral("glob"), *glob);
    o.insert(QStringLiteral("reason"), reason);
    if (file)
        o.insert(QStringLiteral("file"), *file);
    if (match)
        o.insert(QStringLiteral("match"), QJsonArray::fromStringList(*match));
    if (sensitive)
        o.insert(QStringLiteral("sensitive"), *sensitive);
    return o;
}

ResidueRules ResidueRules::filtered(ResidueScanMode mode) const {
    if (mode == ResidueScanMode::deep)
        return *this;
    ResidueRules out;
    out.version = version;
    for (const ResidueRule& r : rules) {
        if (!r.isDeepOnly())
            out.rules.push_back(r);
    }
    return out;
}

// Ids are not compared here, so a file with duplicate ids decodes to a list with both.
std::optional<ResidueRules> ResidueRules::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    const QJsonValue version = root.value(QLatin1String("version"));
    if (!version.isDouble())
        return std::nullopt;
    const double v = version.toDouble();
    // A whole number within the signed 64-bit range, as an integer decoder takes it.
    if (!std::isfinite(v) || std::trunc(v) != v || v < -9.2233720368547758e18 || v >= 9.2233720368547758e18)
        return std::nullopt;
    const QJsonValue list = root.value(QLatin1String("rules"));
    if (!list.isArray())
        return std::nullopt;
    ResidueRules out;
    // The check above makes this cast defined. Both limits are 2^63 in size: the positive one does
    // not fit in a qint64, hence >=, while -2^63 does, hence <. 1.5 has already failed because
    // trunc gives 1.
    out.version = static_cast<qint64>(v);
    for (const QJsonValue& item : list.toArray()) {
        if (!item.isObject())
            return std::nullopt;
        auto rule = ResidueRule::fromJson(item.toObject());
        if (!rule)
            return std::nullopt;
        out.rules.push_back(std::move(*rule));
    }
    return out;
}

QByteArray ResidueRules::encode() const {
    QJsonArray list;
    for (const ResidueRule& r : rules)
        list.append(r.toJson());
    QJsonObject root;
    root.insert(QStringLiteral("version"), version);
    root.insert(QStringLiteral("rules"), list);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

namespace {

// Fills exactly one of path and glob. A false file flag and an empty match list are left absent,
// so table rules equal rules read from JSON that omits those keys.
ResidueRule makeRule(bool isGlob, const char* id, const char* domain, const char* templ, const char* reason,
                     bool file, QStringList match) {
    ResidueRule r;
    r.id = QString::fromUtf8(id);
    r.domain = QString::fromUtf8(domain);
    (isGlob ? r.glob : r.path) = QString::fromUtf8(templ);
    r.reason = QString::fromUtf8(reason);
    if (file)
        r.file = true;
    if (!match.isEmpty())
        r.match = match;
    return r;
}

ResidueRule pathRule(const char* id, const char* domain, const char* path, const char* reason, bool file = false) {
    return makeRule(false, id, domain, path, reason, file, {});
}

ResidueRule globRule(const char* id, const char* domain, const char* glob, const char* reason, bool file = false,
                     QStringList match = {}) {
    return makeRule(true, id, domain, glob, reason, file, std::move(match));
}

// Initialised at program start, so builtInRules must not be called from a static initialiser in
// another source file, where this list may not be built yet.
const QStringList kAllTerms{QStringLiteral("{BUNDLE_ID}"), QStringLiteral("{APP_NAME}"), QStringLiteral("{APP_PATH}")};

}  // namespace

// With library "/Users/me/Library" and identifier "com.acme.widget", "prefs-plist-bid" becomes
// "/Users/me/Library/Preferences/com.acme.widget.plist". Rules whose glob takes in a whole folder
// of property lists carry match terms, because their pattern alone does not tie a file to an
// application. Keep the ids distinct: loadFrom treats equal ids as one rule.
std::vector<ResidueRule> ResidueRules::builtInRules() {
    return {
        pathRule("container", "user", "$LIBRARY/Containers/{BUNDLE_ID}", "Container"),
        pathRule("group", "user", "$LIBRARY/Group Containers/{BUNDLE_ID}", "App Group"),
        pathRule("appscripts-bid", "user", "$LIBRARY/Application Scripts/{BUNDLE_ID}", "Application Scripts (bundleID)"),
        pathRule("appscripts-name", "user", "$LIBRARY/Application Scripts/{APP_NAME}", "Application Scripts (app name)"),
        pathRule("support-bid", "user", "$LIBRARY/Application Support/{BUNDLE_ID}", "App Support (bundleID)"),
        pathRule("support-name", "user", "$LIBRARY/Application Support/{APP_NAME}", "App Support (app name)"),
        pathRule("prefs-plist-bid", "user", "$LIBRARY/Preferences/{BUNDLE_ID}.plist", "Preferences plist (bundleID)", true),
        pathRule("prefs-plist-name", "user", "$LIBRARY/Preferences/{APP_NAME}.plist", "Preferences plist (app name)", true),
        pathRule("savedstate", "user", "$LIBRARY/Saved Application State/{BUNDLE_ID}.savedState", "Saved State"),
        pathRule("logs-name", "user", "$LIBRARY/Logs/{APP_NAME}", "Logs (app name)"),
        pathRule("logs-bid", "user", "$LIBRARY/Logs/{BUNDLE_ID}", "Logs (bundleID)"),
        globRule("crashreports", "user", "$LIBRARY/Application Support/CrashReporter/{APP_NAME}*", "Crash Reports"),
        pathRule("cache-bid", "user", "$LIBRARY/Caches/{BUNDLE_ID}", "Caches (bundleID)"),
        pathRule("cache-name", "user", "$LIBRARY/Caches/{APP_NAME}", "Caches (app name)"),
        pathRule("httpstorages-bid", "user", "$LIBRARY/HTTPStorages/{BUNDLE_ID}", "HTTP Storages (bundleID)"),
        pathRule("httpstorages-name", "user", "$LIBRARY/HTTPStorages/{APP_NAME}", "HTTP Storages (app name)"),
        pathRule("webkit-bid", "user", "$LIBRARY/WebKit/{BUNDLE_ID}", "WebKit data (bundleID)"),
        pathRule("webkit-name", "user", "$LIBRARY/WebKit/{APP_NAME}", "WebKit data (app name)"),
        globRule("webkit-website", "user", "$LIBRARY/WebKit/WebsiteData/*{BUNDLE_ID}*", "WebKit WebsiteData"),
        pathRule("cookies-bid", "user", "$LIBRARY/Cookies/{BUNDLE_ID}.binarycookies", "Cookies (bundleID)", true),
        globRule("ql-user", "user", "$LIBRARY/QuickLook/{APP_NAME}.qlgenerator", "QuickLook plugin (user)"),
        globRule("spotlight-user", "user", "$LIBRARY/Spotlight/{APP_NAME}.mdimporter", "Spotlight importer (user)"),
        globRule("services-user", "user", "$LIBRARY/Services/{APP_NAME}*.workflow", "Services workflow (user)"),
        globRule("internet-plugins-user", "user", "$LIBRARY/Internet Plug-Ins/{APP_NAME}*.plugin",
                 "Internet Plug-in (user)"),
        globRule("loginitems-v2", "user", "$LIBRARY/Application Support/com.apple.backgroundtaskmanagementagent/*.plist",
                 "Login Items", true, kAllTerms),
        pathRule("sys-support-name", "system", "/Library/Application Support/{APP_NAME}", "System App Support (app name)"),
        pathRule("sys-support-bid", "system", "/Library/Application Support/{BUNDLE_ID}", "System App Support (bundleID)"),
        globRule("ql-sys", "system", "/Library/QuickLook/{APP_NAME}.qlgenerator", "QuickLook plugin (system)"),
        globRule("spotlight-sys", "system", "/Library/Spotlight/{APP_NAME}.mdimporter", "Spotlight importer (system)"),
        globRule("internet-plugins-sys", "system", "/Library/Internet Plug-Ins/{APP_NAME}*.plugin",
                 "Internet Plug-in (system)"),
        globRule("launchagents-user", "user", "$LIBRARY/LaunchAgents/*.plist", "LaunchAgent (user)", true, kAllTerms),
        globRule("launchagents-sys", "system", "/Library/LaunchAgents/*.plist", "LaunchAgent (system)", true, kAllTerms),
        globRule("launchdaemons-sys", "system", "/Library/LaunchDaemons/*.plist", "LaunchDaemon (system)", true,
                 kAllTerms),
        globRule("receipts-plist", "system", "/var/db/receipts/*{BUNDLE_ID}*.plist", "Installer receipt (plist)", true,
                 {QStringLiteral("{BUNDLE_ID}")}),
        globRule("receipts-bom", "system", "/var/db/receipts/*{BUNDLE_ID}*.bom", "Installer receipt (bom)", true,
                 {QStringLiteral("{BUNDLE_ID}")}),
    };
}

std::vector<ResidueRule> ResidueRules::extraRules() {
    ResidueRule lemonLogs = pathRule("lemon-extra-logs", "user", "$LIBRARY/Logs/Tencent Lemon", "Tencent Lemon logs");
    ResidueRule lemonSupport = pathRule("lemon-extra-support", "user", "$LIBRARY/Application Support/Tencent/Lemon",
                                        "Tencent Lemon extra data");
    // The path names no application value, so ResidueCollector::appliesTo ties the rule to an
    // application through this literal term. Having terms also makes the rule deep-only.
    lemonSupport.match = QStringList{QStringLiteral("com.tencent.lemon")};
    ResidueRule example = pathRule("example-extra-cache", "user", "$LIBRARY/Caches/ExampleApp", "ExampleApp extra cache");
    example.match = QStringList{QStringLiteral("com.yourcompany.example"), QStringLiteral("{APP_NAME}")};
    return {lemonLogs, lemonSupport, example};
}

ResidueRules ResidueRules::fallback() {
    ResidueRules out;
    out.version = 1;
    out.rules = builtInRules();
    for (ResidueRule& r : extraRules())
        out.rules.push_back(std::move(r));
    return out;
}

namespace {

// Unreadable and undecodable both come back as nothing, so a damaged user file has the same effect
// as none.
std::optional<ResidueRules> readSource(const QString& path, bool outside) {
    if (path.isEmpty())
        return std::nullopt;
    std::optional<QByteArray> data;
    if (outside) {
        data = platform::SafeFile::read(path, ResidueRulesStore::kUserFileCap);
    } else {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
    }
    if (!data)
        return std::nullopt;
    return ResidueRules::decode(*data);
}

// Guards cache. load holds it while reading, so threads arriving during the first load wait for
// its result.
QMutex cacheMutex;
std::optional<ResidueRules> cache;

}  // namespace

// Neither locks nor caches. With resource rules a, b and user rules b2 (id b) and c, the result is
// a, b2, c. A replacement swaps the entire rule; members the user rule omits are not filled in
// from the resource.
ResidueRules ResidueRulesStore::loadFrom(const QString& resourcePath, const QString& userFile) {
    const auto resource = readSource(resourcePath, /*outside=*/false);
    const auto user = readSource(userFile, /*outside=*/true);
    if (resource && user) {
        // Resource order with user replacements in place, then the user's new
        // ids in file order; the later of two user rules with one id wins.
        ResidueRules merged;
        merged.version = std::max(resource->version, user->version);
        QHash<QString, qsizetype> index;
        for (const ResidueRule& r : resource->rules) {
            const auto it = index.constFind(r.id);
            if (it != index.constEnd()) {
                merged.rules[*it] = r;
            } else {
                index.insert(r.id, qsizetype(merged.rules.size()));
                merged.rules.push_back(r);
            }
        }
        // Uses the index filled above, which is how a user rule finds the resource rule it
        // replaces; this loop has to come second for the user's version to win.
        for (const ResidueRule& r : user->rules) {
            const auto it = index.constFind(r.id);
            if (it != index.constEnd()) {
                merged.rules[*it] = r;
            } else {
                index.insert(r.id, qsizetype(merged.rules.size()));
                merged.rules.push_back(r);
            }
        }
        return merged;
    }
    // A lone source is returned as decoded, with no built-in rules added, so a user file without a
    // readable resource is the complete set.
    if (resource)
        return *resource;
    if (user)
        return *user;
    return ResidueRules::fallback();
}

ResidueRules ResidueRulesStore::load(const QString& resourceName, const QString& userFile) {
    QMutexLocker lock(&cacheMutex);
    if (!cache) {
        // Must come before loadFrom, which opens a ":/" path; an unregistered resource would count
        // as an absent source.
        initEngineResources();
        // The result is stored even when it is the fallback, so a file that appears or is repaired
        // later takes effect only after a restart or resetForTesting.
        cache = loadFrom(QStringLiteral(":/") + resourceName + QStringLiteral(".json"), userFile);
    }
    return *cache;
}

QString ResidueRulesStore::defaultUserFile() {
    return platform::Roots::ownConfigFolder() + QStringLiteral("/ResidueRules.json");
}

ResidueRules ResidueRulesStore::loadDefault() {
    return load(QStringLiteral("ResidueRules"), defaultUserFile());
}

// Copies already handed out stay as they are; the next load reads its sources again and uses its
// own arguments.
void ResidueRulesStore::resetForTesting() {
    QMutexLocker lock(&cacheMutex);
    cache.reset();
}
