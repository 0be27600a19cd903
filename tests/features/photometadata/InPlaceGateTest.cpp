// The one way a photo or film is rewritten in place: never while another
// program still writes it, never over a save that put its old times back,
// and never leaving it under another name on a card that cannot exchange,
// link or rename without replacing.

#include "MediaFixtures.h"

#include "features/photometadata/CleanedCopies.h"
#include "features/photometadata/ImageMetadataStripper.h"
#include "features/photometadata/MediaMetadataReader.h"
#include "features/photometadata/ReplaceInPlace.h"
#include "platform/FilesInUse.h"
#include "platform/MainThread.h"
#include "platform/Mounts.h"
#include "platform/UniqueFd.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <functional>

#include <fcntl.h>
#include <pwd.h>
#include <linux/loop.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace photometa;
using namespace phototest;

namespace {

QByteArray enc(const QString& s) { return QFile::encodeName(s); }

QStringList entries(const QString& folder) {
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    // FUSE keeps a removed file that is still open as ".fuse_hidden…" until it is let go.
    names.removeIf([](const QString& n) { return n.startsWith(QLatin1String(".fuse_hidden")); });
    return names;
}

QByteArray filmBytes(bool mp4 = false) {
    MovieSpec spec;
    spec.frames = 4;
    spec.mp4 = mp4;
    return movie(spec);
}

// Another program writing a file, as a download or a camera import does:
// it opens the file for writing and writes `first`, says so through a pipe,
// then waits for the word to write `rest` and close it. Every step is told
// through pipes, none is timed; the child ends with this process.
class Writer final {
public:
    Writer(const QByteArray& path, int flags, QByteArray first, QByteArray rest)
        : first_(std::move(first)), rest_(std::move(rest)) {
        int ready[2], go[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(go, O_CLOEXEC) != 0)
            return;
        const pid_t parent = ::getpid();
        child_ = ::fork();
        if (child_ == 0) {
            // Only calls that are safe after a fork of a threaded process.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_CLOEXEC, 0644);
            bool ok = fd >= 0 && ::write(fd, first_.constData(), size_t(first_.size())) == first_.size();
            char said = ok ? 'y' : 'n';
            if (::write(ready[1], &said, 1) != 1 || !ok)
                ::_exit(1);
            char word = 0;
            if (::read(go[0], &word, 1) != 1)
                ::_exit(1);
            ok = ::write(fd, rest_.constData(), size_t(rest_.size())) == rest_.size() && ::close(fd) == 0;
            ::_exit(ok ? 0 : 1);
        }
        ::close(ready[1]);
        ::close(go[0]);
        go_ = go[1];
        char said = 0;
        writing_ = child_ > 0 && ::read(ready[0], &said, 1) == 1 && said == 'y';
        ::close(ready[0]);
    }
    ~Writer() {
        if (go_ >= 0)
            ::close(go_);
        if (child_ > 0) {
            ::kill(child_, SIGKILL);
            ::waitpid(child_, nullptr, 0);
        }
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    bool writing() const { return writing_; }
    // Writes the rest, closes the file and ends; whether all went well.
    bool finish() {
        const char word = 'g';
        if (child_ <= 0 || ::write(go_, &word, 1) != 1)
            return false;
        int status = 0;
        const bool ended = ::waitpid(child_, &status, 0) == child_;
        child_ = -1;
        return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

private:
    QByteArray first_, rest_;
    pid_t child_ = -1;
    int go_ = -1;
    bool writing_ = false;
};

StripStatus cleanInPlace(const QByteArray& path, bool film) {
    return film ? ImageMetadataStripper::stripVideoMetadataInPlace(path, false)
                : ImageMetadataStripper::stripImageMetadataInPlace(path);
}

}  // namespace

// A photo or film another program still writes is never cleaned: not when
// it is held while the download runs (60 % written), nor when the program
// opens it just as the cleaned copy would take its name. Every byte the
// writer wrote is in the file afterwards, under its name, and nothing else
// is left in the folder; a cleaned copy of it is refused too.
TEST(InPlaceGate, APhotoOrFilmStillBeingWrittenIsNeverReplaced) {
    tw::test::FixtureTree tree;
    const QString inUse = platform::FilesInUse::reason(platform::FilesInUse::Use::writing);
    struct Case {
        const char* name;
        QByteArray whole;
        bool film;
    };
    const Case cases[] = {
        {"Gipfel \u00e9.jpg", jpegWithMetadata({}), false},
        {"Ausflug \u00fc.mov", filmBytes(), true},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.whole.isEmpty());
        SCOPED_TRACE(c.name);
        {
            SCOPED_TRACE("held while 60 % is written");
            const QString folder = tree.folder(QStringLiteral("Laden ") + QString::fromUtf8(c.name));
            const QString path = folder + QLatin1Char('/') + QString::fromUtf8(c.name);
            const qsizetype cut = c.whole.size() * 6 / 10;
            Writer download(enc(path), O_WRONLY | O_CREAT | O_TRUNC, c.whole.left(cut), c.whole.mid(cut));
            ASSERT_TRUE(download.writing());
            const StripStatus status = cleanInPlace(enc(path), c.film);
            ASSERT_TRUE(status) << "reported cleaned";
            EXPECT_EQ(status->description(), inUse);
            // Nor copied half written.
            const QString copies = tree.folder(QStringLiteral("Kopien ") + QString::fromUtf8(c.name));
            const StripStatus copied = c.film ? writeCleanedVideoCopy(enc(path), enc(copies), false)
                                              : writeCleanedImageCopy(enc(path), enc(copies));
            ASSERT_TRUE(copied);
            EXPECT_EQ(copied->description(), inUse);
            EXPECT_TRUE(entries(copies).isEmpty());
            ASSERT_TRUE(download.finish());
            EXPECT_EQ(readFile(path), c.whole);
            EXPECT_EQ(entries(folder), QStringList{QString::fromUtf8(c.name)});
        }
        {
            SCOPED_TRACE("opened for writing as the cleaned copy would take its name");
            const QString folder = tree.folder(QStringLiteral("Import ") + QString::fromUtf8(c.name));
            const QString path = folder + QLatin1Char('/') + QString::fromUtf8(c.name);
            ASSERT_TRUE(writeFile(path, c.whole));
            const QByteArray more = "the rest of what the importer writes";
            std::unique_ptr<Writer> importer;
            detail::setBeforeReplaceHookForTesting([&](const QByteArray&) {
                importer = std::make_unique<Writer>(enc(path), O_WRONLY | O_APPEND, QByteArray(), more);
            });
            const StripStatus status = cleanInPlace(enc(path), c.film);
            detail::setBeforeReplaceHookForTesting({});
            ASSERT_TRUE(importer && importer->writing());
            ASSERT_TRUE(status) << "reported cleaned";
            EXPECT_EQ(status->description(), inUse);
            ASSERT_TRUE(importer->finish());
            EXPECT_EQ(readFile(path), c.whole + more);
            EXPECT_EQ(entries(folder), QStringList{QString::fromUtf8(c.name)});
        }
    }
}

// A save of the same size that puts the photo's old modification time back
// (`touch -r`, `cp -p`, editors that keep times) during the clean is never
// overwritten: its bytes stay, and the person is told why. A photo only
// renamed away and back meanwhile (its change time moves, its content does
// not) is still cleaned.
TEST(InPlaceGate, ASameSizeSaveThatPutsTheOldTimesBackIsNeverOverwritten) {
    tw::test::FixtureTree tree;
    const struct {
        const char* name;
        QByteArray original;
        bool film;
    } cases[] = {
        {"Gipfel \u00e9.jpg", jpegWithMetadata({}), false},
        {"Ausflug \u00fc.mov", filmBytes(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.original.isEmpty());
        const QString folder = tree.folder(QStringLiteral("Fotos ") + QString::fromUtf8(c.name));
        const QString path = folder + QLatin1Char('/') + QString::fromUtf8(c.name);
        ASSERT_TRUE(writeFile(path, c.original));
        QByteArray newer = c.original;
        const qsizetype middle = newer.size() / 2;
        for (qsizetype i = middle; i < middle + 16; ++i)
            newer[i] = char(~newer[i]);
        detail::setBeforeReplaceHookForTesting([&](const QByteArray&) {
            struct stat st {};
            ASSERT_EQ(::stat(enc(path).constData(), &st), 0);
            // The save comes after the clock has moved past the photo's last
            // change, as any later save does.
            timespec now {};
            do {
                sched_yield();
                ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
            } while (now.tv_sec < st.st_ctim.tv_sec ||
                     (now.tv_sec == st.st_ctim.tv_sec && now.tv_nsec <= st.st_ctim.tv_nsec));
            const int fd = ::open(enc(path).constData(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::pwrite(fd, newer.constData() + middle, 16, middle), 16);
            const timespec times[2] = {st.st_atim, st.st_mtim};
            EXPECT_EQ(::futimens(fd, times), 0);
            ::close(fd);
        });
        const StripStatus status = cleanInPlace(enc(path), c.film);
        detail::setBeforeReplaceHookForTesting({});
        ASSERT_TRUE(status) << "reported cleaned";
        EXPECT_TRUE(status->description().startsWith(QLatin1String("The file changed while it was cleaned")))
            << status->description().toStdString();
        EXPECT_EQ(readFile(path), newer);
        EXPECT_EQ(entries(folder), QStringList{QString::fromUtf8(c.name)});

        ASSERT_TRUE(writeFile(path, c.original));
        const QString away = folder + QStringLiteral("/away");
        detail::setBeforeReplaceHookForTesting([&](const QByteArray&) {
            EXPECT_EQ(::rename(enc(path).constData(), enc(away).constData()), 0);
            EXPECT_EQ(::rename(enc(away).constData(), enc(path).constData()), 0);
        });
        const StripStatus renamed = cleanInPlace(enc(path), c.film);
        detail::setBeforeReplaceHookForTesting({});
        EXPECT_FALSE(renamed) << renamed->description().toStdString();
        EXPECT_NE(readFile(path), c.original);
        EXPECT_EQ(entries(folder), QStringList{QString::fromUtf8(c.name)});
    }
}

namespace {

QString program(const char* name) {
    return QStandardPaths::findExecutable(QString::fromLatin1(name),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"),
                                           QStringLiteral("/bin")});
}

// A FUSE file system mounted by its own program (exfat-fuse, bindfs,
// sshfs), which
// stays once the mount is made and writes to a log, never to a pipe of
// ours. why() says what was missing.
class FuseMount final {
public:
    FuseMount(const QString& program, const QStringList& arguments, const QString& point, const QString& log)
        : point_(enc(point)) {
        const QString found = ::program(qPrintable(program));
        struct stat fuse {};
        if (found.isEmpty() || ::stat("/dev/fuse", &fuse) != 0) {
            why_ = program + QStringLiteral(" and /dev/fuse are needed (scripts/setup.sh installs the test packages)");
            return;
        }
        QProcess mounting;
        mounting.setStandardOutputFile(log);
        mounting.setStandardErrorFile(log, QIODevice::Append);
        mounting.start(found, arguments);
        const bool done = mounting.waitForFinished(120000);
        for (const auto& [at, m] : platform::MountTable::read().mounts())
            mounted_ = mounted_ || (QByteArray::fromStdString(at) == point_ && m.type.rfind("fuse", 0) == 0);
        if (!mounted_) {
            QFile said(log);
            said.open(QIODevice::ReadOnly);
            why_ = QStringLiteral("%1 did not mount (%2): %3")
                       .arg(program, done ? QString::number(mounting.exitCode()) : QStringLiteral("no end"),
                            QString::fromLocal8Bit(said.readAll()).trimmed());
        }
    }
    ~FuseMount() {
        if (!mounted_)
            return;
        if (::geteuid() == 0)
            ::umount2(point_.constData(), MNT_DETACH);
        else
            QProcess::execute(program("fusermount").isEmpty() ? program("fusermount3") : program("fusermount"),
                              {QStringLiteral("-u"), QStringLiteral("-z"), QFile::decodeName(point_)});
    }
    FuseMount(const FuseMount&) = delete;
    FuseMount& operator=(const FuseMount&) = delete;

    bool mounted() const { return mounted_; }
    const QString& why() const { return why_; }

private:
    QByteArray point_;
    bool mounted_ = false;
    QString why_;
};

// An exFAT card image mounted by exfat-fuse, as a camera's card is, for the
// whole machine so that a normal user's rerun reaches it too. As root it is
// a loop device (exfat-fuse asks root for a block device) owned by `owner`;
// as a normal user the image itself, where FUSE lets a user mount for
// others (exfat-fuse always asks for that). why() says what was missing.
class ExfatCard final {
public:
    ExfatCard(const QString& image, const QString& point, uid_t owner, gid_t group) {
        const QString mkfs = program("mkfs.exfat"), mount = program("mount.exfat-fuse");
        struct stat fuse {};
        if (mkfs.isEmpty() || mount.isEmpty() || ::stat("/dev/fuse", &fuse) != 0) {
            why_ = QStringLiteral("needs exfatprogs, exfat-fuse and /dev/fuse");
            return;
        }
        {
            QFile f(image);
            if (!f.open(QIODevice::WriteOnly) || !f.resize(16 << 20)) {
                why_ = QStringLiteral("no room for the card's image");
                return;
            }
        }
        QProcess format;
        format.start(mkfs, {image});
        if (!format.waitForFinished(120000) || format.exitCode() != 0) {
            why_ = QStringLiteral("mkfs.exfat failed");
            return;
        }
        QString source = image;
        platform::UniqueFd loop;
        if (::geteuid() == 0) {
            platform::UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
            platform::UniqueFd backing(::open(enc(image).constData(), O_RDWR | O_CLOEXEC));
            // Another test may take the same free device first: ask again.
            for (int attempt = 0; attempt < 50 && control.valid() && backing.valid() && !loop.valid(); ++attempt) {
                const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
                if (number < 0)
                    break;
                const QByteArray device = "/dev/loop" + QByteArray::number(number);
                platform::UniqueFd candidate(::open(device.constData(), O_RDWR | O_CLOEXEC));
                loop_config config {};
                config.fd = static_cast<__u32>(backing.get());
                config.info.lo_flags = LO_FLAGS_AUTOCLEAR;
                if (candidate.valid() && ::ioctl(candidate.get(), LOOP_CONFIGURE, &config) == 0) {
                    loop = std::move(candidate);
                    source = QString::fromLatin1(device);
                }
            }
            if (!loop.valid()) {
                why_ = QStringLiteral("no loop device");
                return;
            }
        }
        mount_.emplace(QStringLiteral("mount.exfat-fuse"),
                       QStringList{QStringLiteral("-o"), QStringLiteral("uid=%1,gid=%2").arg(owner).arg(group), source, point},
                       point, image + QStringLiteral(".log"));
        if (!mount_->mounted())
            why_ = mount_->why();
    }

    bool mounted() const { return mount_ && mount_->mounted(); }
    const QString& why() const { return why_; }

private:
    std::optional<FuseMount> mount_;
    QString why_;
};

// On the card at `card`: a JPEG, a PNG, a HEIC and an MP4 cleaned in place,
// each under its own name afterwards, cleaned or refused untouched (not for
// a change that did not happen), and no temporary left.
void cleanOnACard(const QString& card) {
    const QString folder = card + QStringLiteral("/DCIM \u00e9");
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Case {
        const char* name;
        QByteArray original;
        bool film;
    };
    const Case cases[] = {
        {"Gipfel \u00e9.jpg", jpegWithMetadata({}), false},
        {"Text \u00fc.png", pngWithText("Author", "Ada"), false},
        {"Telefon \u00e9.heic", heicWithMetadata(6, true), false},
        {"Ausflug \u00fc.mp4", filmBytes(true), true},
    };
    QStringList names;
    for (const Case& c : cases) {
        ASSERT_FALSE(c.original.isEmpty());
        ASSERT_TRUE(writeFile(folder + QLatin1Char('/') + QString::fromUtf8(c.name), c.original));
        names << QString::fromUtf8(c.name);
    }
    names.sort();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder + QLatin1Char('/') + QString::fromUtf8(c.name);
        const StripStatus status = cleanInPlace(enc(path), c.film);
        EXPECT_EQ(entries(folder), names);
        const QByteArray now = readFile(path);
        if (status) {
            EXPECT_FALSE(status->description().contains(QLatin1String("changed"))) << status->description().toStdString();
            EXPECT_EQ(now, c.original);
        } else if (c.film) {
            for (const char* trace : {"Quelvo", "Tarn One", "+48.8577"})
                EXPECT_FALSE(now.contains(trace)) << trace;
            EXPECT_EQ(movieFacts(now).videoPackets, movieFacts(c.original).videoPackets);
        } else {
            const auto reading = MediaMetadataReader::readImageBytes(now);
            ASSERT_TRUE(reading);
            EXPECT_FALSE(reading->coord);
            EXPECT_FALSE(reading->device);
        }
    }
}

}  // namespace

TEST(InPlaceGate, OnAnExfatCardEveryPhotoKeepsItsName) {
    tw::test::FixtureTree tree;
    ExfatCard card(tree.path(QStringLiteral("card.img")), tree.folder(QStringLiteral("Karte")), ::geteuid(), ::getegid());
    if (!card.mounted())
        GTEST_SKIP() << card.why().toStdString();
    cleanOnACard(tree.path(QStringLiteral("Karte")));
}

// The same as a normal user: root mounts the card for the user "nobody" (a
// normal user cannot have exfat-fuse mount for others here), and the rerun
// cleans as that user.
TEST(InPlaceGate, OnAnExfatCardEveryPhotoKeepsItsNameAsANormalUser) {
    if (const auto card = tw::test::unprivilegedArgument())
        return cleanOnACard(QFile::decodeName(*card));
    if (::geteuid() != 0)
        GTEST_SKIP() << "The suite runs as a normal user: the case above ran as one already";
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "this machine has no user \"nobody\"";
    // Where the normal user can reach it: not inside root's own temporary folder.
    QTemporaryDir place(QDir::tempPath() + QStringLiteral("/tw-exfat-XXXXXX"));
    ASSERT_TRUE(place.isValid());
    ASSERT_EQ(::chmod(enc(place.path()).constData(), 0755), 0);
    const QString point = place.path() + QStringLiteral("/Karte");
    ASSERT_TRUE(QDir().mkpath(point));
    QString reason;
    QByteArray output;
    std::optional<int> status;
    {
        ExfatCard card(place.path() + QStringLiteral("/card.img"), point, nobody->pw_uid, nobody->pw_gid);
        if (!card.mounted())
            GTEST_SKIP() << card.why().toStdString();
        status = tw::test::rerunUnprivileged(enc(point), &reason, &output);
    }
    if (!status)
        GTEST_SKIP() << reason.toStdString();
    EXPECT_EQ(*status, 0) << "As a normal user:\n" << output.constData();
    EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << "As a normal user:\n" << output.constData();
}

namespace {

// The same as a normal user, each case in a folder of its own that user
// owns: the FUSE programs mount there for that user alone.
void asANormalUser(const std::function<void(const QString&)>& body) {
    if (const auto folder = tw::test::unprivilegedArgument())
        return body(QFile::decodeName(*folder));
    if (::geteuid() != 0)
        GTEST_SKIP() << "The suite runs as a normal user: the case above ran as one already";
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "this machine has no user \"nobody\"";
    QTemporaryDir place(QDir::tempPath() + QStringLiteral("/tw-user-XXXXXX"));
    ASSERT_TRUE(place.isValid());
    ASSERT_EQ(::chmod(enc(place.path()).constData(), 0755), 0);
    const QString folder = place.path() + QStringLiteral("/Ordner");
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chown(enc(folder).constData(), nobody->pw_uid, nobody->pw_gid), 0);
    QString reason;
    QByteArray output;
    const std::optional<int> status = tw::test::rerunUnprivileged(enc(folder), &reason, &output);
    if (!status)
        GTEST_SKIP() << reason.toStdString();
    EXPECT_EQ(*status, 0) << "As a normal user:\n" << output.constData();
    EXPECT_NE(output.indexOf("[  PASSED  ] 1 test"), -1) << "As a normal user:\n" << output.constData();
}

QByteArray attributeOf(const QString& path, const char* name) {
    QByteArray value(65536, '\0');
    const ssize_t n = ::lgetxattr(enc(path).constData(), name, value.data(), size_t(value.size()));
    return n < 0 ? QByteArray() : value.left(n);
}

// A photo shared with another user by an access list, with a tag of the
// person's own and the address it was downloaded from: cleaned in place and
// as a copy, it keeps its access list and its tag, never gains what the
// list's mask allowed its group, and loses the address.
void keepsItsAccessList(const QString& folder) {
    const QString photo = folder + QStringLiteral("/Geteilt \u00e9.jpg");
    ASSERT_TRUE(writeFile(photo, jpegWithMetadata({})));
    ASSERT_EQ(::chmod(enc(photo).constData(), 0600), 0);
    // uid 1 (daemon): a user of every Debian machine other than the runner.
    if (QProcess::execute(QStringLiteral("/usr/bin/setfacl"), {QStringLiteral("-m"), QStringLiteral("u:1:r"), photo}) != 0)
        GTEST_SKIP() << "setfacl (acl) cannot give this folder an access list";
    for (const auto& [name, value] : {std::pair{"user.xdg.tags", "Urlaub"},
                                      std::pair{"user.xdg.origin.url", "https://example.org/ada.jpg"}})
        ASSERT_EQ(::setxattr(enc(photo).constData(), name, value, std::strlen(value), 0), 0) << std::strerror(errno);
    const QByteArray acl = attributeOf(photo, "system.posix_acl_access");
    ASSERT_FALSE(acl.isEmpty());
    struct stat was {};
    ASSERT_EQ(::stat(enc(photo).constData(), &was), 0);

    const QString copies = folder + QStringLiteral("/Kopien");
    ASSERT_TRUE(QDir().mkpath(copies));
    QByteArray copy;
    const StripStatus copied = writeCleanedImageCopy(enc(photo), enc(copies), &copy);
    ASSERT_FALSE(copied) << copied->description().toStdString();
    const StripStatus status = ImageMetadataStripper::stripImageMetadataInPlace(enc(photo));
    ASSERT_FALSE(status) << status->description().toStdString();
    for (const QString& path : {photo, QFile::decodeName(copy)}) {
        SCOPED_TRACE(path.toStdString());
        EXPECT_FALSE(readFile(path).contains("Quelvo"));
        struct stat now {};
        ASSERT_EQ(::stat(enc(path).constData(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, was.st_mode & 07777);
        EXPECT_EQ(attributeOf(path, "system.posix_acl_access"), acl);
        EXPECT_EQ(attributeOf(path, "user.xdg.tags"), QByteArray("Urlaub"));
        EXPECT_TRUE(attributeOf(path, "user.xdg.origin.url").isEmpty());
    }
    EXPECT_EQ(entries(folder), (QStringList{QStringLiteral("Geteilt \u00e9.jpg"), QStringLiteral("Kopien")}));
}

}  // namespace

TEST(InPlaceGate, APhotoSharedByAnAccessListKeepsIt) {
    tw::test::FixtureTree tree;
    keepsItsAccessList(tree.folder(QStringLiteral("Fotos")));
}

TEST(InPlaceGate, APhotoSharedByAnAccessListKeepsItAsANormalUser) {
    asANormalUser([](const QString& root) {
        ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/Fotos")));
        keepsItsAccessList(root + QStringLiteral("/Fotos"));
    });
}

namespace {


}  // namespace

namespace {

// A recording written through its folder's real path is in use when it is
// cleaned through a FUSE view of that folder (bindfs): the view shows it
// under other device and inode numbers, and the writer is still found by
// the file behind it. Refused in place and as a copy; every byte the
// writer wrote is there afterwards.
void inUseThroughAFuseView(const QString& root) {
    const QString real = root + QStringLiteral("/Echt \u00e9");
    const QString view = root + QStringLiteral("/Blick");
    ASSERT_TRUE(QDir().mkpath(real) && QDir().mkpath(view));
    // A normal user's view is its own (FUSE lets others in only where the
    // machine allows it).
    const QStringList own = ::geteuid() == 0 ? QStringList() : QStringList{QStringLiteral("--no-allow-other")};
    FuseMount bindfs(QStringLiteral("bindfs"), own + QStringList{real, view}, view, root + QStringLiteral("/bindfs.log"));
    if (!bindfs.mounted())
        GTEST_SKIP() << bindfs.why().toStdString();
    const QByteArray film = filmBytes(true);
    const qsizetype part = film.size() * 6 / 10;
    const QString name = QStringLiteral("Aufnahme \u00fc.mp4");
    Writer writer(enc(real + QLatin1Char('/') + name), O_WRONLY | O_CREAT | O_TRUNC, film.left(part), film.mid(part));
    ASSERT_TRUE(writer.writing());
    const QString seen = view + QLatin1Char('/') + name;
    struct stat throughView {}, throughReal {};
    ASSERT_EQ(::stat(enc(seen).constData(), &throughView), 0);
    ASSERT_EQ(::stat(enc(real + QLatin1Char('/') + name).constData(), &throughReal), 0);
    ASSERT_NE(throughView.st_dev, throughReal.st_dev);

    const StripStatus inPlace = cleanInPlace(enc(seen), true);
    ASSERT_TRUE(inPlace) << "cleaned while it was written";
    EXPECT_EQ(inPlace->description(), QStringLiteral("Another program is still writing to this file."));
    const QString copies = root + QStringLiteral("/Kopien");
    ASSERT_TRUE(QDir().mkpath(copies));
    const StripStatus copy = writeCleanedVideoCopy(enc(seen), enc(copies), false);
    ASSERT_TRUE(copy) << "copied while it was written";
    EXPECT_EQ(entries(copies), QStringList{});
    ASSERT_TRUE(writer.finish());
    EXPECT_EQ(readFile(real + QLatin1Char('/') + name), film);
    EXPECT_EQ(entries(real), QStringList{name});
}

}  // namespace

TEST(InPlaceGate, AFileWrittenThroughItsRealPathIsInUseThroughAFuseView) {
    tw::test::FixtureTree tree;
    inUseThroughAFuseView(tree.root());
}

TEST(InPlaceGate, AFileWrittenThroughItsRealPathIsInUseThroughAFuseViewAsANormalUser) {
    asANormalUser(inUseThroughAFuseView);
}

namespace {

// On sshfs every name of a file has an inode number of its own: the probes
// a clean makes to learn what the volume offers are still removed, and
// nothing of ours is left on the server. A photo changed within the last
// minute is not rewritten there (its writers cannot be seen from here);
// once older (on the clock) it is cleaned under its name.
void nothingLeftOnSshfs(const QString& root) {
    const QString server = root + QStringLiteral("/Server \u00e9");
    const QString point = root + QStringLiteral("/Mount");
    ASSERT_TRUE(QDir().mkpath(server) && QDir().mkpath(point));
    const QString sftp = QStringLiteral("/usr/lib/openssh/sftp-server");
    if (::access(enc(sftp).constData(), X_OK) != 0)
        GTEST_SKIP() << "no sftp-server (openssh-sftp-server)";
    // sshfs talks to a local sftp-server through a pipe: no network.
    const QString shell = root + QStringLiteral("/sftp.sh");
    ASSERT_TRUE(writeFile(shell, "#!/bin/sh\nexec " + enc(sftp) + "\n"));
    ASSERT_EQ(::chmod(enc(shell).constData(), 0755), 0);
    FuseMount sshfs(QStringLiteral("sshfs"),
                    {QStringLiteral("-o"), QStringLiteral("ssh_command=") + shell, QStringLiteral("localhost:") + server, point},
                    point, root + QStringLiteral("/sshfs.log"));
    if (!sshfs.mounted())
        GTEST_SKIP() << sshfs.why().toStdString();
    const QString name = QStringLiteral("Gipfel \u00e9.jpg");
    const QByteArray original = jpegWithMetadata({});
    ASSERT_TRUE(writeFile(point + QLatin1Char('/') + name, original));

    const StripStatus recent = ImageMetadataStripper::stripImageMetadataInPlace(enc(point + QLatin1Char('/') + name));
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->description(), platform::FilesInUse::unseenWriterReason());
    EXPECT_EQ(readFile(server + QLatin1Char('/') + name), original);
    EXPECT_EQ(entries(server), QStringList{name});

    platform::TestClock later(QDateTime::currentDateTimeUtc().addSecs(2 * platform::FilesInUse::kUnseenWriterSeconds));
    platform::Clock::setCurrent(&later);
    const StripStatus status = ImageMetadataStripper::stripImageMetadataInPlace(enc(point + QLatin1Char('/') + name));
    platform::Clock::setCurrent(nullptr);
    ASSERT_FALSE(status) << status->description().toStdString();
    EXPECT_FALSE(readFile(server + QLatin1Char('/') + name).contains("Quelvo"));
    EXPECT_EQ(entries(server), QStringList{name});
    EXPECT_EQ(entries(point), QStringList{name});
}

}  // namespace

TEST(InPlaceGate, OnSshfsNothingOfOursIsLeftAndARecentChangeIsNotRewritten) {
    tw::test::FixtureTree tree;
    nothingLeftOnSshfs(tree.root());
}

TEST(InPlaceGate, OnSshfsNothingOfOursIsLeftAndARecentChangeIsNotRewrittenAsANormalUser) {
    asANormalUser(nothingLeftOnSshfs);
}
