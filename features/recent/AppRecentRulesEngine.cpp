/*
 * Turns rules that name files by path or pattern into a list of what is on disk, and later clears
 * listed items by the strategy in their rule. Reading goes from variables to patterns to one item
 * per existing path, with a size and preview lines for each. Clearing looks the rule up again by
 * application id and label, then removes the whole entry or takes keys out of a JSON or property
 * list record. The two halves share only the rule set and the variables, so a path is examined
 * anew when it is cleared. The last functions build engines from defaults, bytes or a file.
 */
#include "features/recent/AppRecentRulesEngine.h"

#include "deletion/ItemRemoval.h"
#include "features/recent/RecentJson.h"
#include "platform/DirectoryWalk.h"
#include "platform/FileFacts.h"
#include "platform/Process.h"
#include "platform/PropertyList.h"
#include "platform/SafeFile.h"
#include "platform/SharedFileList.h"
#include "platform/Wildcard.h"
#include "scan/DeletabilityGuard.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <sys/stat.h>

using platform::PlistValue;
using platform::PropertyList;

namespace {

QByteArray native(const QString& path) { return QFile::encodeName(path); }

// Records and previews are small files someone else wrote.
constexpr qint64 recordCapBytes = 32LL * 1024 * 1024;

// Follows links, so a link whose target is gone counts as missing. isFolder is written only on
// success; callers set it to false beforehand.
bool existsFollowing(const QString& path, bool* isFolder) {
    struct stat st {};
    if (path.isEmpty() || ::stat(native(path).constData(), &st) != 0)
        return false;
    *isFolder = S_ISDIR(st.st_mode);
    return true;
}

// Does not follow links, so a dangling link still exists. An error other than "no such entry", for
// example a denied folder, counts as present, so an entry that cannot be examined is not reported
// as cleared.
bool lexists(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// One preview line for a JSON value. Arrays and objects become compact JSON, which keeps them on a
// single line, and an undefined value becomes empty text.
QString jsonText(const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::String: return v.toString();
    case QJsonValue::Bool: return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Double: {
        const double d = v.toDouble();
        if (d == static_cast<double>(static_cast<qint64>(d)) && std::abs(d) < 9.0e15)
            return QString::number(static_cast<qint64>(d));
        // Seventeen significant digits tell any two doubles apart, at the cost of some noise: 0.1
        // shows as 0.10000000000000001.
        return QString::number(d, 'g', 17);
    }
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    default: return QString();
    }
}

// Writes out only on success. A number beyond 64 bits fails just as plain text does.
bool parseSignedInteger(const QString& text, qint64* out) {
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    if (!ok)
        return false;
    *out = v;
    return true;
}

using Outcome = AppRecentRulesEngine::DeleteOutcome;
Outcome cleared() { return Outcome{true, QString()}; }
Outcome failed(const QString& why) { return Outcome{false, why}; }

// Writes a record anew in one rename, keeping its mode and owner; a record
// that is a link has its target rewritten (inside the home only).
Outcome rewrite(const QString& path, const QByteArray& bytes) {
    // The rename has to land on the file behind a link; renaming onto the link itself would put a
    // plain file in its place.
    const std::optional<QByteArray> target = platform::rewriteTarget(native(path));
    if (!target)
        return failed(QStringLiteral("the record cannot be rewritten in place"));
    QString problem;
    if (!PropertyList::replaceFile(*target, bytes, &problem))
        return failed(problem);
    return cleared();
}

}  // namespace

AppRecentRulesEngine::AppRecentRulesEngine(RulesRoot rules, QMap<QString, QString> variables)
    : rules_(std::move(rules)), variables_(std::move(variables)) {}

