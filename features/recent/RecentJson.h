#pragma once

#include <QByteArray>
#include <QJsonDocument>

#include <optional>

namespace recentjson {

// Containers nested deeper than this make a document unreadable.
inline constexpr int maxDepth = 256;

// The deepest nesting of arrays and objects in the text, counted in one
// pass outside strings; -1 once it passes `limit`.
int nestingDepth(const QByteArray& json, int limit = maxDepth);

// A JSON document whose top level is an object or an array, nested no
// deeper than maxDepth; nothing otherwise.
std::optional<QJsonDocument> parse(const QByteArray& json);

}  // namespace recentjson
