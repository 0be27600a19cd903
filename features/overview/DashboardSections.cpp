/*
 * Turns the readings of an OverviewState into three clickable dashboard cards: battery, network
 * and processor. A card's refresh() reads the view model's state, formats it through the helpers
 * in the dashboard namespace and hands the texts to setHeadline() and the tiles, which skip work
 * when nothing changed. Tiles are addressed by position, so addTiles() has to run before the first
 * refresh(). The CPU line is rendered into a picture, on a pool thread for new samples and on the
 * GUI thread for a new size or palette; a generation number and a key decide which picture counts.
 */
#include "features/overview/DashboardSections.h"
#include "ui/Accessibility.h"
#include "ui/FocusRing.h"
#include "ui/KitTheme.h"

#include "platform/MainThread.h"
#include "platform/Roots.h"
#include "platform/Workspace.h"
#include "system/SystemInfo.h"
#include "ui/SettingsLinks.h"
#include "ui/Symbols.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>
#include <QStackedLayout>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace dashboard {

// The order of the tests decides: a label such as "Wi-Fi (en0)" gets the wifi symbol before
// anything looks for Ethernet, and one that contains "offline" is struck through whatever the
// link. What matches nothing, an empty label included, gets the globe.
QString networkInterfaceSymbol(const QString& label) {
    // Symbols of the bundled set, one for each kind of link.
    if (label == dash)
        return QStringLiteral("wifi.slash");
    const QString lower = label.toLower();
    if (lower.contains(QLatin1String("offline")))
        return QStringLiteral("wifi.slash");
    if (lower.contains(QLatin1String("wi-fi")) || lower.contains(QLatin1String("wifi")))
        return QStringLiteral("wifi");
    // The "en" prefix is tested on the label as given, so "en0" and "enp3s0" match but "EN0" does
    // not; the words above are matched in any case.
    if (lower.contains(QLatin1String("ethernet")) || label.startsWith(QLatin1String("en")))
        return QStringLiteral("ethernet");
    return QStringLiteral("globe");
}

// One megabit per second is 1000 / 8 = 125 KB/s; from there the units step by 1024. So 8 gives
// "1000 KB/s", and 10 gives 1250 KB/s, shown as "1.2 MB/s". A missing rate gives the dash, while a
// measured zero gives "0 KB/s".
QString formatNetworkRate(std::optional<double> mbps) {
    if (!mbps)
        return dash;
    double x = *mbps * 125;
    if (x < 1024)
        return QString::asprintf("%.0f KB/s", x);
    x /= 1024;
    if (x < 1024)
        return QString::asprintf("%.1f MB/s", x);
    return QString::asprintf("%.2f GB/s", x / 1024);
}

// Traffic in one direction is enough. Zero and missing rates are treated alike: both give the
// dash, since no traffic does not prove that the link is down.
QString networkStatusText(std::optional<double> upload, std::optional<double> download) {
    if ((upload && *upload > 0) || (download && *download > 0))
        return QStringLiteral("Online");
    return dash;
}

// Rounds up to the next quarter for which there is a symbol: 1 gives 25, 30 gives 50, 75 gives
// 100. Zero, a missing value and anything outside 0 to 100 keep the initial "0". The bands meet
// without gaps because the percentage is an integer.
QString batteryLevelSymbol(std::optional<std::int64_t> p) {
    QString level = QStringLiteral("0");
    if (p && *p >= 75 && *p <= 100)
        level = QStringLiteral("100");
    else if (p && *p >= 50 && *p <= 74)
        level = QStringLiteral("75");
    else if (p && *p >= 25 && *p <= 49)
        level = QStringLiteral("50");
    else if (p && *p >= 1 && *p <= 24)
        level = QStringLiteral("25");
    return QStringLiteral("battery.") + level;
}

