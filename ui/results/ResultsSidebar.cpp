/*
 * Builds a scrolling column of clickable rows and captions and turns a click or a key on a row
 * into one rowClicked signal carrying the row's id. The column keeps two records of its content:
 * items_ holds rows and captions in the order they were added, and rows_ finds a row by id. addRow
 * and addCaption fill both the layout and these records, and clear() empties them together, so a
 * page rebuilds its list by clearing and adding again. A row paints itself from its own state, and
 * its setters ask for a repaint when that state changes.
 */
#include "ui/results/ResultsSidebar.h"

#include "ui/GradientDivider.h"
#include "ui/Helpers.h"
#include "ui/HoverButton.h"
#include "ui/KitTheme.h"
#include "ui/ListKeys.h"
#include "ui/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace ui::results {

namespace {
constexpr int kPadV = 6;
constexpr int kPadH = 8;
constexpr int kGap = 8;
constexpr int kIndentStep = 14;
constexpr int kSymbolSide = 16;
}  // namespace

SidebarRow::SidebarRow(const QString& id, const QString& title, Emphasis emphasis, int indent, QWidget* parent)
    : QAbstractButton(parent), id_(id), emphasis_(emphasis), indent_(indent) {
    setText(title);
    setAccessibleName(title);
    // Holds for a row used on its own; addRow() takes the focus away again, because there the
    // column is the stop.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QFont SidebarRow::titleFont() const {
    return emphasis_ == Emphasis::headline ? ui::kitFont(this, 0, QFont::DemiBold) : ui::kitFont(this);
}

void SidebarRow::setActive(bool active) {
    if (active_ == active)
        return;
    active_ = active;
    update();
}

// The trailing text is part of sizeHint(), so the layout is told as well as the painter.
void SidebarRow::setTrailingText(const std::optional<QString>& text) {
    if (trailing_ == text)
        return;
    trailing_ = text;
    updateGeometry();
    update();
}

void SidebarRow::setSymbol(const QString& symbolName) {
    if (symbol_ == symbolName)
        return;
    symbol_ = symbolName;
    updateGeometry();
    update();
}

QSize SidebarRow::sizeHint() const {
    const QFontMetrics fm(titleFont());
    // With an indent of 1, a title 100 wide, a symbol and a trailing text 30 wide this gives 16 +
    // 14 + 100, then 24 for the symbol and 38 for the text: 192.
    int w = 2 * kPadH + indent_ * kIndentStep + fm.horizontalAdvance(text());
    if (!symbol_.isEmpty())
        w += kSymbolSide + kGap;
    if (trailing_)
        w += kGap + QFontMetrics(ui::kitFont(this)).horizontalAdvance(*trailing_);
    return QSize(w, fm.height() + 2 * kPadV);
}

// No minimum width, so a long title can't force the column wider than its view; paintEvent() cuts
// the title instead.
QSize SidebarRow::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    HoverHighlight{active_, false, 8}.paint(&p, QRectF(rect()), theme, hovering_);
    // The parts take their room from this rectangle in turn: the trailing text from the right, the
    // symbol from the left, the title what remains. A row 276 wide without indent starts with 260;
    // a trailing text 40 wide leaves 212 and a symbol leaves 188 for the title.
    QRectF inner = QRectF(rect()).adjusted(kPadH + indent_ * kIndentStep, kPadV, -kPadH, -kPadV);
    if (trailing_) {
        const QFont f = ui::kitFont(this);
        p.setFont(f);
        p.setPen(theme.secondary);
        const qreal w = QFontMetrics(f).horizontalAdvance(*trailing_);
        p.drawText(QRectF(inner.right() - w, inner.top(), w, inner.height()), Qt::AlignRight | Qt::AlignVCenter,
                   *trailing_);
        inner.setRight(inner.right() - w - kGap);
    }
    if (!symbol_.isEmpty()) {
        const qreal side = std::min<qreal>(kSymbolSide, inner.height());
        ui::Symbols::paint(&p, symbol_, QRectF(inner.left(), inner.center().y() - side / 2, kSymbolSide, side),
                           theme.primary);
        inner.setLeft(inner.left() + kSymbolSide + kGap);
    }
    const QFont f = titleFont();
    p.setFont(f);
    p.setPen(theme.primary);
    // In a very narrow row the earlier parts can leave less than nothing, so the width is held at
    // 0 before the cut.
    p.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(f).elidedText(singleLine(text()), elideMode_, std::max(0, int(inner.width()))));
}

