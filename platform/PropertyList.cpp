/*
 * Converts property lists between their binary and XML forms and a tree of PlistValue, and that
 * tree to and from QVariant. Decoding picks the form from the first bytes and hands the data to
 * PlistCodec, whose readers and writers walk the tree with a stack of their own instead of
 * recursion and stop at PropertyList::maxDepth. Readers append dictionary entries unchecked and
 * settle duplicate keys once the container is complete. Failure travels up as an empty optional or
 * empty byte array, with a reason in the caller's problem string where one is passed. Files are
 * replaced whole, through a temporary file that is renamed over the target.
 */
#include "platform/PropertyList.h"

#include "platform/SafeFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>
#include <QUuid>
#include <QVariantList>
#include <QVariantMap>
#include <QXmlStreamReader>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

// ---------------------------------------------------------------------------
// PlistValue

PlistValue PlistValue::boolean(bool value) {
    PlistValue v;
    v.type_ = Type::Boolean;
    v.scalar_.b = value;
    return v;
}

PlistValue PlistValue::integer(qint64 value) {
    PlistValue v;
    v.type_ = Type::Integer;
    v.scalar_.i = value;
    return v;
}

PlistValue PlistValue::unsignedInteger(quint64 value) {
    PlistValue v;
    v.type_ = Type::Integer;
    v.scalar_.u = value;
    // Set just for values above 2^63 - 1, which a qint64 cannot hold. Smaller ones are then
    // indistinguishable from integer(): unsignedInteger(5) and integer(5) compare equal.
    v.bigUnsigned_ = value > quint64(std::numeric_limits<qint64>::max());
    return v;
}

PlistValue PlistValue::real(double value) {
    PlistValue v;
    v.type_ = Type::Real;
    v.scalar_.d = value;
    return v;
}

PlistValue PlistValue::date(double secondsSinceReference) {
    PlistValue v;
    v.type_ = Type::Date;
    v.scalar_.d = secondsSinceReference;
    return v;
}

PlistValue PlistValue::string(QString value) {
    PlistValue v;
    v.type_ = Type::String;
    v.string_ = std::move(value);
    return v;
}

PlistValue PlistValue::data(QByteArray value) {
    PlistValue v;
    v.type_ = Type::Data;
    v.data_ = std::move(value);
    return v;
}

PlistValue PlistValue::array() {
    PlistValue v;
    v.type_ = Type::Array;
    return v;
}

PlistValue PlistValue::dictionary() {
    PlistValue v;
    v.type_ = Type::Dictionary;
    return v;
}

PlistValue PlistValue::uid(quint64 value) {
    PlistValue v;
    v.type_ = Type::Uid;
    v.scalar_.u = value;
    return v;
}

// Linear search over keys_, whose index is also the index into items_. The pointer refers into
// items_, so an insert or remove can leave it dangling. A value without keys, such as an array,
// gives nullptr.
const PlistValue* PlistValue::find(const QString& key) const {
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key)
            return &items_[i];
    return nullptr;
}

// Shares the const search; casting the constness away is legitimate because this object itself is
// not const here.
PlistValue* PlistValue::find(const QString& key) {
    return const_cast<PlistValue*>(static_cast<const PlistValue*>(this)->find(key));
}

// An existing key keeps its place and gets the new value; a new key goes to the end. Both vectors
// must grow together, since position is what ties a key to its value.
void PlistValue::insert(const QString& key, PlistValue value) {
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) {
            items_[i] = std::move(value);
            return;
        }
    }
    keys_.push_back(key);
    items_.push_back(std::move(value));
}

