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
    : QWidget(parent) {
    menu_ = new SelectMenuCheckbox(tr("Select"), SelectMenuCheckbox::VisualState::none, std::move(items),
                                   Qt::AlignLeading, 8, 10, 6, this);
    caption_ = new ElidedCaption(caption, this);
    caption_->setFont(ui::scaledFont(this, 10));
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setContentsMargins(12, 8, 12, 8);
    caption_->setMinimumWidth(0);
    caption_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette pal = caption_->palette();
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(this).secondary);
    caption_->setPalette(pal);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    row->addWidget(menu_);
    row->addWidget(caption_, 1);
    // The caption stays centred on the whole bar, not on what the menu leaves.
    row->addSpacing(menu_->sizeHint().width());
}

void ResultsHeader::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), ui::withOpacity(palette().color(QPalette::Window), 0.92));
}

}  // namespace ui::results
