#pragma once

#include "features/overview/OverviewViewModel.h"

#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QWidget>

class BadgeView;
class CleanupHistoryBar;
class ModuleHost;
class NetworkSectionView;
class BatterySectionView;
class ProcessorSectionView;
class QLabel;

// The stacked bar of the start-up volume, one rounded segment per category.
class StorageBar final : public QWidget {
    Q_OBJECT
public:
    explicit StorageBar(QWidget* parent = nullptr);
    void setCategories(const QList<StorageCategory>& categories);
    const QList<StorageCategory>& categories() const { return categories_; }
    // Each segment's width: its share of the bar, at least 3 points.
    static QList<double> segmentWidths(const QList<StorageCategory>& categories, double width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<StorageCategory> categories_;
};

// A silhouette's shadow, as the Overview's pictures cast it: its coverage
// blurred by three box passes of `radius` pixels each way (close to a
// Gaussian), in `color`, on an image grown by the blur's reach on every side.
QImage softShadow(const QImage& source, int radius, const QColor& color);

// The Overview page at its design size (960 x 600): the title naming the
// machine, the machine card, the storage card, the two live sections and the
// cleanup history bar. It loads the model when first shown.
class OverviewView final : public QWidget {
    Q_OBJECT
public:
    explicit OverviewView(OverviewViewModel& vm, QWidget* parent = nullptr);

    static constexpr double targetWidth = 960;
    static constexpr double targetHeight = 600;

    // What the page shows now (tests).
    QString titleText() const;
    QString storageHeaderText() const;
    bool isBannerShown() const;
    bool isLoadingIndicatorShown() const;
    std::optional<QString> badgeText() const;
    bool showsBatterySection() const;
    QString legendPlainText() const;
    StorageBar* storageBar() const { return bar_; }
    QWidget* fdaButton() const { return fdaButton_; }
    QWidget* devicePicture() const;
    QWidget* systemPicture() const;
    QDialog* fdaSheet() const { return sheet_; }
    ProcessorSectionView* processorSection() const { return processor_; }

    // The categories the bar shows: the stand-ins while storage loads.
    static QList<StorageCategory> shownCategories(const OverviewState& s);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void syncSheet(bool show);

    OverviewViewModel& vm_;
    QLabel* title_;
    QLabel* deviceImage_;
    QLabel* machineTexts_[4];
    QLabel* osImage_;
    BadgeView* badge_;
    QLabel* osTexts_[4];
    QLabel* volumeName_;
    QLabel* spinner_;
    QLabel* capacity_;
    QWidget* banner_;
    QWidget* fdaButton_;
    StorageBar* bar_;
    QLabel* legend_;
    ProcessorSectionView* processor_;
    BatterySectionView* battery_;
    NetworkSectionView* network_;
    CleanupHistoryBar* history_;
    QPointer<QDialog> sheet_;
    // What the two pictures were last drawn from.
    QString deviceKey_;
    QString osKey_;
};

// The Overview section page of the main window: the page scaled to fit.
QWidget* buildOverviewPage(ModuleHost& host);
// The same over a given model (the gallery and tests).
QWidget* buildOverviewPage(OverviewViewModel& vm);
