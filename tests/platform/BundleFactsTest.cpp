/*
 * Checks how facts are read from application bundles that each test builds in a temporary tree:
 * the Info.plist, the localized strings laid over it, and the icon. Two helpers make PNG and .icns
 * bytes in memory, so the colour of a decoded pixel tells which image was picked. One test feeds
 * in FIFOs, a device and paths that climb out of their folder, where reading must come back with
 * nothing instead of blocking. The last two call the strings parser and the choice of localization
 * directly, with no files at all.
 */
#include "platform/BundleFacts.h"
#include "platform/PropertyList.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QStringEncoder>
#include <QtEndian>

using platform::BundleFacts;
using platform::PropertyList;

namespace {

QByteArray png(int edge, QColor colour) {
    QImage image(edge, edge, QImage::Format_ARGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// An .icns file with PNG images of 32 (red), 128 (green) and 512 (blue) px.
QByteArray icns() {
    QByteArray body;
    auto entry = [&](const char* type, const QByteArray& data) {
        // Each entry is a four-byte type, a big-endian length and the data. The length counts its
        // own 8 header bytes, so 100 bytes of data are written as 108.
        body += QByteArray(type, 4);
        quint32 length = qToBigEndian<quint32>(quint32(data.size() + 8));
        // The size is passed explicitly because the length holds zero bytes, at which a plain C
        // string would end.
        body += QByteArray(reinterpret_cast<const char*>(&length), 4);
        body += data;
    };
    entry("ic11", png(32, Qt::red));
    entry("ic07", png(128, Qt::green));
    entry("ic09", png(512, Qt::blue));
    // The total counts the file's 8-byte header as well as the entries.
    quint32 total = qToBigEndian<quint32>(quint32(body.size() + 8));
    return QByteArray("icns") + QByteArray(reinterpret_cast<const char*>(&total), 4) + body;
}

QByteArray utf16WithMark(const QString& text) {
    QStringEncoder encoder(QStringConverter::Utf16LE);
    // The encoder writes no byte-order mark unless asked to, so FF FE is put in front by hand.
    return QByteArray("\xFF\xFE", 2) + QByteArray(encoder(text));
}

}  // namespace

TEST(BundleFacts, ReadsXmlAndBinaryInfoPlistsAndTheirLocalizations) {
    tw::test::FixtureTree tree;
    // One map is written as XML for one bundle and as binary for the other, so the loop below can
    // expect the same answers from both.
    const QVariantMap info{{"CFBundleIdentifier", "com.example.Editor"},
                           {"CFBundleName", "Editor"},
                           {"CFBundleShortVersionString", "2.1"},
                           {"CFBundleDevelopmentRegion", "en"},
                           {"CFBundleExecutable", "Editor"}};
    tree.file("Xml Editor.app/Contents/Info.plist", PropertyList::toXml(info));
    tree.file("Bin Editor.app/Contents/Info.plist", PropertyList::toBinary(info));
    // Old-style text in UTF-16 with a byte-order mark, comments and escapes.
    tree.file("Bin Editor.app/Contents/Resources/de.lproj/InfoPlist.strings",
              utf16WithMark(QStringLiteral("/* Name */\nCFBundleName = \"Bearbeiter \\\"Ä\\\"\";\n"
                                           "// version\n\"CFBundleShortVersionString\" = \"2.1 \\U00e4\";\n")));
    tree.file("Bin Editor.app/Contents/Resources/en.lproj/InfoPlist.strings", "\"CFBundleName\" = \"Editor EN\";");

    for (const char* name : {"Xml Editor.app", "Bin Editor.app"}) {
        const auto facts = BundleFacts::read(tree.path(name), {QStringLiteral("fr-FR")});
        ASSERT_TRUE(facts) << name;
        EXPECT_TRUE(facts->hasInfoPlist());
        EXPECT_EQ(facts->bundleIdentifier(), QStringLiteral("com.example.Editor"));
        // The tree holds no Contents/MacOS/Editor: the path is put together from
        // CFBundleExecutable and does not depend on the file being there.
        EXPECT_EQ(facts->executablePath(), QFile::encodeName(tree.path(name)) + "/Contents/MacOS/Editor");
    }
    // French is not there: the development region's strings apply.
    const auto english = BundleFacts::read(tree.path("Bin Editor.app"), {QStringLiteral("fr-FR")});
    EXPECT_EQ(english->localization(), QStringLiteral("en"));
    // object() looks in the chosen strings file before Info.plist, while infoString() gives the
    // value of Info.plist itself. The two differ here on purpose: "Editor EN" against "Editor".
    EXPECT_EQ(english->object("CFBundleName").toString(), QStringLiteral("Editor EN"));
    EXPECT_EQ(english->infoString("CFBundleName"), QStringLiteral("Editor"));

    // de-CH has no folder of its own and falls back to de. That still beats the exact match for
    // en, since the order of the preferences counts first.
    const auto german = BundleFacts::read(tree.path("Bin Editor.app"), {QStringLiteral("de-CH"), QStringLiteral("en")});
    EXPECT_EQ(german->localization(), QStringLiteral("de"));
    EXPECT_EQ(german->object("CFBundleName").toString(), QStringLiteral("Bearbeiter \"Ä\""));
    EXPECT_EQ(german->object("CFBundleShortVersionString").toString(), QStringLiteral("2.1 ä"));
    // The German strings do not have this key, so the lookup goes on to Info.plist.
    EXPECT_EQ(german->object("CFBundleIdentifier").toString(), QStringLiteral("com.example.Editor"));
}

TEST(BundleFacts, HostileBundlesNeverHangAndNameNothingOutside) {
    tw::test::FixtureTree tree;
    // A FIFO named Info.plist (nobody writes it: a blocking open would hang),
    // a FIFO named like the strings file and like the icon.
    tree.folder("Fifo.app/Contents/Resources/en.lproj");
    tree.fifo("Fifo.app/Contents/Info.plist");
    tree.fifo("Fifo.app/Contents/Resources/en.lproj/InfoPlist.strings");
    tree.file("Outside.icns", icns());
    const QVariantMap hostile{{"CFBundleIdentifier", "a/b"},
                              {"CFBundleExecutable", "../../bin/sh"},
                              {"CFBundleIconFile", "../../Outside.icns"}};
    tree.file("Hostile.app/Contents/Info.plist", PropertyList::toXml(hostile));
    tree.file("plain.app", "not a folder");
    tree.folder("Device.app/Contents");
    // /dev/zero never comes to an end, so reading this link as an ordinary file would not finish.
    tree.symlink("Device.app/Contents/Info.plist", QStringLiteral("/dev/zero"));
    tree.symlink("Link.app", tree.path("Hostile.app"));

    QElapsedTimer timer;
    timer.start();
    const auto fifo = BundleFacts::read(tree.path("Fifo.app"), {QStringLiteral("en")});
    // A folder that opens gives a result even when its Info.plist is unusable. Callers tell the
    // two cases apart with hasInfoPlist().
    ASSERT_TRUE(fifo);  // the folder opens; nothing inside is read
    EXPECT_FALSE(fifo->hasInfoPlist());
    EXPECT_TRUE(fifo->localizedInfoDictionary().isEmpty());
    // The limit is wide enough for a slow machine and catches a read that waits on a FIFO before
    // it gives up.
    EXPECT_LT(timer.elapsed(), 20000);

    const auto bad = BundleFacts::read(tree.path("Hostile.app"));
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->bundleIdentifier(), QStringLiteral("a/b"));  // reported as written; users check it
    // Names that climb with "../" give no path at all, not a shortened or cleaned one.
    EXPECT_FALSE(bad->executablePath());
    EXPECT_FALSE(bad->iconFilePath());

    EXPECT_FALSE(BundleFacts::read(tree.path("Device.app"))->hasInfoPlist());  // a device is never opened
    // A regular file and a missing path give no result, unlike the folder with a bad Info.plist
    // above.
    EXPECT_FALSE(BundleFacts::read(tree.path("plain.app")));
    EXPECT_FALSE(BundleFacts::read(tree.path("missing.app")));
    EXPECT_TRUE(BundleFacts::read(tree.path("Link.app")));  // a final link is followed, as the platform does
}

TEST(BundleFacts, FindsAndDecodesTheIconFile) {
    tw::test::FixtureTree tree;
    // The name has no extension, and the lookup must still find AppIcon.icns in Resources.
    tree.file("Mac.app/Contents/Info.plist", PropertyList::toXml(QVariantMap{{"CFBundleIconFile", "AppIcon"}}));
    tree.file("Mac.app/Contents/Resources/AppIcon.icns", icns());
    // A flat (mobile) bundle names its icons through CFBundleIcons.
    tree.file("Phone.app/Info.plist",
              PropertyList::toBinary(QVariantMap{
                  {"CFBundleIcons",
                   QVariantMap{{"CFBundlePrimaryIcon", QVariantMap{{"CFBundleIconFiles", QVariantList{"Icon60x60"}}}}}}}));
    // CFBundleIconFiles says only "Icon60x60"; the file adds the @2x scale and the extension, and
    // has 60 * 2 = 120 pixels a side.
    tree.file("Phone.app/Icon60x60@2x.png", png(120, Qt::yellow));
    tree.file("Fifo.app/Contents/Info.plist", PropertyList::toXml(QVariantMap{{"CFBundleIconFile", "AppIcon.icns"}}));
    tree.fifo("Fifo.app/Contents/Resources/AppIcon.icns");

    const auto mac = BundleFacts::read(tree.path("Mac.app"));
    ASSERT_TRUE(mac->iconFilePath());
    EXPECT_TRUE(mac->iconFilePath()->endsWith("/Contents/Resources/AppIcon.icns"));
    // Of 32, 128 and 512 px the smallest at least as large as asked is taken.
    const QImage icon = BundleFacts::decodeIcon(*mac->iconFilePath(), 100);
    ASSERT_FALSE(icon.isNull());
    // 32 is too small for 100 and 128 is the next one up, so the pixel is green. The image is then
    // scaled to the 100 asked for.
    EXPECT_EQ(icon.pixelColor(50, 50), QColor(Qt::green));
    EXPECT_EQ(icon.width(), 100);
    // Larger than every image: the largest, scaled down to fit.
    EXPECT_EQ(BundleFacts::decodeIcon(*mac->iconFilePath(), 400).pixelColor(5, 5), QColor(Qt::blue));

    const auto phone = BundleFacts::read(tree.path("Phone.app"));
    ASSERT_TRUE(phone->iconFilePath());
    // A plain PNG goes through the same call as an .icns file, and 120 pixels come down to 64.
    EXPECT_EQ(BundleFacts::decodeIcon(*phone->iconFilePath(), 64).width(), 64);

    EXPECT_FALSE(BundleFacts::read(tree.path("Fifo.app"))->iconFilePath());
    // The path is passed directly, past the lookup that has just refused it, so the decoder has to
    // turn the FIFO away itself.
    EXPECT_TRUE(BundleFacts::decodeIcon(QFile::encodeName(tree.path("Fifo.app/Contents/Resources/AppIcon.icns")), 64)
                    .isNull());
    // The right first four bytes with no image after them give a null image.
    EXPECT_TRUE(BundleFacts::decodeIcon(QFile::encodeName(tree.file("junk.icns", "icns\0\0\0\x08")), 64).isNull());
}

// Covers text with and without braces, a UTF-8 mark, escapes and property lists. The octal escape
// \101 is 65, the letter A, and an unknown escape such as \x gives the letter itself. A key
// without a value stands for itself.
TEST(BundleFacts, ParsesStringsFiles) {
    struct Case {
        QByteArray data;
        // No value means the text is malformed, as with an open quote, a missing semicolon or
        // brace, or a list where a dictionary belongs. An empty map is a valid file without
        // entries, such as one that holds only a comment.
        std::optional<QVariantMap> expected;
    } cases[] = {
        {"a = b; \"c d\" = \"e\\nf\";", QVariantMap{{"a", "b"}, {"c d", "e\nf"}}},
        {"{ \"a\" = \"1\"; }", QVariantMap{{"a", "1"}}},
        {"\xEF\xBB\xBF\"n\" = \"caf\xC3\xA9\";", QVariantMap{{"n", QStringLiteral("café")}}},
        {"key;", QVariantMap{{"key", "key"}}},
        {"/* only a comment */", QVariantMap{}},
        {"\"\\101\\x\" = \"\\u00e9\";", QVariantMap{{"Ax", QStringLiteral("é")}}},
        {"\"a\" = \"unterminated;", std::nullopt},
        {"\"a\" = \"b\"", std::nullopt},
        {"{ \"a\" = \"b\";", std::nullopt},
        {PropertyList::toBinary(QVariantMap{{"k", "v"}}), QVariantMap{{"k", "v"}}},
        {PropertyList::toXml(QVariantList{1}), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BundleFacts::parseStrings(c.data), c.expected) << c.data.toStdString();
}

TEST(BundleFacts, ChoosesTheLocalizationAsTheBundleWould) {
    // The names mix old and new spellings. The answer has to be the bundle's own spelling, so
    // asking for pt-BR returns pt_BR.
    const QStringList available{"Base", "English", "de", "pt_BR", "zh-Hans"};
    struct Case {
        QStringList preferred;
        QString region;
        QString expected;
    } cases[] = {
        {{"de-AT"}, "en", "de"},
        {{"pt-BR", "de"}, "en", "pt_BR"},
        {{"zh-Hans-CN"}, "en", "zh-Hans"},
        {{"fr"}, "de", "de"},      // the development region
        {{"fr"}, "", "English"},   // then English, under its old name too
        {{"fr"}, "it", "English"},
    };
    // Matching drops trailing parts of a preference, as in zh-Hans-CN to zh-Hans. With no match
    // the development region is tried, and then English: "it" is not available, so that row ends
    // at "English".
    for (const Case& c : cases)
        EXPECT_EQ(BundleFacts::chooseLocalization(available, c.preferred, c.region), c.expected)
            << c.preferred.join(',').toStdString();
    // Base is taken when no language fits.
    EXPECT_EQ(BundleFacts::chooseLocalization({"Base"}, {"fr"}, ""), QStringLiteral("Base"));
    // With neither a match nor a fallback the answer is empty; the one language there, ja, is not
    // taken just because it exists.
    EXPECT_TRUE(BundleFacts::chooseLocalization({"ja"}, {"fr"}, "").isEmpty());
}
