// Where the system saves screenshots, what counts as a screenshot, what a
// walk lists, which folders a scan walks, and the location change on a
// fixture home.
#include "features/screenshots/ScreenshotFolder.h"
#include "platform/CurrentDesktop.h"
#include "platform/Defaults.h"
#include "platform/PlistDefaults.h"
#include "platform/PropertyList.h"
#include "platform/SafeFile.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QUrl>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace {

using namespace screenshots;
using tw::test::FixtureTree;

// The path lies below the fixture's root, so a test that passes t.root() as the home makes the
// code under test read this file and not the one of the user running the tests.
QString prefsFile(const FixtureTree& t) { return t.path(QStringLiteral("Library/Preferences/com.apple.screencapture.plist")); }

// ASSERT_TRUE returns from this helper alone, not from the test that calls it: a failed write
// marks the test as failed, yet its later lines still run. The callers make Library/Preferences
// before they call it.
void writePlist(const QString& path, const QVariantMap& values, platform::PropertyList::Format format) {
    const auto value = platform::PropertyList::fromVariant(values);
    ASSERT_TRUE(value);
    ASSERT_TRUE(platform::PropertyList::writeFile(path, *value, format));
}

// The steps share one domain and one plist and knock the sources out from the strongest to the
// weakest: the domain, then the file, then the Desktop. Each step builds on what the one before
// left behind, so their order matters.
TEST(ScreenshotFolder, SourcesInOrder) {
    FixtureTree t;
    const QString home = t.root();
    const QString fromDomain = t.folder(QStringLiteral("Pictures/Aufnahmen ü"));
    const QString fromFile = t.folder(QStringLiteral("Bildschirmfotos é"));
    t.folder(QStringLiteral("Library/Preferences"));
    // The file keeps naming fromFile until it is removed near the end. A fall through from the
    // domain therefore shows up as fromFile and can't be mistaken for the Desktop default.
    writePlist(prefsFile(t), {{"location", fromFile}, {"type", "png"}}, platform::PropertyList::Format::Xml);

    platform::MemoryDefaults domain;
    // A tilde-led text in the domain wins, expanded.
    domain.set(QStringLiteral("location"), QStringLiteral("~/Pictures/Aufnahmen ü"));
    // The tilde stands for the home passed in, so "~/Pictures/Aufnahmen ü" becomes the fixture
    // folder fromDomain. The plist names another folder at this moment, which proves that the
    // domain is asked first.
    EXPECT_EQ(defaultScreenshotFolder(home, &domain), fromDomain);
    // Empty or unreachable texts fall through to the file.
    domain.set(QStringLiteral("location"), QString());
    EXPECT_EQ(defaultScreenshotFolder(home, &domain), fromFile);
    // The text is well formed but no such folder exists. A location in the domain has to be
    // reachable to count, or a deleted folder would hide the usable one in the file.
    domain.set(QStringLiteral("location"), home + QStringLiteral("/nowhere"));
    EXPECT_EQ(defaultScreenshotFolder(home, &domain), fromFile);
    // A null domain is a valid argument and leaves the file as the first source.
    EXPECT_EQ(defaultScreenshotFolder(home, nullptr), fromFile);
    // Nothing anywhere: the Desktop, which need not exist.
    QFile::remove(prefsFile(t));
    // The domain still holds the unreachable "/nowhere" text from above, so with the file gone
    // both sources fail. The fixture has no Desktop folder, which shows that the default is
    // returned without a check that it exists.
    EXPECT_EQ(defaultScreenshotFolder(home, &domain), home + QStringLiteral("/Desktop"));
}

