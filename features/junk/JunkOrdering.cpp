#include "features/junk/JunkOrdering.h"

#include <QSet>

#include <algorithm>

QCollator junkCollator() { return sortNameCollator(QLocale()); }

int plainCompare(const QString& a, const QString& b) {
    const QList<uint> ua = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> ub = b.normalized(QString::NormalizationForm_C).toUcs4();
    const auto [ia, ib] = std::mismatch(ua.begin(), ua.end(), ub.begin(), ub.end());
    if (ia == ua.end())
        return ib == ub.end() ? 0 : -1;
    if (ib == ub.end())
        return 1;
    return *ia < *ib ? -1 : 1;
}

QString foldForSearch(const QString& text) {
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category cat = c.category();
        if (cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining || cat == QChar::Mark_Enclosing)
            continue;
        out.append(c);
    }
    return out.toCaseFolded();
}

void sortJunkItems(std::vector<JunkItem>& items, SortKey key, bool ascending, const QHash<QUuid, qint64>& sizes) {
    switch (key) {
    case SortKey::name: {
        const QCollator collator = junkCollator();
        std::stable_sort(items.begin(), items.end(), [&](const JunkItem& a, const JunkItem& b) {
            const int r = collator.compare(a.displayName, b.displayName);
            return ascending ? r < 0 : r > 0;
        });
        break;
    }
    case SortKey::size:
        std::stable_sort(items.begin(), items.end(), [&](const JunkItem& a, const JunkItem& b) {
            const qint64 sa = sizes.value(a.id, 0);
            const qint64 sb = sizes.value(b.id, 0);
            if (sa != sb)
                return ascending ? sa < sb : sa > sb;
            return plainCompare(a.displayName, b.displayName) < 0;
        });
        break;
    case SortKey::date:
        std::stable_sort(items.begin(), items.end(), [&](const JunkItem& a, const JunkItem& b) {
            if (!a.modified)
                return false;
            if (!b.modified)
                return true;
            return ascending ? *a.modified < *b.modified : *a.modified > *b.modified;
        });
        break;
    }
}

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
