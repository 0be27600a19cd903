#pragma once

#include <QImage>
#include <QMimeType>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QSlider;

namespace ui {
class HoverButton;
class MediaPlayback;
}

namespace ui::results {

// The file preview of the file tools (the results lists' popover and any
// tool that shows one file): a picture of an image or a PDF's first page,
// the beginning of a text file, an audio or video file with play, pause and
// a position bar (a video shows a frame until it plays), or else the file's
// icon, name and kind.
//
// Nothing here blocks the GUI thread: the file's status, its kind and the
// text are read on a worker and arrive later (loaded()); pictures and frames
// come from the shared thumbnail provider, which decodes on its own threads,
// scaled and under its allocation limit; playback decodes in the media
// framework's threads. Only regular files are opened, never through a link;
// text is read up to textCap; media play only from a local file, and
// playlists (which could name other files or the network) are shown as plain
// files.
class PreviewPane final : public QWidget {
    Q_OBJECT
public:
    enum class Kind { picture, text, audio, video, info };

    static constexpr qint64 textCap = 256 * 1024;

    PreviewPane(const QString& path, QSize size, QWidget* parent = nullptr);
    ~PreviewPane() override;

    // info until the file's facts have arrived.
    Kind kind() const { return kind_; }
    bool isLoaded() const { return loaded_; }
    QString path() const { return path_; }
    // The picture once it arrived (pictures, and video frames).
    QImage picture() const { return picture_; }
    // The text shown (text previews).
    QString text() const;
    QString kindText() const { return kindText_; }
    // The player, once playback was asked for (audio and video).
    ui::MediaPlayback* player() const { return player_.get(); }
    QSize sizeHint() const override { return size_; }

    // Audio and video: starts or resumes playback of the local file; pauses.
    void play();
    void pause();

    // Which kind of preview a path gets, from what lstat says of it and its
    // type. Reads the file system: never on the GUI thread.
    static Kind kindFor(const QString& path);
    static bool isPlaylistType(const QMimeType& type);
    // Whether the media framework can decode anything here. Without its
    // plug-ins the player cannot be built safely: the pane then offers no
    // playback and says so.
    static bool playbackAvailable();

signals:
    void loaded();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Facts;
    static Facts readFacts(const QString& path);
    void apply(const Facts& facts);
    void buildMediaControls();
    void updateMediaControls();
    QRect contentRect() const;

    QString path_;
    QSize size_;
    Kind kind_ = Kind::info;
    bool loaded_ = false;
    QImage picture_;
    QImage icon_;
    QString kindText_;
    QPlainTextEdit* text_ = nullptr;
    QWidget* area_ = nullptr;
    QWidget* controls_ = nullptr;
    ui::HoverButton* playButton_ = nullptr;
    QSlider* position_ = nullptr;
    QLabel* time_ = nullptr;
    std::unique_ptr<ui::MediaPlayback> player_;
    QWidget* video_ = nullptr;  // the player's picture, a child of this pane
};

}  // namespace ui::results
