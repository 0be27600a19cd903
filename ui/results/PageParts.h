#pragma once

// Small pieces the results pages share: a symbol drawn at a fixed size, a
// one-line label cut in the middle, a header row whose centre stays centred
// and a centred column.

#include <QLabel>
#include <QWidget>

class QVBoxLayout;

namespace ui {
class HoverButton;
}

namespace ui::results {

// A system symbol at a fixed size, in the secondary colour.
class SymbolView final : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, int side, QWidget* parent = nullptr);
    QString symbol() const { return name_; }
    void setSymbol(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
};

// One line of text cut in the middle when it does not fit; the whole text is
// its tooltip.
class MiddleElidedLabel final : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setFullText(const QString& text);
    QString fullText() const { return full_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString full_;
};

// A row whose centre widget stays centred on the whole row, whatever the two
// sides hold.
class CentredHeaderRow final : public QWidget {
    Q_OBJECT
public:
    CentredHeaderRow(QWidget* leading, QWidget* trailing, QWidget* centre, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* centre_;
};

// A widget holding a column that centres its children.
QWidget* centredColumn(int spacing, QVBoxLayout*& column, QWidget* parent = nullptr);

// The refresh button of a page header: the "arrow.clockwise" symbol with the
// standard hover look, titled "Refresh" for tooltips and accessibility.
ui::HoverButton* makeRefreshButton(QWidget* parent = nullptr);

// Gives a label (or any widget's text) the secondary colour.
void setSecondaryText(QWidget* widget);

}  // namespace ui::results
