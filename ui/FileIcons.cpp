#include "ui/FileIcons.h"

#include "platform/BoundedImage.h"
#include "platform/MainThread.h"
#include "platform/SafeFile.h"
#include "ui/KitTheme.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QBuffer>
#include <QCache>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QMutex>
#include <QPainter>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <sys/stat.h>

namespace ui {

namespace {
WorkspaceIconProvider& provider() {
    static WorkspaceIconProvider p;
    return p;
}

void chooseTheme() {
    // The offscreen and minimal platforms name no theme; the desktop's common
    // one is the best guess then.
    static const bool themeChecked = [] {
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
            QStringList paths = QIcon::themeSearchPaths();
            for (const QString& dir : QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("icons"),
                                                                 QStandardPaths::LocateDirectory))
                if (!paths.contains(dir))
                    paths << dir;
            QIcon::setThemeSearchPaths(paths);
            QIcon::setThemeName(QStringLiteral("Adwaita"));
        }
        return true;
    }();
    (void)themeChecked;
}

bool themeFilesAreSafeToDraw(const QString& iconName);

QIcon themed(const QString& name, const QString& fallbackName) {
    chooseTheme();
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull() && !fallbackName.isEmpty())
        icon = QIcon::fromTheme(fallbackName);
    // QIcon reads the theme's file where it is drawn, mostly on the GUI
    // thread: a file unfit to draw there is stood for by the kit's symbol.
    if (!icon.isNull() && !themeFilesAreSafeToDraw(icon.name()))
        icon = Symbols::icon(icon.name() == QLatin1String("folder") ? QStringLiteral("folder") : QStringLiteral("doc"),
                             QColor(128, 128, 128), 64);
    return icon;
}

const QMimeDatabase& mimeDatabase() {
    static const QMimeDatabase db;  // thread-safe for lookups
    return db;
}
}  // namespace

