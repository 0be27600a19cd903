/*
 * Builds the orders in which lists show applications and one application's files. The comparator
 * makers return closures that own what they need, so a caller may keep them and sort later;
 * sortApps picks among them by key and sorts in place. Sorting by size takes its own path: totals
 * come from the caller's function and are paired with positions before the sort. No state is kept
 * between calls.
 */
#include "catalog/AppOrdering.h"

#include <QCollator>

#include <algorithm>
#include <memory>

std::function<bool(const UninstallAppItem&, const UninstallAppItem&)> appNameOrder(bool ascending) {
    // Sorting copies its comparator freely; through the shared pointer the copies use one
    // collator, which lives as long as the last of them.
    auto collator = std::make_shared<QCollator>(sortNameCollator());
    return [collator, ascending](const UninstallAppItem& a, const UninstallAppItem& b) {
        const int order = collator->compare(a.name, b.name);
        // Descending swaps the strict test instead of negating the ascending one: equal names must
        // give false both ways, or the comparator is no valid ordering.
        return ascending ? order < 0 : order > 0;
    };
}

std::function<bool(const UninstallAppItem&, const UninstallAppItem&)> appSizeOrder(
    bool ascending, std::function<qint64(const UninstallAppItem&)> totalSize) {
    return [ascending, totalSize = std::move(totalSize)](const UninstallAppItem& a, const UninstallAppItem& b) {
        const qint64 sa = totalSize(a), sb = totalSize(b);
        return ascending ? sa < sb : sa > sb;
    };
}

std::function<bool(const UninstallAppItem&, const UninstallAppItem&)> appDateOrder(bool ascending) {
    return [ascending](const UninstallAppItem& a, const UninstallAppItem& b) {
        const auto da = a.activityDate();
        const auto db = b.activityDate();
        // Testing a first makes two undated items equivalent. With the tests swapped, each would
        // go before the other, which a sort must not be told.
        if (!da)
            return false;
        if (!db)
            return true;
        return ascending ? *da < *db : *da > *db;
    };
}

void sortApps(std::vector<UninstallAppItem>& apps, SortKey key, bool ascending, bool allSized,
              const std::function<qint64(const UninstallAppItem&)>& totalSize) {
    switch (key) {
    case SortKey::name:
        std::stable_sort(apps.begin(), apps.end(), appNameOrder(ascending));
        break;
    case SortKey::date:
        std::stable_sort(apps.begin(), apps.end(), appDateOrder(ascending));
        break;
    case SortKey::size:
        if (allSized) {
            // Totals are read once per item, not once per comparison.
            std::vector<std::pair<qint64, size_t>> keyed;
            keyed.reserve(apps.size());
            for (size_t i = 0; i < apps.size(); ++i)
                keyed.emplace_back(totalSize(apps[i]), i);
            std::stable_sort(keyed.begin(), keyed.end(), [ascending](const auto& a, const auto& b) {
                return ascending ? a.first < b.first : a.first > b.first;
            });
            std::vector<UninstallAppItem> sorted;
            sorted.reserve(apps.size());
            // Totals 5, 9, 5 sorted descending give the positions 1, 0, 2. Each position occurs
            // once, so no item is moved from twice.
            for (const auto& k : keyed)
                sorted.push_back(std::move(apps[k.second]));
            apps = std::move(sorted);
        } else {
            std::stable_sort(apps.begin(), apps.end(), appNameOrder(true));
        }
        break;
    }
}

std::vector<UninstallRelatedFile> detailFileOrder(const UninstallAppItem& app,
                                                  const std::vector<UninstallRelatedFile>& files) {
    std::vector<UninstallRelatedFile> bundle, rest;
    for (const UninstallRelatedFile& f : files) {
        if (f.url == app.url || f.reason == QLatin1String("Application Bundle"))
            bundle.push_back(f);
        else
            rest.push_back(f);
    }
    std::stable_sort(rest.begin(), rest.end(),
                     [](const UninstallRelatedFile& a, const UninstallRelatedFile& b) { return a.size > b.size; });
    bundle.insert(bundle.end(), rest.begin(), rest.end());
    return bundle;
}
