/*
 * Works out the display order of junk items by name, size or date. One template computes the
 * sorted positions for both a vector of items and a vector of pointers, and the two sort functions
 * then rebuild their vector from those positions. The first-item search applies the same rules in
 * a single pass without sorting, so a change to a rule in one place has to be made in the other
 * too. Names go through a locale collator, while ties between equal sizes fall back to a
 * locale-independent plain order.
 */
#include "features/junk/JunkOrdering.h"

#include <QSet>

#include <algorithm>
#include <type_traits>

using namespace junk;

// Built anew from the current default locale at each call; callers here make it once per sort or
// search, not once per comparison.
QCollator junkCollator() { return sortNameCollator(QLocale()); }

namespace junk {

// Both names are composed first, so "e" followed by U+0301 equals the single character U+00E9 and
// gives 0.
int plainCompare(const QString& a, const QString& b) {
    const QList<uint> ua = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> ub = b.normalized(QString::NormalizationForm_C).toUcs4();
    const auto [ia, ib] = std::mismatch(ua.begin(), ua.end(), ub.begin(), ub.end());
    // One text ran out first: "App" against "Apple" stops at the end of a and gives -1, so a
    // prefix goes before the longer name.
    if (ia == ua.end())
        return ib == ub.end() ? 0 : -1;
    if (ib == ub.end())
        return 1;
    return *ia < *ib ? -1 : 1;
}

}  // namespace junk

namespace {


// A name in the plain order's terms, made without a copy for the usual
// name: text below U+0300 is already in composed form, and text without
// surrogates compares by code unit exactly as by scalar value.
struct PlainName {
    QString text;  // in composed form
    bool surrogates = false;

    explicit PlainName(const QString& name) {
        bool simple = true;
        for (QChar c : name)
            if (c.unicode() >= 0x300) {
                simple = false;
                break;
            }
        text = simple ? name : name.normalized(QString::NormalizationForm_C);
        // Surrogates lie at U+D800 to U+DFFF, above the 0x300 limit, so a simple name cannot hold
        // one and needs no second scan.
        if (!simple)
            for (QChar c : std::as_const(text))
                if (c.isSurrogate()) {
                    surrogates = true;
                    break;
                }
    }
    static bool less(const PlainName& a, const PlainName& b) {
        // Code units misorder text with surrogates: U+1F600 starts with the unit 0xD83D, which is
        // below U+FF5E although its scalar value is higher. One such name is enough to send the
        // pair through UCS-4.
        if (!a.surrogates && !b.surrogates)
            return QString::compare(a.text, b.text, Qt::CaseSensitive) < 0;
        const QList<uint> ua = a.text.toUcs4(), ub = b.text.toUcs4();
        return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
    }
};

}  // namespace

namespace {

// The sorted order of the items as positions into `items` (plain items or
// pointers to them).
template <typename List>
std::vector<size_t> junkOrder(const List& list, SortKey key, bool ascending, const QHash<QUuid, qint64>& sizes) {
    // The keys are made once per item: the list is sorted again whenever a
    // size arrives, and a collation or normalization per comparison would
    // keep the GUI thread busy for a long list.
    auto at = [&](size_t i) -> const JunkItem& {
        if constexpr (std::is_pointer_v<typename List::value_type>)
            return *list[i];
        else
            return list[i];
    };
    const size_t n = list.size();
    // Positions are sorted instead of items, so the key vectors below, indexed by original
    // position, stay valid while the sort runs.
    std::vector<size_t> order(n);
    for (size_t i = 0; i < n; ++i)
        order[i] = i;
    switch (key) {
    case SortKey::name: {
        const QCollator collator = junkCollator();
        // In the C locale the collator compares case-folded text but its sort
        // keys would not fold; there the folded text is the key.
        const bool cLocale = collator.locale().language() == QLocale::C;
        // Just one of these two vectors is filled, depending on cLocale, and the comparison must
        // read that same one.
        std::vector<QCollatorSortKey> keys;
        std::vector<QString> folded;
        if (cLocale) {
            folded.reserve(n);
            for (size_t i = 0; i < n; ++i)
                folded.push_back(at(i).displayName.toCaseFolded());
        } else {
            keys.reserve(n);
            for (size_t i = 0; i < n; ++i)
                keys.push_back(collator.sortKey(at(i).displayName));
        }
        // Descending turns the test round instead of reversing the result, so equal names keep
        // their earlier order in both directions.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            const int r = cLocale ? QString::compare(folded[a], folded[b]) : keys[a].compare(keys[b]);
            return ascending ? r < 0 : r > 0;
        });
        break;
    }
    case SortKey::size: {
        std::vector<qint64> size(n);
        std::vector<PlainName> names;
        names.reserve(n);
        for (size_t i = 0; i < n; ++i) {
            size[i] = sizes.value(at(i).id, 0);
            names.emplace_back(at(i).displayName);
        }
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            // The direction applies to sizes alone; ties go by ascending name either way. With A =
            // 5, C = 5 and b missing, descending gives A, C, b and ascending gives b, A, C.
            if (size[a] != size[b])
                return ascending ? size[a] < size[b] : size[a] > size[b];
            return PlainName::less(names[a], names[b]);
        });
        break;
    }
    case SortKey::date: {
        std::vector<std::optional<qint64>> date(n);
        for (size_t i = 0; i < n; ++i)
            if (at(i).modified)
                date[i] = at(i).modified->toMSecsSinceEpoch();
        // The test of a must come first: two undated items then answer false both ways and count
        // as equal, which the sort requires. Dates none, 10, 20 become 20, 10, none when
        // descending.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            if (!date[a])
                return false;
            if (!date[b])
                return true;
            return ascending ? *date[a] < *date[b] : *date[a] > *date[b];
        });
        break;
    }
    }
    return order;
}

}  // namespace

