// Where the system saves screenshots, what counts as a screenshot, what a
// walk lists, which folders a scan walks, and the location change on a
// fixture home.
#include "features/screenshots/ScreenshotFolder.h"
#include "platform/Defaults.h"
#include "platform/PlistDefaults.h"
#include "platform/PropertyList.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QImage>
#include <QUrl>

#include <gtest/gtest.h>

namespace {

using namespace screenshots;
using tw::test::FixtureTree;

QString prefsFile(const FixtureTree& t) { return t.path(QStringLiteral("Library/Preferences/com.apple.screencapture.plist")); }

void writePlist(const QString& path, const QVariantMap& values, platform::PropertyList::Format format) {
    const auto value = platform::PropertyList::fromVariant(values);
    ASSERT_TRUE(value);
    ASSERT_TRUE(platform::PropertyList::writeFile(path, *value, format));
}

TEST(ScreenshotFolder, SourcesInOrder) {
    FixtureTree t;
    const QString home = t.root();
    const QString fromDomain = t.folder(QStringLiteral("Pictures/Aufnahmen ü"));
    const QString fromFile = t.folder(QStringLiteral("Bildschirmfotos é"));
    t.folder(QStringLiteral("Library/Preferences"));
    writePlist(prefsFile(t), {{"location", fromFile}, {"type", "png"}}, platform::PropertyList::Format::Xml);

    platform::MemoryDefaults domain;
    // A tilde-led text in the domain wins, expanded.
    domain.set(QStringLiteral("location"), QStringLiteral("~/Pictures/Aufnahmen ü"));
    EXPECT_EQ(defaultScreenshotFolder(home, &domain), fromDomain);
    // Empty or unreachable texts fall through to the file.
    domain.set(QStringLiteral("location"), QString());
    EXPECT_EQ(defaultScreenshotFolder(home, &domain), fromFile);
    domain.set(QStringLiteral("location"), home + QStringLiteral("/nowhere"));
    EXPECT_EQ(defaultScreenshotFolder(home, &domain), fromFile);
    EXPECT_EQ(defaultScreenshotFolder(home, nullptr), fromFile);
    // Nothing anywhere: the Desktop, which need not exist.
    QFile::remove(prefsFile(t));
    EXPECT_EQ(defaultScreenshotFolder(home, &domain), home + QStringLiteral("/Desktop"));
}

TEST(ScreenshotFolder, LocationValueKinds) {
    FixtureTree t;
    const QString file = t.file(QStringLiteral("notes ü.txt"), "x");
    const QString folder = t.folder(QStringLiteral("Shots"));
    // A text only has to be reachable; a URL must name a folder.
    EXPECT_EQ(folderURLFromLocationValue(file, t.root()), file);
    EXPECT_FALSE(folderURLFromLocationValue(QUrl::fromLocalFile(file), t.root()));
    EXPECT_EQ(folderURLFromLocationValue(QUrl::fromLocalFile(folder), t.root()), folder);
    EXPECT_FALSE(folderURLFromLocationValue(QString(), t.root()));
    EXPECT_FALSE(folderURLFromLocationValue(qint64(3), t.root()));
}

TEST(ScreenshotRecognition, NameWords) {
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
    ASSERT_TRUE(QImage(1440, 40, QImage::Format_RGB32).save(wide));
    const QString narrow = t.path(QStringLiteral("Foto ö.png"));
    ASSERT_TRUE(QImage(600, 40, QImage::Format_RGB32).save(narrow));
    EXPECT_TRUE(isScreenshotFile(QFile::encodeName(wide), MediaKind::image, screen));
    EXPECT_FALSE(isScreenshotFile(QFile::encodeName(narrow), MediaKind::image, screen));
    EXPECT_FALSE(isScreenshotFile(QFile::encodeName(t.file(QStringLiteral("clip.mov"), "moov")), MediaKind::video, screen));
    // A FIFO is never opened, whatever its name says it is.
    EXPECT_FALSE(imageHeaderSize(QFile::encodeName(t.fifo(QStringLiteral("pipe.png")))));
    EXPECT_EQ(mediaKindOf("a.PNG"), MediaKind::image);
    EXPECT_EQ(mediaKindOf("a.mov"), MediaKind::video);
    EXPECT_EQ(mediaKindOf("Screenshot.txt"), MediaKind::none);
}

QStringList walked(const FixtureTree& t, const QString& folder, bool topOnly) {
    QStringList out;
    const QByteArray root = QFile::encodeName(t.path(folder));
    for (const ScreenshotCandidate& c : walkScreenshotFolder(root, topOnly, platform::CancelToken()))
        out << QFile::decodeName(c.path.mid(root.size() + 1));
    out.sort();
    return out;
}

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
    EXPECT_EQ(screenshotScanFolders(pictures + QStringLiteral("/"), home, config), (QStringList{pictures + "/"}));
    EXPECT_EQ(screenshotScanFolders(t.path(QStringLiteral("Pictures")), home, config),
              (QStringList{t.path(QStringLiteral("Pictures")), pictures}));
    // An unreachable root is left out.
    EXPECT_EQ(screenshotScanFolders(home + QStringLiteral("/gone"), home, config), (QStringList{pictures}));

    // The desktop's own pictures folder, named in user-dirs.dirs.
    t.file(QStringLiteral(".config/user-dirs.dirs"), "# written by xdg-user-dirs-update\n"
                                                   "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                                                   "XDG_PICTURES_DIR=\"$HOME/Bilder ä\"\n");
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
        auto domain = platform::PlistDefaults::open(kCaptureDomain, file);
        ASSERT_TRUE(domain);
        ASSERT_TRUE(writeScreenshotLocation(*domain, target));
    }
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
    EXPECT_EQ(defaultScreenshotFolder(t.root(), nullptr), target);

    const QByteArray corrupt("<?xml version=\"1.0\"?><plist><dict><key>location</key>");
    t.file(QStringLiteral("Library/Preferences/com.apple.screencapture.plist"), corrupt);
    {
        auto domain = platform::PlistDefaults::open(kCaptureDomain, file);
        ASSERT_TRUE(domain);
        EXPECT_FALSE(writeScreenshotLocation(*domain, t.root()));
    }
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), corrupt);
}

}  // namespace
