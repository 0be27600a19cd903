// The file preview: what it shows for each kind of file, that it reads
// nothing on the GUI thread and only regular files, a bounded text prefix,
// and playback of the local file only.
#include "tests/common/TestSupport.h"
#include "ui/MediaModule.h"
#include "ui/results/PreviewPane.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

using ui::results::PreviewPane;
using Kind = PreviewPane::Kind;

namespace {

// The pane once its facts arrived.
std::unique_ptr<PreviewPane> loadedPane(const QString& path) {
    auto pane = std::make_unique<PreviewPane>(path, QSize(520, 360));
    QSignalSpy loaded(pane.get(), &PreviewPane::loaded);
    if (!pane->isLoaded())
        EXPECT_TRUE(loaded.wait(10000)) << path.toStdString();
    return pane;
}

}  // namespace

TEST(PreviewPane, KindOfEachFile) {
    tw::test::FixtureTree tree;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    image.save(tree.path(QStringLiteral("photo.png")));
    tree.file(QStringLiteral("notes.txt"), "hello");
    tree.file(QStringLiteral("song.mp3"), "not really");
    tree.file(QStringLiteral("clip.mov"), "not really");
    tree.file(QStringLiteral("list.m3u"), "/etc/passwd\nhttp://example.com/a.mp3\n");
    tree.file(QStringLiteral("data.bin"), "x");
    tree.fifo(QStringLiteral("pipe.mp3"));
    tree.fifo(QStringLiteral("pipe.txt"));
    tree.symlink(QStringLiteral("link.mp3"), tree.path(QStringLiteral("song.mp3")));
    struct Case {
        const char* name;
        Kind kind;
    };
    for (const Case c : {Case{"photo.png", Kind::picture}, Case{"notes.txt", Kind::text}, Case{"song.mp3", Kind::audio},
                         Case{"clip.mov", Kind::video}, Case{"list.m3u", Kind::info}, Case{"data.bin", Kind::info},
                         Case{"pipe.mp3", Kind::info}, Case{"pipe.txt", Kind::info}, Case{"link.mp3", Kind::info},
                         Case{"missing.png", Kind::info}}) {
        const QString path = tree.path(QString::fromLatin1(c.name));
        EXPECT_EQ(PreviewPane::kindFor(path), c.kind) << c.name;
        // The pane agrees, and a FIFO with a friendly name never hangs it.
        EXPECT_EQ(loadedPane(path)->kind(), c.kind) << c.name;
    }
    EXPECT_TRUE(loadedPane(tree.path(QStringLiteral("link.mp3")))->kindText().startsWith(QStringLiteral("Link to")));
    // The lists open the preview on what their scans found: an item gone since says so.
    EXPECT_EQ(loadedPane(tree.path(QStringLiteral("missing.png")))->kindText(), QStringLiteral("This item is no longer there."));
}

TEST(PreviewPane, ConstructionReadsNothingAndTextIsCapped) {
    tw::test::FixtureTree tree;
    const QString big = tree.sizedFile(QStringLiteral("big.log"), PreviewPane::textCap * 3, 'a');
    PreviewPane pane(big, QSize(520, 360));
    // The facts come from a worker: nothing is known at construction.
    EXPECT_FALSE(pane.isLoaded());
    EXPECT_EQ(pane.kind(), Kind::info);
    QSignalSpy loaded(&pane, &PreviewPane::loaded);
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_EQ(pane.kind(), Kind::text);
    EXPECT_EQ(pane.text().size(), PreviewPane::textCap);
}

TEST(PreviewPane, ATextNameOverZeroBytesIsShownAsAFileNotAsText) {
    tw::test::FixtureTree tree;
    // A log a program preallocated: its lines, then zeros to its size.
    QByteArray log = "started\nlistening\n";
    log.append(QByteArray(PreviewPane::textCap, '\0'));
    const QString path = tree.file(QStringLiteral("server.log"), log);
    auto pane = loadedPane(path);
    EXPECT_EQ(pane->kind(), Kind::info);
    EXPECT_TRUE(pane->text().isEmpty());
    EXPECT_FALSE(pane->kindText().isEmpty());
}

TEST(PreviewPane, PictureArrivesScaledIntoThePane) {
    tw::test::FixtureTree tree;
    QImage image(4000, 3000, QImage::Format_RGB32);
    image.fill(Qt::blue);
    image.save(tree.path(QStringLiteral("large.png")));
    auto pane = loadedPane(tree.path(QStringLiteral("large.png")));
    QElapsedTimer t;
    t.start();
    while (pane->picture().isNull() && t.elapsed() < 20000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_FALSE(pane->picture().isNull());
    EXPECT_LE(pane->picture().deviceIndependentSize().width(), 520 + 1);
}

TEST(PreviewPane, PlaysOnlyTheLocalFileAndOnlyWhenAsked) {
    tw::test::FixtureTree tree;
    tree.file(QStringLiteral("song.mp3"), "not really");
    tree.file(QStringLiteral("notes.txt"), "text");
    auto audio = loadedPane(tree.path(QStringLiteral("song.mp3")));
    EXPECT_FALSE(audio->player());
    audio->play();
    if (!PreviewPane::playbackAvailable()) {
        // No media plug-ins: no player is ever built.
        EXPECT_FALSE(audio->player());
        return;
    }
    ASSERT_TRUE(audio->player());
    EXPECT_EQ(audio->player()->source(), QUrl::fromLocalFile(tree.path(QStringLiteral("song.mp3"))));
    EXPECT_TRUE(audio->player()->source().isLocalFile());
    audio->pause();

    auto text = loadedPane(tree.path(QStringLiteral("notes.txt")));
    text->play();
    EXPECT_FALSE(text->player());
}
