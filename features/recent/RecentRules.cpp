/*
 * Turns the JSON text of the rules into a RulesRoot tree, or into an error whose message names the
 * place that failed. Small helpers check one value each and throw a DecodeFailure carrying its
 * path; decodeApp and decodeRule build their nodes from these helpers. decodeRules catches the
 * exception at the top, so the first bad value ends the decode and no partial tree gets out. The
 * default path variables, derived from the home directory, are built here as well.
 */
#include "features/recent/RecentRules.h"

#include "features/recent/RecentJson.h"
#include "platform/Roots.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace {

// Thrown only inside this file, caught by decodeRules.
struct DecodeFailure {
    QString message;
};

// Never returns, so the helpers can go straight on to convert a value once their check has passed.
[[noreturn]] void failAt(const QString& path, const QString& what) { throw DecodeFailure{path + QStringLiteral(": ") + what}; }

// An empty path stands for the root: at("", "apps") is "apps" without a leading dot, and
// at("apps[0]", "rules") is "apps[0].rules".
QString at(const QString& path, const QString& key) { return path.isEmpty() ? key : path + QLatin1Char('.') + key; }

// A null member counts as a missing one. required() rejects both, and the optional readers return
// nothing for both, yet a member that is present with the wrong type is still an error.
bool absent(const QJsonObject& o, const QString& key) {
    const QJsonValue v = o.value(key);
    return v.isUndefined() || v.isNull();
}

QJsonValue required(const QJsonObject& o, const QString& key, const QString& path) {
    if (absent(o, key))
        failAt(at(path, key), QStringLiteral("No value associated with key."));
    return o.value(key);
}

QString stringValue(const QJsonValue& v, const QString& path) {
    if (!v.isString())
        failAt(path, QStringLiteral("Expected to decode String."));
    return v.toString();
}

QJsonObject objectValue(const QJsonValue& v, const QString& path) {
    if (!v.isObject())
        failAt(path, QStringLiteral("Expected to decode Dictionary."));
    return v.toObject();
}

QJsonArray arrayValue(const QJsonValue& v, const QString& path) {
    if (!v.isArray())
        failAt(path, QStringLiteral("Expected to decode Array."));
    return v.toArray();
}

QString reqString(const QJsonObject& o, const QString& key, const QString& path) {
    return stringValue(required(o, key, path), at(path, key));
}

std::optional<QString> optString(const QJsonObject& o, const QString& key, const QString& path) {
    if (absent(o, key))
        return std::nullopt;
    return stringValue(o.value(key), at(path, key));
}

std::optional<bool> optBool(const QJsonObject& o, const QString& key, const QString& path) {
    if (absent(o, key))
        return std::nullopt;
    if (!o.value(key).isBool())
        failAt(at(path, key), QStringLiteral("Expected to decode Bool."));
    return o.value(key).toBool();
}

// An empty array gives an empty list, which stays distinct from the nullopt of a missing member.
// One element that isn't a string fails the whole decode, under a path such as
// "apps[0].bundle_ids[2]".
std::optional<QStringList> optStrings(const QJsonObject& o, const QString& key, const QString& path) {
    if (absent(o, key))
        return std::nullopt;
    const QJsonArray a = arrayValue(o.value(key), at(path, key));
    QStringList out;
    for (qsizetype i = 0; i < a.size(); ++i)
        out.append(stringValue(a.at(i), at(path, key) + QStringLiteral("[%1]").arg(i)));
    return out;
}

// The member must be there, but its array may be empty. Each element has to be an object and is
// handed to `each` with its own indexed path, so an error further down names the element it came
// from.
template <typename T, typename F>
QList<T> reqList(const QJsonObject& o, const QString& key, const QString& path, F each) {
    const QJsonArray a = arrayValue(required(o, key, path), at(path, key));
    QList<T> out;
    for (qsizetype i = 0; i < a.size(); ++i) {
        const QString p = at(path, key) + QStringLiteral("[%1]").arg(i);
        out.append(each(objectValue(a.at(i), p), p));
    }
    return out;
}

