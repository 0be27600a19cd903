/*
 * Feeds hand-made XML and binary documents to PropertyList::decode and checks which are read,
 * which are refused and what problem text comes with a refusal. Most tests walk a table of named
 * cases, so a failure names its input. Accepted values are then compared with an expected QVariant
 * or sent back through encode and decode, which makes reader and writer check each other. The
 * tests share no state and can run in any order.
 */
#include "platform/PropertyList.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringEncoder>

#include <cmath>

using platform::PlistValue;
using platform::PropertyList;
using tw::test::PlistObject;

namespace {

// The body goes in unchecked, so a case can leave tags open or hold bytes that XML forbids while
// the text around it stays correct.
QByteArray xmlDoc(const QByteArray& body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">" +
           body + "</plist>\n";
}

}  // namespace

// Each form is tried far past the limit, exactly at it and one level beyond, so an off-by-one in
// either reader shows.
TEST(PropertyListDepth, DeepNestingIsRefusedInBothFormsWithoutRecursion) {
    // The cases are computed from the reader's own constant and move with it.
    const int limit = PropertyList::maxDepth;
    struct Case {
        const char* name;
        QByteArray data;
        bool readable;
    };
    const Case cases[] = {
        // Deep enough to overflow any recursive reader's stack.
        {"XML arrays 100,000 deep", tw::test::nestedXmlPlist(100000), false},
        {"XML dictionaries 100,000 deep", tw::test::nestedXmlPlist(100000, "<dict><key>k</key>", "</dict>"), false},
        {"binary arrays 60,000 deep", tw::test::nestedBinaryPlist(60000), false},
        // The limit itself: the dictionary around the XML arrays is one level.
        {"XML at the limit", tw::test::nestedXmlPlist(limit - 1), true},
        {"XML one past the limit", tw::test::nestedXmlPlist(limit), false},
        {"binary at the limit", tw::test::nestedBinaryPlist(limit - 1), true},
        {"binary one past the limit", tw::test::nestedBinaryPlist(limit), false},
    };
    for (const Case& c : cases) {
        QString problem;
        const auto value = PropertyList::decode(c.data, nullptr, &problem);
        EXPECT_EQ(value.has_value(), c.readable) << c.name << ": " << problem.toStdString();
        // The wording matters here: it proves the document was refused for its depth and not
        // because the generated input was broken in some other way.
        if (!c.readable)
            EXPECT_TRUE(problem.contains(QStringLiteral("nested"))) << c.name << ": " << problem.toStdString();
    }
    // What can be read can be written, converted and compared without recursion trouble.
    const auto atLimit = PropertyList::decode(tw::test::nestedBinaryPlist(limit - 1));
    // Needed before the comparisons below: two empty optionals are equal, so a failed first decode
    // could otherwise make a failed round trip look right.
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(PropertyList::decode(PropertyList::encode(*atLimit, PropertyList::Format::Xml)), atLimit);
    EXPECT_EQ(PropertyList::decode(PropertyList::encode(*atLimit, PropertyList::Format::Binary)), atLimit);
    EXPECT_TRUE(PropertyList::toVariant(*atLimit).isValid());
    // A value built deeper than that has no form.
    QVariant deep = QVariantList{};
    // The empty list is already one level, so limit + 1 wraps give limit + 2 nested lists.
    for (int i = 0; i < limit + 1; ++i)
        deep = QVariantList{deep};
    EXPECT_FALSE(PropertyList::fromVariant(deep).has_value());
}

