#include "ClipboardTestSupport.h"

#include "modules/clipboard/ClipboardCapture.h"
#include "modules/clipboard/ClipboardRecorder.h"
#include "modules/clipboard/Pasteboard.h"
#include "platform/DetachedJobs.h"
#include "platform/Notifications.h"
#include "platform/ProcessMemory.h"
#include "platform/PropertyList.h"

#include <QBuffer>

#include <future>
#include <QDir>
#include <QFileInfo>
#include <QTest>
#include <QUrl>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace clipboard;
using cliptest::ClipboardFixture;

namespace {

QByteArray png() {
    QImage img(3, 3, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

ClipboardSnapshot snap(std::vector<std::pair<QString, QByteArray>> formats) { return {std::move(formats)}; }

}  // namespace

TEST(ClipboardCapture, ClassifiesContent) {
    const QByteArray uris = QUrl::fromLocalFile("/tmp/Fotos/straße.jpg").toEncoded() + "\r\n" +
                            QUrl::fromLocalFile("/tmp/b.txt").toEncoded() + "\r\n";
    struct Case {
        const char* name;
        ClipboardSnapshot content;
        ClipboardKind kind;
        QString title;
        QString detail;
    };
    const QString longText = QString(20, u' ') + QString(500, u'é') + "\n";
    const std::vector<Case> cases = {
        {"plain text", snap({{"text/plain", "  hello\n"}}), ClipboardKind::text, "Text", "hello"},
        {"blank text", snap({{"text/plain", " \n "}}), ClipboardKind::text, "Text", "Text"},
        {"two files", snap({{"text/uri-list", uris}}), ClipboardKind::files, "2 Files", "straße.jpg\nb.txt"},
        {"web link", snap({{"text/uri-list", "https://example.org/docs/page"}}), ClipboardKind::files, "1 File", "page"},
        {"image and file", snap({{"image/png", png()}, {"text/uri-list", uris}}), ClipboardKind::files, "2 Files",
         "straße.jpg\nb.txt"},
        {"image and rtf", snap({{"image/png", png()}, {"text/rtf", "{\\rtf1 Hi}"}}), ClipboardKind::rich,
         "Rich Content", "Hi"},
        {"html", snap({{"text/html", "<b>Bold</b> move"}}), ClipboardKind::rich, "Rich Content", "Bold move"},
        {"image", snap({{"image/png", png()}}), ClipboardKind::image, "Image", ""},
        {"private types", snap({{"application/x-a", "1"}, {"application/x-b", "2"}}), ClipboardKind::rich,
         "Rich Content", "Types: application/x-a, application/x-b"},
        {"nothing", snap({}), ClipboardKind::empty, "No clipboard content", "Nothing to show."},
        {"long text", snap({{"text/plain", longText.toUtf8()}}), ClipboardKind::text, "Text",
         QString(360, u'é')},
        // Large texts are read in pieces: a character split between two, and
        // bytes that are no UTF-8 far from the start.
        {"text over pieces", snap({{"text/plain", QByteArray(65535, ' ') + QString(400, u'é').toUtf8() + " \n"}}),
         ClipboardKind::text, "Text", QString(360, u'é')},
        {"late bad byte", snap({{"text/plain", "abc" + QByteArray(200000, 'x') + "\xff"}}), ClipboardKind::rich,
         "Rich Content", "Types: text/plain"},
    };
    for (const Case& c : cases) {
        const ClipboardPreview p = ClipboardCapture::makePreview(c.content);
        EXPECT_EQ(p.kind, c.kind) << c.name;
        EXPECT_EQ(p.title, c.title) << c.name;
        EXPECT_EQ(p.detail, c.detail) << c.name;
        EXPECT_EQ(p.hasImage, c.kind == ClipboardKind::image) << c.name;
    }
    EXPECT_EQ(ClipboardCapture::makePreview(snap({{"text/plain", " \n "}})).plainTextPreview, QString());
}

TEST(ClipboardCapture, FingerprintOfTheFirstItemsTypes) {
    ClipboardPreview p;
    p.kind = ClipboardKind::rich;
    p.plainTextPreview = QStringLiteral("abc");
    std::map<QString, ClipboardBlob> blobs{{QStringLiteral("public.utf8-plain-text"), {false, "abc"}}};
    EXPECT_EQ(ClipboardCapture::fingerprint(p, blobs), QStringLiteral("k:rich;;t:abc;;f:;;img:0;;types:public.utf8-plain-text#3|"));
    // Only the first 64 types, in ascending order, count.
    for (int i = 0; i < 70; ++i)
        blobs[QStringLiteral("x/%1").arg(i, 2, 10, QLatin1Char('0'))] = {false, "zz"};
    const QString fp = ClipboardCapture::fingerprint(p, blobs);
    EXPECT_EQ(fp.count(u'|'), 64);
    EXPECT_FALSE(fp.contains(QStringLiteral("x/63#")));
}

TEST(ClipboardCapture, ACopyOfManyFilesNamesTheFirstAndCountsTheRest) {
    const auto files = [](int n, const QString& pattern) {
        QByteArray list;
        for (int i = 1; i <= n; ++i)
            list += QUrl::fromLocalFile(pattern.arg(i, 5, 10, QLatin1Char('0'))).toEncoded() + "\r\n";
        return list;
    };
    const QString longName = QString(300, u'ä');
    struct Case {
        const char* name;
        QByteArray list;
        QString title;
        QString start;
        QString end;
    };
    const std::vector<Case> cases = {
        {"ten files, all named", files(10, "/DCIM/100CANON/IMG_%1.JPG"), "10 Files", "IMG_00001.JPG\nIMG_00002.JPG",
         "\nIMG_00010.JPG"},
        {"eleven", files(11, "/DCIM/100CANON/IMG_%1.JPG"), "11 Files", "IMG_00001.JPG\n", "\nIMG_00010.JPG\nand 1 more"},
        {"a camera card", files(20000, "/DCIM/100CANON/IMG_%1.JPG"), "20000 Files", "IMG_00001.JPG\n",
         "\nIMG_00010.JPG\nand 19,990 more"},
        {"long names", files(100, "/tmp/" + longName + "%1"), "100 Files", longName.left(254) + QChar(0x2026) + "\n",
         "and 93 more"},
    };
    for (const Case& c : cases) {
        const ClipboardSnapshot s = snap({{"text/uri-list", c.list}});
        const ClipboardPreview p = ClipboardCapture::makePreview(s);
        EXPECT_EQ(p.kind, ClipboardKind::files) << c.name;
        EXPECT_EQ(p.title, c.title) << c.name;
        ASSERT_TRUE(p.fileNamePreview) << c.name;
        EXPECT_TRUE(p.fileNamePreview->startsWith(c.start)) << c.name << ": " << p.fileNamePreview->left(80).toStdString();
        EXPECT_TRUE(p.fileNamePreview->endsWith(c.end)) << c.name << ": " << p.fileNamePreview->right(80).toStdString();
        EXPECT_EQ(p.detail, *p.fileNamePreview) << c.name;
        // The index entry the copy adds stays a few KB, however many files.
        auto r = ClipboardCapture::captureRecord(s, p, std::nullopt, QDateTime::currentDateTimeUtc());
        ASSERT_TRUE(r) << c.name;
        EXPECT_LT(platform::PropertyList::encode(codec::encodeMeta(r->meta), platform::PropertyList::Format::Binary).size(),
                  8 * 1024)
            << c.name;
    }
}

TEST(ClipboardCapture, CopiesOfFilesThatShareTheirNamesHaveTheirOwnFingerprints) {
    const auto record = [](const QStringList& paths) {
        QByteArray list;
        for (const QString& path : paths)
            list += QUrl::fromLocalFile(path).toEncoded() + "\n";
        const ClipboardSnapshot s = snap({{"text/uri-list", list}});
        return ClipboardCapture::captureRecord(s, ClipboardCapture::makePreview(s), std::nullopt,
                                               QDateTime::currentDateTimeUtc())
            ->meta.fingerprint;
    };
    const QString first = record({"/DCIM/100CANON/IMG_0001.JPG"});
    EXPECT_NE(first, record({"/DCIM/101CANON/IMG_0001.JPG"}));
    EXPECT_NE(record({"/Fotos/Köln/a.jpg", "/Fotos/b.jpg"}), record({"/Fotos/a.jpg", "/Fotos/Köln/b.jpg"}));
    // The same files again are the same content.
    EXPECT_EQ(first, record({"/DCIM/100CANON/IMG_0001.JPG"}));
}

TEST(ClipboardCapture, RecordKeepsEveryRepresentationVerbatimWithinTheCap) {
    MemoryPasteboard pb;
    pb.setContent({{"TARGETS", "x"},
                   {"application/x-qt-image", "x"},
                   {"text/plain", "plain"},
                   {"text/plain;charset=utf-8", "plain"},
                   {"application/x-big", QByteArray(100, 'b')}});
    const ClipboardSnapshot s = ClipboardCapture::read(*pb.reader(), 50);
    const ClipboardPreview p = ClipboardCapture::makePreview(s);
    auto r = ClipboardCapture::captureRecord(s, p, SourceApp{"org.example.Notes", "Notizen"},
                                             QDateTime::currentDateTimeUtc(), 50);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->items.size(), 1u);
    // Synthetic formats never stored; the big blob does not fit, its summary stays.
    EXPECT_EQ(r->meta.typeKeys, (QStringList{"text/plain", "text/plain;charset=utf-8"}));
    EXPECT_EQ(r->meta.plainTextPreview, QStringLiteral("plain"));
    EXPECT_EQ(r->meta.sourceAppName, QStringLiteral("Notizen"));
    EXPECT_TRUE(r->fileBookmarks.empty());

    auto none = ClipboardCapture::captureRecord(snap({}), p, std::nullopt, QDateTime::currentDateTimeUtc());
    EXPECT_FALSE(none);
}

TEST(ClipboardCapture, BookmarksOneLocalFileOnceAndResolvesIt) {
    tw::test::FixtureTree tree;
    const QString file = tree.file(QStringLiteral("Fotos/Ämter.txt"), "x");
    const QByteArray list = QUrl::fromLocalFile(file).toEncoded() + "\n" +
                            QUrl::fromLocalFile(tree.root() + "/Fotos/./Ämter.txt").toEncoded() +
                            "\nhttps://example.org/a\n";
    const auto marks = ClipboardCapture::captureBookmarks(snap({{"text/uri-list", list}}));
    ASSERT_EQ(marks.size(), 1u);
    auto resolved = FileBookmark::resolve(marks[0]);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->path, file);
    EXPECT_FALSE(resolved->stale);
    QFile::remove(file);
    EXPECT_FALSE(FileBookmark::resolve(marks[0]));
}

