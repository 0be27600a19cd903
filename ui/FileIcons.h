#pragma once

#include <QIcon>
#include <QImage>
#include <QList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

namespace ui {
// What the desktop's icon of a file depends on: its kind (from stat, falling
// back to lstat for a dangling link) and, for files, its type by name. The
// file is never opened, but stat may wait on a slow or dead disk: callers on
// the GUI thread learn the facts on a worker and pick the icon afterwards.
struct WorkspaceIconFacts {
    enum class Kind { file, folder, special, missing };  // special: FIFO, socket, device
    Kind kind = Kind::missing;
    QString mimeName;  // files and missing paths: the type of the name
    // The type's icon names, looked up with the type: the type database has
    // one lock for every thread, and the GUI thread must not wait on workers
    // that hold it. Empty: looked up from mimeName when the icon is drawn.
    QString iconName;
    QString genericIconName;
    friend bool operator==(const WorkspaceIconFacts&, const WorkspaceIconFacts&) = default;
};
WorkspaceIconFacts workspaceIconFacts(const QString& path);
// The icon for those facts; touches nothing but the icon theme.
QIcon workspaceIcon(const WorkspaceIconFacts& facts);
// What a worker needs to find a theme icon's file as QIcon does, read on the
// GUI thread (the theme is chosen there on first use).
struct IconThemeSettings {
    QString theme;
    QString fallbackTheme;
    QStringList searchPaths;
    qreal pixelRatio = 1;  // the application's, which QIcon::pixmap draws for
};
IconThemeSettings iconThemeSettings();
// workspaceIcon(facts).pixmap(pixels) as an image, made from the theme's
// picture file on any thread: the first draw of a large icon decodes and
// scales a 512-pixel picture, tens of milliseconds at load. None wherever
// the answer might differ from QIcon's, and the caller draws with QIcon: a
// scalable (SVG) file, an icon no theme has, a choice between files that
// hangs on the order they are read in, more than one pixel per point.
//
// Every file of the icon that QIcon's loader may pick is read here first:
// where one is no regular file, too large, or a picture or drawing beyond
// the decoding bounds, the answer is `refused` (no image): QIcon must not
// draw it on the GUI thread, where a FIFO named like an icon or a drawing
// bomb in a theme of the home folder would hold the window.
struct ThemeIconImage {
    QImage image;
    QString name;       // the icon name that was found
    QList<int> sizes;   // the sizes of the files found for it, ascending
    bool refused = false;
};
std::optional<ThemeIconImage> themeIconImage(const IconThemeSettings& settings, const WorkspaceIconFacts& facts,
                                             QSize pixels);
// Whether QIcon finds the same icon for facts now: the same name and files
// of the same sizes (another icon engine, a changed theme). GUI thread;
// cheap, as it looks files up but reads no picture.
bool drawsAs(const ThemeIconImage& made, const WorkspaceIconFacts& facts);
// Loads, once a process, what the first icon drawn would otherwise load on
// the GUI thread (every image decoder plugin: tens of milliseconds). For
// workers that hand icon facts to the GUI thread, before they do; it blocks
// until done, so it is never called on the GUI thread.
void prepareIconDrawing();
// Reads the icon theme ahead of the first icon, a piece per turn of the
// event loop (the first lookup would otherwise read it all in one turn: tens
// of milliseconds). GUI thread; once a process, later calls do nothing.
void prepareIconTheme();
// The desktop's icon for the file at path: both steps at once. Swappable for
// tests.
QIcon workspaceIcon(const QString& path);
using WorkspaceIconProvider = std::function<QIcon(const QString& path)>;
void setWorkspaceIconProvider(WorkspaceIconProvider provider);  // empty: the default
}  // namespace ui

// The file-type icon of a file, drawn on every paint and rounded; without a
// file, the filled document symbol in the accent colour.
class FileIconView1 final : public QWidget {
    Q_OBJECT
public:
    FileIconView1(std::optional<QString> path, qreal size, qreal cornerRadius, QWidget* parent = nullptr);
    void setPath(std::optional<QString> path);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> path_;
    qreal size_, radius_;
};

// The file-type icon of a file, loaded once on the next turn after it is first
// shown and kept; a grey placeholder with the document symbol until then or
// when there is no file.
class FileIconView2 final : public QWidget {
    Q_OBJECT
public:
    FileIconView2(std::optional<QString> path, qreal size, QWidget* parent = nullptr);
    // A later path does not load another icon: the first one stays.
    void setPath(std::optional<QString> path) { path_ = std::move(path); }
    bool hasIcon() const { return !image_.isNull(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void load();

    std::optional<QString> path_;
    qreal size_;
    QIcon image_;
    bool loading_ = false;
};
