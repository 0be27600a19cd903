/*
 * Keeps the fixed strings of the modules in one table and converts between a BarModule and its
 * stored name. The enum value doubles as the row number: the accessors index the table directly,
 * while initRawValue searches it and turns the row it finds back into an enum value.
 */
#include "modules/BarModule.h"

#include <array>

namespace {
struct Row {
    const char* raw;
    const char* title;
    const char* symbol;
};

// Rows must stand in the order of BarModule::Case: "updater" is row 8 because Case updater is 8,
// and a swapped pair would silently exchange two modules' strings. A missing row would still
// compile and leave null pointers at the end.
constexpr std::array<Row, BarModule::caseCount> kTable{{
    {"spaceAnalyzer", "Space Analyzer", "chart.pie"},
    {"largeOldFiles", "Large & Old Files Finder", "doc.text.magnifyingglass"},
    {"duplicateFinder", "Duplicate Files Finder", "square.on.square"},
    {"similarPhotos", "Similar Photos Finder", "photo.on.rectangle"},
    {"downloads", "Downloads Manager", "tray.and.arrow.down"},
    {"screenshots", "Screenshots Manager", "camera.viewfinder"},
    {"uninstallApps", "Uninstall Apps", "app.dashed"},
    {"leftovers", "Leftovers", "bin.xmark"},
    {"updater", "App Updates", "arrow.triangle.2.circlepath.circle"},
    {"pluginManager", "Plug-ins", "puzzlepiece.extension"},
    {"installers", "Installers", "shippingbox"},
    {"recentItems", "Recent Items Cleanup", "clock.arrow.circlepath"},
    {"fileShredder", "File Shredder", "trash.slash"},
    {"photoMetadata", "Remove Photo Metadata", "photo.badge.checkmark"},
    {"vaults", "Secure Vaults", "lock.square"},
    {"startupItems", "Startup Management", "bolt.badge.clock"},
    {"junkFiles", "Junk Files", "trash"},
    {"mailAttachments", "Mail Attachments Cache", "envelope"},
    {"trash", "Trash Bin", "trash.circle"},
    {"systemUpdateCache", "System Update Cache", "gearshape"},
    {"browser", "Browser Data", "safari"},
}};
}  // namespace

std::optional<BarModule> BarModule::initRawValue(const QString& rawValue) {
    for (int i = 0; i < caseCount; ++i)
        if (rawValue == QLatin1String(kTable[i].raw))
            return BarModule(static_cast<Case>(i));
    return std::nullopt;
}

const QList<BarModule>& BarModule::allCases() {
    // Built on the first call and then kept, so callers share one list in enum order.
    static const QList<BarModule> all = [] {
        QList<BarModule> l;
        for (int i = 0; i < caseCount; ++i)
            l << BarModule(static_cast<Case>(i));
        return l;
    }();
    return all;
}

QString BarModule::rawValue() const { return QLatin1String(kTable[index()].raw); }
QString BarModule::title() const { return QString::fromUtf8(kTable[index()].title); }
QString BarModule::symbolName() const { return QLatin1String(kTable[index()].symbol); }
