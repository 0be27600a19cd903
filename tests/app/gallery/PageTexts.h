#pragma once

// What a page shows in words, for the gallery programs that check a page's
// texts rather than its pixels.

#include <QAbstractButton>
#include <QLabel>
#include <QRegularExpression>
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

// Everything the page says to a person or a screen reader: the visible
// texts, and the tooltip, accessible name and description of every widget
// shown (the page's own included).
inline QStringList allTexts(QWidget* page) {
    QStringList out = visibleTexts(page);
    QList<QWidget*> widgets = page->findChildren<QWidget*>();
    widgets.prepend(page);
    for (QWidget* w : widgets) {
        if (w != page && !shown(w, page))
            continue;
        for (const QString& t : {w->toolTip(), w->accessibleName(), w->accessibleDescription()})
            if (!t.isEmpty())
                out << t;
    }
    return out;
}

// Words of the other system that no page on this desktop may show: its file
// manager, dock, settings, cloud, search, launcher and keychain, and a
// memory figure Linux does not keep. The file tools' own names ("Duplicate
// Files Finder") are no file manager.
inline const QRegularExpression& otherSystemWords() {
    static const QRegularExpression re(QStringLiteral("(?<!Files )(?<!Photos )\\bFinder\\b|\\bDock\\b|System Settings|"
                                                      "System Preferences|iCloud|Spotlight|Launchpad|Keychain|\\bWired\\b"));
    return re;
}

// The texts that hold such a word.
inline QStringList otherSystemTexts(const QStringList& texts) {
    QStringList out;
    for (const QString& t : texts)
        if (otherSystemWords().match(t).hasMatch())
            out << t;
    return out;
}

}  // namespace tw::gallery
