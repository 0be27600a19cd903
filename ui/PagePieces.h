#pragma once

// Small pieces that module pages share: a header row that keeps its centre
// piece centred on the whole row, a system symbol at a fixed size, and a
// one-line label cut in the middle.

#include "ui/SearchBar.h"
#include "ui/SortKey.h"
#include "ui/SortMenu.h"

#include <QHash>
#include <QLabel>
#include <QStackedWidget>
#include <QWidget>

#include <functional>

class CancelButton;
class QAbstractButton;
class QProgressBar;
class QVariantAnimation;
class QVBoxLayout;

namespace ui {

class HoverButton;

// A row with a leading and a trailing widget whose centre widget stays
// centred on the whole row, whatever the two sides hold; only where a side
// grows into it (an open search field on a narrow page) does it move over,
// keeping clear of both sides while there is room.
class CentredHeaderRow final : public QWidget {
    Q_OBJECT
public:
    struct Options {
        int leadingGap = 12;            // fixed room after the leading widget
        bool centreTakesMouse = true;   // false: clicks pass through a title
    };
    CentredHeaderRow(QWidget* leading, QWidget* trailing, QWidget* centre, QWidget* parent = nullptr);
    CentredHeaderRow(QWidget* leading, QWidget* trailing, QWidget* centre, Options options, QWidget* parent = nullptr);
    // A row whose layout the caller sets; the centre is laid over its middle,
    // and the row asks for room for its layout and the centre side by side.
    explicit CentredHeaderRow(QWidget* centre, QWidget* parent = nullptr);

