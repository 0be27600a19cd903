/*
 * Draws the live tiles of the menu-bar panel and the detail popovers that open from them. When the
 * view model reports a change, a section turns the current state into a row, hands it to the row
 * view inside its tile and renews the tile's accessible name. A click on the tile toggles its
 * popover, whose content is built afresh for that opening, subscribes to its own source and fills
 * itself at once. Memory is split: its tile reads the view model, its popover the polling
 * controller. Both sources are held by reference, so they must outlive these widgets.
 */
#include "menubar/popover/MetricSections.h"

#include "features/overview/DashboardSections.h"
#include "features/overview/OverviewView.h"
#include "features/overview/OverviewViewModel.h"
#include "system/SystemInfo.h"
#include "system/SystemPollingController.h"
#include "ui/Accessibility.h"
#include "ui/KitTheme.h"
#include "ui/Popover.h"
#include "ui/Symbols.h"

#include <QFontMetricsF>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace popover {

namespace {

// These two read the theme anew at each call, so code that calls them while painting follows a
// change between light and dark.
QColor secondaryLabel(const QWidget* w) { return ui::KitTheme::of(w).secondary; }
QColor primaryLabel(const QWidget* w) { return ui::KitTheme::of(w).primary; }

// Without a colour the label follows its inherited palette. A given colour is fixed when the label
// is made and does not change with the theme afterwards. Plain text is forced because names such
// as those of storage categories could otherwise be taken for markup.
QLabel* textLabel(const QString& text, const QFont& font, std::optional<QColor> color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    if (color) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, *color);
        label->setPalette(pal);
    }
    return label;
}

// A thin line at 60 % opacity between the header and the body.
class Divider final : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QColor c = ui::KitTheme::of(this).dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 30);
        // Scales the alpha already chosen for the theme: 40 of 255 becomes about 24 in dark, 30
        // becomes 18 in light.
        c.setAlphaF(c.alphaF() * 0.6f);
        p.fillRect(rect(), c);
    }
};

}  // namespace

// ---- row -------------------------------------------------------------------

MenubarRowView::MenubarRowView(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The row lies on top of the tile button. Letting the mouse through is what makes a click on
    // the text reach the button underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MenubarRowView::setRow(const MenubarRow& row) {
    // The view model's signal is not specific to one row, so many calls bring the same content.
    // Comparing first avoids a needless layout pass and repaint.
    if (row == row_)
        return;
    row_ = row;
    updateGeometry();
    update();
}

// Both fonts are worked out at each call and not stored, so measuring and drawing use the same
// current size.
QFont MenubarRowView::titleFont() const { return ui::scaledFont(this, 12, QFont::DemiBold); }
QFont MenubarRowView::subtitleFont() const { return ui::scaledFont(this, 11); }

// Splits the row into symbol, title, trailing text and subtitle; painting and eliding both rely on
// it, so they cannot disagree. At a width of 180 the text area is 152 wide from x = 28. A trailing
// text of 40 then sits at x = 140 and leaves the title 104, ending at 132.
MenubarRowView::Geometry MenubarRowView::geometry() const {
    const QFontMetricsF tm(titleFont()), sm(subtitleFont());
    const double textLeft = 18 + 10;
    const double width = std::max(0.0, double(this->width()) - textLeft);
    Geometry g;
    g.symbol = QRectF(0, 0, 18, height());
    double trailingW = row_.trailing ? tm.horizontalAdvance(*row_.trailing) : 0;
    // A trailing text wider than the text area is cut to it. The title's width then comes out
    // negative and is raised to zero below.
    trailingW = std::min(trailingW, width);
    // The title keeps at least 8 points away from the trailing text, and is
    // the one that gives way.
    const double titleW = std::max(0.0, width - (row_.trailing ? trailingW + 8 : 0));
    g.title = QRectF(textLeft, 0, titleW, tm.height());
    g.trailing = QRectF(textLeft + width - trailingW, 0, trailingW, tm.height());
    // The subtitle has its own line, so it takes the full text width whatever the trailing text
    // needs.
    g.subtitle = QRectF(textLeft, tm.height() + 2, width, sm.height());
    return g;
}

