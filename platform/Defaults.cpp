/*
 * Turns loosely typed stored values into typed answers and supplies an in-memory domain. The typed
 * reads go through object(), which asks the subclass's storedObject() first and then the
 * registered values, and they check the variant's type instead of converting freely. Registered
 * values and the in-memory store each have their own mutex. Writes to the in-memory store announce
 * themselves with changed() once the lock is released.
 */
#include "platform/Defaults.h"

#include <QMutexLocker>

#include <limits>

namespace platform {

QVariant Defaults::object(const QString& key) const {
    QVariant v = storedObject(key);
    // Validity alone decides: a stored false, 0 or empty text is valid and hides the registered
    // value. The subclass is asked before registeredMutex_ is taken, so its own locking never
    // nests inside this one.
    if (v.isValid())
        return v;
    QMutexLocker lock(&registeredMutex_);
    return registered_.value(key);
}

void Defaults::registerDefaults(const QVariantMap& values) {
    QMutexLocker lock(&registeredMutex_);
    // Merges into what is registered already: a repeated key takes the newer value, other keys
    // stay. No changed() is emitted.
    for (auto it = values.begin(); it != values.end(); ++it)
        registered_.insert(it.key(), it.value());
}

QVariantMap Defaults::registeredDefaults() const {
    QMutexLocker lock(&registeredMutex_);
    return registered_;
}

namespace {
// Bool is left out on purpose of the type check: a stored true is no number for integerValue() or
// doubleValue().
bool isInteger(const QVariant& v) {
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}
}  // namespace

std::optional<bool> Defaults::boolValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    return std::nullopt;
}

bool Defaults::boolForKey(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (isInteger(v))
        return v.toLongLong() != 0;
    if (v.typeId() == QMetaType::Double)
        return v.toDouble() != 0.0;
    if (v.typeId() != QMetaType::QString)
        return false;
    // The platform's text rule: after blanks, a sign and leading zeros, "Y",
    // "T" (either case) or a digit 1-9 means true.
    const QString s = v.toString();
    // Example: "  -007" loses its blanks, sign and zeros, stops at "7" and is true. "0.5" stops at
    // the full stop and is false, as is "000", which runs out of characters.
    qsizetype i = 0;
    while (i < s.size() && s.at(i).isSpace())
        ++i;
    if (i < s.size() && (s.at(i) == QLatin1Char('+') || s.at(i) == QLatin1Char('-')))
        ++i;
    while (i < s.size() && s.at(i) == QLatin1Char('0'))
        ++i;
    if (i >= s.size())
        return false;
    const QChar c = s.at(i);
    return c == QLatin1Char('Y') || c == QLatin1Char('y') || c == QLatin1Char('T') || c == QLatin1Char('t') ||
           (c >= QLatin1Char('1') && c <= QLatin1Char('9'));
}

std::optional<qint64> Defaults::integerValue(const QString& key) const {
    const QVariant v = object(key);
    // An integer from 2^63 up has no signed form: it is no qint64 value.
    if (v.typeId() == QMetaType::ULongLong && v.toULongLong() > quint64(std::numeric_limits<qint64>::max()))
        return std::nullopt;
    if (isInteger(v))
        return v.toLongLong();
    return std::nullopt;
}

std::optional<double> Defaults::doubleValue(const QString& key) const {
    const QVariant v = object(key);
    // Integers are accepted too, but beyond 2^53 a double cannot hold each one exactly: 2^53 + 1
    // reads as 2^53.
    if (v.typeId() == QMetaType::Double || isInteger(v))
        return v.toDouble();
    return std::nullopt;
}

std::optional<QString> Defaults::stringValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QString)
        return v.toString();
    return std::nullopt;
}

std::optional<QStringList> Defaults::stringArray(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QStringList)
        return v.toStringList();
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    // One stray member (a number written by hand, another version's entry)
    // must not cost the person every other entry of the list.
    QStringList out;
    // A list of "a", 3, "b" gives "a", "b"; a list without any text gives an empty list, which
    // differs from the nothing given for a non-array.
    for (const QVariant& e : v.toList()) {
        if (e.typeId() == QMetaType::QString)
            out << e.toString();
    }
    return out;
}

std::optional<QByteArray> Defaults::dataValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return std::nullopt;
}

std::optional<QVariantMap> Defaults::dictionaryValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QVariantMap)
        return v.toMap();
    return std::nullopt;
}

std::optional<QVariantList> Defaults::arrayValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QVariantList)
        return v.toList();
    // A list of strings may be held as either variant type, so it is rewrapped member by member
    // and callers see one form.
    if (v.typeId() == QMetaType::QStringList) {
        QVariantList out;
        for (const QString& s : v.toStringList())
            out << s;
        return out;
    }
    return std::nullopt;
}

std::optional<QDateTime> Defaults::dateValue(const QString& key) const {
    const QVariant v = object(key);
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    return std::nullopt;
}

MemoryDefaults::MemoryDefaults(QString domain) : domain_(std::move(domain)) {}

QVariant MemoryDefaults::storedObject(const QString& key) const {
    QMutexLocker lock(&mutex_);
    // A missing key gives an invalid QVariant, the cue for object() to fall back to the registered
    // value.
    return values_.value(key);
}

QStringList MemoryDefaults::storedKeys() const {
    QMutexLocker lock(&mutex_);
    return values_.keys();
}

void MemoryDefaults::set(const QString& key, const QVariant& value) {
    {
        QMutexLocker lock(&mutex_);
        // An invalid value removes the key, so values_ never holds an invalid entry and
        // storedKeys() lists only keys that have a value.
        if (value.isValid())
            values_.insert(key, value);
        else
            values_.remove(key);
    }
    // Emitted outside the lock: mutex_ is not recursive, so a directly connected slot reading a
    // value back would deadlock otherwise. It fires even when the value is unchanged.
    emit changed();
}

void MemoryDefaults::remove(const QString& key) {
    {
        QMutexLocker lock(&mutex_);
        values_.remove(key);
    }
    // Also emitted when the key was not there.
    emit changed();
}

}  // namespace platform
