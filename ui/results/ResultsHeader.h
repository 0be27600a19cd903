#pragma once

#include "ui/BulkSelectMenu.h"
#include "ui/Popover.h"

#include <QWidget>

class QLabel;

namespace ui::results {

// The bar above a results list: the "Select:" menu at the leading edge and a
// caption centred in the remaining width, on the window colour at 0.92.
class ResultsHeader final : public QWidget {
    Q_OBJECT
public:
    ResultsHeader(const QString& caption, QList<SelectMenuCheckbox::Item> items, QWidget* parent = nullptr);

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