// Each position occurs once in the order, so each item is moved from exactly once; the keys were
// read before any move.
void sortJunkItems(std::vector<JunkItem>& items, SortKey key, bool ascending, const QHash<QUuid, qint64>& sizes) {
    const std::vector<size_t> order = junkOrder(items, key, ascending, sizes);
    std::vector<JunkItem> sorted;
    sorted.reserve(items.size());
    for (size_t i : order)
        sorted.push_back(std::move(items[i]));
    items = std::move(sorted);
}

void sortJunkRows(std::vector<const JunkItem*>& rows, SortKey key, bool ascending, const QHash<QUuid, qint64>& sizes) {
    const std::vector<size_t> order = junkOrder(rows, key, ascending, sizes);
    std::vector<const JunkItem*> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order)
        sorted.push_back(rows[i]);
    rows = std::move(sorted);
}

// Replaces the leader when an item goes strictly before it, which is why the earliest of equals
// wins, as in the stable sort.
const JunkItem* firstJunkItem(const std::vector<const JunkItem*>& items, SortKey key, bool ascending,
                              const QHash<QUuid, qint64>& sizes) {
    if (items.empty())
        return nullptr;
    const JunkItem* best = items.front();
    const QCollator collator = junkCollator();
    // The leader's plain name is made once, not again for every comparison.
    std::optional<PlainName> bestName;
    bool bestNameMade = false;
    auto bestPlainName = [&]() -> const PlainName& {
        if (!bestNameMade) {
            bestName.emplace(best->displayName);
            bestNameMade = true;
        }
        return *bestName;
    };
    // True when a goes strictly before the leader.
    auto beforeBest = [&](const JunkItem& a) {
        const JunkItem& b = *best;
        switch (key) {
        case SortKey::name: {
            // Compared directly, since each item meets the leader once and a prepared sort key
            // would not be used again.
            const int r = collator.compare(a.displayName, b.displayName);
            return ascending ? r < 0 : r > 0;
        }
        case SortKey::size: {
            const qint64 sa = sizes.value(a.id, 0), sb = sizes.value(b.id, 0);
            if (sa != sb)
                return ascending ? sa < sb : sa > sb;
            return PlainName::less(PlainName(a.displayName), bestPlainName());
        }
        case SortKey::date:
            if (!a.modified)
                return false;
            if (!b.modified)
                return true;
            return ascending ? *a.modified < *b.modified : *a.modified > *b.modified;
        }
        return false;
    };
    // The first item is also compared with itself, which is harmless because nothing goes strictly
    // before itself.
    for (const JunkItem* i : items)
        if (beforeBest(*i)) {
            best = i;
            // The cached name belongs to the old leader and must be made again before the next
            // size tie.
            bestNameMade = false;
        }
    return best;
}

// The result points into the caller's vector, so it holds only until that vector is changed or
// destroyed.
const JunkItem* firstJunkItem(const std::vector<JunkItem>& items, SortKey key, bool ascending,
                              const QHash<QUuid, qint64>& sizes) {
    std::vector<const JunkItem*> list;
    list.reserve(items.size());
    for (const JunkItem& i : items)
        list.push_back(&i);
    return firstJunkItem(list, key, ascending, sizes);
}

// Duplicates are judged by bytes, the order by shown text. Two different paths that compare equal
// as text both stay, in the order they came.
QList<QByteArray> uniqueLocalizedPathOrder(const QList<QByteArray>& urls) {
    QList<QByteArray> list;
    QSet<QByteArray> seen;
    for (const QByteArray& u : urls)
        if (!seen.contains(u)) {
            seen.insert(u);
            list << u;
        }
    const QCollator collator = junkCollator();
    std::stable_sort(list.begin(), list.end(), [&](const QByteArray& a, const QByteArray& b) {
        return collator.compare(displayText(a), displayText(b)) < 0;
    });
    return list;
}
