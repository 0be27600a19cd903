#include "ui/PagePieces.h"

#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/SearchBar.h"
#include "ui/SortMenu.h"
#include "ui/StandardButtons.h"
#include "ui/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace ui {

CentredHeaderRow::CentredHeaderRow(QWidget* leading, QWidget* trailing, QWidget* centre, QWidget* parent)
    : QWidget(parent), leading_(leading), trailing_(trailing), centre_(centre) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(leading);
    row->addSpacing(12);
    row->addStretch(1);
    row->addWidget(trailing);
    centre_->setParent(this);
    centre_->raise();
    // A centre that grows or shrinks later (a button shown or hidden) is
    // placed again, and so is it when a side moves or changes its size.
    centre_->installEventFilter(this);
    for (QWidget* side : {leading_, trailing_})
        if (side)
            side->installEventFilter(this);
}

bool CentredHeaderRow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == centre_ && event->type() == QEvent::LayoutRequest) {
        placeCentre();
        updateGeometry();
    } else if (watched != centre_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
                                      event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        placeCentre();
    }
    return QWidget::eventFilter(watched, event);
}

void CentredHeaderRow::placeCentre() {
    const QSize s = centre_->sizeHint();
    int x = (width() - s.width()) / 2;
    constexpr int gap = 8;
    const int left = leading_ && leading_->isVisible() ? leading_->geometry().right() + 1 + gap : 0;
    const int right = trailing_ && trailing_->isVisible() ? trailing_->geometry().left() - gap : width();
    if (x + s.width() > right)
        x = right - s.width();
    if (x < left)
        x = left;
    centre_->setGeometry(x, (height() - s.height()) / 2, s.width(), s.height());
}

QSize CentredHeaderRow::sizeHint() const {
    QSize s = QWidget::sizeHint();
    s.setHeight(std::max(s.height(), centre_->sizeHint().height()));
    return s;
}

QSize CentredHeaderRow::minimumSizeHint() const {
    QSize s = QWidget::minimumSizeHint();
    s.setHeight(std::max(s.height(), centre_->sizeHint().height()));
    return s;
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
    Symbols::paint(&p, name_, QRectF(rect()), KitTheme::of(this).secondary);
}

void MiddleElidedLabel::setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    update();
}

void MiddleElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect(), Qt::AlignCenter, fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
}

ModulePageHeader makeModulePageHeader(const QString& title, SortKey sortKey, bool ascending,
                                      std::function<void()> onBack, int searchAndSortLeading) {
    ModulePageHeader h;
    auto* back = new BackButton(QStringLiteral("Back"), std::move(onBack));

    h.searchAndSort = new QWidget;
    auto* ss = new QHBoxLayout(h.searchAndSort);
    ss->setContentsMargins(searchAndSortLeading, 0, 0, 0);
    ss->setSpacing(8);
    h.searchBar = new SearchBar;
    SortMenuConfig config;
    config.title = QStringLiteral("Sort by");
    config.availableKeys = {SortKey::name, SortKey::size, SortKey::date};
    config.keyTitles = {{SortKey::name, QStringLiteral("Name")},
                        {SortKey::size, QStringLiteral("Size")},
                        {SortKey::date, QStringLiteral("Date")}};
    config.cornerRadius = 8;
    config.horizontalPadding = 10;
    config.verticalPadding = 6;
    config.iconSize = 12;
    config.minPopoverWidth = 180;
    h.sortMenu = new SortMenuButton(sortKey, ascending, config);
    ss->addWidget(h.searchBar);
    ss->addWidget(h.sortMenu);

    auto* centre = new QWidget;
    auto* cl = new QHBoxLayout(centre);
    cl->setContentsMargins(0, 0, 0, 0);
    cl->setSpacing(8);
    auto* titleLabel = new QLabel(title);
    titleLabel->setFont(kitFont(titleLabel, 0, QFont::DemiBold));
    h.refreshButton = makeRefreshButton();
    cl->addWidget(titleLabel);
    cl->addWidget(h.refreshButton);
    centre->adjustSize();

    h.row = new CentredHeaderRow(back, h.searchAndSort, centre);
    return h;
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
    path_->setFixedHeight(QFontMetrics(path_->font()).height());
    setSecondaryText(path_);
    column_->addWidget(title_, 0, Qt::AlignHCenter);
    column_->addWidget(bar_, 0, Qt::AlignHCenter);
    column_->addWidget(path_, 0, Qt::AlignHCenter);
}

void setSecondaryText(QWidget* w) {
    QPalette pal = w->palette();
    pal.setColor(QPalette::WindowText, KitTheme::of(w).secondary);
    w->setPalette(pal);
}

QWidget* centredColumn(int spacing, QVBoxLayout*& column, QWidget* parent) {
    auto* w = new QWidget(parent);
    column = new QVBoxLayout(w);
    column->setSpacing(spacing);
    column->setAlignment(Qt::AlignCenter);
    return w;
}

HoverButton* makeRefreshButton(QWidget* parent) {
    auto* b = new HoverButton(HoverButtonVisualPreset::standard, QString(), parent);
    b->setSymbol(QStringLiteral("arrow.clockwise"));
    b->setTitleShown(false);
    b->setToolTip(QStringLiteral("Refresh"));
    b->setAccessibleName(QStringLiteral("Refresh"));
    return b;
}

}  // namespace ui
