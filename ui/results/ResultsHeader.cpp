/*
 * Draws the bar above a list and arranges its select menu and caption in one of two layouts. The
 * centred layout uses a label that wraps and cuts its own text; the other leaves wrapping to
 * QLabel. The constructor settles the layout for good, and the bar then only paints its
 * background. In the centred caption, one wrapping function serves both the height the layout asks
 * for and the painting, so the two agree.
 */
#include "ui/results/ResultsHeader.h"

#include "ui/KitTheme.h"
#include "ui/Popover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace ui::results {

namespace {
// A caption on one line when it fits, else wrapped on two; what does not fit
// in two lines ends in "…" after the last whole word. Never clipped.
class ElidedCaption final : public QLabel {
public:
    using QLabel::QLabel;

    // Makes the layout ask heightForWidth(), so the bar grows when the caption needs a second
    // line.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        const QMargins m = contentsMargins();
        const int lines = int(wrapped(width - m.left() - m.right()).size());
        // With a line spacing of 14 and margins of 8 above and below, two lines need 28 + 16 = 44.
        return std::max(1, lines) * fontMetrics().lineSpacing() + m.top() + m.bottom();
    }
    // A minimum width of zero lets the bar become narrower than its text; wrapped() then does the
    // cutting.
    QSize minimumSizeHint() const override {
        const QMargins m = contentsMargins();
        return QSize(0, fontMetrics().lineSpacing() + m.top() + m.bottom());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect r = contentsRect();
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        const QStringList lines = wrapped(r.width());
        const int lineH = fontMetrics().lineSpacing();
        int y = r.top() + (r.height() - int(lines.size()) * lineH) / 2;
        for (const QString& line : lines) {
            p.drawText(QRect(r.left(), y, r.width(), lineH), Qt::AlignCenter, line);
            y += lineH;
        }
    }

private:
    // Greedy word wrap into at most two lines.
    QStringList wrapped(int width) const {
        const QFontMetrics fm = fontMetrics();
        const QString all = text();
        // With no width to wrap into, the text is returned whole as one line.
        if (width <= 0 || fm.horizontalAdvance(all) <= width)
            return {all};
        QStringList lines;
        QString line;
        for (const QString& word : all.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString candidate = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
            // The first word of a line is taken even when it is too wide; otherwise a long word
            // would never be placed.
            if (line.isEmpty() || fm.horizontalAdvance(candidate) <= width) {
                line = candidate;
            } else {
                lines << line;
                line = word;
            }
        }
        // The last line is still open here. For a text of spaces alone it is empty, so the list
        // has at least one entry.
        lines << line;
        if (lines.size() <= 2)
            return lines;
        // More than two lines: the second ends with "…" after a whole word.
        const QString ellipsis = QStringLiteral("\u2026");
        QString second = lines[1];
        // Whole words are dropped until the ellipsis fits. If ten characters fit, "alpha beta
        // gamma four five" wraps to "alpha beta", "gamma four", "five"; "gamma four…" is one too
        // long, so the second line becomes "gamma…". A single word that is still too wide is cut
        // inside by elidedText().
        while (fm.horizontalAdvance(second + ellipsis) > width && second.contains(QLatin1Char(' ')))
            second = second.left(second.lastIndexOf(QLatin1Char(' ')));
        return {lines[0], fm.elidedText(second + ellipsis, Qt::ElideRight, width)};
    }
};
}  // namespace

ResultsHeader::ResultsHeader(const QString& caption, QList<SelectMenuCheckbox::Item> items, QWidget* parent)
    : ResultsHeader(caption, std::move(items), CaptionLayout::centredOneLine, QWIDGETSIZE_MAX, parent) {}

ResultsHeader::ResultsHeader(const QString& caption, QList<SelectMenuCheckbox::Item> items, CaptionLayout layout,
                             int maxCaptionWidth, QWidget* parent)
    : QWidget(parent) {
    menu_ = new SelectMenuCheckbox(tr("Select"), SelectMenuCheckbox::VisualState::none, std::move(items),
                                   Qt::AlignLeading, 8, 10, 6, this);
    const bool wrapped = layout == CaptionLayout::wrappedLeading;
    caption_ = wrapped ? new QLabel(caption, this) : new ElidedCaption(caption, this);
    caption_->setFont(ui::scaledFont(this, 10));
    if (wrapped) {
        // A caption with angle brackets or ampersands is shown as written, not read as rich text.
        caption_->setTextFormat(Qt::PlainText);
        caption_->setWordWrap(true);
        caption_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
        caption_->setContentsMargins(0, 2, 0, 2);
        caption_->setMaximumWidth(maxCaptionWidth);
        caption_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    } else {
        caption_->setAlignment(Qt::AlignCenter);
        caption_->setContentsMargins(12, 8, 12, 8);
        caption_->setMinimumWidth(0);
        // Ignored makes the layout disregard the caption's preferred width, so a long caption
        // cannot widen the bar.
        caption_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    QPalette pal = caption_->palette();
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(this).secondary);
    caption_->setPalette(pal);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, wrapped ? 8 : 10, 12, wrapped ? 8 : 10);
    row->setSpacing(10);
    row->addWidget(menu_, 0, wrapped ? Qt::AlignTop : Qt::Alignment());
    if (wrapped) {
        row->addStretch(1);
        // With 100 parts against 1 the caption takes nearly all the free width until it reaches
        // its maximum; the stretch takes what is left over.
        row->addWidget(caption_, 100);
    } else {
        row->addWidget(caption_, 1);
        // The caption stays centred on the whole bar, not on what the menu leaves.
        row->addSpacing(menu_->sizeHint().width());
    }
}

void ResultsHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ui::withOpacity(palette().color(QPalette::Window), 0.92));
}

}  // namespace ui::results
