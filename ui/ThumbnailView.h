#pragma once

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QMimeType>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <functional>

class QPainter;
class QVariantAnimation;
class ThumbnailProvider;

// A file's thumbnail in a fixed frame: a placeholder icon at once (the icon
// of the file's name: the view never touches the file itself), the thumbnail
// when it arrives. After a change of path the old image stays
// until the new one is there; a result for a path no longer shown is dropped.
// For large lists, paint with ThumbnailView::paint from a delegate and load
// through ThumbnailRowLoader instead of placing one widget per row.
class ThumbnailView final : public QWidget {
    Q_OBJECT
public:
    enum class Mode { fit, fill };

    ThumbnailView(const QString& path, QSizeF size, QWidget* parent = nullptr,
                  ThumbnailProvider* provider = nullptr);

    QString path() const { return path_; }
    // A new path always reloads (the provider may answer from its cache).
    void setPath(const QString& path);
    void setContentType(const QMimeType& type) { contentType_ = type; }
    void setMode(Mode mode);
    void setCornerRadius(qreal radius);
    void setShowsProgress(bool shows);
    void setPlaceholderIcon(const QIcon& icon);
    // Carried for the row that places the view; the view attaches no tap handling.
    std::function<void()> onTap;

    QImage image() const { return image_; }
    bool isLoading() const { return loading_; }
    QString lastLoadedPath() const { return lastLoadedPath_; }
    QSizeF frameSize() const { return size_; }

    QSize sizeHint() const override { return size_.toSize(); }

    // Paints a thumbnail in rect, fitted or filled, clipped to a rounded rectangle.
    static void paint(QPainter& p, const QRectF& rect, const QImage& image, Mode mode, qreal cornerRadius,
                      qreal opacity = 1.0, qreal scale = 1.0);
    // Paints a placeholder icon with 10 of padding at opacity 0.7.
    static void paintPlaceholder(QPainter& p, const QRectF& rect, const QImage& icon);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;

private:
    void load();
    void loadIfNeeded();

    ThumbnailProvider* provider_;
    QString path_;
    QMimeType contentType_;
    QSizeF size_;
    Mode mode_ = Mode::fit;
    qreal cornerRadius_ = 6;
    bool showsProgress_ = false;
    QIcon placeholderIcon_;
    QImage placeholder_;

    QImage image_;
    bool loading_ = false;
    QString lastLoadedPath_;

    qreal appear_ = 1.0;  // 0 to 1 while the new image fades and scales in
    QVariantAnimation* appearAnim_;
    QTimer spinner_;
    int spinnerStep_ = 0;
};

// Thumbnails for the rows of an item view. imageFor() tells a delegate what
// to paint now and starts a load when the row's path changed; rowChanged()
// asks for a repaint when the new image is there. A row keeps its old image
// until then, and a result for a path the row no longer shows is dropped.
class ThumbnailRowLoader final : public QObject {
    Q_OBJECT
public:
    explicit ThumbnailRowLoader(QSizeF size, ThumbnailProvider* provider = nullptr, QObject* parent = nullptr);

    // rowKey is the row's stable identity (an item id); null means paint the placeholder.
    QImage imageFor(const QString& rowKey, const QString& path);
    void forget(const QString& rowKey) { rows_.remove(rowKey); }
    // Drops every row but these (the rows on screen), so a long list scrolled
    // end to end does not keep an image per row.
    void retainOnly(const QSet<QString>& rowKeys);
    void clear() { rows_.clear(); }
    qsizetype rowCount() const { return rows_.size(); }
    QSizeF size() const { return size_; }

signals:
    void rowChanged(const QString& rowKey);

private:
    struct Row {
        QString path;
        QImage image;
        bool loading = false;
        bool requested = false;
    };
    void requestPending();

    ThumbnailProvider* provider_;
    QSizeF size_;
    QHash<QString, Row> rows_;
    QStringList pending_;  // rows waiting for their request
    bool flushQueued_ = false;
};
