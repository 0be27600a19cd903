/*
 * Parses JSON text only after a flat scan has shown that its containers stay within the depth
 * limit. The scan comes first so that a text nested too deeply never reaches Qt's parser, and both
 * kinds of failure give the same empty result.
 */
#include "features/recent/RecentJson.h"

#include <QJsonParseError>

namespace recentjson {

int nestingDepth(const QByteArray& json, int limit) {
    int depth = 0;
    int deepest = 0;
    bool inString = false;
    bool escaped = false;
    // For [{"a":"]"}] the result is 2, since the bracket inside the string is skipped.
    for (const char c : json) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return -1;
            deepest = std::max(deepest, depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

std::optional<QJsonDocument> parse(const QByteArray& json) {
    if (nestingDepth(json) < 0)
        return std::nullopt;
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || doc.isNull())
        return std::nullopt;
    return doc;
}

}  // namespace recentjson