// A Linux home: the folder is where the desktop's own tool saves, and the
// system's capture preferences are neither read nor made.
TEST(ScreenshotFolder, FollowsTheDesktopsScreenshotTool) {
    FixtureTree t;
    // captureDomain() takes no home argument, so the program's roots are pointed at the fixture
    // for it. The calls that are given a ScreenshotDesktop get their home and configuration folder
    // from that struct.
    tw::test::ScopedRoots roots(t.root());
    const QString config = t.folder(QStringLiteral(".config"));
    // The two escaped bytes are the UTF-8 form of ä, so $HOME/Bilder ä with Screenshots added
    // gives the path in pictures below. That folder is not made, and the cases still expect it as
    // the answer.
    t.file(QStringLiteral(".config/user-dirs.dirs"), "XDG_PICTURES_DIR=\"$HOME/Bilder \xc3\xa4\"\n");
    const QString pictures = t.path(QStringLiteral("Bilder ä/Screenshots"));
    const QString spectacleFolder = t.folder(QStringLiteral("Aufnahmen ö"));
    // The location is written as a percent-encoded file URL with a slash at its end, while the
    // cases expect the plain path without one. The [General] group in front makes the reader look
    // for the right group and not just take the first line.
    const QByteArray rc = "[General]\nclipboardGroup=PostScreenshotCopyImage\n\n[ImageSave]\nimageSaveLocation=" +
                          QUrl::fromLocalFile(spectacleFolder + "/").toEncoded() + "\n";

    // Both desktops say that Spectacle is not installed. The KDE row with a spectaclerc therefore
    // shows that the file alone is enough to offer Spectacle's setting.
    ScreenshotDesktop gnome{t.root(), config, {QStringLiteral("ubuntu"), QStringLiteral("GNOME")}, false};
    ScreenshotDesktop kde{t.root(), config, {QStringLiteral("KDE")}, false};
    // Folder and setting are decided separately. With KDE, Spectacle installed and no spectaclerc,
    // the folder is still the pictures one, but the setting is already spectacle, since a file can
    // be made. Without KDE among the names, neither the file nor the installed flag has an effect.
    const struct {
        const char* label;
        ScreenshotDesktop desktop;
        bool spectaclerc;
        QString folder;
        LocationSetting setting;
    } cases[] = {
        {"GNOME", gnome, false, pictures, LocationSetting::none},
        {"GNOME ignores Spectacle", gnome, true, pictures, LocationSetting::none},
        {"KDE, Spectacle configured", kde, true, spectacleFolder, LocationSetting::spectacle},
        {"KDE, nothing configured", kde, false, pictures, LocationSetting::none},
        {"KDE, Spectacle installed", ScreenshotDesktop{t.root(), config, {QStringLiteral("KDE")}, true}, false,
         pictures, LocationSetting::spectacle},
        {"no desktop named", ScreenshotDesktop{t.root(), config, {}, true}, false, pictures, LocationSetting::none},
    };
    for (const auto& c : cases) {
        // Each case starts without the file. Otherwise "KDE, nothing configured" would still see
        // the spectaclerc written for the row before it.
        QFile::remove(t.path(QStringLiteral(".config/spectaclerc")));
        if (c.spectaclerc)
            t.file(QStringLiteral(".config/spectaclerc"), rc);
        EXPECT_EQ(defaultScreenshotFolder(c.desktop, nullptr), c.folder) << c.label;
        EXPECT_EQ(screenshotLocationSetting(c.desktop), c.setting) << c.label;
    }
    // The capture domain is not opened here, so no "Library" appears.
    EXPECT_EQ(captureDomain(), nullptr);
    // With no setting to change, the write reports failure. The check for Library comes after it,
    // so it covers this call as well as the lookups above.
    EXPECT_FALSE(writeScreenshotLocation(LocationSetting::none, gnome, spectacleFolder));
    EXPECT_FALSE(t.exists(QStringLiteral("Library")));

    // A home of the system's layout keeps the system's sources and setting.
    t.folder(QStringLiteral("Library/Preferences"));
    // The plist holds no location, so the answer is the Desktop. Its presence is what turns this
    // home into one of the system's layout, even for the GNOME and KDE structs; the next test has
    // the same folder without the plist and gets the opposite result.
    writePlist(prefsFile(t), {{"type", "png"}}, platform::PropertyList::Format::Xml);
    EXPECT_EQ(defaultScreenshotFolder(gnome, nullptr), t.path(QStringLiteral("Desktop")));
    EXPECT_EQ(screenshotLocationSetting(kde), LocationSetting::captureDomain);
}

