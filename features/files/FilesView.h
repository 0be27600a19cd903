#pragma once

#include "modules/BarModule.h"
#include "modules/FileToolControl.h"

#include <QWidget>

#include <array>

class ModuleHost;

namespace ui {
class ScaledPage;
class SectionCardButton;
}  // namespace ui

// The page of the Files section: six cards, one per file tool, drawn at a
// 960 x 600 design size and scaled down to fit. A card opens its tool's page
// in the tool's docked card over the main window (the window's cards and view
// models, the same ones the module shortcut bar uses). Once, when the main
// window first shows, the page installs the hide handler of each tool's card:
// a tool still scanning stops, and most tools without results go back to
// their start.
class FilesView final : public QWidget {
    Q_OBJECT
public:
    // The six tools, in the order of their cards.
    static const std::array<BarModule, 6>& tools();

    FilesView(ModuleHost& host, qreal targetWidth = 960, qreal targetHeight = 600, QWidget* parent = nullptr);

    // Whether the hide handler of a tool stops the tool: the space analyzer,
    // the large and old files, the duplicates and the similar photos unless
    // they show results or their start (where nothing runs, and a stop would
    // only send the engine-wide stop that ends other tools' scans); the
    // downloads and the screenshots only while scanning.
    static bool stopsOnHide(BarModule tool, FileToolStage stage);

    bool didTriggerInitialScan() const { return didTriggerInitialScan_; }
    // Installs the six hide handlers, the first time only.
    void installHideHandlers();
    // A card's action: the tool's presenter with the tool's card and page.
    void openTool(BarModule tool);

    ui::SectionCardButton* card(BarModule tool) const;
    ui::ScaledPage* scaledPage() const { return scaled_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    ModuleHost& host_;
    ui::ScaledPage* scaled_;
    std::array<ui::SectionCardButton*, 6> cards_{};
    bool didTriggerInitialScan_ = false;
};

// The section page builder of the window's page table.
QWidget* buildFilesHub(ModuleHost& host);
