#pragma once

#include "features/screenshots/ScreenshotsVM.h"

#include "ui/results/ThumbnailGrid.h"

#include <QListView>
#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

class ThumbnailRowLoader;
class ThumbnailView;

namespace ui::results {
class PreviewPane;
class ResultsListModel;
}  // namespace ui::results

// How the results are laid out; a new page starts with the grid.
enum class ScreenshotsLayoutMode { grid, list };

// The grid of the results (thumbnail, name, date and size per cell).
class ScreenshotGridView final : public ui::results::ThumbnailGridView {
    Q_OBJECT
public:
    explicit ScreenshotGridView(QWidget* parent = nullptr) : ThumbnailGridView(false, parent) {}
};

// The preview of one item, 560 x 420: the image, or for a recording its
// poster with a play symbol that a click replaces by the playing video with
// its controls; below, the name, the folder and "<date>   <size>" (the size
// found by the scan, a negative one counted as 0).
class ScreenshotPreview final : public QWidget {
    Q_OBJECT
public:
    explicit ScreenshotPreview(const ScreenshotItem& item, QWidget* parent = nullptr);

    bool isPlayingVideo() const { return player_ != nullptr; }
    // The poster's click: starts the recording (once; later clicks do nothing).
    void playVideo();
    QString captionLine() const;
    ThumbnailView* picture() const { return picture_; }
    ui::results::PreviewPane* player() const { return player_; }
    QRect mediaRect() const;

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    ScreenshotItem item_;
    QWidget* media_ = nullptr;
    QWidget* badge_ = nullptr;
    ThumbnailView* picture_ = nullptr;
    ui::results::PreviewPane* player_ = nullptr;
};