TEST(ClipboardCapture, SecretContentIsDetectedBeforeAnythingElseIsRead) {
    MemoryPasteboard pb;
    pb.setContent({{"text/plain", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
    EXPECT_TRUE(ClipboardCapture::isSecret(pb));
    EXPECT_EQ(pb.reads, QStringList{"x-kde-passwordManagerHint"});
    pb.setContent({{"text/plain", "pw"}, {"org.nspasteboard.ConcealedType", ""}});
    EXPECT_TRUE(ClipboardCapture::isSecret(pb));
    pb.setContent({{"text/plain", "hello"}, {"x-kde-passwordManagerHint", "public"}});
    EXPECT_FALSE(ClipboardCapture::isSecret(pb));
}

// ---- the recorder ------------------------------------------------------

namespace {

// Posts stay in this process: another test's process on the same session
// bus, changing the retention or the recording switch, never reaches the
// recorder under test (nor adds its work to a memory peak measured here).
class InProcessCenter final : public platform::DistributedNotificationCenter {};

class Recorder : public ClipboardFixture {
protected:
    void SetUp() override {
        ClipboardFixture::SetUp();
        platform::DistributedNotificationCenter::setDefaultForTesting(&center);
        pb.setText(QStringLiteral("first"));
    }
    void TearDown() override {
        platform::DistributedNotificationCenter::setDefaultForTesting(nullptr);
        ClipboardFixture::TearDown();
    }
    std::unique_ptr<ClipboardRecorder> make() {
        auto r = std::make_unique<ClipboardRecorder>(pb, nullptr, ClipboardRecorder::inlineRunner());
        QObject::connect(r.get(), &ClipboardRecorder::recordSaved, [this](bool cue) { cues.push_back(cue); });
        return r;
    }
    InProcessCenter center;
    MemoryPasteboard pb;
    std::vector<bool> cues;
};

}  // namespace

TEST_F(Recorder, TurningOnRecordsAtOnceAndTheFirstCaptureIsSilent) {
    auto rec = make();
    EXPECT_FALSE(rec->isRecording());
    EXPECT_FALSE(rec->isPolling());
    rec->enableRecording(ClipboardRetentionOption::oneWeek);
    EXPECT_EQ(group.stringValue(GroupDefaults::retentionKey()), QStringLiteral("Keep 1 week"));
    EXPECT_EQ(group.boolValue(GroupDefaults::recordingKey()), true);
    EXPECT_TRUE(rec->isPolling());  // the setting was never written: it reads as on
    // Two forced polls of the same content: one entry, silent then with cue.
    EXPECT_EQ(cues, (std::vector<bool>{false, true}));
    EXPECT_EQ(rec->disk().loadIndex().size(), 1u);
    EXPECT_EQ(rec->currentTitle(), QStringLiteral("Text"));

    pb.setText(QStringLiteral("second"));
    clock.advance(ClipboardRecorder::pollInterval);
    EXPECT_EQ(rec->disk().loadIndex().size(), 2u);
    clock.advance(ClipboardRecorder::pollInterval * 3);  // no change, no capture
    EXPECT_EQ(cues.size(), 3u);

    rec->setRecording(false);
    EXPECT_FALSE(rec->isPolling());
    EXPECT_TRUE(rec->currentTitle().isEmpty());
    pb.setText(QStringLiteral("third"));
    rec->pollPasteboard(true);
    EXPECT_EQ(rec->disk().loadIndex().size(), 2u);
}

TEST_F(Recorder, CopiesOfFilesThatShareTheirNamesAreBothKept) {
    const auto list = [](const char* path) { return QUrl::fromLocalFile(path).toEncoded() + "\n"; };
    pb.setContent({{"text/uri-list", list("/DCIM/100CANON/IMG_0001.JPG")}});
    auto rec = make();
    rec->setRecording(true);
    const auto first = rec->disk().loadIndex();
    ASSERT_EQ(first.size(), 1u);
    pb.setContent({{"text/uri-list", list("/DCIM/101CANON/IMG_0001.JPG")}});
    clock.advance(ClipboardRecorder::pollInterval);
    auto metas = rec->disk().loadIndex();
    ASSERT_EQ(metas.size(), 2u);
    EXPECT_EQ(metas[1].id, first[0].id);
    EXPECT_TRUE(rec->disk().loadRecord(first[0].id));
    // The first card's files copied again replace its entry, as the same content does.
    pb.setContent({{"text/uri-list", list("/DCIM/100CANON/IMG_0001.JPG")}});
    clock.advance(ClipboardRecorder::pollInterval);
    metas = rec->disk().loadIndex();
    ASSERT_EQ(metas.size(), 2u);
    EXPECT_NE(metas[0].id, first[0].id);
    EXPECT_EQ(metas[0].fingerprint, first[0].fingerprint);
}

TEST_F(Recorder, SecretContentIsNeverRecordedNorShownNorCounted) {
    group.set(GroupDefaults::recordingKey(), true);
    pb.setContent({{"text/plain", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
    auto rec = make();
    ASSERT_TRUE(rec->isPolling());
    EXPECT_TRUE(cues.empty());
    EXPECT_TRUE(rec->currentDetail().isEmpty());
    EXPECT_TRUE(rec->disk().loadIndex().empty());
    // The next real capture is still the silent first one.
    pb.setText(QStringLiteral("visible"));
    clock.advance(ClipboardRecorder::pollInterval);
    EXPECT_EQ(cues, std::vector<bool>{false});
}

TEST_F(Recorder, OwnWritesAreNotRecordedAgain) {
    group.set(GroupDefaults::recordingKey(), true);
    auto rec = make();
    ASSERT_EQ(rec->disk().loadIndex().size(), 1u);
    pb.setText(QStringLiteral("restored"));
    rec->noteOwnWrite();
    rec->pollPasteboard(true);  // inside the quiet window even when forced
    clock.advance(ClipboardRecorder::pollInterval);
    EXPECT_EQ(rec->disk().loadIndex().size(), 1u);
}

TEST_F(Recorder, TheSettingPausesAndResumesThePoll) {
    group.set(GroupDefaults::recordingKey(), true);
    group.set(ClipboardRecorder::showClipboardKey(), false);
    auto rec = make();
    EXPECT_TRUE(rec->isRecording());
    EXPECT_FALSE(rec->isPolling());
    EXPECT_TRUE(rec->disk().loadIndex().empty());

    group.set(ClipboardRecorder::showClipboardKey(), true);
    rec->handleToggleChanged();
    EXPECT_TRUE(rec->isPolling());
    EXPECT_EQ(rec->disk().loadIndex().size(), 1u);
    group.set(ClipboardRecorder::showClipboardKey(), false);
    rec->handleToggleChanged();
    EXPECT_FALSE(rec->isPolling());
    EXPECT_TRUE(rec->isRecording());
    EXPECT_EQ(group.boolValue(GroupDefaults::recordingKey()), true);
}

TEST_F(Recorder, RetentionAfterCaptureNeverDropsTheNewCapture) {
    ClipboardDiskStore disk;
    QList<QUuid> favs;
    for (int i = 0; i < 105; ++i) {
        auto r = textRecord(QString::number(i), 1000 + i);
        disk.save(r);
        if (i >= 102)
            favs.append(r.meta.id);  // the three oldest
    }
    setFavorites(favs);
    group.set(GroupDefaults::recordingKey(), true);
    auto rec = make();
    const auto metas = rec->disk().loadIndex();
    EXPECT_EQ(metas.size(), 103u);  // 100 newest (the capture among them) and 3 favourites
    EXPECT_EQ(metas.front().plainTextPreview, QStringLiteral("first"));
}

TEST_F(Recorder, PrunesByTheChoiceSettingsShowsAndFollowsItsChanges) {
    ClipboardDiskStore disk;
    for (int i = 0; i < 105; ++i)
        disk.save(textRecord(QStringLiteral("запись ") + QString::number(i), 1000 + i));
    // "Keep forever" picked in Settings; an older menu-bar choice says 100.
    group.set(QStringLiteral("settings.menu.retentionOption"), QStringLiteral("Keep forever"));
    group.set(QStringLiteral("clipboard.retention.option"), QStringLiteral("Keep 100 items"));
    group.set(GroupDefaults::recordingKey(), true);
    auto rec = make();
    EXPECT_EQ(rec->retention(), ClipboardRetentionOption::keepForever);
    EXPECT_EQ(rec->disk().loadIndex().size(), 106u) << "nothing lost at the capture";

    // Settings moves to "Keep 100 items" and says so: the next copy prunes.
    group.set(QStringLiteral("settings.menu.retentionOption"), QStringLiteral("Keep 100 items"));
    platform::DistributedNotificationCenter::defaultCenter().post(notifications::clipboardRetentionChanged);
    platform::MainThread::drain();
    EXPECT_EQ(rec->retention(), ClipboardRetentionOption::last100);
    pb.setText(QStringLiteral("second"));
    clock.advance(ClipboardRecorder::pollInterval);
    EXPECT_EQ(rec->disk().loadIndex().size(), 100u);
}

TEST_F(Recorder, AnOlderMenuBarChoiceIsTakenOverOnlyWhileSettingsHasNone) {
    const struct {
        QVariant settings;
        QVariant legacy;
        ClipboardRetentionOption expected;
        QString storedAfter;
    } cases[] = {
        {QVariant(), QStringLiteral("Keep 1 week"), ClipboardRetentionOption::oneWeek, QStringLiteral("Keep 1 week")},
        {QStringLiteral("Keep 1 day"), QStringLiteral("Keep 1 week"), ClipboardRetentionOption::oneDay,
         QStringLiteral("Keep 1 day")},
        // Settings shows anything but a title as "Keep 100 items"; so do we.
        {QStringLiteral("keep forever"), QStringLiteral("Keep forever"), ClipboardRetentionOption::last100,
         QStringLiteral("keep forever")},
        {QVariant(), QStringLiteral("nonsense"), ClipboardRetentionOption::last100, QString()},
    };
    for (const auto& c : cases) {
        group.remove(GroupDefaults::retentionKey());
        if (c.settings.isValid())
            group.set(GroupDefaults::retentionKey(), c.settings);
        group.set(GroupDefaults::legacyRetentionKey(), c.legacy);
        auto rec = make();
        EXPECT_EQ(rec->retention(), c.expected) << c.legacy.toString().toStdString();
        EXPECT_EQ(group.stringValue(GroupDefaults::retentionKey()).value_or(QString()), c.storedAfter);
    }
}

TEST_F(Recorder, AnUnusableHistoryFolderStopsRecordingWithAMessage) {
    // The history folder is a link to another folder: nothing is written there.
    const QString elsewhere = tree.path(QStringLiteral("Elsewhere ü"));
    QDir().mkpath(elsewhere);
    QDir().mkpath(QFileInfo(historyDir()).path());
    ASSERT_TRUE(QFile::link(elsewhere, historyDir()));
    group.set(GroupDefaults::recordingKey(), true);
    auto rec = make();
    EXPECT_FALSE(rec->isPolling());
    EXPECT_EQ(rec->currentTitle(), QStringLiteral("Clipboard history is off"));
    EXPECT_TRUE(rec->currentDetail().contains(QStringLiteral("is a link"))) << rec->currentDetail().toStdString();
    rec->enableRecording(ClipboardRetentionOption::last100);
    EXPECT_FALSE(rec->isPolling());
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(cues.empty());
}

TEST(ClipboardCapture, ReadingNeverHoldsMoreThanTheCapAndDescribesWhatItLeftOut) {
    const qint64 cap = 1 << 20;
    MemoryPasteboard pb;
    const QByteArray text = QStringLiteral("Grüße aus Köln ").repeated(100000).toUtf8();  // ~1.7 MB
    pb.setContent({{"text/plain;charset=utf-8", text}, {"image/png", png()}});
    pb.addStreamedFormat(QStringLiteral("text/html"), 50LL << 20, 'h');
    pb.addStreamedFormat(QStringLiteral("application/x-blob"), 30LL << 20, 'b');
    pb.reads.clear();
    const ClipboardSnapshot s = ClipboardCapture::read(*pb.reader(), cap);
    EXPECT_LE(pb.peakHeldBytes(), cap + 1);
    ASSERT_EQ(s.formats.size(), 1u);
    EXPECT_EQ(s.formats[0].first, QStringLiteral("image/png"));
    ASSERT_EQ(s.omitted.size(), 3u);
    EXPECT_EQ(s.omitted[0].size, text.size());
    EXPECT_EQ(s.omitted[0].head.size(), ClipboardCapture::textHeadBytes);
    EXPECT_EQ(s.omitted[1].format, QStringLiteral("text/html"));  // another text: not even asked for
    EXPECT_FALSE(s.omitted[1].size);
    EXPECT_FALSE(s.omitted[2].size);  // streamed: its size was never told

    const ClipboardPreview p = ClipboardCapture::makePreview(s);
    EXPECT_EQ(p.plainTextPreview, QStringLiteral("Grüße aus Köln ").repeated(24));
    auto r = ClipboardCapture::captureRecord(s, p, std::nullopt, QDateTime::currentDateTimeUtc(), cap);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->meta.typeKeys, QStringList{"image/png"});
    EXPECT_EQ(r->meta.omittedBytes, text.size());
    EXPECT_EQ(codec::decodeRecord(codec::encodeRecord(*r)), r);
}

TEST_F(Recorder, AHugeCopyIsRecordedByItsSummaryAlone) {
    pb.setContent({});
    // 100 MB of text from an owner that streams it without telling its size.
    pb.addStreamedFormat(QStringLiteral("text/plain;charset=utf-8"), 100LL << 20, 'x');
    auto rec = make();
    rec->setMaxRecordBytes(4 << 20);
    rec->setRecording(true);
    EXPECT_LE(pb.peakHeldBytes(), (4 << 20) + 1);
    const auto metas = rec->disk().loadIndex();
    ASSERT_EQ(metas.size(), 1u);
    EXPECT_EQ(metas[0].plainTextPreview, QString(ClipboardCapture::snippetLength, u'x'));
    EXPECT_TRUE(metas[0].typeKeys.isEmpty());
    auto record = rec->disk().loadRecord(metas[0].id);
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->items.at(0).blobs.empty());
    EXPECT_EQ(rec->currentDetail(), QString(ClipboardCapture::snippetLength, u'x'));
}

TEST_F(Recorder, RecordingALargeCopyHoldsAtMostAboutTwiceItsSize) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer keeps freed memory in quarantine";
#endif
    // A copy read in pieces as from another process, kept whole (under the
    // cap), summed up and written to the record file.
    const qint64 size = 32LL << 20;
    struct Case {
        const char* format;
        QByteArray head;
        QString snippet;
    };
    const std::vector<Case> cases = {
        {"text/plain;charset=utf-8", "\n Grüße ", "Grüße " + QString(ClipboardCapture::snippetLength - 6, u'x')},
        {"text/html", "<p>Grüße ", "Grüße " + QString(ClipboardCapture::snippetLength - 6, u'x')},
        {"text/rtf", "{\\rtf1 Gr\\'fc\\'dfe ", "Grüße " + QString(ClipboardCapture::snippetLength - 6, u'x')},
        {"application/octet-stream", "\x89", "Types: application/octet-stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        QDir(historyDir()).removeRecursively();
        pb.setContent({});
        pb.addStreamedFormat(QString::fromLatin1(c.format), size, 'x', 1 << 20, c.head);
        group.set(GroupDefaults::recordingKey(), true);
        if (!platform::ProcessMemory::resetPeak() || platform::ProcessMemory::statusBytes("VmHWM:") < 0)
            GTEST_SKIP() << "the process's peak memory cannot be read here";
        const qint64 before = platform::ProcessMemory::statusBytes("VmRSS:");
        auto rec = make();  // recording: it reads the clipboard at once
        const qint64 peak = platform::ProcessMemory::statusBytes("VmHWM:") - before;
        const auto metas = rec->disk().loadIndex();
        ASSERT_EQ(metas.size(), 1u);
        EXPECT_EQ(metas[0].typeKeys, QStringList{c.format});
        EXPECT_EQ(rec->currentDetail(), c.snippet);
        EXPECT_EQ(QFileInfo(rec->disk().recordPath(metas[0].id)).size() >> 20, size >> 20);
        // The bytes read and the file's encoding; nothing else of that size.
        EXPECT_LT(peak, size * 9 / 4) << "peak " << (peak >> 20) << " MB for a copy of " << (size >> 20) << " MB";
    }
}

TEST_F(Recorder, ASlowOwnerIsReadOffTheGuiThread) {
    // Each read waits until the test opens the gate; the recorder's calls
    // return meanwhile (reaching the next line is the proof).
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
    pb.readGate = [opened] { opened.wait(); };
    group.set(GroupDefaults::recordingKey(), true);
    auto rec = std::make_unique<ClipboardRecorder>(pb);  // the real runner: a thread of its own
    ASSERT_TRUE(rec->isCapturing());
    pb.setText(QStringLiteral("zweite Kopie"));
    clock.advance(ClipboardRecorder::pollInterval);  // seen now, read after the first
    EXPECT_TRUE(rec->disk().loadIndex().empty());
    open.set_value();
    ASSERT_TRUE(tw::test::pumpUntil([&] { return !rec->isCapturing() && rec->disk().loadIndex().size() == 2; }));
    EXPECT_EQ(rec->disk().loadIndex().front().plainTextPreview, QStringLiteral("zweite Kopie"));
}

// Turning recording on with a shorter retention trims the history; while the
// other application holds its lock, the GUI thread does not wait for it.
TEST_F(Recorder, TurningOnTrimsWithoutTheGuiThreadWaitingForTheOtherApplicationsLock) {
    std::vector<ClipboardRecordFile> recs;
    {
        ClipboardDiskStore disk;
        for (int i = 0; i < 103; ++i) {
            recs.push_back(textRecord(QStringLiteral("Eintrag %1 – ü").arg(i), 1000 - i));
            disk.save(recs.back());
        }
    }
    pb.clear();  // nothing to record
    auto rec = std::make_unique<ClipboardRecorder>(pb, nullptr, ClipboardRecorder::detachedRunner());
    const int waitWas = ClipboardDiskStore::lockWaitMs;
    ClipboardDiskStore::lockWaitMs = 20000;
    const int lock = ::open(QFile::encodeName(rec->disk().lockPath()).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);  // the other application, in the midst of a save

    rec->enableRecording(ClipboardRetentionOption::last100);
    ::close(lock);
    EXPECT_TRUE(QTest::qWaitFor([&] { return rec->disk().loadIndex().size() == 100; }, 15000))
        << rec->disk().loadIndex().size();
    EXPECT_FALSE(rec->disk().loadRecord(recs[0].meta.id)) << "the oldest goes";
    rec->setRecording(false);
    EXPECT_TRUE(platform::waitForDetachedJobs(30));
    ClipboardDiskStore::lockWaitMs = waitWas;
}
