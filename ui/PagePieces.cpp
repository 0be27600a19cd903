/*
 * Builds the parts that pages share: header rows, progress displays, prompts and empty results.
 * CentredHeaderRow holds the main layout logic: its event handlers lead to placeCentre(), which
 * lays the centre over a row whose sides an ordinary layout arranges. The small views store a
 * value in a setter and paint from it. The free functions assemble these widgets and return plain
 * pointers; the outermost widget owns the others through Qt's parent chain, and where it has no
 * parent the caller must take it over.
 */
#include "ui/PagePieces.h"
#include "ui/Announce.h"

#include "ui/Helpers.h"

#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/PlainText.h"
#include "ui/ReadingOrder.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace ui {

CentredHeaderRow::CentredHeaderRow(QWidget* leading, QWidget* trailing, QWidget* centre, QWidget* parent)
    : CentredHeaderRow(leading, trailing, centre, Options(), parent) {}

CentredHeaderRow::CentredHeaderRow(QWidget* leading, QWidget* trailing, QWidget* centre, Options options,
                                   QWidget* parent)
    : QWidget(parent), leading_(leading), trailing_(trailing), centre_(centre) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(leading);
    if (options.leadingGap > 0)
        row->addSpacing(options.leadingGap);
    // The stretch takes the spare width, which puts the trailing side at the row's edge. The
    // centre is no item of this layout, so it pushes neither side.
    row->addStretch(1);
    row->addWidget(trailing);
    adoptCentre();
    // The centre is laid over the row: Tab reads it between the two sides.
    ui::setReadingParts(this, QWidgetList{leading, centre, trailing});
    if (!options.centreTakesMouse)
        centre_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

// leading_ and trailing_ stay null here, so placeCentre() treats the whole row as free and does
// not dodge the caller's widgets. The room for both comes from withCentre(), which adds their
// widths.
CentredHeaderRow::CentredHeaderRow(QWidget* centre, QWidget* parent)
    : QWidget(parent), centre_(centre), callerLayout_(true) {
    adoptCentre();
}

void CentredHeaderRow::adoptCentre() {
    centre_->setParent(this);
    centre_->raise();
    // A centre that grows or shrinks later (a button shown or hidden) is
    // placed again, and so is it when a side moves or changes its size.
    centre_->installEventFilter(this);
    for (QWidget* side : {leading_, trailing_})
        if (side)
            side->installEventFilter(this);
}

// The offset is kept, because placeCentre() works out the widget's place again each time it runs.
// setParent() hides a widget that changes parent, so one added to a row already on screen has to
// be shown by the caller.
void CentredHeaderRow::setBelowCentre(QWidget* widget, int offset) {
    below_ = widget;
    belowOffset_ = offset;
    below_->setParent(this);
    below_->setAttribute(Qt::WA_TransparentForMouseEvents);
    placeCentre();
}

bool CentredHeaderRow::eventFilter(QObject* watched, QEvent* event) {
    // Only a LayoutRequest counts for the centre. Its Move and Resize events come from
    // placeCentre() itself, and answering them would place it again from within its own placement.
    // updateGeometry() tells the layout around the row that the size hint may have changed.
    if (watched == centre_ && event->type() == QEvent::LayoutRequest) {
        placeCentre();
        updateGeometry();
    } else if (watched != centre_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                                      event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        placeCentre();
    }
    return QWidget::eventFilter(watched, event);
}

bool CentredHeaderRow::event(QEvent* event) {
    // A layout the caller set may move its items without resizing the row.
    if (callerLayout_ && event->type() == QEvent::LayoutRequest)
        placeCentre();
    return QWidget::event(event);
}

// Starts from the true middle, then gives way to the sides. In a row 600 wide a centre of 200
// starts at x = 200; if the trailing side begins at 380, the limit is 372 and x becomes 172.
void CentredHeaderRow::placeCentre() {
    const QSize s = centre_->sizeHint();
    // A side that grows into the middle (an open search field on a narrow
    // page) moves the centre over instead of drawing under it.
    int x = (width() - s.width()) / 2;
    constexpr int gap = 8;
    // QRect::right() is the last column inside the rectangle, hence the + 1. A hidden or missing
    // side claims no room, and the limit is then the row's own edge.
    const int left = leading_ && leading_->isVisible() ? leading_->geometry().right() + 1 + gap : 0;
    const int right = trailing_ && trailing_->isVisible() ? trailing_->geometry().left() - gap : width();
    if (x + s.width() > right)
        x = right - s.width();
    // Tested last, so the leading side wins when there is no room for both. With the 172 above and
    // a leading side 190 wide from 0, x becomes 198 and the centre runs past the trailing limit.
    if (x < left)
        x = left;
    centre_->setGeometry(x, (height() - s.height()) / 2, s.width(), s.height());
    centre_->raise();
    // Centred on the full width, not on x: this widget stays in the middle even when the centre
    // has moved over. It is raised after the centre and so lies on top of it.
    if (below_) {
        const QSize b = below_->sizeHint();
        below_->setGeometry((width() - b.width()) / 2, (height() - b.height()) / 2 + belowOffset_, b.width(),
                            b.height());
        below_->raise();
    }
}

