#pragma once

#include "menubar/popover/SectionTexts.h"
#include "ui/HoverButton.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>

class OverviewViewModel;
class QLabel;
class QVBoxLayout;
class StorageBar;
class SystemPollingController;
namespace ui {
class Popover;
}

namespace popover {

// The face of a tile: symbol column, title with its trailing text, subtitle.
// The title gives way to the trailing text; neither line wraps.
class MenubarRowView final : public QWidget {
    Q_OBJECT
public:
    explicit MenubarRowView(QWidget* parent = nullptr);
    void setRow(const MenubarRow& row);
    const MenubarRow& row() const { return row_; }
    // The texts as drawn at the current width.
    QString shownTitle() const;
    QString shownSubtitle() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Geometry {
        QRectF symbol, title, trailing, subtitle;
    };
    Geometry geometry() const;
    QFont titleFont() const;
    QFont subtitleFont() const;
    MenubarRow row_;
};

// A small figure over its title in capitals, on a soft rounded tile.
class MiniMetric final : public QWidget {
    Q_OBJECT
public:
    MiniMetric(const QString& title, const QString& value = QString(), QWidget* parent = nullptr);
    void setValue(const QString& value);
    QString value() const { return value_; }
    QString shownTitle() const { return title_.toUpper(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString value_;
};

// Opens the system monitor. Shown at the foot of the processor, network and
// memory popovers.
class ActivityMonitorButton final : public QAbstractButton {
    Q_OBJECT
public:
    explicit ActivityMonitorButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool hovering_ = false;
};

// The recent processor load as a line, 22 points high.
class CPUSparklineMenubar final : public QWidget {
    Q_OBJECT
public:
    explicit CPUSparklineMenubar(QWidget* parent = nullptr);
    void setValues(const QList<double>& values);
    QSize sizeHint() const override { return {200, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<double> values_;
};

// Recent download rates above the centre line, upload rates below it; the
// newest sample is the right-most bar.
class NetworkHistoryBars final : public QWidget {
    Q_OBJECT
public:
    NetworkHistoryBars(int samples, int height, QWidget* parent = nullptr);
    void setHistories(const QList<double>& upload, const QList<double>& download);
    NetworkBarsLayout layoutNow() const;
    QSize sizeHint() const override { return {200, height_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int samples_;
    int height_;
    QList<double> upload_, download_;
};

// A tile: the row as its face over the whole width; a click shows the
// section's detail popover above it, and a click while it is shown (or
// anywhere outside it) closes it.
class MenubarTileButton final : public ui::OverviewTileButton {
    Q_OBJECT
public:
    // makeDetails builds the popover's content afresh at every showing.
    MenubarTileButton(std::function<QWidget*()> makeDetails, int popoverWidth, QWidget* parent = nullptr);
    ~MenubarTileButton() override;
    MenubarRowView* rowView() const { return row_; }
    bool showDetails() const { return showDetails_; }
    void setShowDetails(bool show);
    ui::Popover* popover() const;
    // The popover's content as built for the current showing.
    QWidget* details() const;

signals:
    void showDetailsChanged(bool shown);

private:
    std::function<QWidget*()> makeDetails_;
    int popoverWidth_;
    MenubarRowView* row_;
    bool showDetails_ = false;
    QPointer<ui::Popover> popover_;
    QPointer<QWidget> details_;
};

// One live section: a tile whose face follows the view model.
class MenubarSectionView : public QWidget {
    Q_OBJECT
public:
    MenubarTileButton* tile() const { return tile_; }
    virtual MenubarRow currentRow() const = 0;
    // What a screen reader names the tile: its title as shown.
    virtual QString accessibleTitle(const MenubarRow& row) const { return row.title; }

protected:
    MenubarSectionView(OverviewViewModel& vm, std::function<QWidget*()> makeDetails, int popoverWidth,
                       QWidget* parent);
    void refresh();
    OverviewViewModel& vm_;

private:
    MenubarTileButton* tile_;
};

class MenubarProcessorSectionView final : public MenubarSectionView {
    Q_OBJECT
public:
    explicit MenubarProcessorSectionView(OverviewViewModel& vm, QWidget* parent = nullptr);
    MenubarRow currentRow() const override;
};

class MenubarBatterySectionView final : public MenubarSectionView {
    Q_OBJECT
public:
    explicit MenubarBatterySectionView(OverviewViewModel& vm, QWidget* parent = nullptr);
    MenubarRow currentRow() const override;
};

class MenubarStorageSectionView final : public MenubarSectionView {
    Q_OBJECT
public:
    explicit MenubarStorageSectionView(OverviewViewModel& vm, QWidget* parent = nullptr);
    MenubarRow currentRow() const override;
    // "Storage" and the volume's name ("/" alone says little).
    QString accessibleTitle(const MenubarRow& row) const override;
};

class MenubarNetworkSectionView final : public MenubarSectionView {
    Q_OBJECT
public:
    explicit MenubarNetworkSectionView(OverviewViewModel& vm, QWidget* parent = nullptr);
    MenubarRow currentRow() const override;
    // "Network" and the connection's name, once there is one.
    QString accessibleTitle(const MenubarRow& row) const override;
};

class MenubarMemorySectionView final : public MenubarSectionView {
    Q_OBJECT
public:
    // polling: the sampler the detail popover reads and adjusts.
    MenubarMemorySectionView(OverviewViewModel& vm, SystemPollingController& polling, QWidget* parent = nullptr);
    MenubarRow currentRow() const override;
};

// The detail popovers' contents. Each follows its source while shown.
class DetailsBase : public QWidget {
    Q_OBJECT
public:
    QLabel* headerValue() const { return headerValue_; }
    MiniMetric* metric(const QString& title) const;

protected:
    DetailsBase(const QString& title, int headerValueSize, bool secondaryValue, QWidget* parent);
    void addDivider();
    QList<MiniMetric*> addMetricRow(const QStringList& titles);
    void addActivityMonitorButton();
    QVBoxLayout* column_;
    QLabel* headerValue_;
    QList<MiniMetric*> metrics_;
};

class ProcessorPopoverDetails final : public DetailsBase {
    Q_OBJECT
public:
    explicit ProcessorPopoverDetails(OverviewViewModel& vm, QWidget* parent = nullptr);
    CPUSparklineMenubar* sparkline() const { return sparkline_; }

private:
    void refresh();
    OverviewViewModel& vm_;
    CPUSparklineMenubar* sparkline_;
    std::int64_t cores_;
};

class BatteryPopoverDetails final : public DetailsBase {
    Q_OBJECT
public:
    explicit BatteryPopoverDetails(OverviewViewModel& vm, QWidget* parent = nullptr);

private:
    void refresh();
    OverviewViewModel& vm_;
};

class StoragePopoverDetails final : public DetailsBase {
    Q_OBJECT
public:
    explicit StoragePopoverDetails(OverviewViewModel& vm, QWidget* parent = nullptr);
    QList<StorageCategory> barCategories() const;
    // Name and size text of each listed category.
    QList<std::pair<QString, QString>> listedRows() const { return listed_; }

private:
    void refresh();
    OverviewViewModel& vm_;
    StorageBar* bar_;
    QWidget* list_;
    QList<std::pair<QString, QString>> listed_;
};

class NetworkPopoverDetails final : public DetailsBase {
    Q_OBJECT
public:
    NetworkPopoverDetails(OverviewViewModel& vm, int samples, QWidget* parent = nullptr);
    NetworkHistoryBars* bars() const { return bars_; }

private:
    void refresh();
    OverviewViewModel& vm_;
    NetworkHistoryBars* bars_;
};

class MemoryPopoverDetails final : public DetailsBase {
    Q_OBJECT
public:
    explicit MemoryPopoverDetails(SystemPollingController& polling, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    SystemPollingController& polling_;
};

}  // namespace popover
