#include "platform/PropertyList.h"

#include <QDateTime>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>

#include <cstdlib>
#include <limits>

namespace platform {

namespace {

// Property-list dates count seconds from 2001-01-01 00:00:00 UTC.
constexpr qint64 kReferenceDateUnixSeconds = 978307200;

plist_t dateNode(const QDateTime& dt) {
    const qint64 ms = dt.toMSecsSinceEpoch() - kReferenceDateUnixSeconds * 1000;
    qint64 sec = ms / 1000;
    qint64 rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --sec;
    }
    // libplist keeps whole seconds in 32 bits; dates beyond that are clamped.
    constexpr qint64 lo = std::numeric_limits<int32_t>::min();
    constexpr qint64 hi = std::numeric_limits<int32_t>::max();
    if (sec < lo || sec > hi)
        return plist_new_date(static_cast<int32_t>(sec < lo ? lo : hi), 0);
    return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(rest * 1000));
}

QString nodeString(plist_t node, bool key) {
    char* s = nullptr;
    if (key)
        plist_get_key_val(node, &s);
    else
        plist_get_string_val(node, &s);
    if (!s)
        return {};
    QString out = QString::fromUtf8(s);
    std::free(s);
    return out;
}

}  // namespace

plist_t PropertyList::toNode(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return plist_new_bool(value.toBool() ? 1 : 0);
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        // libplist stores integers as 64-bit patterns; a negative value
        // round-trips through the cast.
        return plist_new_uint(static_cast<uint64_t>(value.toLongLong()));
    case QMetaType::ULongLong:
        return plist_new_uint(value.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return plist_new_real(value.toDouble());
    case QMetaType::QString: {
        const QByteArray utf8 = value.toString().toUtf8();
        return plist_new_string(utf8.constData());
    }
    case QMetaType::QUuid: {
        const QByteArray text = value.toUuid().toString(QUuid::WithoutBraces).toUpper().toUtf8();
        return plist_new_string(text.constData());
    }
    case QMetaType::QByteArray: {
        const QByteArray data = value.toByteArray();
        return plist_new_data(data.constData(), static_cast<uint64_t>(data.size()));
    }
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        return dt.isValid() ? dateNode(dt) : nullptr;
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        plist_t array = plist_new_array();
        for (const QVariant& item : value.toList()) {
            plist_t child = toNode(item);
            if (!child) {
                plist_free(array);
                return nullptr;
            }
            plist_array_append_item(array, child);
        }
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        plist_t dict = plist_new_dict();
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            plist_t child = toNode(it.value());
            if (!child) {
                plist_free(dict);
                return nullptr;
            }
            plist_dict_set_item(dict, it.key().toUtf8().constData(), child);
        }
        return dict;
    }
    default:
        return nullptr;
    }
}

QVariant PropertyList::toVariant(plist_t node) {
    if (!node)
        return {};
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(node, &b);
        return QVariant(b != 0);
    }
    case PLIST_UINT: {
        uint64_t v = 0;
        plist_get_uint_val(node, &v);
        return QVariant(static_cast<qint64>(v));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(node, &d);
        return QVariant(d);
    }
    case PLIST_STRING:
        return QVariant(nodeString(node, false));
    case PLIST_KEY:
        return QVariant(nodeString(node, true));
    case PLIST_DATA: {
        uint64_t length = 0;
        const char* p = plist_get_data_ptr(node, &length);
        return QVariant(QByteArray(p ? p : "", static_cast<qsizetype>(p ? length : 0)));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(node, &sec, &usec);
        const qint64 ms = (kReferenceDateUnixSeconds + sec) * 1000 + usec / 1000;
        return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case PLIST_ARRAY: {
        QVariantList list;
        const uint32_t n = plist_array_get_size(node);
        for (uint32_t i = 0; i < n; ++i) {
            QVariant v = toVariant(plist_array_get_item(node, i));
            if (v.isValid())
                list << v;
        }
        return QVariant(list);
    }
    case PLIST_DICT: {
        QVariantMap map;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        if (!it)
            return QVariant(map);
        for (;;) {
            char* key = nullptr;
            plist_t child = nullptr;
            plist_dict_next_item(node, it, &key, &child);
            if (!child) {
                std::free(key);
                break;
            }
            QVariant v = toVariant(child);
            if (key && v.isValid())
                map.insert(QString::fromUtf8(key), v);
            std::free(key);
        }
        std::free(it);
        return QVariant(map);
    }
    default:
        return {};
    }
}

std::optional<QVariant> PropertyList::parse(const QByteArray& data) {
    if (data.isEmpty() || data.size() > std::numeric_limits<uint32_t>::max())
        return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(data.constData(), static_cast<uint32_t>(data.size()), &root);
    if (!root)
        return std::nullopt;
    PlistHolder hold(root);
    return toVariant(root);
}

QByteArray PropertyList::toBinary(const QVariant& value) {
    PlistHolder node(toNode(value));
    if (!node.get())
        return {};
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_bin(node.get(), &out, &length);
    QByteArray bytes(out, out ? static_cast<qsizetype>(length) : 0);
    plist_to_bin_free(out);
    return bytes;
}

QByteArray PropertyList::toXml(const QVariant& value) {
    PlistHolder node(toNode(value));
    if (!node.get())
        return {};
    char* out = nullptr;
    uint32_t length = 0;
    plist_to_xml(node.get(), &out, &length);
    QByteArray bytes(out, out ? static_cast<qsizetype>(length) : 0);
    plist_to_xml_free(out);
    return bytes;
}

}  // namespace platform