// With the caller's layout the widths add up: a layout of 300 by 28 and a centre of 120 by 32 ask
// for 444 by 32. With known sides the same sizes give 300 by 32, since only the height makes room
// for the centre.
QSize CentredHeaderRow::withCentre(QSize rowHint) const {
    const QSize c = centre_->sizeHint();
    if (callerLayout_)
        return QSize(rowHint.width() + c.width() + 24, std::max(rowHint.height(), c.height()));
    return QSize(rowHint.width(), std::max(rowHint.height(), c.height()));
}

QSize CentredHeaderRow::sizeHint() const {
    // Before the caller has set a layout, QSize() is -1 by -1, and the height is then the centre's
    // alone.
    if (callerLayout_)
        return withCentre(layout() ? layout()->sizeHint() : QSize());
    return withCentre(QWidget::sizeHint());
}

QSize CentredHeaderRow::minimumSizeHint() const {
    if (callerLayout_)
        return withCentre(layout() ? layout()->minimumSize() : QSize());
    return withCentre(QWidget::minimumSizeHint());
}

void CentredHeaderRow::resizeEvent(QResizeEvent*) { placeCentre(); }

SymbolView::SymbolView(const QString& name, int side, QWidget* parent) : QWidget(parent), name_(name) {
    setFixedSize(side, side);
}

void SymbolView::setSymbol(const QString& name) {
    if (name_ == name)
        return;
    name_ = name;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The colour is looked up at each paint, unlike setSecondaryText(), which stores it in a
    // palette.
    Symbols::paint(&p, name_, QRectF(rect()), KitTheme::of(this).secondary);
}

TenDotProgressView::TenDotProgressView(int totalDots, QWidget* parent)
    : QWidget(parent), totalDots_(std::max(totalDots, 0)), ease_(new QVariantAnimation(this)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A duration of 0 covers animations being off at construction; setProgress() asks again, as
    // the setting may differ by then.
    ease_->setDuration(animationsEnabled() ? 200 : 0);
    ease_->setEasingCurve(QEasingCurve::OutCubic);
    connect(ease_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        shown_ = v.toDouble();
        update();
    });
}

// Truncation keeps the last dot dark until the work is done: of 30 dots, 50 lights 15, and 99
// gives 29.7 and lights 29.
int TenDotProgressView::litDots(double progress, int totalDots) {
    double fraction = 0;
    if (progress > 100)
        fraction = 1;
    else if (progress >= 0)
        fraction = progress / 100;  // NaN fails both tests and stays 0
    return int(std::trunc(totalDots * fraction));
}

void TenDotProgressView::setProgress(double progress) {
    const int before = litDots();
    progress_ = progress;
    // Progress that lights no further dot is stored but starts nothing, and an ease already
    // running goes on to the same target.
    if (litDots() == before)
        return;
    // Stopped before shown_ is set directly, or a running ease would overwrite the new value on
    // its next step.
    ease_->stop();
    if (!animationsEnabled() || !isVisible()) {
        shown_ = litDots();
        update();
        return;
    }
    // Begins at what is drawn now, not at the old target: a change that arrives at 12.4 dots goes
    // on from 12.4 without a jump.
    ease_->setStartValue(shown_);
    ease_->setEndValue(double(litDots()));
    ease_->start();
}

QSize TenDotProgressView::sizeHint() const {
    // Thirty dots take 30 * 2 + 29 * 3 = 147 across. With no dots the width is 0 rather than the
    // -3 the formula would give.
    return QSize(totalDots_ > 0 ? totalDots_ * 2 + (totalDots_ - 1) * 3 : 0, 2);
}

void TenDotProgressView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor colour = palette().color(QPalette::WindowText);
    for (int i = 0; i < totalDots_; ++i) {
        // The fraction of shown_ falls on one dot. At 12.4, dots 0 to 11 are full, dot 12 gets 0.4
        // and so an opacity of 0.55, and the rest stay at 0.25.
        const double lit = std::clamp(shown_ - i, 0.0, 1.0);
        p.setBrush(withOpacity(colour, 0.25 + 0.75 * lit));
        p.drawEllipse(QRectF(i * 5, 0, 2, 2));
    }
}

