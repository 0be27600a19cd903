#include "features/screenshots/ScreenshotFolder.h"

#include "platform/AtomicFile.h"
#include "platform/BoundedImage.h"
#include "platform/CurrentDesktop.h"
#include "platform/Defaults.h"
#include "platform/DesktopEntryEscapes.h"
#include "platform/DirectoryWalk.h"
#include "platform/PropertyList.h"
#include "platform/Roots.h"
#include "platform/SafeFile.h"
#include "platform/UserFolders.h"
#include "scan/DirectoryAccessManager.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <iterator>

namespace screenshots {

namespace {

bool reachable(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool isRegularFile(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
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

platform::Defaults* captureDomain() {
    // Opening the domain makes its folder: never in a home of another layout.
    if (!homeHasSystemLayout(platform::Roots::home()))
        return nullptr;
    return platform::Defaults::suite(kCaptureDomain);
}

bool homeHasSystemLayout(const QString& home) {
    // Judged by the system's own file, never by folders: an earlier version
    // of ours, or another program, can leave an empty Library on a Linux home.
    return isRegularFile(home + QStringLiteral("/Library/Preferences/") + kCaptureFile);
}

ScreenshotDesktop ScreenshotDesktop::current() {
    ScreenshotDesktop d;
    d.home = DirectoryAccessManager::shared().realHomeURL();
    d.configHome = platform::Roots::configHome();
    d.desktops = platform::CurrentDesktop::names();
    d.spectacleInstalled = !QStandardPaths::findExecutable(QStringLiteral("spectacle")).isEmpty();
    return d;
}

namespace {

const QString kSpectacleFile = QStringLiteral("/spectaclerc");

bool isKde(const ScreenshotDesktop& desktop) { return desktop.desktops.contains(QStringLiteral("KDE")); }

std::optional<QByteArray> readSpectaclerc(const QString& configHome) {
    return platform::SafeFile::read(QFile::encodeName(configHome + kSpectacleFile), 256 * 1024);
}

// The places Spectacle has kept its save location in, newest first.
struct RcKey {
    QByteArray group;
    QByteArray key;
};
const RcKey kSpectacleKeys[] = {
    {"ImageSave", "imageSaveLocation"}, {"Save", "defaultSaveLocation"}, {"General", "default-save-location"}};

// A configuration line as group header or key and value; the key loses a
// "[$e]"-style flag and says whether "$HOME" is to be expanded.
struct RcLine {
    QByteArray group;  // set on a header line
    QByteArray key;
    QByteArray value;
    bool expand = false;
};
RcLine parseRcLine(const QByteArray& raw) {
    RcLine out;
    const QByteArray line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#'))
        return out;
    if (line.startsWith('[')) {
        const qsizetype close = line.indexOf(']');
        out.group = close > 1 ? line.mid(1, close - 1) : QByteArray("?");
        return out;
    }
    const qsizetype eq = line.indexOf('=');
    if (eq <= 0)
        return out;
    QByteArray key = line.left(eq).trimmed();
    if (const qsizetype flag = key.indexOf("[$"); flag > 0) {
        out.expand = key.mid(flag).contains('e');
        key.truncate(flag);
    }
    out.key = key.trimmed();
    out.value = line.mid(eq + 1).trimmed();
    return out;
}

QByteArray escapeRcValue(const QByteArray& value) {
    QByteArray out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value.at(i);
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == ' ' && (i == 0 || i == value.size() - 1))
            out += "\\s";  // the reader trims the ends
        else
            out += c;
    }
    return out;
}

std::optional<QString> folderOfRcValue(QByteArray value, bool expand, const QString& home) {
    // KDE escapes its values as desktop entries do.
    value = platform::unescapeDesktopEntryValue(value);
    if (value.startsWith("file://")) {
        // An address decodes to bytes: a name that is no UTF-8 stays itself.
        const QByteArray rest = value.mid(7);
        if (!rest.startsWith('/'))
            return std::nullopt;  // another host
        value = QByteArray::fromPercentEncoding(rest);
    } else if (expand && value.startsWith("$HOME")) {
        value = QFile::encodeName(home) + value.mid(5);
    }
    if (!value.startsWith('/'))
        return std::nullopt;
    const QString path = QDir::cleanPath(QFile::decodeName(value));
    if (path.isEmpty())
        return std::nullopt;
    return path;
}

QByteArray rcValueOfFolder(const QString& folder) {
    QString clean = QDir::cleanPath(folder);
    if (!clean.endsWith(QLatin1Char('/')))
        clean += QLatin1Char('/');
    // Spectacle keeps addresses; bytes that are no UTF-8 stay bytes.
    const QByteArray bytes = QFile::encodeName(clean);
    return escapeRcValue("file://" + bytes.toPercentEncoding("/!$&'()*+,;=:@~-._"));
}

}  // namespace

std::optional<QString> spectacleSaveFolder(const QByteArray& rc, const QString& home) {
    std::optional<QString> found[std::size(kSpectacleKeys)];
    QByteArray group;
    for (const QByteArray& raw : rc.split('\n')) {
        const RcLine line = parseRcLine(raw);
        if (!line.group.isEmpty()) {
            group = line.group;
            continue;
        }
        for (size_t k = 0; k < std::size(kSpectacleKeys); ++k)
            if (group == kSpectacleKeys[k].group && line.key == kSpectacleKeys[k].key)
                found[k] = folderOfRcValue(line.value, line.expand, home);  // the last line wins
    }
    for (const auto& folder : found)
        if (folder)
            return folder;
    return std::nullopt;
}

QByteArray withSpectacleSaveFolder(const QByteArray& rc, const QString& folder) {
    const QByteArray value = rcValueOfFolder(folder);
    // A file written on Windows keeps its CRLF endings, on every line,
    // the rewritten and the added ones too.
    const qsizetype firstEnd = rc.indexOf('\n');
    const bool crlf = firstEnd > 0 && rc.at(firstEnd - 1) == '\r';
    const QByteArray eol = crlf ? "\r\n" : "\n";
    QList<QByteArray> lines = rc.split('\n');
    if (crlf)
        for (QByteArray& line : lines)
            if (line.endsWith('\r'))
                line.chop(1);
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.removeLast();  // the final line ending comes back at the end
    bool replaced = false;
    QByteArray group;
    for (QByteArray& raw : lines) {
        const RcLine line = parseRcLine(raw);
        if (!line.group.isEmpty()) {
            group = line.group;
            continue;
        }
        for (const RcKey& k : kSpectacleKeys) {
            if (group == k.group && line.key == k.key) {
                raw = k.key + '=' + value;
                replaced = true;
            }
        }
    }
    if (!replaced) {
        // Spectacle's current name and the one before it: whichever version
        // runs finds its own.
        for (qsizetype k = 0; k < 2; ++k) {
            const RcKey& want = kSpectacleKeys[k];
            qsizetype insertAt = -1;
            QByteArray current;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const RcLine line = parseRcLine(lines[i]);
                if (!line.group.isEmpty())
                    current = line.group;
                if (current == want.group && (line.group.isEmpty() ? !lines[i].trimmed().isEmpty() : true))
                    insertAt = i + 1;
            }
            const QByteArray entry = want.key + '=' + value;
            if (insertAt >= 0) {
                lines.insert(insertAt, entry);
            } else {
                if (!lines.isEmpty() && !lines.back().trimmed().isEmpty())
                    lines.append(QByteArray());
                lines.append('[' + want.group + ']');
                lines.append(entry);
            }
        }
    }
    return lines.join(eol) + eol;
}

LocationSetting screenshotLocationSetting(const ScreenshotDesktop& desktop) {
    if (homeHasSystemLayout(desktop.home))
        return LocationSetting::captureDomain;
    if (isKde(desktop) && (desktop.spectacleInstalled || isRegularFile(desktop.configHome + kSpectacleFile)))
        return LocationSetting::spectacle;
    return LocationSetting::none;
}

QString desktopScreenshotFolder(const ScreenshotDesktop& desktop) {
    if (isKde(desktop))
        if (const auto rc = readSpectaclerc(desktop.configHome))
            if (auto folder = spectacleSaveFolder(*rc, desktop.home))
                return *folder;
    return desktopScreenshotFolder(desktop.home, desktop.configHome);
}

QString defaultScreenshotFolder(const ScreenshotDesktop& desktop, const platform::Defaults* domain) {
    if (homeHasSystemLayout(desktop.home))
        return defaultScreenshotFolder(desktop.home, domain);
    return desktopScreenshotFolder(desktop);
}

QString defaultScreenshotFolder() { return defaultScreenshotFolder(ScreenshotDesktop::current(), captureDomain()); }

bool writeSpectacleSaveLocation(const QString& configHome, const QString& folder) {
    const QByteArray path = QFile::encodeName(configHome + kSpectacleFile);
    struct stat st {};
    mode_t mode = 0600;
    QByteArray text;
    if (::lstat(path.constData(), &st) == 0) {
        // Someone else's file, or a link, is not ours to replace.
        if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            return false;
        mode = st.st_mode & 07777;
        const auto read = readSpectaclerc(configHome);
        if (!read)
            return false;
        text = *read;
    } else if (errno != ENOENT || !QDir().mkpath(configHome)) {
        return false;
    }
    return platform::AtomicFile::write(path, withSpectacleSaveFolder(text, folder), mode) == 0;
}

bool writeScreenshotLocation(LocationSetting setting, const ScreenshotDesktop& desktop, const QString& folder) {
    switch (setting) {
    case LocationSetting::captureDomain:
        if (platform::Defaults* domain = captureDomain())
            return writeScreenshotLocation(*domain, folder);
        return false;
    case LocationSetting::spectacle: return writeSpectacleSaveLocation(desktop.configHome, folder);
    case LocationSetting::none: return false;
    }
    return false;
}

QString desktopScreenshotFolder(const QString& home, const QString& configHome) {
    const auto named = platform::UserFolders::named("XDG_PICTURES_DIR", home, configHome);
    return named.value_or(home + QStringLiteral("/Pictures")) + QStringLiteral("/Screenshots");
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

bool nameIsAScreenshotToolsOwn(const QString& fileName) {
    // Each tool's own pattern, with the " - 2" or "_001" it adds where the
    // name is taken.
    static const QRegularExpression names(QStringLiteral(
        "^(?:Screenshot_\\d{4}-\\d{2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}(?:-\\d+)?"
        "|Screenshot (?:from|at) \\d{4}-\\d{2}-\\d{2} \\d{2}-\\d{2}-\\d{2}(?: - \\d+)?"
        "|\\d{4}-\\d{2}-\\d{2}-\\d{6}_\\d+x\\d+_scrot(?:_\\d+)?)"
        "\\.(?:png|jpg|jpeg|bmp|webp)$"),
        QRegularExpression::CaseInsensitiveOption);
    return names.match(fileName).hasMatch();
}

QStringList screenshotToolFolders(const QString& home, const QString& configHome, const QStringList& walked) {
    QStringList out;
    const QString places[] = {
        platform::UserFolders::named("XDG_PICTURES_DIR", home, configHome).value_or(home + QStringLiteral("/Pictures")),
        platform::UserFolders::named("XDG_DESKTOP_DIR", home, configHome).value_or(home + QStringLiteral("/Desktop")),
        home,
    };
    for (const QString& place : places) {
        if (!isFolder(place))
            continue;
        const auto id = identityOf(place);
        bool known = false;
        for (const QString& f : walked + out)
            known = known || standardized(f) == standardized(place) || (id && identityOf(f) == id);
        if (!known)
            out << place;
    }
    return out;
}

QString lookedInText(const QStringList& walked, const QStringList& toolFolders, const QString& home,
                     const QString& root) {
    const auto shown = [&](const QStringList& folders) {
        QStringList names;
        for (const QString& f : folders) {
            const QString clean = standardized(f);
            names << (clean == home                                ? QStringLiteral("~")
                      : clean.startsWith(home + QLatin1Char('/')) ? QStringLiteral("~") + clean.mid(home.size())
                                                                  : clean);
        }
        if (names.size() < 2)
            return names.join(QString());
        return names.mid(0, names.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + names.last();
    };
    QString text;
    if (!walked.isEmpty())
        text = QStringLiteral("Looked in ") + shown(walked);
    if (!toolFolders.isEmpty())
        text += (text.isEmpty() ? QStringLiteral("Looked") : QStringLiteral(", and")) +
                QStringLiteral(" for the names screenshot tools give their files in ") + shown(toolFolders);
    if (text.isEmpty())
        return QStringLiteral("Nothing could be looked in: %1 cannot be reached.").arg(shown({root}));
    return text + QLatin1Char('.');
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

namespace {

// Whether head holds the bytes of a literal (nulls included) at offset.
template <size_t N>
bool bytesAt(QByteArrayView head, qsizetype offset, const char (&magic)[N]) {
    const QByteArrayView want(magic, qsizetype(N - 1));
    return head.size() >= offset + want.size() && head.sliced(offset, want.size()) == want;
}

}  // namespace

MediaKind mediaKindOfContent(QByteArrayView head) {
    auto at = [head](qsizetype offset, const auto& magic) { return bytesAt(head, offset, magic); };
    if (at(0, "\x89PNG\r\n\x1a\n") || at(0, "\xff\xd8\xff") || at(0, "GIF87a") || at(0, "GIF89a") ||
        at(0, "II*\0") || at(0, "MM\0*") || at(0, "BM") || (at(0, "RIFF") && at(8, "WEBP")))
        return MediaKind::image;
    // ISO media (QuickTime, MP4, HEIF): the brand tells a still from a movie.
    if (at(4, "ftyp")) {
        for (const char* still : {"heic", "heix", "heim", "heis", "hevc", "mif1", "msf1", "avif", "avis"})
            if (head.size() >= 12 && head.sliced(8, 4) == QByteArrayView(still, 4))
                return MediaKind::image;
        return MediaKind::video;
    }
    // Older QuickTime files start with their movie or media atom.
    if (at(4, "moov") || at(4, "mdat") || at(4, "wide") || at(4, "free") || at(4, "skip") || at(4, "pnot"))
        return MediaKind::video;
    if ((at(0, "RIFF") && at(8, "AVI ")) || at(0, "\x1a\x45\xdf\xa3") || at(0, "\0\0\1\xba") ||
        at(0, "\0\0\1\xb3") || at(0, "FLV\x01"))
        return MediaKind::video;
    return MediaKind::none;
}

MediaKind mediaKindOfFile(const QByteArray& path) {
    // A FIFO or device named like a picture is never opened.
    const auto head = platform::SafeFile::read(path, 32, true, false);
    return head ? mediaKindOfContent(*head) : MediaKind::none;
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
    // A picture's size lies in its first bytes. Readers keep what they pass
    // on the way (a JPEG's comments and Exif blocks, all of an SVG): given
    // only the start of the file, they keep no more than that.
    constexpr qint64 kHeaderBytes = 4 << 20;
    QBuffer head;
    head.setData(file.read(kHeaderBytes));
    file.close();
    if (!head.open(QIODevice::ReadOnly))
        return std::nullopt;
    // An MNG's reader is never asked anything (see platform::ImageFormat).
    const QByteArray& start = head.data();
    if (platform::imageFormat(reinterpret_cast<const std::uint8_t*>(start.constData()), std::size_t(start.size())) ==
        platform::ImageFormat::mng)
        return std::nullopt;
    QImageReader reader(&head);
    reader.setDecideFormatFromContent(true);
    // Only a drawing's whole text tells its size to Qt, which keeps a node
    // for every element as it reads it: no screenshot is a drawing.
    if (reader.format() == "svg" || reader.format() == "svgz")
        return std::nullopt;
    if (reader.format() == "tiff")
        platform::routeLibtiffMessages();  // a damaged directory is not the terminal's business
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
