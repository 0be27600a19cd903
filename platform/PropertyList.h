#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <sys/types.h>

#include <optional>
#include <vector>

namespace platform {

// A UID of a keyed archive in QVariant form, so that a value read through
// the QVariant forms (the defaults) and written back keeps its UIDs.
struct PlistUid {
    quint64 value = 0;
    friend bool operator==(const PlistUid&, const PlistUid&) = default;
};

// One property-list value exactly as a file holds it, so that a rewrite
// changes nothing but what the caller changed: integers keep the full range
// of the format (-2^63 to 2^64-1), dates keep their seconds as the file's
// double, strings may hold U+0000, dictionaries keep the order of their keys,
// and UIDs (keyed archives) survive.
class PlistValue final {
public:
    enum class Type : quint8 { Invalid, Boolean, Integer, Real, Date, String, Data, Array, Dictionary, Uid };

    PlistValue() = default;
    static PlistValue boolean(bool value);
    static PlistValue integer(qint64 value);
    // Values from 2^63 up are kept unsigned; smaller ones become integer().
    static PlistValue unsignedInteger(quint64 value);
    static PlistValue real(double value);
    // Seconds since 2001-01-01 00:00:00 UTC, as the formats store dates.
    static PlistValue date(double secondsSinceReference);
    static PlistValue string(QString value);
    static PlistValue data(QByteArray value);
    static PlistValue array();
    static PlistValue dictionary();
    static PlistValue uid(quint64 value);

    Type type() const { return type_; }
    bool isValid() const { return type_ != Type::Invalid; }
    bool isContainer() const { return type_ == Type::Array || type_ == Type::Dictionary; }

    bool boolValue() const { return scalar_.b; }
    // Integers: the signed value (meaningless when isBigUnsigned()), the
    // unsigned bits, and whether the value is 2^63 or more.
    qint64 integerValue() const { return scalar_.i; }
    quint64 unsignedValue() const { return scalar_.u; }
    bool isBigUnsigned() const { return bigUnsigned_; }
    double realValue() const { return scalar_.d; }
    double dateSeconds() const { return scalar_.d; }
    quint64 uidValue() const { return scalar_.u; }
    const QString& stringValue() const { return string_; }
    const QByteArray& dataValue() const { return data_; }

    // Arrays hold items(); dictionaries hold keys() and items() side by side
    // (change a dictionary's entries through insert() and remove() only).
    qsizetype count() const { return static_cast<qsizetype>(items_.size()); }
    const std::vector<PlistValue>& items() const { return items_; }
    std::vector<PlistValue>& items() { return items_; }
    const std::vector<QString>& keys() const { return keys_; }
    void append(PlistValue value) { items_.push_back(std::move(value)); }

    // Dictionaries. insert() replaces a value in its place or adds the key at
    // the end; a lookup is linear, which suits the sizes of real files.
    const PlistValue* find(const QString& key) const;
    PlistValue* find(const QString& key);  // to change a nested value in place
    void insert(const QString& key, PlistValue value);
    bool remove(const QString& key);

    // Exact equality: reals and dates compare bit for bit.
    friend bool operator==(const PlistValue& a, const PlistValue& b);

private:
    friend class PlistCodec;
    Type type_ = Type::Invalid;
    bool bigUnsigned_ = false;
    union {
        bool b;
        qint64 i;
        quint64 u;
        double d;
    } scalar_{};
    QString string_;
    QByteArray data_;
    std::vector<QString> keys_;
    std::vector<PlistValue> items_;
};

// The one property-list reader and writer of the project. Every property list
// the apps read or rewrite goes through it: the defaults files, the
// Info.plist of a bundle, launchd jobs, the output of tools. It is our own
// codec for the binary ("bplist00") and XML forms:
//
// - Hostile input cannot crash or stall it: parsing uses no recursion, refuses
//   containers nested deeper than maxDepth and reference cycles, caps the
//   values a binary file can expand to, and does linear work.
// - Malformed input is refused as a whole (nothing, with a reason), never
//   half-read: XML that is not well formed, an element where none belongs,
//   a key without a value or inside an array, two root values, text that is
//   no number in <integer> or <real>, a date that does not exist.
// - XML is read in UTF-8 with or without a byte-order mark and in UTF-16.
//
// For bundles and launchd jobs read files with readFile(); rewrite them with
// writeFile(), which keeps the file's mode and owner and replaces it
// atomically. Work on PlistValue to rewrite a file (untouched values then stay
// byte for byte as they were); the QVariant forms are for callers that only
// read or build values.
class PropertyList final {
public:
    PropertyList() = delete;

    enum class Format { Binary, Xml };

    // Containers nested deeper than this are refused as unreadable.
    static constexpr int maxDepth = 256;
    // Files larger than this are not property lists we read.
    static constexpr qint64 maxFileBytes = 64LL * 1024 * 1024;

    // Parses either form. Nothing when the data is not a well-formed property
    // list; *problem then says why, *format tells the form on success.
    static std::optional<PlistValue> decode(const QByteArray& data, Format* format = nullptr,
                                            QString* problem = nullptr);
    // The encoded form; empty when the value cannot be written in that form
    // (an invalid value anywhere; in XML also a string with a control
    // character other than tab and line ends, or a date outside years 1-9999).
    static QByteArray encode(const PlistValue& value, Format format);

    // A regular file (never a FIFO or device), at most maxFileBytes.
    static std::optional<PlistValue> readFile(const QString& path, Format* format = nullptr,
                                              QString* problem = nullptr);
    // Replaces the file atomically (temporary file in the same folder, fsync,
    // rename). An existing file keeps its mode and owner; when they cannot be
    // kept (another owner, and we may not give the file to it) nothing is
    // replaced and false comes back with the reason. A new file gets
    // newFileMode.
    static bool writeFile(const QString& path, const PlistValue& value, Format format, QString* problem = nullptr,
                          mode_t newFileMode = 0600);
    // The same for bytes already encoded.
    static bool replaceFile(const QByteArray& path, const QByteArray& bytes, QString* problem = nullptr,
                            mode_t newFileMode = 0600);

    // QVariant forms: bool, qint64 (quint64 from 2^63 up), double, QString,
    // QByteArray, QDateTime (UTC, to the millisecond), QVariantList,
    // QVariantMap and PlistUid. fromVariant() gives nothing
    // for a value with no property-list form; a QUuid becomes upper-case text
    // without braces, the way the platform writes it.
    static QVariant toVariant(const PlistValue& value);
    static std::optional<PlistValue> fromVariant(const QVariant& value);

    static std::optional<QVariant> parse(const QByteArray& data);
    static QByteArray toBinary(const QVariant& value);
    static QByteArray toXml(const QVariant& value);
};

}  // namespace platform

Q_DECLARE_METATYPE(platform::PlistUid)
