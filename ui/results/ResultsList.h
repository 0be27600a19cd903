#pragma once

// The results list that the file modules share (Trash, Downloads, Installers,
// Plug-ins): one painted row per item with a checkbox, a thumbnail, the name
// (a reveal button appears beside it under the pointer), a sub-line, a date
// column and a size column; the focused row has the accent fill, the checked
// state comes from the feature's selection, and a preview popover opens beside
// one row.
//
// How a feature uses it:
//   1. Give a ResultsListModel a ResultsSource that answers from the feature's
//      view model: the number of rows, the row at a position (texts already
//      formatted) and the position of a key. The model holds no copy.
//   2. Put a ResultsListView on it, set the column widths (ResultsListLayout).
//   3. Connect rowClicked (focus + preview), checkToggled (selection) and
//      rowsAppeared (lazy sizing: it lists the keys of rows that came into
//      view, once per appearance; nothing else asks for sizes).
//   4. When the feature's list is recomputed call model->reset() (reorder()
//      when it holds the same items in another order); when only texts,
//      checks or focus change call model->refresh() (or refreshKey).
//   5. Open the preview with view->setPreviewKey(key); previewDismissed tells
//      when the person closed it. setPreviewContentFactory puts the feature's
//      own popover content in place of the file preview.
//   6. Rows may carry small badges after the name (a symbol, framed or not,
//      with a tooltip); a clickable one emits badgeClicked. A row that is not
//      checkable keeps the box's place empty, so the columns stay aligned.
//   7. Search hits in the name and sub-line (ResultRow::nameHits,
//      sublineHits; ui/TextFold.h highlightRanges gives them) are drawn
//      semibold in the accent colour, on both sides of a cut.
// Thumbnails are asked for while a row is painted, so only rows on screen
// load one.

#include "platform/FilesInUse.h"

#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QColor>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QStackedWidget>
#include <QStyledItemDelegate>

#include <functional>
#include <utility>
#include <optional>

class ThumbnailRowLoader;
class ThumbnailProvider;

namespace ui {
class ListKeys;
class Popover;
}

namespace ui::results {

// A small symbol after a row's name.
struct RowBadge {
    QString id;
    QString symbol;
    QColor color;          // invalid: the accent colour
    bool framed = false;   // drawn on a faint rounded tile of its colour
    QString toolTip;  // plain text
    bool clickable = false;
};

// What one row shows. Texts are shown as given.
struct ResultRow {
    QString key;      // stable identity of the item (its id)
    QString path;     // the file: thumbnail, reveal, preview
    QString name;
    QString subline;  // cut in the middle when too long
    QString dateText;
    QString sizeText;
    bool checked = false;
    bool active = false;  // the focused row
    bool checkable = true;
    // False: no reveal button (an item that is no file of its own, such as a
    // Photos library asset whose path only gives the thumbnail).
    bool revealable = true;
    QList<RowBadge> badges;
    // Set by markInUse(): the subline starts with its mark, which is drawn
    // whole, in the mark's colour, and only the rest is cut.
    platform::FilesInUse::Use inUse = platform::FilesInUse::Use::none;
    // Ranges (start, length) of name and subline drawn as search hits.
    QList<std::pair<int, int>> nameHits;
    QList<std::pair<int, int>> sublineHits;
};

// Marks the row of a file the person is still using (nothing for none): no
// check box and never checked, a badge of its mark whose tooltip says why,
// and the mark before the sub-line (its search hits moved along), never cut
// however narrow the row. An unfinished download gets the badge and the
// words and keeps its box.
void markInUse(ResultRow& row, platform::FilesInUse::Use use);

// Where the rows come from. All three run on the GUI thread and must be cheap:
// they are called while painting.
struct ResultsSource {
    std::function<int()> count;
    std::function<ResultRow(int row)> row;
    std::function<int(const QString& key)> indexOfKey;  // -1 when absent
};

class ResultsListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { KeyRole = Qt::UserRole + 1, PathRole, NameRole, SublineRole, DateTextRole, SizeTextRole, ActiveRole };