// An earlier version's move leaves an empty Library behind on a Linux home:
// under the session's GNOME or KDE the desktop's tool still decides, and the
// system's capture settings are neither offered nor made.
TEST(ScreenshotFolder, AnEmptyLibraryLeftOverKeepsTheDesktopsTool) {
    FixtureTree t;
    tw::test::ScopedRoots roots(t.root());
    t.folder(QStringLiteral("Library/Preferences"));
    t.folder(QStringLiteral("Library/Caches"));
    t.file(QStringLiteral(".config/user-dirs.dirs"), "XDG_PICTURES_DIR=\"$HOME/Bilder \xc3\xa4\"\n");
    const QString pictures = t.path(QStringLiteral("Bilder ä/Screenshots"));
    // The names set for testing are static state that outlives the test. The destructor clears
    // them on every way out of the scope, so later tests don't run under a made-up desktop.
    struct DesktopNames {
        ~DesktopNames() { platform::CurrentDesktop::setNamesForTesting(std::nullopt); }
    } restore;
    const struct {
        QStringList names;
        LocationSetting setting;
    } cases[] = {
        {{QStringLiteral("ubuntu"), QStringLiteral("GNOME")}, LocationSetting::none},
        {{QStringLiteral("KDE")}, LocationSetting::spectacle},
    };
    for (const auto& c : cases) {
        platform::CurrentDesktop::setNamesForTesting(c.names);
        // The names must be set before current() is called, as it takes them up at that point. The
        // installed flag is then forced to true, so the result does not depend on the machine, and
        // GNOME must still answer none.
        ScreenshotDesktop desktop = ScreenshotDesktop::current();
        desktop.spectacleInstalled = true;
        EXPECT_EQ(defaultScreenshotFolder(desktop, captureDomain()), pictures) << c.names.join(u':').toStdString();
        EXPECT_EQ(screenshotLocationSetting(desktop), c.setting) << c.names.join(u':').toStdString();
    }
    // An empty Library/Preferences does not count as the system's layout, so there is no domain to
    // open. The next check makes sure that asking did not create the plist.
    EXPECT_EQ(captureDomain(), nullptr);
    EXPECT_FALSE(t.exists(QStringLiteral("Library/Preferences/com.apple.screencapture.plist")));
}