RuleNode decodeRule(const QJsonObject& o, const QString& path) {
    RuleNode r;
    r.label = reqString(o, QStringLiteral("label"), path);
    // Taken as any string, like the delete strategy below; decoding doesn't check either against a
    // list of known values.
    r.kind = reqString(o, QStringLiteral("kind"), path);
    r.paths = reqList<PathNode>(o, QStringLiteral("paths"), path, [](const QJsonObject& p, const QString& pp) {
        return PathNode{reqString(p, QStringLiteral("path"), pp), optBool(p, QStringLiteral("glob"), pp)};
    });
    // The three previews are independent, so one rule may carry several. A preview object with
    // none of them is still assigned, and {"json": {}} sets the json node with its pointer left
    // unset.
    if (!absent(o, QStringLiteral("preview"))) {
        const QString pp = at(path, QStringLiteral("preview"));
        const QJsonObject p = objectValue(o.value(QStringLiteral("preview")), pp);
        PreviewNode preview;
        if (!absent(p, QStringLiteral("json"))) {
            const QString jp = at(pp, QStringLiteral("json"));
            preview.json = JSONPreviewNode{optString(objectValue(p.value(QStringLiteral("json")), jp), QStringLiteral("pointer"), jp)};
        }
        if (!absent(p, QStringLiteral("plist"))) {
            const QString lp = at(pp, QStringLiteral("plist"));
            preview.plist = PlistPreviewNode{optStrings(objectValue(p.value(QStringLiteral("plist")), lp), QStringLiteral("keys"), lp)};
        }
        if (!absent(p, QStringLiteral("sqlite"))) {
            const QString sp = at(pp, QStringLiteral("sqlite"));
            preview.sqlite = SQLitePreviewNode{optString(objectValue(p.value(QStringLiteral("sqlite")), sp), QStringLiteral("sql"), sp)};
        }
        r.preview = preview;
    }
    const QString dp = at(path, QStringLiteral("delete"));
    // Unlike the preview, the delete object and its strategy are mandatory. Both keys and sql may
    // be left out, whatever the strategy is.
    const QJsonObject d = objectValue(required(o, QStringLiteral("delete"), path), dp);
    r.deleteNode.strategy = reqString(d, QStringLiteral("strategy"), dp);
    r.deleteNode.keys = optStrings(d, QStringLiteral("keys"), dp);
    r.deleteNode.sql = optStrings(d, QStringLiteral("sql"), dp);
    r.requires_quit = optBool(o, QStringLiteral("requires_quit"), path);
    r.show_in_ui = optBool(o, QStringLiteral("show_in_ui"), path);
    r.macos = optString(o, QStringLiteral("macos"), path);
    return r;
}

AppNode decodeApp(const QJsonObject& o, const QString& path) {
    AppNode a;
    a.id = reqString(o, QStringLiteral("id"), path);
    a.name = reqString(o, QStringLiteral("name"), path);
    a.bundle_ids = optStrings(o, QStringLiteral("bundle_ids"), path);
    a.categories = optStrings(o, QStringLiteral("categories"), path);
    a.rules = reqList<RuleNode>(o, QStringLiteral("rules"), path, decodeRule);
    a.notes = optString(o, QStringLiteral("notes"), path);
    return a;
}

}  // namespace

// Sets variables to an empty map, whereas decodeRules doesn't touch that member when the JSON has
// none.
RulesRoot RulesRoot::defaults() {
    RulesRoot r;
    r.version = 1;
    r.variables = QMap<QString, QString>();
    return r;
}

std::variant<RulesRoot, RulesDecodeError> decodeRules(const QByteArray& json) {
    const std::optional<QJsonDocument> doc = recentjson::parse(json);
    if (!doc)
        return RulesDecodeError{QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format.")};
    // The parser also accepts an array at the top level, which can't hold the rules.
    if (!doc->isObject())
        return RulesDecodeError{QStringLiteral("Expected to decode Dictionary.")};
    try {
        const QJsonObject o = doc->object();
        RulesRoot root;
        const QJsonValue version = required(o, QStringLiteral("version"), QString());
        const double v = version.toDouble();
        // Whole and within the range of the count; converting first would be
        // undefined for anything larger.
        if (!version.isDouble() || !(std::abs(v) < 9.2e18) || v != std::trunc(v))
            failAt(QStringLiteral("version"), QStringLiteral("Expected to decode Int64."));
        // A version of 3 or 3.0 arrives here as 3; 3.5, 1e19 and the string "3" have already
        // failed.
        root.version = static_cast<qint64>(v);
        if (!absent(o, QStringLiteral("variables"))) {
            const QJsonObject vars = objectValue(o.value(QStringLiteral("variables")), QStringLiteral("variables"));
            QMap<QString, QString> map;
            // Variable names are free, but each value must be a string; a number under HOME fails
            // at "variables.HOME".
            for (auto it = vars.begin(); it != vars.end(); ++it)
                map.insert(it.key(), stringValue(it.value(), at(QStringLiteral("variables"), it.key())));
            root.variables = map;
        }
        root.apps = reqList<AppNode>(o, QStringLiteral("apps"), QString(), decodeApp);
        return root;
    } catch (const DecodeFailure& f) {
        return RulesDecodeError{f.message};
    }
}

QMap<QString, QString> defaultRecentVariables() {
    QString home = platform::Roots::home();
    // Trailing slashes go first because the other values are appended to this one: "/home/x//"
    // gives a LIB of "/home/x/Library". The size check keeps a home of "/" from being cut to
    // nothing.
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    return {
        {QStringLiteral("HOME"), home},
        {QStringLiteral("LIB"), home + QStringLiteral("/Library")},
        {QStringLiteral("APP_SUPPORT"), home + QStringLiteral("/Library/Application Support")},
        {QStringLiteral("CONTAINERS"), home + QStringLiteral("/Library/Containers")},
        {QStringLiteral("GROUP_CONTAINERS"), home + QStringLiteral("/Library/Group Containers")},
    };
}