// QLabel's own text is left alone, so the size hint does not follow the path; the users below fix
// both width and height. toolTipShown_ is read only here, so setFullTextToolTip() has to come
// before the text it is meant for.
void MiddleElidedLabel::setFullText(const QString& text) {
    full_ = text;
    if (toolTipShown_)
        setToolTip(plainToolTip(text));
    update();
}

// Replaces QLabel's painting altogether, so the label's alignment setting has no effect here. The
// pen comes from the palette, which is how setSecondaryText() reaches this text.
void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    // A path may hold line breaks: one line, as if they were spaces.
    p.drawText(rect(), Qt::AlignCenter, fontMetrics().elidedText(singleLine(full_), Qt::ElideMiddle, width()));
}

SearchAndSort makeSearchAndSort(SortKey sortKey, bool ascending, int leading, const QString& query) {
    SearchAndSort s;
    s.widget = new QWidget;
    auto* row = new QHBoxLayout(s.widget);
    row->setContentsMargins(leading, 0, 0, 0);
    row->setSpacing(8);
    s.searchBar = new SearchBar;
    // Set before the caller can have the field, so the starting query is not reported to a model
    // connected afterwards.
    s.searchBar->setText(query);
    // "Sort by" with Name, Size and Date: the menu's own settings.
    s.sortMenu = new SortMenuButton(sortKey, ascending, SortMenuConfig());
    row->addWidget(s.searchBar);
    row->addWidget(s.sortMenu);
    return s;
}

BackSearchSortRow makeBackSearchSortRow(QWidget* centre, std::function<void()> onBack, int gapAfterBack,
                                        SortKey sortKey, bool ascending, const SortMenuConfig& config,
                                        QWidget* parent) {
    BackSearchSortRow h;
    // The row is made first, around the centre alone, and its layout is then set on it. Widgets
    // created later stack above the centre until placeCentre() raises it again.
    h.row = new CentredHeaderRow(centre, parent);
    auto* row = new QHBoxLayout(h.row);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* back = new BackButton(QStringLiteral("Back"), std::move(onBack), h.row);
    row->addWidget(back, 0, Qt::AlignVCenter);
    if (gapAfterBack > 0)
        row->addSpacing(gapAfterBack);
    row->addStretch(1);
    h.searchBar = new SearchBar(h.row);
    row->addWidget(h.searchBar, 0, Qt::AlignVCenter);
    h.sortMenu = new SortMenuButton(sortKey, ascending, config, h.row);
    row->addWidget(h.sortMenu, 0, Qt::AlignVCenter);
    // The centre was adopted before the sides were made.
    setReadingParts(h.row, QList<QWidgetList>{{back}, {centre}, {h.searchBar, h.sortMenu}});
    return h;
}

FileToolHeader makeFileToolHeader(const QString& title, std::function<void()> onBack,
                                  std::function<void()> onStartOver, int gap, int after, SortKey sortKey,
                                  bool ascending, const QString& query) {
    FileToolHeader h;
    auto* leading = new QWidget;
    auto* row = new QHBoxLayout(leading);
    // This margin adds to the row's default leadingGap of 12: with `after` at 8, 20 stay free
    // behind Start Over.
    row->setContentsMargins(0, 0, after, 0);
    row->setSpacing(gap);
    row->addWidget(new BackButton(QStringLiteral("Back"), std::move(onBack)));
    h.startOver = new StartoverButton(QStringLiteral("Start Over"), std::move(onStartOver));
    row->addWidget(h.startOver);
    h.trailing = makeSearchAndSort(sortKey, ascending, 12, query);
    auto* label = new QLabel(title);
    label->setFont(kitFont(label, 0, QFont::DemiBold));
    // The sides and the label have no parent until this row adopts them; the row itself has none,
    // so the page must take it.
    h.row = new CentredHeaderRow(leading, h.trailing.widget, label);
    return h;
}

ModulePageHeader makeModulePageHeader(const QString& title, SortKey sortKey, bool ascending,
                                      std::function<void()> onBack, int searchAndSortLeading) {
    ModulePageHeader h;
    auto* back = new BackButton(QStringLiteral("Back"), std::move(onBack));

    const SearchAndSort trailing = makeSearchAndSort(sortKey, ascending, searchAndSortLeading);
    h.searchAndSort = trailing.widget;
    h.searchBar = trailing.searchBar;
    h.sortMenu = trailing.sortMenu;

    const TitleWithRefresh centre = makeTitleWithRefresh(title);
    h.refreshButton = centre.refresh;
    centre.widget->adjustSize();

    h.row = new CentredHeaderRow(back, h.searchAndSort, centre.widget);
    return h;
}

