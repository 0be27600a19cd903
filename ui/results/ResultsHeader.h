#pragma once

#include "ui/BulkSelectMenu.h"
#include "ui/Popover.h"

#include <QWidget>

class QLabel;

namespace ui::results {

// The bar above a results list: the "Select:" menu at the leading edge and a
// caption, on the window colour at 0.92. The caption is one line centred on
// the bar (cut with "…" when narrow), or, for advice that must be read whole,
// wrapped lines from the leading edge at most `maxCaptionWidth` wide.
class ResultsHeader final : public QWidget {
    Q_OBJECT
public:
    enum class CaptionLayout { centredOneLine, wrappedLeading };

    ResultsHeader(const QString& caption, QList<SelectMenuCheckbox::Item> items, QWidget* parent = nullptr);
    ResultsHeader(const QString& caption, QList<SelectMenuCheckbox::Item> items, CaptionLayout layout,
                  int maxCaptionWidth, QWidget* parent = nullptr);

    void setState(SelectMenuCheckbox::VisualState state) { menu_->setState(state); }
    SelectMenuCheckbox* menu() const { return menu_; }
    QLabel* caption() const { return caption_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SelectMenuCheckbox* menu_;
    QLabel* caption_;
};

}  // namespace ui::results
