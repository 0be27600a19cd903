#pragma once

// Finds text cut off by its own box on a rendered screen: a one-line label
// whose text is wider than its contents, a wrapping label shorter than its
// text at its width, a button narrower than its title needs. Text that a
// page cuts on purpose carries an ellipsis ("…") and is left alone, as are
// labels that draw their own text (a middle-elided path).

#include "ui/HoverButton.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace tw::gallery {

struct ClippedText {
    QString where;  // the widget's class and object name
    QString text;
    int needed = 0;     // width (or height, for wrapped text) the text needs
    int available = 0;  // what its box gives it

    QString describe() const {
        return QStringLiteral("%1 \"%2\" needs %3, has %4").arg(where, text).arg(needed).arg(available);
    }
};

namespace detail {

inline bool shownUnder(const QWidget* w, const QWidget* root) {
    return w->isVisibleTo(root) && w->isVisible() && w->width() > 0 && w->height() > 0;
}

inline QString whereOf(const QWidget* w) {
    QString where = QString::fromLatin1(w->metaObject()->className());
    if (!w->objectName().isEmpty())
        where += QLatin1Char('#') + w->objectName();
    return where;
}

inline bool cutOnPurpose(const QString& text) { return text.contains(QChar(0x2026)); }

inline bool isRich(const QLabel* l) {
    return l->textFormat() == Qt::RichText || (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text()));
}

inline int widestLine(const QFontMetrics& fm, const QString& text) {
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(line));
    return widest;
}

// The label's own class draws what QLabel would: subclasses that paint
// their text themselves (eliding it) are left alone.
inline bool paintsAsQLabel(const QLabel* l) {
    const QMetaObject* m = l->metaObject();
    while (m && m != &QLabel::staticMetaObject) {
        const QString name = QString::fromLatin1(m->className());
        if (name.contains(QLatin1String("Elided")))
            return false;
        m = m->superClass();
    }
    return true;
}

}  // namespace detail

// Every shown label and button under root whose text does not fit its box.
// A tolerance of one pixel absorbs rounding of fractional advances.
inline QList<ClippedText> clippedTexts(const QWidget* root) {
    QList<ClippedText> out;
    for (const QLabel* l : root->findChildren<QLabel*>()) {
        if (!detail::shownUnder(l, root) || l->text().isEmpty() || detail::isRich(l) || !detail::paintsAsQLabel(l) ||
            detail::cutOnPurpose(l->text()))
            continue;
        const QRect box = l->contentsRect().marginsRemoved(QMargins(l->margin(), l->margin(), l->margin(), l->margin()));
        const QFontMetrics fm(l->font());
        if (l->wordWrap()) {
            const int needed = l->heightForWidth(l->width());
            if (needed > l->height() + 1)
                out.append({detail::whereOf(l), l->text(), needed, l->height()});
            continue;
        }
        const int needed = detail::widestLine(fm, l->text()) + std::max(0, l->indent());
        if (needed > box.width() + 1)
            out.append({detail::whereOf(l), l->text(), needed, box.width()});
    }
    for (const QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (!detail::shownUnder(b, root) || b->text().isEmpty() || detail::cutOnPurpose(b->text()))
            continue;
        // A kit button whose title is hidden asks for no room for it.
        const bool hover = qobject_cast<const ui::HoverButton*>(b);
        const bool standard = qobject_cast<const QPushButton*>(b) || qobject_cast<const QCheckBox*>(b) ||
                              qobject_cast<const QRadioButton*>(b);
        if (!hover && !standard)
            continue;  // buttons that lay out their own content (cards, rows)
        const int needed = b->sizeHint().width();
        if (needed > b->width() + 1)
            out.append({detail::whereOf(b), b->text(), needed, b->width()});
    }
    return out;
}

}  // namespace tw::gallery
