#pragma once

#include "features/photometadata/PhotoMetaItem.h"

#include <QListView>
#include <QSet>
#include <QWidget>

#include <functional>

class QLabel;
class ThumbnailRowLoader;
class ThumbnailView;

namespace ui {
class HoverButton;
}
namespace ui::results {
class PreviewPane;
class ResultsListModel;
}  // namespace ui::results

namespace photometa {

// How the results are laid out; a new page starts with the grid.
enum class PhotoMetaLayoutMode { grid, list };

// The grid of the results: one painted cell per visible item (a thumbnail
// 160 x 120 with the checkbox in its corner, the name, what metadata it
// carries, its date and size, and for a file a reveal button that shows under
// the pointer), in columns 200 to 240 wide, 16 apart, 12 from the edges. It
// reads the rows of a results model (the sub-line holds the metadata
// summary) and reports clicks; it holds no model state.
class PhotoMetaGridView final : public QListView {
    Q_OBJECT
public:
    static constexpr int minColumn = 200, maxColumn = 240, gap = 16, margin = 12;
    static constexpr QSize thumbSize{160, 120};

    explicit PhotoMetaGridView(QWidget* parent = nullptr);
    ~PhotoMetaGridView() override;

    void setResultsModel(ui::results::ResultsListModel* model);
    ui::results::ResultsListModel* resultsModel() const { return model_; }
    void scrollToKey(const QString& key);
    static int columnWidth(int viewportWidth);
    int cellHeight() const;

    int hoveredRow() const { return hoveredRow_; }
    QRect cellRect(int row) const;
    QRect checkboxRect(int row) const;
    QRect revealRect(int row) const;
    QRect thumbnailRect(int row) const;

signals:
    void cellClicked(int row, const QString& key);
    void checkToggled(int row, const QString& key, bool on);
    void rowsAppeared(const QStringList& keys);
    void revealed(const QString& path);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    friend class PhotoMetaCellDelegate;
    void updateGrid();
    void setHovered(int row, bool overReveal);

    ui::results::ResultsListModel* model_ = nullptr;
    ThumbnailRowLoader* thumbnails_;
    int hoveredRow_ = -1;
    bool hoveringReveal_ = false;
    int pressedRow_ = -1;
    QSet<QString> appeared_;
};

// The subtitle of the detail popover: the device and the capture date (only
// when the item's flags hold the date), " · " between them; empty for neither.
QString detailSubtitle(const PhotoMetaItem& item);

// The detail of one item, 420 wide: a large preview (a video plays inside on
// request), the name, the device and capture date, the author and software
// texts, and for an item with a location a map area with "Show in Maps".
// Map pictures cannot be made here: the map area is the grey placeholder and
// "Show in Maps" hands the place to the desktop's map handler (a geo: link).
class PhotoMetaDetailPopover final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize thumbSize{360, 260};
    static constexpr QSize mapSize{360, 180};

    // mediaPath: the file to preview and play (a Photos asset's local file;
    // empty when there is none).
    PhotoMetaDetailPopover(const PhotoMetaItem& item, const QString& mediaPath, QWidget* parent = nullptr);
    ~PhotoMetaDetailPopover() override;

    const PhotoMetaItem& item() const { return item_; }
    bool isInlinePlaying() const { return player_ != nullptr; }
    ui::HoverButton* playButton() const { return play_; }
    ui::HoverButton* mapsButton() const { return maps_; }
    QLabel* subtitle() const { return subtitle_; }
    QStringList metadataLabels() const { return metadataLabels_; }
    void playInline();
    void showInMaps();
    // The link "Show in Maps" opens.
    static QUrl mapsURL(const platform::GeoCoordinate& coord, const QString& name);

protected:
    void hideEvent(QHideEvent* event) override;

private:
    PhotoMetaItem item_;
    QString mediaPath_;
    QWidget* media_ = nullptr;
    ThumbnailView* picture_ = nullptr;
    ui::HoverButton* play_ = nullptr;
    ui::results::PreviewPane* player_ = nullptr;
    QLabel* subtitle_ = nullptr;
    ui::HoverButton* maps_ = nullptr;
    QStringList metadataLabels_;
};

}  // namespace photometa
