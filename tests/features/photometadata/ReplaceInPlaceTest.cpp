#include "MediaFixtures.h"

#include "features/photometadata/ImageMetadataStripper.h"
#include "features/photometadata/ReplaceInPlace.h"
#include "tests/common/TestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QProcess>

#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

using namespace photometa;
using namespace phototest;

namespace {

QByteArray enc(const QString& s) { return QFile::encodeName(s); }

ino_t inodeOf(const QString& path) {
    struct stat st {};
    return ::lstat(enc(path).constData(), &st) == 0 ? st.st_ino : 0;
}

// Whether a file deleted in `folder` hands its inode number to the next
// file made there, as ext4 does.
bool reusesInodeNumbers(const QString& folder) {
    const QString probe = folder + QStringLiteral("/probe");
    if (!writeFile(probe, "a"))
        return false;
    const ino_t first = inodeOf(probe);
    ::unlink(enc(probe).constData());
    const bool reused = writeFile(probe, "b") && inodeOf(probe) == first;
    ::unlink(enc(probe).constData());
    return reused;
}

// Attaches the image to a free loop device that lets go of it once
// unmounted, and mounts it on `point`; false with the reason otherwise.
bool mountLoopImage(const QString& image, const QString& point, QString* why) {
    const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
    if (control < 0) {
        *why = QStringLiteral("no loop devices: ") + QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    const int backing = ::open(enc(image).constData(), O_RDWR | O_CLOEXEC);
    bool mounted = false;
    // Another process may take the free device first: ask again.
    for (int attempt = 0; attempt < 20 && !mounted && backing >= 0; ++attempt) {
        const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
        if (number < 0)
            break;
        const QByteArray device = "/dev/loop" + QByteArray::number(number);
        const int loop = ::open(device.constData(), O_RDWR | O_CLOEXEC);
        if (loop < 0)
            continue;
        loop_config config {};
        config.fd = static_cast<__u32>(backing);
        config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
        if (::ioctl(loop, LOOP_CONFIGURE, &config) == 0) {
            mounted = ::mount(device.constData(), enc(point).constData(), "ext4", 0, nullptr) == 0;
            if (!mounted)
                *why = QStringLiteral("cannot mount the ext4 image: ") + QString::fromLocal8Bit(std::strerror(errno));
        }
        ::close(loop);  // with the mount gone, the device lets go of the image
        if (!mounted && !why->isEmpty())
            break;
    }
    if (backing >= 0)
        ::close(backing);
    ::close(control);
    if (!mounted && why->isEmpty())
        *why = QStringLiteral("no free loop device");
    return mounted;
}

// Runs body(folder) on a volume that hands a freed inode number to the next
// file at once: an ext4 image on a loop device, mounted in a mount namespace
// of a thread of its own (root), else the image under fuse2fs. False, with
// the reason, where neither can be had.
bool onInodeReusingVolume(tw::test::FixtureTree& tree, const std::function<void(const QString&)>& body,
                          QString* why) {
    const QString image = tree.path(QStringLiteral("volume.img"));
    const QString point = tree.folder(QStringLiteral("Volume"));
    if (QProcess::execute(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), image,
                                                        QStringLiteral("32M")}) != 0) {
        *why = QStringLiteral("no mkfs.ext4 here");
        return false;
    }
    bool ran = false;
    if (::geteuid() == 0) {
        std::thread t([&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
                *why = QStringLiteral("no mount namespace: ") + QString::fromLocal8Bit(std::strerror(errno));
                return;
            }
            if (!mountLoopImage(image, point, why))
                return;
            ran = true;
            body(point);
            ::umount(enc(point).constData());
        });
        t.join();
        if (ran)
            return true;
    }
    if (QProcess::execute(QStringLiteral("fuse2fs"), {image, point, QStringLiteral("-o"), QStringLiteral("fakeroot")}) != 0) {
        *why += QStringLiteral("; no fuse2fs volume either");
        return false;
    }
    body(point);
    if (QProcess::execute(QStringLiteral("fusermount"), {QStringLiteral("-u"), point}) != 0)
        ::umount2(enc(point).constData(), MNT_DETACH);
    return true;
}

}  // namespace

