#pragma once

#include "modules/clipboard/ClipboardDiskStore.h"
#include "modules/clipboard/ClipboardRecord.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QAbstractButton>
#include <QScrollArea>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <list>
#include <optional>
#include <vector>

class QPropertyAnimation;
namespace ui {
class HoverButton;
class ListKeys;
}

// The age of a record as a tile shows it: "Just now", "5m ago", "3h ago",
// "12d ago", "2mo ago", "1y ago".
QString clipboardAgeText(double secondsElapsed);

// Tile previews read from the record files: thumbnails of tile size and
// rich-text excerpts, kept per record id. The caches are bounded and forget
// records that left the history, so no full decoded image stays for the run.
class ClipboardPreviewLoader final {
public:
    static ClipboardPreviewLoader& shared();
    static constexpr int maxEntries = 200;
    static constexpr int thumbnailEdge = 552;  // the preview area at twice its size

    std::optional<QImage> loadImage(const clipboard::ClipboardRecordMeta& meta);
    std::optional<QString> loadText(const clipboard::ClipboardRecordMeta& meta, int maxLength);
    // Drops every entry whose record is not among these.
    void retainOnly(const QSet<QUuid>& ids);
    int cachedImages() const { return static_cast<int>(images_.size()); }

private:
    ClipboardPreviewLoader() = default;
    template <class T>
    struct Lru {
        std::list<std::pair<QUuid, T>> order;  // most recent first
        QHash<QUuid, typename std::list<std::pair<QUuid, T>>::iterator> index;
        std::optional<T> get(const QUuid& id);
        void put(const QUuid& id, T value);
        void retainOnly(const QSet<QUuid>& ids);
        size_t size() const { return order.size(); }
    };
    clipboard::ClipboardDiskStore& disk();
    std::optional<clipboard::ClipboardDiskStore> disk_;
    QString diskRoot_;
    Lru<QImage> images_;
    Lru<QString> texts_;
};

// One record as a 300 × 300 tile: kind and age, the source application's
// icon, a preview of the content, a favourite heart and, under the pointer
// and on the selected tile, a "Copy" button at its foot. Heard as a row of the strip by
// its kind and the start of its text.
class ClipboardTile300 final : public QWidget {
    Q_OBJECT
public:
    static constexpr int edge = 300;
    explicit ClipboardTile300(const clipboard::ClipboardRecordMeta& meta, QWidget* parent = nullptr);

    const clipboard::ClipboardRecordMeta& meta() const { return meta_; }
    void setMeta(const clipboard::ClipboardRecordMeta& meta);
    void setSelected(bool selected);
    void setFavorite(bool favorite);
    bool isSelected() const { return selected_; }
    bool isFavorite() const { return favorite_; }
    bool isHovering() const { return hovering_; }
    void setHovering(bool hovering);
    // Loads the previews (each time the tile comes on screen).
    void loadPreviews();
    QString kindTitle() const;
    QString previewText() const;  // empty for images and empty records
    // The preview as drawn: its lines kept, every character that would lay
    // the text out rather than show (a direction override, a zero-width
    // character) shown as "?".
    QString shownPreviewText() const;
    // What a screen reader hears: the kind and the preview's start on one line.
    QString spokenName() const;
    bool hasPreviewImage() const { return previewImage_.has_value(); }
    ui::HoverButton* copyButton() const { return copy_; }
    QAbstractButton* heartButton() const { return heart_; }

signals:
    void tapped();
    void copyRequested();
    void favoriteToggled();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF previewRect() const;
    void styleCopy();
    void syncCopy();
    void syncSpoken();

    clipboard::ClipboardRecordMeta meta_;
    bool selected_ = false;
    bool favorite_ = false;
    bool hovering_ = false;
    std::optional<QImage> previewImage_;
    std::optional<QString> richPreviewText_;
    QAbstractButton* heart_;
    ui::HoverButton* copy_;
};

// The strip of record tiles: one row that scrolls sideways, grows page by
// page as its end comes near, and keeps the selected tile in the middle.
// It is one Tab stop whose current tile follows the selection: Return, Enter
// and Space copy that tile's record, Delete removes it, and a screen reader
// hears each tile the keys reach.
class ClipboardGrid final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int nearEndWidth = 420;
    static constexpr double wheelSpeed = 1.25;

    struct Actions {
        std::function<bool(const QUuid&)> isFavorite;
        std::function<void(const QUuid&)> toggleFavorite;
        std::function<void(const QUuid&)> select;
        std::function<void(const QUuid&)> onCopy;
        std::function<void(const QUuid&)> remove;
        std::function<void(std::optional<QUuid>)> onNearEndAppear;
    };
    ClipboardGrid(int tile, int spacing, Actions actions, QWidget* parent = nullptr);

    void setItems(const std::vector<clipboard::ClipboardRecordMeta>& items);
    void setSelectedID(std::optional<QUuid> id);
    // Favourite marks read again (after a toggle).
    void refreshFavorites();
    QList<ClipboardTile300*> tiles() const;
    ClipboardTile300* tile(const QUuid& id) const;
    // The tile the keys act on (none before the strip first had the focus).
    ClipboardTile300* currentTile() const;

    // Where a wheel turn moves the strip: nothing when the event should go
    // on to the views behind (a mostly sideways turn, or no movement left).
    static std::optional<double> wheelTarget(double currentX, double contentWidth, double clipWidth, double dx,
                                             double dy, bool precise, double speed = wheelSpeed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void scrolled();
    void centre(const QUuid& id);
    void copyTile(const QUuid& id);
    int indexOf(const QUuid& id) const;

    int tile_;
    int spacing_;
    Actions actions_;
    QWidget* content_;
    std::vector<ClipboardTile300*> tiles_;
    QSet<QUuid> seen_;  // tiles that have come on screen
    std::optional<QUuid> selected_;
    std::optional<QUuid> currentID_;  // the tile last made the keys' current one
    QPropertyAnimation* scrollAnimation_;
    ui::ListKeys* keys_;
};