// A binary list is a table of objects that refer to each other by index, so it can describe loops
// and shared parts that XML can't. The reader has to notice both while it follows the references.
TEST(PropertyListBinary, CyclesSharedBlowUpsAndBrokenTablesAreRefused) {
    // Marker 0x10 is an integer of one byte, here with the value 1. The length is given because
    // the text is raw bytes, not a C string.
    const QByteArray one("\x10\x01", 2);
    // An object is either raw bytes with marker 0, or a marker byte with the table indexes it
    // refers to. In 0xA1 the high half means array and the low half a count of one. The last field
    // is a piece of the expected problem text.
    struct Case {
        const char* name;
        std::vector<PlistObject> objects;
        const char* problem;
    };
    // In the third case object 0 is a dictionary (0xD1) with key object 1, the one-letter string
    // "k", and value object 2, an array that refers back to object 0. In the fourth, key and value
    // are both object 1, an integer. The fifth refers to index 7 in a table of one.
    std::vector<Case> cases{
        {"an array holding itself", {{{}, 0xA1, {0}}}, "holds itself"},
        {"two arrays holding each other", {{{}, 0xA1, {1}}, {{}, 0xA1, {0}}}, "holds itself"},
        {"a dictionary whose value is its parent",
         {{{}, 0xD1, {1, 2}}, {"Qk", 0, {}}, {{}, 0xA1, {0}}},
         "holds itself"},
        {"a key that is no string", {{{}, 0xD1, {1, 1}}, {one, 0, {}}}, "key is not a string"},
        {"a reference past the table", {{{}, 0xA1, {7}}}, "outside the object table"},
        {"an ASCII string with a high byte", {{"\x51\xe9", 0, {}}}, "above 127"},
        {"a set", {{{}, 0xC1, {0}}}, "sets"},
        {"a null", {{QByteArray(1, '\0'), 0, {}}}, "null"},
    };
    // 48 levels of arrays that each hold the next one twice: 2^48 values.
    std::vector<PlistObject> bomb;
    // Array i holds array i + 1 twice, so each level doubles the values while the table grows by
    // one small object. There is no loop in it, so the check for self-reference can't stop it:
    // only a bound on the total number of values can.
    for (quint64 i = 0; i < 48; ++i)
        bomb.push_back({{}, 0xA2, {i + 1, i + 1}});
    // Object 48, which the last array refers to. Without it the case would be refused for a
    // reference outside the table.
    bomb.push_back({one, 0, {}});
    cases.push_back({"shared arrays that unfold to 2^48 values", bomb, "too many values"});
    for (const Case& c : cases) {
        QString problem;
        EXPECT_FALSE(PropertyList::decode(tw::test::binaryPlist(c.objects), nullptr, &problem)) << c.name;
        EXPECT_TRUE(problem.contains(QLatin1String(c.problem))) << c.name << ": " << problem.toStdString();
    }
    // Shared containers that stay small are fine (the writer in another
    // language may reuse one list for two keys).
    const auto shared = PropertyList::decode(tw::test::binaryPlist({{{}, 0xA2, {1, 1}}, {{}, 0xA1, {2}}, {one, 0, {}}}));
    // Object 0 holds object 1 twice, and object 1 holds the integer, so the value is [[1], [1]]. A
    // reader that refused each object it had met before, rather than those it is still inside,
    // would fail here.
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->count(), 2);

    // Every truncation and every single-byte change of a real file is either
    // read or refused; none crashes or hangs.
    const QByteArray good = PropertyList::toBinary(QVariantMap{
        {"list", QVariantList{1, 2.5, QStringLiteral("x"), QByteArray(20, 'd')}},
        {"text", QStringLiteral("Größe")},
        {"when", QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)},
    });
    // Shows that the untouched bytes are readable; otherwise the refusals in the next loop would
    // prove nothing.
    ASSERT_TRUE(PropertyList::decode(good));
    // The trailer that locates the object table is at the very end of a binary list, so each cut,
    // down to the empty file, damages it.
    for (qsizetype cut = 0; cut < good.size(); ++cut)
        EXPECT_FALSE(PropertyList::decode(good.left(cut))) << "cut at " << cut;
    // Starts after the eight header bytes that mark the data as a binary list, so the changes
    // reach the binary reader itself.
    for (qsizetype i = 8; i < good.size(); ++i)
        for (int v : {0x00, 0x0F, 0x7F, 0xFF}) {
            // A fresh copy each time keeps the damage to one byte. The result is ignored because a
            // changed byte may still give a valid list.
            QByteArray bent = good;
            bent[i] = char(v);
            (void)PropertyList::decode(bent);
        }
}

