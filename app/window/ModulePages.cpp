// The page table of the main window: one row per module and one per section.
//
// Each module's row says how the window makes the module's view model (the
// window keeps it for its whole life and hands it to the module's page and to
// the section hubs) and how it builds the module's page, the content of the
// module's docked card. Until a module lands, its row builds a placeholder
// page and the window keeps no view model for it.
//
// How a feature plugs in its page -- edit only your own block below:
//   1. In your feature library (features/<m>/, which never links the app),
//      write the builder, e.g. in features/junk/JunkCleanupView.h:
//          QWidget* buildJunkCleanupPage(const ModulePageContext& context);
//      It builds the page, wires its close button to context.onBack, and,
//      for a page that reads the window's view model,
//      qobject_cast<JunkCleanupVM*>(context.viewModel). Include
//      "app/window/ModulePages.h" for ModulePageContext: it is a plain
//      header of structs, so the feature still does not link the app.
//   2. If the window keeps your view model (see the module table: modules
//      marked "own" make theirs inside the page), add a maker
//          QObject* makeJunkCleanupVM(QObject* owner);  // new JunkCleanupVM(owner)
//      (the Leftovers row returns its process-wide instance instead, which
//      also implements LeftoversRequestTarget of modules/).
//   3. Replace your block's placeholder row with your include and your two
//      functions; keep the block's comment line above it so neighbouring
//      edits merge cleanly:
//          // ---- junkFiles --------------------------------------------------
//          #include "features/junk/JunkCleanupView.h"
//          const ModulePageRow junkFilesRow{BarModule::junkFiles, nullptr, &buildJunkCleanupPage};
//   A section hub does the same in its section block at the end, with a
//   builder QWidget* (*)(ModuleHost&): ModuleHost gives it the window's
//   cards and view models and builds module pages for its cards.
// The window, the cards and the request handling stay as they are.

#include "app/window/ModulePages.h"

#include "app/window/PlaceholderPages.h"

namespace {

// The window keeps no view model for a module whose page is a placeholder.
constexpr QObject* (*noViewModel)(QObject*) = nullptr;

}  // namespace

// ---- spaceAnalyzer ---------------------------------------------------------
#include "features/space/SpaceAnalyzerView.h"
const ModulePageRow spaceAnalyzerRow{BarModule::spaceAnalyzer, &makeSpaceAnalyzerVM, &buildSpaceAnalyzerPage};

// ---- largeOldFiles ---------------------------------------------------------
#include "features/largeold/LargeOldView.h"
#include "ui/Sound.h"
namespace {
QWidget* buildLargeOldModulePage(const ModulePageContext& context) {
    return buildLargeOldPage(context, [] { playSound(SoundCue::scanStarted); });
}
}  // namespace
const ModulePageRow largeOldFilesRow{BarModule::largeOldFiles, &makeLargeOldVM, &buildLargeOldModulePage};

// ---- duplicateFinder -------------------------------------------------------
#include "features/duplicates/DuplicateFinderView.h"
#include "ui/Sound.h"
namespace {
QWidget* buildDuplicateFinderModulePage(const ModulePageContext& context) {
    return buildDuplicateFinderPage(context, [] { playSound(SoundCue::scanStarted); });
}
}  // namespace
const ModulePageRow duplicateFinderRow{BarModule::duplicateFinder, &makeDuplicateFinderVM, &buildDuplicateFinderModulePage};

// ---- similarPhotos ---------------------------------------------------------
#include "features/similar/SimilarPhotosView.h"
#include "ui/Sound.h"
namespace {
QWidget* buildSimilarPhotosModulePage(const ModulePageContext& context) {
    return buildSimilarPhotosPage(context, [] { playSound(SoundCue::scanStarted); });
}
}  // namespace
const ModulePageRow similarPhotosRow{BarModule::similarPhotos, &makeSimilarPhotosVM, &buildSimilarPhotosModulePage};

