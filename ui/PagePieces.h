#pragma once

// Small pieces that module pages share: a header row that keeps its centre
// piece centred on the whole row, a system symbol at a fixed size, and a
// one-line label cut in the middle.

#include "ui/SortKey.h"

#include <QLabel>
#include <QWidget>

#include <functional>

class QProgressBar;
class QVBoxLayout;
class SearchBar;
class SortMenuButton;

namespace ui {

class HoverButton;

// A row with a leading and a trailing widget whose centre widget stays
// centred on the whole row, whatever the two sides hold; only where a side
// grows into it (an open search field on a narrow page) does it move over,
// keeping clear of both sides while there is room.
class CentredHeaderRow final : public QWidget {
    Q_OBJECT
public:
    CentredHeaderRow(QWidget* leading, QWidget* trailing, QWidget* centre, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void placeCentre();
    QWidget* leading_;
    QWidget* trailing_;
    QWidget* centre_;
};

// A system symbol at a fixed size in the secondary colour.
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

// The header of a results page: "Back" at the leading edge; the title with a
// refresh button (symbol only, the standard preset) centred on the row; the
// search field and the "Sort by" menu of name, size and date at the trailing
// edge. The page connects the pieces to its model.
struct ModulePageHeader {
    QWidget* row = nullptr;
    HoverButton* refreshButton = nullptr;
    QWidget* searchAndSort = nullptr;
    SearchBar* searchBar = nullptr;
    SortMenuButton* sortMenu = nullptr;
};
ModulePageHeader makeModulePageHeader(const QString& title, SortKey sortKey, bool ascending,
                                      std::function<void()> onBack, int searchAndSortLeading = 0);

// The progress of a scan, centred: a title, a bar 480 wide without text and
// the path being read on one line cut in the middle (secondary colour). The
// page sets the bar's range and may add widgets below (a Cancel button).
class ScanProgressColumn final : public QWidget {
    Q_OBJECT
public:
    explicit ScanProgressColumn(const QString& title = QString(), QWidget* parent = nullptr);
    QLabel* title() const { return title_; }
    QProgressBar* bar() const { return bar_; }
    MiddleElidedLabel* path() const { return path_; }
    QVBoxLayout* column() const { return column_; }

private:
    QVBoxLayout* column_;
    QLabel* title_;
    QProgressBar* bar_;
    MiddleElidedLabel* path_;
};

// The widget's text in the secondary colour of the kit.
void setSecondaryText(QWidget* widget);

// A widget holding a column that centres its children.
QWidget* centredColumn(int spacing, QVBoxLayout*& column, QWidget* parent = nullptr);

// The refresh button of a page header: the "arrow.clockwise" symbol with the
// standard hover look, titled "Refresh" for tooltips and accessibility.
HoverButton* makeRefreshButton(QWidget* parent = nullptr);

}  // namespace ui
