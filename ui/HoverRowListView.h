#pragma once

#include <QListView>

namespace ui {

// A list of painted rows on the page's own background (no frame, no
// selection, scrolled by the pixel) whose row under the pointer
// shows buttons of its own (ignore, reveal) laid over the row. The hovered
// row follows the pointer through scrolling, the buttons follow their row
// through resizing, and leaving the list onto one of the buttons keeps the
// row hovered. From the keyboard it is one Tab stop (ui/ListKeys.h): the
// arrows move its current row, Space ticks it (keyToggle), Return does what
// a click on the row does (keyActivate).
class HoverRowListView : public QListView {
    Q_OBJECT
public:
    explicit HoverRowListView(QWidget* parent = nullptr);
    // The row under the pointer, -1 for none.
    virtual void hoverRow(int row) = 0;

protected:
    // Space on the current row; a list with checkboxes ticks or unticks it.
    virtual void keyToggle(int row);
    // Return on the current row: by default a click in its middle.
    virtual void keyActivate(int row);
    // Lays the buttons over the hovered row, or hides them.
    virtual void placeRowButtons() = 0;
    virtual bool pointerOnRowButtons() const = 0;

    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
};

}  // namespace ui
