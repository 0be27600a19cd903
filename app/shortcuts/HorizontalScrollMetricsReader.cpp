/*
 * Turns a scroll area's offset and widths into a report of where its strip stands, and passes it
 * to a callback. Scroll bar signals and resize events lead to emitMetrics, which reads the three
 * numbers and runs them through Measure. Measure keeps its bias between calls, so a result depends
 * on earlier measurements too.
 */
#include "app/shortcuts/HorizontalScrollMetricsReader.h"

#include "platform/MainThread.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QLoggingCategory>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

// The measurement line of every report; off unless
// QT_LOGGING_RULES="tw.barscroll.debug=true".
Q_LOGGING_CATEGORY(barScrollLog, "tw.barscroll", QtWarningMsg)

HorizontalScrollMetricsReader::Result HorizontalScrollMetricsReader::Measure::measure(double raw, double vp,
                                                                                     double content) {
    // With an edge zone of 18, no bias, vp 300 and content 400: over is 100, slack 19 and eff 81.
    // At raw 0 only canRight is set; at raw 90 only canLeft is, and offsetX is held at 81.
    Result r;
    r.viewportW = vp;
    r.contentW = content;
    const double over = std::max(content - vp, 0.0);
    // This uses the bias left by the previous call; a bias changed below counts here from the next
    // call on.
    const double relMax = std::max(over - leftBias, 0.0);
    const double slack = edgeZoneW + 1;
    const double eff = std::max(relMax - slack, 0.0);
    double rel = raw;
    if (eff > 0.5) {
        if (!didInitLeftBias) {
            leftBias = raw;
            didInitLeftBias = true;
        } else if (raw < 40) {
            // Near the start the bias can rise but not fall: with bias 0, a raw of 10 makes it 10,
            // so rel is 0 and canLeft stays false.
            leftBias = std::max(leftBias, raw);
        }
        rel = raw - leftBias;
        r.canLeft = rel > 0.5;
        r.canRight = eff - 0.5 > rel;
        r.isOverflowing = true;
        r.offsetX = rel > eff ? eff : std::max(rel, 0.0);
    } else {
        // Without an overflow the bias is forgotten, so the next overflow takes its own first
        // offset as the start.
        leftBias = 0;
        didInitLeftBias = false;
        r.offsetX = raw <= eff ? std::max(raw, 0.0) : eff;
    }
    qCDebug(barScrollLog, "[BarScroll] raw=%.2f bias=%.2f rel=%.2f relMax=%.2f eff=%.2f vp=%.2f content=%.2f slack=%.2f "
                          "canL=%s canR=%s",
            raw, r.isOverflowing ? leftBias : 0.0, rel, relMax, eff, vp, content, slack, r.canLeft ? "true" : "false",
            r.canRight ? "true" : "false");
    return r;
}

HorizontalScrollMetricsReader::HorizontalScrollMetricsReader(double edgeZoneW,
                                                             std::function<void(const Result&)> onChange,
                                                             QObject* parent)
    : QObject(parent), onChange_(std::move(onChange)) {
    measure_.edgeZoneW = edgeZoneW;
}

HorizontalScrollMetricsReader::~HorizontalScrollMetricsReader() { detachFromScrollView(); }

void HorizontalScrollMetricsReader::attachToScrollView(QAbstractScrollArea* scroll) {
    detachFromScrollView();
    if (!scroll)
        return;
    scroll_ = scroll;
    QScrollBar* bar = scroll->horizontalScrollBar();
    connections_ << connect(bar, &QScrollBar::valueChanged, this, &HorizontalScrollMetricsReader::emitMetrics);
    connections_ << connect(bar, &QScrollBar::rangeChanged, this, &HorizontalScrollMetricsReader::emitMetrics);
    scroll->viewport()->installEventFilter(this);
    // The content widget is watched as well, since its width can change while the viewport's does
    // not.
    if (auto* area = qobject_cast<QScrollArea*>(scroll); area && area->widget())
        area->widget()->installEventFilter(this);
    emitMetrics();
    platform::MainThread::after(0.02, this, [this] { emitMetrics(); });
}

void HorizontalScrollMetricsReader::detachFromScrollView() {
    for (const auto& c : connections_)
        disconnect(c);
    connections_.clear();
    // The pointer is null when the scroll area was destroyed first; then there is no filter left
    // to remove.
    if (scroll_) {
        scroll_->viewport()->removeEventFilter(this);
        if (auto* area = qobject_cast<QScrollArea*>(scroll_.data()); area && area->widget())
            area->widget()->removeEventFilter(this);
    }
    scroll_ = nullptr;
}

bool HorizontalScrollMetricsReader::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Resize)
        emitMetrics();
    // The events are only observed, so the watched widgets still handle them.
    return false;
}

void HorizontalScrollMetricsReader::emitMetrics() {
    // Other kinds of scroll area can be attached but give no reports, as only a QScrollArea has a
    // content widget to measure.
    auto* area = qobject_cast<QScrollArea*>(scroll_.data());
    if (!area || !area->widget())
        return;
    const Result r = measure_.measure(area->horizontalScrollBar()->value(), area->viewport()->width(),
                                      area->widget()->width());
    if (onChange_)
        onChange_(r);
}
