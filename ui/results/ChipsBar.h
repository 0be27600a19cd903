#pragma once

#include <QAbstractButton>
#include <QList>
#include <QScrollArea>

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

// The horizontal bar of category chips above a results list: it scrolls
// sideways without indicators when the chips do not fit, also with a plain
// (vertical) mouse wheel.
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

signals:
    void chipClicked(const QString& id);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    QWidget* row_;
    QHBoxLayout* layout_;
    QList<FilterChip*> chips_;
    QString selected_;
};

}  // namespace ui::results