// Returns the title as it is painted, elided to the width geometry() leaves for it, so the result
// changes with the widget's width and the trailing text.
QString MenubarRowView::shownTitle() const {
    return QFontMetricsF(titleFont()).elidedText(row_.title, Qt::ElideRight, geometry().title.width());
}

QString MenubarRowView::shownSubtitle() const {
    return QFontMetricsF(subtitleFont()).elidedText(row_.subtitle, Qt::ElideRight, geometry().subtitle.width());
}

QSize MenubarRowView::sizeHint() const {
    const QFontMetricsF tm(titleFont()), sm(subtitleFont());
    // The height is the lower edge of the subtitle in geometry(), rounded up so that fractional
    // font metrics do not cut off the last line.
    return {180, int(std::ceil(tm.height() + 2 + sm.height()))};
}

// Symbol, gap and 20 points of text. The tile may shrink this far because the texts are elided
// instead of forcing a width.
QSize MenubarRowView::minimumSizeHint() const { return {18 + 10 + 20, sizeHint().height()}; }

void MenubarRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Geometry g = geometry();
    const QColor primary = primaryLabel(this);
    const double side = 16;
    ui::Symbols::paint(&p, row_.icon, QRectF(g.symbol.center().x() - side / 2, g.symbol.center().y() - side / 2, side, side),
                       primary, ui::Symbols::Weight::Semibold);
    p.setPen(primary);
    p.setFont(titleFont());
    p.drawText(g.title, Qt::AlignLeft | Qt::AlignVCenter, shownTitle());
    // The extra point of width keeps rounding from eliding a trailing text that fits its measured
    // width exactly.
    if (row_.trailing)
        p.drawText(g.trailing, Qt::AlignRight | Qt::AlignVCenter,
                   QFontMetricsF(titleFont()).elidedText(*row_.trailing, Qt::ElideRight, g.trailing.width() + 1));
    p.setPen(secondaryLabel(this));
    p.setFont(subtitleFont());
    p.drawText(g.subtitle, Qt::AlignLeft | Qt::AlignVCenter, shownSubtitle());
}

// ---- metric chip -----------------------------------------------------------

MiniMetric::MiniMetric(const QString& title, const QString& value, QWidget* parent)
    : QWidget(parent), title_(title), value_(value) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void MiniMetric::setValue(const QString& value) {
    if (value == value_)
        return;
    value_ = value;
    // A repaint is enough: sizeHint() depends on the fonts and not on the value, so the layout
    // around the chip need not run again.
    update();
}

QSize MiniMetric::sizeHint() const {
    const QFontMetricsF vm(ui::scaledFont(this, 14, QFont::DemiBold)), tm(ui::scaledFont(this, 10));
    // Adds up what paintEvent() stacks: a margin of 8, the value, a gap of 3, the title and
    // another 8. A change to the spacing in one place has to be made in the other.
    return {60, int(std::ceil(8 + vm.height() + 3 + tm.height() + 8))};
}

