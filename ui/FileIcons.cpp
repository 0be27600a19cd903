#include "ui/FileIcons.h"

#include "platform/MainThread.h"
#include "ui/KitTheme.h"
#include "ui/Symbols.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QPainter>
#include <QStandardPaths>
#include <QTimer>

#include <array>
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

QIcon themed(const QString& name, const QString& fallbackName) {
    chooseTheme();
    QIcon icon = QIcon::fromTheme(name);
    if (icon.isNull() && !fallbackName.isEmpty())
        icon = QIcon::fromTheme(fallbackName);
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
