#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

// Reading members of the JSON objects that cross between the main
// application and the helper, and of the files they keep.
namespace JsonFields {

// True, with the value in *out, when the member is a string.
bool readString(const QJsonObject& object, const QString& key, QString* out);
// A missing or null member is no value; a string is the value; anything
// else is false.
bool readOptionalString(const QJsonObject& object, const QString& key, std::optional<QString>* out);

}  // namespace JsonFields