void MiniMetric::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(ui::withOpacity(secondaryLabel(this), 0.1));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    const QFont valueFont = ui::scaledFont(this, 14, QFont::DemiBold);
    const QFont titleFont = ui::scaledFont(this, 10);
    const QFontMetricsF vm(valueFont), tm(titleFont);
    // The margins of 10 and 8 match the ones counted in sizeHint(). Both texts are elided to this
    // inner width, so a long value never runs over the chip's edge.
    const QRectF inner = QRectF(rect()).adjusted(10, 8, -10, -8);
    p.setFont(valueFont);
    p.setPen(primaryLabel(this));
    p.drawText(QRectF(inner.left(), inner.top(), inner.width(), vm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               vm.elidedText(value_, Qt::ElideRight, inner.width()));
    p.setFont(titleFont);
    p.setPen(secondaryLabel(this));
    p.drawText(QRectF(inner.left(), inner.top() + vm.height() + 3, inner.width(), tm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, tm.elidedText(shownTitle(), Qt::ElideRight, inner.width()));
}

// ---- Activity Monitor button -----------------------------------------------

ActivityMonitorButton::ActivityMonitorButton(QWidget* parent) : QAbstractButton(parent) {
    setText(dashboard::activityMonitorTitle());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Disabled, saying why, where neither the system's tool nor the desktop's
    // own monitor is there to open.
    const QString missing = dashboard::missingActivityMonitorReason();
    setEnabled(missing.isEmpty());
    setToolTip(missing);
    connect(this, &QAbstractButton::clicked, this, [this] { dashboard::openActivityMonitor(this); });
}

QSize ActivityMonitorButton::sizeHint() const {
    const QFontMetricsF fm(ui::scaledFont(this, 12, QFont::DemiBold));
    // The fixed parts come to 68 points beside the text. paintEvent() takes 64 of them for
    // margins, symbols and gaps, so at this width the text has 4 points to spare. The height
    // allows for whichever is taller, the 16-point symbol space or the font.
    return {int(std::ceil(10 + 16 + 8 + fm.horizontalAdvance(text()) + 8 + 16 + 10)), int(std::ceil(8 + std::max(16.0, fm.height()) + 8))};
}

void ActivityMonitorButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void ActivityMonitorButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void ActivityMonitorButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The hover flag is kept by enterEvent() and leaveEvent(), which ask for a repaint; this
    // stronger fill is its only effect.
    p.setBrush(ui::withOpacity(secondaryLabel(this), hovering_ ? 0.16 : 0.1));
    p.drawRoundedRect(QRectF(rect()), 10, 10);
    const QColor primary = primaryLabel(this);
    const QRectF inner = QRectF(rect()).adjusted(10, 8, -10, -8);
    const double side = 14;
    const double cy = inner.center().y();
    ui::Symbols::paint(&p, QStringLiteral("waveform.path.ecg"), QRectF(inner.left(), cy - side / 2, side, side), primary,
                       ui::Symbols::Weight::Semibold);
    // Dims only the arrow. The opacity belongs to the painter, so it must go back to 1 before the
    // title is drawn.
    p.setOpacity(0.7);
    ui::Symbols::paint(&p, QStringLiteral("arrow.up.right.square"), QRectF(inner.right() - side, cy - side / 2, side, side),
                       primary, ui::Symbols::Weight::Semibold);
    p.setOpacity(1);
    p.setFont(ui::scaledFont(this, 12, QFont::DemiBold));
    p.setPen(primary);
    // The same room is kept free on both sides, 14 for the symbol and 8 for the gap, so the title
    // starts after the first symbol and stops before the arrow.
    p.drawText(QRectF(inner.left() + side + 8, inner.top(), inner.width() - 2 * (side + 8), inner.height()),
               Qt::AlignLeft | Qt::AlignVCenter, text());
}

// ---- sparkline ---------------------------------------------------------------

CPUSparklineMenubar::CPUSparklineMenubar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(22);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void CPUSparklineMenubar::setValues(const QList<double>& values) {
    // Equal histories are dropped here, so a change in some other figure does not redraw the
    // curve.
    if (values == values_)
        return;
    values_ = values;
    update();
}

void CPUSparklineMenubar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    // The clip applies to the curve alone. It is lifted again before the border is drawn, as the
    // clip's edge would otherwise cut into the thin outline.
    p.save();
    p.setClipPath(clip);
    const ui::KitTheme theme = ui::KitTheme::of(this);
    QPen pen(ui::withOpacity(theme.accent, 0.85), 1.2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    // Sharp peaks stay pointed up to this limit; beyond it the join is cut flat, so a sudden spike
    // does not grow a long tip.
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(sparklinePath(values_, QSizeF(size())));
    p.restore();
    p.setPen(QPen(ui::withOpacity(theme.secondary, 0.1), 0.5));
    // The pen is 0.5 wide and reaches 0.25 to either side of its path. Moving the path in by 0.25
    // keeps the whole outline inside the widget.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
}

// ---- network bars --------------------------------------------------------------

