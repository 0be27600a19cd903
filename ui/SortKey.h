#pragma once

#include <QCollator>
#include <QDateTime>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

// The sort state of every module list: a key, with an ascending flag kept
// beside it by the list's view model.
enum class SortKey { name, size, date };

inline constexpr std::array<SortKey, 3> allSortKeys{SortKey::name, SortKey::size, SortKey::date};

// "Name", "Size", "Date": capitalised exactly so; they are stored and matched case-sensitively.
QString rawValue(SortKey key);
std::optional<SortKey> sortKeyFromRawValue(const QString& raw);
// The title shown when a caller gives none: the raw value itself.
QString defaultTitle(SortKey key);

inline size_t qHash(SortKey key, size_t seed = 0) noexcept {
    return ::qHash(static_cast<int>(key), seed);
}

// Lists sort names with localized, case-insensitive comparison.
QCollator sortNameCollator(const QLocale& locale = QLocale());

// Orders items by the key and direction. Equal keys fall back to the name
// (always A to Z) and then keep their order, so a list does not jump about
// when sizes or dates tie.
template <class T, class NameFn, class SizeFn, class DateFn>
void sortByKey(std::vector<T>& items, SortKey key, bool ascending, NameFn name, SizeFn size, DateFn date,
               const QLocale& locale = QLocale()) {
    const QCollator collator = sortNameCollator(locale);
    auto byName = [&](const T& a, const T& b) { return collator.compare(name(a), name(b)); };
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) {
        int order = 0;
        switch (key) {
        case SortKey::name:
            order = byName(a, b);
            break;
        case SortKey::size: {
            const auto sa = size(a), sb = size(b);
            order = sa < sb ? -1 : (sb < sa ? 1 : 0);
            break;
        }
        case SortKey::date: {
            const QDateTime da = date(a), db = date(b);
            order = da < db ? -1 : (db < da ? 1 : 0);
            break;
        }
        }
        if (order != 0)
            return ascending ? order < 0 : order > 0;
        return key != SortKey::name && byName(a, b) < 0;
    });
}
