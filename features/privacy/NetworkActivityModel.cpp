/*
 * Gives the network enums their texts, reads those texts back and paints a small chart of two
 * series. The lookups share one template that searches an enum's list by text. A paint thins the
 * samples, takes one scale from what is left and turns both series into points with it, so the
 * heights of the two lines can be compared.
 */
#include "features/privacy/NetworkActivityModel.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

// rawValue resolves to the overload for E, so an enum needs both that overload and a complete
// list. The first match wins, which means the texts within one enum must differ.
template <class E>
std::optional<E> fromRaw(const QList<E>& all, const QString& raw) {
    for (E e : all)
        if (rawValue(e) == raw)
            return e;
    return std::nullopt;
}

}  // namespace

QString rawValue(NetAct_ProtoKind kind) {
    switch (kind) {
    case NetAct_ProtoKind::tcp: return QStringLiteral("TCP");
    case NetAct_ProtoKind::udp: return QStringLiteral("UDP");
    case NetAct_ProtoKind::other: return QStringLiteral("Other");
    }
    return {};
}

QString rawValue(NetAct_ConnState state) {
    switch (state) {
    case NetAct_ConnState::established: return QStringLiteral("ESTABLISHED");
    case NetAct_ConnState::listening: return QStringLiteral("LISTEN");
    case NetAct_ConnState::closed: return QStringLiteral("CLOSED");
    case NetAct_ConnState::synSent: return QStringLiteral("SYN_SENT");
    case NetAct_ConnState::synRecv: return QStringLiteral("SYN_RECV");
    case NetAct_ConnState::finWait1: return QStringLiteral("FIN_WAIT_1");
    case NetAct_ConnState::finWait2: return QStringLiteral("FIN_WAIT_2");
    case NetAct_ConnState::timeWait: return QStringLiteral("TIME_WAIT");
    case NetAct_ConnState::closeWait: return QStringLiteral("CLOSE_WAIT");
    case NetAct_ConnState::lastAck: return QStringLiteral("LAST_ACK");
    case NetAct_ConnState::unknown: return QStringLiteral("UNKNOWN");
    }
    return {};
}

QString rawValue(NetAct_RiskLevel level) {
    switch (level) {
    case NetAct_RiskLevel::low: return QStringLiteral("Low");
    case NetAct_RiskLevel::medium: return QStringLiteral("Medium");
    case NetAct_RiskLevel::high: return QStringLiteral("High");
    }
    return {};
}

const QList<NetAct_ProtoKind>& allProtoKinds() {
    static const QList<NetAct_ProtoKind> all{NetAct_ProtoKind::tcp, NetAct_ProtoKind::udp, NetAct_ProtoKind::other};
    return all;
}

const QList<NetAct_ConnState>& allConnStates() {
    using S = NetAct_ConnState;
    // A state left out here would still have a text, but connStateFromRaw would return nullopt for
    // it.
    static const QList<S> all{S::established, S::listening, S::closed,    S::synSent,   S::synRecv, S::finWait1,
                              S::finWait2,    S::timeWait,  S::closeWait, S::lastAck,   S::unknown};
    return all;
}

const QList<NetAct_RiskLevel>& allRiskLevels() {
    static const QList<NetAct_RiskLevel> all{NetAct_RiskLevel::low, NetAct_RiskLevel::medium, NetAct_RiskLevel::high};
    return all;
}

std::optional<NetAct_ProtoKind> protoKindFromRaw(const QString& raw) { return fromRaw(allProtoKinds(), raw); }
std::optional<NetAct_ConnState> connStateFromRaw(const QString& raw) { return fromRaw(allConnStates(), raw); }
std::optional<NetAct_RiskLevel> riskLevelFromRaw(const QString& raw) { return fromRaw(allRiskLevels(), raw); }

