// Property lists written by python3's plistlib, the reference reader and
// writer these tests trust: every value reads as plistlib wrote it, and a
// rewrite that changes one key leaves every other key exactly as it was.
#include "platform/PlistDefaults.h"
#include "platform/PropertyList.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

using platform::PlistDefaults;
using platform::PlistValue;
using platform::PropertyList;
using tw::test::FixtureTree;

namespace {

// gen <dir>: writes the fixtures. check (<original> <rewritten> <key>
// <value>)...: compares each two files key by key through plistlib's own
// encoding, so a change of type, precision or content shows; <key> must hold
// the integer <value> in the rewrite (an empty key changes nothing).
const char* kOracle = R"PY(
import codecs, datetime, plistlib, sys

def values(binary):
    v = {
        'ascii': 'plain text',
        'unicode': 'Gr\u00f6\u00dfe \uc790\ubc31 \U0001F600',
        'empty': '',
        'zero': 0, 'small': 200, 'int16': 40000, 'int32': 3000000000,
        'negative': -1, 'min64': -2**63, 'max64': 2**63 - 1,
        'u63': 2**63, 'u64max': 2**64 - 1,
        'real': 0.1, 'tiny': -2.5e-300, 'inf': float('inf'),
        'yes': True, 'no': False,
        'data': bytes(range(256)),
        'distant_past': datetime.datetime(1, 1, 1),
        'distant_future': datetime.datetime(4001, 1, 1),
        'before_1932': datetime.datetime(1900, 6, 15, 8, 30),
        'after_2069': datetime.datetime(2100, 1, 1, 0, 0, 1),
        'list': [1, 'two', [3.5, {'four': b'4'}]],
        'dict': {'z': 1, 'a': {'nested': [True]}},
    }
    if binary:
        v['nul_string'] = 'a\x00b'
        v['nul_unicode'] = '\u00e9\x00\u00e9'
        v['nul\x00key'] = 'value'
        v['before_2001_fraction'] = datetime.datetime(1969, 7, 20, 20, 17, 40, 500000)
        v['recent_fraction'] = datetime.datetime(2024, 2, 29, 23, 59, 59, 250000)
        v['uid'] = plistlib.UID(7)
    return v

def archive(uid):
    # The shape of a keyed archive: UIDs at the top, in arrays, in dictionaries.
    return {
        '$version': 100000, '$archiver': 'NSKeyedArchiver',
        '$top': {'root': uid(1)},
        '$objects': ['$null',
                     {'$class': uid(3), 'NS.keys': [uid(2)], 'NS.objects': [uid(0)], 'far': uid(70000)},
                     'Gr\u00f6\u00dfe',
                     {'$classname': 'NSDictionary', '$classes': ['NSDictionary', 'NSObject']}],
    }

def gen(folder):
    def put(name, data):
        with open(folder + '/' + name, 'wb') as f:
            f.write(data)
    put('archive.plist', plistlib.dumps(archive(plistlib.UID), fmt=plistlib.FMT_BINARY))
    # plistlib writes no UID in XML: the form keyed archives use there.
    put('archive_xml.plist', plistlib.dumps(archive(lambda n: {'CF$UID': n}), fmt=plistlib.FMT_XML))
    put('binary.plist', plistlib.dumps(values(True), fmt=plistlib.FMT_BINARY, sort_keys=False))
    xml = plistlib.dumps(values(False), fmt=plistlib.FMT_XML, sort_keys=False)
    put('xml.plist', xml)
    put('xml_bom.plist', codecs.BOM_UTF8 + xml)
    text = xml.decode('utf-8').replace('encoding="UTF-8"', 'encoding="UTF-16"')
    put('xml_utf16le.plist', codecs.BOM_UTF16_LE + text.encode('utf-16-le'))
    put('xml_utf16be.plist', codecs.BOM_UTF16_BE + text.encode('utf-16-be'))

def canon(v):
    return plistlib.dumps({'v': v}, fmt=plistlib.FMT_BINARY)

def check(*cases):
    bad = []
    for original, rewritten, key, value in zip(*[iter(cases)] * 4):
        with open(original, 'rb') as f:
            a = plistlib.load(f)
        with open(rewritten, 'rb') as f:
            b = plistlib.load(f)
        if key and (b.get(key) != int(value) or type(b.get(key)) is not int):
            bad.append('%s: changed key %r holds %r' % (rewritten, key, b.get(key)))
        for k, v in a.items():
            if k == key:
                continue
            if k not in b:
                bad.append('%s: %r is gone' % (rewritten, k))
            elif canon(v) != canon(b[k]):
                bad.append('%s: %r was %r, is %r' % (rewritten, k, v, b[k]))
        for k in b:
            if k not in a and k != key:
                bad.append('%s: %r appeared' % (rewritten, k))
    print('\n'.join(bad))
    sys.exit(1 if bad else 0)

def uids(v):
    if isinstance(v, dict):
        if len(v) == 1 and type(v.get('CF$UID')) is int and v['CF$UID'] >= 0:
            return plistlib.UID(v['CF$UID'])
        return {k: uids(x) for k, x in v.items()}
    if isinstance(v, list):
        return [uids(x) for x in v]
    return v

def load_uids(path):
    # An XML file holds its UIDs in their XML form; a binary one must hold real UIDs.
    with open(path, 'rb') as f:
        data = f.read()
    v = plistlib.loads(data)
    return v if data.startswith(b'bplist') else uids(v)

def same(*pairs):
    bad = []
    for original, rewritten in zip(pairs[::2], pairs[1::2]):
        a, b = load_uids(original), load_uids(rewritten)
        if canon(a) != canon(b):
            bad.append('%s: was %r, is %r' % (rewritten, a, b))
    print('\n'.join(bad))
    sys.exit(1 if bad else 0)

if sys.argv[1] == 'gen':
    gen(sys.argv[2])
elif sys.argv[1] == 'same':
    same(*sys.argv[2:])
else:
    check(*sys.argv[2:])
)PY";

