/*
 * Maps sort keys to their stored text and back, and sets up how names compare; a key's text
 * doubles as its default title.
 */
#include "ui/SortKey.h"

QString rawValue(SortKey key) {
    switch (key) {
    case SortKey::name:
        return QStringLiteral("Name");
    case SortKey::size:
        return QStringLiteral("Size");
    case SortKey::date:
        return QStringLiteral("Date");
    }
    return {};
}

std::optional<SortKey> sortKeyFromRawValue(const QString& raw) {
    for (SortKey key : allSortKeys) {
        if (raw == rawValue(key))
            return key;
    }
    return std::nullopt;
}

QString defaultTitle(SortKey key) {
    return rawValue(key);
}

QCollator sortNameCollator(const QLocale& locale) {
    QCollator collator(locale);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    // Punctuation takes part in the comparison, so "a-b" and "ab" stay distinct names.
    collator.setIgnorePunctuation(false);
    return collator;
}