// This works on the bytes of the file and a home path alone: none of the folders is made here, so
// the function can't require that they exist.
TEST(ScreenshotFolder, SpectacleSaveLocationValues) {
    const QString home = QStringLiteral("/home/m\u00fc");
    // The newest key wins wherever it stands: with both groups present the result is /new, not
    // /srv/shots. Percent codes are decoded and the slash at the end is dropped. $HOME is replaced
    // only when the key carries the [$e] mark. A URL with a server, a relative path or a key in a
    // foreign group gives no folder.
    const struct {
        QByteArray rc;
        std::optional<QString> folder;
    } cases[] = {
        {"[ImageSave]\nimageSaveLocation=file:///home/x/Bilder%20%C3%A4/\n", QStringLiteral("/home/x/Bilder \u00e4")},
        {"[Save]\ndefaultSaveLocation=file:///srv/shots\n[ImageSave]\nimageSaveLocation=file:///new/\n",
         QStringLiteral("/new")},
        {"[Save]\ndefaultSaveLocation=file:///srv/shots\n", QStringLiteral("/srv/shots")},
        {"[General]\ndefault-save-location=/old/place\n", QStringLiteral("/old/place")},
        {"[ImageSave]\nimageSaveLocation[$e]=$HOME/Pictures\n", QStringLiteral("/home/m\u00fc/Pictures")},
        {"[ImageSave]\nimageSaveLocation=$HOME/Pictures\n", std::nullopt},  // not to be expanded
        {"[ImageSave]\nimageSaveLocation=file://server/share/\n", std::nullopt},
        {"[ImageSave]\nimageSaveLocation=relative/shots\n", std::nullopt},
        {"[Other]\nimageSaveLocation=file:///elsewhere\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(spectacleSaveFolder(c.rc, home), c.folder) << c.rc.constData();
}

// The steps go through one file in four states: missing, present, with CRLF endings (on bytes in
// memory), and replaced by a link. The link step has to remove the file that the earlier steps
// left.
TEST(ScreenshotLocationChange, WritesSpectaclesSaveLocation) {
    FixtureTree t;
    const QString config = t.folder(QStringLiteral("conf ü"));
    const QString target = t.folder(QStringLiteral("Neue Bilder ü"));
    const QString rcPath = t.path(QStringLiteral("conf ü/spectaclerc"));

    // No file yet: made, with the current and the previous name.
    ASSERT_TRUE(writeSpectacleSaveLocation(config, target));
    const QByteArray made = *platform::SafeFile::read(rcPath);
    EXPECT_TRUE(made.contains("[ImageSave]\nimageSaveLocation=file://")) << made.constData();
    EXPECT_TRUE(made.contains("[Save]\ndefaultSaveLocation=file://")) << made.constData();
    // Reading the result back checks the whole value, where the two checks above see only how the
    // lines begin. The slash written at the end of the URL is gone again after reading.
    EXPECT_EQ(spectacleSaveFolder(made, t.root()), target);

    // An existing file: only the location lines change, its mode stays.
    const QByteArray before = "# kept\n[General]\nlaunchAction=DoNotTakeScreenshot\n\n[Save]\n"
                              "defaultSaveLocation=file:///old/\ncompressionQuality=90\n";
    t.file(QStringLiteral("conf ü/spectaclerc"), before);
    // The mode is set by hand so that a rewrite which made a fresh file with default permissions
    // would be noticed.
    ASSERT_EQ(::chmod(QFile::encodeName(rcPath).constData(), 0640), 0);
    ASSERT_TRUE(writeScreenshotLocation(LocationSetting::spectacle, ScreenshotDesktop{t.root(), config, {}, true},
                                        target));
    const QByteArray after = *platform::SafeFile::read(rcPath);
    // The expected text is the old one with a single value exchanged. As the file already has
    // defaultSaveLocation, that line is rewritten in place and no [ImageSave] group is added,
    // unlike in the case of a missing file.
    QByteArray expected = before;
    expected.replace("defaultSaveLocation=file:///old/",
                     "defaultSaveLocation=" + QUrl::fromLocalFile(target + "/").toEncoded());
    EXPECT_EQ(after, expected);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(rcPath).constData(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A file with CRLF endings keeps them on every line, the rewritten one
    // and the added ones too; no CR is left inside a value.
    const QByteArray target8 = QUrl::fromLocalFile(target + "/").toEncoded();
    // The first case has a location line and gets only that value replaced. The second has none,
    // so both groups are appended, each after an empty line, and that empty line ends in CRLF too.
    const struct {
        QByteArray before, after;
    } crlf[] = {
        {"[General]\r\nlaunchAction=0\r\n[Save]\r\ndefaultSaveLocation=file:///old/\r\nquality=90\r\n",
         "[General]\r\nlaunchAction=0\r\n[Save]\r\ndefaultSaveLocation=" + target8 + "\r\nquality=90\r\n"},
        {"[General]\r\nlaunchAction=0\r\n",
         "[General]\r\nlaunchAction=0\r\n\r\n[ImageSave]\r\nimageSaveLocation=" + target8 + "\r\n\r\n[Save]\r\n"
         "defaultSaveLocation=" + target8 + "\r\n"},
    };
    for (const auto& c : crlf) {
        const QByteArray written = withSpectacleSaveFolder(c.before, target);
        EXPECT_EQ(written, c.after) << written.constData();
        // A CR left inside the value would become part of the folder's name and make this
        // comparison fail.
        EXPECT_EQ(spectacleSaveFolder(written, t.root()), target);
    }

    // A link in the file's place is not written through.
    const QString elsewhere = t.file(QStringLiteral("elsewhere.rc"), "[Save]\ndefaultSaveLocation=file:///keep/\n");
    QFile::remove(rcPath);
    // The link points to an ordinary file that holds a valid location, so the refusal can only
    // come from the link itself. The last check makes sure that the target kept its bytes.
    t.symlink(QStringLiteral("conf ü/spectaclerc"), elsewhere);
    EXPECT_FALSE(writeSpectacleSaveLocation(config, target));
    EXPECT_EQ(*platform::SafeFile::read(elsewhere), QByteArray("[Save]\ndefaultSaveLocation=file:///keep/\n"));
}

TEST(ScreenshotFolder, LocationValueKinds) {
    FixtureTree t;
    const QString file = t.file(QStringLiteral("notes ü.txt"), "x");
    const QString folder = t.folder(QStringLiteral("Shots"));
    // A text only has to be reachable; a URL must name a folder.
    EXPECT_EQ(folderURLFromLocationValue(file, t.root()), file);
    // This is the same existing file that was accepted as a text just above. As a URL it is
    // refused, because it is not a folder.
    EXPECT_FALSE(folderURLFromLocationValue(QUrl::fromLocalFile(file), t.root()));
    EXPECT_EQ(folderURLFromLocationValue(QUrl::fromLocalFile(folder), t.root()), folder);
    EXPECT_FALSE(folderURLFromLocationValue(QString(), t.root()));
    // Preference values arrive as variants of any type, so a number must give no folder and not be
    // turned into a text.
    EXPECT_FALSE(folderURLFromLocationValue(qint64(3), t.root()));
}

TEST(ScreenshotRecognition, NameWords) {
    // The words match anywhere in the name, as in "MyScreenshots.jpg", but the separator counts:
    // "Screen Shot" matches and "Screen-Shot" does not.
    const struct {
        const char* name;
        bool matches;
    } cases[] = {
        {"Screen Shot 2020-01-01 at 10.00.00.png", true},
        {"Screen Recording 2024-05-01 at 09.00.00.mov", true},
        {"MyScreenshots.jpg", true},
        {"\xe6\x88\xaa\xe5\x9b\xbe 2024.png", true},
        {"\xe5\xb1\x8f\xe5\xb9\x95\xe5\xbd\x95\xe5\x88\xb6.mov", true},
        {"Screen-Shot.png", false},
        {"holiday.png", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nameLooksLikeScreenshot(QString::fromUtf8(c.name)), c.matches) << c.name;
}

TEST(ScreenshotRecognition, SizeTolerance) {
    const QSizeF screen(1440, 900);
    // One matching side is enough, and it must differ by less than 3. A width of 1437.1 is 2.9
    // short of 1440 and passes; 1437 by 897 is exactly 3 off on both sides and fails.
    const struct {
        QSizeF image;
        bool matches;
    } cases[] = {
        {{1440, 17}, true},     // as wide as the screen, any height
        {{1437.1, 17}, true},   // 2.9 narrower
        {{1437, 897}, false},   // 3.0 off in both: strict
        {{12, 900}, true},      // as high, any width
        {{1000, 700}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sizeMatchesScreen(c.image, screen), c.matches) << c.image.width() << "x" << c.image.height();

    // The image test reads the header; a recording is never loaded as one.
    FixtureTree t;
    const QString wide = t.path(QStringLiteral("Foto ä.png"));
    // The name holds no screenshot word, so the size has to decide: 1440 equals the screen's
    // width. The 600 by 40 picture below misses both sides and is refused.
    ASSERT_TRUE(QImage(1440, 40, QImage::Format_RGB32).save(wide));
    const QString narrow = t.path(QStringLiteral("Foto ö.png"));
    ASSERT_TRUE(QImage(600, 40, QImage::Format_RGB32).save(narrow));
    EXPECT_TRUE(isScreenshotFile(QFile::encodeName(wide), MediaKind::image, screen));
    EXPECT_FALSE(isScreenshotFile(QFile::encodeName(narrow), MediaKind::image, screen));
    // With neither a telling name nor a size test for videos, nothing is left to make this clip a
    // screenshot.
    EXPECT_FALSE(isScreenshotFile(QFile::encodeName(t.file(QStringLiteral("clip.mov"), "moov")), MediaKind::video, screen));
    // A FIFO is never opened, whatever its name says it is.
    EXPECT_FALSE(imageHeaderSize(QFile::encodeName(t.fifo(QStringLiteral("pipe.png")))));
}

TEST(ScreenshotRecognition, TypeFromContentNotName) {
    const struct {
        // The lengths are given because a QByteArray made from a plain literal stops at the first
        // zero byte; the heads that begin with zeros would be empty. Some literals are split
        // before "ftyp", since the f would otherwise be read as another digit of the hex escape.
        QByteArray head;
        MediaKind kind;
    } cases[] = {
        {QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), MediaKind::image},
        {QByteArray("\xff\xd8\xff\xe0\0\x10JFIF", 10), MediaKind::image},
        {QByteArray("GIF89a"), MediaKind::image},
        {QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), MediaKind::image},
        {QByteArray("\0\0\0\x18" "ftypheic", 12), MediaKind::image},
        {QByteArray("\0\0\0\x14" "ftypqt  ", 12), MediaKind::video},
        {QByteArray("\0\0\0\x20" "ftypisom", 12), MediaKind::video},
        {QByteArray("\0\0\0\x08wide", 8), MediaKind::video},
        {QByteArray("RIFF\x10\0\0\0AVI LIST", 16), MediaKind::video},
        {QByteArray("\x1a\x45\xdf\xa3\x9f", 5), MediaKind::video},
        {QByteArray("just some notes"), MediaKind::none},
        {QByteArray("RIFF\x10\0\0\0WAVEfmt ", 16), MediaKind::none},
        {QByteArray("\x89PN"), MediaKind::none},
        {QByteArray(), MediaKind::none},
    };
    // A shared container does not settle the kind: RIFF gives an image, a video or nothing
    // depending on the tag after its length, and ftyp depends on the brand that follows. A
    // signature cut short, like the three bytes of PNG, counts as nothing.
    for (const auto& c : cases)
        EXPECT_EQ(mediaKindOfContent(c.head), c.kind) << c.head.toHex().constData();

    // The name never decides: a text file named like a screenshot is nothing,
    // a picture without an extension is an image.
    FixtureTree t;
    const QString fake = t.file(QStringLiteral("Screenshot fake ä.png"), "not a picture at all");
    EXPECT_EQ(mediaKindOfFile(QFile::encodeName(fake)), MediaKind::none);
    const QString bare = t.path(QStringLiteral("Bildschirmfoto"));
    // The format is named because the file has no extension from which Qt could choose one.
    ASSERT_TRUE(QImage(4, 4, QImage::Format_RGB32).save(bare, "PNG"));
    EXPECT_EQ(mediaKindOfFile(QFile::encodeName(bare)), MediaKind::image);
    // Neither a FIFO nor a link is opened.
    EXPECT_EQ(mediaKindOfFile(QFile::encodeName(t.fifo(QStringLiteral("pipe.png")))), MediaKind::none);
    // The link leads to the picture that was just recognized as an image, so the answer none is
    // due to the link and not to the content.
    EXPECT_EQ(mediaKindOfFile(QFile::encodeName(t.symlink(QStringLiteral("link.png"), bare))), MediaKind::none);
}

// Returns the walk's results relative to the folder and sorted, because the order in which a
// directory lists its entries is not fixed. Expected lists must be written in sorted order as
// well.
QStringList walked(const FixtureTree& t, const QString& folder, bool topOnly) {
    QStringList out;
    const QByteArray root = QFile::encodeName(t.path(folder));
    // The root has no slash at its end, so one more byte is cut off for the separator. The cut is
    // made on the raw bytes, before decoding, so that both lengths are counted in the same unit.
    for (const ScreenshotCandidate& c : walkScreenshotFolder(root, topOnly, platform::CancelToken()))
        out << QFile::decodeName(c.path.mid(root.size() + 1));
    out.sort();
    return out;
}

// Nearly every entry is named like a screenshot, so what is missing from the result was left out
// for its kind or place: hidden files, the inside of an app bundle, FIFOs and links. The link
// targets lie outside Shots, where following them would be seen.
TEST(ScreenshotWalk, RegularFilesOnly) {
    FixtureTree t;
    t.file(QStringLiteral("Shots/Screenshot ü.png"), "x");
    t.file(QStringLiteral("Shots/.Screenshot hidden.png"), "x");
    t.file(QStringLiteral("Shots/Sub/Screenshot deep.png"), "x");
    t.file(QStringLiteral("Shots/Viewer.app/Contents/Screenshot.png"), "x");
    t.fifo(QStringLiteral("Shots/Screenshot fifo.png"));
    t.file(QStringLiteral("Elsewhere/Screenshot target.png"), "x");
    t.symlink(QStringLiteral("Shots/Screenshot link.png"), t.path(QStringLiteral("Elsewhere/Screenshot target.png")));
    t.symlink(QStringLiteral("Shots/Linked folder"), t.path(QStringLiteral("Elsewhere")));
    EXPECT_EQ(walked(t, QStringLiteral("Shots"), false), (QStringList{"Screenshot ü.png", "Sub/Screenshot deep.png"}));
    // The Desktop is looked at one level deep.
    EXPECT_EQ(walked(t, QStringLiteral("Shots"), true), (QStringList{"Screenshot ü.png"}));
}

TEST(ScreenshotWalk, ScanFolders) {
    FixtureTree t;
    const QString home = t.root();
    const QString config = t.folder(QStringLiteral(".config"));
    const QString pictures = t.folder(QStringLiteral("Pictures/Screenshots"));
    const QString desktop = t.folder(QStringLiteral("Desktop"));
    // The Pictures folder as written is left out; nested in the root it stays.
    EXPECT_EQ(screenshotScanFolders(desktop, home, config), (QStringList{desktop, pictures}));
    // A slash at the end does not make it a different folder: the root is listed once, in the
    // spelling it was given.
    EXPECT_EQ(screenshotScanFolders(pictures + QStringLiteral("/"), home, config), (QStringList{pictures + "/"}));
    EXPECT_EQ(screenshotScanFolders(t.path(QStringLiteral("Pictures")), home, config),
              (QStringList{t.path(QStringLiteral("Pictures")), pictures}));
    // An unreachable root is left out.
    EXPECT_EQ(screenshotScanFolders(home + QStringLiteral("/gone"), home, config), (QStringList{pictures}));

    // The desktop's own pictures folder, named in user-dirs.dirs.
    t.file(QStringLiteral(".config/user-dirs.dirs"), "# written by xdg-user-dirs-update\n"
                                                   "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                   "XDG_PICTURES_DIR=\"$HOME/Bilder ä\"\n");
    // The name is returned although the folder does not exist yet. The scan list below leaves it
    // out until it is made, and keeps ~/Pictures/Screenshots even though user-dirs.dirs names
    // another place.
    EXPECT_EQ(desktopScreenshotFolder(home, config), home + QStringLiteral("/Bilder ä/Screenshots"));
    EXPECT_EQ(screenshotScanFolders(desktop, home, config), (QStringList{desktop, pictures}));
    const QString bilder = t.folder(QStringLiteral("Bilder ä/Screenshots"));
    EXPECT_EQ(screenshotScanFolders(desktop, home, config), (QStringList{desktop, pictures, bilder}));
    // Without the file the default is ~/Pictures/Screenshots, listed once.
    QFile::remove(t.path(QStringLiteral(".config/user-dirs.dirs")));
    EXPECT_EQ(desktopScreenshotFolder(home, config), pictures);
    EXPECT_EQ(screenshotScanFolders(desktop, home, config), (QStringList{desktop, pictures}));
}

TEST(ScreenshotLocationChange, WritesOnlyTheLocation) {
    FixtureTree t;
    const QString target = t.folder(QStringLiteral("Neue Bilder ü"));
    t.folder(QStringLiteral("Library/Preferences"));
    const QString file = prefsFile(t);
    writePlist(file, {{"type", "jpg"}, {"disable-shadow", true}}, platform::PropertyList::Format::Xml);
    {
        // The inner scope ends the domain's life before the file is read, so the checks below see
        // only what reached the disk.
        auto domain = platform::PlistDefaults::open(kCaptureDomain, file);
        ASSERT_TRUE(domain);
        ASSERT_TRUE(writeScreenshotLocation(*domain, target));
    }
    // The variable starts as Binary, so finding Xml afterwards proves that readFile set it and
    // that the write kept the file's own format.
    platform::PropertyList::Format format = platform::PropertyList::Format::Binary;
    const auto read = platform::PropertyList::readFile(file, &format);
    ASSERT_TRUE(read);
    EXPECT_EQ(format, platform::PropertyList::Format::Xml);
    const QVariantMap values = platform::PropertyList::toVariant(*read).toMap();
    EXPECT_EQ(values.value("location").toString(), target);
    EXPECT_EQ(values.value("type").toString(), QStringLiteral("jpg"));
    EXPECT_EQ(values.value("disable-shadow").toBool(), true);
    // A model made afterwards starts with the new folder.
    EXPECT_EQ(defaultScreenshotFolder(t.root(), nullptr), target);
}

TEST(ScreenshotLocationChange, MissingFolderAndCorruptFile) {
    FixtureTree t;
    const QString target = t.folder(QStringLiteral("Shots"));
    const QString file = prefsFile(t);
    {
        // No Preferences folder yet: it is made.
        auto domain = platform::PlistDefaults::open(kCaptureDomain, file);
        ASSERT_TRUE(domain);
        ASSERT_TRUE(writeScreenshotLocation(*domain, target));
    }
    // Reading with a null domain goes to the file itself, which shows that the location was stored
    // there and not just held in the domain object.
    EXPECT_EQ(defaultScreenshotFolder(t.root(), nullptr), target);

    // The text breaks off after the key, so it can't be parsed as a property list. It replaces the
    // good file that the first step wrote.
    const QByteArray corrupt("<?xml version=\"1.0\"?><plist><dict><key>location</key>");
    t.file(QStringLiteral("Library/Preferences/com.apple.screencapture.plist"), corrupt);
    {
        auto domain = platform::PlistDefaults::open(kCaptureDomain, file);
        ASSERT_TRUE(domain);
        // Opening still succeeds; it is the write that refuses. The folder offered here exists, so
        // the failure comes from the file: writing over content that could not be read would lose
        // whatever settings it held.
        EXPECT_FALSE(writeScreenshotLocation(*domain, t.root()));
    }
    QFile f(file);
    // The file is read as plain bytes, because a property list reader could not load it, and it
    // must be unchanged to the last byte.
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), corrupt);
}

}  // namespace
