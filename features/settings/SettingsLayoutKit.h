#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QIcon>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QVBoxLayout;

// The pieces the settings pages are laid out with: a fixed left column
// beside a flexible pane, a scrolling list of selectable rows, the padded
// form column and rows that offer a delete button under the pointer.
namespace settings {

struct RowPaint {
    QColor fill;
    QColor stroke;  // 1 point
};
// Selected wins over hover; the hover fill is stronger in the dark scheme.
RowPaint rowPaint(bool selected, bool hovering, bool dark, const QColor& selectionBackground, const QColor& accent,
                  const QColor& separator);
// Text over the selection colour: white when its luminance is below 0.55,
// else black.
QColor selectedForeground(const QColor& selectionBackground);

// An icon (a symbol or a given icon) and one line of text, elided in the
// middle, both drawn in the row's foreground colour.
class IconTextLabel final : public QWidget {
    Q_OBJECT
public:
    explicit IconTextLabel(const QString& text, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol, qreal opacity = 1.0, int size = 16);
    void setIcon(const QIcon& icon, int size = 16);
    void setForeground(const QColor& color);
    void setSpacing(int spacing) { spacing_ = spacing; }
    QString text() const { return text_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QString symbol_;
    qreal symbolOpacity_ = 1.0;
    QIcon icon_;
    int iconSize_ = 16;
    int spacing_ = 8;
    std::optional<QColor> foreground_;
};

// A selectable row: rounded fill and stroke by selection and hover, its
// label recoloured for the selection.
class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit SidebarRow(IconTextLabel* label, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    bool isHovering() const { return hovering_; }
    IconTextLabel* label() const { return label_; }
    // The colour the row's content is drawn in.
    QColor foreground() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    virtual void hoverChanged() {}
    QHBoxLayout* rowLayout() const { return layout_; }

private:
    void recolor();
    IconTextLabel* label_;
    QHBoxLayout* layout_;
    bool selected_ = false;
    bool hovering_ = false;
};

// A row that shows a "Remove" button while the pointer is over it; the
// button exists only then. A click on it removes and does not select; from
// the keyboard, Delete or Backspace on the row removes it.
class DeletableSelectableRow final : public SidebarRow {
    Q_OBJECT
public:
    explicit DeletableSelectableRow(IconTextLabel* label, QWidget* parent = nullptr);
    QAbstractButton* deleteButton() const { return deleteButton_; }

signals:
    void deleteRequested();

protected:
    void hoverChanged() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPointer<QAbstractButton> deleteButton_;
};

// The scrolling list of the left column, at least 380 points high. Rows
// are identified by a string; one is selected when its id equals the
// selection.
class SidebarList final : public QScrollArea {
    Q_OBJECT
public:
    explicit SidebarList(QWidget* parent = nullptr);
    void addRow(const QString& id, IconTextLabel* label);
    void setSelection(const QString& id);
    QString selection() const { return selection_; }
    QList<SidebarRow*> rows() const { return rows_; }

signals:
    void selectionChanged(const QString& id);

private:
    QWidget* body_;
    QVBoxLayout* column_;
    QList<SidebarRow*> rows_;
    QList<QString> ids_;
    QString selection_;
};

// The keyboard's place in a list of rows that is about to be made again:
// the row it is on, whether its ring shows, and the stop after the list for
// when no row is left.
struct RowFocus {
    int index = -1;
    bool ring = false;
    QPointer<QWidget> after;
};
RowFocus rowFocus(const QList<DeletableSelectableRow*>& rows);
// Puts the keyboard back on the row at that place in the new rows (the last
// one where the list got shorter), as it was; nothing when it was elsewhere.
void restoreRowFocus(const QList<DeletableSelectableRow*>& rows, const RowFocus& focus);

// The padded column that holds an editor.
class FormCard final : public QWidget {
    Q_OBJECT
public:
    explicit FormCard(QWidget* parent = nullptr);
    QVBoxLayout* column() const { return column_; }

private:
    QVBoxLayout* column_;
};

// A 230-point left column, a divider and a right pane that takes the rest.
class TwoPaneLayout final : public QWidget {
    Q_OBJECT
public:
    TwoPaneLayout(QWidget* left, QWidget* right, QWidget* parent = nullptr);
    // Replaces (and deletes) the right pane.
    void setRight(QWidget* right);
    QWidget* right() const { return right_; }

private:
    QHBoxLayout* row_;
    QWidget* right_;
};

// A thin line at the separator colour, horizontal or vertical.
QWidget* makeDivider(bool vertical, qreal opacity, QWidget* parent = nullptr);

// The small switch of the settings pages: its label at the left edge, the
// switch at the right edge of the width the layout gives it.
class SettingsSwitch final : public QAbstractButton {
    Q_OBJECT
public:
    explicit SettingsSwitch(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // Where the switch itself is drawn, in the widget's coordinates.
    QRectF trackRect() const;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace settings
