#pragma once

#include "platform/SystemSettings.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class DockedSidebarController;
class ModuleHost;
class StartupItemsVM;
class StartupScanDecoration;
class VisualEffectsSettingsCard;
namespace ui {
class ScaledPage;
class SectionCardButton;
}  // namespace ui

// The page of the Optimize section: a 960 x 600 design scaled down to fit,
// with the Startup Management card (opening the startup items page in its
// docked card), the visual-effects card, the memory card and three shortcut
// cards into the system settings. It starts the first startup-items scan
// when the main window first shows.
class OptimizeView final : public QWidget {
    Q_OBJECT
public:
    // Builds the memory card of the given height; none: an empty card keeps
    // its place.
    using MemoryCardFactory = std::function<QWidget*(qreal height)>;

    OptimizeView(ModuleHost& host, DockedSidebarController* startupSidebar, StartupItemsVM* startupItemsVM,
                 MemoryCardFactory memoryCard = {}, QWidget* parent = nullptr);

    static constexpr qreal targetWidth = 960;
    static constexpr qreal targetHeight = 600;

    // The shortcut cards and what they open, first that works.
    enum class Shortcut { spotlight, notifications, menuBar };
    // The desktop's settings panel a shortcut card opens.
    static platform::SettingsPanel panel(Shortcut shortcut);
    // Entries over every section, less the ones that are off.
    static int enabledCount(const StartupItemsVM& vm);

    bool didTriggerInitialScan() const { return didTriggerInitialScan_; }
    int startupDecorToken() const { return startupDecorToken_; }
    void triggerInitialScan();
    void openStartupItems();

    ui::SectionCardButton* startupCard() const { return startupCard_; }
    ui::SectionCardButton* shortcutCard(Shortcut shortcut) const;
    StartupScanDecoration* decoration() const { return decoration_; }
    VisualEffectsSettingsCard* visualEffectsCard() const { return visualEffects_; }
    ui::ScaledPage* scaledPage() const { return scaled_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    ModuleHost& host_;
    QPointer<DockedSidebarController> startupSidebar_;
    QPointer<StartupItemsVM> vm_;
    bool didTriggerInitialScan_ = false;
    int startupDecorToken_ = 0;
    ui::SectionCardButton* startupCard_ = nullptr;
    QList<ui::SectionCardButton*> shortcuts_;
    StartupScanDecoration* decoration_ = nullptr;
    VisualEffectsSettingsCard* visualEffects_ = nullptr;
    ui::ScaledPage* scaled_ = nullptr;
};

// The section page builder of the window's page table.
QWidget* buildOptimizeHub(ModuleHost& host);
