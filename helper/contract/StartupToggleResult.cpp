/*
 * Builds the outcome of a startup-item switch and carries it as JSON in both directions. toJson
 * leaves out what has no value and fromJson reads a missing member as no value, so absence
 * survives the round trip.
 */
#include "helper/contract/StartupToggleResult.h"

#include "helper/contract/JsonFields.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

StartupToggleResult StartupToggleResult::success(std::optional<QString> newPath) {
    StartupToggleResult r;
    r.ok = true;
    r.newPath = std::move(newPath);
    return r;
}

StartupToggleResult StartupToggleResult::failure(const QString& message) {
    StartupToggleResult r;
    // ok keeps its default of false, so only the message needs setting.
    r.error = message;
    return r;
}

QByteArray StartupToggleResult::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("ok"), ok);
    if (error)
        o.insert(QStringLiteral("error"), *error);
    if (newPath)
        o.insert(QStringLiteral("newPath"), *newPath);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<StartupToggleResult> StartupToggleResult::fromJson(const QByteArray& data) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    const QJsonValue ok = o.value(QStringLiteral("ok"));
    // A missing "ok", a 1 or the text "true" stops here; toBool alone would read each as false and
    // pass a malformed reply off as a failed switch.
    if (!ok.isBool())
        return std::nullopt;
    StartupToggleResult r;
    r.ok = ok.toBool();
    if (!JsonFields::readOptionalString(o, QStringLiteral("error"), &r.error) ||
        !JsonFields::readOptionalString(o, QStringLiteral("newPath"), &r.newPath))
        return std::nullopt;
    return r;
}