NetworkHistoryBars::NetworkHistoryBars(int samples, int height, QWidget* parent)
    : QWidget(parent), samples_(std::max(samples, 0)), height_(height) {
    // The widget's height is fixed to the same value that layoutNow() later reads back through
    // height(). The sample count was raised to zero in the initialiser if it was negative.
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void NetworkHistoryBars::setHistories(const QList<double>& upload, const QList<double>& download) {
    if (upload == upload_ && download == download_)
        return;
    upload_ = upload;
    download_ = download;
    update();
}

// Worked out from the present size at each call. Nothing is cached, so a resize needs no extra
// handling.
NetworkBarsLayout NetworkHistoryBars::layoutNow() const {
    return networkBarsLayout(upload_, download_, samples_, width(), height());
}

void NetworkHistoryBars::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    const NetworkBarsLayout l = layoutNow();
    const ui::KitTheme theme = ui::KitTheme::of(this);
    const QColor downColor = ui::withOpacity(theme.accent, 0.55);
    const QColor upColor = ui::withOpacity(theme.secondary, 0.45);
    const double n = double(l.bars.size());
    // The bars are centred as a group; narrow charts overflow both sides.
    const double total = n * l.barWidth + (n - 1) * networkBarSpacing;
    // Three bars 4 wide with gaps of 2 take 16 points, so in a chart 100 wide the first starts at
    // 42. With no bars the total is meaningless, but the loop then draws nothing.
    double x = (width() - total) / 2;
    p.setPen(Qt::NoPen);
    for (const NetworkBar& bar : l.bars) {
        // Download grows upwards from the middle line and upload downwards. A side without a
        // sample or with no height is skipped, yet x still moves on below, so the columns keep
        // their places in time.
        if (bar.hasDown && bar.downHeight > 0)
            p.fillRect(QRectF(x, l.half - bar.downHeight, l.barWidth, bar.downHeight), downColor);
        if (bar.hasUp && bar.upHeight > 0)
            p.fillRect(QRectF(x, l.half, l.barWidth, bar.upHeight), upColor);
        x += l.barWidth + networkBarSpacing;
    }
}

// ---- tile ----------------------------------------------------------------------

