#pragma once

// Small pieces that module pages share: a header row that keeps its centre
// piece centred on the whole row, a system symbol at a fixed size, and a
// one-line label cut in the middle.

#include <QLabel>
#include <QWidget>

namespace ui {

// A row with a leading and a trailing widget whose centre widget stays
// centred on the whole row, whatever the two sides hold.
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

// A system symbol at a fixed size in the secondary colour.
class SymbolView final : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, int side, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
};

// One line of text, centred, cut in the middle when it does not fit; the
// whole text is the tooltip.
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

// The widget's text in the secondary colour of the kit.
void setSecondaryText(QWidget* widget);

}  // namespace ui
