#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

#include <optional>

// A thin line that fades out at both ends.
class GradientDivider final : public QWidget {
    Q_OBJECT
public:
    enum class Orientation { vertical, horizontal };

    explicit GradientDivider(Orientation orientation = Orientation::horizontal, qreal thickness = 1,
                             std::optional<QList<QColor>> colors = std::nullopt, QWidget* parent = nullptr);

    // White (dark) or black (light) at 0, at the middle's opacity, at 0.
    static QList<QColor> defaultColors(bool dark);
    // The stops drawn now, from start to end.
    QList<QColor> colors() const;
    Orientation orientation() const { return orientation_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Orientation orientation_;
    qreal thickness_;
    std::optional<QList<QColor>> colors_;
};
