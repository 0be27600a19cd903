/*
 * Holds two lazily made values the sort helpers share: a collator per thread and one undated date.
 */
#include "ui/results/GroupOrder.h"

namespace grouprows {

const QCollator& threadSortNameCollator() {
    thread_local const QCollator collator = sortNameCollator();
    return collator;
}

const QDateTime& undatedSortDate() {
    static const QDateTime past = QDateTime::fromSecsSinceEpoch(-62135596800LL, Qt::UTC);
    return past;
}

}  // namespace grouprows
