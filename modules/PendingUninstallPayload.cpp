/*
 * Turns the list of removed applications into compact JSON and back. Reading is all or nothing:
 * the first value of a wrong kind discards the whole payload, so a caller gets no partial list.
 * Optional fields that are unset are left out on writing, and a missing key leaves the field unset
 * on reading.
 */
#include "modules/PendingUninstallPayload.h"

#include "platform/Roots.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString PendingUninstallPayload::filePath() {
    return platform::Roots::groupContainer() + QLatin1Char('/') + QLatin1String(fileName);
}

std::optional<PendingUninstallPayload> PendingUninstallPayload::decode(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    // A missing key gives an undefined value, which fails these tests just as a wrong type does.
    // An empty "items" array passes and gives a payload without items.
    if (!root.value(QLatin1String("ts")).isDouble() || !root.value(QLatin1String("items")).isArray())
        return std::nullopt;
    PendingUninstallPayload payload;
    payload.ts = root.value(QLatin1String("ts")).toDouble();
    for (const QJsonValue& v : root.value(QLatin1String("items")).toArray()) {
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject o = v.toObject();
        const QJsonValue name = o.value(QLatin1String("name"));
        const QJsonValue reference = o.value(QLatin1String("referencePath"));
        if (!name.isString() || !reference.isString())
            return std::nullopt;
        PendingUninstallItem item;
        item.name = name.toString();
        item.referencePath = reference.toString();
        for (auto [key, field] : {std::pair{"bundleID", &item.bundleID}, std::pair{"trashPath", &item.trashPath}}) {
            const QJsonValue optional = o.value(QLatin1String(key));
            // A null counts as absent: {"bundleID": null} leaves the field unset, a 5 there
            // rejects the payload, and "" is kept as a value that is set.
            if (optional.isUndefined() || optional.isNull())
                continue;
            if (!optional.isString())
                return std::nullopt;
            *field = optional.toString();
        }
        payload.items.append(item);
    }
    return payload;
}

QByteArray PendingUninstallPayload::encode() const {
    QJsonArray items;
    for (const PendingUninstallItem& item : this->items) {
        QJsonObject o;
        if (item.bundleID)
            o.insert(QLatin1String("bundleID"), *item.bundleID);
        o.insert(QLatin1String("name"), item.name);
        if (item.trashPath)
            o.insert(QLatin1String("trashPath"), *item.trashPath);
        o.insert(QLatin1String("referencePath"), item.referencePath);
        items.append(o);
    }
    QJsonObject root;
    // A NaN or infinite ts would be written as null, which decode() then refuses.
    root.insert(QLatin1String("ts"), ts);
    root.insert(QLatin1String("items"), items);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}
