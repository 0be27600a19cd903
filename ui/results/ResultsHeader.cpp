#include "ui/results/ResultsHeader.h"

#include "ui/KitTheme.h"
#include "ui/Popover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace ui::results {

namespace {
// A caption that ends in "…" when the bar is too narrow, never clipped.
class ElidedCaption final : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const QRect r = contentsRect();
        p.setFont(font());
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(r, Qt::AlignCenter, fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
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