// Erases the same index from both vectors so that later pairs stay aligned, and keeps the order of
// the rest. Returns false when the key is absent.
bool PlistValue::remove(const QString& key) {
    for (size_t i = 0; i < keys_.size(); ++i) {
        if (keys_[i] == key) {
            keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    }
    return false;
}

bool operator==(const PlistValue& a, const PlistValue& b) {
    if (a.type_ != b.type_)
        return false;
    switch (a.type_) {
    case PlistValue::Type::Invalid:
        return true;
    case PlistValue::Type::Boolean:
        return a.scalar_.b == b.scalar_.b;
    // The flag has to take part: -1 and 2^64 - 1 have the same 64 bits and differ in bigUnsigned_
    // alone.
    case PlistValue::Type::Integer:
        return a.scalar_.u == b.scalar_.u && a.bigUnsigned_ == b.bigUnsigned_;
    // Reals and dates are compared by their bits, through u, not as doubles: 0.0 and -0.0 are
    // different, and a NaN equals one with the same bits. That makes equality mean "written the
    // same way".
    case PlistValue::Type::Real:
    case PlistValue::Type::Date:
    case PlistValue::Type::Uid:
        return a.scalar_.u == b.scalar_.u;
    case PlistValue::Type::String:
        return a.string_ == b.string_;
    case PlistValue::Type::Data:
        return a.data_ == b.data_;
    // Keys are compared in order, so two dictionaries with the same entries in a different order
    // are not equal. The comparison of items_ comes back into this operator for nested values.
    case PlistValue::Type::Array:
    case PlistValue::Type::Dictionary:
        // Depth is bounded by maxDepth for parsed values; built ones are shallow.
        return a.keys_ == b.keys_ && a.items_ == b.items_;
    }
    return false;
}

// ---------------------------------------------------------------------------
// Shared helpers

namespace {

// Added when going from plist seconds to Unix time and subtracted the other way. It is 11323 days
// of 86400 seconds, the 11323 being what daysFromCivil gives for 2001-01-01.
constexpr qint64 kReferenceDateUnixSeconds = 978307200;  // 2001-01-01 00:00:00 UTC
// A binary file may share containers between parents; what it expands to is
// capped so that a few kilobytes cannot unfold into gigabytes.
constexpr quint64 kMaxSharedExpansion = 1u << 20;

QString tooDeep() { return QStringLiteral("nested more than %1 levels deep").arg(PropertyList::maxDepth); }

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's rule).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Counts the year from March, so January and February belong to the year before and a leap day
    // is the last day of its year.
    y -= m <= 2;
    // An era is 400 years or 146097 days. Division truncates toward zero, so a negative year is
    // lowered by 399 first to round down. For 2001-01-01: y is 2000, era 5, yoe 0.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year; the 153 / 5 step spreads the 31 and 30 day months. For
    // January 1 it is (153 * 10 + 2) / 5 + 1 - 1 = 306, so the result is 5 * 146097 + 306 - 719468
    // = 11323.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

// The inverse of daysFromCivil. For 11323: z becomes 730791, era 5, doe 306, yoe 0, doy 306 and mp
// 10, which gives day 1, month 1 and, as January belongs to the next civil year, 2001.
void civilFromDays(qint64 z, qint64* y, unsigned* m, unsigned* d) {
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes the leap days out before dividing by 365. The last term matters on the final day of an
    // era: doe 146096 gives (146096 - 100 + 4 - 1) / 365 = 399, where leaving it out would give
    // 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<qint64>(yoe) + era * 400 + (*m <= 2);
}

bool isLeap(qint64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, as it indexes the table; callers check that first.
unsigned daysInMonth(qint64 y, unsigned m) {
    static constexpr unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

}  // namespace

// The codec proper; a friend of PlistValue so that parsing can append
// dictionary entries without the linear duplicate check.
class PlistCodec final {
public:
    static std::optional<PlistValue> readBinary(const QByteArray& data, QString* problem);
    static std::optional<PlistValue> readXml(const QByteArray& data, QString* problem);
    static QByteArray writeBinary(const PlistValue& value);
    static QByteArray writeXml(const PlistValue& value);

    // Does not look for an earlier entry with the same key. The caller must know the keys to be
    // unique or call settleDuplicateKeys once the dictionary is complete.
    static void appendEntry(PlistValue& dict, QString key, PlistValue value) {
        dict.keys_.push_back(std::move(key));
        dict.items_.push_back(std::move(value));
    }
    // Duplicate keys keep the last value at the place of the first, in
    // linear time.
    static void settleDuplicateKeys(PlistValue& dict) {
        if (dict.keys_.size() < 2)
            return;
        QHash<QString, size_t> first;
        first.reserve(static_cast<qsizetype>(dict.keys_.size()));
        std::vector<QString> keys;
        std::vector<PlistValue> items;
        for (size_t i = 0; i < dict.keys_.size(); ++i) {
            // With keys a, b, a and values 1, 2, 3 the third entry finds a at index 0 and
            // overwrites its value, leaving a = 3, b = 2.
            auto it = first.constFind(dict.keys_[i]);
            if (it != first.cend()) {
                items[*it] = std::move(dict.items_[i]);
                continue;
            }
            // keys.size() is the index the entry is about to get. The key has to be copied into
            // the hash before the next line moves it away.
            first.insert(dict.keys_[i], keys.size());
            keys.push_back(std::move(dict.keys_[i]));
            items.push_back(std::move(dict.items_[i]));
        }
        dict.keys_ = std::move(keys);
        dict.items_ = std::move(items);
    }
};

// ---------------------------------------------------------------------------
// Binary reading

namespace {

// Decodes one binary property list. read() checks the trailer, then follows references from the
// top object; header() finds an object, scalar() decodes a leaf, and open() pushes a container
// whose children the loop in read() visits one at a time. Good for one read(), since its state is
// not reset.
class BinaryReader final {
public:
    explicit BinaryReader(const QByteArray& data)
        : d_(reinterpret_cast<const uchar*>(data.constData())), n_(static_cast<quint64>(data.size())) {}

    std::optional<PlistValue> read(QString* problem);

private:
    // A container still being filled. The stack of these replaces recursion, so nesting in the
    // data does not use up the thread's own stack.
    struct Frame {
        PlistValue value;
        quint64 object = 0;
        quint64 refs = 0;   // position of the first reference
        quint64 count = 0;  // items (arrays) or entries (dictionaries)
        // Index of the child to visit next; the container is complete when it reaches count.
        quint64 next = 0;
        QString key;  // a dictionary's key waiting for its value
    };
    // Where an object's content begins, after header() has dealt with its marker and length. For
    // types without a length, such as integers, length just holds the marker's low four bits.
    struct Object {
        quint64 pos = 0;   // first byte after the marker and length
        quint64 length = 0;
        uchar marker = 0;
    };

    // Returns false so that a check can store its reason and leave in one statement.
    bool fail(const QString& why) {
        problem_ = why;
        return false;
    }
    bool readUInt(quint64 pos, int size, quint64* out) const {
        // The room is tested by subtraction, after pos is known not to exceed end_, because pos +
        // size could wrap around for a huge position taken from the data. On failure *out is left
        // alone.
        if (size < 1 || size > 8 || pos > end_ || end_ - pos < quint64(size))
            return false;
        quint64 v = 0;
        // Big-endian, first byte highest: 01 2C becomes 1 * 256 + 44 = 300.
        for (int i = 0; i < size; ++i)
            v = (v << 8) | d_[pos + quint64(i)];
        *out = v;
        return true;
    }
    bool offsetOf(quint64 index, quint64* pos);
    bool header(quint64 index, Object* o);
    bool scalar(const Object& o, PlistValue* out);
    bool keyString(quint64 index, QString* out);
    // Slot numbers count references, not bytes. The position cannot overflow, because open() has
    // checked that the container's whole reference list fits in the data. An index that passes is
    // also valid for onPath_.
    bool refAt(const Frame& f, quint64 slot, quint64* index) {
        quint64 r = 0;
        if (!readUInt(f.refs + slot * quint64(refSize_), refSize_, &r) || r >= objects_)
            return fail(QStringLiteral("a reference points outside the object table"));
        *index = r;
        return true;
    }
    bool open(quint64 index, const Object& o, std::vector<Frame>* stack);

    // Borrowed from the byte array given to the constructor, which must outlive the reader.
    const uchar* d_;
    quint64 n_;
    quint64 end_ = 0;  // objects live before the offset table
    int offsetSize_ = 0;
    int refSize_ = 0;
    quint64 objects_ = 0;
    quint64 top_ = 0;
    quint64 table_ = 0;
    // Values visited so far, against limit_. A container reached through two parents is expanded,
    // and counted, twice.
    quint64 produced_ = 0;
    quint64 limit_ = 0;
    // One flag per object, set while that object is open on the stack. It tells a cycle from
    // harmless sharing.
    std::vector<char> onPath_;
    QString problem_;
};

// The index must be below objects_. Table entries are offsets from the start of the data, each
// offsetSize_ bytes wide.
bool BinaryReader::offsetOf(quint64 index, quint64* pos) {
    quint64 off = 0;
    if (!readUInt(table_ + index * quint64(offsetSize_), offsetSize_, &off))
        return fail(QStringLiteral("the offset table is cut short"));
    // The first 8 bytes are the "bplist00" signature, so no object begins there, and none may
    // begin in the offset table or beyond.
    if (off < 8 || off >= table_)
        return fail(QStringLiteral("an object offset points outside the objects"));
    *pos = off;
    return true;
}

bool BinaryReader::header(quint64 index, Object* o) {
    quint64 pos = 0;
    if (!offsetOf(index, &pos))
        return false;
    o->marker = d_[pos];
    // The high half of the marker is the type, the low half a length or width. A string of 20
    // characters reads 5F 10 14: type 5, low half 15, then a one-byte integer object holding 20.
    const uchar high = o->marker >> 4, low = o->marker & 0x0F;
    ++pos;
    o->length = low;
    // Lengths of 15 and more follow as an integer object.
    const bool sized = high == 0x4 || high == 0x5 || high == 0x6 || high == 0xA || high == 0xD;
    if (sized && low == 0x0F) {
        // The length must itself be an integer object of 1, 2, 4 or 8 bytes; a width code above 3
        // would not fit the quint64.
        if (pos >= end_ || (d_[pos] >> 4) != 0x1 || (d_[pos] & 0x0F) > 3)
            return fail(QStringLiteral("a length is malformed"));
        const int size = 1 << (d_[pos] & 0x0F);
        if (!readUInt(pos + 1, size, &o->length))
            return fail(QStringLiteral("a length is cut short"));
        pos += 1 + quint64(size);
    }
    o->pos = pos;
    return true;
}

bool BinaryReader::scalar(const Object& o, PlistValue* out) {
    const uchar high = o.marker >> 4, low = o.marker & 0x0F;
    // Bytes left from the content on. The cases below compare against it before they read, which
    // is why they can ignore what readUInt returns.
    const quint64 room = o.pos <= end_ ? end_ - o.pos : 0;
    switch (high) {
    case 0x0:
        if (o.marker == 0x08 || o.marker == 0x09) {
            *out = PlistValue::boolean(o.marker == 0x09);
            return true;
        }
        return fail(QStringLiteral("a null or fill object stands where a value belongs"));
    case 0x1: {
        if (low > 4)
            return fail(QStringLiteral("an integer is wider than 128 bits"));
        const int size = 1 << low;
        if (room < quint64(size))
            return fail(QStringLiteral("an integer is cut short"));
        // Widths of 1, 2 and 4 bytes are unsigned and 8 bytes are signed: a single FF is 255,
        // eight of them are -1. The writer relies on the same rule when it gives negative numbers
        // 8 bytes.
        if (size <= 4) {
            quint64 v = 0;
            readUInt(o.pos, size, &v);
            *out = PlistValue::integer(qint64(v));
        } else if (size == 8) {
            quint64 v = 0;
            readUInt(o.pos, 8, &v);
            *out = PlistValue::integer(static_cast<qint64>(v));
        } else {
            // 128 bits, signed: what the format uses for 2^63 to 2^64-1.
            quint64 hi = 0, lo = 0;
            readUInt(o.pos, 8, &hi);
            readUInt(o.pos + 8, 8, &lo);
            // With a zero upper half the lower half is a plain unsigned number. With an upper half
            // of ones and the top bit of lo set, it is a sign-extended negative that fits a
            // qint64. Anything else needs more than 64 bits.
            if (hi == 0)
                *out = PlistValue::unsignedInteger(lo);
            else if (hi == ~quint64(0) && (lo >> 63) == 1)
                *out = PlistValue::integer(static_cast<qint64>(lo));
            else
                return fail(QStringLiteral("an integer does not fit 64 bits"));
        }
        return true;
    }
    case 0x2:
    case 0x3: {
        const bool isDate = high == 0x3;
        // The low half is the width as a power of two: dates must be 8 bytes, reals 4 or 8.
        if ((isDate && low != 3) || (!isDate && low != 2 && low != 3))
            return fail(QStringLiteral("a real or date has an unknown width"));
        const int size = 1 << low;
        if (room < quint64(size))
            return fail(QStringLiteral("a real or date is cut short"));
        quint64 bits = 0;
        readUInt(o.pos, size, &bits);
        double v = 0;
        if (size == 4) {
            // The integer already has the host's byte order, so copying its bits gives the
            // floating-point value without breaking aliasing rules.
            const quint32 b32 = static_cast<quint32>(bits);
            float f = 0;
            std::memcpy(&f, &b32, sizeof f);
            v = f;
        } else {
            std::memcpy(&v, &bits, sizeof v);
        }
        *out = isDate ? PlistValue::date(v) : PlistValue::real(v);
        return true;
    }
    case 0x4:
        if (room < o.length)
            return fail(QStringLiteral("data is cut short"));
        *out = PlistValue::data(QByteArray(reinterpret_cast<const char*>(d_ + o.pos), qsizetype(o.length)));
        return true;
    case 0x5:
    case 0x6: {
        QString s;
        if (high == 0x5) {
            if (room < o.length)
                return fail(QStringLiteral("a string is cut short"));
            const char* p = reinterpret_cast<const char*>(d_ + o.pos);
            for (quint64 i = 0; i < o.length; ++i)
                if (static_cast<uchar>(p[i]) >= 0x80)
                    return fail(QStringLiteral("an ASCII string holds a byte above 127"));
            s = QString::fromLatin1(p, qsizetype(o.length));
        } else {
            // The length counts UTF-16 units of two bytes. Halving the room avoids 2 * length,
            // which could wrap around for a huge length and pass the test.
            if (o.length > room / 2)
                return fail(QStringLiteral("a string is cut short"));
            s.resize(qsizetype(o.length));
            for (quint64 i = 0; i < o.length; ++i)
                s[qsizetype(i)] = QChar(char16_t((d_[o.pos + 2 * i] << 8) | d_[o.pos + 2 * i + 1]));
        }
        *out = PlistValue::string(std::move(s));
        return true;
    }
    case 0x8: {
        // A UID stores its width minus one, so 80 is followed by one byte and 87 by eight.
        const int size = low + 1;
        if (size > 8 || room < quint64(size))
            return fail(QStringLiteral("a UID is malformed"));
        quint64 v = 0;
        readUInt(o.pos, size, &v);
        *out = PlistValue::uid(v);
        return true;
    }
    default:
        return fail(QStringLiteral("an object of unknown type %1").arg(o.marker, 2, 16, QLatin1Char('0')));
    }
}

// Decodes the key through scalar(), so keys get the same bounds and ASCII checks as string values.
bool BinaryReader::keyString(quint64 index, QString* out) {
    if (!out)
        return true;
    Object o;
    if (!header(index, &o))
        return false;
    const uchar high = o.marker >> 4;
    if (high != 0x5 && high != 0x6)
        return fail(QStringLiteral("a dictionary key is not a string"));
    PlistValue v;
    if (!scalar(o, &v))
        return false;
    *out = v.stringValue();
    return true;
}

bool BinaryReader::open(quint64 index, const Object& o, std::vector<Frame>* stack) {
    // The flag is set just while the container is open, so meeting it again here means that it is
    // inside itself. Following it would never end.
    if (onPath_[index])
        return fail(QStringLiteral("a container holds itself"));
    if (stack->size() >= size_t(PropertyList::maxDepth))
        return fail(tooDeep());
    const bool dict = (o.marker >> 4) == 0xD;
    const quint64 perEntry = dict ? 2 : 1;
    const quint64 room = o.pos <= end_ ? end_ - o.pos : 0;
    // Dividing the room keeps a huge count from overflowing a product. With 10 bytes left, 2-byte
    // references and a dictionary, 10 / 2 / 2 allows 2 entries, each having a key and a value
    // reference.
    if (o.length > room / quint64(refSize_) / perEntry)
        return fail(QStringLiteral("a container is cut short"));
    Frame f;
    f.value = dict ? PlistValue::dictionary() : PlistValue::array();
    f.object = index;
    f.refs = o.pos;
    f.count = o.length;
    // No more room than the values the file may still expand to.
    f.value.items().reserve(size_t(std::min<quint64>(o.length, limit_ > produced_ ? limit_ - produced_ : 0)));
    onPath_[index] = 1;
    // Can move the other frames in memory, so references to a frame taken before this call are no
    // longer valid after it.
    stack->push_back(std::move(f));
    return true;
}

std::optional<PlistValue> BinaryReader::read(QString* problem) {
    auto failed = [&]() -> std::optional<PlistValue> {
        if (problem)
            *problem = problem_;
        return std::nullopt;
    };
    if (n_ < 8 + 32 || std::memcmp(d_, "bplist00", 8) != 0) {
        problem_ = QStringLiteral("not a binary property list");
        return failed();
    }
    // The trailer is the last 32 bytes: the two widths at 6 and 7, then the object count, the top
    // object's index and the offset table's position as 8-byte numbers.
    const uchar* t = d_ + n_ - 32;
    offsetSize_ = t[6];
    refSize_ = t[7];
    // readUInt refuses anything past end_, so the whole data is opened up while the trailer is
    // read; afterwards end_ is lowered to keep object reads out of the trailer.
    end_ = n_;
    readUInt(n_ - 24, 8, &objects_);
    readUInt(n_ - 16, 8, &top_);
    readUInt(n_ - 8, 8, &table_);
    end_ = n_ - 32;
    // The later lookups build on these limits. The order matters too: offsetSize_ is known not to
    // be zero before it divides, and table_ not to exceed end_ before it is subtracted. A table
    // position below 9 would leave no byte for an object after the signature.
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8 || objects_ == 0 || top_ >= objects_ ||
        table_ < 9 || table_ > end_ || objects_ > (end_ - table_) / quint64(offsetSize_)) {
        problem_ = QStringLiteral("the trailer is malformed");
        return failed();
    }
    onPath_.assign(size_t(objects_), 0);
    // Room for each object once plus the allowance for shared ones: 10 objects may unfold into 10
    // + 1048576 values.
    limit_ = objects_ + kMaxSharedExpansion;

    Object o;
    if (!header(top_, &o))
        return failed();
    std::vector<Frame> stack;
    std::optional<PlistValue> root;
    // Hands a finished value to the innermost open container, or makes it the root when none is
    // open. For a dictionary the key must already wait in the frame.
    auto place = [&](PlistValue value) {
        if (stack.empty()) {
            root = std::move(value);
            return;
        }
        Frame& f = stack.back();
        if (f.value.type() == PlistValue::Type::Dictionary)
            PlistCodec::appendEntry(f.value, std::move(f.key), std::move(value));
        else
            f.value.append(std::move(value));
    };
    // Scalars are placed at once. A container is just opened here and reaches its parent later,
    // when the loop below finds it complete.
    auto visit = [&](quint64 index) -> bool {
        if (++produced_ > limit_)
            return fail(QStringLiteral("the objects expand to too many values"));
        Object obj;
        if (!header(index, &obj))
            return false;
        const uchar high = obj.marker >> 4;
        if (high == 0xA || high == 0xD)
            return open(index, obj, &stack);
        if (high == 0xC)
            return fail(QStringLiteral("sets are not property-list values"));
        PlistValue value;
        if (!scalar(obj, &value))
            return false;
        place(std::move(value));
        return true;
    };
    if (!visit(top_))
        return failed();
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next == f.count) {
            // The frame has to leave the stack before place() runs, so that the parent is at the
            // back and receives the value.
            Frame done = std::move(stack.back());
            stack.pop_back();
            // From here on the same container may appear again under another parent.
            onPath_[done.object] = 0;
            if (done.value.type() == PlistValue::Type::Dictionary)
                PlistCodec::settleDuplicateKeys(done.value);
            place(std::move(done.value));
            continue;
        }
        // Advanced before the child is visited, because the frame may have moved in memory by
        // then.
        const quint64 slot = f.next++;
        quint64 child = 0;
        if (f.value.type() == PlistValue::Type::Dictionary) {
            // The references hold all keys first, then all values: with 3 entries the slots 0 to 2
            // are keys and 3 to 5 their values, so entry 1 pairs slots 1 and 4.
            quint64 keyIndex = 0;
            if (!refAt(f, slot, &keyIndex) || !keyString(keyIndex, &f.key) || !refAt(f, f.count + slot, &child))
                return failed();
        } else if (!refAt(f, slot, &child)) {
            return failed();
        }
        if (!visit(child))  // may grow the stack: f is not used after this
            return failed();
    }
    if (!root) {
        problem_ = QStringLiteral("no root value");
        return failed();
    }
    return root;
}

}  // namespace

