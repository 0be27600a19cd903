#pragma once

// The timings every page with a searchable list reports: a search that
// narrows the list, then the whole list again in name order.

#include "bench/common/StallTicker.h"
#include "ui/SortKey.h"

#include <QElapsedTimer>
#include <QTextStream>

namespace bench {

// Searches for query until fewer rows show, then clears the search and sorts
// by name until every row shows again with nameOf(first row) starting with
// firstName; prints both times.
template <class VM, class NameOf>
void timeSearchAndNameSort(VM& vm, QTextStream& out, const QString& query, QLatin1String firstName, NameOf nameOf) {
    QElapsedTimer t;
    t.start();
    vm.setQuery(query);
    runUntil([&] { return vm.visibleItems().size() < vm.items().size(); });
    out << "search: " << t.elapsed() << " ms, " << vm.visibleItems().size() << " shown" << Qt::endl;

    t.restart();
    vm.setQuery(QString());
    vm.setSortKey(SortKey::name);
    vm.setAscending(true);
    runUntil([&] {
        return vm.visibleItems().size() == vm.items().size() && nameOf(vm.visibleItems().front()).startsWith(firstName);
    });
    out << "sort by name: " << t.elapsed() << " ms" << Qt::endl;
}

}  // namespace bench