// One error anywhere must refuse the whole document: no partial value is returned, even where the
// part before the error was sound.
TEST(PropertyListXml, MalformedDocumentsAreRefusedWhole) {
    struct Case {
        const char* name;
        QByteArray body;
    };
    // The integers are the first ones outside the range: 2^64 and -2^63 - 1. The raw NUL case
    // passes its length of 20 (8 for the opening tag, 3 for the text, 9 for the closing tag),
    // since the literal would otherwise end at the NUL.
    const Case cases[] = {
        {"an integer that is text", "<dict><key>n</key><integer>not integer</integer></dict>"},
        {"an integer past 2^64", "<integer>18446744073709551616</integer>"},
        {"an integer below -2^63", "<integer>-9223372036854775809</integer>"},
        {"an empty integer", "<integer/>"},
        {"a real that is text", "<real>1.5x</real>"},
        {"a key inside an array", "<array><key>k</key><string>v</string></array>"},
        {"a key without a value", "<dict><key>a</key></dict>"},
        {"two keys in a row", "<dict><key>a</key><key>b</key><true/></dict>"},
        {"a value without a key", "<dict><string>x</string></dict>"},
        {"two root values", "<dict/><dict/>"},
        {"a raw NUL in a string", QByteArray("<string>a\0b</string>", 20)},
        {"a NUL character reference", "<string>a&#0;b</string>"},
        {"an unknown element", "<dict><key>a</key><foo/></dict>"},
        {"text outside a value", "<dict>loose<key>a</key><true/></dict>"},
        {"text inside true", "<true>yes</true>"},
        {"an element inside a string", "<string>a<b/>c</string>"},
        {"a date that does not exist", "<date>2023-02-30T00:00:00Z</date>"},
        {"a date without its zone", "<date>2023-02-03T00:00:00</date>"},
        {"data that is not base64", "<data>!!!!</data>"},
        {"an unclosed dictionary", "<dict><key>a</key><string>x</string>"},
        {"mismatched tags", "<dict></array>"},
        {"nothing at all", ""},
    };
    for (const Case& c : cases) {
        QString problem;
        EXPECT_FALSE(PropertyList::decode(xmlDoc(c.body), nullptr, &problem)) << c.name;
        // Unlike the binary cases, the wording is left open: some text must be there.
        EXPECT_FALSE(problem.isEmpty()) << c.name;
    }
}