// Another program deletes the photo and saves a new file under its name just
// before the cleaned copy would take the name; on this volume the new file
// may get the photo's inode number. It is never taken for the photo: it
// stays whole under the name, run after run, for photos and films alike.
TEST(ReplaceInPlace, AFileSavedAnewUnderThePhotosNameIsNeverReplaced) {
    tw::test::FixtureTree tree;
    const QByteArray photo = jpegWithMetadata({});
    MovieSpec spec;
    spec.frames = 4;
    const QByteArray film = movie(spec);
    ASSERT_FALSE(film.isEmpty());
    struct Case {
        const char* name;
        QByteArray original;
        std::function<StripStatus(const QByteArray&)> strip;
    };
    const std::vector<Case> cases{
        {"Gipfel \u00e9.jpg", photo, [](const QByteArray& p) { return ImageMetadataStripper::stripImageMetadataInPlace(p); }},
        {"Ausflug \u00fc.mov", film,
         [](const QByteArray& p) { return ImageMetadataStripper::stripVideoMetadataInPlace(p, false); }},
    };
    QString why;
    bool reuses = false;
    const bool ran = onInodeReusingVolume(tree, [&](const QString& volume) {
        reuses = reusesInodeNumbers(volume);
        if (!reuses)
            return;
        for (const Case& c : cases) {
            const QString folder = volume + QStringLiteral("/Fotos");
            ASSERT_TRUE(QDir().mkpath(folder));
            const QString path = folder + QLatin1Char('/') + QString::fromUtf8(c.name);
            for (int run = 0; run < 10; ++run) {
                ASSERT_TRUE(writeFile(path, c.original));
                const QByteArray newer = "saved anew, run " + QByteArray::number(run);
                detail::setBeforeReplaceHookForTesting([&](const QByteArray&) {
                    EXPECT_EQ(::unlink(enc(path).constData()), 0);
                    EXPECT_TRUE(writeFile(path, newer));
                });
                const StripStatus status = c.strip(enc(path));
                detail::setBeforeReplaceHookForTesting({});
                EXPECT_TRUE(status) << c.name << " run " << run << ": reported cleaned";
                EXPECT_EQ(readFile(path), newer) << c.name << " run " << run;
                // FUSE keeps a deleted file that is still open as ".fuse_hidden…" until it is let go.
                QStringList left = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
                left.removeIf([](const QString& n) { return n.startsWith(QLatin1String(".fuse_hidden")); });
                EXPECT_EQ(left, QStringList{QString::fromUtf8(c.name)}) << c.name << " run " << run;
                ::unlink(enc(path).constData());
            }
        }
    }, &why);
    if (!ran)
        GTEST_SKIP() << why.toStdString();
    if (!reuses)
        GTEST_SKIP() << "this volume does not hand out freed inode numbers again at once";
}

namespace {

QByteArray written(const char* format) {
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    return writer.write(testPicture()) ? out : QByteArray();
}

}  // namespace

// Another program saves into the photo where it stands (truncating it and
// writing, as `>` or `cp` over it do) while it is cleaned, just before the
// cleaned copy would take its name: the newer content stays, and the person
// is told why, on the path of every kind of file.
TEST(ReplaceInPlace, ASaveIntoThePhotoWhileItIsCleanedIsNeverOverwritten) {
    tw::test::FixtureTree tree;
    MovieSpec spec;
    spec.frames = 4;
    const struct {
        const char* name;
        QByteArray original;
        bool film;
    } cases[] = {
        {"Gipfel \u00e9.jpg", jpegWithMetadata({}), false},
        {"Text \u00fc.png", pngWithText("Author", "Ada"), false},
        {"Bild \u00e9.webp", written("webp"), false},
        {"Seite \u00e9.tiff", written("tiff"), false},
        {"Tanz \u00e9.gif", animatedGif(3), false},
        {"Telefon \u00e9.heic", heicWithMetadata(6, true), false},
        {"Ausflug \u00fc.mov", movie(spec), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.original.isEmpty());
        const QString folder = tree.folder(QStringLiteral("Fotos ") + QString::fromUtf8(c.name));
        const QString path = folder + QLatin1Char('/') + QString::fromUtf8(c.name);
        ASSERT_TRUE(writeFile(path, c.original));
        const QByteArray newer = "saved meanwhile by another program: " + c.original.left(64);
        detail::setBeforeReplaceHookForTesting([&](const QByteArray&) {
            const int fd = ::open(enc(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::write(fd, newer.constData(), size_t(newer.size())), newer.size());
            ::close(fd);
        });
        const StripStatus status = c.film ? ImageMetadataStripper::stripVideoMetadataInPlace(enc(path), false)
                                          : ImageMetadataStripper::stripImageMetadataInPlace(enc(path));
        detail::setBeforeReplaceHookForTesting({});
        ASSERT_TRUE(status) << "reported cleaned";
        EXPECT_TRUE(status->description().contains(QLatin1String("changed while it was cleaned")))
            << status->description().toStdString();
        EXPECT_EQ(readFile(path), newer);
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QString::fromUtf8(c.name)});
    }
}
