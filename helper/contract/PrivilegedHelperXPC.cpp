/*
 * Builds the helper's requests, turns them into JSON and back, and makes the numbered names of
 * archived files. A factory fills in a selector and just the arguments it takes, and toJson writes
 * those same members. On the receiving side fromJson finds the selector by comparing text with
 * selectorName, so both directions share one spelling of the selectors and keys. Parsing checks
 * shape alone: whether a path is acceptable or survives UTF-8 is not looked at here.
 */
#include "helper/contract/PrivilegedHelperXPC.h"

#include "helper/contract/JsonFields.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {

const QString kSelector = QStringLiteral("selector");
const QString kPlistPath = QStringLiteral("plistPath");
const QString kOriginalPath = QStringLiteral("originalPath");
const QString kStoredName = QStringLiteral("storedName");

}  // namespace

using JsonFields::readString;

QString PrivilegedHelperXPC::selectorName(Selector selector) {
    switch (selector) {
    case Selector::Ping:
        return QStringLiteral("pingWithReply:");
    case Selector::MoveToArchive:
        return QStringLiteral("moveToArchiveWithPlistPath:reply:");
    case Selector::RestoreFromArchive:
        return QStringLiteral("restoreFromArchiveWithOriginalPath:storedName:reply:");
    }
    // Reached only by a value outside the enum; the null string it gives is none of the real
    // selector names.
    return {};
}

PrivilegedHelperXPC::Request PrivilegedHelperXPC::Request::ping() { return Request{}; }

PrivilegedHelperXPC::Request PrivilegedHelperXPC::Request::moveToArchive(const QString& plistPath) {
    Request r;
    r.selector = Selector::MoveToArchive;
    r.plistPath = plistPath;
    return r;
}

PrivilegedHelperXPC::Request PrivilegedHelperXPC::Request::restoreFromArchive(const QString& originalPath,
                                                                              const QString& storedName) {
    Request r;
    r.selector = Selector::RestoreFromArchive;
    r.originalPath = originalPath;
    r.storedName = storedName;
    return r;
}

QByteArray PrivilegedHelperXPC::Request::toJson() const {
    QJsonObject o;
    o.insert(kSelector, selectorName(selector));
    switch (selector) {
    case Selector::Ping:
        break;
    case Selector::MoveToArchive:
        o.insert(kPlistPath, plistPath);
        break;
    case Selector::RestoreFromArchive:
        o.insert(kOriginalPath, originalPath);
        o.insert(kStoredName, storedName);
        break;
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<PrivilegedHelperXPC::Request> PrivilegedHelperXPC::Request::fromJson(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    QString name;
    if (!readString(o, kSelector, &name))
        return std::nullopt;
    Request r;
    if (name == selectorName(Selector::Ping)) {
        r.selector = Selector::Ping;
        // Ping takes no arguments, so other members in the object are ignored rather than refused.
        return r;
    }
    if (name == selectorName(Selector::MoveToArchive)) {
        r.selector = Selector::MoveToArchive;
        if (!readString(o, kPlistPath, &r.plistPath))
            return std::nullopt;
        return r;
    }
    if (name == selectorName(Selector::RestoreFromArchive)) {
        r.selector = Selector::RestoreFromArchive;
        // If the second read fails, originalPath is already filled in, but r is dropped whole, so
        // the caller never sees half a request.
        if (!readString(o, kOriginalPath, &r.originalPath) || !readString(o, kStoredName, &r.storedName))
            return std::nullopt;
        return r;
    }
    return std::nullopt;
}

QByteArray PrivilegedHelperXPC::numberedName(const QByteArray& name, int number) {
    if (number <= 0)
        return name;
    // The extension is what follows the last dot; a leading dot starts no
    // extension and a final dot has nothing after it.
    const qsizetype dot = name.lastIndexOf('.');
    // For "com.example.agent.plist" the last dot is at index 17 of 23 bytes, so the stem is
    // "com.example.agent" and number 1 gives "com.example.agent (1).plist". ".plist" (dot at 0)
    // and "agent." (dot last) are all stem: ".plist (1)" and "agent. (1)".
    const bool hasExtension = dot > 0 && dot < name.size() - 1;
    const QByteArray stem = hasExtension ? name.left(dot) : name;
    QByteArray out = stem + " (" + QByteArray::number(number) + ')';
    if (hasExtension)
        out += name.mid(dot);
    return out;
}
