/*
 * Reads string fields from a JSON object without converting other types; a failed read leaves the
 * output untouched.
 */
#include "helper/contract/JsonFields.h"

#include <QJsonValue>

namespace JsonFields {

bool readString(const QJsonObject& object, const QString& key, QString* out) {
    const QJsonValue v = object.value(key);
    if (!v.isString())
        return false;
    *out = v.toString();
    return true;
}

bool readOptionalString(const QJsonObject& object, const QString& key, std::optional<QString>* out) {
    const QJsonValue v = object.value(key);
    // Absent or null is a success that leaves *out as it was, so an earlier value survives.
    if (v.isUndefined() || v.isNull())
        return true;
    if (!v.isString())
        return false;
    *out = v.toString();
    return true;
}

}  // namespace JsonFields
