#pragma once

#include "features/screenshots/ScreenshotsVM.h"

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

// The grid of the results: one painted cell per visible item (a thumbnail
// 160 x 120 with the checkbox in its corner, the name, the date and the size,
// and a reveal button that shows under the pointer), in columns 200 to 240
// wide, 16 apart, 12 from the edges. It reads the rows of a results model,
// as the list does, and reports clicks; it holds no model state.
class ScreenshotGridView final : public QListView {
    Q_OBJECT
public:
    static constexpr int minColumn = 200, maxColumn = 240, gap = 16, margin = 12;
    static constexpr QSize thumbSize{160, 120};

    explicit ScreenshotGridView(QWidget* parent = nullptr);
    ~ScreenshotGridView() override;

    void setResultsModel(ui::results::ResultsListModel* model);
    ui::results::ResultsListModel* resultsModel() const { return model_; }
    void setArrowKeysEnabled(bool enabled) { arrowKeys_ = enabled; }
    void scrollToKey(const QString& key);
    // The width of a column for a view width (tests).
    static int columnWidth(int viewportWidth);
    int cellHeight() const;

    int hoveredRow() const { return hoveredRow_; }
    // Parts of a cell, in viewport coordinates.
    QRect cellRect(int row) const;
    QRect checkboxRect(int row) const;
    QRect revealRect(int row) const;
    QRect thumbnailRect(int row) const;
    ThumbnailRowLoader* thumbnails() const { return thumbnails_; }

signals:
    void cellClicked(int row, const QString& key);
    void checkToggled(int row, const QString& key, bool on);
    void rowsAppeared(const QStringList& keys);
    void revealed(const QString& path);
    void upPressed();
    void downPressed();
    void togglePressed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    friend class ScreenshotCellDelegate;
    void updateGrid();
    void setHovered(int row, bool overReveal);

    ui::results::ResultsListModel* model_ = nullptr;
    ThumbnailRowLoader* thumbnails_;
    int hoveredRow_ = -1;
    bool hoveringReveal_ = false;
    int pressedRow_ = -1;
    bool arrowKeys_ = false;
    QSet<QString> appeared_;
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