TEST(PropertyListXml, LenientFormsThatWritersUseAreRead) {
    struct Case {
        const char* name;
        QByteArray data;
        QVariant expected;
    };
    const QByteArray plain = xmlDoc("<dict><key>k</key><string>é</string></dict>");
    // Only the encoding named in the XML declaration changes, so that it agrees with the UTF-16
    // bytes made from this text.
    const QString text = QString::fromUtf8(plain).replace("UTF-8", "UTF-16");
    // Created without the flag that writes a byte-order mark, so the reader must find the byte
    // order from the bytes: "<" is 3C 00 in one case and 00 3C in the other.
    QStringEncoder le(QStringEncoder::Utf16LE), be(QStringEncoder::Utf16BE);
    const QVariant map = QVariantMap{{"k", QStringLiteral("é")}};
    // The base64 case is split by white space: YWJj gives "abc" and ZA== gives "d". In the last
    // case an XML reader turns a literal carriage return and line feed into one line feed, but a
    // return written as &#13; must survive, so the text keeps both characters.
    const Case cases[] = {
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + plain, map},
        {"UTF-16 little-endian without a mark", le(text), map},
        {"UTF-16 big-endian without a mark", be(text), map},
        {"a bare root without <plist>", "<dict><key>k</key><string>é</string></dict>", map},
        {"spaces around an integer", xmlDoc("<integer> -42\n</integer>"), qint64(-42)},
        {"a hexadecimal integer", xmlDoc("<integer>0x1F</integer>"), qint64(31)},
        {"the largest unsigned integer", xmlDoc("<integer>18446744073709551615</integer>"),
         QVariant(qulonglong(~0ULL))},
        {"a real with an exponent", xmlDoc("<real>+1e3</real>"), 1000.0},
        {"a date with only a year", xmlDoc("<date>2001Z</date>"),
         QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC)},
        {"base64 over several lines", xmlDoc("<data>\n\tYWJj\n\tZA==\n</data>"), QByteArray("abcd")},
        {"a duplicate key: the last value", xmlDoc("<dict><key>k</key><true/><key>k</key><false/></dict>"),
         QVariantMap{{"k", false}}},
        {"a line break kept as written", xmlDoc("<string>a&#13;\nb</string>"), QStringLiteral("a\r\nb")},
    };
    for (const Case& c : cases) {
        QString problem;
        const auto value = PropertyList::decode(c.data, nullptr, &problem);
        ASSERT_TRUE(value) << c.name << ": " << problem.toStdString();
        // QVariant compares numbers by value across numeric types, so this checks the value read
        // and not its exact integer type.
        EXPECT_EQ(PropertyList::toVariant(*value), c.expected) << c.name;
    }
}

TEST(PropertyListXml, WritesWhatItCanReadBackAndRefusesWhatXmlCannotHold) {
    PlistValue dict = PlistValue::dictionary();
    // A bare carriage return would be read back as a line feed, and a bare & or < would break the
    // document, so equality below shows that the writer escapes all three.
    dict.insert("cr", PlistValue::string("a\r\nb & <c>"));
    // Dates are seconds from the start of 2001: 2000 years before it are 730485 days of 86400
    // seconds. This and the next date are the two ends of what four-digit years can express.
    dict.insert("first day", PlistValue::date(-63113904000.0));   // 0001-01-01
    dict.insert("last second", PlistValue::date(252423993599.0));  // 9999-12-31 23:59:59
    dict.insert("u64", PlistValue::unsignedInteger(~0ULL));
    dict.insert("min", PlistValue::integer(std::numeric_limits<qint64>::min()));
    // A NaN is not equal to itself as a double, so the comparison below also needs PlistValue to
    // count two NaNs as equal.
    dict.insert("nan", PlistValue::real(std::nan("")));
    dict.insert("empty", PlistValue::array());
    const auto back = PropertyList::decode(PropertyList::encode(dict, PropertyList::Format::Xml));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, dict);
    // Checked on its own so that a lost key order is reported as such.
    EXPECT_EQ(back->keys(), dict.keys()) << "key order is kept";

    // What XML can't carry gives empty bytes, not a document that would fail on reading: a NUL, a
    // control character, the second after 9999-12-31 23:59:59, the second before year 1, an
    // infinite date and a value with no type.
    for (const PlistValue& v : {PlistValue::string(QString::fromUtf16(u"a\0b", 3)), PlistValue::string("\x01"),
                                PlistValue::date(252423993600.0), PlistValue::date(-63113904001.0),
                                PlistValue::date(INFINITY), PlistValue()})
        EXPECT_TRUE(PropertyList::encode(v, PropertyList::Format::Xml).isEmpty());
    // The binary form holds all of them but the invalid value.
    EXPECT_TRUE(PropertyList::encode(PlistValue(), PropertyList::Format::Binary).isEmpty());
    const PlistValue nul = PlistValue::string(QString::fromUtf16(u"a\0b", 3));
    // A binary string is stored with its length, so a NUL inside it is an ordinary character. If
    // either step failed, the empty optional would not equal nul.
    EXPECT_EQ(PropertyList::decode(PropertyList::encode(nul, PropertyList::Format::Binary)), nul);
}