std::optional<PlistValue> PlistCodec::readBinary(const QByteArray& data, QString* problem) {
    return BinaryReader(data).read(problem);
}

// ---------------------------------------------------------------------------
// XML reading

namespace {

// The four characters that XML itself counts as white space. QChar::isSpace would also accept
// others, such as a no-break space.
bool isXmlSpace(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r');
}

QStringView trimmedXml(QStringView s) {
    qsizetype b = 0, e = s.size();
    while (b < e && isXmlSpace(s[b]))
        ++b;
    while (e > b && isXmlSpace(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

// Accepts white space around the number, one sign and a 0x prefix, in that order: "-0x10" is -16.
// A second sign fails, as from_chars takes none for an unsigned type.
std::optional<PlistValue> parseInteger(QStringView text) {
    QStringView s = trimmedXml(text);
    bool negative = false;
    if (!s.isEmpty() && (s[0] == QLatin1Char('-') || s[0] == QLatin1Char('+'))) {
        negative = s[0] == QLatin1Char('-');
        s = s.mid(1);
    }
    int base = 10;
    // Needs a digit after the prefix. A bare "0x" stays decimal and is then refused because
    // parsing stops at the x.
    if (s.size() > 2 && s[0] == QLatin1Char('0') && (s[1] == QLatin1Char('x') || s[1] == QLatin1Char('X'))) {
        base = 16;
        s = s.mid(2);
    }
    if (s.isEmpty() || s.size() > 64)
        return std::nullopt;
    const QByteArray ascii = s.toLatin1();
    quint64 magnitude = 0;
    const auto [end, ec] = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), magnitude, base);
    // The whole text has to be consumed, so "12a" is refused, as is a number of 2^64 or more.
    if (ec != std::errc() || end != ascii.constData() + ascii.size())
        return std::nullopt;
    if (!negative)
        return PlistValue::unsignedInteger(magnitude);
    // 2^63, the magnitude of the smallest qint64. It has no positive counterpart in that type, so
    // it is returned by name below instead of being converted and negated.
    constexpr quint64 minMagnitude = quint64(std::numeric_limits<qint64>::max()) + 1;
    if (magnitude > minMagnitude)
        return std::nullopt;
    return PlistValue::integer(magnitude == minMagnitude ? std::numeric_limits<qint64>::min()
                                                         : -static_cast<qint64>(magnitude));
}

std::optional<double> parseReal(QStringView text) {
    QStringView s = trimmedXml(text);
    // from_chars accepts a minus sign but no plus sign, so the plus is dropped first.
    if (!s.isEmpty() && s[0] == QLatin1Char('+'))
        s = s.mid(1);
    if (s.isEmpty() || s.size() > 512)
        return std::nullopt;
    const QByteArray ascii = s.toLatin1();
    double v = 0;
    const auto [end, ec] = std::from_chars(ascii.constData(), ascii.constData() + ascii.size(), v);
    // A result out of range is still the nearest double (0 or infinity).
    if ((ec != std::errc() && ec != std::errc::result_out_of_range) || end != ascii.constData() + ascii.size())
        return std::nullopt;
    return v;
}

// "YYYY[-MM[-DD[THH[:MM[:SS[.fraction]]]]]]Z", as the formats write dates.
std::optional<double> parseDate(QStringView text) {
    const QStringView s = trimmedXml(text);
    qsizetype i = 0;
    // Reads exactly that many digits and moves i past them; on failure i and *out stay as they
    // were.
    auto number = [&](int digits, int* out) {
        if (i + digits > s.size())
            return false;
        int v = 0;
        for (int k = 0; k < digits; ++k) {
            const QChar c = s[i + k];
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            v = v * 10 + (c.unicode() - '0');
        }
        i += digits;
        *out = v;
        return true;
    };
    auto accept = [&](char c) {
        if (i < s.size() && s[i] == QLatin1Char(c)) {
            ++i;
            return true;
        }
        return false;
    };
    // Parts left out of the text take these defaults, so "2001Z" means 2001-01-01 00:00:00, which
    // is 0 in plist seconds.
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    double fraction = 0;
    if (!number(4, &year))
        return std::nullopt;
    // A part is looked for just when the one before it was present, and a separator commits to its
    // number: "2001-Z" is refused. Whatever stops the chain early must be the closing Z.
    if (accept('-')) {
        if (!number(2, &month))
            return std::nullopt;
        if (accept('-')) {
            if (!number(2, &day))
                return std::nullopt;
            if (accept('T')) {
                if (!number(2, &hour))
                    return std::nullopt;
                if (accept(':')) {
                    if (!number(2, &minute))
                        return std::nullopt;
                    if (accept(':')) {
                        if (!number(2, &second))
                            return std::nullopt;
                        if (accept('.')) {
                            double scale = 0.1;
                            const qsizetype start = i;
                            while (i < s.size() && s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9')) {
                                fraction += scale * (s[i].unicode() - '0');
                                scale /= 10;
                                ++i;
                            }
                            if (i == start)
                                return std::nullopt;
                        }
                    }
                }
            }
        }
    }
    if (!accept('Z') || i != s.size())
        return std::nullopt;
    // The month is tested before daysInMonth uses it as an index. So 2001-02-29 is refused and
    // 2000-02-29 accepted; a leap second, written as 60, is refused.
    if (year < 1 || month < 1 || month > 12 || day < 1 || unsigned(day) > daysInMonth(year, unsigned(month)) ||
        hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    // Computed in whole seconds and turned into a double at the end, with the fraction added last.
    // "2001-01-02T00:00:01.5Z" gives 86400 + 1 + 0.5 = 86401.5.
    const qint64 days = daysFromCivil(year, unsigned(month), unsigned(day));
    const qint64 unixSeconds = days * 86400 + hour * 3600 + minute * 60 + second;
    return double(unixSeconds - kReferenceDateUnixSeconds) + fraction;
}

// UTF-16 without a byte-order mark is recognised by its first "<".
QByteArray withByteOrderMark(const QByteArray& data) {
    // The bytes 00 3C are "<" in big-endian order and get FE FF put in front; 3C 00 is
    // little-endian and gets FF FE. The reader can then pick the encoding from the mark.
    if (data.size() >= 2 && data[0] == '\0' && data[1] == '<')
        return QByteArray("\xFE\xFF", 2) + data;
    if (data.size() >= 2 && data[0] == '<' && data[1] == '\0')
        return QByteArray("\xFF\xFE", 2) + data;
    return data;
}

}  // namespace

// Pulls tokens from QXmlStreamReader and builds the tree on a stack. A start tag of a container
// pushes a frame and its end tag pops it into the parent; other elements are read up to their end
// tag in one step and placed at once.
std::optional<PlistValue> PlistCodec::readXml(const QByteArray& data, QString* problem) {
    struct Frame {
        PlistValue value;
        std::optional<QString> key;
    };
    QXmlStreamReader xml(withByteOrderMark(data));
    std::vector<Frame> stack;
    std::optional<PlistValue> root;
    bool plistSeen = false;
    QString why;
    // An error of the XML reader wins over the given reason, so callers that have just seen
    // hasError() pass an empty one.
    auto refuse = [&](const QString& reason) -> std::optional<PlistValue> {
        if (problem)
            *problem = xml.hasError() ? xml.errorString() + QStringLiteral(" at line %1").arg(xml.lineNumber())
                                      : reason + QStringLiteral(" at line %1").arg(xml.lineNumber());
        return std::nullopt;
    };
    // Gives the value to the innermost container or makes it the root. On failure the reason is
    // left in why, for the caller to pass to refuse().
    auto place = [&](PlistValue value) -> bool {
        if (stack.empty()) {
            if (root) {
                why = QStringLiteral("a second root value");
                return false;
            }
            root = std::move(value);
            return true;
        }
        Frame& f = stack.back();
        if (f.value.type() == PlistValue::Type::Array) {
            f.value.append(std::move(value));
            return true;
        }
        // In a dictionary a value uses up the waiting key, so two values in a row are caught here.
        if (!f.key) {
            why = QStringLiteral("a value without a key");
            return false;
        }
        appendEntry(f.value, std::move(*f.key), std::move(value));
        f.key.reset();
        return true;
    };

    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::StartElement: {
            const QStringView name = xml.name();
            // The wrapper may be missing, since nothing later asks for plistSeen. If present it
            // must come once and before the value.
            if (name == QLatin1String("plist")) {
                if (plistSeen || !stack.empty() || root)
                    return refuse(QStringLiteral("a misplaced <plist>"));
                plistSeen = true;
                break;
            }
            if (name == QLatin1String("dict") || name == QLatin1String("array")) {
                if (stack.size() >= size_t(PropertyList::maxDepth))
                    return refuse(tooDeep());
                // place() would find this too, but not until the end tag. Testing here reports the
                // line where the container starts and spares reading its contents.
                if (!stack.empty() && stack.back().value.type() == PlistValue::Type::Dictionary &&
                    !stack.back().key)
                    return refuse(QStringLiteral("a value without a key"));
                if (stack.empty() && root)
                    return refuse(QStringLiteral("a second root value"));
                stack.push_back({name == QLatin1String("dict") ? PlistValue::dictionary() : PlistValue::array(), {}});
                break;
            }
            if (name == QLatin1String("key")) {
                if (stack.empty() || stack.back().value.type() != PlistValue::Type::Dictionary)
                    return refuse(QStringLiteral("a key outside a dictionary"));
                if (stack.back().key)
                    return refuse(QStringLiteral("a key without a value"));
                // Reads through the closing tag, so the EndElement case does not see </key>, nor
                // the end of a scalar element below.
                const QString key = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
                if (xml.hasError())
                    return refuse({});
                stack.back().key = key;
                break;
            }
            // xml.name() is a view into the reader's buffer and does not survive the next read,
            // hence the copy before readElementText.
            const QString kind = name.toString();
            const QString text = xml.readElementText(QXmlStreamReader::ErrorOnUnexpectedElement);
            if (xml.hasError())
                return refuse({});
            std::optional<PlistValue> value;
            if (kind == QLatin1String("string")) {
                value = PlistValue::string(text);
            } else if (kind == QLatin1String("true") || kind == QLatin1String("false")) {
                // "<true></true>" and white space between the tags are accepted; other text is
                // not.
                if (!trimmedXml(text).isEmpty())
                    return refuse(QStringLiteral("text inside <%1/>").arg(kind));
                value = PlistValue::boolean(kind == QLatin1String("true"));
            } else if (kind == QLatin1String("integer")) {
                value = parseInteger(text);
                if (!value)
                    return refuse(QStringLiteral("\"%1\" is not an integer").arg(text.left(40)));
            } else if (kind == QLatin1String("real")) {
                if (const auto r = parseReal(text))
                    value = PlistValue::real(*r);
                else
                    return refuse(QStringLiteral("\"%1\" is not a real number").arg(text.left(40)));
            } else if (kind == QLatin1String("date")) {
                if (const auto d = parseDate(text))
                    value = PlistValue::date(*d);
                else
                    return refuse(QStringLiteral("\"%1\" is not a date").arg(text.left(40)));
            } else if (kind == QLatin1String("data")) {
                // A character outside Latin-1 turns into "?", which is not base64, so the strict
                // decoding below refuses it. White space has to go first, as that decoding would
                // stop at the line breaks.
                QByteArray b64 = text.toLatin1();
                b64.removeIf([](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
                auto decoded = QByteArray::fromBase64Encoding(b64, QByteArray::AbortOnBase64DecodingErrors);
                if (!decoded)
                    return refuse(QStringLiteral("data that is not base64"));
                value = PlistValue::data(std::move(*decoded));
            } else {
                return refuse(QStringLiteral("an unknown element <%1>").arg(kind.left(40)));
            }
            if (!place(std::move(*value)))
                return refuse(why);
            break;
        }
        // Apart from </plist>, the end tags that arrive here are those of dict and array, so there
        // is a frame to pop.
        case QXmlStreamReader::EndElement: {
            const QStringView name = xml.name();
            if (name == QLatin1String("plist"))
                break;
            // The reader checks that end tags match their start tags.
            Frame done = std::move(stack.back());
            stack.pop_back();
            if (done.key)
                return refuse(QStringLiteral("a key without a value"));
            if (done.value.type() == PlistValue::Type::Dictionary) {
                // Comes before the UID test, so that a repeated CF$UID key counts as the one entry
                // that it becomes.
                settleDuplicateKeys(done.value);
                // The XML form of a UID, as keyed archives write it.
                if (done.value.count() == 1 && done.value.keys().front() == QLatin1String("CF$UID")) {
                    const PlistValue& n = done.value.items().front();
                    // A dictionary holding just CF$UID = 5 becomes the UID 5; a negative number
                    // leaves it a dictionary. Big unsigned numbers are asked for first because as
                    // a qint64 they would look negative.
                    if (n.type() == PlistValue::Type::Integer && (n.isBigUnsigned() || n.integerValue() >= 0))
                        done.value = PlistValue::uid(n.unsignedValue());
                }
            }
            if (!place(std::move(done.value)))
                return refuse(why);
            break;
        }
        case QXmlStreamReader::Characters:
            // Indentation between elements is dropped. Text inside scalars and keys does not come
            // this way.
            if (!xml.isWhitespace())
                return refuse(QStringLiteral("text outside a value"));
            break;
        case QXmlStreamReader::EntityReference:
            return refuse(QStringLiteral("an unknown entity"));
        default:
            break;
        }
    }
    // Malformed or cut-off XML ends the loop without passing through a case that refuses it, so
    // the error must be asked for before the root is returned.
    if (xml.hasError())
        return refuse({});
    if (!root)
        return refuse(QStringLiteral("no value"));
    return root;
}

// ---------------------------------------------------------------------------
// Binary writing

namespace {

// The format's integers come in widths of 1, 2, 4 and 8 bytes, so 255 takes 1, 256 takes 2 and
// 65536 takes 4.
int bytesFor(quint64 v) {
    if (v < (1ULL << 8))
        return 1;
    if (v < (1ULL << 16))
        return 2;
    if (v < (1ULL << 32))
        return 4;
    return 8;
}

// Highest byte first, as readUInt expects. The size must be large enough for v, since higher bytes
// are silently left out.
void putUInt(QByteArray* out, quint64 v, int size) {
    for (int i = size - 1; i >= 0; --i)
        out->append(char((v >> (8 * i)) & 0xFF));
}

void putMarkerAndLength(QByteArray* out, uchar high, quint64 length) {
    // 15 cannot be written in the short form because that low half announces a separate length. So
    // 14 ASCII characters start with 5E, and 15 with 5F 10 0F.
    if (length < 15) {
        out->append(char((high << 4) | length));
        return;
    }
    out->append(char((high << 4) | 0x0F));
    const int size = bytesFor(length);
    // The low half is the width as a power of two: 1, 2, 4 and 8 bytes become 10, 11, 12 and 13.
    out->append(char(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
    putUInt(out, length, size);
}

void putDouble(QByteArray* out, uchar marker, double v) {
    out->append(char(marker));
    quint64 bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    putUInt(out, bits, 8);
}

// The encoding of a value that holds no references.
QByteArray scalarBytes(const PlistValue& v) {
    // Stays empty for containers and invalid values. Every encoding starts with a marker, so
    // writeBinary can take empty as "cannot be written".
    QByteArray out;
    switch (v.type()) {
    case PlistValue::Type::Boolean:
        out.append(char(v.boolValue() ? 0x09 : 0x08));
        break;
    case PlistValue::Type::Integer:
        // Written 16 bytes wide with a zero upper half; in 8 bytes a reader would see a negative
        // number.
        if (v.isBigUnsigned()) {
            out.append(char(0x14));
            putUInt(&out, 0, 8);
            putUInt(&out, v.unsignedValue(), 8);
        } else if (v.integerValue() < 0) {
            // Negative numbers take the full 8 bytes, as narrower integers are read as unsigned.
            // Others take the least width: 300 is 11 01 2C.
            out.append(char(0x13));
            putUInt(&out, quint64(v.integerValue()), 8);
        } else {
            const quint64 u = quint64(v.integerValue());
            const int size = bytesFor(u);
            out.append(char(0x10 | (size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3)));
            putUInt(&out, u, size);
        }
        break;
    case PlistValue::Type::Real:
        putDouble(&out, 0x23, v.realValue());
        break;
    case PlistValue::Type::Date:
        putDouble(&out, 0x33, v.dateSeconds());
        break;
    case PlistValue::Type::Data:
        putMarkerAndLength(&out, 0x4, quint64(v.dataValue().size()));
        out.append(v.dataValue());
        break;
    case PlistValue::Type::String: {
        const QString& s = v.stringValue();
        bool ascii = true;
        for (QChar c : s)
            if (c.unicode() >= 0x80) {
                ascii = false;
                break;
            }
        if (ascii) {
            putMarkerAndLength(&out, 0x5, quint64(s.size()));
            out.append(s.toLatin1());
        } else {
            // The length counts UTF-16 units, not characters: one outside the basic plane counts
            // as 2 and is written as its surrogate pair.
            putMarkerAndLength(&out, 0x6, quint64(s.size()));
            for (QChar c : s) {
                out.append(char(c.unicode() >> 8));
                out.append(char(c.unicode() & 0xFF));
            }
        }
        break;
    }
    case PlistValue::Type::Uid: {
        const int size = bytesFor(v.uidValue());
        // Just the widths of bytesFor occur, so the marker is 80, 81, 83 or 87.
        out.append(char(0x80 | (size - 1)));
        putUInt(&out, v.uidValue(), size);
        break;
    }
    default:
        break;
    }
    return out;
}

}  // namespace

// Works in two passes: first the tree is flattened into numbered objects with their references,
// then these are written out, since the width of a reference depends on how many objects there
// are. Returns an empty array if a value cannot be encoded or the nesting is too deep.
QByteArray PlistCodec::writeBinary(const PlistValue& rootValue) {
    // Objects are numbered depth first, a container before its keys and then
    // its values; equal scalars (keys above all) are written once.
    struct Obj {
        const PlistValue* container = nullptr;  // null for a scalar
        QByteArray bytes;                       // a scalar's encoding (of data: its marker and length)
        std::vector<quint64> refs;
        const QByteArray* data = nullptr;       // data, copied once, straight into the output
    };
    std::vector<Obj> objects;
    // Keyed by the full encoding, marker included, so values of different types do not meet: true
    // is 09 and the integer 1 is 10 01.
    QHash<QByteArray, quint64> scalars;
    // Equal data is written once too, found by the value itself: an encoding
    // of its own would copy every large blob once more before the output.
    QHash<QByteArray, quint64> datas;
    // A container whose children are being numbered. next runs over its keys first and then over
    // its items.
    struct Pending {
        const PlistValue* value;
        quint64 index;
        size_t next;
    };
    std::vector<Pending> stack;
    bool ok = true;

    // Returns the object number of a value, adding the object if it is new. A container is pushed
    // so that the loop below fills in its references later; containers are not searched for equal
    // ones. On failure it clears ok and the returned 0 is not used for output.
    auto number = [&](const PlistValue* v) -> quint64 {
        if (v->isContainer()) {
            if (stack.size() >= size_t(PropertyList::maxDepth)) {
                ok = false;
                return 0;
            }
            objects.push_back({v, {}, {}, nullptr});
            const quint64 index = objects.size() - 1;
            stack.push_back({v, index, 0});
            return index;
        }
        if (v->type() == PlistValue::Type::Data) {
            auto it = datas.constFind(v->dataValue());
            if (it != datas.cend())
                return *it;
            QByteArray head;
            putMarkerAndLength(&head, 0x4, quint64(v->dataValue().size()));
            // Keeps a pointer to the bytes inside the caller's tree, which stays untouched until
            // the output is built.
            objects.push_back({nullptr, head, {}, &v->dataValue()});
            datas.insert(v->dataValue(), objects.size() - 1);
            return objects.size() - 1;
        }
        QByteArray bytes = scalarBytes(*v);
        if (bytes.isEmpty()) {
            ok = false;
            return 0;
        }
        auto it = scalars.constFind(bytes);
        if (it != scalars.cend())
            return *it;
        objects.push_back({nullptr, bytes, {}, nullptr});
        scalars.insert(bytes, objects.size() - 1);
        return objects.size() - 1;
    };
    // Numbered first, the root is object 0, which the trailer relies on.
    number(&rootValue);
    while (ok && !stack.empty()) {
        Pending& p = stack.back();
        const PlistValue& c = *p.value;
        const size_t keys = c.type() == PlistValue::Type::Dictionary ? c.keys().size() : 0;
        const size_t total = keys + c.items().size();
        if (p.next == total) {
            stack.pop_back();
            continue;
        }
        const size_t slot = p.next++;
        // Copied because number() may push onto the stack and leave p dangling.
        const quint64 owner = p.index;
        quint64 ref = 0;
        if (slot < keys) {
            // A temporary is good enough here: a string is stored as encoded bytes, without a
            // pointer back to it.
            const PlistValue key = PlistValue::string(c.keys()[slot]);
            ref = number(&key);  // a string: numbered and encoded at once
        } else {
            ref = number(&c.items()[slot - keys]);  // may grow the stack: p is not used after this
        }
        // Looked up by index after number() has run, as that call may have moved the objects.
        // Adding in slot order puts all key references before the value references, as the reader
        // expects.
        objects[owner].refs.push_back(ref);
    }
    if (!ok)
        return {};

    // Sized by the count, one above the largest number in use: 255 objects take 1-byte references,
    // 256 already take 2.
    const int refSize = bytesFor(objects.size());
    // Reserved up front: this Qt grows a byte array by the bytes appended, not
    // geometrically, so appending piece by piece would copy the whole output
    // again and again.
    qsizetype estimate = 8 + 32;
    // An upper bound for a container: marker, length marker and at most 8 length bytes make 10,
    // plus its references. The offset table is counted at 8 bytes an entry below.
    for (const Obj& o : objects)
        estimate += o.container ? qsizetype(10 + o.refs.size() * refSize)
                                : o.bytes.size() + (o.data ? o.data->size() : 0);
    estimate += qsizetype(objects.size()) * 8;
    QByteArray out;
    out.reserve(estimate);
    out.append("bplist00");
    std::vector<quint64> offsets;
    offsets.reserve(objects.size());
    for (const Obj& o : objects) {
        offsets.push_back(quint64(out.size()));
        if (!o.container) {
            out.append(o.bytes);
            if (o.data)
                out.append(*o.data);
            continue;
        }
        const bool dict = o.container->type() == PlistValue::Type::Dictionary;
        // The length of a dictionary is its number of entries, half its number of references.
        putMarkerAndLength(&out, dict ? 0xD : 0xA, quint64(o.container->items().size()));
        for (quint64 r : o.refs)
            putUInt(&out, r, refSize);
    }
    const quint64 tableOffset = quint64(out.size());
    // Objects are written in order, so the last offset is the largest and decides the width for
    // the table.
    const int offsetSize = bytesFor(offsets.empty() ? 0 : offsets.back());
    for (quint64 off : offsets)
        putUInt(&out, off, offsetSize);
    // These 6 bytes, two widths and three 8-byte numbers make the 32-byte trailer. For the integer
    // 1 alone the object is at 8, the table at 10 with one 1-byte entry, and the result is 43
    // bytes long.
    out.append(QByteArray(6, '\0'));
    out.append(char(offsetSize));
    out.append(char(refSize));
    putUInt(&out, objects.size(), 8);
    putUInt(&out, 0, 8);
    putUInt(&out, tableOffset, 8);
    return out;
}

// ---------------------------------------------------------------------------
// XML writing

namespace {

// Returns false at the first character that XML cannot carry, leaving part of the text in *out, so
// a caller has to give up the whole document.
bool appendEscaped(QString* out, const QString& s) {
    out->reserve(out->size() + s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        const char16_t u = c.unicode();
        // A proper pair is one character beyond the basic plane and goes through whole. Half a
        // pair on its own fails the next test, as it has no valid UTF-8 form.
        if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
            out->append(c);
            out->append(s[++i]);
            continue;
        }
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF)
            return false;
        switch (u) {
        case '&':
            out->append(QLatin1String("&amp;"));
            break;
        case '<':
            out->append(QLatin1String("&lt;"));
            break;
        case '>':
            out->append(QLatin1String("&gt;"));
            break;
        case '\r':
            // A raw CR would come back as a line feed.
            out->append(QLatin1String("&#13;"));
            break;
        default:
            if (u < 0x20 && u != '\t' && u != '\n')
                return false;  // XML 1.0 has no form for it
            out->append(c);
        }
    }
    return true;
}

QString realText(double v) {
    // These spellings are ones that from_chars in parseReal reads back.
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buf[64];
    // Without a precision to_chars gives the shortest text that reads back as the same double: 0.1
    // stays "0.1". That is far shorter than the buffer.
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    (void)ec;
    return QString::fromLatin1(buf, end - buf);
}

std::optional<QString> dateText(double seconds) {
    // NaN and infinity have to go before the conversion to an integer, which is undefined for
    // them; the limit below does the same for huge values.
    if (!std::isfinite(seconds))
        return std::nullopt;
    // The text has whole seconds, so a fraction is dropped toward the past: 1.75 is written as
    // 00:00:01, and -0.25 becomes -1, which is 2000-12-31T23:59:59Z.
    const double whole = std::floor(seconds);
    constexpr double limit = 400000.0 * 366 * 86400;  // well past year 9999 either way
    if (std::fabs(whole) > limit)
        return std::nullopt;
    const qint64 unixSeconds = qint64(whole) + kReferenceDateUnixSeconds;
    qint64 days = unixSeconds / 86400;
    qint64 rest = unixSeconds % 86400;
    // Division truncates toward zero, so times before 1970 need a correction: -1 second gives day
    // 0 and rest -1, then day -1 and rest 86399, which is 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    qint64 y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(days, &y, &m, &d);
    // The year has to fit the four digits that parseDate reads.
    if (y < 1 || y > 9999)
        return std::nullopt;
    return QString::asprintf("%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d,
                             static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                             static_cast<long long>(rest % 60));
}

}  // namespace

// Walks the tree with a stack, writing while it goes. Text already written is not taken back on
// failure; the function returns an empty array instead.
QByteArray PlistCodec::writeXml(const PlistValue& rootValue) {
    QString out = QStringLiteral(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n");
    // A container whose start tag is written and whose end tag is still due; next is the item to
    // write after that.
    struct Pending {
        const PlistValue* value;
        size_t next;
    };
    std::vector<Pending> stack;
    auto indent = [&](size_t depth) { out.append(QString(qsizetype(depth), QLatin1Char('\t'))); };
    // Writes a scalar or opens a container; false when it has no XML form.
    auto write = [&](const PlistValue& v, size_t depth) -> bool {
        indent(depth);
        switch (v.type()) {
        case PlistValue::Type::Boolean:
            out.append(v.boolValue() ? QLatin1String("<true/>\n") : QLatin1String("<false/>\n"));
            return true;
        case PlistValue::Type::Integer:
            out.append(QLatin1String("<integer>") +
                       (v.isBigUnsigned() ? QString::number(v.unsignedValue()) : QString::number(v.integerValue())) +
                       QLatin1String("</integer>\n"));
            return true;
        case PlistValue::Type::Real:
            out.append(QLatin1String("<real>") + realText(v.realValue()) + QLatin1String("</real>\n"));
            return true;
        case PlistValue::Type::Date: {
            const auto text = dateText(v.dateSeconds());
            if (!text)
                return false;
            out.append(QLatin1String("<date>") + *text + QLatin1String("</date>\n"));
            return true;
        }
        case PlistValue::Type::String:
            out.append(QLatin1String("<string>"));
            if (!appendEscaped(&out, v.stringValue()))
                return false;
            out.append(QLatin1String("</string>\n"));
            return true;
        case PlistValue::Type::Data: {
            out.append(QLatin1String("<data>\n"));
            const QByteArray& bytes = v.dataValue();
            // 57 bytes become 76 base64 characters, and as 57 is a multiple of 3 no line but the
            // last needs padding.
            for (qsizetype i = 0; i < bytes.size(); i += 57) {
                indent(depth);
                out.append(QString::fromLatin1(bytes.mid(i, 57).toBase64()));
                out.append(QLatin1Char('\n'));
            }
            indent(depth);
            out.append(QLatin1String("</data>\n"));
            return true;
        }
        case PlistValue::Type::Uid:
            // The form keyed archives use in XML.
            out.append(QStringLiteral("<dict>\n"));
            // readXml turns exactly this dictionary back into a UID. A real dictionary with that
            // one key and a number that is not negative would read back as a UID as well.
            indent(depth + 1);
            out.append(QStringLiteral("<key>CF$UID</key>\n"));
            indent(depth + 1);
            out.append(QStringLiteral("<integer>%1</integer>\n").arg(v.uidValue()));
            indent(depth);
            out.append(QStringLiteral("</dict>\n"));
            return true;
        case PlistValue::Type::Array:
        case PlistValue::Type::Dictionary:
            if (stack.size() >= size_t(PropertyList::maxDepth))
                return false;
            // Finished with a single tag, so nothing is pushed and no end tag follows.
            if (v.items().empty()) {
                out.append(v.type() == PlistValue::Type::Array ? QLatin1String("<array/>\n")
                                                               : QLatin1String("<dict/>\n"));
                return true;
            }
            out.append(v.type() == PlistValue::Type::Array ? QLatin1String("<array>\n") : QLatin1String("<dict>\n"));
            stack.push_back({&v, 0});
            return true;
        case PlistValue::Type::Invalid:
            return false;
        }
        return false;
    };
    if (!write(rootValue, 0))
        return {};
    while (!stack.empty()) {
        Pending& p = stack.back();
        const PlistValue& c = *p.value;
        // The root is at depth 0 and its container is on the stack by now, so its children get one
        // tab.
        const size_t depth = stack.size();
        if (p.next == c.items().size()) {
            const bool dict = c.type() == PlistValue::Type::Dictionary;
            // The stack shrinks first, which gives the end tag the same indentation as its start
            // tag.
            stack.pop_back();
            indent(stack.size());
            out.append(dict ? QLatin1String("</dict>\n") : QLatin1String("</array>\n"));
            continue;
        }
        const size_t slot = p.next++;
        // The key is written right before its value. If the value is a container, write() pushes
        // it and the loop finishes it before coming back for the next key.
        if (c.type() == PlistValue::Type::Dictionary) {
            indent(depth);
            out.append(QLatin1String("<key>"));
            if (!appendEscaped(&out, c.keys()[slot]))
                return {};
            out.append(QLatin1String("</key>\n"));
        }
        if (!write(c.items()[slot], depth))  // may grow the stack: p is not used after this
            return {};
    }
    out.append(QLatin1String("</plist>\n"));
    return out.toUtf8();
}

// ---------------------------------------------------------------------------
// PropertyList

std::optional<PlistValue> PropertyList::decode(const QByteArray& data, Format* format, QString* problem) {
    // Tested apart so that the caller gets a plain reason; the XML reader would otherwise be asked
    // to parse nothing.
    if (data.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("the data is empty");
        return std::nullopt;
    }
    if (data.size() > maxFileBytes) {
        if (problem)
            *problem = QStringLiteral("the data is too large");
        return std::nullopt;
    }
    // Matches without the version digits, so an unknown binary version is refused by the binary
    // reader and not tried as XML. The format is reported before parsing and is therefore set even
    // when parsing fails.
    if (data.startsWith("bplist")) {
        if (format)
            *format = Format::Binary;
        return PlistCodec::readBinary(data, problem);
    }
    if (format)
        *format = Format::Xml;
    return PlistCodec::readXml(data, problem);
}

QByteArray PropertyList::encode(const PlistValue& value, Format format) {
    // An empty result means failure; a successful encoding has at least a signature or an XML
    // header.
    if (!value.isValid())
        return {};
    return format == Format::Binary ? PlistCodec::writeBinary(value) : PlistCodec::writeXml(value);
}

std::optional<PlistValue> PropertyList::readFile(const QString& path, Format* format, QString* problem) {
    // Cleared so that an old error is not taken for this one: if reading fails and errno is still
    // 0, the size limit is reported as the cause.
    errno = 0;
    const auto data = SafeFile::read(path, maxFileBytes);
    if (!data) {
        if (problem)
            *problem = errno ? QString::fromLocal8Bit(std::strerror(errno)) : QStringLiteral("the file is too large");
        return std::nullopt;
    }
    return decode(*data, format, problem);
}

bool PropertyList::writeFile(const QString& path, const PlistValue& value, Format format, QString* problem,
                             mode_t newFileMode) {
    // Encoded before the disk is touched, so a value that cannot be written leaves an existing
    // file as it was.
    const QByteArray bytes = encode(value, format);
    if (bytes.isEmpty()) {
        if (problem)
            *problem = QStringLiteral("the value has no property-list form");
        return false;
    }
    return replaceFile(QFile::encodeName(path), bytes, problem, newFileMode);
}

// Writes a temporary file beside the target and renames it over the target, so another process
// opening the path finds the old content or the new, not a part. Failures up to and including the
// rename remove the temporary file.
bool PropertyList::replaceFile(const QByteArray& path, const QByteArray& bytes, QString* problem, mode_t newFileMode) {
    auto fail = [problem](const QString& why) {
        if (problem)
            *problem = why;
        return false;
    };
    auto errnoText = [](int err) { return QString::fromLocal8Bit(std::strerror(err)); };
    const qsizetype slash = path.lastIndexOf('/');
    // "a.plist" gives ".", "/a.plist" gives "/" and "/x/a.plist" gives "/x". A path that ends in a
    // slash leaves no name and is refused.
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    if (name.isEmpty())
        return fail(QStringLiteral("no file name"));

    struct stat old {};
    const bool replacing = ::stat(path.constData(), &old) == 0;
    // A missing target is the normal case of a new file; any other error stops before something is
    // created.
    if (!replacing && errno != ENOENT)
        return fail(errnoText(errno));
    if (replacing && !S_ISREG(old.st_mode))
        return fail(QStringLiteral("not a regular file"));

    // In the target's own folder because rename() does not work across file systems. mkostemp
    // replaces the X characters in place, so temp then holds the real name.
    QByteArray temp = folder + "/." + name + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(errnoText(errno));
    // The reason is built from errno before this is called, so close and unlink cannot change what
    // is reported.
    auto abandon = [&](const QString& why) {
        ::close(fd);
        ::unlink(temp.constData());
        return fail(why);
    };
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    // write() may take less than was offered or be interrupted by a signal, so the loop goes on
    // from where it stopped.
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return abandon(errnoText(errno));
        p += n;
        left -= n;
    }
    if (replacing) {
        // The owner first: a change of owner clears set-id bits that the
        // mode then puts back.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
            return abandon(QStringLiteral("its owner (%1:%2) cannot be kept: %3")
                               .arg(old.st_uid)
                               .arg(old.st_gid)
                               .arg(errnoText(errno)));
        // The mask drops the file type and keeps permission, set-id and sticky bits. mkostemp
        // creates the file for its owner alone, so without this step a replaced file would lose
        // access for others.
        if (::fchmod(fd, old.st_mode & 07777) != 0)
            return abandon(errnoText(errno));
    } else if (::fchmod(fd, newFileMode & 07777) != 0) {
        return abandon(errnoText(errno));
    }
    // Before the rename, so that after a power loss the new name does not stand for data that
    // never reached the disk.
    if (::fsync(fd) != 0)
        return abandon(errnoText(errno));
    if (::close(fd) != 0) {
        ::unlink(temp.constData());
        return fail(errnoText(errno));
    }
    if (::rename(temp.constData(), path.constData()) != 0) {
        // Saved because unlink may set errno itself.
        const int err = errno;
        ::unlink(temp.constData());
        return fail(errnoText(err));
    }
    // Flushes the folder so that the rename itself lasts. Failure is ignored, as the new file is
    // already in place by now.
    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

// ---------------------------------------------------------------------------
// QVariant forms

namespace {

// An invalid QVariant stands for "no such form". Containers leave such children out instead of
// failing, so an array can come back shorter and its later items move up.
QVariant variantOf(const PlistValue& v, int depth) {
    switch (v.type()) {
    case PlistValue::Type::Boolean:
        return QVariant(v.boolValue());
    case PlistValue::Type::Integer:
        return v.isBigUnsigned() ? QVariant(qulonglong(v.unsignedValue())) : QVariant(qlonglong(v.integerValue()));
    case PlistValue::Type::Real:
        return QVariant(v.realValue());
    case PlistValue::Type::Date: {
        // Rounds to the milliseconds that QDateTime keeps: 0.5 becomes 500 and, with the reference
        // date added, 978307200500.
        const double ms = std::round(v.dateSeconds() * 1000.0);
        // QDateTime spans far more than any real date; beyond it there is no form.
        constexpr double limit = 1e17;
        if (!std::isfinite(ms) || std::fabs(ms) > limit)
            return {};
        return QVariant(QDateTime::fromMSecsSinceEpoch(qint64(ms) + kReferenceDateUnixSeconds * 1000, Qt::UTC));
    }
    case PlistValue::Type::String:
        return QVariant(v.stringValue());
    case PlistValue::Type::Data:
        return QVariant(v.dataValue());
    case PlistValue::Type::Array: {
        if (depth >= PropertyList::maxDepth)
            return {};
        QVariantList list;
        list.reserve(v.count());
        for (const PlistValue& item : v.items()) {
            QVariant child = variantOf(item, depth + 1);
            if (child.isValid())
                list << std::move(child);
        }
        return QVariant(list);
    }
    case PlistValue::Type::Dictionary: {
        if (depth >= PropertyList::maxDepth)
            return {};
        // QVariantMap sorts by key, so the order of entries in the file is lost here.
        QVariantMap map;
        for (size_t i = 0; i < v.keys().size(); ++i) {
            QVariant child = variantOf(v.items()[i], depth + 1);
            if (child.isValid())
                map.insert(v.keys()[i], std::move(child));
        }
        return QVariant(map);
    }
    case PlistValue::Type::Uid:
        return QVariant::fromValue(PlistUid{v.uidValue()});
    case PlistValue::Type::Invalid:
        return {};
    }
    return {};
}

// Stricter than variantOf: one child of an unsupported type makes the whole conversion fail, so
// nothing is dropped from what gets written.
std::optional<PlistValue> valueOf(const QVariant& v, int depth) {
    switch (v.typeId()) {
    case QMetaType::Bool:
        return PlistValue::boolean(v.toBool());
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
        return PlistValue::integer(v.toLongLong());
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return PlistValue::unsignedInteger(v.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return PlistValue::real(v.toDouble());
    case QMetaType::QString:
        return PlistValue::string(v.toString());
    case QMetaType::QUuid:
        // There is no UUID type in PlistValue, so it becomes upper-case text and reads back as a
        // string.
        return PlistValue::string(v.toUuid().toString(QUuid::WithoutBraces).toUpper());
    case QMetaType::QByteArray:
        return PlistValue::data(v.toByteArray());
    case QMetaType::QDateTime: {
        const QDateTime dt = v.toDateTime();
        if (!dt.isValid())
            return std::nullopt;
        // Subtracted as whole milliseconds before dividing, which keeps the arithmetic exact up to
        // the last step.
        return PlistValue::date(double(dt.toMSecsSinceEpoch() - kReferenceDateUnixSeconds * 1000) / 1000.0);
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        if (depth >= PropertyList::maxDepth)
            return std::nullopt;
        PlistValue array = PlistValue::array();
        for (const QVariant& item : v.toList()) {
            auto child = valueOf(item, depth + 1);
            if (!child)
                return std::nullopt;
            array.append(std::move(*child));
        }
        return array;
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
        if (depth >= PropertyList::maxDepth)
            return std::nullopt;
        PlistValue dict = PlistValue::dictionary();
        // A hash is turned into a map too, which gives sorted output that does not vary between
        // runs. Map keys are unique, so appendEntry needs no settling afterwards.
        const QVariantMap map = v.toMap();
        for (auto it = map.begin(); it != map.end(); ++it) {
            auto child = valueOf(it.value(), depth + 1);
            if (!child)
                return std::nullopt;
            PlistCodec::appendEntry(dict, it.key(), std::move(*child));
        }
        return dict;
    }
    default:
        // PlistUid gets its type id at run time, so it cannot be a case label.
        if (v.metaType() == QMetaType::fromType<PlistUid>())
            return PlistValue::uid(v.value<PlistUid>().value);
        return std::nullopt;
    }
}

}  // namespace

QVariant PropertyList::toVariant(const PlistValue& value) { return variantOf(value, 0); }

std::optional<PlistValue> PropertyList::fromVariant(const QVariant& value) { return valueOf(value, 0); }

std::optional<QVariant> PropertyList::parse(const QByteArray& data) {
    const auto value = decode(data);
    if (!value)
        return std::nullopt;
    // The optional tells whether decoding worked. The QVariant in it can still be invalid, for
    // example when the root is a date beyond the limit in variantOf.
    return toVariant(*value);
}

QByteArray PropertyList::toBinary(const QVariant& value) {
    const auto v = fromVariant(value);
    // Empty both when the QVariant has no property-list form and when encoding fails; toXml does
    // the same.
    return v ? encode(*v, Format::Binary) : QByteArray();
}

QByteArray PropertyList::toXml(const QVariant& value) {
    const auto v = fromVariant(value);
    return v ? encode(*v, Format::Xml) : QByteArray();
}

}  // namespace platform