WorkspaceIconFacts workspaceIconFacts(const QString& path) {
    WorkspaceIconFacts facts;
    struct stat st {};
    const QByteArray bytes = QFile::encodeName(path);
    const bool exists = ::stat(bytes.constData(), &st) == 0 || ::lstat(bytes.constData(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        facts.kind = WorkspaceIconFacts::Kind::folder;
        return facts;
    }
    if (exists && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        facts.kind = WorkspaceIconFacts::Kind::special;
        facts.mimeName = QStringLiteral("inode/fifo");
        return facts;
    }
    facts.kind = exists ? WorkspaceIconFacts::Kind::file : WorkspaceIconFacts::Kind::missing;
    // By name only: the content is never read.
    const QMimeType type = mimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    facts.mimeName = type.name();
    // Each call makes new strings: one copy per type is shared by every
    // item of that type (a review sheet holds facts for 100,000 items).
    // Bounded by the number of types the database knows.
    thread_local QHash<QString, std::pair<QString, QString>> iconNames;
    auto names = iconNames.constFind(facts.mimeName);
    if (names == iconNames.cend())
        names = iconNames.insert(facts.mimeName, {type.iconName(), type.genericIconName()});
    facts.iconName = names->first;
    facts.genericIconName = names->second;
    return facts;
}

QIcon workspaceIcon(const WorkspaceIconFacts& facts) {
    if (facts.kind == WorkspaceIconFacts::Kind::folder)
        return themed(QStringLiteral("folder"), QString());
    QIcon icon;
    if (!facts.iconName.isEmpty()) {
        icon = themed(facts.iconName, facts.genericIconName);
    } else {
        const QMimeType type = mimeDatabase().mimeTypeForName(facts.mimeName);
        icon = themed(type.iconName(), type.genericIconName());
    }
    if (icon.isNull())
        icon = themed(QStringLiteral("text-x-generic"), QStringLiteral("application-x-generic"));
    return icon;
}

IconThemeSettings iconThemeSettings() {
    chooseTheme();
    IconThemeSettings s;
    s.theme = QIcon::themeName();
    s.fallbackTheme = QIcon::fallbackThemeName();
    s.searchPaths = QIcon::themeSearchPaths();
    s.pixelRatio = qApp ? qApp->devicePixelRatio() : 1;
    return s;
}

namespace {

// A theme's folders as its index.theme describes them, read the way QIcon's
// theme loader reads them so that both pick the same file.
struct ThemeDir {
    enum class Type { fixed, scalable, threshold };
    QString path;
    Type type = Type::threshold;
    int size = 0, scale = 1, minSize = 0, maxSize = 0, threshold = 2;

    bool matches(int side) const {
        if (scale != 1)
            return false;
        switch (type) {
        case Type::fixed: return size == side;
        case Type::scalable: return side >= minSize && side <= maxSize;
        case Type::threshold: return side >= size - threshold && side <= size + threshold;
        }
        return false;
    }
    int distance(int side) const {
        switch (type) {
        case Type::fixed: return std::abs(size * scale - side);
        case Type::scalable:
            if (side < minSize * scale)
                return minSize * scale - side;
            return side > maxSize * scale ? side - maxSize * scale : 0;
        case Type::threshold:
            if (side < (size - threshold) * scale)
                return minSize * scale - side;
            return side > (size + threshold) * scale ? side - maxSize * scale : 0;
        }
        return INT_MAX;
    }
};

struct ThemeIndex {
    bool valid = false;
    QStringList contentDirs;
    QList<ThemeDir> dirs;
    QStringList parents;
};

ThemeIndex readThemeIndex(const QString& name, const IconThemeSettings& settings) {
    ThemeIndex t;
    QString indexPath;
    for (const QString& base : settings.searchPaths) {
        const QString dir = QDir(base).path() + QLatin1Char('/') + name;
        if (QFileInfo(dir).isDir())
            t.contentDirs << dir;
        if (indexPath.isEmpty() && QFileInfo::exists(dir + QLatin1String("/index.theme")))
            indexPath = dir + QLatin1String("/index.theme");
    }
    if (indexPath.isEmpty())
        return t;
    t.valid = true;
    const QSettings index(indexPath, QSettings::IniFormat);
    for (const QString& key : index.allKeys()) {
        if (!key.endsWith(QLatin1String("/Size")))
            continue;
        const int size = index.value(key).toInt();
        if (!size)
            continue;
        ThemeDir d;
        d.path = key.left(key.size() - 5);
        d.size = size;
        const QString type = index.value(d.path + QLatin1String("/Type")).toString();
        d.type = type == QLatin1String("Fixed")      ? ThemeDir::Type::fixed
                 : type == QLatin1String("Scalable") ? ThemeDir::Type::scalable
                                                     : ThemeDir::Type::threshold;
        d.threshold = index.value(d.path + QLatin1String("/Threshold"), 2).toInt();
        d.minSize = index.value(d.path + QLatin1String("/MinSize"), size).toInt();
        d.maxSize = index.value(d.path + QLatin1String("/MaxSize"), size).toInt();
        d.scale = index.value(d.path + QLatin1String("/Scale"), 1).toInt();
        t.dirs << d;
    }
    t.parents = index.value(QLatin1String("Icon Theme/Inherits")).toStringList();
    t.parents.removeAll(QString());
    if (t.parents.isEmpty() && !settings.fallbackTheme.isEmpty())
        t.parents << settings.fallbackTheme;
    if (!t.parents.contains(QLatin1String("hicolor")))
        t.parents << QStringLiteral("hicolor");
    return t;
}

// Indexes are read once per theme and search paths; a handful of themes.
std::shared_ptr<const ThemeIndex> themeIndex(const QString& name, const IconThemeSettings& settings) {
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<const ThemeIndex>> indexes;
    const QString key = name + QLatin1Char('\n') + settings.searchPaths.join(QLatin1Char('\n'));
    {
        const QMutexLocker lock(&mutex);
        if (const auto it = indexes.constFind(key); it != indexes.cend())
            return *it;
    }
    auto index = std::make_shared<const ThemeIndex>(readThemeIndex(name, settings));
    const QMutexLocker lock(&mutex);
    if (indexes.size() >= 32)
        indexes.clear();
    indexes.insert(key, index);
    return index;
}

struct IconFile {
    QString path;
    ThemeDir dir;
    bool scalable = false;  // an SVG
};

// The files of one icon name in the first theme of the chain that has any,
// pictures first (in reverse, as the loader lists them), then SVGs.
std::vector<IconFile> findIconFiles(const IconThemeSettings& settings, const QString& themeName,
                                    const QString& iconName, QStringList& visited) {
    visited << themeName;
    auto theme = themeIndex(themeName, settings);
    if (!theme->valid)
        theme = themeIndex(settings.fallbackTheme, settings);
    std::vector<IconFile> found;
    for (const QString& content : theme->contentDirs)
        for (const ThemeDir& d : theme->dirs) {
            const QString stem = content + QLatin1Char('/') + d.path + QLatin1Char('/') + iconName;
            if (QFileInfo::exists(stem + QLatin1String(".png")))
                found.insert(found.begin(), IconFile{stem + QLatin1String(".png"), d, false});
            else if (QFileInfo::exists(stem + QLatin1String(".svg")))
                found.push_back(IconFile{stem + QLatin1String(".svg"), d, true});
        }
    if (!found.empty())
        return found;
    for (const QString& parent : theme->parents) {
        const QString p = parent.trimmed();
        if (visited.contains(p))
            continue;
        found = findIconFiles(settings, p, iconName, visited);
        if (!found.empty())
            break;
    }
    return found;
}

// The file the loader draws for a side, or none when it is not a picture or
// the choice hangs on the order of files of equal standing.
std::optional<IconFile> chooseIconFile(const std::vector<IconFile>& files, int side) {
    const IconFile* chosen = nullptr;
    for (const IconFile& f : files)
        if (f.dir.matches(side)) {
            if (chosen && !chosen->scalable && !f.scalable)
                return std::nullopt;
            if (!chosen)
                chosen = &f;
        }
    if (!chosen) {
        int best = INT_MAX;
        bool tied = false;
        for (const IconFile& f : files) {
            const int d = f.dir.distance(side);
            if (d < 0)
                continue;
            if (d < best) {
                best = d;
                chosen = &f;
                tied = false;
            } else if (d == best && !f.scalable && !chosen->scalable) {
                tied = true;
            }
        }
        if (tied)
            return std::nullopt;
    }
    if (!chosen || chosen->scalable)
        return std::nullopt;
    return *chosen;
}

// Whether every file of an icon is one QIcon's loader may read on the GUI
// thread: a regular file within the size any theme's own has, whose picture
// or drawing keeps to the decoding bounds. Verdicts are kept by path.
bool everyFileIsSafeToDraw(const std::vector<IconFile>& files) {
    static QMutex mutex;
    static QHash<QString, bool> verdicts;
    for (const IconFile& f : files) {
        {
            const QMutexLocker lock(&mutex);
            if (const auto it = verdicts.constFind(f.path); it != verdicts.cend()) {
                if (!*it)
                    return false;
                continue;
            }
        }
        bool safe = false;
        if (const std::optional<QByteArray> bytes = platform::SafeFile::read(f.path, 16 * 1024 * 1024)) {
            const platform::DocumentCheck drawing = platform::checkDocument(*bytes);
            safe = platform::imageRefusal(*bytes) == platform::ImageRefusal::none &&
                   drawing.refusal == platform::ImageRefusal::none && !drawing.namesOtherFiles;
        }
        const QMutexLocker lock(&mutex);
        if (verdicts.size() > 4096)
            verdicts.clear();
        verdicts.insert(f.path, safe);
        if (!safe)
            return false;
    }
    return true;
}

// The verdict of everyFileIsSafeToDraw on the files QIcon may draw for an
// icon name of the current theme, kept by theme and name.
bool themeFilesAreSafeToDraw(const QString& iconName) {
    static QMutex mutex;
    static QStringList searchPaths;
    static QHash<QString, bool> verdicts;
    const IconThemeSettings settings = iconThemeSettings();
    const QString key = settings.theme + QLatin1Char('\n') + settings.fallbackTheme + QLatin1Char('\n') + iconName;
    {
        const QMutexLocker lock(&mutex);
        if (searchPaths != settings.searchPaths) {
            searchPaths = settings.searchPaths;
            verdicts.clear();
        }
        if (const auto it = verdicts.constFind(key); it != verdicts.cend())
            return *it;
    }
    QStringList visited;
    std::vector<IconFile> files = findIconFiles(settings, settings.theme, iconName, visited);
    if (files.empty() && !settings.fallbackTheme.isEmpty())
        files = findIconFiles(settings, settings.fallbackTheme, iconName, visited);
    const bool safe = everyFileIsSafeToDraw(files);
    const QMutexLocker lock(&mutex);
    if (verdicts.size() > 4096)
        verdicts.clear();
    verdicts.insert(key, safe);
    return safe;
}

// What a raster QPixmap makes of a picture: an opaque one in the screen's
// format (RGB32 on X11 and offscreen; a screen of another format gets a
// different but equally drawn copy), others premultiplied.
QImage asPixmapImage(QImage image) {
    if (image.isNull())
        return image;
    bool translucent = false;
    if (image.hasAlphaChannel()) {
        const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < argb.height() && !translucent; ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < argb.width(); ++x)
                if (qAlpha(line[x]) != 255) {
                    translucent = true;
                    break;
                }
        }
    }
    const QImage::Format format = image.depth() == 1 ? (image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                                : QImage::Format_RGB32)
                                  : translucent     ? QImage::Format_ARGB32_Premultiplied
                                                    : QImage::Format_RGB32;
    if (format == QImage::Format_RGB32 &&
        (image.format() == QImage::Format_ARGB32 || image.format() == QImage::Format_ARGB32_Premultiplied)) {
        image.reinterpretAsFormat(QImage::Format_RGB32);
        return image;
    }
    return std::move(image).convertToFormat(format);
}

