#pragma once

// What a page shows in words, for the gallery programs that check a page's
// texts rather than its pixels.

#include <QAbstractButton>
#include <QLabel>
#include <QStringList>
#include <QWidget>

namespace tw::gallery {

// w is on screen as part of page.
inline bool shown(const QWidget* w, const QWidget* page) { return w->isVisibleTo(page) && w->isVisible(); }

// The texts of the labels and buttons shown on page, a button's in brackets.
inline QStringList visibleTexts(QWidget* page) {
    QStringList out;
    for (QLabel* l : page->findChildren<QLabel*>())
        if (shown(l, page) && !l->text().isEmpty())
            out << l->text();
    for (QAbstractButton* b : page->findChildren<QAbstractButton*>())
        if (shown(b, page) && !b->text().isEmpty())
            out << QStringLiteral("[") + b->text() + QStringLiteral("]");
    return out;
}

}  // namespace tw::gallery
