#pragma once

#include <QFont>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

class BadgeView;
class ModuleHost;
class QVariantAnimation;
class UninstallerVM;
namespace ui {
class ScaledPage;
class SectionCardButton;
}

// The system font at 12 points, monospaced, for list rows of any module.
const QFont& monospacedCaptionFont();

// A rectangle with its two top corners rounded (bars of the uninstall card).
struct TopRoundedRect {
    qreal cornerRadius = 4;
    QPainterPath path(const QRectF& rect) const;
};

// The chart behind the uninstall card's text: rarely used and used
// applications, each bar split into App Store (bottom) and other (top).
// The taller total fills the height; the other is proportional.
class UninstallBarsOverlay final : public QWidget {
    Q_OBJECT
public:
    explicit UninstallBarsOverlay(QWidget* parent = nullptr);
    void setCounts(int unusedAppStore, int unusedOther, int usedAppStore, int usedOther);
    void setHovered(bool hovered);
    // Every new id replays the bars' growth (0.45 s, ease-out).
    void replay();
    bool isHovered() const { return hovered_; }
    qreal animProgress() const { return progress_; }

    struct Bar {
        qreal height = 0;       // total bar height
        qreal otherHeight = 0;  // top part
        qreal storeHeight = 0;  // bottom part
    };
    // The two bars for counts (rarely used, used) in a chart of height h.
    static std::pair<Bar, Bar> bars(int unusedAppStore, int unusedOther, int usedAppStore, int usedOther, qreal h,
                                    qreal animProgress = 1);
    bool showsRarelyUsedLabel() const;

    QSize sizeHint() const override { return QSize(300, 80); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int unusedAppStore_ = 0, unusedOther_ = 0, usedAppStore_ = 0, usedOther_ = 0;
    bool hovered_ = false;
    qreal progress_ = 1;
    QVariantAnimation* animation_;
};

// The Applications section page: the title and four cards (Uninstall Apps
// with its chart, Leftovers, App Updates with its badge, Installers). The
// first time the main window's content is shown it starts the uninstaller's
// and the update checker's scans and installs the hide handlers of the
// installers and plug-ins cards.
class ApplicationsView final : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal targetWidth = 960;
    static constexpr qreal targetHeight = 600;

    explicit ApplicationsView(ModuleHost& host, QWidget* parent = nullptr);

    // The page's scale in an offered space: never above 1, shrinking once
    // the space is below the design size plus 24 points.
    static qreal scaleFactor(QSizeF offered, QSizeF design = QSizeF(targetWidth, targetHeight));

    bool didTriggerInitialScan() const { return didTriggerInitialScan_; }
    ui::SectionCardButton* card(const QString& name) const;
    UninstallBarsOverlay* chart() const { return chart_; }
    BadgeView* badge() const { return badge_; }
    QWidget* content() const { return content_; }
    // The first-appearance work (runs once).
    void triggerInitialScan();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watchWindow();
    void refreshChart();
    void refreshBadge();

    ModuleHost& host_;
    QWidget* content_ = nullptr;
    ui::ScaledPage* scaled_ = nullptr;
    UninstallBarsOverlay* chart_ = nullptr;
    BadgeView* badge_ = nullptr;
    ui::SectionCardButton* updatesCard_ = nullptr;
    QPointer<QWidget> watchedWindow_;
    bool didTriggerInitialScan_ = false;
};

// The section page builder of the main window's page table.
QWidget* buildApplicationsPage(ModuleHost& host);