    explicit ResultsListModel(ResultsSource source, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    ResultRow rowAt(int row) const;
    int indexOfKey(const QString& key) const;

    // The list itself changed (new items, order or filter).
    void reset();
    // The same rows in another order (a sort): with rows of one height
    // nothing moves, so they are painted again rather than placed again. A
    // list whose length changed is reset.
    void reorder();
    // Texts, checks or focus of the shown rows changed.
    void refresh();
    void refreshKey(const QString& key);

private:
    ResultsSource source_;
    int count_ = 0;
};

// Column widths and sizes of the rows.
struct ResultsListLayout {
    int dateWidth = 160;
    bool showsDate = true;  // false: no date column at all
    int sizeWidth = 110;
    // The longest usual date text: the date column grows to it when the font is large.
    QString dateSample = QStringLiteral("30 Sep 2026, 23:59");
    bool monospacedSize = true;  // the size column in a 12-point monospaced font
    int thumbnailSide = 32;
    int verticalPadding = 8;     // above the first and below the last row
    // An ignore button at the end of the name line: it keeps its place and
    // shows under the pointer only (the reveal button then sits before it);
    // a click emits ignoreClicked. Off by default.
    bool showIgnore = false;
    // Where a name too long for its place is cut.
    Qt::TextElideMode nameElide = Qt::ElideRight;
};

class ResultsListDelegate;

// A list of painted rows: one row height, no selection or editing, scrolled
// by the pixel, no horizontal bar or frame, the pointer tracked, drawn on the
// window colour.
void setUpPaintedRows(QListView* list);

class ResultsListView final : public QListView {
    Q_OBJECT
public:
    explicit ResultsListView(QWidget* parent = nullptr, ThumbnailProvider* thumbnails = nullptr);
    ~ResultsListView() override;

    void setResultsModel(ResultsListModel* model);
    ResultsListModel* resultsModel() const { return model_; }
    void setResultsLayout(const ResultsListLayout& layout);
    const ResultsListLayout& resultsLayout() const { return layout_; }
    // The date and size column widths for a list width, applied whenever the
    // list is resized (narrower columns leave names room at small sizes).
    using ColumnWidths = std::function<std::pair<int, int>(int listWidth)>;
    void setColumnWidthsForWidth(ColumnWidths widths);

    // Rows of a new list are placed a batch per turn of the event loop, the
    // first batch painted at once: a hundred thousand placed in one turn held
    // the GUI thread for tens of milliseconds.
    void placeRowsInBatches();

    // Up, Down and Space emit the key signals while enabled and no text field
    // holds the focus (off by default: the list moves a current row of its own).
    void setArrowKeysEnabled(bool enabled);

    // Scrolls the least needed to bring the row into view.
    void scrollToKey(const QString& key);

    // Opens the preview beside the row of `key` (closing any other); none
    // closes it without emitting previewDismissed.
    void setPreviewKey(const std::optional<QString>& key);
    std::optional<QString> previewKey() const { return previewKey_; }
    ui::Popover* previewPopover() const { return preview_; }
    // Builds the popover's content for a key (the file preview when empty).
    using PreviewContentFactory = std::function<QWidget*(const QString& key)>;
    void setPreviewContentFactory(PreviewContentFactory factory) { previewFactory_ = std::move(factory); }

    // The row under the pointer, -1 when none.
    int hoveredRow() const { return hoveredRow_; }
    // Geometry of a row's parts, in viewport coordinates (tests, painting).
    QRect checkboxRect(int row) const;
    QRect revealRect(int row) const;
    QRect ignoreRect(int row) const;  // empty unless showIgnore
    // The badges' rectangles of a row, in the row's badge order.
    QList<QRect> badgeRects(int row) const;
    int rowHeight() const;

signals:
    void rowClicked(int row, const QString& key);
    void checkToggled(int row, const QString& key, bool on);
    // Rows that came into view since the last paint, by key.
    void rowsAppeared(const QStringList& keys);
    void revealed(const QString& path);
    void ignoreClicked(int row, const QString& key);
    // A clickable badge was clicked; rect is its place in the view's coordinates.
    void badgeClicked(int row, const QString& key, const QString& badgeId, const QRect& rect);
    void previewDismissed();
    void upPressed();
    void downPressed();
    void togglePressed();
    // Return or Enter while the page moves its own focused row: what a click
    // on that row does (its preview) is the page's to do.
    void activatePressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

private:
    friend class ResultsListDelegate;
    void setHoveredRow(int row, bool overReveal, bool overIgnore = false);
    void hoverAt(const QPoint& pos);
    void reportAppearedRows();
    void placePreview();
    void closePreviewQuietly();
    void updateKey(const QString& key);
    void applyColumnWidths();
    // While the page moves its own focused row: a screen reader is told of
    // that row (after an arrow or the focus coming in), or of its new tick
    // (after Space).
    void tellActiveRow(bool tick);

