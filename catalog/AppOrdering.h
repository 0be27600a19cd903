#pragma once

#include "catalog/InstalledApps.h"
#include "catalog/ResidueCollector.h"
#include "ui/SortKey.h"

#include <functional>
#include <vector>

// The orders of the uninstaller's lists. Every order is a stable sort, so
// items the comparator does not separate keep their input order (the
// enumeration's name order) in both directions.

// Sorts apps by the list order: name or date as asked; size in name order
// (A to Z, whatever the direction) until every application has been sized,
// then by total size.
void sortApps(std::vector<UninstallAppItem>& apps, SortKey key, bool ascending, bool allSized,
              const std::function<qint64(const UninstallAppItem&)>& totalSize);

// The comparators behind it ("a goes before b").
std::function<bool(const UninstallAppItem&, const UninstallAppItem&)> appNameOrder(bool ascending);
std::function<bool(const UninstallAppItem&, const UninstallAppItem&)> appSizeOrder(
    bool ascending, std::function<qint64(const UninstallAppItem&)> totalSize);
// Applications without any date go last in both directions.
std::function<bool(const UninstallAppItem&, const UninstallAppItem&)> appDateOrder(bool ascending);

// The popover's order of one application's related files: its bundle entries
// first (the application's own path, or the reason "Application Bundle"), in
// list order, then the rest largest first.
std::vector<UninstallRelatedFile> detailFileOrder(const UninstallAppItem& app,
                                                  const std::vector<UninstallRelatedFile>& files);
