// Categories, the preview test and the sidebar nodes of downloads.
#include "features/downloads/DownloadItem.h"
#include "features/downloads/DownloadsVM.h"
#include "tests/ui/KitTestSupport.h"

#include <gtest/gtest.h>

namespace {

using C = FileCategory;

// A type that says enough decides the category; otherwise the extension does, with case ignored.
TEST(FileCategory, ClassifiesByTypeThenExtension) {
    struct Case {
        QByteArray path;
        std::optional<QString> type;
        C category;
    };
    // "public.data" is too general, so ubuntu.iso is classified by its extension. Links are
    // treated the same way: link.pdf is a document, link.bin falls to others. A bundle type makes
    // an application, but a plain package does not.
    const QList<Case> cases{
        {"/d/Photo.JPG", std::nullopt, C::images},
        {"/d/song.m4a", std::nullopt, C::audio},
        {"/d/clip.mov", std::nullopt, C::videos},
        {"/d/a.zip", std::nullopt, C::archives},
        {"/d/Installer.DMG", std::nullopt, C::diskImages},
        {"/d/ubuntu.iso", QStringLiteral("public.data"), C::diskImages},
        {"/d/Tool.app", QStringLiteral("com.apple.application-bundle"), C::applications},
        {"/d/Thing.bundle", QStringLiteral("com.apple.bundle"), C::applications},
        {"/d/Plain.pkgdir", QStringLiteral("com.apple.package"), C::others},
        {"/d/notes.md", std::nullopt, C::documents},
        {"/d/paper.pdf", std::nullopt, C::documents},
        {"/d/readme.txt", std::nullopt, C::documents},
        {"/d/blob.qqq", std::nullopt, C::others},
        {"/d/noext", std::nullopt, C::others},
        {"/d/link.pdf", QStringLiteral("public.symlink"), C::documents},
        {"/d/link.bin", QStringLiteral("public.symlink"), C::others},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyDownload(c.path, c.type), c.category) << c.path.constData();
}

TEST(FileCategory, RawValuesAndTitles) {
    // Each category must survive the trip to its raw value and back.
    for (C c : allFileCategories)
        EXPECT_EQ(fileCategoryFromRawValue(rawValue(c)), c);
    // Raw values are matched exactly: a capital letter gives no category instead of a default one.
    EXPECT_EQ(fileCategoryFromRawValue(QStringLiteral("Images")), std::nullopt);
    EXPECT_EQ(chipTitle(C::all), QStringLiteral("All Types"));
    EXPECT_EQ(chipTitle(C::diskImages), QStringLiteral("Disk Images"));
    EXPECT_EQ(chipTitle(C::others), QStringLiteral("Other"));
}

// Case is ignored here too, and a file with an unknown extension or none has no preview.
TEST(DownloadItem, PreviewableByExtension) {
    const QList<std::pair<QByteArray, bool>> cases{{"/d/a.json", true}, {"/d/a.zip", false}, {"/d/a.PNG", true},
                                                   {"/d/a.log", true},  {"/d/a.yml", true},  {"/d/a.qqq", false},
                                                   {"/d/a.flac", true}, {"/d/noext", false}};
    for (const auto& [path, previewable] : cases) {
        // Only the path is set, so the answer cannot depend on the item's other fields.
        DownloadItem item;
        item.url = path;
        EXPECT_EQ(item.isPreviewable(), previewable) << path.constData();
    }
}

TEST(DownloadLeftNode, IdsAndMembership) {
    using N = DownloadLeftNode;
    // Named nodes put a prefix before the name, so an app called "Mail" becomes "otherApp-Mail"
    // and stays apart from the group's own id, "otherApps".
    const QList<std::pair<N, QString>> ids{
        {N::all(), "all"},          {N::chromeAll(), "chrome-all"},        {N::chromeProfile("Profile 2"), "chrome-Profile 2"},
        {N::safari(), "safari"},    {N::browser("Arc"), "browser-Arc"},    {N::slack(), "slack"},
        {N::messenger("Zoom"), "messenger-Zoom"}, {N::otherApps(), "otherApps"}, {N::otherAppName("Mail"), "otherApp-Mail"},
        {N::unknown(), "unknown"}};
    for (const auto& [node, id] : ids)
        EXPECT_EQ(node.id(), id);

    const QString airDrop = QStringLiteral("AirDrop & Sharing");
    // Lists the ids in the order given, which the comparisons below check as well: from the widest
    // node to the narrowest.
    auto nodeIds = [](const DownloadSource& s) {
        QStringList out;
        for (const N& n : downloadNodesOf(s))
            out << n.id();
        return out;
    };
    EXPECT_EQ(nodeIds(DownloadSource::otherApp(airDrop)),
              (QStringList{"all", "otherApps", QStringLiteral("otherApp-") + airDrop}));
    // Without a profile the list ends at the Chrome group; with one, the profile's node is added
    // after it.
    EXPECT_EQ(nodeIds(DownloadSource::chrome()), (QStringList{"all", "chrome-all"}));
    EXPECT_EQ(nodeIds(DownloadSource::chrome("Profile 2")), (QStringList{"all", "chrome-all", "chrome-Profile 2"}));
    // Other browsers have no group of their own, so the named node follows "all" directly.
    EXPECT_EQ(nodeIds(DownloadSource::browser("Arc")), (QStringList{"all", "browser-Arc"}));
    // The nodes' own rule agrees with the list, and names compare whole.
    for (const DownloadSource& s : {DownloadSource::otherApp(airDrop), DownloadSource::chrome(),
                                    DownloadSource::chrome("Profile 2"), DownloadSource::messenger("Zoom"),
                                    DownloadSource::unknown(), DownloadSource::safari()})
        for (const N& n : downloadNodesOf(s))
            EXPECT_TRUE(n.contains(s)) << n.id().toStdString();
    // A download whose profile is not known belongs to the Chrome group but to no single profile.
    EXPECT_FALSE(N::chromeProfile("Profile 2").contains(DownloadSource::chrome()));
    // "Ar" is the beginning of "Arc", so a comparison by prefix would wrongly accept it.
    EXPECT_FALSE(N::browser("Ar").contains(DownloadSource::browser("Arc")));
    // Unknown sources have their own node and are not counted among the other apps.
    EXPECT_FALSE(N::otherApps().contains(DownloadSource::unknown()));
}

}  // namespace