// The protocol and risk titles equal the raw values but are written out separately, so a change to
// one does not reach the other.
QString AppNetworkMonitorVM::id(LeftNode node) {
    switch (node) {
    case LeftNode::allApps: return QStringLiteral("All Apps");
    case LeftNode::activeNow: return QStringLiteral("Active Now");
    case LeftNode::background: return QStringLiteral("Background");
    case LeftNode::protoTCP: return QStringLiteral("TCP");
    case LeftNode::protoUDP: return QStringLiteral("UDP");
    case LeftNode::riskLow: return QStringLiteral("Low");
    case LeftNode::riskMedium: return QStringLiteral("Medium");
    case LeftNode::riskHigh: return QStringLiteral("High");
    }
    return {};
}

QList<NetAct_ActivitySample> sparklineSamples(const QList<NetAct_ActivitySample>& samples, int maxPoints) {
    const qsizetype n = samples.size();
    // A maxPoints of 1 would make the divisor below zero.
    if (maxPoints < 2 || n <= maxPoints)
        return samples;
    // The step is above 1 here, so no index repeats. Six samples cut to four give 5 / 3, and the
    // products 0, 1.67, 3.33 and 5 round to indexes 0, 2, 3 and 5.
    const double step = double(n - 1) / double(maxPoints - 1);
    QList<NetAct_ActivitySample> out;
    out.reserve(maxPoints);
    for (int i = 0; i < maxPoints; ++i)
        out << samples[qsizetype(std::round(i * step))];
    return out;
}

double sparklineScale(const QList<NetAct_ActivitySample>& samples) {
    // Starting at 1 keeps sparklinePoints from dividing by zero when every count is 0; such a
    // series runs flat along the bottom.
    double scale = 1;
    for (const NetAct_ActivitySample& s : samples)
        scale = std::max({scale, double(s.connections), double(s.newEvents)});
    return scale;
}

// Spreads the values over the full width and flips them, because y grows downwards. Values 0, 2, 4
// with scale 4 in a 100 x 20 box give (0, 20), (50, 10) and (100, 0). The scale must not be zero.
QList<QPointF> sparklinePoints(const std::vector<double>& values, double scale, double w, double h) {
    QList<QPointF> points;
    const size_t k = values.size();
    if (k < 2)
        return points;
    for (size_t i = 0; i < k; ++i)
        points << QPointF(double(i) * w / double(k - 1), (1 - values[i] / scale) * h);
    return points;
}

NetAct_Sparkline::NetAct_Sparkline(QList<NetAct_ActivitySample> samples, int maxPoints, QWidget* parent)
    : QWidget(parent), samples_(std::move(samples)), maxPoints_(maxPoints) {}

void NetAct_Sparkline::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 6, 6);
    // Stays in force for the lines too, so strokes near the corners are cut to the rounded shape.
    p.setClipPath(clip);
    QColor secondary = palette().color(QPalette::PlaceholderText);
    QColor back = secondary;
    back.setAlphaF(0.08);
    p.fillRect(rect(), back);
    const QList<NetAct_ActivitySample> reduced = sparklineSamples(samples_, maxPoints_);
    // Taken from the thinned samples, so a peak that thinning dropped does not flatten the lines
    // that are drawn.
    const double scale = sparklineScale(reduced);
    std::vector<double> connections, events;
    for (const NetAct_ActivitySample& s : reduced) {
        connections.push_back(s.connections);
        events.push_back(s.newEvents);
    }
    // The colour comes by value, so setting its opacity leaves the caller's colour alone. The
    // pen's width parameter hides the widget's method, hence this->width(). With fewer than two
    // points only the background remains.
    auto draw = [&](const std::vector<double>& values, QColor colour, qreal opacity, qreal width) {
        const QList<QPointF> points = sparklinePoints(values, scale, this->width(), height());
        if (points.size() < 2)
            return;
        colour.setAlphaF(opacity);
        p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPolyline(points.data(), int(points.size()));
    };
    draw(connections, palette().color(QPalette::Highlight), 0.95, 1.4);
    // Painted last, so this line lies on top where the two cross.
    draw(events, secondary, 0.85, 1.2);
}
