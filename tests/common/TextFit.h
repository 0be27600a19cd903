#pragma once

// Finds text cut off on a rendered screen: a one-line label whose text is
// wider or taller than its contents, a wrapping label (plain or rich) shorter
// than its text at its width, a button narrower than its title needs, and a
// label or button whose text is whole in its own box but hidden in part by
// an ancestor (a fixed-height card, a page laid out at its design size).
// Text that a page cuts on purpose carries an ellipsis ("…") and is left
// alone, as are labels that draw their own text (a middle-elided path) and
// what a scroll area shows only in part.

#include "ui/HoverButton.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QStyle>
#include <QTextDocument>
#include <QWidget>

#include <algorithm>

namespace tw::gallery {

struct ClippedText {
    QString where;  // the widget's class and object name
    QString text;
    int needed = 0;     // width or height the text needs
    int available = 0;  // what its box (or the part of it shown) gives it
    QString how;        // "wide", "tall", or "hidden by <ancestor>"

    QString describe() const {
        return QStringLiteral("%1 \"%2\" needs %3, has %4 (%5)").arg(where, text).arg(needed).arg(available).arg(how);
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

// A scroll area's viewport: what lies in it is shown in part on purpose.
inline bool isScrollViewport(const QWidget* w) {
    const auto* area = qobject_cast<const QAbstractScrollArea*>(w->parentWidget());
    return area && area->viewport() == w;
}

// The part of w (in its own coordinates) that its ancestors up to its
// window leave shown, and the ancestor that cuts most of it.
struct Shown {
    QRect rect;
    const QWidget* cutBy = nullptr;
};

inline Shown shownPart(const QWidget* w, const QRect& wanted) {
    Shown shown{w->rect(), nullptr};
    QPoint offset;  // w's origin in the current ancestor's coordinates
    const QWidget* child = w;
    for (const QWidget* parent = w->parentWidget(); parent && !child->isWindow() && !isScrollViewport(parent);
         child = parent, parent = parent->parentWidget()) {
        offset += child->pos();
        const QRect before = shown.rect;
        shown.rect &= parent->rect().translated(-offset);
        if (shown.rect != before && !shown.cutBy && !shown.rect.contains(wanted))
            shown.cutBy = parent;
    }
    return shown;
}

// Where the label draws its text: the size the text takes, placed in the
// contents as the label aligns it.
inline QRect labelTextRect(const QLabel* l, const QRect& box) {
    const QSize chrome = l->size() - box.size();
    QSize text;
    if (l->wordWrap()) {
        text = QSize(box.width(), l->heightForWidth(l->width()) - chrome.height());
    } else if (isRich(l)) {
        QTextDocument doc;
        doc.setDefaultFont(l->font());
        doc.setDocumentMargin(0);
        doc.setHtml(l->text());
        text = doc.size().toSize();
    } else {
        const QFontMetrics fm(l->font());
        const int lines = int(l->text().count(QLatin1Char('\n'))) + 1;
        text = QSize(widestLine(fm, l->text()), fm.height() + (lines - 1) * fm.lineSpacing());
    }
    if (l->indent() > 0)
        text.rwidth() += l->indent();
    return QStyle::alignedRect(l->layoutDirection(), l->alignment(), text, box);
}

inline void checkShown(QList<ClippedText>& out, const QWidget* w, const QString& text, const QRect& textRect) {
    const Shown shown = shownPart(w, textRect);
    if (shown.rect.adjusted(-1, -1, 1, 1).contains(textRect))
        return;
    const bool tall = shown.rect.height() < textRect.height() - 1 ||
                      !(shown.rect.top() <= textRect.top() + 1 && shown.rect.bottom() >= textRect.bottom() - 1);
    const QRect visible = shown.rect & textRect;
    const QString by = shown.cutBy ? whereOf(shown.cutBy) : QStringLiteral("its window");
    out.append({whereOf(w), text, tall ? textRect.height() : textRect.width(),
                tall ? visible.height() : visible.width(), QStringLiteral("hidden by ") + by});
}

}  // namespace detail

// Every shown label and button under root whose text does not fit its box,
// or is not wholly shown. A tolerance of one pixel absorbs rounding of
// fractional advances.
inline QList<ClippedText> clippedTexts(const QWidget* root) {
    QList<ClippedText> out;
    for (const QLabel* l : root->findChildren<QLabel*>()) {
        if (!detail::shownUnder(l, root) || l->text().isEmpty() || !detail::paintsAsQLabel(l) ||
            detail::cutOnPurpose(l->text()))
            continue;
        const QRect box = l->contentsRect().marginsRemoved(QMargins(l->margin(), l->margin(), l->margin(), l->margin()));
        const QRect text = detail::labelTextRect(l, box);
        if (text.width() > box.width() + 1) {
            out.append({detail::whereOf(l), l->text(), text.width(), box.width(), QStringLiteral("wide")});
            continue;
        }
        if (text.height() > box.height() + 1) {
            out.append({detail::whereOf(l), l->text(), text.height(), box.height(), QStringLiteral("tall")});
            continue;
        }
        detail::checkShown(out, l, l->text(), text);
    }
    for (const QAbstractButton* b : root->findChildren<QAbstractButton*>()) {
        if (!detail::shownUnder(b, root) || b->text().isEmpty() || detail::cutOnPurpose(b->text()))
            continue;
        // A kit button whose title is hidden asks for no room for it.
        const bool kit = qobject_cast<const ui::HoverButton*>(b) || qobject_cast<const ui::ChipButton*>(b);
        const bool standard = qobject_cast<const QPushButton*>(b) || qobject_cast<const QCheckBox*>(b) ||
                              qobject_cast<const QRadioButton*>(b);
        if (!kit && !standard)
            continue;  // buttons that lay out their own content (cards, rows)
        const int needed = b->sizeHint().width();
        if (needed > b->width() + 1) {
            out.append({detail::whereOf(b), b->text(), needed, b->width(), QStringLiteral("wide")});
            continue;
        }
        const int lineHeight = QFontMetrics(b->font()).height();
        if (lineHeight > b->height() + 1) {
            out.append({detail::whereOf(b), b->text(), lineHeight, b->height(), QStringLiteral("tall")});
            continue;
        }
        // Check boxes and radio buttons start at the left, the rest centre.
        const Qt::Alignment align = qobject_cast<const QPushButton*>(b) || kit ? Qt::AlignCenter
                                                                                : Qt::AlignLeft | Qt::AlignVCenter;
        const QRect text = QStyle::alignedRect(b->layoutDirection(), align, QSize(needed, lineHeight), b->rect());
        detail::checkShown(out, b, b->text(), text);
    }
    return out;
}

}  // namespace tw::gallery
