#pragma once

#include <QByteArray>
#include <QVariant>

#include <optional>

#include <plist/plist.h>

namespace platform {

// Property lists in both formats the platform uses (XML and binary), mapped
// to QVariant as the defaults store documents it: bool, qint64, double,
// QString, QByteArray, QDateTime, QVariantList and QVariantMap. A QUuid is
// written as upper-case text without braces, the way the platform writes it.
class PropertyList final {
public:
    PropertyList() = delete;

    // Parses XML or binary data. Nothing when the data is not a property list.
    static std::optional<QVariant> parse(const QByteArray& data);
    // The binary form of a value; empty when the value cannot be represented.
    static QByteArray toBinary(const QVariant& value);
    static QByteArray toXml(const QVariant& value);

    // Node-level conversion for callers that keep a libplist tree. toNode
    // gives nullptr for a value with no property-list form (the caller frees
    // a non-null result); toVariant gives an invalid QVariant for node types
    // with no QVariant form (UIDs), and drops them from arrays and
    // dictionaries.
    static plist_t toNode(const QVariant& value);
    static QVariant toVariant(plist_t node);
};

// Frees a libplist tree at the end of a scope.
class PlistHolder final {
public:
    explicit PlistHolder(plist_t node = nullptr) : node_(node) {}
    ~PlistHolder() { reset(); }
    PlistHolder(const PlistHolder&) = delete;
    PlistHolder& operator=(const PlistHolder&) = delete;
    plist_t get() const { return node_; }
    plist_t release() { plist_t n = node_; node_ = nullptr; return n; }
    void reset(plist_t node = nullptr) {
        if (node_)
            plist_free(node_);
        node_ = node;
    }

private:
    plist_t node_;
};

}  // namespace platform