// Charging is tested before mains power, so the plug appears only when the battery is on mains
// without charging. The charge level shows in the symbol only when neither holds.
QString batterySymbol(const OverviewState& s) {
    if (s.batteryIsCharging)
        return QStringLiteral("battery.100percent.bolt");
    if (s.batteryOnACPower)
        return QStringLiteral("powerplug");
    return batteryLevelSymbol(s.batteryPercentage);
}

// An estimate wins even while charging; the words for charging and mains power only fill in when
// there is none, in the same order as in batterySymbol().
QString timeRemainingText(const OverviewState& s) {
    if (s.batteryTimeRemaining)
        return *s.batteryTimeRemaining;
    if (s.batteryIsCharging)
        return QStringLiteral("Charging");
    if (s.batteryOnACPower)
        return QStringLiteral("AC Power");
    return dash;
}

// Rounds to whole percent, so 12.6 reads "13%". A measured zero reads "0%" and stays distinct from
// a missing value.
QString percentOrDash(std::optional<double> value) {
    return value ? QString::asprintf("%.0f%%", *value) : dash;
}

namespace {
// Empty when the application is not there. The three functions below all branch on that, so the
// reason, the title and the click agree on which monitor is meant. The file system is asked on
// each call; nothing is cached.
QString sampleActivityMonitor() {
    const QString app = platform::Roots::system(QStringLiteral("/System/Applications/Utilities/Activity Monitor.app"));
    return QFileInfo::exists(app) ? app : QString();
}
}  // namespace

// An empty result means that a monitor can be opened, which is how SectionCard::setUnavailable()
// reads it. The desktop's own monitor is considered only when the application is missing.
QString missingActivityMonitorReason() {
    if (!sampleActivityMonitor().isEmpty())
        return QString();
    return ui::missingSettingsPanelReason(platform::SettingsPanel::systemMonitor);
}

QString activityMonitorTitle() {
    return sampleActivityMonitor().isEmpty() ? QStringLiteral("Open System Monitor")
                                             : QStringLiteral("Open Activity Monitor");
}

void openActivityMonitor(QWidget* control) {
    if (const QString app = sampleActivityMonitor(); !app.isEmpty()) {
        platform::Workspace::shared().openURL(QUrl::fromLocalFile(app));
        return;
    }
    // The desktop's own system monitor stands in where that application is missing.
    ui::openSettingsPanel(control, platform::SettingsPanel::systemMonitor);
}

}  // namespace dashboard

// ---- tile --------------------------------------------------------------------

OverviewMetricTile::OverviewMetricTile(const QString& title, const QString& value, QWidget* parent)
    : QWidget(parent), title_(title), value_(value) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Called with every refresh, so an unchanged text must not schedule a repaint. The extra pixel
// around the rectangle catches glyph edges that spill over it.
void OverviewMetricTile::setValue(const QString& value) {
    if (value_ == value)
        return;
    value_ = value;
    // Only the figure is painted again: a repaint of the whole rounded tile
    // with every reading costs far more than the few pixels that changed.
    update(valueRect().toAlignedRect().adjusted(-1, -1, 1, 1));
}

// Shared by setValue() and paintEvent(): the area marked for repaint has to be the one the figure
// is drawn in, or remains of the old figure would stay on screen.
QRectF OverviewMetricTile::valueRect() const {
    const QRectF inner = QRectF(rect()).adjusted(6, 8, -6, -8);
    return QRectF(inner.left(), inner.top(), inner.width(), 17);
}

// Top margin, value line, gap, title line and bottom margin: 52 pixels in all. The fixed vertical
// size policy holds the tile to this height, so the numbers must change together with those in
// valueRect() and paintEvent().
QSize OverviewMetricTile::sizeHint() const { return {80, 8 + 17 + 6 + 13 + 8}; }

void OverviewMetricTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor fill = palette().color(QPalette::PlaceholderText);
    fill.setAlphaF(0.1f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
    QFont valueFont = font();
    valueFont.setPixelSize(13);
    valueFont.setWeight(QFont::DemiBold);
    QFont titleFont = font();
    titleFont.setPixelSize(10);
    const QRectF inner = QRectF(rect()).adjusted(6, 8, -6, -8);
    p.setFont(valueFont);
    p.setPen(palette().color(QPalette::WindowText));
    const QRectF valueRect = this->valueRect();
    // Elided with the metrics of the font it is drawn in; those of the widget's own font would cut
    // at the wrong width.
    p.drawText(valueRect, Qt::AlignCenter, QFontMetrics(valueFont).elidedText(value_, Qt::ElideRight, int(inner.width())));
    p.setFont(titleFont);
    p.setPen(palette().color(QPalette::PlaceholderText));
    // In a tile 52 high the value takes 8 to 25 and the title 31 to 44, which leaves the bottom
    // margin of 8.
    const QRectF titleRect(inner.left(), valueRect.bottom() + 6, inner.width(), 13);
    p.drawText(titleRect, Qt::AlignCenter,
               QFontMetrics(titleFont).elidedText(shownTitle(), Qt::ElideRight, int(inner.width())));
}

// ---- sparkline ---------------------------------------------------------------

CPUSparkline::CPUSparkline(QWidget* parent) : QWidget(parent) {
    setFixedHeight(28);
    // The graph is decoration on a button: the mouse goes through it to what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void CPUSparkline::setValues(const QList<double>& values) {
    if (values == values_)
        return;
    values_ = values;
    // Before the first paint there is no scale or key to render for, so paintEvent() makes the
    // first picture itself from values_.
    if (picture_.isNull()) {
        update();
        return;
    }
    // A new sample redraws the line off the GUI thread, on a thread of Qt's
    // own pool: there Qt fills inline, where on the GUI thread it would split
    // every large fill of the line across all the pool's threads and wake
    // each of them. The old picture shows until the new one arrives.
    const quint64 generation = ++generation_;
    QPointer<CPUSparkline> self(this);
    // The job works on copies of the values, size, scale and palette, so later changes to the
    // widget cannot alter a picture half drawn.
    QThreadPool::globalInstance()->start(
        [self, generation, values, size = size(), scale = pictureScale_, palette = palette(), key = pictureKey_] {
            // A QImage, unlike a QPixmap, may be painted on outside the GUI thread.
            QImage picture = render(values, size, scale, palette);
            if (QObject* context = self.data())
                platform::MainThread::post(context, [self, generation, key, picture = std::move(picture)] {
                    // Jobs may finish out of order: if samples 5 and 6 are both under way, 5 is
                    // dropped even when it arrives last. The key drops a picture made for a size,
                    // scale or palette that a paint has since replaced.
                    if (!self || generation != self->generation_ || key != self->pictureKey_)
                        return;
                    self->picture_ = picture;
                    self->update();
                });
        });
}

// Keeps the newest 60 samples, oldest at the left edge, and scales them to their own peak. With a
// height of 28, samples of 10 and 40 land at y = 21 and y = 0. No samples give an empty path, and
// a single one only a starting point, which draws nothing.
QPainterPath CPUSparkline::path(const QList<double>& values, QSizeF size) {
    QPainterPath out;
    const QList<double> samples = values.size() > 60 ? values.mid(values.size() - 60) : values;
    if (samples.isEmpty())
        return out;
    double peak = 0;
    for (double v : samples)
        peak = std::max(peak, v);
    // Avoids a division by zero when all samples are 0, and keeps loads below 1 near the bottom
    // instead of stretching them to full height.
    if (peak < 1)
        peak = 1;
    const double w = size.width(), h = size.height();
    out.moveTo(0, h * (1 - samples[0] / peak));
    // The step is fixed at a 59th of the width, so 60 samples span it exactly. A shorter history
    // stops part of the way: 30 samples end at 29/59, just under half.
    for (qsizetype i = 1; i < samples.size(); ++i)
        out.lineTo(double(i) * w / 59.0, h * (1 - samples[i] / peak));
    return out;
}