TitleWithRefresh makeTitleWithRefresh(const QString& title, int spacing) {
    TitleWithRefresh t;
    t.widget = new QWidget;
    auto* row = new QHBoxLayout(t.widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    auto* label = new QLabel(title, t.widget);
    label->setFont(kitFont(label, 0, QFont::DemiBold));
    t.refresh = makeRefreshButton(t.widget);
    row->addWidget(label);
    row->addWidget(t.refresh);
    return t;
}

ScanProgressColumn::ScanProgressColumn(const QString& title, QWidget* parent) : QWidget(parent) {
    column_ = new QVBoxLayout(this);
    column_->setSpacing(12);
    column_->setAlignment(Qt::AlignCenter);
    title_ = new QLabel(title, this);
    title_->setFont(kitFont(this));
    title_->setAlignment(Qt::AlignCenter);
    bar_ = new QProgressBar(this);
    bar_->setTextVisible(false);
    bar_->setFixedWidth(480);
    path_ = new MiddleElidedLabel(this);
    path_->setFont(scaledFont(this, 10));
    path_->setFixedWidth(480);
    // The label's size hint knows nothing of the path, so the height of one text line is set by
    // hand and the column keeps its shape as paths come and go.
    path_->setFixedHeight(QFontMetrics(path_->font()).height());
    setSecondaryText(path_);
    column_->addWidget(title_, 0, Qt::AlignHCenter);
    column_->addWidget(bar_, 0, Qt::AlignHCenter);
    column_->addWidget(path_, 0, Qt::AlignHCenter);
}

void setProgressValue(QProgressBar* bar, int value) {
    if (bar->value() == value)
        return;
    // Updates are already off, by the bar or a widget above it, so setValue() cannot paint at
    // once. Switching them on at the end would undo a state that the caller set.
    if (!bar->updatesEnabled()) {
        bar->setValue(value);
        return;
    }
    // With updates off the bar's own repaint does nothing; turning them back
    // on asks for an update.
    bar->setUpdatesEnabled(false);
    bar->setValue(value);
    bar->setUpdatesEnabled(true);
}

CancelButton* ScanProgressColumn::addCancelButton(std::function<void()> onCancel) {
    auto* cancel = new CancelButton(QStringLiteral("Cancel"), std::move(onCancel), this);
    // Goes to the end of the column, so widgets the page has already added through column() stay
    // above it.
    column_->addWidget(cancel, 0, Qt::AlignHCenter);
    return cancel;
}

// The colour is copied into the palette at the time of the call; to follow a later theme change,
// call it again. The role is set for all colour groups, so disabled text gets it too.
void setSecondaryText(QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, KitTheme::of(w).secondary);
    w->setPalette(pal);
}

// The layout handed back through `column` belongs to the returned widget and is valid only as long
// as that widget lives.
QWidget* centredColumn(int spacing, QVBoxLayout*& column, QWidget* parent) {
    auto* w = new QWidget(parent);
    column = new QVBoxLayout(w);
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignCenter);
    return w;
}

QAbstractButton* rescanButton(std::function<void()> action, QWidget* parent) {
    auto* b = new ActionButton(HoverButtonVisualPreset::accent, QStringLiteral("Rescan"), std::move(action), parent);
    b->setObjectName(QStringLiteral("rescanButton"));
    return b;
}

QAbstractButton* startOverButton(std::function<void()> action, QWidget* parent) {
    auto* b = new StartoverButton(QStringLiteral("Start Over"), std::move(action), parent);
    // The object name is what findChild() or a style sheet can select the button by; the Start
    // Over button in makeFileToolHeader() is given none there.
    b->setObjectName(QStringLiteral("startOver"));
    return b;
}

QWidget* emptyStateColumn(const QString& symbol, const QString& message, const QFont& font, QVBoxLayout*& column,
                          QWidget* parent) {
    QWidget* w = centredColumn(8, column, parent);
    column->addWidget(new SymbolView(symbol, 44, w), 0, Qt::AlignHCenter);
    auto* text = new QLabel(message, w);
    // QLabel guesses the format by default, and a message containing tags would be shown as rich
    // text.
    text->setTextFormat(Qt::PlainText);
    text->setFont(font);
    setSecondaryText(text);
    // What a scan came to: said as it shows, and reached by Tab.
    makeStatusLine(text);
    column->addWidget(text, 0, Qt::AlignHCenter);
    return w;
}

