#pragma once

// The model of a per-application network activity monitor. Nothing fills it
// yet: it fixes the kinds, raw values, sidebar titles and the sparkline.

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

enum class NetAct_ProtoKind { tcp, udp, other };
enum class NetAct_ConnState {
    established, listening, closed, synSent, synRecv, finWait1, finWait2, timeWait, closeWait, lastAck, unknown
};
enum class NetAct_RiskLevel { low, medium, high };

QString rawValue(NetAct_ProtoKind kind);
QString rawValue(NetAct_ConnState state);
QString rawValue(NetAct_RiskLevel level);
// Exact raw values only ("SYN_RECV" is synRecv; "syn_recv" is nothing).
std::optional<NetAct_ProtoKind> protoKindFromRaw(const QString& raw);
std::optional<NetAct_ConnState> connStateFromRaw(const QString& raw);
std::optional<NetAct_RiskLevel> riskLevelFromRaw(const QString& raw);
const QList<NetAct_ProtoKind>& allProtoKinds();
const QList<NetAct_ConnState>& allConnStates();
const QList<NetAct_RiskLevel>& allRiskLevels();

struct NetAct_ActivitySample {
    QDateTime t;
    int connections = 0;
    int newEvents = 0;
    friend bool operator==(const NetAct_ActivitySample&, const NetAct_ActivitySample&) = default;
};

template <class Element>
struct NetAct_RingBuffer {
    QList<Element> items;
    int capacity = 0;
};

struct NetAct_AppConnection {
    QUuid id;
    qint32 pid = 0;
    QString procName;
    std::optional<QString> bundleID;
    std::optional<QString> appURL;
    NetAct_ProtoKind proto = NetAct_ProtoKind::other;
    QString local;
    QString remote;
    NetAct_ConnState state = NetAct_ConnState::unknown;
    QDateTime lastSeen;
};

struct NetAct_RemoteCount {
    QString host;
    int count = 0;
};

struct NetAct_AppAggregate {
    QUuid id;
    qint32 pid = 0;
    QString name;
    std::optional<QString> bundleID;
    std::optional<QString> appURL;
    std::optional<QImage> icon;
    bool isLive = false;
    bool isBackground = false;
    int connectionsCount = 0;
    int establishedCount = 0;
    int listeningCount = 0;
    int udpCount = 0;
    int new10s = 0;
    int churn30s = 0;
    int uniqueHosts10s = 0;
    int riskScore = 0;
    NetAct_RiskLevel riskLevel = NetAct_RiskLevel::low;
    QStringList riskReasons;
    QList<NetAct_ActivitySample> history;
    QList<NetAct_RemoteCount> topRemotes;
    QList<NetAct_AppConnection> connections;
};

class AppNetworkMonitorVM final : public QObject {
    Q_OBJECT
public:
    enum class LeftNode { allApps, activeNow, background, protoTCP, protoUDP, riskLow, riskMedium, riskHigh };
    enum class Stage { landing, live, paused, empty };
    // The node's id, which is also its title ("All Apps", "TCP", "High"...).
    static QString id(LeftNode node);

    using QObject::QObject;

    Stage stage = Stage::landing;
    LeftNode leftSelection = LeftNode::allApps;
    QList<NetAct_AppConnection> connections;
    QList<NetAct_AppAggregate> aggregates;
    std::optional<QUuid> focusedID;
    QTimer* timer = nullptr;
    int historyCapacity = 0;
    QMap<QString, NetAct_RingBuffer<NetAct_ActivitySample>> historyByKey;
    QMap<QString, QSet<QString>> lastConnKeysByKey;

private:
    struct Event {
        QDateTime t;
        QString remote;
        std::optional<int> port;
    };

public:
    QMap<QString, QList<Event>> eventsByKey;
    QMap<QString, QDateTime> lastLiveAtByKey;
    double liveWindow = 0;
    QMap<QString, QDateTime> lastSeenByKey;
    double staleTTL = 0;
};

// The samples a sparkline of at most maxPoints points draws: all of them when
// maxPoints < 2 or there are no more; else maxPoints samples at evenly spread
// indexes (rounded half away from zero), the first and last included.
QList<NetAct_ActivitySample> sparklineSamples(const QList<NetAct_ActivitySample>& samples, int maxPoints);
// The largest connections or newEvents value of the samples, at least 1.
double sparklineScale(const QList<NetAct_ActivitySample>& samples);
// The polyline of a series in a w x h box; fewer than 2 values give none.
QList<QPointF> sparklinePoints(const std::vector<double>& values, double scale, double w, double h);

// Connections (accent) over new events (secondary) on a faint rounded
// background.
class NetAct_Sparkline final : public QWidget {
    Q_OBJECT
public:
    NetAct_Sparkline(QList<NetAct_ActivitySample> samples, int maxPoints, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<NetAct_ActivitySample> samples_;
    int maxPoints_;
};