MenubarTileButton::MenubarTileButton(std::function<QWidget*()> makeDetails, int popoverWidth, QWidget* parent)
    : ui::OverviewTileButton(OverviewTileButtonStyle{12}, parent),
      makeDetails_(std::move(makeDetails)),
      popoverWidth_(popoverWidth),
      row_(new MenubarRowView(this)) {
    contentLayout()->setContentsMargins(10, 8, 10, 8);
    contentLayout()->addWidget(row_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The click toggles through setShowDetails(), so clicks and calls from code share one path and
    // one signal.
    connect(this, &QAbstractButton::clicked, this, [this] { setShowDetails(!showDetails_); });
}

ui::Popover* MenubarTileButton::popover() const { return popover_; }
QWidget* MenubarTileButton::details() const { return details_; }

MenubarTileButton::~MenubarTileButton() {
    // Its closing must not reach back into a tile that is going.
    if (popover_) {
        popover_->disconnect(this);
        // Deleted at once and not later, so the popover does not outlive the tile it was opened
        // for.
        delete popover_.data();
    }
}

// Opens or closes the popover and announces the new state. Details are built for each opening and
// dropped on closing, so a closed tile has none refreshing in the background. The popover can also
// close by itself, and then the handler connected below brings the flag and the pointers back in
// step.
void MenubarTileButton::setShowDetails(bool show) {
    if (show == showDetails_)
        return;
    showDetails_ = show;
    if (show) {
        auto* frame = new QWidget;
        auto* lay = new QVBoxLayout(frame);
        lay->setContentsMargins(12, 12, 12, 12);
        // An empty function gives a blank page. A function that is set must return a widget,
        // because the result is used unchecked from here on.
        QWidget* content = makeDetails_ ? makeDetails_() : new QWidget;
        // The details take the focus as they open: heard by their title
        // with the figure beside it, the popover around them by it too.
        frame->setFocusProxy(content);
        frame->setAccessibleName(content->accessibleName());
        // The design's width, or the least its texts take whole in a
        // larger desktop font.
        content->setFixedWidth(std::max(popoverWidth_, content->minimumSizeHint().width()));
        lay->addWidget(content);
        details_ = content;
        auto* pop = new ui::Popover(frame, ui::Popover::ArrowEdge::Top, this);
        // A click outside only closes the popover: a click on this tile is
        // not handed on to open it again.
        pop->setAttribute(Qt::WA_NoMouseReplay);
        popover_ = pop;
        // The handler keeps its own pointer and compares it with popover_, so a late signal from
        // an earlier popover cannot clear the state of a newer one. It emits only when the popover
        // closed by itself; a close through setShowDetails() is announced there.
        connect(pop, &ui::Popover::closed, this, [this, pop] {
            pop->deleteLater();
            if (popover_ == pop) {
                popover_ = nullptr;
                details_ = nullptr;
                if (showDetails_) {
                    showDetails_ = false;
                    emit showDetailsChanged(false);
                }
            }
        });
        // Shown last, when the closed signal is already connected and the pointers are set, so an
        // immediate closing is noticed too.
        pop->showFor(this);
    } else if (popover_) {
        ui::Popover* pop = popover_;
        // Cleared before close(): the closed handler then no longer recognises this popover as the
        // current one and leaves the single announcement to the end of this method.
        popover_ = nullptr;
        details_ = nullptr;
        pop->close();
        pop->deleteLater();
    }
    // Sends the flag and not the argument, so listeners get the true state even if the popover
    // closed again while it was being shown.
    emit showDetailsChanged(showDetails_);
}

// ---- sections --------------------------------------------------------------------

MenubarSectionView::MenubarSectionView(OverviewViewModel& vm, std::function<QWidget*()> makeDetails, int popoverWidth,
                                       QWidget* parent)
    : QWidget(parent), vm_(vm), tile_(new MenubarTileButton(std::move(makeDetails), popoverWidth, this)) {
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(tile_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A screen reader hears the tile by what it shows: its title as its name,
    // the live figures under and beside it as its value, read when asked (a
    // figure changing every second is no news to announce).
    ui::setAccessibleValueText(tile_, [this] {
        // A subtitle of "8 cores" with a trailing "12 %" is read as "8 cores, 12 %". Without
        // trailing text the subtitle stands alone, with no loose comma.
        const MenubarRow row = currentRow();
        return row.trailing && !row.trailing->isEmpty() ? row.subtitle + QStringLiteral(", ") + *row.trailing
                                                        : row.subtitle;
    });
    // There is no first refresh() here, since the derived class's currentRow() cannot be reached
    // while the base is being constructed. Each derived constructor makes that call in its own
    // body, and a new section must do the same or its tile stays empty until the next change.
    connect(&vm_, &OverviewViewModel::changed, this, &MenubarSectionView::refresh);
}

void MenubarSectionView::refresh() {
    const MenubarRow row = currentRow();
    tile_->rowView()->setRow(row);
    const QString name = accessibleTitle(row);
    // Setting an accessible name notifies assistive tools, so it is set only when it differs and
    // not on each change of the figures.
    if (tile_->accessibleName() != name)
        tile_->setAccessibleName(name);
}

MenubarProcessorSectionView::MenubarProcessorSectionView(OverviewViewModel& vm, QWidget* parent)
    : MenubarSectionView(vm, [&vm] { return new ProcessorPopoverDetails(vm); }, processorPopoverWidth, parent) {
    // The function handed to the base captures a reference to the view model itself and not to the
    // constructor's parameter. It can therefore run long after this constructor has returned, as
    // long as the view model lives.
    refresh();
}
MenubarRow MenubarProcessorSectionView::currentRow() const { return processorRow(vm_.state()); }

MenubarBatterySectionView::MenubarBatterySectionView(OverviewViewModel& vm, QWidget* parent)
    : MenubarSectionView(vm, [&vm] { return new BatteryPopoverDetails(vm); }, batteryPopoverWidth, parent) {
    refresh();
}
MenubarRow MenubarBatterySectionView::currentRow() const { return batteryRow(vm_.state()); }

MenubarStorageSectionView::MenubarStorageSectionView(OverviewViewModel& vm, QWidget* parent)
    : MenubarSectionView(vm, [&vm] { return new StoragePopoverDetails(vm); }, storagePopoverWidth, parent) {
    refresh();
}
MenubarRow MenubarStorageSectionView::currentRow() const { return storageRow(vm_.state()); }
// The bare title would not tell a listener what the tile measures. A title "Data" is read as
// "Storage Data", and a blank one as plain "Storage".
QString MenubarStorageSectionView::accessibleTitle(const MenubarRow& row) const {
    return row.title.trimmed().isEmpty() ? tr("Storage") : tr("Storage %1").arg(row.title);
}

MenubarNetworkSectionView::MenubarNetworkSectionView(OverviewViewModel& vm, QWidget* parent)
    : MenubarSectionView(vm, [&vm] { return new NetworkPopoverDetails(vm, networkSamples); }, networkPopoverWidth,
                         parent) {
    refresh();
}
MenubarRow MenubarNetworkSectionView::currentRow() const { return networkRow(vm_.state()); }
QString MenubarNetworkSectionView::accessibleTitle(const MenubarRow& row) const {
    const QString title = row.title.trimmed();
    // The placeholder for a missing figure counts as no title here, so it is not read aloud as if
    // it were the name of a network.
    return title.isEmpty() || title == missing ? tr("Network") : tr("Network %1").arg(title);
}

MenubarMemorySectionView::MenubarMemorySectionView(OverviewViewModel& vm, SystemPollingController& polling,
                                                   QWidget* parent)
    : MenubarSectionView(vm, [&polling] { return new MemoryPopoverDetails(polling); }, memoryPopoverWidth, parent) {
    refresh();
}
// The row comes from the view model although the popover reads the polling controller, so the two
// are refreshed by different signals.
MenubarRow MenubarMemorySectionView::currentRow() const { return memoryRow(vm_.state()); }

// ---- detail popovers ----------------------------------------------------------------

DetailsBase::DetailsBase(const QString& title, int headerValueSize, bool secondaryValue, QWidget* parent)
    : QWidget(parent), column_(new QVBoxLayout(this)) {
    setAccessibleName(title);
    ui::setAccessibleRole(this, QAccessible::Grouping);
    // The label is created further down. This works because the function looks it up only when the
    // value is asked for.
    ui::setAccessibleValueText(this, [this] { return headerValue_->text(); });
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(10);
    auto* header = new QHBoxLayout;
    header->addWidget(textLabel(title, ui::scaledFont(this, 13, QFont::DemiBold), std::nullopt, this));
    header->addStretch(1);
    headerValue_ = textLabel(QString(), ui::scaledFont(this, headerValueSize, QFont::DemiBold),
                             secondaryValue ? std::optional<QColor>(secondaryLabel(this)) : std::nullopt, this);
    header->addWidget(headerValue_);
    column_->addLayout(header);
    addDivider();
}

void DetailsBase::addDivider() { column_->addWidget(new Divider(this)); }

// The chips share the row's width equally and show the placeholder until the first refresh(). They
// are also recorded in metrics_, which is where metric() finds them.
QList<MiniMetric*> DetailsBase::addMetricRow(const QStringList& titles) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    QList<MiniMetric*> made;
    for (const QString& t : titles) {
        auto* m = new MiniMetric(t, missing, this);
        row->addWidget(m, 1);
        made << m;
    }
    column_->addLayout(row);
    metrics_ += made;
    return made;
}

// The title is the key, compared in upper case with the text the chip shows. The first match wins,
// so titles must be unique within one popover. An unknown title gives null, which the refresh()
// methods do not check: a title changed in a constructor must be changed in refresh() as well.
MiniMetric* DetailsBase::metric(const QString& title) const {
    for (MiniMetric* m : metrics_)
        if (m->shownTitle() == title.toUpper())
            return m;
    return nullptr;
}

void DetailsBase::addActivityMonitorButton() {
    column_->addSpacing(2);
    column_->addWidget(new ActivityMonitorButton(this));
}

ProcessorPopoverDetails::ProcessorPopoverDetails(OverviewViewModel& vm, QWidget* parent)
    : DetailsBase(QStringLiteral("Processor Details"), 13, true, parent),
      vm_(vm),
      sparkline_(new CPUSparklineMenubar(this)),
      cores_(processorCoreCount()) {
    auto* fade = new QGraphicsOpacityEffect(sparkline_);
    // This multiplies with the curve's own opacity: 0.85 times 0.45 leaves it at about 0.38.
    fade->setOpacity(0.45);
    sparkline_->setGraphicsEffect(fade);
    column_->addWidget(sparkline_);
    addMetricRow({QStringLiteral("User"), QStringLiteral("System"), QStringLiteral("Cores")});
    addActivityMonitorButton();
    connect(&vm_, &OverviewViewModel::changed, this, &ProcessorPopoverDetails::refresh);
    // Called last, because refresh() needs the chips to exist. Without it the popover would open
    // with placeholders and keep them until the next change.
    refresh();
}

void ProcessorPopoverDetails::refresh() {
    const OverviewState& s = vm_.state();
    headerValue_->setText(loadText(s.cpuUsagePercent));
    sparkline_->setValues(s.cpuUsageHistory);
    metric(QStringLiteral("User"))->setValue(loadText(s.cpuUserUsagePercent));
    metric(QStringLiteral("System"))->setValue(loadText(s.cpuSystemUsagePercent));
    // The core count was read once in the constructor; only the load figures come from the state.
    metric(QStringLiteral("Cores"))->setValue(QString::number(cores_));
}

BatteryPopoverDetails::BatteryPopoverDetails(OverviewViewModel& vm, QWidget* parent)
    : DetailsBase(QStringLiteral("Battery Details"), 13, false, parent), vm_(vm) {
    addMetricRow({QStringLiteral("Cycle"), QStringLiteral("Health")});
    connect(&vm_, &OverviewViewModel::changed, this, &BatteryPopoverDetails::refresh);
    refresh();
}

void BatteryPopoverDetails::refresh() {
    const OverviewState& s = vm_.state();
    headerValue_->setText(batteryPercentText(s.batteryPercentage));
    metric(QStringLiteral("Cycle"))->setValue(cycleCountText(s.batteryCycleCount));
    metric(QStringLiteral("Health"))->setValue(healthText(s.batteryHealthCapacity));
}

StoragePopoverDetails::StoragePopoverDetails(OverviewViewModel& vm, QWidget* parent)
    : DetailsBase(QStringLiteral("Storage Breakdown"), 12, true, parent),
      vm_(vm),
      bar_(new StorageBar(this)),
      list_(new QWidget(this)) {
    bar_->setFixedHeight(12);
    column_->addWidget(bar_);
    auto* lay = new QVBoxLayout(list_);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(6);
    column_->addWidget(list_);
    connect(&vm_, &OverviewViewModel::changed, this, &StoragePopoverDetails::refresh);
    refresh();
}

QList<StorageCategory> StoragePopoverDetails::barCategories() const { return bar_->categories(); }

// The bar gets the new categories on each change, while the list below it is rebuilt only when its
// visible text differs.
void StoragePopoverDetails::refresh() {
    const OverviewState& s = vm_.state();
    headerValue_->setText(storageHeaderText(s));
    const QList<StorageCategory> barList = storageBarList(s);
    bar_->setCategories(barList);
    QList<std::pair<QString, QString>> rows;
    for (const StorageCategory& c : storageRowList(s, barList))
        rows.append({c.name, SystemInfo::formatBytes(c.bytes)});
    // The rows are compared as formatted text, so a change of a few bytes that leaves the shown
    // sizes alike does not rebuild the labels. An empty first list also stops here, which is right
    // since nothing has been listed yet.
    if (rows == listed_)
        return;
    listed_ = rows;
    auto* lay = static_cast<QVBoxLayout*>(list_->layout());
    // takeAt() hands over the item, so it must be deleted here. Each row is a nested layout whose
    // labels are children of list_, not of the layout. Deleting the layout alone would leave them
    // on screen, so they go first. For the stretch, and for the row itself, widget() is null and
    // the delete does nothing.
    while (QLayoutItem* item = lay->takeAt(0)) {
        if (QLayout* l = item->layout()) {
            while (QLayoutItem* inner = l->takeAt(0)) {
                delete inner->widget();
                delete inner;
            }
        }
        delete item->widget();
        delete item;
    }
    for (const StorageCategory& c : storageRowList(s, barList)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        // The dot's colour follows the category's own index and not its place in the list, so it
        // stays the same when rows are added or left out.
        row->addWidget(textLabel(QStringLiteral("\u25CF"), font(), storageCategoryColor(c.colorIndex), list_));
        row->addWidget(textLabel(c.name, ui::scaledFont(this, 12), primaryLabel(this), list_));
        row->addStretch(1);
        row->addWidget(textLabel(SystemInfo::formatBytes(c.bytes), ui::scaledFont(this, 12, QFont::DemiBold),
                                 secondaryLabel(this), list_));
        lay->addLayout(row);
    }
}

NetworkPopoverDetails::NetworkPopoverDetails(OverviewViewModel& vm, int samples, QWidget* parent)
    : DetailsBase(QStringLiteral("Network Details"), 12, true, parent),
      vm_(vm),
      bars_(new NetworkHistoryBars(samples, 56, this)) {
    column_->addSpacing(2);
    column_->addWidget(bars_);
    column_->addSpacing(2);
    addMetricRow({QStringLiteral("Upload"), QStringLiteral("Download"), QStringLiteral("Status")});
    addActivityMonitorButton();
    connect(&vm_, &OverviewViewModel::changed, this, &NetworkPopoverDetails::refresh);
    refresh();
}

void NetworkPopoverDetails::refresh() {
    const OverviewState& s = vm_.state();
    headerValue_->setText(networkHeaderSubtitle(s));
    // Both histories go in together, so the bars are repainted at most once for each change.
    bars_->setHistories(s.networkUploadHistory, s.networkDownloadHistory);
    metric(QStringLiteral("Upload"))->setValue(formatThroughput(s.networkUploadMbps));
    metric(QStringLiteral("Download"))->setValue(formatThroughput(s.networkDownloadMbps));
    metric(QStringLiteral("Status"))->setValue(networkStatus(s));
}

MemoryPopoverDetails::MemoryPopoverDetails(SystemPollingController& polling, QWidget* parent)
    : DetailsBase(QStringLiteral("Memory Details"), 13, true, parent), polling_(polling) {
    addMetricRow({QStringLiteral("Pressure")});
    addMetricRow({QStringLiteral("Used"), QStringLiteral("Cached"), QStringLiteral("Swap")});
    auto* breakdown = new QVBoxLayout;
    breakdown->setSpacing(8);
    breakdown->addWidget(textLabel(QStringLiteral("Used Breakdown"), ui::scaledFont(this, 12, QFont::DemiBold),
                                   std::nullopt, this));
    auto* chips = new QHBoxLayout;
    chips->setSpacing(10);
    // Linux keeps no figure of wired memory: no chip for it.
    for (const char* t : {"App", "Compressed"}) {
        // Made by hand and not with addMetricRow(), which would add the row to the main column and
        // not under this heading. The chip must still be entered in metrics_, or refresh() would
        // get null for it.
        auto* m = new MiniMetric(QString::fromLatin1(t), missing, this);
        chips->addWidget(m, 1);
        metrics_ << m;
    }
    breakdown->addLayout(chips);
    column_->addLayout(breakdown);
    addActivityMonitorButton();
    connect(&polling_, &SystemPollingController::memoryChanged, this, &MemoryPopoverDetails::refresh);
    refresh();
}

void MemoryPopoverDetails::refresh() {
    // All the texts come from one reading, so the total, the used part and its breakdown belong to
    // the same moment.
    const MemoryFigures f = memoryFigures(polling_.memory());
    headerValue_->setText(f.total);
    metric(QStringLiteral("Pressure"))->setValue(f.pressure);
    metric(QStringLiteral("Used"))->setValue(f.used);
    metric(QStringLiteral("Cached"))->setValue(f.cached);
    metric(QStringLiteral("Swap"))->setValue(f.swap);
    metric(QStringLiteral("App"))->setValue(f.app);
    metric(QStringLiteral("Compressed"))->setValue(f.compressed);
}

void MemoryPopoverDetails::showEvent(QShowEvent* event) {
    DetailsBase::showEvent(event);
    // Looking at memory asks for every figure from now on; the open panel
    // samples at the background pace while it is shown.
    if (!(polling_.options() & PollingControl::memory))
        polling_.setOptions(polling_.options() | PollingControl::memory);
    polling_.setMemoryModeOnMain(PollingControl::MemoryMode::full);
    polling_.setActivityOnMain(PollingControl::Activity::background);
}

}  // namespace popover
