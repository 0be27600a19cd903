#pragma once

#include <QAbstractButton>
#include <QList>
#include <QScrollArea>

#include <optional>

class QHBoxLayout;

namespace ui::results {

// A filter chip: the title on a rounded rectangle (corner radius 6) filled
// with the accent at 0.18 while selected, the compact hover look under the
// pointer. Clicking only emits clicked(); the owner decides the selection.
class FilterChip final : public QAbstractButton {
    Q_OBJECT
public:
    FilterChip(const QString& id, const QString& title, QWidget* parent = nullptr);
    QString id() const { return id_; }
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString id_;
    bool selected_ = false;
    bool hovering_ = false;
};

class ChipsEdge;

// The horizontal bar of category chips above a results list. Chips that do
// not fit scroll sideways: with the wheel (a plain vertical wheel too), by
// dragging the row, and with the arrow buttons on the faded edges that show
// while there is more on that side. A chip that takes the keyboard focus
// scrolls into view.
class ChipsBar final : public QScrollArea {
    Q_OBJECT
public:
    struct Chip {
        QString id;
        QString title;
    };

    explicit ChipsBar(QWidget* parent = nullptr);

    // Rebuilds the chips (in order); the selection is kept by id.
    void setChips(const QList<Chip>& chips);
    void setSelectedId(const QString& id);
    QString selectedId() const { return selected_; }
    QList<FilterChip*> chips() const { return chips_; }
    QStringList chipIds() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // The arrow buttons of the two edges (shown only while that side has more).
    QAbstractButton* leftArrow() const;
    QAbstractButton* rightArrow() const;
    // Scrolls a step towards that side (-1 left, +1 right).
    void step(int direction);

signals:
    void chipClicked(const QString& id);

protected:
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateEdges();
    // Scrolls so the focused chip lies whole and clear of both edges.
    void scrollClearOfEdges(QWidget* chip);

    ChipsEdge* leftEdge_;
    ChipsEdge* rightEdge_;
    // A drag of the row: where it began and the scroll offset then.
    std::optional<QPoint> pressAt_;
    int pressScroll_ = 0;
    bool dragging_ = false;
    QWidget* row_;
    QHBoxLayout* layout_;
    QList<FilterChip*> chips_;
    QString selected_;
};

}  // namespace ui::results
