#pragma once

#include "deletion/ReviewSheet.h"
#include "features/plugins/PluginManagerVM.h"
#include "ui/Popover.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class DeletionSheetViewModel;
class QLabel;
class QProgressBar;
class QStackedWidget;
class SearchBar;
class SelectionBar;
class SortMenuButton;
struct ModulePageContext;

namespace ui {
class HoverButton;
class MiddleElidedLabel;
class Popover;
class ScreenStack;
class TenDotProgressView;
}  // namespace ui
namespace ui::results {
class ResultsListModel;
class ResultsListView;
class ResultsSidebar;
}  // namespace ui::results

// The explanation a system plug-in's shield opens.
class SystemPluginInfoPopover final : public QWidget {
    Q_OBJECT
public:
    explicit SystemPluginInfoPopover(int width, QWidget* parent = nullptr);
    static QString message();
};

// The details a row opens: icon, name, type, host, the orphan note, path,
// size (following the size cache), host identifier, date and a reveal button.
class PluginDetailPopover final : public QWidget {
    Q_OBJECT
public:
    PluginDetailPopover(PluginManagerVM* vm, PluginItem item, QWidget* parent = nullptr);
    const PluginItem& item() const { return item_; }
    QString sizeText() const;
    // The labels shown ("Path:", "Size:", ...), in order.
    QStringList factLabels() const;
    QString pathText() const;
    bool showsOrphanNote() const;
    ui::HoverButton* systemButton() const { return systemButton_; }
    // Opens the shield's explanation (260 wide here).
    void openSystemInfo();
    ui::Popover* systemInfo() const { return systemInfo_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    void updateSize();

    QPointer<PluginManagerVM> vm_;
    PluginItem item_;
    QLabel* size_ = nullptr;
    QLabel* path_ = nullptr;
    QLabel* orphanNote_ = nullptr;
    QStringList labels_;
    ui::HoverButton* systemButton_ = nullptr;
    QPointer<ui::Popover> systemInfo_;
};

// The page of the plug-ins manager, over the view model the main window keeps.
class PluginManagerView final : public QWidget {
    Q_OBJECT
public:
    // Shows the review sheet for these targets (permanent, module
    // pluginManager; a long list's rows made on the sheet's worker) and
    // reports the paths it removed each time a run ends.
    using DeletionPresenter = deletion::ReviewPresenter<PluginManagerView, PluginDeletionTargets>;
    static void presentDeletionSheet(PluginManagerView* page, const PluginDeletionTargets& targets,
                                     std::function<void(const QList<QByteArray>&)> onFinalized,
                                     std::function<void()> onClose);

    struct Options {
        std::function<void()> onBack;
        std::function<void()> playRescanSound;  // the kit's "scan started" cue when empty
        DeletionPresenter presentDeletion;      // presentDeletionSheet in the app
    };

    enum class Screen { scanning, results, empty, cancelled };

    PluginManagerView(PluginManagerVM* vm, Options options, QWidget* parent = nullptr);
    ~PluginManagerView() override;

    PluginManagerVM* vm() const { return vm_; }
    Screen screen() const;
    // What the empty page says is looked for.
    static QString emptyExplanation();

    // The page's actions.
    void goBack();
    void cancelScan();
    void rescan();
    void deleteSelection();
    void finishDeletionSheet(const QList<QByteArray>& doneURLs);
    void clickRow(const QUuid& id);
    void openSystemInfo(const QUuid& id);
    bool isDeletionSheetOpen() const { return sheetState_.isOpen(); }
    const std::shared_ptr<DeletionSheetViewModel>& deletionSheetModel() const { return deleteVM_; }

    // Parts (tests, pictures).
    QWidget* topBar() const { return topBar_; }
    ui::HoverButton* refreshButton() const { return refresh_; }
    ui::TenDotProgressView* dots() const { return dots_; }
    SearchBar* searchBar() const { return search_; }
    SortMenuButton* sortMenu() const { return sort_; }
    ui::results::ResultsSidebar* sidebar() const { return sidebar_; }
    ui::results::ResultsListView* list() const { return list_; }
    SelectionBar* selectionBar() const { return selectionBar_; }
    ui::MiddleElidedLabel* scanningPathLabel() const { return scanningPath_; }
    QProgressBar* progressBar() const { return progressBar_; }
    PluginDetailPopover* detailPopover() const;
    ui::Popover* systemInfoPopover() const { return systemInfo_; }
    // The visible list as the rows show it.
    const QList<PluginItem>& shownPlugins() const { return visible_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildTopBar();
    QWidget* buildScanningView();
    QWidget* buildEndView(const QString& symbol, const QString& text, bool headline, int spacing,
                          const QString& detail = {});
    QWidget* buildResults();
    void updateStage();
    void updateProgress();
    void updateList();
    void updateRows();
    void updateSidebar();
    void updateSelection();
    void updateSizing();
    void updatePreview();
    const PluginItem* shownPlugin(const QString& key) const;
    int rowOfKey(const QString& key) const;

    PluginManagerVM* vm_;
    Options options_;
    deletion::ReviewSheetState sheetState_;
    std::shared_ptr<DeletionSheetViewModel> deleteVM_;
    QList<PluginItem> visible_;

    QWidget* topBar_ = nullptr;
    QWidget* searchSort_ = nullptr;
    SearchBar* search_ = nullptr;
    SortMenuButton* sort_ = nullptr;
    ui::HoverButton* refresh_ = nullptr;
    ui::TenDotProgressView* dots_ = nullptr;
    ui::ScreenStack* stack_ = nullptr;
    QProgressBar* progressBar_ = nullptr;
    ui::MiddleElidedLabel* scanningPath_ = nullptr;
    ui::results::ResultsSidebar* sidebar_ = nullptr;
    ui::results::ResultsListView* list_ = nullptr;
    ui::results::ResultsListModel* model_ = nullptr;
    SelectionBar* selectionBar_ = nullptr;
    QPointer<ui::Popover> systemInfo_;
};

// The page of the plug-ins manager's docked card, over the window's model.
QWidget* buildPluginManagerPage(const ModulePageContext& context);
// The model the window keeps for the plug-ins manager.
QObject* makePluginManagerVM(QObject* owner);