// ---- downloads -------------------------------------------------------------
#include "features/downloads/DownloadsView.h"
#include "ui/Sound.h"
namespace {
QWidget* buildDownloadsModulePage(const ModulePageContext& context) {
    return buildDownloadsPage(context, [] { playSound(SoundCue::scanStarted); });
}
}  // namespace
const ModulePageRow downloadsRow{BarModule::downloads, &makeDownloadsVM, &buildDownloadsModulePage};

// ---- screenshots -----------------------------------------------------------
#include "features/screenshots/ScreenshotsView.h"
#include "ui/Sound.h"
namespace {
QWidget* buildScreenshotsModulePage(const ModulePageContext& context) {
    return buildScreenshotsPage(context, [] { playSound(SoundCue::scanStarted); });
}
}  // namespace
const ModulePageRow screenshotsRow{BarModule::screenshots, &makeScreenshotsVM, &buildScreenshotsModulePage};

// ---- uninstallApps ---------------------------------------------------------
#include "features/uninstaller/UninstallerView.h"
const ModulePageRow uninstallAppsRow{BarModule::uninstallApps, &makeUninstallerVM, &buildUninstallerPage};

// ---- leftovers -------------------------------------------------------------
#include "features/leftovers/LeftoversView.h"
const ModulePageRow leftoversRow{BarModule::leftovers, &makeLeftoversVM, &buildLeftoversPage};

// ---- updater ---------------------------------------------------------------
#include "features/updater/UpdaterView.h"
#include "ui/Sound.h"
namespace {
QWidget* buildUpdaterModulePage(const ModulePageContext& context) {
    return buildUpdaterPage(context, [] { playSound(SoundCue::scanStarted); });
}
}  // namespace
const ModulePageRow updaterRow{BarModule::updater, &makeUpdaterVM, &buildUpdaterModulePage};

// ---- pluginManager ---------------------------------------------------------
#include "features/plugins/PluginManagerView.h"
const ModulePageRow pluginManagerRow{BarModule::pluginManager, &makePluginManagerVM, &buildPluginManagerPage};

// ---- installers ------------------------------------------------------------
#include "features/installers/InstallersView.h"
#include "ui/Sound.h"
namespace {
QWidget* buildInstallersModulePage(const ModulePageContext& context) {
    return buildInstallersPage(context, [] { playSound(SoundCue::scanStarted); });
}
}  // namespace
const ModulePageRow installersRow{BarModule::installers, &makeInstallersVM, &buildInstallersModulePage};

// ---- recentItems -----------------------------------------------------------
#include "features/recent/RecentItemsCleanupView.h"
const ModulePageRow recentItemsRow{BarModule::recentItems, noViewModel, &buildRecentItemsCleanupPage};

// ---- fileShredder ----------------------------------------------------------
#include "features/shredder/ShredderView.h"
const ModulePageRow fileShredderRow{BarModule::fileShredder, noViewModel, &buildShredderPage};

// ---- photoMetadata ---------------------------------------------------------
#include "features/photometadata/PhotoMetadataView.h"
#include "ui/Sound.h"
namespace {
QWidget* buildPhotoMetadataModulePage(const ModulePageContext& context) {
    return photometa::buildPhotoMetadataPage(context, [] { playSound(SoundCue::scanStarted); });
}
}  // namespace
const ModulePageRow photoMetadataRow{BarModule::photoMetadata, &photometa::makePhotoMetadataVM,
                                     &buildPhotoMetadataModulePage};

// ---- vaults ----------------------------------------------------------------
#include "features/vaults/VaultsView.h"
const ModulePageRow vaultsRow{BarModule::vaults, noViewModel, &vaults::buildVaultsPage};

// ---- startupItems ----------------------------------------------------------
#include "features/startup/StartupItemsView.h"
const ModulePageRow startupItemsRow{BarModule::startupItems, &makeStartupItemsVM, &buildStartupItemsPage};

// ---- junkFiles -------------------------------------------------------------
#include "features/junk/JunkCleanupView.h"
const ModulePageRow junkFilesRow{BarModule::junkFiles, noViewModel, &buildJunkCleanupPage};

