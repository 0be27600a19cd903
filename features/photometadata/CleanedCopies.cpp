/*
 * Makes cleaned copies of pictures and films in a folder under free names derived from the
 * source's own. Both entry points refuse a source that is still in use for writing, split its
 * name, open it, and hand writeCleanedCopy a callback that fills the new file. writeCleanedCopy
 * owns the new file from creation to close: it reserves the name, runs the callback, syncs, and
 * removes the file again on failure. An empty StripStatus means success throughout, so a set one
 * is passed straight up.
 */
#include "features/photometadata/CleanedCopies.h"

#include "features/photometadata/MediaIo.h"
#include "features/photometadata/ReplaceInPlace.h"
#include "platform/FilesInUse.h"
#include "platform/SafeFile.h"
#include "platform/UniqueFd.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace photometa {

namespace {

// Far more copies of one name than anyone makes; a bound keeps a hostile
// folder from turning the search into a hang.
constexpr int kMaxCounter = 100000;

// The extension keeps its dot, so "beach.jpg" gives "beach" and ".jpg", and "a.tar.gz" gives
// "a.tar" and ".gz". The two parts joined are always the whole name again.
void splitName(const QByteArray& path, QString* base, QString* extensionPart) {
    const int slash = path.lastIndexOf('/');
    const QString name = QFile::decodeName(slash < 0 ? path : path.mid(slash + 1));
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place starts a hidden name, not an extension: ".photo" stays whole as the
    // base.
    if (dot <= 0) {
        *base = name;
        extensionPart->clear();
    } else {
        *base = name.left(dot);
        *extensionPart = name.mid(dot);
    }
}

// A file another program still writes (a download, an import) would be
// copied half written: refused with why.
StripStatus stillWritten(const QByteArray& source) {
    const platform::FilesInUse::Use use = platform::FilesInUse::read().useOf(source);
    if (!platform::FilesInUse::refusesChoice(use))
        return std::nullopt;
    return StripFailure{SystemError{ETXTBSY, platform::FilesInUse::reason(use)}};
}

}  // namespace

QString cleanedCopyName(const QString& baseName, const QString& extensionPart, int counter) {
    // The first copy carries no number, which is why the second one is called 2.
    if (counter <= 1)
        return baseName + QStringLiteral(" (cleaned)") + extensionPart;
    return baseName + QStringLiteral(" (cleaned ") + QString::number(counter) + QLatin1Char(')') + extensionPart;
}

StripStatus writeCleanedCopy(const QByteArray& folder, const QString& baseName, const QString& extensionPart,
                             const std::function<StripStatus(int, const QString&)>& writer, QByteArray* writtenPath) {
    // The file is created, checked and removed relative to this descriptor, so those steps all act
    // on the same folder even if its path is renamed meanwhile.
    const int dirFd = platform::SafeFile::openFolder(folder);
    if (dirFd < 0)
        return detail::systemFailure(errno, QStringLiteral("Cannot open the copies folder"));
    StripStatus status;
    for (int counter = 1;; ++counter) {
        if (counter > kMaxCounter) {
            status = detail::systemFailure(EEXIST, QStringLiteral("No free name for the copy"));
            break;
        }
        const QByteArray name = QFile::encodeName(cleanedCopyName(baseName, extensionPart, counter));
        // O_EXCL makes the creation itself the test for a free name, so two programs copying at
        // once cannot get the same file. Opening for reading too lets the writer read back what it
        // wrote.
        const int fd = ::openat(dirFd, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            status = detail::systemFailure(errno, QStringLiteral("Cannot create the copy"));
            break;
        }
        // Device and inode identify the file just made; the name alone could belong to another
        // file by the time a failed copy is cleared away.
        struct stat created {};
        ::fstat(fd, &created);
        // The writer gets the extension without its dot and in lower case: ".JPG" arrives as
        // "jpg", no extension as an empty string. It borrows the descriptor, which is closed
        // below.
        status = writer(fd, extensionPart.mid(1).toLower());
        // Some write errors only show when the data reaches the disk, so success is not reported
        // before the sync.
        if (!status && ::fsync(fd) != 0)
            status = detail::systemFailure(errno, QStringLiteral("Cannot write the copy"));
        ::close(fd);
        if (status) {
            struct stat now {};
            if (::fstatat(dirFd, name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == created.st_dev &&
                now.st_ino == created.st_ino)
                ::unlinkat(dirFd, name.constData(), 0);
        } else if (writtenPath) {
            *writtenPath = folder + '/' + name;
        }
        // Once a name was reserved there is no further try: a writer's failure ends the loop just
        // as success does.
        break;
    }
    ::close(dirFd);
    return status;
}

StripStatus writeCleanedImageCopy(const QByteArray& source, const QByteArray& folder, QByteArray* writtenPath) {
    if (StripStatus busy = stillWritten(source))
        return busy;
    QString base, ext;
    splitName(source, &base, &ext);
    // The callback below captures this by reference; it runs before writeCleanedCopy returns,
    // while the descriptor is still open.
    const platform::UniqueFd src(platform::SafeFile::openRegular(source));
    if (!src.valid())
        return StripFailure{ImageMetadataStripperError::cannotCreateImageSource};
    // The copy keeps the picture's kind and its name's extension, whatever
    // that extension says.
    return writeCleanedCopy(
        folder, base, ext,
        [&](int fd, const QString&) -> StripStatus {
            if (StripStatus status = ImageMetadataStripper::cleanImageFile(src.get(), fd))
                return status;
            // The rights are carried over last, once the content is written, and a failure here
            // fails the whole copy.
            return detail::keepRights(src.get(), fd);
        },
        writtenPath);
}

StripStatus writeCleanedVideoCopy(const QByteArray& source, const QByteArray& folder, bool reencode,
                                  const std::atomic<bool>* cancel, QByteArray* writtenPath) {
    if (StripStatus busy = stillWritten(source))
        return busy;
    QString base, ext;
    splitName(source, &base, &ext);
    // This plain descriptor is used by both the media source and the callback, so it is closed
    // only after writeCleanedCopy has returned.
    const int src = platform::SafeFile::openRegular(source);
    if (src < 0)
        return StripFailure{StripError::videoExportFailed(QStringLiteral("Reader start failed"))};
    FdMediaSource media(src);
    StripStatus status = writeCleanedCopy(
        folder, base, ext,
        [&](int fd, const QString&) -> StripStatus {
            // The copy, named as the film is, keeps the kind the film is,
            // whatever its name says.
            if (StripStatus status =
                    reencode ? ImageMetadataStripper::exportVideoWithoutMetadata(media, fd, cancel)
                             : ImageMetadataStripper::exportVideoWithoutMetadataStrict(
                                   media, fd, ImageMetadataStripper::FilmContainer::asTheSource, cancel))
                return status;
            return detail::keepRights(src, fd);
        },
        writtenPath);
    ::close(src);
    return status;
}

}  // namespace photometa