// Google Test builds a new instance for each TEST_F, so each test has its own tree, script and
// freshly generated fixtures, and a rewrite made by one test can't reach another.
class PlistlibOracle : public ::testing::Test {
protected:
    void SetUp() override {
        // The result is empty where python3 is not on the PATH. A skip in SetUp also keeps the
        // test body from running, so the bodies can rely on python_ being set.
        python_ = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python_.isEmpty())
            GTEST_SKIP() << "python3 is not installed: the plistlib fixtures cannot be made";
        // Must come before the first run(), which puts script_ in front of the arguments it is
        // given.
        script_ = tree_.file(QStringLiteral("oracle.py"), kOracle);
        // gen opens its files without creating their folder, so the folder is made as the argument
        // is built. A failure here is fatal and the test body does not start on missing fixtures.
        ASSERT_TRUE(run({QStringLiteral("gen"), tree_.folder(QStringLiteral("fixtures"))}).isEmpty());
    }

    // Runs the oracle; empty on success, else what it printed.
    QString run(const QStringList& arguments) {
        // The exit code decides the answer, not the text: check and same print an empty line on
        // success and exit 0, which becomes an empty string. With differences they print one line
        // for each and exit 1, and those lines are returned. A python3 that can't be started also
        // makes waitForFinished return false and so reports "did not finish".
        QProcess p;
        p.start(python_, QStringList{script_} + arguments);
        if (!p.waitForFinished(60000))
            return QStringLiteral("python3 did not finish");
        // Standard error is joined in because a Python traceback goes there. A failing run that
        // printed nothing still returns "failed", since callers take an empty string as success.
        const QString out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError()).trimmed();
        return p.exitCode() == 0 ? QString() : (out.isEmpty() ? QStringLiteral("failed") : out);
    }
    QString fixture(const QString& name) const { return tree_.path(QStringLiteral("fixtures/") + name); }
    // A fixture that can't be opened gives empty bytes, which then show up as a failed decode in
    // the caller.
    QByteArray bytes(const QString& name) const {
        QFile f(fixture(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Holds all that a test writes: the script, the generated fixtures, the copies under Prefs and
    // the encoded files under again.
    FixtureTree tree_;
    QString python_, script_;
};

// The five files gen makes from values(), so one set of expectations fits them all. The tests take
// the expected format from the name: a binary file added here must have a name that starts with
// "binary". The archives hold other keys and have their own test.
const QStringList kFiles{"binary.plist", "xml.plist", "xml_bom.plist", "xml_utf16le.plist", "xml_utf16be.plist"};

// Pinned to UTC so that the expected instants do not shift with the time zone of the machine.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

}  // namespace

// Reads each fixture without being told its form and compares the values with the literals in
// values(). Checks go through the QVariant map where the value is enough, and through the
// PlistValue itself where the map would lose something, such as key order.
TEST_F(PlistlibOracle, EveryFormReadsWhatPlistlibWrote) {
    for (const QString& name : kFiles) {
        SCOPED_TRACE(name.toStdString());
        PropertyList::Format format{};
        QString problem;
        const auto value = PropertyList::decode(bytes(name), &format, &problem);
        ASSERT_TRUE(value) << problem.toStdString();
        // Both UTF-16 files and the one with a byte-order mark count as Xml: the format tells
        // binary from XML, not one text encoding from another.
        EXPECT_EQ(format, name.startsWith("binary") ? PropertyList::Format::Binary : PropertyList::Format::Xml);
        const QVariantMap m = PropertyList::toVariant(*value).toMap();
        EXPECT_EQ(m.value("unicode").toString(), QStringLiteral("Größe 자백 😀"));
        // The type is checked apart from the value because a signed -1 also converts to 2^64-1
        // through toULongLong, so the next line alone would let a wrongly signed integer pass.
        EXPECT_EQ(m.value("u64max").typeId(), QMetaType::ULongLong);
        EXPECT_EQ(m.value("u64max").toULongLong(), ~0ULL);
        // 2^63 is the first integer past the signed 64-bit range, and min64 is the last one at its
        // lower end.
        EXPECT_EQ(m.value("u63").toULongLong(), 1ULL << 63);
        EXPECT_EQ(m.value("min64").toLongLong(), std::numeric_limits<qint64>::min());
        // 3000000000 is above 2147483647, so a reader that went through a signed 32-bit integer
        // would fail here.
        EXPECT_EQ(m.value("int32").toLongLong(), 3000000000LL);
        EXPECT_EQ(m.value("negative").toLongLong(), -1);
        // Exact equality is meant: both sides are the double nearest to 0.1, and a detour through
        // float would change it.
        EXPECT_EQ(m.value("real").toDouble(), 0.1);
        EXPECT_EQ(m.value("data").toByteArray().size(), 256);
        EXPECT_EQ(m.value("distant_past").toDateTime(), utc(1, 1, 1, 0, 0, 0));
        EXPECT_EQ(m.value("distant_future").toDateTime(), utc(4001, 1, 1, 0, 0, 0));
        EXPECT_EQ(m.value("before_1932").toDateTime(), utc(1900, 6, 15, 8, 30, 0));
        EXPECT_EQ(m.value("after_2069").toDateTime(), utc(2100, 1, 1, 0, 0, 1));
        // Walks [1, 'two', [3.5, {'four': b'4'}]]: index 2 is the inner list, its index 1 the
        // dictionary, whose data holds the single byte "4".
        EXPECT_EQ(m.value("list").toList().value(2).toList().value(1).toMap().value("four").toByteArray(), "4");
        // Asked of the PlistValue because a QVariantMap sorts its keys. gen writes with
        // sort_keys=False; in sorted order "after_2069" would come before "ascii", so a reader
        // that sorts is caught.
        EXPECT_EQ(value->keys().front(), QStringLiteral("ascii")) << "the file's key order is kept";
        // The keys checked below are added by values() for the binary file alone.
        if (format != PropertyList::Format::Binary)
            continue;
        // The length is passed because fromUtf16 would otherwise stop at the NUL and the expected
        // string would be just "a".
        EXPECT_EQ(m.value("nul_string").toString(), QString::fromUtf16(u"a\0b", 3));
        EXPECT_EQ(m.value("nul_unicode").toString(), QString::fromUtf16(u"é\0é", 3));
        EXPECT_EQ(m.value(QString::fromUtf16(u"nul\0key", 7)).toString(), QStringLiteral("value"));
        // Binary dates count seconds from the start of 2001, so this one is negative with a
        // fraction. Cutting or rounding it the wrong way would miss the 500 ms.
        EXPECT_EQ(m.value("before_2001_fraction").toDateTime(), utc(1969, 7, 20, 20, 17, 40, 500));
        EXPECT_EQ(m.value("recent_fraction").toDateTime(), utc(2024, 2, 29, 23, 59, 59, 250));
        // Fatal, because the next line dereferences what find returns. The UID is then checked
        // both as a PlistValue type and as the PlistUid that the QVariant carries.
        ASSERT_TRUE(value->find("uid"));
        EXPECT_EQ(value->find("uid")->type(), PlistValue::Type::Uid);
        EXPECT_EQ(m.value("uid").value<platform::PlistUid>(), platform::PlistUid{7});
    }
}

// Each of the five files is rewritten in two ways, once through PlistDefaults with one key changed
// and once by plain decode and encode. That makes ten cases for a single python3 start.
TEST_F(PlistlibOracle, ARewriteChangesOnlyItsKey) {
    // Cases of (original, rewrite, changed key, its value), judged by one run
    // of the oracle.
    QStringList cases;
    for (const QString& name : kFiles) {
        SCOPED_TRACE(name.toStdString());
        // Through the defaults store, as the apps rewrite a domain.
        const QString prefs = tree_.path(QStringLiteral("Prefs/") + name);
        // QFile::copy creates no folders and does not replace an existing file, so the folder
        // comes first and each fixture name is copied once.
        QDir().mkpath(tree_.path(QStringLiteral("Prefs")));
        ASSERT_TRUE(QFile::copy(fixture(name), prefs));
        {
            auto d = PlistDefaults::open(QStringLiteral("fidelity"), prefs);
            ASSERT_TRUE(d->fileReadable());
            // gen wrote 200, so 201 proves that the change reached the file. check also wants a
            // plain int: a real 201.0 in its place would be reported.
            d->set(QStringLiteral("small"), 201);
            // The oracle reads the file from disk, so the change must be written out before the
            // case is judged.
            ASSERT_TRUE(d->synchronize());
        }
        cases << fixture(name) << prefs << QStringLiteral("small") << QStringLiteral("201");

        // Decoded and encoded again in the file's own form, unchanged.
        PropertyList::Format format{};
        // The detected format is passed on to encode below, so a binary file is rewritten as
        // binary and an XML file as XML.
        const auto value = PropertyList::decode(bytes(name), &format);
        ASSERT_TRUE(value);
        const QString again = tree_.file(QStringLiteral("again/") + name, PropertyList::encode(*value, format));
        // check takes its arguments in groups of four and silently drops an incomplete last group,
        // so each case must append exactly four strings. Where no key changes, the fourth is not
        // looked at and only fills the group.
        cases << fixture(name) << again << QString() << QStringLiteral("0");
    }
    // Compared as std::string so that a failure prints the oracle's lines as readable text.
    EXPECT_EQ(run(QStringList{QStringLiteral("check")} + cases).toStdString(), "");
}

// Follows UIDs through decode, both encoders and the QVariant conversion. The oracle turns the
// CF$UID dictionaries of an XML file into UIDs but takes a binary file as it is, so a binary
// rewrite that holds such dictionaries instead of real UIDs counts as a difference.
TEST_F(PlistlibOracle, KeyedArchiveUidsSurviveEveryRewrite) {
    // Pairs of (original, rewrite), judged by one run of the oracle.
    QStringList pairs;
    // The first file holds real UIDs, the second CF$UID dictionaries. The same checks run on both,
    // so decode must give the Uid type for either.
    for (const QString& name : {QStringLiteral("archive.plist"), QStringLiteral("archive_xml.plist")}) {
        SCOPED_TRACE(name.toStdString());
        PropertyList::Format format{};
        const auto value = PropertyList::decode(bytes(name), &format);
        ASSERT_TRUE(value);
        const PlistValue* top = value->find(QStringLiteral("$top"));
        ASSERT_TRUE(top);
        const PlistValue* root = top->find(QStringLiteral("root"));
        ASSERT_TRUE(root);
        EXPECT_EQ(root->type(), PlistValue::Type::Uid);
        // gen puts uid(1) at $top/root.
        EXPECT_EQ(root->uidValue(), 1u);

        // Encoded again in either form.
        for (const auto f : {PropertyList::Format::Binary, PropertyList::Format::Xml}) {
            // The format's number is part of the name so that the second encoding does not
            // overwrite the first. Each archive is thus also written in the form it did not come
            // in.
            const QString again = tree_.file(QStringLiteral("again/%1-%2").arg(int(f)).arg(name),
                                             PropertyList::encode(*value, f));
            pairs << fixture(name) << again;
        }

        // Through the defaults, whose values are QVariants: read and stored back.
        const QString prefs = tree_.path(QStringLiteral("Prefs/") + name);
        QDir().mkpath(tree_.path(QStringLiteral("Prefs")));
        ASSERT_TRUE(QFile::copy(fixture(name), prefs));
        {
            // Each top-level key is stored back with its own value, so the UIDs nested in the
            // lists and maps of $top and $objects pass through QVariant in both directions. One of
            // them, 70000, does not fit in 16 bits.
            auto d = PlistDefaults::open(QStringLiteral("archive"), prefs);
            for (const QString& key : d->storedKeys())
                d->set(key, d->storedObject(key));
            ASSERT_TRUE(d->synchronize());
        }
        pairs << fixture(name) << prefs;
    }
    // Six pairs in one run, three for each archive. plistlib sorts keys when same encodes both
    // sides for comparison, so a changed key order is not reported here.
    EXPECT_EQ(run(QStringList{QStringLiteral("same")} + pairs), QString());
}
