#include "features/screenshots/ScreenshotFolder.h"

#include "platform/Defaults.h"
#include "platform/DirectoryWalk.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/TypeRegistry.h"
#include "scan/DirectoryAccessManager.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

namespace screenshots {

namespace {

bool reachable(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isFolder(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Compared as written: "/a/b/" and "/a/./b" are one folder, links are not resolved.
QString standardized(const QString& path) {
    QString clean = QDir::cleanPath(path);
    return clean.isEmpty() ? path : clean;
}

// Who else holds the file: its device and inode, when it exists.
std::optional<std::pair<dev_t, ino_t>> identityOf(const QString& path) {
    struct stat st {};
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return std::pair(st.st_dev, st.st_ino);
}

}  // namespace

const QStringList& screenshotNameWords() {
    static const QStringList words{QStringLiteral("screenshot"), QStringLiteral("screen shot"),
                                   QStringLiteral("screen recording"), QStringLiteral("\u622a\u56fe"),
                                   QStringLiteral("\u5c4f\u5e55\u5f55\u5236")};
    return words;
}

QString expandTilde(const QString& path, const QString& home) {
    if (path == QStringLiteral("~"))
        return home;
    if (path.startsWith(QStringLiteral("~/")))
        return home + path.mid(1);
    return path;
}

std::optional<QString> folderURLFromLocationValue(const QVariant& value, const QString& home) {
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text.isEmpty())
            return std::nullopt;
        const QString path = expandTilde(text, home);
        // Only reachability counts for a text: a file is taken as it is.
        if (reachable(path))
            return path;
        return std::nullopt;
    }
    if (value.typeId() == QMetaType::QUrl) {
        const QUrl url = value.toUrl();
        if (url.isLocalFile() && isFolder(url.toLocalFile()))
            return url.toLocalFile();
    }
    return std::nullopt;
}

QString defaultScreenshotFolder(const QString& home, const platform::Defaults* domain) {
    if (domain) {
        if (auto folder = folderURLFromLocationValue(domain->storedObject(kLocationKey), home))
            return *folder;
        if (auto text = domain->stringValue(kLocationKey); text && !text->isEmpty()) {
            const QString path = expandTilde(*text, home);
            if (reachable(path))
                return path;
        }
    }
    const QString file = home + QStringLiteral("/Library/Preferences/") + kCaptureFile;
    if (auto root = platform::PropertyList::readFile(file)) {
        const QVariant dict = platform::PropertyList::toVariant(*root);
        if (dict.typeId() == QMetaType::QVariantMap) {
            const QVariantMap map = dict.toMap();
            if (map.contains(kLocationKey))
                if (auto folder = folderURLFromLocationValue(map.value(kLocationKey), home))
                    return *folder;
        }
    }
    return home + QStringLiteral("/Desktop");
}

platform::Defaults* captureDomain() { return platform::Defaults::suite(kCaptureDomain); }

QString defaultScreenshotFolder() {
    return defaultScreenshotFolder(DirectoryAccessManager::shared().realHomeURL(), captureDomain());
}

std::optional<QString> picturesFolderFromUserDirs(const QByteArray& data, const QString& home) {
    std::optional<QString> pictures;
    for (QByteArray line : data.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith("XDG_PICTURES_DIR="))
            continue;
        QByteArray value = line.mid(int(sizeof("XDG_PICTURES_DIR=")) - 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        QString path = QString::fromUtf8(value);
        if (path.startsWith(QStringLiteral("$HOME")))
            path = home + path.mid(5);
        path = standardized(path);
        // A relative path, or the home itself (the folder switched off), says nothing.
        if (path.startsWith(u'/') && path != standardized(home))
            pictures = path;
    }
    return pictures;
}

QString desktopScreenshotFolder(const QString& home, const QString& configHome) {
    QString pictures = home + QStringLiteral("/Pictures");
    const auto data = platform::SafeFile::read(QFile::encodeName(configHome + QStringLiteral("/user-dirs.dirs")),
                                               64 * 1024);
    if (data)
        if (auto named = picturesFolderFromUserDirs(*data, home))
            pictures = *named;
    return pictures + QStringLiteral("/Screenshots");
}

QStringList screenshotScanFolders(const QString& rootFolder, const QString& home, const QString& configHome) {
    QStringList folders;
    if (reachable(rootFolder))
        folders.append(rootFolder);
    const QString pictures = home + QStringLiteral("/Pictures/Screenshots");
    if (reachable(pictures) && standardized(pictures) != standardized(rootFolder))
        folders.append(pictures);
    // The desktop's own folder is added only when it is no folder already
    // listed; the candidates of all folders are told apart by inode anyway.
    const QString desktop = desktopScreenshotFolder(home, configHome);
    if (isFolder(desktop)) {
        const auto id = identityOf(desktop);
        bool known = false;
        for (const QString& f : std::as_const(folders))
            known = known || standardized(f) == standardized(desktop) || (id && identityOf(f) == id);
        if (!known)
            folders.append(desktop);
    }
    return folders;
}

QList<ScreenshotCandidate> walkScreenshotFolder(const QByteArray& folder, bool topLevelOnly,
                                                const platform::CancelToken& cancel) {
    using platform::DirectoryWalk;
    QList<ScreenshotCandidate> out;
    DirectoryWalk::Options options;
    options.skipHidden = true;
    options.cancel = cancel;
    const QByteArray root = folder.size() > 1 && folder.endsWith('/') ? folder.chopped(1) : folder;
    DirectoryWalk::walk(root, options, [&](const DirectoryWalk::Entry& e) {
        if (cancel.isCancelled())
            return DirectoryWalk::Step::stop;
        if (e.facts.isDirectory())
            return e.facts.package || topLevelOnly ? DirectoryWalk::Step::skip : DirectoryWalk::Step::descend;
        if (e.facts.isRegular() && !platform::FileFacts::isHiddenName(e.name) && platform::Paths::survivesText(e.path))
            out.append({e.path, e.facts});
        return DirectoryWalk::Step::skip;
    });
    return out;
}

MediaKind mediaKindOf(QByteArrayView fileName) {
    using platform::TypeRegistry;
    const auto type = TypeRegistry::identifierForFileName(fileName);
    if (!type)
        return MediaKind::none;
    if (TypeRegistry::conforms(*type, QStringLiteral("public.image")))
        return MediaKind::image;
    if (TypeRegistry::conforms(*type, QStringLiteral("public.movie")) ||
        TypeRegistry::conforms(*type, QStringLiteral("public.audiovisual-content")))
        return MediaKind::video;
    return MediaKind::none;
}

bool nameLooksLikeScreenshot(const QString& fileName) {
    const QString lower = fileName.toLower();
    for (const QString& word : screenshotNameWords())
        if (lower.contains(word))
            return true;
    return false;
}

bool sizeMatchesScreen(QSizeF image, QSizeF screen) {
    return std::abs(image.width() - screen.width()) < kSizeTolerance ||
           std::abs(image.height() - screen.height()) < kSizeTolerance;
}

std::optional<QSize> imageHeaderSize(const QByteArray& path) {
    // The header is all we need; a FIFO or device with a picture's name is
    // never opened, and a link is not followed.
    const int fd = platform::SafeFile::openRegular(path, false);
    if (fd < 0)
        return std::nullopt;
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    return size;
}

bool isScreenshotFile(const QByteArray& path, MediaKind kind, QSizeF screen) {
    // The creator attribute the system's capture tool leaves has no
    // counterpart here: the name and the size decide.
    const qsizetype slash = path.lastIndexOf('/');
    if (nameLooksLikeScreenshot(QFile::decodeName(path.mid(slash + 1))))
        return true;
    if (kind != MediaKind::image)
        return false;  // a recording is no image: only its name can tell
    const auto size = imageHeaderSize(path);
    // Files carry no point size here: a pixel counts as a point.
    return size && sizeMatchesScreen(QSizeF(*size), screen);
}

bool writeScreenshotLocation(platform::Defaults& domain, const QString& folder) {
    domain.set(kLocationKey, folder);
    return domain.synchronize();
}

}  // namespace screenshots
