#pragma once

#include <QListView>
#include <QSet>

class ThumbnailRowLoader;

namespace ui {
class ListKeys;
}

namespace ui::results {

class ResultsListModel;

// The grid of a results page: one painted cell per visible item (a thumbnail
// 160 x 120 with the checkbox in its corner, the name, optionally the row's
// sub-line, its date and size, and for a revealable row a reveal button that
// shows under the pointer), in columns 200 to 240 wide, 16 apart, 12 from
// the edges. It reads the rows of a results model, as the list does, and
// reports clicks; it holds no model state.
class ThumbnailGridView : public QListView {
    Q_OBJECT
public:
    static constexpr int minColumn = 200, maxColumn = 240, gap = 16, margin = 12;
    static constexpr QSize thumbSize{160, 120};

    // showsSubline: one more caption line, under the name, for the row's sub-line.
    explicit ThumbnailGridView(bool showsSubline, QWidget* parent = nullptr);
    ~ThumbnailGridView() override;

    void setResultsModel(ResultsListModel* model);
    ResultsListModel* resultsModel() const { return model_; }
    // Up, Down and Space are reported (upPressed, downPressed, togglePressed)
    // instead of moving the view's own current item (off by default: the grid
    // moves a current item of its own, as the results list does).
    void setArrowKeysEnabled(bool enabled);
    void scrollToKey(const QString& key);
    // The width of a column for a view width (tests).
    static int columnWidth(int viewportWidth);
    int cellHeight() const;
    bool showsSubline() const { return showsSubline_; }

    int hoveredRow() const { return hoveredRow_; }
    bool hoveringReveal() const { return hoveringReveal_; }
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
    // Return or Enter while the page moves its own focused row: what a click
    // on that row does (its preview) is the page's to do.
    void activatePressed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void updateGrid();
    void setHovered(int row, bool overReveal);

    const bool showsSubline_;
    ResultsListModel* model_ = nullptr;
    ThumbnailRowLoader* thumbnails_;
    int hoveredRow_ = -1;
    bool hoveringReveal_ = false;
    int pressedRow_ = -1;
    bool arrowKeys_ = false;
    ui::ListKeys* keys_ = nullptr;
    QSet<QString> appeared_;
};

}  // namespace ui::results