    // Lays `widget` over the row, centred, `offset` below the centre's place;
    // it lets clicks through (a progress line under the title).
    void setBelowCentre(QWidget* widget, int offset);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void adoptCentre();
    void placeCentre();
    QSize withCentre(QSize rowHint) const;
    QWidget* leading_ = nullptr;
    QWidget* trailing_ = nullptr;
    QWidget* centre_;
    QWidget* below_ = nullptr;
    int belowOffset_ = 0;
    bool callerLayout_ = false;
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

// The dots under a page title that show background sizing: `totalDots`
// dots, 2 by 2 with 3 between them, the first totalDots * progress / 100
// (truncated) lit, the rest at a quarter opacity. A change of the lit count
// eases out over 0.2 seconds. Takes no clicks.
class TenDotProgressView final : public QWidget {
    Q_OBJECT
public:
    explicit TenDotProgressView(int totalDots = 30, QWidget* parent = nullptr);
    void setProgress(double progress);
    double progress() const { return progress_; }
    int litDots() const { return litDots(progress_, totalDots_); }
    // Above 100 counts as 100; below 0 and not a number as 0.
    static int litDots(double progress, int totalDots);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double progress_ = 0;
    int totalDots_;
    double shown_ = 0;  // lit dots as drawn, eased toward litDots()
    QVariantAnimation* ease_;
};

// One line of text, centred, cut in the middle when it does not fit; the
// whole text is the tooltip unless turned off.
class MiddleElidedLabel final : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void setFullText(const QString& text);
    QString fullText() const { return full_; }
    void setFullTextToolTip(bool shown) { toolTipShown_ = shown; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString full_;
    bool toolTipShown_ = true;
};

// A page's title with its refresh button after it, for the middle of the
// header row (semibold body text, the button's "Refresh" tooltip).
struct TitleWithRefresh {
    QWidget* widget = nullptr;
    HoverButton* refresh = nullptr;
};
TitleWithRefresh makeTitleWithRefresh(const QString& title, int spacing = 8);

// A page's stage screens, one widget for each value of its screen enum.
class ScreenStack final : public QStackedWidget {
public:
    using QStackedWidget::QStackedWidget;
    template <class Screen>
    QWidget* add(Screen screen, QWidget* widget) {
        addWidget(widget);
        byScreen_.insert(static_cast<int>(screen), widget);
        return widget;
    }
    template <class Screen>
    void show(Screen screen) {
        if (QWidget* w = byScreen_.value(static_cast<int>(screen)))
            setCurrentWidget(w);
    }

private:
    QHash<int, QWidget*> byScreen_;
};

// The search field (holding `query`) and the "Sort by" menu of name, size and
// date, 8 apart, after `leading` of room: the trailing side of a results
// page's header.
struct SearchAndSort {
    QWidget* widget = nullptr;
    SearchBar* searchBar = nullptr;
    SortMenuButton* sortMenu = nullptr;
};
SearchAndSort makeSearchAndSort(SortKey sortKey, bool ascending, int leading = 0, const QString& query = QString());

// The header of the applications pages: "Back", `gapAfterBack` of room,
// then the search field and the sort menu (`config`) at the trailing edge, 8
// apart and centred vertically; `centre` lies centred over the whole row.
struct BackSearchSortRow {
    CentredHeaderRow* row = nullptr;
    SearchBar* searchBar = nullptr;
    SortMenuButton* sortMenu = nullptr;
};
BackSearchSortRow makeBackSearchSortRow(QWidget* centre, std::function<void()> onBack, int gapAfterBack,
                                        SortKey sortKey, bool ascending, const SortMenuConfig& config,
                                        QWidget* parent = nullptr);

// The header of a file tool: "Back" and "Start Over" at the leading edge,
// `gap` apart with `after` of room after them; the title (semibold) centred
// on the row; search and sort (12 of room before them) at the trailing edge.
struct FileToolHeader {
    CentredHeaderRow* row = nullptr;
    QWidget* startOver = nullptr;
    SearchAndSort trailing;
};
FileToolHeader makeFileToolHeader(const QString& title, std::function<void()> onBack,
                                  std::function<void()> onStartOver, int gap, int after, SortKey sortKey,
                                  bool ascending, const QString& query = QString());

// The header of a results page: "Back" at the leading edge; the title with a
// refresh button (symbol only, the standard preset) centred on the row; the
// search field and the "Sort by" menu of name, size and date at the trailing
// edge. The page connects the pieces to its model.
struct ModulePageHeader {
    CentredHeaderRow* row = nullptr;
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
    // A "Cancel" button under the path, centred.
    CancelButton* addCancelButton(std::function<void()> onCancel);

private:
    QVBoxLayout* column_;
    QLabel* title_;
    QProgressBar* bar_;
    MiddleElidedLabel* path_;
};

// A page's search field and sort menu set its model's query and order.
template <class Model>
void driveSearchAndSort(SearchBar* search, SortMenuButton* sort, Model* model) {
    QObject::connect(search, &SearchBar::textChanged, model, &Model::setQuery);
    QObject::connect(sort, &SortMenuButton::sortKeyChanged, model, &Model::setSortKey);
    QObject::connect(sort, &SortMenuButton::ascendingChanged, model, &Model::setAscending);
}

// The field shows the model's query, the menu its order (after the model
// changed them itself: a new scan, a restored state).
template <class Model>
void showQuery(SearchBar* search, const Model& model) {
    if (search->text() != model.query())
        search->setText(model.query());
}
template <class Model>
void showSortOrder(SortMenuButton* sort, const Model& model) {
    sort->setSortKey(model.sortKey());
    sort->setAscending(model.isAscending());
}

// The widget's text in the secondary colour of the kit.
void setSecondaryText(QWidget* widget);

// A widget holding a column that centres its children.
QWidget* centredColumn(int spacing, QVBoxLayout*& column, QWidget* parent = nullptr);

// The two actions an empty result offers, each with one word on every page:
// scanning the same place again ("Rescan"), and going back to the tool's
// picker ("Start Over").
QAbstractButton* rescanButton(std::function<void()> action, QWidget* parent = nullptr);
QAbstractButton* startOverButton(std::function<void()> action, QWidget* parent = nullptr);

// The empty result of a results page: the symbol (44), the message in the
// secondary colour and whatever the page adds to `column` below them (a
// Rescan or Start Over button), centred.
QWidget* emptyStateColumn(const QString& symbol, const QString& message, const QFont& font, QVBoxLayout*& column,
                          QWidget* parent = nullptr);
// The same with one action below the message (a Rescan or Start Over
// button), which the column takes.
QWidget* emptyStateColumn(const QString& symbol, const QString& message, const QFont& font, QWidget* action,
                          QWidget* parent = nullptr);

// A stage screen of a page (a prompt, a progress, an empty result): a column
// of the given spacing, centred horizontally, in the vertical middle of a
// page inset by 20.
QWidget* stageColumn(int spacing, QVBoxLayout*& column, QWidget* parent = nullptr);

// Stage screens in a stageColumn, their text 13 pt:
// the access prompt: the "externaldrive.badge.checkmark" symbol, the title
// (semibold), the message (secondary) and `grant`, which Return and the
// keypad's Enter click while the prompt has the focus;
QWidget* stageAccessPrompt(const QString& title, const QString& message, QAbstractButton* grant, QWidget* parent);
// the progress: the title, a bar 480 wide and 8 high without text, and the
// path being read on one line cut in the middle (secondary, 10 pt);
struct StageProgress {
    QWidget* page = nullptr;
    QProgressBar* bar = nullptr;
    MiddleElidedLabel* path = nullptr;
};
StageProgress stageProgress(const QString& title, int range, QWidget* parent);

// Moves a progress bar to `value` with the window's next paint.
// QProgressBar::setValue repaints at once, and a repaint paints every dirty
// part of the window inside the caller's turn: a page landing its results
// with one call, or a scan reporting many times between two frames, paid for
// whole paints of the window there.
void setProgressValue(QProgressBar* bar, int value);
// the empty result: the "checkmark.seal" symbol, the message (secondary) and
// `action` below, `spacing` apart.
QWidget* stageEmpty(const QString& message, int spacing, QWidget* action, QWidget* parent);

// Text centred and wrapped at `width`, in the secondary colour if asked.
QLabel* centredWrappedText(const QString& text, const QFont& font, QWidget* parent, bool secondary = false,
                           int width = 480);

// The refresh button of a page header: the "arrow.clockwise" symbol with the
// standard hover look, titled "Refresh" for tooltips and accessibility.
HoverButton* makeRefreshButton(QWidget* parent = nullptr);

}  // namespace ui
