#pragma once

#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <optional>

class QTimer;
class QVBoxLayout;

// A faint block chart that lights up cell by cell and then shows a caption
// with a count ("5 startups"). The Optimize hub puts it in the corner of its
// startup card and replays it whenever the pointer enters the card.
class StartupScanDecoration final : public QWidget {
    Q_OBJECT
public:
    StartupScanDecoration(qint64 total, int replayToken, QList<int> colHeights, qreal gap, qreal corner,
                          QWidget* parent = nullptr);

    qint64 total() const { return total_; }
    void setTotal(qint64 total);
    int replayToken() const { return replayToken_; }
    // Any new value replays the animation.
    void setReplayToken(int token);
    int litSteps() const { return litSteps_; }
    bool showText() const { return showText_; }
    // Darkens every cell and hides the caption at once, then lights the cells
    // one after another (60 ms apart) and shows the caption.
    void play();

    // "%1 startup" + "s" unless total is 1.
    static QString caption(qint64 total);
    // The step at which the cell of column c (from the left) and row r (from
    // the bottom) lights: the heights of the columns before it, plus r.
    static int stepIndex(const QList<int>& heights, int column, int row);
    // The cell's rectangle in a frame of `size`; columns stand on the bottom.
    static QRectF cellRect(const QList<int>& heights, QSizeF size, qreal gap, int column, int row);
    static constexpr int kWidth = 220;
    static constexpr int kHeight = 60;

    QSize sizeHint() const override { return {kWidth, kHeight}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void step();

    qint64 total_;
    int replayToken_;
    QList<int> colHeights_;
    qreal gap_;
    qreal corner_;
    int litSteps_ = 0;
    bool showText_ = false;
    QTimer* timer_;
};

// The icon of a startup entry or group: the file's icon, or the "app" symbol
// without a path, in a square with rounded corners.
class StartupAppIconView final : public QWidget {
    Q_OBJECT
public:
    StartupAppIconView(std::optional<QString> path, int size, QWidget* parent = nullptr);
    std::optional<QString> path() const { return path_; }
    QSize sizeHint() const override { return {size_, size_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QString> path_;
    int size_;
};

// The message of an empty list: the "tray" symbol, then the text, both in
// the secondary colour, added to `column`.
void addStartupEmptyPlaceholder(QVBoxLayout* column, const QString& message);
