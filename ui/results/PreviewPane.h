#pragma once

#include <QImage>
#include <QWidget>

class QLabel;
class QPlainTextEdit;

namespace ui::results {

// What the preview popover of the results lists shows for a file: a picture
// of an image, a video frame or a PDF's first page (through the shared
// thumbnail provider), the beginning of a text file, or else the file's icon,
// name and kind. Only regular files are opened, never through a link, and
// text is read up to a cap.
class PreviewPane final : public QWidget {
    Q_OBJECT
public:
    enum class Kind { picture, text, info };

    static constexpr qint64 textCap = 256 * 1024;

    PreviewPane(const QString& path, QSize size, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    QString path() const { return path_; }
    // The picture once it arrived (picture previews).
    QImage picture() const { return picture_; }
    QSize sizeHint() const override { return size_; }

    // Which kind of preview a path gets (by its type and what the item is).
    static Kind kindFor(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString path_;
    QSize size_;
    Kind kind_;
    QImage picture_;
    QImage icon_;
    QString kindText_;
    QPlainTextEdit* text_ = nullptr;
};

}  // namespace ui::results
