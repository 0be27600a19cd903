#include "platform/FilesInUse.h"

#include "platform/UniqueFd.h"
#include "tests/common/HeldOpen.h"
#include "tests/common/TestSupport.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

using platform::FilesInUse;
using Use = FilesInUse::Use;

namespace {

QByteArray b(const QString& s) { return QFile::encodeName(s); }

struct stat statOf(const QByteArray& path) {
    struct stat st {};
    ::lstat(path.constData(), &st);
    return st;
}

}  // namespace

// The names Firefox's empty placeholder may have beside its ".part".
TEST(FilesInUse, APartNamesItsPlaceholders) {
    struct Case {
        QByteArray part;
        QList<QByteArray> placeholders;
    };
    for (const Case& c : {
             Case{"Bericht.pdf.part", {"Bericht.pdf", "Bericht"}},
             Case{"Bericht.Xy12ab.pdf.part", {"Bericht.Xy12ab.pdf", "Bericht.Xy12ab", "Bericht.pdf"}},
             Case{"Notiz.Xy12ab.part", {"Notiz.Xy12ab", "Notiz"}},
             Case{".hidden.part", {".hidden"}},
             Case{"Film \xc3\xa9t\xc3\xa9.MKV.PART", {"Film \xc3\xa9t\xc3\xa9.MKV", "Film \xc3\xa9t\xc3\xa9"}},
             Case{"Bericht.pdf", {}},
             Case{"Unconfirmed 123456.crdownload", {}},
             Case{".part", {}},
         })
        EXPECT_EQ(FilesInUse::placeholderNames(c.part), c.placeholders) << c.part.toStdString();
    for (const QByteArray name : {"a.part", "a.PART", "Unconfirmed 123456.crdownload", "b.zip.crdownload"})
        EXPECT_TRUE(FilesInUse::isDownloadName(name)) << name.toStdString();
    for (const QByteArray name : {".part", "a.partial", "apart", "a.part.zip", "crdownload"})
        EXPECT_FALSE(FilesInUse::isDownloadName(name)) << name.toStdString();
}

// Downloads by their names, the placeholder beside a ".part" while it is
// empty, and a file another process writes to; a file this process writes
// to, one another process has only read open, and folders are not in use.
TEST(FilesInUse, TellsDownloadsAndFilesAnotherProcessWritesTo) {
    tw::test::FixtureTree tree;
    const QByteArray firefox = b(tree.file(QStringLiteral("Downloads/Bericht \u00fc.Xy12ab.pdf.part"), "%PDF-1."));
    const QByteArray placeholder = b(tree.file(QStringLiteral("Downloads/Bericht \u00fc.pdf")));
    const QByteArray chromium = b(tree.file(QStringLiteral("Downloads/Unconfirmed 123456.crdownload"), "PK"));
    const QByteArray written = b(tree.file(QStringLiteral("Downloads/Film.mkv"), "frames"));
    const QByteArray finished = b(tree.file(QStringLiteral("Downloads/Fertig.zip"), "PK"));
    const QByteArray emptyAlone = b(tree.file(QStringLiteral("Other/Bericht \u00fc.pdf")));
    const QByteArray sameNameWithData = b(tree.file(QStringLiteral("Third/Notiz.txt"), "text"));
    tree.file(QStringLiteral("Third/Notiz.txt.part"), "more");
    const QByteArray ours = b(tree.file(QStringLiteral("Downloads/ours.log"), "log"));
    const QByteArray folder = b(tree.folder(QStringLiteral("Downloads/Ordner.part")));

    tw::test::HeldOpen held(written);
    ASSERT_TRUE(held.holding());
    tw::test::HeldOpen onlyRead(finished, O_RDONLY);
    ASSERT_TRUE(onlyRead.holding());
    QFile self(QFile::decodeName(ours));
    ASSERT_TRUE(self.open(QIODevice::Append));

    const FilesInUse inUse = FilesInUse::read();
    const struct stat st = statOf(written);
    EXPECT_TRUE(inUse.isHeldForWriting(st.st_dev, st.st_ino));
    EXPECT_TRUE(inUse.holdsWriterInside(b(tree.path(QStringLiteral("Downloads")))));
    EXPECT_FALSE(inUse.holdsWriterInside(b(tree.path(QStringLiteral("Other")))));

    EXPECT_EQ(inUse.useOf(firefox), Use::downloading);
    EXPECT_EQ(inUse.useOf(placeholder), Use::downloading);
    EXPECT_EQ(inUse.useOf(chromium), Use::downloading);
    EXPECT_EQ(inUse.useOf(written), Use::writing);
    EXPECT_EQ(inUse.useOf(finished), Use::none);
    EXPECT_EQ(inUse.useOf(emptyAlone), Use::none);
    EXPECT_EQ(inUse.useOf(sameNameWithData), Use::none);  // a placeholder is empty
    EXPECT_EQ(inUse.useOf(ours), Use::none);
    EXPECT_EQ(inUse.useOf(folder), Use::none);
    EXPECT_FALSE(FilesInUse::reason(Use::downloading).isEmpty());
    EXPECT_FALSE(FilesInUse::reason(Use::writing).isEmpty());

    // Once the writer is gone, a new reading no longer holds the file.
    {
        tw::test::HeldOpen writer(finished);
        ASSERT_TRUE(writer.holding());
        EXPECT_EQ(FilesInUse::read().useOf(finished), Use::writing);
    }
    EXPECT_EQ(FilesInUse::read().useOf(finished), Use::none);
}
