/*
 * Gives each section its fixed strings from one table indexed by the case value, and finds a
 * section from its raw string by scanning the same table. Only position ties a row to its case.
 */
#include "modules/SidebarItem.h"

namespace {
struct Row {
    const char* raw;
    const char* title;
    const char* symbol;
};
// Rows must follow the order of the enum: cleanup is 1, so it reads row 1.
constexpr Row kRows[SidebarItem::caseCount] = {
    {"overview", "Overview", "rectangle.grid.2x2"}, {"cleanup", "Cleanup", "eraser"},
    {"optimize", "Optimize", "wand.and.stars"},      {"privacy", "Privacy", "eye.slash"},
    {"applications", "Applications", "app"},         {"files", "Files", "folder"},
};
}  // namespace

std::optional<SidebarItem> SidebarItem::initRawValue(const QString& rawValue) {
    for (int i = 0; i < caseCount; ++i)
        if (rawValue == QLatin1String(kRows[i].raw))
            return SidebarItem(static_cast<Case>(i));
    return std::nullopt;
}

const QList<SidebarItem>& SidebarItem::allCases() {
    // Listed by hand, so a new case must be added here too.
    static const QList<SidebarItem> all{overview, cleanup, optimize, privacy, applications, files};
    return all;
}

QString SidebarItem::rawValue() const { return QLatin1String(kRows[index()].raw); }
QString SidebarItem::title() const { return QLatin1String(kRows[index()].title); }
QString SidebarItem::symbolName() const { return QLatin1String(kRows[index()].symbol); }
