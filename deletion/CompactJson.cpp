/*
 * Builds JSON text piece by piece in one byte array. Each value or key first passes through
 * separate(), which decides about the comma from a stack with one flag per open container. Begin
 * and end calls must pair up, and a caller checks ok() before it uses data().
 */
#include "deletion/CompactJson.h"

#include <charconv>
#include <cmath>
#include <cstdio>

void CompactJsonWriter::separate() {
    // The key has already placed the comma. For {"a":1,"b":2} the key "a" clears the flag, 1 adds
    // nothing, and the key "b" writes the comma.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_.empty()) {
        if (!first_.back())
            out_.append(',');
        first_.back() = false;
    }
}

void CompactJsonWriter::beginObject() {
    separate();
    // After separate(), so that the comma belongs to the outer container; the new flag is for the
    // inner one.
    out_.append('{');
    first_.push_back(true);
}

void CompactJsonWriter::endObject() {
    out_.append('}');
    first_.pop_back();
}

void CompactJsonWriter::beginArray() {
    separate();
    out_.append('[');
    first_.push_back(true);
}

void CompactJsonWriter::endArray() {
    out_.append(']');
    first_.pop_back();
}

void CompactJsonWriter::key(const char* name) {
    separate();
    out_.append(quoted(QString::fromUtf8(name)));
    out_.append(':');
    afterKey_ = true;
}

void CompactJsonWriter::string(const QString& value) {
    separate();
    out_.append(quoted(value));
}

void CompactJsonWriter::integer(qint64 value) {
    separate();
    out_.append(QByteArray::number(value));
}

void CompactJsonWriter::number(double value) {
    separate();
    if (!std::isfinite(value)) {
        if (error_.isEmpty())
            error_ = QStringLiteral("Unable to encode %1 directly in JSON.").arg(value);
        // Keeps the text well formed; the error set above still marks it as unusable.
        out_.append('0');
        return;
    }
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out_.append(buffer, result.ptr - buffer);
}

void CompactJsonWriter::boolean(bool value) {
    separate();
    out_.append(value ? "true" : "false");
}

QByteArray CompactJsonWriter::quoted(const QString& value) {
    const QByteArray utf8 = value.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out.append('"');
    for (const char c : utf8) {
        switch (c) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '/':
            out.append("\\/");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default:
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would count as
            // negative and be escaped. They pass unchanged.
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                out.append(escaped);
            } else {
                out.append(c);
            }
        }
    }
    out.append('"');
    return out;
}
