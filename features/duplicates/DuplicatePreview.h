#pragma once

// The large preview above the files of a group: the kit's preview of one file
// (a picture of an image, a video frame or a PDF page, the beginning of a
// text, or the file's icon and kind), with a play button on local media.
//
// Playing in place is the kit's preview of the file, playing; where the media
// framework cannot decode anything there is no player and the play button
// stays hidden. A test may install another factory with setPlayerFactory.

#include "ui/results/PreviewPane.h"

#include <QAbstractButton>
#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

// Whether the preview may play the file: a regular file (never through a
// link) whose type, by its name, is video or audio, and no playlist or
// reference file (those make a player open other places).
bool isPlayableMedia(const QByteArray& path);

// Makes the player of one local media file, already playing; it stops when
// deleted.
using DuplicatePlayerFactory = std::function<QWidget*(const QString& path, QSize size, QWidget* parent)>;

class DuplicatePreviewBox final : public QWidget {
    Q_OBJECT
public:
    static constexpr int previewWidth = 360;
    static constexpr int previewHeight = 240;

    explicit DuplicatePreviewBox(QWidget* parent = nullptr);
    ~DuplicatePreviewBox() override;

    static void setPlayerFactory(DuplicatePlayerFactory factory);
    static const DuplicatePlayerFactory& playerFactory();

    // The file to show; none shows an empty area. The player of another file
    // stays (hidden) until stop().
    void setPath(const std::optional<QByteArray>& path);
    const std::optional<QByteArray>& path() const { return path_; }
    void play();
    void stop();
    const std::optional<QByteArray>& playingPath() const { return playing_; }
    bool isShowingPlayer() const;
    bool offersPlay() const;
    QAbstractButton* playButton() const { return play_; }
    QAbstractButton* closeButton() const { return close_; }
    ui::results::PreviewPane* pane() const { return pane_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();
    void showState();

    std::optional<QByteArray> path_;
    std::optional<QByteArray> playing_;
    QPointer<ui::results::PreviewPane> pane_;
    QPointer<QWidget> player_;
    QAbstractButton* play_;
    QAbstractButton* close_;
};