// ---- mailAttachments -------------------------------------------------------
#include "features/cleanup/MailAttachmentsCleanupView.h"
namespace {
QWidget* buildMailAttachmentsPage(const ModulePageContext& context) { return buildMailAttachmentsCleanupPage(context); }
}  // namespace
const ModulePageRow mailAttachmentsRow{BarModule::mailAttachments, noViewModel, &buildMailAttachmentsPage};

// ---- trash -----------------------------------------------------------------
#include "ui/Sound.h"
#include "features/trash/TrashCleanupView.h"
namespace {
QWidget* buildTrashPage(const ModulePageContext& context) {
    return buildTrashCleanupPage(context, [] { playSound(SoundCue::scanStarted); });
}
}  // namespace
const ModulePageRow trashRow{BarModule::trash, noViewModel, &buildTrashPage};

// ---- systemUpdateCache -----------------------------------------------------
#include "features/updatecache/SystemUpdateCacheView.h"
const ModulePageRow systemUpdateCacheRow{BarModule::systemUpdateCache, noViewModel, &buildSystemUpdateCachePage};

// ---- section overview ------------------------------------------------------
#include "features/overview/OverviewView.h"
const SectionPageRow overviewSection{SidebarItem::overview, &buildOverviewPage};

// ---- section cleanup -------------------------------------------------------
#include "features/cleanup/CleanupView.h"
const SectionPageRow cleanupSection{SidebarItem::cleanup, &buildCleanupHub};

// ---- section optimize ------------------------------------------------------
#include "features/overview/MemoryOptimizeCard.h"
#include "features/startup/OptimizeView.h"
#include "features/startup/StartupItemsVM.h"
namespace {
// The hub's memory card is the Overview's: the window hands it over here, so
// neither feature knows the other.
QWidget* buildOptimizeSection(ModuleHost& host) {
    return new OptimizeView(host, host.card(BarModule::startupItems),
                            qobject_cast<StartupItemsVM*>(host.viewModel(BarModule::startupItems)),
                            [](qreal height) -> QWidget* { return new MemoryOptimizeCard(height); });
}
}  // namespace
const SectionPageRow optimizeSection{SidebarItem::optimize, &buildOptimizeSection};

// ---- section privacy -------------------------------------------------------
#include "features/privacy/PrivacyView.h"
const SectionPageRow privacySection{SidebarItem::privacy, &buildPrivacyHub};

// ---- section applications --------------------------------------------------
#include "features/applications/ApplicationsView.h"
const SectionPageRow applicationsSection{SidebarItem::applications, &buildApplicationsPage};

// ---- section files ---------------------------------------------------------
#include "features/files/FilesView.h"
const SectionPageRow filesSection{SidebarItem::files, &buildFilesHub};

const std::array<ModulePageRow, BarModule::caseCount - 1>& modulePageTable() {
    static const std::array<ModulePageRow, BarModule::caseCount - 1> table{
        spaceAnalyzerRow, largeOldFilesRow, duplicateFinderRow, similarPhotosRow,
        downloadsRow, screenshotsRow, uninstallAppsRow, leftoversRow,
        updaterRow, pluginManagerRow, installersRow, recentItemsRow,
        fileShredderRow, photoMetadataRow, vaultsRow, startupItemsRow,
        junkFilesRow, mailAttachmentsRow, trashRow, systemUpdateCacheRow,
    };
    return table;
}

const ModulePageRow* modulePageRow(BarModule module) {
    for (const ModulePageRow& row : modulePageTable())
        if (row.module == module)
            return &row;
    return nullptr;
}

const std::array<SectionPageRow, SidebarItem::caseCount>& sectionPageTable() {
    static const std::array<SectionPageRow, SidebarItem::caseCount> table{
        overviewSection, cleanupSection, optimizeSection, privacySection, applicationsSection, filesSection,
    };
    return table;
}
