#pragma once

#include "features/overview/OverviewViewModel.h"

#include <QAbstractButton>
#include <QList>
#include <QPainterPath>
#include <QImage>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QHBoxLayout;
namespace ui {
class Transition;
}

// Texts and symbols of the live sections, from the readings.
namespace dashboard {
inline const QString dash = QStringLiteral("\u2014");
QString networkInterfaceSymbol(const QString& label);
QString formatNetworkRate(std::optional<double> mbps);
QString networkStatusText(std::optional<double> upload, std::optional<double> download);
QString batteryLevelSymbol(std::optional<std::int64_t> percentage);
// The symbol beside the percentage: charging, on power, else the level.
QString batterySymbol(const OverviewState& s);
QString timeRemainingText(const OverviewState& s);
QString percentOrDash(std::optional<double> value);  // "%.0f%%"
// The system's activity tool where the sample system has it, else the
// desktop's own system monitor; a failure is said at the control.
void openActivityMonitor(QWidget* control);
// Why there is no such tool here; empty when there is one.
QString missingActivityMonitorReason();
// What a control that opens it says: the sample system's application by its
// name, else the desktop's system monitor.
QString activityMonitorTitle();
}  // namespace dashboard

// A value over its title in upper case, on a soft rounded tile.
class OverviewMetricTile final : public QWidget {
    Q_OBJECT
public:
    OverviewMetricTile(const QString& title, const QString& value, QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString value() const { return value_; }
    QString shownTitle() const { return title_.toUpper(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Where the figure is drawn.
    QRectF valueRect() const;

    QString title_;
    QString value_;
};

// The recent processor load as a thin line: sixty samples span the width.
class CPUSparkline final : public QWidget {
    Q_OBJECT
public:
    explicit CPUSparkline(QWidget* parent = nullptr);
    void setValues(const QList<double>& values);
    // The line through the last 60 samples, scaled to the largest (at least 1).
    static QPainterPath path(const QList<double>& values, QSizeF size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QImage render(const QList<double>& values, QSize size, qreal scale, const QPalette& palette);

    QList<double> values_;
    QImage picture_;      // the graph as last drawn, at device pixels
    QString pictureKey_;  // the size, scale and palette it was drawn for
    qreal pictureScale_ = 1;
    quint64 generation_ = 0;  // of the latest drawing asked for
};

// The card of one live section: a heading with a headline figure, a body of
// three tiles, and a click that opens the system tool that goes deeper.
class SectionCard : public QAbstractButton {
    Q_OBJECT
public:
    SectionCard(const QString& title, OverviewViewModel& vm, QWidget* parent = nullptr);
    virtual void refresh() = 0;
    OverviewMetricTile* tile(int index) const { return tiles_.value(index); }
    QString headlineText() const;
    QString headlineSymbol() const { return symbol_; }
    // Compact: no surface or margins of its own and only as tall as its
    // content, for a host card that draws the surface.
    void setCompact(bool compact);
    bool isCompact() const { return compact_; }
    // Under the pointer the card eases to 1.01 times its size over 0.15 s.
    static constexpr qreal kHoverScale = 1.01;
    bool isHovered() const { return hovered_; }
    void setHovered(bool hovered);
    // A card whose click leads nowhere on this desktop: it keeps showing its
    // readings, takes no click and no hover, and its tooltip says why.
    void setUnavailable(const QString& reason);
    bool isUnavailable() const { return unavailable_; }
    qreal hoverAmount() const;
    qreal currentScale() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void setHeadline(const QString& text, const QString& symbol, bool accentSymbol);
    QHBoxLayout* tileRow() const { return tileRow_; }
    void addTiles(const QStringList& titles, int spacing);

    OverviewViewModel& vm_;

private:
    QLabel* headline_;
    QLabel* symbolLabel_;
    QString symbol_;
    QString symbolKey_;  // the symbol and colour the label was drawn with
    QHBoxLayout* tileRow_;
    QList<OverviewMetricTile*> tiles_;
    bool hovered_ = false;
    qreal hoverFrom_ = 0;
    ui::Transition* hoverTransition_;
    bool compact_ = false;
    bool unavailable_ = false;
};

class BatterySectionView final : public SectionCard {
    Q_OBJECT
public:
    explicit BatterySectionView(OverviewViewModel& vm, QWidget* parent = nullptr);
    void refresh() override;
};

class NetworkSectionView final : public SectionCard {
    Q_OBJECT
public:
    explicit NetworkSectionView(OverviewViewModel& vm, QWidget* parent = nullptr);
    void refresh() override;
};

class ProcessorSectionView final : public SectionCard {
    Q_OBJECT
public:
    explicit ProcessorSectionView(OverviewViewModel& vm, QWidget* parent = nullptr);
    void refresh() override;
    CPUSparkline* sparkline() const { return sparkline_; }

private:
    CPUSparkline* sparkline_;
};