QWidget* emptyStateColumn(const QString& symbol, const QString& message, const QFont& font, QWidget* action,
                          QWidget* parent) {
    QVBoxLayout* column = nullptr;
    QWidget* w = emptyStateColumn(symbol, message, font, column, parent);
    // `action` must not be null. It belongs to the column from here on and is deleted with it.
    action->setParent(w);
    column->addWidget(action, 0, Qt::AlignHCenter);
    return w;
}

QWidget* stageColumn(int spacing, QVBoxLayout*& column, QWidget* parent) {
    auto* page = new QWidget(parent);
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(20, 20, 20, 20);
    // This stretch and the equal one below share the spare height, which keeps the column in the
    // vertical middle at any page size.
    outer->addStretch(1);
    column = new QVBoxLayout;
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignHCenter);
    outer->addLayout(column);
    outer->addStretch(1);
    return page;
}

QWidget* stageAccessPrompt(const QString& title, const QString& message, QAbstractButton* grant, QWidget* parent) {
    QVBoxLayout* column = nullptr;
    QWidget* page = stageColumn(12, column, parent);
    column->addWidget(new SymbolView(QStringLiteral("externaldrive.badge.checkmark"), 44, page), 0, Qt::AlignHCenter);
    column->addWidget(centredWrappedText(title, scaledFont(page, 13, QFont::DemiBold), page), 0, Qt::AlignHCenter);
    column->addWidget(centredWrappedText(message, scaledFont(page, 13), page, true), 0, Qt::AlignHCenter);
    grant->setParent(page);
    column->addWidget(grant, 0, Qt::AlignHCenter);
    // The default action: Return while the prompt shows.
    clickOnReturn(page, grant, /*keypadEnterToo=*/true);
    // A plain QWidget accepts no keyboard focus by default; this lets the page take it by Tab or
    // click, which the Return shortcut depends on.
    page->setFocusPolicy(Qt::StrongFocus);
    return page;
}

StageProgress stageProgress(const QString& title, int range, QWidget* parent) {
    StageProgress s;
    QVBoxLayout* column = nullptr;
    s.page = stageColumn(12, column, parent);
    column->addWidget(centredWrappedText(title, scaledFont(s.page, 13), s.page), 0, Qt::AlignHCenter);
    s.bar = new QProgressBar(s.page);
    // A range of 0 makes minimum and maximum equal, which QProgressBar shows as a busy indicator,
    // for work whose length is not known.
    s.bar->setRange(0, range);
    s.bar->setTextVisible(false);
    s.bar->setFixedWidth(480);
    s.bar->setMaximumHeight(8);
    column->addWidget(s.bar, 0, Qt::AlignHCenter);
    s.path = new MiddleElidedLabel(s.page);
    s.path->setFont(scaledFont(s.page, 10));
    s.path->setFixedWidth(480);
    s.path->setFixedHeight(QFontMetrics(s.path->font()).height());
    setSecondaryText(s.path);
    column->addWidget(s.path, 0, Qt::AlignHCenter);
    return s;
}

QWidget* stageEmpty(const QString& message, int spacing, QWidget* action, QWidget* parent) {
    QVBoxLayout* column = nullptr;
    QWidget* page = stageColumn(spacing, column, parent);
    column->addWidget(new SymbolView(QStringLiteral("checkmark.seal"), 44, page), 0, Qt::AlignHCenter);
    QLabel* said = centredWrappedText(message, scaledFont(page, 13), page, true);
    // Registered before the page is shown, as in emptyStateColumn(), so the two kinds of empty
    // result are announced alike.
    makeStatusLine(said);
    column->addWidget(said, 0, Qt::AlignHCenter);
    action->setParent(page);
    column->addWidget(action, 0, Qt::AlignHCenter);
    return page;
}

QLabel* centredWrappedText(const QString& text, const QFont& font, QWidget* parent, bool secondary, int width) {
    auto* l = new WrappingLabel(text, parent);
    l->setFont(font);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // The default width of 480 equals that of the progress bar and path line, so a stage's text
    // wraps within the same edges.
    l->fixToWidth(width);
    if (secondary)
        setSecondaryText(l);
    return l;
}

// With an empty title and only a symbol, the tooltip and accessible name are what carry the word.
// No click action is set here: the page connects its own.
HoverButton* makeRefreshButton(QWidget* parent) {
    auto* b = new HoverButton(HoverButtonVisualPreset::standard, QString(), parent);
    b->setSymbol(QStringLiteral("arrow.clockwise"));
    b->setTitleShown(false);
    b->setToolTip(QStringLiteral("Refresh"));
    b->setAccessibleName(QStringLiteral("Refresh"));
    return b;
}

}  // namespace ui
