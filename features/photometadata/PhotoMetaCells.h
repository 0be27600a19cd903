#pragma once

#include "features/photometadata/PhotoMetaItem.h"

#include "ui/results/ThumbnailGrid.h"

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

// The grid of the results; the line under each name tells what metadata the
// item carries (the row's sub-line). The view's own key handling is kept.
class PhotoMetaGridView final : public ui::results::ThumbnailGridView {
    Q_OBJECT
public:
    explicit PhotoMetaGridView(QWidget* parent = nullptr) : ThumbnailGridView(true, parent) {}

protected:
    void keyPressEvent(QKeyEvent* event) override { QListView::keyPressEvent(event); }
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