    ResultsListModel* model_ = nullptr;
    ResultsListDelegate* delegate_;
    ThumbnailRowLoader* thumbnails_;
    ResultsListLayout layout_;
    ColumnWidths columnWidths_;
    ui::ListKeys* keys_ = nullptr;
    bool arrowKeys_ = false;
    int hoveredRow_ = -1;
    bool hoveringReveal_ = false;
    bool hoveringIgnore_ = false;
    int pressedRow_ = -1;
    enum class PressPart { none, row, checkbox, reveal, ignore, badge } pressedPart_ = PressPart::none;
    int pressedBadge_ = -1;
    PreviewContentFactory previewFactory_;
    QSet<QString> shownKeys_;
    bool reportQueued_ = false;
    std::optional<QString> previewKey_;
    QPointer<ui::Popover> preview_;
};

// Paints the rows of a ResultsListView.
class ResultsListDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ResultsListDelegate(ResultsListView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Row parts for a row in `cell`.
    struct Geometry {
        QRectF checkbox, content, thumbnail, name, subline, reveal, ignore, date, size;
    };
    Geometry geometry(const QRect& cell) const;
    // Where the badges of this row go: after the name's text, which gives
    // way to them when the line is short.
    QList<QRectF> badgeRects(const Geometry& g, const ResultRow& row, bool hovered) const;
    int rowHeight() const;

private:
    // A text cut to a width in a font, remembered by the text: rows are
    // painted again and again (each check, landed size or pointer move)
    // with the same texts, and each cut measured the whole text anew.
    class ElidedTexts {
    public:
        const QString& get(const QString& text, const QFont& font, Qt::TextElideMode mode, int width);

    private:
        QFont font_;
        Qt::TextElideMode mode_ = Qt::ElideNone;
        QHash<std::pair<int, QString>, QString> texts_;  // by width and text
    };
    // The widths the date and size columns grow to, measured once a font.
    struct ColumnWidths {
        QFont body, size;
        QString dateSample;
        int dateAdvance = 0, sizeAdvance = 0;
    };
    const ColumnWidths& columnWidths() const;

    ResultsListView* view_;
    mutable ElidedTexts nameTexts_, sublineTexts_, dateTexts_, sizeTexts_;
    mutable std::optional<ColumnWidths> columnWidths_;
};

// "No matches" (or another text) under a large magnifying glass, centred.
class EmptyResultsView final : public QWidget {
    Q_OBJECT
public:
    explicit EmptyResultsView(const QString& text = QStringLiteral("No matches"), QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

// The row `step` rows from the focused one (-1: none) while it lies among
// `count` rows: where the arrow keys move the focus (step 0: the focused row
// itself, if it is still there).
inline std::optional<int> steppedRow(int focused, int step, qsizetype count) {
    const qsizetype to = qsizetype(focused) + step;
    if (focused < 0 || to < 0 || to >= count)
        return std::nullopt;
    return int(to);
}

// The key (by keyOf) of the first of `items` that `matches`, if any: the row
// a preview belongs to.
template <class Items, class Matches, class KeyOf>
std::optional<QString> firstKey(const Items& items, Matches matches, KeyOf keyOf) {
    for (const auto& item : items)
        if (matches(item))
            return keyOf(item);
    return std::nullopt;
}

// A page's list, or in its place an EmptyResultsView with `emptyText` while
// the list shows nothing.
class ListOrEmpty final : public QStackedWidget {
    Q_OBJECT
public:
    ListOrEmpty(QWidget* list, const QString& emptyText, QWidget* parent = nullptr);
    void showList(bool anyRows) { setCurrentWidget(anyRows ? list_ : empty_); }
    bool showsEmpty() const { return currentWidget() == empty_; }

private:
    QWidget* list_;
    EmptyResultsView* empty_;
};

}  // namespace ui::results
