#pragma once

// The two lists of a grouped result (duplicates, similar photos): one painted row per group
// (thumbnail, title, count pills, total, ignore under the pointer) and one per
// file of the shown group (checkbox, thumbnail, name, folder, date, size,
// reveal and ignore under the pointer). Rows are painted, so a long list costs
// only what is on screen; the reveal and ignore controls are the kit's own
// buttons laid over the row under the pointer.

#include "platform/FilesInUse.h"
#include "ui/Helpers.h"

#include <QAbstractListModel>
#include <QFile>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

class IgnoreButton;
class RevealButton;
class ThumbnailRowLoader;

namespace grouprows {

enum class RowKind { group, file };

// What one row shows, texts already formatted.
struct RowData {
    QString key;        // the group's key, or the file's path bytes as Latin-1
    QString thumbPath;  // empty: no file (a group without files)
    QString title;
    QString folder;     // files: the folder that holds the file
    QString dateText;   // files
    QString sizeText;
    int selectedCount = 0;  // groups
    int totalCount = 0;     // groups
    bool checked = false;   // files
    bool active = false;    // the current group, the focused file
    // Files: one the person is still using offers no check box (its mark
    // stands in its place and before the folder) and says why as its tooltip.
    platform::FilesInUse::Use inUse = platform::FilesInUse::Use::none;
};

class RowList;

class RowModel final : public QAbstractListModel {
    Q_OBJECT
public:
    // key(i) must be cheap: the model indexes every row by it on each reset.
    RowModel(std::function<int()> count, std::function<QString(int)> key, std::function<RowData(int)> row,
             QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Nothing for a row the source no longer has.
    RowData rowAt(int row) const { return row >= 0 && row < count_() ? row_(row) : RowData(); }
    int rowOfKey(const QString& key) const { return index_.value(key, -1); }
    void reset();
    void refresh();

private:
    std::function<int()> count_;
    std::function<QString(int)> key_;
    std::function<RowData(int)> row_;
    int rows_ = 0;
    QHash<QString, int> index_;
};

class RowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit RowDelegate(RowList* list);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    struct Geometry {
        QRectF content, checkbox, thumbnail, title, pills, folder, date, size, ignore, reveal;
    };
    Geometry geometry(const QRect& cell, const RowData& row, bool hovering) const;
    int rowHeight() const;

private:
    RowList* list_;
};

class RowList final : public QListView {
    Q_OBJECT
public:
    RowList(RowKind kind, RowModel* model, QWidget* parent = nullptr);
    ~RowList() override;

    RowKind kind() const { return kind_; }
    RowModel* rowModel() const { return model_; }
    int hoveredRow() const { return hovered_; }
    void scrollToKey(const QString& key);
    int rowOfKey(const QString& key) const;
    // The kit buttons over the hovered row (tests).
    IgnoreButton* ignoreButton() const { return ignore_; }
    RevealButton* revealButton() const { return reveal_; }
    QRect rowRect(int row) const;
    RowDelegate::Geometry rowGeometry(int row) const;
    // What a group row without any file shows: the symbol of that name; empty
    // (the default): the icon of the computer's root folder.
    void setEmptyGroupSymbol(const QString& symbol) { emptyGroupSymbol_ = symbol; }
    const QString& emptyGroupSymbol() const { return emptyGroupSymbol_; }
    // The list changed or its texts changed.
    void reload();
    void refresh();

signals:
    void rowClicked(int row, const QString& key);
    void checkToggled(int row, const QString& key);
    void rowEntered(int row, const QString& key);
    void rowLeft(int row, const QString& key);
    void ignoreRequested(const QString& key);
    void revealRequested(const QString& key);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    friend class RowDelegate;
    void setHovered(int row);
    void placeOverlay();

    RowKind kind_;
    RowModel* model_;
    RowDelegate* delegate_;
    ThumbnailRowLoader* thumbnails_;
    int hovered_ = -1;
    QString hoveredKey_;
    int pressed_ = -1;
    bool pressedCheckbox_ = false;
    IgnoreButton* ignore_ = nullptr;
    RevealButton* reveal_ = nullptr;
    QString overlayKey_;
    QString emptyGroupSymbol_;
};

// The key of a file row: its path bytes, one character per byte.
inline QString fileKey(const QByteArray& path) { return QString::fromLatin1(path); }
inline QByteArray pathOfFileKey(const QString& key) { return key.toLatin1(); }

// The rows of the two lists, for files of a scan: anything with its path
// (path), name and folder (name(), parentPath()) as bytes on disk, a size and
// an optional date (mtime).

// A group's row, shown by its first file (titleWithoutFiles when it has
// none), with how many of its files are marked, their count and total.
template <class Files>
RowData groupRow(const QString& key, const Files& files, qint64 totalBytes, int selectedCount, bool active,
                 const QString& titleWithoutFiles) {
    RowData r;
    r.key = key;
    if (!files.empty()) {
        r.thumbPath = QFile::decodeName(files.front().path);
        r.title = QFile::decodeName(files.front().name());
    } else {
        r.title = titleWithoutFiles;
    }
    r.selectedCount = selectedCount;
    r.totalCount = int(files.size());
    r.sizeText = formatByteCount(totalBytes);
    r.active = active;
    return r;
}

// A file's row: its path as key and thumbnail, its name, folder, date and size.
template <class File>
RowData fileRow(const File& file, bool checked, bool active) {
    RowData r;
    r.key = fileKey(file.path);
    r.thumbPath = QFile::decodeName(file.path);
    r.title = QFile::decodeName(file.name());
    r.folder = QFile::decodeName(file.parentPath());
    r.dateText = formatDate(file.mtime ? std::optional<QDateTime>(*file.mtime) : std::nullopt);
    r.sizeText = formatByteCount(file.size);
    r.checked = checked;
    r.active = active;
    return r;
}

// Puts next in place of shown, the files the list's rows are read from: the
// same paths in the same order only refresh the rows (the list keeps its
// scroll and hover); other files reload it.
template <class File>
void showFiles(RowList* list, std::vector<File>& shown, std::vector<File> next) {
    const bool sameList = next.size() == shown.size() &&
                          std::equal(next.begin(), next.end(), shown.begin(),
                                     [](const File& a, const File& b) { return a.path == b.path; });
    shown = std::move(next);
    if (sameList)
        list->refresh();
    else
        list->reload();
}

}  // namespace grouprows