// The picture of an icon file at a size, as the loader draws it: a larger
// picture is scaled down to the size asked for, a smaller one kept as it is.
// The last few are kept: stepping through a list shows the same icon again
// and again, and a 512-pixel picture is worth not decoding each time.
// A theme's largest pictures are 1024 or 2048 pixels square.
constexpr qint64 kLargestIconPixels = 2048LL * 2048;

QImage drawnIconFile(const QString& path, QSize pixels) {
    static QMutex mutex;
    static QCache<QString, QImage> drawn(16);
    const QString key = path + QLatin1Char('|') + QString::number(pixels.width()) + QLatin1Char('x') +
                        QString::number(pixels.height());
    {
        const QMutexLocker lock(&mutex);
        if (const QImage* image = drawn.object(key))
            return *image;
    }
    // A theme in the home folder is anyone's: only a regular file is read,
    // and never a FIFO named like an icon.
    const std::optional<QByteArray> bytes = platform::SafeFile::read(path, 16 * 1024 * 1024);
    if (!bytes)
        return QImage();
    // A picture far larger than any theme's own is scaled as it is read, so
    // that it and the copy drawn from it stay within a decode's bounds;
    // others are read whole and scaled as QIcon scales them.
    QImage image = asPixmapImage(platform::readBoundedImage(*bytes, [&](QImageReader& reader) {
                                     const QSize size = reader.size();
                                     if (size.isValid() && qint64(size.width()) * size.height() > kLargestIconPixels)
                                         reader.setScaledSize(platform::scaledToFit(size, pixels));
                                 }).image);
    if (image.isNull())
        return image;
    QSize actual = image.size();
    if (actual.width() > pixels.width() || actual.height() > pixels.height())
        actual.scale(pixels, Qt::KeepAspectRatio);
    if (actual != image.size())
        image = asPixmapImage(image.scaled(actual, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    const QMutexLocker lock(&mutex);
    drawn.insert(key, new QImage(image));
    return image;
}

QStringList iconNamesFor(const WorkspaceIconFacts& facts) {
    if (facts.kind == WorkspaceIconFacts::Kind::folder)
        return {QStringLiteral("folder")};
    const QMimeType type = mimeDatabase().mimeTypeForName(facts.mimeName);
    return {type.iconName(), type.genericIconName(), QStringLiteral("text-x-generic"),
            QStringLiteral("application-x-generic")};
}

}  // namespace

std::optional<ThemeIconImage> themeIconImage(const IconThemeSettings& settings, const WorkspaceIconFacts& facts,
                                             QSize pixels) {
    if (settings.pixelRatio > 1 || settings.theme.isEmpty() || pixels.isEmpty())
        return std::nullopt;
    // workspaceIcon() takes the first name any theme has, in this order.
    for (const QString& name : iconNamesFor(facts)) {
        if (name.isEmpty())
            continue;
        QStringList visited;
        std::vector<IconFile> files = findIconFiles(settings, settings.theme, name, visited);
        if (files.empty() && !settings.fallbackTheme.isEmpty())
            files = findIconFiles(settings, settings.fallbackTheme, name, visited);
        if (files.empty())
            continue;  // or an unthemed icon QIcon might find: the check on the GUI thread tells
        ThemeIconImage made;
        made.name = name;
        for (const IconFile& f : files)
            made.sizes << f.dir.size;
        std::sort(made.sizes.begin(), made.sizes.end());
        if (!everyFileIsSafeToDraw(files)) {
            made.refused = true;
            return made;
        }
        const std::optional<IconFile> file = chooseIconFile(files, std::min(pixels.width(), pixels.height()));
        if (!file)
            return std::nullopt;
        made.image = drawnIconFile(file->path, pixels);
        if (made.image.isNull())
            made.refused = true;
        return made;
    }
    return std::nullopt;
}

bool drawsAs(const ThemeIconImage& made, const WorkspaceIconFacts& facts) {
    const QIcon icon = workspaceIcon(facts);
    if (icon.isNull() || icon.name() != made.name)
        return false;
    QList<int> sizes;
    for (const QSize& s : icon.availableSizes())
        sizes << s.width();
    std::sort(sizes.begin(), sizes.end());
    return sizes == made.sizes;
}

void prepareIconDrawing() {
    static std::once_flag once;
    std::call_once(once, [] {
        // An image read with no format named asks every decoder plugin
        // whether it reads it, which loads them all, as the first icon read
        // from the theme does; the plugins stay loaded for the process.
        QByteArray png;
        {
            QBuffer out(&png);
            out.open(QIODevice::WriteOnly);
            QImage(1, 1, QImage::Format_ARGB32).save(&out, "PNG");
        }
        QBuffer in(&png);
        in.open(QIODevice::ReadOnly);
        QImageReader reader(&in);
        (void)reader.read();
    });
}

namespace {
// The first icon looked up parses the theme's index and then, for the many
// type names the theme itself lacks, the inherited base theme's index
// (thousands of lines); the first icon drawn then loads the icon engine. Each
// is its own turn of the event loop, so none of them lands all at once on the
// turn that paints the first row.
void readIconThemePiece(std::size_t piece) {
    static constexpr std::array<void (*)(), 4> pieces = {
        [] { chooseTheme(); },
        [] { (void)QIcon::fromTheme(QStringLiteral("folder")).isNull(); },
        // A common type the theme lacks: its lookup reads the inherited themes.
        [] { (void)QIcon::fromTheme(QStringLiteral("application-octet-stream")).isNull(); },
        [] { (void)QIcon::fromTheme(QStringLiteral("text-x-generic")).pixmap(QSize(16, 16)); },
    };
    if (piece >= pieces.size())
        return;
    pieces[piece]();
    QTimer::singleShot(0, qApp, [piece] { readIconThemePiece(piece + 1); });
}
}  // namespace

void prepareIconTheme() {
    static bool started = false;
    if (started || !qApp)
        return;
    started = true;
    QTimer::singleShot(0, qApp, [] { readIconThemePiece(0); });
}

void setWorkspaceIconProvider(WorkspaceIconProvider p) { provider() = std::move(p); }

QIcon workspaceIcon(const QString& path) {
    if (provider())
        return provider()(path);
    return workspaceIcon(workspaceIconFacts(path));
}

}  // namespace ui