// Several passes let a variable's value hold references itself. With X set to "${HOME}/a", the
// text "${X}/b" becomes "${HOME}/a/b" in the first pass and loses its last reference in the
// second; the third finds none and stops. The limit on passes ends the loop for a variable that
// refers to itself.
QString AppRecentRulesEngine::expandVariables(const QString& path) const {
    static const QRegularExpression reference(QStringLiteral("\\$\\{([A-Z_]+)\\}"));
    QString text = path;
    for (int pass = 0; pass < 5; ++pass) {
        QString next;
        qsizetype from = 0;
        bool any = false;
        for (auto it = reference.globalMatch(text); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            any = true;
            next += QStringView(text).mid(from, m.capturedStart() - from);
            // A name without a value is replaced by empty text, so "${NOPE}/x" becomes "/x". The
            // variable from marks the end of the last reference, and the text between references
            // is copied unchanged.
            next += variables_.value(m.captured(1));
            from = m.capturedEnd();
        }
        if (!any)
            break;
        next += QStringView(text).mid(from);
        text = next;
    }
    // Done after the passes, so a variable whose value begins with "~" is expanded too. A HOME
    // among the engine's own variables wins over the default one.
    if (text.startsWith(QLatin1Char('~'))) {
        const QString home = variables_.contains(QStringLiteral("HOME")) ? variables_.value(QStringLiteral("HOME"))
                                                                        : defaultRecentVariables().value(QStringLiteral("HOME"));
        text = home + text.mid(1);
    }
    return text;
}

