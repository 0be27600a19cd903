#pragma once

#include "pages/ModuleHost.h"
#include "features/cleanup/PurgeableVM.h"

#include <QList>
#include <QPointer>
#include <QSizeF>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class DockedSidebarController;
class PurgeableOptimizeCard;
class QTimer;
class QVariantAnimation;
namespace ui {
class ScaledPage;
class SectionCardButton;
}

// One card's text on the Cleanup hub.
struct CleanupItem {
    QUuid id = QUuid::createUuid();
    QString title;
    QString description;
    QString iconName;
    std::optional<int> scanCount;
    bool isScanning = false;
    double progress = 0;
};
// The five items: junk, mail attachments, trash, system update cache, purgeable.
QList<CleanupItem> cleanupItems();

// The drawing on the junk card: `count` outlined shapes climbing from the
// lower left to the upper right, wobbling while the card is hovered.
class SlopeFramesArt final : public QWidget {
    Q_OBJECT
public:
    struct Frame {
        double t = 0;
        QPointF centre;
        QSizeF size;
        int shape = 0;  // 0 rectangle, 1 rounded rectangle, 2 capsule, 3 ellipse
        double cornerRadius = 0;
        QColor color;
        double lineWidth = 1;
        bool drawn = true;  // false inside the 52 x 22 corner at the origin
    };
    // The frames for a canvas, pure (tests).
    static QList<Frame> frames(int count, QSizeF canvas, bool hovering, double phase);

    SlopeFramesArt(QSizeF canvasSize, int count, QWidget* parent = nullptr);
    void setHovering(bool hovering);
    bool isHovering() const { return hovering_; }
    double phase() const { return phase_; }
    bool isTimerRunning() const;
    // The drawing's opacity: 0.18 while hovered, else 0.08.
    void setDrawingOpacity(double opacity);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void startTimer();
    void stopTimer();

    QSizeF canvas_;
    int count_;
    bool hovering_ = false;
    double phase_ = 0;
    double opacity_ = 0.08;
    QTimer* timer_ = nullptr;
    QVariantAnimation* rest_ = nullptr;
};

// The page of the Cleanup section: the title and five cards in three rows
// (junk; mail attachments and system update cache; trash and purgeable
// space), laid out at 960 x 600 and scaled down, never up, to fit. Junk, mail
// attachments and trash open in docked cards of the hub's own; the system
// update cache opens in the window's card through the presenter.
class CleanupView final : public QWidget {
    Q_OBJECT
public:
    static constexpr double targetWidth = 960;
    static constexpr double targetHeight = 600;
    static double scaleFor(QSizeF available);

    // The main window a card opens over; null: the cards do nothing. By
    // default the window holding the hub.
    using WindowResolver = std::function<QWidget*()>;

    explicit CleanupView(ModuleHost& host, PurgeableServices purgeable = PurgeableServices::standard(),
                         QWidget* parent = nullptr);
    ~CleanupView() override;

    void setWindowResolver(WindowResolver resolver) { resolveWindow_ = std::move(resolver); }

    const QList<CleanupItem>& items() const { return items_; }
    DockedSidebarController* junkCleanupSidebar() const { return junk_; }
    DockedSidebarController* mailAttachmentsSidebar() const { return mail_; }
    DockedSidebarController* trashCleanupSidebar() const { return trash_; }
    DockedSidebarController* sysUpdateCacheSidebar() const { return sysUpdate_; }

    void toggleJunkCleanup();
    void toggleMailAttachments();
    void toggleTrashCleanup();
    void openSystemUpdateCache();

    // The scale the design is drawn at now.
    double currentScale() const;
    QWidget* design() const { return design_; }
    ui::SectionCardButton* card(BarModule module) const;
    PurgeableOptimizeCard* purgeableCard() const { return purgeable_; }
    SlopeFramesArt* junkArt() const { return art_; }
    bool isJunkCardHover() const { return isJunkCardHover_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void toggle(DockedSidebarController* controller, BarModule module);
    QWidget* buildDesign();
    ui::SectionCardButton* moduleCard(const CleanupItem& item, BarModule module);

    ModuleHost& host_;
    PurgeableServices purgeableServices_;
    QList<CleanupItem> items_;
    DockedSidebarController* junk_;
    DockedSidebarController* mail_;
    DockedSidebarController* trash_;
    DockedSidebarController* sysUpdate_;
    WindowResolver resolveWindow_;
    ui::ScaledPage* scaled_ = nullptr;
    QWidget* design_ = nullptr;
    QHash<int, ui::SectionCardButton*> cards_;
    PurgeableOptimizeCard* purgeable_ = nullptr;
    SlopeFramesArt* art_ = nullptr;
    bool isJunkCardHover_ = false;
};

// The Cleanup section page for the main window's page table.
QWidget* buildCleanupHub(ModuleHost& host);
