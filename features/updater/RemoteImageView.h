#pragma once

#include "platform/Process.h"

#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QUrl>
#include <QWidget>

#include <optional>

class QThreadPool;

// Downloads one picture (a store screenshot) and publishes it decoded. The
// download and the decoding run on a pool of their own; the image reaches
// the loader on the GUI thread, and nothing arrives once the loader is gone
// or a newer load has started. Only http and https addresses are fetched.
class RemoteImageLoader final : public QObject {
    Q_OBJECT
public:
    explicit RemoteImageLoader(QObject* parent = nullptr);
    ~RemoteImageLoader() override;

    void load(const std::optional<QUrl>& url);
    const QImage& image() const { return image_; }

    static QThreadPool* pool();

signals:
    void imageChanged();

private:
    QImage image_;
    platform::CancelToken running_;
    quint64 generation_ = 0;
};

// The picture at an address, or a faint placeholder with a small busy
// indicator until it has come. Loads when first shown.
class RemoteImageView final : public QWidget {
    Q_OBJECT
public:
    explicit RemoteImageView(std::optional<QUrl> url, QWidget* parent = nullptr);
    RemoteImageLoader* loader() const { return loader_; }
    QSize minimumSizeHint() const override { return {80, 60}; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    RemoteImageLoader* loader_;
    std::optional<QUrl> url_;
    QPixmap pixmap_;
    bool started_ = false;
};