QList<QString> AppRecentRulesEngine::expandGlob(const QString& pattern) const {
    QStringList components;
    if (pattern.startsWith(QLatin1Char('/')))
        components.append(QStringLiteral("/"));
    for (const QString& piece : pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        components.append(piece);
    qsizetype first = -1;
    for (qsizetype i = 0; i < components.size(); ++i)
        if (components.at(i).contains(QLatin1Char('*'))) {
            first = i;
            break;
        }
    // Without a star the pattern names one entry at most. The check does not follow links, so a
    // dangling link is returned here; resolveItems drops it afterwards.
    if (first < 0) {
        struct stat st {};
        if (!pattern.isEmpty() && ::lstat(native(pattern).constData(), &st) == 0)
            return {pattern};
        return {};
    }
    QString base;
    for (qsizetype i = 0; i < first; ++i) {
        const QString& c = components.at(i);
        if (c == QLatin1String("/"))
            base = c;
        else
            base = base.isEmpty() || base.endsWith(QLatin1Char('/')) ? base + c : base + QLatin1Char('/') + c;
    }
    // A pattern that starts with a starred piece and has no leading slash has no literal prefix,
    // so its search begins at the root.
    if (base.isEmpty())
        base = QStringLiteral("/");
    bool isFolder = false;
    if (!existsFollowing(base, &isFolder) || !isFolder)
        return {};
    QList<QString> results;
    walkGlob(base, 0, components.mid(first), results);
    return results;
}

// Handles one pattern piece per level: entries of folder are matched against components[index],
// and a match leads to the next piece one folder down. Results are appended depth first, in the
// order the listing gives them.
void AppRecentRulesEngine::walkGlob(const QString& folder, int index, const QStringList& components,
                                    QList<QString>& results) const {
    if (index < 0 || index >= components.size())
        return;
    const bool last = index == components.size() - 1;
    for (const platform::DirectoryWalk::Entry& e : platform::DirectoryWalk::list(native(folder), true)) {
        // The path is built as text and turned back into bytes for later system calls, so a name
        // that changed on the way would point to some other entry or to none.
        if (!platform::Paths::survivesText(e.name))
            continue;
        const QString name = QFile::decodeName(e.name);
        if (!platform::wildcardMatch(components.at(index), name))
            continue;
        const QString path = folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
        // The last piece accepts files, folders and links alike, without looking at what they are.
        if (last) {
            results.append(path);
            continue;
        }
        // Links to folders are entered as well. A link that points back up cannot cause endless
        // recursion, because each level uses up one pattern piece.
        bool isFolder = false;
        if (existsFollowing(path, &isFolder) && isFolder)
            walkGlob(path, index + 1, components, results);
    }
}

// Reads the first field of the first line that is not empty: "12", a tab and the path give 12 *
// 1024 = 12288 bytes. A failed start, a timeout or unexpected text gives nothing, and resolveItems
// then adds the sizes up itself.
std::optional<qint64> AppRecentRulesEngine::folderSizeWithTimeout(const QString& folder, double timeoutSeconds) {
    platform::ProcessRequest request(QByteArrayLiteral("/usr/bin/du"));
    request.arg(QByteArrayLiteral("-sk")).pathOperand(native(folder));
    // With error messages merged in, a message printed ahead of the total makes the first field
    // something other than a number, so the result is nothing rather than a doubtful size.
    request.output = platform::ProcessOutput::Merged;
    request.timeoutSeconds = timeoutSeconds;
    request.killGraceSeconds = 0.5;
    request.ownProcessGroup = true;
    request.outputCap = 1024 * 1024;
    const platform::ProcessResult result = platform::ProcessRunner::run(request);
    if (!result.started() || result.timedOut)
        return std::nullopt;
    // The decoder does its work when its result is converted to the QString, so hasError has to be
    // asked after that. One malformed sequence, perhaps in the printed path, rejects the whole
    // output.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(result.output);
    if (decoder.hasError())
        return std::nullopt;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.isEmpty())
            continue;
        for (const QString& field : line.split(QLatin1Char('\t'))) {
            if (field.isEmpty())
                continue;
            qint64 kib = 0;
            if (!parseSignedInteger(field, &kib))
                return std::nullopt;
            // Checked before the multiplication, since overflow of a signed integer is undefined
            // behaviour.
            if (kib > std::numeric_limits<qint64>::max() / 1024 || kib < std::numeric_limits<qint64>::min() / 1024)
                return std::nullopt;
            return kib * 1024;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

qint64 AppRecentRulesEngine::enumeratedFolderSize(const QString& folder) {
    qint64 total = 0;
    platform::DirectoryWalk::Options options;
    options.skipHidden = true;
    platform::DirectoryWalk::walk(native(folder), options, [&total](const platform::DirectoryWalk::Entry& e) {
        // A folder's own blocks are not counted, and hidden entries are left out, so this total
        // can be lower than the one "du" gives for the same folder.
        if (e.facts.isDirectory())
            return platform::DirectoryWalk::Step::descend;
        total += e.facts.allocatedSize.value_or(0);
        return platform::DirectoryWalk::Step::descend;
    });
    return total;
}

// Each path that exists gives one item per rule path that finds it; nothing is merged. The order
// in which rules and patterns found the paths is replaced by the sort at the end.
QList<AppRecentResolvedItem> AppRecentRulesEngine::resolveItems() const {
    QList<AppRecentResolvedItem> out;
    for (const AppNode& app : rules_.apps) {
        for (const RuleNode& rule : app.rules) {
            QList<QString> found;
            for (const PathNode& node : rule.paths) {
                const QString expanded = expandVariables(node.path);
                // Without the glob flag a star is an ordinary character. The path is added
                // unchecked, as the loop below drops whatever does not exist.
                if (node.glob.value_or(false))
                    found += expandGlob(expanded);
                else
                    found.append(expanded);
            }
            for (const QString& path : found) {
                bool isFolder = false;
                if (!existsFollowing(path, &isFolder))
                    continue;
                qint64 size = 0;
                if (isFolder) {
                    // Each folder may take up to duTimeoutSeconds here, and the walk used instead
                    // has no deadline, so large folders make this the slow part of the call.
                    const std::optional<qint64> du = folderSizeWithTimeout(path, duTimeoutSeconds);
                    size = du ? *du : enumeratedFolderSize(path);
                } else {
                    size = platform::allocatedFileSize(native(path));
                }
                QStringList lines;
                // A preview needs both the fitting kind and its settings in the rule. If the
                // record cannot be read or parsed, the item is still listed, just without lines.
                if (rule.kind == QLatin1String("json") && rule.preview && rule.preview->json && rule.preview->json->pointer) {
                    lines = jsonPreview(path, *rule.preview->json->pointer).value_or(QStringList());
                } else if (rule.kind == QLatin1String("plist") && rule.preview && rule.preview->plist &&
                           rule.preview->plist->keys && !rule.preview->plist->keys->isEmpty()) {
                    lines = plistPreview(path, *rule.preview->plist->keys).value_or(QStringList());
                }
                AppRecentResolvedItem item;
                // The id is new in every call, so it cannot link an item to one from an earlier
                // call. Deletion relies on appId and ruleLabel instead.
                item.id = QUuid::createUuid();
                item.appId = app.id;
                item.appName = app.name;
                item.ruleLabel = rule.label;
                item.kind = rule.kind;
                item.path = path;
                item.previewLines = lines;
                item.size = size;
                // Optional rule fields get their defaults here: no need to quit the application,
                // shown in the list, no bundle ids.
                item.requiresQuit = rule.requires_quit.value_or(false);
                item.showInUI = rule.show_in_ui.value_or(true);
                item.bundleIDs = app.bundle_ids.value_or(QStringList());
                out.append(item);
            }
        }
    }
    // Plain code unit order by application, label and path, so the result does not depend on the
    // locale. Items equal in all three keep the order of the rules.
    std::stable_sort(out.begin(), out.end(), [](const AppRecentResolvedItem& a, const AppRecentResolvedItem& b) {
        if (const int c = QString::compare(a.appName, b.appName, Qt::CaseSensitive))
            return c < 0;
        if (const int c = QString::compare(a.ruleLabel, b.ruleLabel, Qt::CaseSensitive))
            return c < 0;
        return QString::compare(a.path, b.path, Qt::CaseSensitive) < 0;
    });
    return out;
}

// Returns nothing when the record cannot be read or parsed, and an empty list when the pointer
// leads nowhere. A pointer of one piece, or none, previews the whole document.
std::optional<QStringList> AppRecentRulesEngine::jsonPreview(const QString& path, const QString& pointer) {
    const std::optional<QByteArray> data = platform::SafeFile::read(native(path), recordCapBytes);
    if (!data)
        return std::nullopt;
    const std::optional<QJsonDocument> doc = recentjson::parse(*data);
    if (!doc)
        return std::nullopt;
    QJsonValue current = doc->isObject() ? QJsonValue(doc->object()) : QJsonValue(doc->array());
    // The first piece names the document itself: "doc/items/0" walks "items" then "0".
    const QStringList pieces = pointer.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString& key = pieces.at(i);
        // Objects are tried first, so "0" is a member name inside an object and an index only
        // inside an array. An index that is negative or past the end is a dead end.
        if (current.isObject() && current.toObject().contains(key)) {
            current = current.toObject().value(key);
            continue;
        }
        qint64 index = 0;
        if (current.isArray() && parseSignedInteger(key, &index) && index >= 0 && index < current.toArray().size()) {
            current = current.toArray().at(index);
            continue;
        }
        return QStringList();
    }
    QStringList lines;
    // An array shows its first elements as text, an object its first key names in sorted order
    // without values, and a plain value a single line.
    if (current.isArray()) {
        const QJsonArray a = current.toArray();
        for (qsizetype i = 0; i < a.size() && i < jsonPreviewLineCap; ++i)
            lines.append(jsonText(a.at(i)));
    } else if (current.isObject()) {
        QStringList keys = current.toObject().keys();
        std::sort(keys.begin(), keys.end(), [](const QString& a, const QString& b) {
            return QString::compare(a, b, Qt::CaseSensitive) < 0;
        });
        lines = keys.mid(0, jsonPreviewLineCap);
    } else {
        lines.append(jsonText(current));
    }
    return lines;
}

// Containers show their number of entries and raw data its length, so a large value still gives a
// short line.
QString AppRecentRulesEngine::previewValueText(const PlistValue& value) {
    switch (value.type()) {
    case PlistValue::Type::String: return value.stringValue();
    case PlistValue::Type::Array: return QStringLiteral("Array(%1)").arg(value.count());
    case PlistValue::Type::Dictionary: return QStringLiteral("Dict(%1)").arg(value.count());
    case PlistValue::Type::Boolean: return value.boolValue() ? QStringLiteral("true") : QStringLiteral("false");
    case PlistValue::Type::Integer:
        return value.isBigUnsigned() ? QString::number(value.unsignedValue()) : QString::number(value.integerValue());
    case PlistValue::Type::Real: return QString::number(value.realValue(), 'g', 17);
    case PlistValue::Type::Date:
        // Converted to UTC first, because the offset at the end is fixed text; a local time in
        // front of it would be wrong by the zone's offset.
        return PropertyList::toVariant(value).toDateTime().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000"));
    case PlistValue::Type::Data: return QStringLiteral("%1 bytes").arg(value.dataValue().size());
    case PlistValue::Type::Uid: return QStringLiteral("UID(%1)").arg(value.uidValue());
    case PlistValue::Type::Invalid: break;
    }
    return QString();
}

// Lines follow the order of the keys in the rule. A key the record lacks is left out without
// notice, so the list may be shorter than the keys or empty.
std::optional<QStringList> AppRecentRulesEngine::plistPreview(const QString& path, const QStringList& keys) {
    const std::optional<PlistValue> root = PropertyList::readFile(path);
    if (!root || root->type() != PlistValue::Type::Dictionary)
        return std::nullopt;
    QStringList lines;
    for (const QString& key : keys)
        if (const PlistValue* v = root->find(key))
            lines.append(key + QStringLiteral(": ") + previewValueText(*v));
    return lines;
}

// The first application with this id decides, even if a later one has the same id and holds the
// label. The pointer leads into rules_, so it must not outlive the engine.
const RuleNode* AppRecentRulesEngine::findRule(const QString& appId, const QString& label) const {
    for (const AppNode& app : rules_.apps) {
        if (app.id != appId)
            continue;
        for (const RuleNode& rule : app.rules)
            if (rule.label == label)
                return &rule;
        return nullptr;
    }
    return nullptr;
}

// A missing rule also adds an outcome. Callers pair outcomes with items by index, so skipping an
// item would shift all that follow it.
QList<AppRecentRulesEngine::DeleteOutcome> AppRecentRulesEngine::deleteItems(const QList<AppRecentResolvedItem>& items) const {
    QList<DeleteOutcome> out;
    for (const AppRecentResolvedItem& item : items) {
        const RuleNode* rule = findRule(item.appId, item.ruleLabel);
        out.append(rule ? deleteItem(item, *rule) : failed(QStringLiteral("its rule is gone")));
    }
    return out;
}

// Strategies that clear keys refuse an absent or empty key list, and an unknown strategy fails
// before anything on disk is touched.
AppRecentRulesEngine::DeleteOutcome AppRecentRulesEngine::deleteItem(const AppRecentResolvedItem& item,
                                                                     const RuleNode& rule) const {
    const QString& strategy = rule.deleteNode.strategy;
    const std::optional<QStringList>& keys = rule.deleteNode.keys;
    if (strategy == QLatin1String("trash"))
        return removeEntry(item.path, false);
    if (strategy == QLatin1String("remove"))
        return removeEntry(item.path, true);
    if (strategy == QLatin1String("json-clear-keys"))
        return keys && !keys->isEmpty() ? clearJSONKeys(item.path, *keys) : failed(QStringLiteral("no keys to clear"));
    if (strategy == QLatin1String("plist-clear-keys"))
        return keys && !keys->isEmpty() ? clearPlistKeys(item.path, *keys) : failed(QStringLiteral("no keys to clear"));
    return failed(QStringLiteral("unknown strategy"));
}

// Goes from cheap checks to the guard's judgement and only then removes. An entry that is already
// gone counts as cleared, since that is the state the caller wants.
AppRecentRulesEngine::DeleteOutcome AppRecentRulesEngine::removeEntry(const QString& path, bool permanently) {
    if (platform::canonicalHome().isEmpty())
        return failed(QStringLiteral("no home folder"));
    const QByteArray bytes = native(path);
    // A relative path would depend on the process's current folder.
    if (!bytes.startsWith('/'))
        return failed(QStringLiteral("not an absolute path"));
    if (!lexists(bytes))
        return cleared();
    // The entry as the kernel names it: its folder's real path and its own
    // name, so a link is judged (and removed) as the link.
    const DeletabilityGuard::Judgement judged = DeletabilityGuard::judge(bytes);
    if (judged.path.isEmpty() || !platform::isStrictlyInsideHome(judged.path))
        return failed(QStringLiteral("outside the home folder"));
    // The entry can disappear between the first check and the judgement.
    if (judged.kind == DeletabilityGuard::Kind::missing)
        return cleared();
    if (!judged.deletable)
        return failed(QStringLiteral("protected"));
    // Hands over what was judged, not just the path: the device and inode pair identifies the
    // entry itself, while a name can come to mean another one.
    ItemRemoval::Reviewed reviewed;
    reviewed.kind = judged.kind;
    reviewed.parent = judged.parent;
    reviewed.identity = std::make_pair(quint64(judged.device), quint64(judged.inode));
    const ItemRemoval::Outcome outcome = ItemRemoval::remove(judged.path, reviewed, permanently);
    // The disk decides, not the reported outcome: an entry still present is a failure even without
    // an error text, and one that is gone is cleared even if an error was reported.
    if (lexists(judged.path))
        return failed(outcome.error.isEmpty() ? QStringLiteral("still there") : outcome.error);
    return cleared();
}

// Removes the member at the end of a path of names. For {"a":{"b":1,"c":2}} and the pieces "a",
// "b" the result is {"a":{"c":2}}. On false the object is unchanged; an inner object that becomes
// empty stays in place.
bool AppRecentRulesEngine::removeKeyPath(QJsonObject& object, const QStringList& pieces) {
    if (pieces.isEmpty())
        return false;
    if (pieces.size() == 1) {
        if (!object.contains(pieces.first()))
            return false;
        object.remove(pieces.first());
        return true;
    }
    const QJsonValue member = object.value(pieces.first());
    if (!member.isObject())
        return false;
    QJsonObject inner = member.toObject();
    if (!removeKeyPath(inner, pieces.mid(1)))
        return false;
    // toObject gave a copy, so the shortened inner object has to be put back or the removal would
    // be lost.
    object.insert(pieces.first(), inner);
    return true;
}

AppRecentRulesEngine::DeleteOutcome AppRecentRulesEngine::clearJSONKeys(const QString& path, const QStringList& keys) {
    if (!lexists(native(path)))
        return cleared();
    const std::optional<QByteArray> data = platform::SafeFile::read(native(path), recordCapBytes);
    if (!data)
        return failed(QStringLiteral("unreadable"));
    const std::optional<QJsonDocument> doc = recentjson::parse(*data);
    if (!doc || !doc->isObject())
        return failed(QStringLiteral("not a JSON object"));
    QJsonObject root = doc->object();
    bool removed = false;
    for (const QString& key : keys) {
        // The whole key is tried first, so a member literally named "a.b" is removed in preference
        // to the member "b" inside "a".
        if (root.contains(key)) {
            root.remove(key);
            removed = true;
        } else if (key.contains(QLatin1Char('.'))) {
            // The call stands before "|| removed" so that it runs for every key; the other way
            // round, the first success would skip the remaining paths.
            removed = removeKeyPath(root, key.split(QLatin1Char('.'), Qt::SkipEmptyParts)) || removed;
        }
    }
    // With nothing to remove, the record is left unwritten and keeps its bytes and times.
    if (!removed)
        return cleared();
    return rewrite(path, QJsonDocument(root).toJson(QJsonDocument::Indented));
}

AppRecentRulesEngine::DeleteOutcome AppRecentRulesEngine::clearPlistKeys(const QString& path, const QStringList& keys) {
    if (!lexists(native(path)))
        return cleared();
    PropertyList::Format format = PropertyList::Format::Xml;
    // The read reports the format it found and encode gets it back, so a binary record is not
    // turned into XML.
    std::optional<PlistValue> root = PropertyList::readFile(path, &format);
    if (!root || root->type() != PlistValue::Type::Dictionary)
        return failed(QStringLiteral("not a property list dictionary"));
    bool removed = false;
    for (const QString& key : keys)
        removed = root->remove(key) || removed;
    if (!removed)
        return cleared();
    const QByteArray bytes = PropertyList::encode(*root, format);
    // Empty output means the encoding failed; writing it would replace the record with an empty
    // file.
    if (bytes.isEmpty())
        return failed(QStringLiteral("cannot be written in its format"));
    return rewrite(path, bytes);
}

std::shared_ptr<const AppRecentRulesEngine> makeDefaultRecentRulesEngine() {
    return std::make_shared<const AppRecentRulesEngine>(RulesRoot::defaults(), defaultRecentVariables());
}

// A decoding error is returned as the other alternative of the variant, so the caller decides
// whether to fall back to the default engine.
std::variant<std::shared_ptr<const AppRecentRulesEngine>, RulesDecodeError> makeRecentRulesEngineFromData(const QByteArray& data) {
    auto decoded = decodeRules(data);
    if (auto* error = std::get_if<RulesDecodeError>(&decoded))
        return *error;
    return std::make_shared<const AppRecentRulesEngine>(std::get<RulesRoot>(std::move(decoded)), defaultRecentVariables());
}

std::variant<std::shared_ptr<const AppRecentRulesEngine>, RulesDecodeError> makeRecentRulesEngineFromFile(const QString& path) {
    const std::optional<QByteArray> data = platform::SafeFile::read(native(path), recordCapBytes);
    // The message names only the last piece of the path, not the folders above it.
    if (!data)
        return RulesDecodeError{QStringLiteral("The file \u201c%1\u201d couldn\u2019t be opened.").arg(path.section(QLatin1Char('/'), -1))};
    return makeRecentRulesEngineFromData(*data);
}