void SidebarRow::setElideMode(Qt::TextElideMode mode) {
    elideMode_ = mode;
    update();
}

void SidebarRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

// column_ is declared before layout_ in the class, so it exists when the layout is built on it;
// keep that order.
ResultsSidebar::ResultsSidebar(QWidget* parent)
    : QScrollArea(parent), column_(new QWidget), layout_(new QVBoxLayout(column_)) {
    layout_->setContentsMargins(12, 12, 12, 12);
    layout_->setSpacing(8);
    // The stretch stays the last item of the layout and keeps short lists at the top. New items go
    // in just before it.
    layout_->addStretch(1);
    setWidget(column_);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFixedWidth(width);
    // One Tab stop for all its rows: the arrows move the current row, Return
    // (or Space, the rows having no checkbox) does what a click does.
    ui::ListKeys::WidgetRows keys;
    // Asks rows() at the time of the call, since the column is still empty here and is refilled
    // later.
    keys.rows = [this] {
        const QList<SidebarRow*> all = rows();
        return QList<QWidget*>(all.begin(), all.end());
    };
    // The cast relies on keys.rows handing out nothing but SidebarRow. click() takes the same path
    // as the mouse, through the connection made in addRow().
    keys.activate = [](QWidget* row) { static_cast<SidebarRow*>(row)->click(); };
    keys.toggle = keys.activate;
    ui::ListKeys::forWidgetRows(this, std::move(keys));
    setAccessibleName(tr("Categories"));
    // The control background of the platform: the palette's base colour.
    viewport()->setBackgroundRole(QPalette::Base);
    column_->setBackgroundRole(QPalette::Base);
    column_->setAutoFillBackground(true);
}

void ResultsSidebar::clear() {
    // Deleting a widget also takes it out of its layout, so the stretch alone remains and the next
    // insert position is right again. Pointers got from addRow() or row() are invalid after this.
    for (QWidget* w : std::as_const(items_))
        delete w;
    items_.clear();
    rows_.clear();
}

SidebarRow* ResultsSidebar::addRow(const QString& id, const QString& title, SidebarRow::Emphasis emphasis,
                                   int indent) {
    auto* row = new SidebarRow(id, title, emphasis, indent, column_);
    row->setFocusPolicy(Qt::NoFocus);  // the sidebar is the stop
    connect(row, &QAbstractButton::clicked, this, [this, id] { emit rowClicked(id); });
    layout_->insertWidget(layout_->count() - 1, row);
    // Ids must be unique: a second row with the same id takes the first one's place here, and
    // setActiveId() would then no longer reach the first.
    rows_.insert(id, row);
    items_.append(row);
    return row;
}

void ResultsSidebar::addCaption(const QString& text, int spaceAbove) {
    auto* label = new QLabel(text, column_);
    label->setTextFormat(Qt::PlainText);
    label->setFont(ui::scaledFont(this, 10));
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, ui::KitTheme::of(this).secondary);
    label->setPalette(pal);
    // This comes on top of the layout's spacing of 8, so the default of 8 puts the text 16 below
    // the previous item.
    label->setContentsMargins(0, spaceAbove, 0, 0);
    layout_->insertWidget(layout_->count() - 1, label);
    items_.append(label);
}

// Goes through items_ and not rows_, because a hash has no order and the arrow keys need the rows
// as shown. The cast drops the captions.
QList<SidebarRow*> ResultsSidebar::rows() const {
    QList<SidebarRow*> out;
    for (QWidget* w : items_)
        if (auto* r = qobject_cast<SidebarRow*>(w))
            out.append(r);
    return out;
}

void ResultsSidebar::setActiveId(const QString& id) {
    // An id that no row has leaves all of them inactive. Rows whose state stays the same return
    // early and aren't repainted.
    for (SidebarRow* r : rows_)
        r->setActive(r->id() == id);
}

QHBoxLayout* sidebarRow(QWidget* page, QWidget* sidebar) {
    // Giving the page as parent installs the layout on it, so the page must not have a layout yet.
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(sidebar);
    row->addWidget(new GradientDivider(GradientDivider::Orientation::vertical, 1, std::nullopt, page));
    return row;
}

}  // namespace ui::results