FileIconView1::FileIconView1(std::optional<QString> path, qreal size, qreal cornerRadius, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), size_(size), radius_(cornerRadius) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void FileIconView1::setPath(std::optional<QString> path) {
    path_ = std::move(path);
    update();
}

QSize FileIconView1::sizeHint() const { return QSize(qCeil(size_), qCeil(size_)); }

void FileIconView1::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r(0, 0, size_, size_);
    p.setClipPath(ui::roundedRect(r, radius_));
    if (path_) {
        const QIcon icon = ui::workspaceIcon(*path_);
        if (!icon.isNull()) {
            p.drawPixmap(r.toRect(), icon.pixmap(QSize(qCeil(size_), qCeil(size_)), devicePixelRatioF()));
            return;
        }
    }
    ui::Symbols::paint(&p, QStringLiteral("doc.fill"), r, ui::KitTheme::of(this).accent);
}

FileIconView2::FileIconView2(std::optional<QString> path, qreal size, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FileIconView2::sizeHint() const { return QSize(qCeil(size_), qCeil(size_)); }

void FileIconView2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    load();
}

void FileIconView2::load() {
    if (!image_.isNull() || loading_ || !path_)
        return;
    loading_ = true;
    platform::MainThread::post(this, [this] {
        loading_ = false;
        if (!image_.isNull() || !path_)
            return;
        image_ = ui::workspaceIcon(*path_);
        update();
    });
}

void FileIconView2::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r(0, 0, size_, size_);
    if (path_ && !image_.isNull()) {
        p.drawPixmap(r.toRect(), image_.pixmap(QSize(qCeil(size_), qCeil(size_)), devicePixelRatioF()));
        return;
    }
    const ui::KitTheme t = ui::KitTheme::of(this);
    p.fillRect(r, ui::withOpacity(t.secondary, 0.12));
    const qreal s = 0.6 * size_;
    ui::Symbols::paint(&p, QStringLiteral("doc"), QRectF(r.center().x() - s / 2, r.center().y() - s / 2, s, s), t.secondary);
}
