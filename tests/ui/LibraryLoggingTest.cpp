#include "ui/LibraryLogging.h"

#include "platform/BoundedImage.h"
#include "tests/common/HostileImages.h"
#include "tests/common/TestSupport.h"

#include <QImage>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct Said {
    QString category, message;
};
std::vector<Said>& passedOn() {
    static std::vector<Said> lines;
    return lines;
}
void recordMessage(QtMsgType, const QMessageLogContext& context, const QString& message) {
    passedOn().push_back({QString::fromLatin1(context.category ? context.category : ""), message});
}

// What the process writes to standard error while `work` runs.
QByteArray standardErrorOf(const std::function<void()>& work) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(QStringLiteral("stderr")));
    std::fflush(stderr);
    const int saved = ::dup(2);
    const int captured = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(captured, 2);
    work();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(captured);
    QFile said(QFile::decodeName(path));
    said.open(QIODevice::ReadOnly);
    return said.readAll();
}

}  // namespace

// What Qt's image readers, its painting of a drawing and libtiff say of a
// picture they refuse, find damaged or draw in part goes to the library
// category, never to standard error or to the apps' own message stream; the
// reads still fail (or draw) as they would.
TEST(LibraryMessages, ImageReadersAndLibtiffSpeakOnlyInTheLibraryCategory) {
    // The filter and libtiff's handlers stay for the life of a process: in
    // one of its own, so no other test sees them.
    if (!tw::test::inNewProcess()) {
        QByteArray output;
        EXPECT_EQ(tw::test::rerunInNewProcess(&output), 0) << output.constData();
        return;
    }
    const QtMessageHandler before = qInstallMessageHandler(recordMessage);
    ui::routeLibraryMessages();
    QLoggingCategory::setFilterRules(QStringLiteral("tarnwick.libraries.warning=true"));

    // A TIFF whose strip claims another size than the page: libtiff warns
    // as Qt's reader decodes it.
    const QByteArray tiff =
        tw::test::tiffWrappingJpeg(tw::test::withFrameSize(tw::test::smallJpeg(16), 7000, 7000), 64, 64);
    // A picture past Qt's allocation limit, in a format whose sizes are
    // Qt's reader's alone to judge.
    const QByteArray ppm = QByteArray("P6\n30000 30000\n255\n") + QByteArray(64, '\x7f');
    // A JPEG whose scans come out of order, which Qt's reader still decodes.
    const QByteArray scans = tw::test::withRepeatedFirstScan(tw::test::smallJpeg(16), 2);
    // A JPEG whose colour profile is damaged, and an SVG that names a
    // paint it does not hold: both still decode.
    QByteArray profiled = tw::test::smallJpeg(16, false);
    const QByteArray profile = QByteArray("ICC_PROFILE\0\x01\x01", 14) + QByteArray(200, 'x');
    profiled.insert(2, QByteArray("\xFF\xE2", 2) + char((profile.size() + 2) >> 8) + char((profile.size() + 2) & 0xFF) +
                           profile);
    const QByteArray svg("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40\" height=\"40\">"
                         "<rect width=\"40\" height=\"40\" fill=\"url(#none)\"/></svg>");
    // A drawing of one polygon of 100,000 points across the page, and one of
    // a text of 50,000 letters: Qt draws both, and says it gave up on parts.
    QByteArray zigzag = R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400"><polygon points=")";
    for (int i = 0; i < 100000; ++i)
        zigzag += QByteArray::number(i * 7 % 400) + ',' + QByteArray::number(i % 2 * 400) + ' ';
    zigzag += R"("/></svg>)";
    const QByteArray longText = R"(<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400"><text y="50">)" +
                                QByteArray(50000, 'W') + "</text></svg>";
    bool ppmRead = true, profiledRead = false, svgRead = false, zigzagRead = false, longTextRead = false;
    const QByteArray stderrText = standardErrorOf([&] {
        zigzagRead = !QImage::fromData(zigzag, "SVG").isNull();
        longTextRead = !QImage::fromData(longText, "SVG").isNull();
        platform::readBoundedImage(tiff);
        ppmRead = !QImage::fromData(ppm, "PPM").isNull();
        platform::readBoundedImage(scans);
        profiledRead = !platform::readBoundedImage(profiled).image.isNull();
        svgRead = !platform::readBoundedImage(svg).image.isNull();
    });
    EXPECT_EQ(stderrText, QByteArray());
    EXPECT_FALSE(ppmRead);
    EXPECT_TRUE(profiledRead);
    EXPECT_TRUE(svgRead);
    EXPECT_TRUE(zigzagRead);
    EXPECT_TRUE(longTextRead);
    bool libtiffSaid = false, readerSaid = false, jpegSaid = false, profileSaid = false, svgSaid = false;
    bool polygonSaid = false, textSaid = false;
    for (const Said& s : passedOn()) {
        EXPECT_EQ(s.category, QStringLiteral("tarnwick.libraries")) << s.message.toStdString();
        libtiffSaid = libtiffSaid || s.message.startsWith(QLatin1String("[libtiff]"));
        readerSaid = readerSaid || s.message.contains(QLatin1String("allocation limit"));
        jpegSaid = jpegSaid || s.message.contains(QLatin1String("progression"));
        profileSaid = profileSaid || s.message.contains(QLatin1String("ICC"));
        svgSaid = svgSaid || s.message.contains(QLatin1String("#none"));
        polygonSaid = polygonSaid || s.message.contains(QLatin1String("Polygon too complex"));
        textSaid = textSaid || s.message.contains(QLatin1String("text too long"));
    }
    EXPECT_TRUE(polygonSaid);
    EXPECT_TRUE(textSaid);
    EXPECT_TRUE(libtiffSaid);
    EXPECT_TRUE(readerSaid);
    EXPECT_TRUE(jpegSaid);
    EXPECT_TRUE(profileSaid);
    EXPECT_TRUE(svgSaid);
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(before);
}