void CPUSparkline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The line is drawn once per set of values into a picture at the pixels
    // it lands on; a repaint beneath a changing figure only copies it.
    const qreal scale = std::max(std::abs(p.deviceTransform().m11()), 0.1) * devicePixelRatioF();
    // Names what shapes the picture besides the values: size, scale and palette. Changed values do
    // not alter the key; setValues() deals with them.
    const QString key = QStringLiteral("%1x%2@%3|%4").arg(width()).arg(height()).arg(scale).arg(palette().cacheKey());
    if (key != pictureKey_ || picture_.isNull()) {
        pictureKey_ = key;
        pictureScale_ = scale;
        ++generation_;  // a picture drawn for another size or look is dropped
        // Rendered here and now, since the old picture would show at the wrong size or in the
        // wrong colours. It uses the latest values_, so nothing is lost when a job still under way
        // is dropped.
        picture_ = render(values_, size(), scale, palette());
    }
    p.drawImage(QPointF(0, 0), picture_);
}

QImage CPUSparkline::render(const QList<double>& values, QSize size, qreal scale, const QPalette& palette) {
    // The image is sized in device pixels, and the ratio set next lets the drawing stay in widget
    // units: 200 units at scale 2 make 400 pixels.
    QImage image((QSizeF(size) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    // A new QImage holds uninitialised memory, so it has to be cleared before anything is blended
    // onto it.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF rect(QPointF(0, 0), QSizeF(size));
    // The graph is a backdrop to the tiles in front of it.
    p.setOpacity(0.35);
    QPainterPath clip;
    clip.addRoundedRect(rect, 6, 6);
    p.setClipPath(clip);
    QColor accent = palette.color(QPalette::Highlight);
    // Multiplied by the painter's opacity of 0.35, this leaves the line at 0.28.
    accent.setAlphaF(0.8f);
    QPen pen(accent, 1.3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path(values, size));
    // The clip follows the same rounded edge as the outline and would cut into it.
    p.setClipping(false);
    QColor outline = palette.color(QPalette::PlaceholderText);
    outline.setAlphaF(0.1f);
    p.setPen(QPen(outline, 0.5));
    // Inset by half the pen's width of 0.5, so the stroke lies wholly inside the image.
    p.drawRoundedRect(rect.adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
    return image;
}

// ---- section card ------------------------------------------------------------

SectionCard::SectionCard(const QString& title, OverviewViewModel& vm, QWidget* parent)
    : QAbstractButton(parent), vm_(vm), hoverTransition_(new ui::Transition(this)) {
    setFixedHeight(120);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    // Focus comes by keyboard only; a click on the card does not take it.
    setFocusPolicy(Qt::TabFocus);
    // Heard by its title, as it reads.
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    auto* titleLabel = new QLabel(title, this);
    QFont headlineFont = font();
    headlineFont.setPixelSize(13);
    headlineFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(headlineFont);
    heading->addWidget(titleLabel);
    heading->addStretch(1);
    headline_ = new QLabel(this);
    // The headline can be a network's name. Left to guess the format, a label could read one with
    // angle brackets as markup.
    headline_->setTextFormat(Qt::PlainText);
    QFont sub = font();
    sub.setPixelSize(11);
    headline_->setFont(sub);
    headline_->setForegroundRole(QPalette::PlaceholderText);
    symbolLabel_ = new QLabel(this);
    symbolLabel_->setFixedSize(16, 16);
    heading->addWidget(headline_);
    heading->addWidget(symbolLabel_);
    column->addLayout(heading);
    tileRow_ = new QHBoxLayout;
    column->addLayout(tileRow_);
    column->addStretch(1);
    // Mouse events pass through the labels to the card, so that hovering and clicking work over
    // the whole surface.
    for (QLabel* l : {titleLabel, headline_, symbolLabel_})
        l->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QString SectionCard::headlineText() const { return headline_->text(); }

void SectionCard::setCompact(bool compact) {
    compact_ = compact;
    // Relies on the constructor having installed a QVBoxLayout; the cast is unchecked.
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->setContentsMargins(compact ? QMargins() : QMargins(16, 16, 16, 16));
    column->setSpacing(compact ? 6 : 10);
    if (compact) {
        // setFixedHeight() pins both the minimum and the maximum, so both have to be released
        // before the card can take its height from its content.
        setMinimumHeight(0);
        setMaximumHeight(QWIDGETSIZE_MAX);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    } else {
        setFixedHeight(120);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    update();
}

// A null text hides the headline, while an empty one that is not null leaves it visible. The two
// compare equal in Qt, hence the separate isNull() test.
void SectionCard::setHeadline(const QString& text, const QString& symbol, bool accentSymbol) {
    if (headline_->text() != text || headline_->text().isNull() != text.isNull())
        headline_->setText(text);
    headline_->setVisible(!text.isNull());
    symbol_ = symbol;
    symbolLabel_->setVisible(!symbol.isEmpty());
    // symbolKey_ and the pixmap are kept while hidden, so the same symbol in the same colour comes
    // back without being drawn again.
    if (symbol.isEmpty())
        return;
    const QColor color = accentSymbol ? palette().color(QPalette::Highlight)
                                      : palette().color(QPalette::PlaceholderText);
    // The symbol is drawn again only when it or its colour changes, not with
    // every reading.
    const QString key = symbol + QLatin1Char('|') + color.name(QColor::HexArgb);
    if (key == symbolKey_)
        return;
    symbolKey_ = key;
    symbolLabel_->setPixmap(ui::Symbols::pixmap(symbol, color, 14, qGuiApp->devicePixelRatio()));
}

// The order of the titles fixes the index by which refresh() reaches each tile. Tiles show the
// dash until then, and the equal stretch gives them equal shares of the row.
void SectionCard::addTiles(const QStringList& titles, int spacing) {
    tileRow_->setSpacing(spacing);
    for (const QString& title : titles) {
        auto* tile = new OverviewMetricTile(title, dashboard::dash, this);
        tile->setAttribute(Qt::WA_TransparentForMouseEvents);
        tiles_.append(tile);
        tileRow_->addWidget(tile, 1);
    }
}

// Blends from the amount at the last change towards 1 when hovered or 0 when not, so the value
// depends on hoverFrom_, hovered_ and the transition together.
qreal SectionCard::hoverAmount() const { return ui::lerp(hoverFrom_, hovered_ ? 1.0 : 0.0, hoverTransition_->progress()); }

qreal SectionCard::currentScale() const { return ui::lerp(1.0, kHoverScale, hoverAmount()); }

void SectionCard::setHovered(bool hovered) {
    // A card that leads nowhere on this desktop does not invite a click.
    hovered = hovered && isEnabled() && !unavailable_;
    if (hovered == hovered_)
        return;
    // Must be read before hovered_ changes, because hoverAmount() depends on it. A pointer that
    // leaves at 0.5 then eases from 0.5 down to 0 instead of jumping first.
    hoverFrom_ = hoverAmount();
    hovered_ = hovered;
    hoverTransition_->start(150, QEasingCurve::OutQuad);
}

// An empty reason makes the card a button again; any other becomes its tooltip. The widget is not
// disabled, so its readings keep their normal colours.
void SectionCard::setUnavailable(const QString& reason) {
    unavailable_ = !reason.isEmpty();
    setToolTip(reason);
    setCursor(unavailable_ ? Qt::ArrowCursor : Qt::PointingHandCursor);
    // Nothing for the keyboard to press either, nor for a screen reader: a
    // group of readings, not a button.
    setFocusPolicy(unavailable_ ? Qt::NoFocus : Qt::TabFocus);
    ui::setAccessibleRole(this, unavailable_ ? QAccessible::Grouping : QAccessible::Button);
    // The pointer may already be over the card, and no further enter or leave event would take the
    // highlight away at this moment.
    if (unavailable_)
        setHovered(false);
}

// QAbstractButton asks this before it accepts a press, so on an unavailable card no mouse click
// begins and clicked is not emitted.
bool SectionCard::hitButton(const QPoint& pos) const { return !unavailable_ && QAbstractButton::hitButton(pos); }

void SectionCard::paintEvent(QPaintEvent*) {
    // A compact card has no surface of its own; only the focus ring is left to draw.
    if (compact_) {
        if (ui::showsFocusRing(this)) {
            QPainter p(this);
            ui::paintFocusRing(&p, QRectF(rect()), 16, ui::KitTheme::of(this));
        }
        return;
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal t = hoverAmount();
    QColor fill = palette().color(QPalette::PlaceholderText);
    // The fill darkens along with the growth: halfway through the hover its alpha is 0.14.
    fill.setAlphaF(float(ui::lerp(0.12, 0.16, t)));
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    // The surface grows around its centre under the pointer; at its largest
    // it fills the widget, so at rest it sits a little inside.
    const QRectF full(rect());
    // Runs from 1 / kHoverScale at rest to 1 at full hover. The corner radius shrinks by the same
    // factor, so the shape keeps its proportions.
    const qreal k = currentScale() / kHoverScale;
    QRectF surface(0, 0, full.width() * k, full.height() * k);
    surface.moveCenter(full.center());
    p.drawRoundedRect(surface, 16 * k, 16 * k);
    if (ui::showsFocusRing(this))
        ui::paintFocusRing(&p, full, 16, ui::KitTheme::of(this));
}

void SectionCard::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QAbstractButton::enterEvent(event);
}

void SectionCard::leaveEvent(QEvent* event) {
    setHovered(false);
    QAbstractButton::leaveEvent(event);
}

void SectionCard::hideEvent(QHideEvent* event) {
    // Hidden (another section shown), it is at rest at once: nothing eases
    // where no one sees it, and no leave may follow.
    hovered_ = false;
    hoverFrom_ = 0;
    // Both ends of the blend are now 0, so hoverAmount() is 0 at any progress. setHovered(false)
    // would have eased there instead.
    hoverTransition_->start(0, QEasingCurve::Linear);
    QAbstractButton::hideEvent(event);
}

// ---- the three sections ------------------------------------------------------

BatterySectionView::BatterySectionView(OverviewViewModel& vm, QWidget* parent)
    : SectionCard(QStringLiteral("Battery"), vm, parent) {
    addTiles({QStringLiteral("Cycle Count"), QStringLiteral("Health"), QStringLiteral("Time Remaining")}, 8);
    setUnavailable(ui::missingSettingsPanelReason(platform::SettingsPanel::battery));
    connect(this, &QAbstractButton::clicked, this,
            [this] { ui::openSettingsPanel(this, platform::SettingsPanel::battery); });
    // Called here and not in SectionCard's constructor, because the tiles it fills exist only
    // after addTiles().
    refresh();
}

void BatterySectionView::refresh() {
    const OverviewState& s = vm_.state();
    if (s.hasInternalBattery) {
        const QString percent = s.batteryPercentage ? QString::number(*s.batteryPercentage) + QLatin1Char('%')
                                                    : dashboard::dash;
        setHeadline(percent, dashboard::batterySymbol(s), s.batteryIsCharging || s.batteryOnACPower);
    } else {
        // Without an internal battery the null text and empty symbol hide both labels. The tiles
        // are still filled below, with the dash for whatever is missing.
        setHeadline(QString(), QString(), false);
    }
    tile(0)->setValue(s.batteryCycleCount ? QString::number(*s.batteryCycleCount) : dashboard::dash);
    tile(1)->setValue(s.batteryHealthCapacity ? QString::number(*s.batteryHealthCapacity) + QLatin1Char('%')
                                              : dashboard::dash);
    tile(2)->setValue(dashboard::timeRemainingText(s));
}

NetworkSectionView::NetworkSectionView(OverviewViewModel& vm, QWidget* parent)
    : SectionCard(QStringLiteral("Network"), vm, parent) {
    addTiles({QStringLiteral("Upload"), QStringLiteral("Download"), QStringLiteral("Status")}, 6);
    tileRow()->setContentsMargins(0, 2, 0, 2);
    setUnavailable(dashboard::missingActivityMonitorReason());
    connect(this, &QAbstractButton::clicked, this, [this] { dashboard::openActivityMonitor(this); });
    refresh();
}

void NetworkSectionView::refresh() {
    const OverviewState& s = vm_.state();
    // The text prefers the network's name, but the symbol comes from the interface alone: a
    // wireless network named "Ethernet" keeps its wifi symbol.
    setHeadline(s.networkSSID.value_or(s.networkInterface), dashboard::networkInterfaceSymbol(s.networkInterface),
                false);
    tile(0)->setValue(dashboard::formatNetworkRate(s.networkUploadMbps));
    tile(1)->setValue(dashboard::formatNetworkRate(s.networkDownloadMbps));
    tile(2)->setValue(dashboard::networkStatusText(s.networkUploadMbps, s.networkDownloadMbps));
}

ProcessorSectionView::ProcessorSectionView(OverviewViewModel& vm, QWidget* parent)
    : SectionCard(QStringLiteral("Processor"), vm, parent) {
    // The graph lies behind the tiles, centred on them.
    auto* layer = new QWidget(this);
    layer->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* stack = new QStackedLayout(layer);
    // By default a stacked layout shows only its current widget; the graph and the tiles have to
    // be visible together.
    stack->setStackingMode(QStackedLayout::StackAll);
    auto* graphHolder = new QWidget(layer);
    auto* graphRow = new QVBoxLayout(graphHolder);
    graphRow->setContentsMargins(2, 0, 2, 0);
    sparkline_ = new CPUSparkline(graphHolder);
    graphRow->addWidget(sparkline_, 0, Qt::AlignVCenter);
    auto* tilesHolder = new QWidget(layer);
    auto* row = new QHBoxLayout(tilesHolder);
    row->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(tilesHolder);
    stack->addWidget(graphHolder);
    tileRow()->addWidget(layer);
    // The tiles are made in the card's row first, then moved onto the layer.
    addTiles({QStringLiteral("User"), QStringLiteral("System"), QStringLiteral("Cores")}, 8);
    for (int i = 0; i < 3; ++i) {
        // removeWidget() takes the tile out of the layout but leaves its parent alone, so that is
        // changed separately. tiles_ still holds the tile, and its index stays valid.
        tileRow()->removeWidget(tile(i));
        tile(i)->setParent(tilesHolder);
        row->addWidget(tile(i), 1);
    }
    // The spacing passed to addTiles() went to the card's row, which now holds only the layer, so
    // the tiles' new row needs its own.
    row->setSpacing(8);
    graphHolder->raise();
    // Raised last, so the figures end up in front of the line.
    tilesHolder->raise();
    setUnavailable(dashboard::missingActivityMonitorReason());
    connect(this, &QAbstractButton::clicked, this, [this] { dashboard::openActivityMonitor(this); });
    refresh();
}

void ProcessorSectionView::refresh() {
    const OverviewState& s = vm_.state();
    // The empty symbol hides the symbol label; this card shows the load as text only.
    setHeadline(dashboard::percentOrDash(s.cpuUsagePercent), QString(), false);
    tile(0)->setValue(dashboard::percentOrDash(s.cpuUserUsagePercent));
    tile(1)->setValue(dashboard::percentOrDash(s.cpuSystemUsagePercent));
    tile(2)->setValue(QString::number(SystemInfo::coreCount()));
    sparkline_->setValues(s.cpuUsageHistory);
}
